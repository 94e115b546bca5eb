#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.hpp"
#include "kernels/format_words.hpp"

// Reading an input in order, block after block: every input but a file
// the ring reads at offsets (ring/offset_read.hpp), so pipes, devices,
// sockets, files under /proc, files that refuse reads at offsets, every
// small file, and every input on DOS. Every read offers a whole block of
// room: a pipe in packet mode, a datagram socket or a record device hands
// out one record per read and drops what does not fit, so a read must
// never ask for less. What a read brings past the end of a block waits in
// the reader's spill and starts the next block.
struct stream_reader {
    input_stream* in;
    std::uint32_t values_per_row;
    std::size_t room;        // bytes a block holds, even; every read offers this much
    unsigned char* spill;    // `room` bytes of the reader's own
    std::size_t spill_at = 0;  // the bytes waiting in spill start here ...
    std::size_t spilled = 0;   // ... and this many; always fewer than room
    bool carried = false;          // an odd byte is carried over ...
    unsigned char carry_byte = 0;  // ... and this is it
    std::uint64_t words_before = 0;  // words in the blocks read so far
    bool ended = false;  // a read found the end of the input or failed
};

// Where a block's words are, and where the first of them falls in its row.
struct block_words {
    const unsigned char* at;
    std::size_t words;
    row_position start;
};

// Where a block that starts after `words` words falls in its row.
row_position position_after(std::uint64_t words, std::uint32_t values_per_row);

// Whether the next block has bytes at once, without a read that waits.
bool block_bytes_ready(const stream_reader& reader);

// Reads the next block into `to` (room + 1 bytes: byte 0 takes the odd byte
// carried over from the block before): the bytes waiting in the spill, else
// one read, which may wait; then more reads as long as bytes are ready at
// once and the block has room (a file under /proc gives a page per read).
// Returns false at the end of the input or on a read failure (which sets
// in->failed); the bytes read before either are in the blocks before.
bool read_next_block(stream_reader* reader, unsigned char* to, block_words* got);
