#pragma once

#include <atomic>
#include <cstdint>

#include "block.hpp"
#include "ring_io.hpp"

// The reading of a regular file into blocks at offsets, by several threads
// at once, each block at its own offset. Once a read has found the end, a
// block past it is given no words without a read.
struct offset_reader {
    const input_stream* in;
    std::uint32_t values_per_row;
    std::atomic<std::uint64_t> last{UINT64_MAX};  // the number of the last block, once known
};

// Reads block `number` into `to` (input_block bytes), for `b`. A short
// block is the last; so is one whose read failed (b->read_failed), which
// keeps the words of the bytes read before the failure.
void read_block_at_offset(offset_reader* reader, std::uint64_t number, unsigned char* to, block* b);
