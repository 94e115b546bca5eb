#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.hpp"

// What a system with threads adds to file_io.hpp for the ring: reads at
// offsets by several threads, and one write of several pieces. DOS has
// none of it, so the files shared with it must not call it.
#if !__STDC_HOSTED__
#error "ring_io.hpp is not for the files shared with DOS: DOS has no reads at offsets and no vectored writes"
#endif

// Whether several readers can read `in` at offsets (read_at): a sized
// file that does not refuse an offset read as not seekable, as FUSE stream
// files do. A read that fails for another reason sets in->failed.
bool reads_at_offsets(input_stream* in);

// Reads from a regular file at `offset` until `size` bytes are in, the file
// ends, or a read fails. Returns false on a failure; *got holds the bytes read
// before it. Safe to call from several threads at once.
bool read_at(const input_stream& in, std::uint64_t offset, unsigned char* buffer,
             std::size_t size, std::size_t* got);

// Writes the pieces in order, as many as the system takes in one call,
// retrying short and interrupted writes as write_all does. On failure sets
// out->failed and returns false.
bool write_pieces(output_stream* out, const write_piece* pieces, std::size_t count);
