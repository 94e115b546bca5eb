#pragma once

#include <atomic>
#include <cstdint>

#include "block.hpp"
#include "file_io.hpp"
#include "stream_read.hpp"

// Reading a file at offsets: the workers read it, each block at its own
// offset. Any other input is read in order (stream_read.hpp).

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
