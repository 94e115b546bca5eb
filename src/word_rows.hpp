#pragma once

#include <cstdint>

#include "file_io.hpp"
#include "kernels/format_words.hpp"
#include "ring/block.hpp"
#include "ring/pipeline.hpp"

// An input of at most this many blocks is converted alone, and a stream
// goes on alone until a full block that ends a run of at least this many
// full blocks in a row finds more bytes ready: up to there, starting
// workers and reserving the ring cost about what they save.
inline constexpr unsigned blocks_alone = 4;

struct row_writer_settings {
    format_words_fn format_words;  // the text kernel
    // Worker threads wanted once the input is big enough for them, at most
    // max_workers (or workers_by_processors); 0 does it all on the calling
    // thread.
    unsigned workers;
};

// Reads `in` to its end as little-endian 16-bit words and writes them to
// `out` as rows of comma-separated unsigned decimal numbers, `column_count`
// (read as an unsigned 16-bit number, never 0) to a row, each row ended by
// CR LF. A last odd byte is dropped. Returns the rows written modulo 65536.
// Works in the blocks of `ring` (see reserve_blocks), which the caller gets
// before it opens the output, so that a run refused for want of memory
// leaves the output untouched.
//
// A small input is converted on the calling thread alone, a block at a
// time. The ring and the workers start at once for a regular file of more
// than blocks_alone blocks (by its size when opened) that allows reads at
// offsets, and for any other input once it brings full blocks faster than
// one thread takes them.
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
