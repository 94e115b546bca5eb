#include "held_text.hpp"

#include <cassert>

void hold_text(held_text* h, write_piece text)
{
    assert(h->next - h->first < max_ring);
    h->text[h->next % max_ring] = text;
    h->held += text.size;
    ++h->next;
}

std::size_t text_up_to(const held_text& h, std::uint64_t end, write_piece* pieces)
{
    assert(end >= h.written && end <= h.written + h.held);
    std::size_t count = 0;
    std::uint64_t left = end - h.written;
    std::size_t skip = h.skip;
    for (std::uint64_t number = h.first; number < h.next && left > 0; ++number, skip = 0) {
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
    assert(end >= h->written && end <= h->written + h->held);
    std::uint64_t left = end - h->written;
    while (h->first < h->next) {
        const std::size_t size = h->text[h->first % max_ring].size - h->skip;
        if (left < size) {
            h->skip += static_cast<std::size_t>(left);
            break;
        }
        left -= size;
        h->skip = 0;
        ++h->first;
    }
    h->held -= end - h->written;
    h->written = end;
}

std::uint64_t aligned_write_end(const held_text& h, unsigned hold_limit, unsigned places)
{
    const std::uint64_t held_end = h.written + h.held;
    const std::uint64_t end = held_end / write_unit * write_unit;
    if (end >= h.written + least_write)
        return end;
    if (h.next - h.first < hold_limit)
        return h.written;
    // A ring of one place can hold no text past a write: the next block
    // needs the place.
    const std::uint64_t short_end = held_end / least_write * least_write;
    return short_end <= h.written || places == 1 ? held_end : short_end;
}
