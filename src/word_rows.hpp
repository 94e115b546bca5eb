#pragma once

#include <climits>
#include <cstdint>

#include "ring/block.hpp"
#include "file_io.hpp"
#include "kernels/format_words.hpp"

// Workers to start when the settings name no number: two, fewer when the
// process may use fewer processors (see word_rows.cpp).
inline constexpr unsigned workers_by_processors = UINT_MAX;

struct row_writer_settings {
    format_words_fn format_words;  // the text kernel
    // Worker threads wanted once the input is big enough for them, at most
    // max_workers (or workers_by_processors); 0 does it all on the calling
    // thread.
    unsigned workers;
};

// Gets what a conversion needs to start: one block and the in-order
// reader's spill. The conversion gets the rest of the ring (up to
// ring->limit) only for a big input, and starts fewer workers when it gets
// fewer blocks. Returns false when the memory cannot be had.
bool reserve_blocks(block_ring* ring);

// Reads `in` to its end as little-endian 16-bit words and writes them to
// `out` as rows of comma-separated unsigned decimal numbers, `column_count`
// (read as an unsigned 16-bit number, never 0) to a row, each row ended by
// CR LF. A last odd byte is dropped. Returns the rows written modulo 65536.
// Works in the blocks of `ring` (see reserve_blocks), which the caller gets
// before it opens the output, so that a run refused for want of memory
// leaves the output untouched.
//
// A small input is converted on the calling thread alone, a block at a
// time. The ring and the workers start for a regular file by the size it
// had when opened, and for any other input once it brings full blocks
// faster than one thread takes them.
//
// When a pipe or a device pauses, the text of every word read so far is
// written before the next read waits; only the comma after the last of
// them is held back.
//
// A failed write ends the conversion at once and sets out.failed. A failed
// read ends it too and sets in.failed; the text of every word read before
// it is written, the last row left open, so the output is a true prefix of
// the full text. After either failure the result is 0. Neither stream is
// closed.
std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count,
                              block_ring& ring, const row_writer_settings& settings);
