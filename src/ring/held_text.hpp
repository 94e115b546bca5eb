#pragma once

#include <cstddef>
#include <cstdint>

#include "block.hpp"
#include "file_io.hpp"

// The text of the blocks that the row writer has taken back and not yet
// written, and where its next write ends. It only keeps count: the writer
// does the writing.

// A file system takes whole, aligned runs of pages fastest, so a write
// ends on a multiple of write_unit of the output and is at least
// least_write long; the rest of a block's text goes with the next. A
// writer that may hold no more blocks before that (the text of small words
// is short) writes to a multiple of least_write, or all it holds.
inline constexpr std::uint64_t write_unit = 1024 * 1024;
inline constexpr std::uint64_t least_write = 256 * 1024;

// One block's text is shorter than the least write, so a writer holding a
// single block (a ring of one place) never finds a write_unit boundary
// least_write past what it has written inside that block: it writes the
// whole block and gets its place back. A longer text would need the
// one-place rule of aligned_write_end to hold on its own.
static_assert(text_block < least_write, "one block's text must be shorter than a least write");

// The text of blocks first_block .. next_block - 1 (block numbers); of
// block first_block, the bytes from skip_bytes on.
struct held_text {
    write_piece text[max_ring] = {};  // block n's at n % max_ring
    std::uint64_t first_block = 0;
    std::uint64_t next_block = 0;
    std::size_t skip_bytes = 0;
    std::uint64_t written_bytes = 0;  // of output, written before the held text
    std::uint64_t held_bytes = 0;
};

// The most pieces that text_up_to gives.
inline constexpr std::size_t max_held_pieces = max_ring;

// Holds the text of block next_block.
void hold_text(held_text* h, write_piece text);

// Puts the held text up to output byte `end` (written_bytes .. written_bytes + held_bytes)
// into `pieces`, in order and without empty pieces; returns their number.
std::size_t text_up_to(const held_text& h, std::uint64_t end, write_piece* pieces);

// Lets the held text up to output byte `end` go as written: the blocks
// written to their end leave the hold.
void text_written(held_text* h, std::uint64_t end);

// Where the next write ends: for a ring of one place, at the end of all
// that is held (the next block needs the place); else on a write_unit
// boundary once at least least_write is held up to it; else, once
// `hold_limit` blocks are held, on a least_write boundary, or at the end of
// all that is held when that boundary is not past written_bytes.
// written_bytes when nothing is to be written yet.
std::uint64_t aligned_write_end(const held_text& h, unsigned hold_limit, unsigned places);
