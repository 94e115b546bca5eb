/*
 * Fills blocks with words either by number at file offsets, where threads share the lowest known
 * last block number, or in order from a stream, whose reader carries an odd byte and a word count
 * between calls.
 */
#include "block_read.hpp"

row_position position_after(std::uint64_t words, std::uint32_t values_per_row)
{
    auto done_in_row = static_cast<std::uint32_t>(words % values_per_row);
    // At a row's end a full row is left, never 0: with 1000 per row, 2000 words leave 1000, 32768
    // leave 232.
    return {values_per_row, values_per_row - done_in_row};
}

void read_file_block(file_reader* reader, std::uint64_t number, unsigned char* to, block* b)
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
        // A failed exchange reloads last, so the number only ever goes down.
        while (number < last && !reader->last.compare_exchange_weak(last, number)) {
        }
    }
}

bool read_next_block(stream_reader* reader, block* b)
{
    if (reader->ended)
        return false;
    unsigned char* to = b->input.get() + 1;
    std::size_t got = 0;
    do {
        std::size_t n = read_some(reader->in, to + got, input_block - got);
        reader->ended = n == 0;
        got += n;
    } while (!reader->ended && got < input_block && input_ready(*reader->in));
    if (got == 0)
        return false;
    b->input[0] = reader->carry_byte;
    // A carried byte plus 4 new ones make 5: two words, and the fifth byte is carried on.
    b->words_at = b->input.get() + 1 - reader->carried;
    std::size_t available = got + reader->carried;
    b->words = available / 2;
    b->start = position_after(reader->words_before, reader->values_per_row);
    b->last = false;
    b->read_failed = false;
    reader->carried = available % 2 != 0;
    reader->carry_byte = b->words_at[available - 1];
    reader->words_before += b->words;
    return true;
}
