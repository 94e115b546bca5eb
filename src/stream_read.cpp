#include "stream_read.hpp"

namespace {

void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        to[i] = from[i];
}

// Moves what waits in the spill to `to`; it always fits a block.
std::size_t take_spill(stream_reader* r, unsigned char* to)
{
    const std::size_t count = r->spilled;
    copy_bytes(to, r->spill + r->spill_at, count);
    r->spilled = 0;
    return count;
}

// One read with a whole block of room, into the spill; what fits the
// `free` bytes at `to` goes there, the rest waits. Returns the bytes that
// went to `to`.
std::size_t read_through_spill(stream_reader* r, unsigned char* to, std::size_t free)
{
    const std::size_t n = read_some(r->in, r->spill, r->room);
    r->ended = n == 0;
    const std::size_t fits = n < free ? n : free;
    copy_bytes(to, r->spill, fits);
    r->spill_at = fits;
    r->spilled = n - fits;
    return fits;
}

}  // namespace

row_position position_after(std::uint64_t words, std::uint32_t values_per_row)
{
    auto done_in_row = static_cast<std::uint32_t>(words % values_per_row);
    return {.values_per_row = values_per_row, .left_in_row = values_per_row - done_in_row};
}

bool block_bytes_ready(const stream_reader& reader)
{
    return reader.spilled > 0 || input_ready(*reader.in);
}

bool read_next_block(stream_reader* reader, unsigned char* to, block_words* got)
{
    unsigned char* bytes = to + 1;
    std::size_t count = take_spill(reader, bytes);
    if (count == 0 && !reader->ended) {
        count = read_some(reader->in, bytes, reader->room);
        reader->ended = count == 0;
    }
    while (!reader->ended && count < reader->room && input_ready(*reader->in))
        count += read_through_spill(reader, bytes + count, reader->room - count);
    if (count == 0)
        return false;

    to[0] = reader->carry_byte;
    const unsigned char* words_at = bytes - reader->carried;
    const std::size_t available = count + reader->carried;
    got->at = words_at;
    got->words = available / 2;
    got->start = position_after(reader->words_before, reader->values_per_row);
    reader->carried = available % 2 != 0;
    reader->carry_byte = words_at[available - 1];
    reader->words_before += got->words;
    return true;
}
