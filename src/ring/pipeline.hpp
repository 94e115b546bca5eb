#pragma once

#include <climits>
#include <cstdint>

#include "block.hpp"
#include "block_schedule.hpp"
#include "comma_join.hpp"
#include "held_text.hpp"
#include "offset_read.hpp"
#include "ring_io.hpp"
#include "word_rows_alone.hpp"

// The conversion on the ring: formatting a block needs only its words and
// the row position where it starts, so workers format blocks side by side
// while this thread writes the finished ones in order, in aligned writes
// of several blocks' text (held_text.hpp); with no workers this thread
// formats them too, and the writes stay aligned. The ring is fixed: memory
// stays the same whatever the input.
//
// The rules it rests on:
// - A place is free once its block's text is written, not once the block
//   is taken back: the text lives in the place until the write. So block n
//   is handed out only when the text of block n - places is written.
// - Only this thread writes, in block order, so the output is a prefix of
//   the full text at every moment, and after any failure.
// - One block's text is shorter than the least write (held_text.hpp), so a
//   ring of one place writes all it holds at each block.

// Into a file, one worker makes text faster than the file system takes
// it, and one worker more (with this thread doing blocks whenever it would
// wait) keeps the writing busy where one alone does not (bench/README.md);
// further workers add processor time and no speed.
inline constexpr unsigned default_workers = 2;

// Workers to start when the settings name no number: default_workers,
// fewer when the process may use fewer processors.
inline constexpr unsigned workers_by_processors = UINT_MAX;

// Gets what a conversion needs to start: one block and the in-order
// reader's spill. The ring grows to its limit only when a conversion
// starts on it, and starts fewer workers when it gets fewer blocks.
// Returns false when the memory cannot be had.
bool reserve_blocks(block_ring* ring);

// The memory of the ring's first block, for the conversion alone.
alone_buffers first_block_buffers(block_ring* ring);

struct pipeline_settings {
    format_words_fn format_words;
    std::uint32_t values_per_row;  // 1 to 65535
    unsigned workers;              // at most max_workers, or workers_by_processors
    bool at_offsets;               // the workers read a regular file at offsets
};

// What a thread does to a block: its read at offsets, then its text.
struct block_maker {
    offset_reader reader;
    format_words_fn format_words;
    bool at_offsets;
};

// A conversion on the ring: the schedule of the blocks, and the text this
// thread has taken back and not yet written.
struct pipeline {
    block_schedule schedule;
    block_maker maker;
    input_stream* in;
    output_stream* out;
    std::uint32_t values_per_row;
    // Blocks held that make the writer write short of a write_unit
    // boundary (see aligned_write_end).
    unsigned hold_limit;
    held_text held;
    comma_join join;
};

// Reserves the rest of the ring and starts the workers. Returns false when
// the schedule cannot be set up: then nothing is started, read or written.
bool start_pipeline(pipeline* p, block_ring* ring, input_stream* in, output_stream* out,
                    const pipeline_settings& settings);

// Converts a file that the workers read at offsets, from its start, then
// stops the workers. Returns the rows written modulo 65536, or 0 after a
// failed read or write, with the stream's flag set.
std::uint16_t convert_at_offsets(pipeline* p);

// Converts the rest of a stream that this thread reads in order, from
// where the one-thread writer handed it over, then stops the workers.
// Returns as convert_at_offsets does.
std::uint16_t convert_in_order(pipeline* p, const alone_handover& from);
