#pragma once

#include <cstdint>

#include "block.hpp"
#include "file_io.hpp"
#include "format_words.hpp"

struct row_writer_settings {
    format_words_fn format_words;  // the text kernel
    unsigned workers;              // worker threads wanted, at most max_workers; 0 does it all on the calling thread
};

// Gets the blocks a conversion works in: max_ring of them, or as many as
// the system grants; with fewer, the conversion starts fewer workers (at
// least two blocks each), down to one block on the calling thread alone.
// Returns false when not even one block can be had.
bool reserve_blocks(block_ring* ring);

// Reads `in` to its end as little-endian 16-bit words and writes them to
// `out` as rows of comma-separated unsigned decimal numbers, `column_count`
// (read as an unsigned 16-bit number, never 0) to a row, each row ended by
// CR LF. A last odd byte is dropped. Returns the rows written modulo 65536.
// Works in the blocks of `ring` (see reserve_blocks), which the caller gets
// before it opens the output, so that a run refused for want of memory
// leaves the output untouched.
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
