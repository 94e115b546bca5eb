#include "offset_read.hpp"

#include "stream_read.hpp"

void read_block_at_offset(offset_reader* reader, std::uint64_t number, unsigned char* to, block* b)
{
    std::size_t got = 0;
    // A block past the last one known needs no read: it has no words.
    b->read_failed = number <= reader->last.load() &&
                     !read_at(*reader->in, number * input_block, to, input_block, &got);
    b->last = b->read_failed || got < input_block;
    b->words_at = to;
    b->words = got / 2;
    b->start = position_after(number * (input_block / 2), reader->values_per_row);
    if (b->last) {
        std::uint64_t last = reader->last.load();
        while (number < last && !reader->last.compare_exchange_weak(last, number)) {
        }
    }
}
