#pragma once

#include <atomic>
#include <cstdint>

#include "block.hpp"
#include "file_io.hpp"

// Reading the input into blocks, in one of two ways: a file that can be
// read at offsets is read by the workers, each block at its own offset; any
// other input (a pipe, a device, a file under /proc) is read in order by one
// reader, block after block.

// Where a block that starts after `words` words falls in its row.
row_position position_after(std::uint64_t words, std::uint32_t values_per_row);

// The reading of a file at offsets, by several threads at once. Once a
// read has found the end, a block past it is given no words without a read.
struct file_reader {
    const input_stream* in;
    std::uint32_t values_per_row;
    std::atomic<std::uint64_t> last{UINT64_MAX};  // the number of the last block, once known
};

// Reads block `number` into `to` (input_block bytes), for `b`. A short
// block is the last; so is one whose read failed (b->read_failed).
void read_file_block(file_reader* reader, std::uint64_t number, unsigned char* to, block* b);

// The reading of an input in order. A block holds the words of the bytes
// that were ready at once, behind an odd byte carried over from the block
// before.
struct stream_reader {
    input_stream* in;
    std::uint32_t values_per_row;
    bool carried = false;  // a byte is carried over ...
    unsigned char carry_byte = 0;  // ... and this is it
    std::uint64_t words_before = 0;  // words in the blocks read so far
    bool ended = false;  // a read found the end of the input or failed
};

// Reads the next block: one read, which may wait, then more as long as
// bytes are ready at once and the block has room (a file under /proc gives
// a page per read). Returns false at the end of the input or on a read
// failure (which sets in->failed).
bool read_next_block(stream_reader* reader, block* b);
