#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/format_words.hpp"
#include "malloc_memory.hpp"

// The unit of work of the row writer: a piece of the input and its text.

// A block's text stays about the size of a core's L2 cache, where the
// worker leaves it for the write. Even, so no block but the last has an
// odd byte when blocks are read at offsets.
inline constexpr std::size_t input_block = 64 * 1024;
static_assert(input_block % 2 == 0);
inline constexpr std::size_t text_block = input_block / 2 * max_text_per_word + format_overhang;

struct block {
    // Byte 0 is spare: it takes an odd byte carried over from the block before.
    malloc_array<unsigned char> input;
    // Text starts at byte 1: byte 0 takes a comma held back from the block before.
    malloc_array<char> text;
    // The words: in `input`, or in the input buffer of the thread that read
    // them, until its next block.
    const unsigned char* words_at = nullptr;
    std::size_t words = 0;
    row_position start{};      // where the block's first word falls in its row
    std::size_t text_length = 0;
    bool last = false;         // the input ends in this block
    bool read_failed = false;  // ... because a read failed
};

// The most workers, and so WORDROWS_THREADS's cap: beyond a few they add
// processor time and no speed (bench/README.md).
inline constexpr unsigned max_workers = 8;
// Places of the ring a worker needs, so that it formats one block while the
// text of the one before waits for its write; a small ring gets fewer
// workers.
inline constexpr unsigned places_per_worker = 2;
inline constexpr unsigned max_ring = places_per_worker * max_workers;

// The blocks of a conversion: the first, and the reader's spill, reserved
// before the output is opened; the rest, up to `limit`, only when the
// conversion moves from the calling thread alone to the ring.
struct block_ring {
    block places[max_ring];
    unsigned size = 0;
    unsigned limit = max_ring;
    malloc_array<unsigned char> spill;  // input_block bytes for the in-order reader
};
