/*
 * Queues block texts in a circular array and picks how far the next write goes. aligned_write_end
 * gives an absolute output offset, text_up_to lists the pieces before it without changing the
 * queue, and text_written then drops them. A block cut by that offset stays at the front, with
 * skip_bytes counting its written part.
 */
#include "held_text.hpp"

#include <cassert>

void hold_text(held_text* h, write_piece text)
{
    assert(h->next_block - h->first_block < max_ring);
    h->text[h->next_block % max_ring] = text;
    h->held_bytes += text.size;
    ++h->next_block;
}

std::size_t text_up_to(const held_text& h, std::uint64_t end, write_piece* pieces)
{
    assert(end >= h.written_bytes && end <= h.written_bytes + h.held_bytes);
    std::size_t count = 0;
    std::uint64_t left = end - h.written_bytes;
    std::size_t skip = h.skip_bytes;
    for (std::uint64_t number = h.first_block; number < h.next_block && left > 0; ++number, skip = 0) {
        const write_piece& text = h.text[number % max_ring];
        const std::size_t size = text.size - skip;
        const std::size_t taken = left < size ? static_cast<std::size_t>(left) : size;
        if (taken > 0)
            pieces[count++] = {text.data + skip, taken};
        left -= taken;
    }
    return count;
}

void text_written(held_text* h, std::uint64_t end)
{
    assert(end >= h->written_bytes && end <= h->written_bytes + h->held_bytes);
    std::uint64_t left = end - h->written_bytes;
    while (h->first_block < h->next_block) {
        const std::size_t size = h->text[h->first_block % max_ring].size - h->skip_bytes;
        // Strictly less, so a block ending exactly at `end` leaves, as does an empty one; with
        // unwritten texts of 100 and 50 bytes, an end 120 past written_bytes leaves skip_bytes at
        // 20.
        if (left < size) {
            h->skip_bytes += static_cast<std::size_t>(left);
            break;
        }
        left -= size;
        h->skip_bytes = 0;
        ++h->first_block;
    }
    h->held_bytes -= end - h->written_bytes;
    h->written_bytes = end;
}

std::uint64_t aligned_write_end(const held_text& h, unsigned hold_limit, unsigned places)
{
    const std::uint64_t held_end = h.written_bytes + h.held_bytes;
    // A ring of one place can hold no text past a write: the next block
    // needs the place.
    if (places == 1)
        return held_end;
    const std::uint64_t end = held_end / write_unit * write_unit;
    // `end` may lie before written_bytes; adding here rather than subtracting keeps the unsigned
    // values from wrapping.
    if (end >= h.written_bytes + least_write)
        return end;
    if (h.next_block - h.first_block < hold_limit)
        return h.written_bytes;
    const std::uint64_t short_end = held_end / least_write * least_write;
    return short_end <= h.written_bytes ? held_end : short_end;
}
