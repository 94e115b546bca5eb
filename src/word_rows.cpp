#include "word_rows.hpp"

#include <atomic>
#include <cassert>
#include <string_view>

#include "block_read.hpp"
#include "block_schedule.hpp"
#include "block_text.hpp"

// The input is cut into blocks. Formatting a block needs only its words and
// the row position where it starts, so workers format blocks side by side
// while this thread writes the finished ones in order. The blocks form a
// fixed ring: memory stays the same whatever the input.

namespace {

struct conversion {
    input_stream* in;
    std::uint32_t values_per_row;
    format_words_fn format_words;
    bool at_offsets;  // workers read their blocks themselves
    // The number of the last block, once a worker has read it: blocks
    // beyond it are not read at all.
    std::atomic<std::uint64_t> last{UINT64_MAX};
};

// Reads block `number` at its offset into `to`, unless the input is known
// to end before it.
void read_block(conversion* c, std::uint64_t number, unsigned char* to, block* b)
{
    if (number > c->last.load()) {
        b->words = 0;
        b->start = position_after(0, c->values_per_row);
        b->last = true;
        b->read_failed = false;
        return;
    }
    read_block_at(*c->in, number, c->values_per_row, to, b);
    if (b->last) {
        std::uint64_t last = c->last.load();
        while (number < last && !c->last.compare_exchange_weak(last, number)) {
        }
    }
}

// A thread's job on a block: its reading, when workers read, and its text.
void make_block_text(void* context, std::uint64_t number, block* b, unsigned char* own_input)
{
    auto* c = static_cast<conversion*>(context);
    if (c->at_offsets)
        read_block(c, number, own_input != nullptr ? own_input : b->input.get() + 1, b);
    row_position position = b->start;
    b->text_length = c->format_words(b->words_at, b->words, &position, b->text.get() + 1);
}

bool write_block_text(output_stream* out, block* b, text_join* join)
{
    std::string_view text = join_block_text(join, b->text.get() + 1, b->text_length);
    return write_all(out, text.data(), text.size());
}

// Converts a file that the workers read at offsets: every place of the
// ring is handed out at once, and again as soon as its block is written.
// Returns the words written; stops at a failed write or read with the
// stream's flag set.
std::uint64_t convert_at_offsets(block_crew* crew, input_stream* in, output_stream* out,
                                 text_join* join)
{
    const unsigned places = crew->ring->size;
    hand_out_blocks(crew, places);
    std::uint64_t words = 0;
    for (std::uint64_t number = 0;; ++number) {
        block* b = wait_for_block(crew, number);
        if (!write_block_text(out, b, join))
            return words;
        words += b->words;
        if (b->read_failed)
            in->failed = true;
        if (b->last)
            return words;
        hand_out_blocks(crew, number + 1 + places);
    }
}

// Converts an input that this thread reads in order. It reads ahead while
// places are free and the input has bytes ready; when the input pauses, it
// writes every block read so far before the next read waits, so a slow
// pipe's rows reach the output as they come.
std::uint64_t convert_in_order(block_crew* crew, stream_reader* reader, output_stream* out,
                               text_join* join)
{
    const unsigned places = crew->ring->size;
    bool reading = true;
    std::uint64_t read = 0;
    std::uint64_t words = 0;
    for (std::uint64_t number = 0;;) {
        bool room = read - number < places;
        if (reading && room && (read == number || input_ready(*reader->in))) {
            reading = read_next_block(reader, &crew->ring->places[read % places]);
            if (reading)
                hand_out_blocks(crew, ++read);
            continue;
        }
        if (number == read)
            return words;
        block* b = wait_for_block(crew, number);
        if (!write_block_text(out, b, join))
            return words;
        words += b->words;
        ++number;
    }
}

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count,
                              block_ring& ring, const row_writer_settings& settings)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0 && ring.size != 0);

    conversion c{&in, values_per_row, settings.format_words, reads_at_offsets(&in)};
    if (in.failed)
        return 0;
    block_crew crew;
    start_crew(&crew, &ring, {make_block_text, &c}, settings.workers);
    text_join join;
    std::uint64_t words;
    if (c.at_offsets) {
        words = convert_at_offsets(&crew, &in, &out, &join);
    } else {
        stream_reader reader{&in, values_per_row};
        words = convert_in_order(&crew, &reader, &out, &join);
    }
    stop_crew(&crew);

    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    if (out.failed || in.failed)
        return 0;
    std::string_view end = end_of_text(join);
    if (!write_all(&out, end.data(), end.size()))
        return 0;
    std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
    return static_cast<std::uint16_t>(rows);
}
