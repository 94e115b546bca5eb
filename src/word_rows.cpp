#include "word_rows.hpp"

#include <algorithm>
#include <cassert>
#include <string_view>

#include "block_read.hpp"
#include "block_schedule.hpp"
#include "block_text.hpp"

// The input is cut into blocks. Formatting a block needs only its words and
// the row position where it starts, so workers format blocks side by side
// while this thread writes the finished ones in order. The blocks form a
// fixed ring: memory stays the same whatever the input.

bool reserve_blocks(block_ring* ring)
{
    ring->size = 0;
    ring->spill.reset(static_cast<unsigned char*>(std::malloc(input_block)));
    if (!ring->spill)
        return false;
    while (ring->size < max_ring) {
        block& b = ring->places[ring->size];
        b.input.reset(static_cast<unsigned char*>(std::malloc(input_block + 1)));
        b.text.reset(static_cast<char*>(std::malloc(text_block + 1)));
        if (!b.input || !b.text) {
            b.input.reset();
            b.text.reset();
            break;
        }
        ++ring->size;
    }
    return ring->size > 0;
}

namespace {

// A file system takes whole, aligned runs of pages fastest, so a write
// ends on a multiple of write_unit of the output and is at least
// least_write long; the rest of a block's text goes with the next. A
// writer that may hold no more blocks before that (the text of small words
// is short) writes to a multiple of least_write, or all it holds. All it
// holds goes out too when the input pauses (see convert_in_order), and at
// the end.
constexpr std::uint64_t write_unit = 1024 * 1024;
constexpr std::uint64_t least_write = 256 * 1024;

struct conversion {
    file_reader reader;  // of a file that the workers read at offsets
    format_words_fn format_words;
    bool at_offsets;
};

// A thread's job on a block: its reading, when workers read, and its text.
void make_block_text(void* context, std::uint64_t number, block* b, unsigned char* own_input)
{
    auto* c = static_cast<conversion*>(context);
    if (c->at_offsets)
        read_file_block(&c->reader, number, own_input != nullptr ? own_input : b->input.get() + 1, b);
    row_position position = b->start;
    b->text_length = c->format_words(b->words_at, b->words, &position, b->text.get() + 1);
}

// The text of the blocks first .. next - 1, taken from the ring but not
// written yet; of block `first`, the bytes from `skip` on.
struct text_out {
    block_crew* crew;
    output_stream* out;
    // A file read at offsets: a written block's place goes at once to the
    // block one ring later.
    bool hands_out;
    unsigned hold_limit;          // the most blocks held at once
    std::uint64_t handed_out = 0;  // the blocks below this are handed out
    std::uint64_t first = 0;
    std::uint64_t next = 0;
    std::size_t skip = 0;
    std::uint64_t written = 0;  // bytes of output
    std::uint64_t held = 0;     // bytes held
    std::string_view text[max_ring] = {};  // block n's at n % max_ring
};

// Writes the held text up to output byte `end` and then `tail`, in one
// vectored write; the blocks written to their end leave the hold, and of a
// file read at offsets their places go to the blocks one ring later.
bool write_text_to(text_out* t, std::uint64_t end, std::string_view tail = {})
{
    write_piece pieces[max_ring + 1];
    std::size_t count = 0;
    std::uint64_t left = end - t->written;
    std::uint64_t first = t->first;
    std::size_t skip = t->skip;
    for (; first < t->next; ++first, skip = 0) {
        std::string_view piece = t->text[first % max_ring].substr(skip);
        if (piece.size() > left) {
            if (left > 0)
                pieces[count++] = {piece.data(), static_cast<std::size_t>(left)};
            skip += static_cast<std::size_t>(left);
            break;
        }
        if (!piece.empty())
            pieces[count++] = {piece.data(), piece.size()};
        left -= piece.size();
    }
    if (!tail.empty())
        pieces[count++] = {tail.data(), tail.size()};
    if (count > 0 && !write_pieces(t->out, pieces, count))
        return false;
    const unsigned places = crew_places(*t->crew);
    for (; t->first < first; ++t->first)
        if (t->hands_out)
            hand_out_block(t->crew, t->first + places);
    if (t->hands_out)
        t->handed_out = t->first + places;
    t->skip = skip;
    t->held -= end - t->written;
    t->written = end;
    return true;
}

bool write_all_held(text_out* t, std::string_view tail = {})
{
    return write_text_to(t, t->written + t->held, tail);
}

// Writes what ends on a write_unit boundary, once there is enough of it;
// holding as many blocks as it may, what ends on a least_write boundary,
// or else all it holds.
bool write_aligned_text(text_out* t)
{
    const std::uint64_t held_end = t->written + t->held;
    std::uint64_t end = held_end / write_unit * write_unit;
    if (end < t->written + least_write) {
        if (t->next - t->first < t->hold_limit)
            return true;
        // A ring of one place can hold no text past a write: the next
        // block needs the place.
        end = held_end / least_write * least_write;
        if (end <= t->written || crew_places(*t->crew) == 1)
            end = held_end;
    }
    return write_text_to(t, end);
}

// Block `number` once its job is done. Until then this thread does the job
// on a block that nobody has taken on; with none, every block it could wait
// for is in work, and it sleeps until several are done. It keeps the text
// it holds: the workers have the other half of the ring to go on with, and
// the blocks in work need no place.
block* take_done_block(text_out* t, std::uint64_t number)
{
    const std::uint64_t several = std::max(crew_places(*t->crew) / 2, 1u);
    for (;;) {
        if (block* b = done_block(t->crew, number))
            return b;
        if (!do_a_block(t->crew, number, t->handed_out))
            wait_for_blocks(t->crew, number, std::min(t->handed_out, number + several));
    }
}

// Takes block `next` once its job is done and holds its text, joined to the
// text before it.
block* hold_next_block(text_out* t, text_join* join)
{
    block* b = take_done_block(t, t->next);
    std::string_view text = join_block_text(join, b->text.get() + 1, b->text_length);
    t->text[t->next % max_ring] = text;
    t->held += text.size();
    ++t->next;
    return b;
}

// Converts a file that the workers read at offsets: every place of the
// ring is handed out at once, and again as soon as its block is written.
// Returns the words taken; stops at a failed write or read with the
// stream's flag set.
std::uint64_t convert_at_offsets(text_out* t, input_stream* in, text_join* join)
{
    const unsigned places = crew_places(*t->crew);
    for (unsigned number = 0; number < places; ++number)
        hand_out_block(t->crew, number);
    t->handed_out = places;
    std::uint64_t words = 0;
    for (;;) {
        block* b = hold_next_block(t, join);
        words += b->words;
        if (b->read_failed)
            in->failed = true;
        if (b->last || !write_aligned_text(t))
            return words;
    }
}

// Reads the next block in order into `b`.
bool read_block_in_order(stream_reader* reader, block* b)
{
    block_words got;
    if (!read_next_block(reader, b->input.get(), &got))
        return false;
    b->words_at = got.at;
    b->words = got.words;
    b->start = got.start;
    b->last = false;
    b->read_failed = false;
    return true;
}

// Converts an input that this thread reads in order. It reads ahead while
// places are free and the input has bytes ready; when the input pauses, it
// writes the text of every block read so far before the next read waits,
// so a slow pipe's rows reach the output as they come.
std::uint64_t convert_in_order(text_out* t, stream_reader* reader, text_join* join)
{
    const unsigned places = crew_places(*t->crew);
    bool reading = true;
    std::uint64_t words = 0;
    for (;;) {
        const bool room = t->handed_out < t->first + places;
        const bool all_written = t->first == t->handed_out;  // first <= next <= handed_out
        if (reading && room && (all_written || block_bytes_ready(*reader))) {
            reading = read_block_in_order(reader, place_of(t->crew, t->handed_out));
            if (reading)
                hand_out_block(t->crew, t->handed_out++);
            continue;
        }
        if (t->next < t->handed_out) {
            words += hold_next_block(t, join)->words;
            if (!write_aligned_text(t))
                return words;
            continue;
        }
        if (!reading)
            return words;
        // The input pauses, or every place is held.
        if (!write_all_held(t))
            return words;
    }
}

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count,
                              block_ring& ring, const row_writer_settings& settings)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0 && ring.size != 0);

    conversion c{{&in, values_per_row}, settings.format_words, reads_at_offsets(&in)};
    if (in.failed)
        return 0;
    block_crew crew;
    start_crew(&crew, &ring, {make_block_text, &c}, settings.workers);
    // The writer holds at most half the ring, so that the workers always
    // have the other half to go on with.
    text_out t{&crew, &out, c.at_offsets, std::max(crew_places(crew) / 2, 1u)};
    text_join join;
    std::uint64_t words;
    if (c.at_offsets) {
        words = convert_at_offsets(&t, &in, &join);
    } else {
        stream_reader reader{&in, values_per_row, input_block, ring.spill.get()};
        words = convert_in_order(&t, &reader, &join);
    }
    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    t.hands_out = false;
    if (!out.failed)
        write_all_held(&t, in.failed ? std::string_view() : end_of_text(join));
    stop_crew(&crew);
    if (out.failed || in.failed)
        return 0;
    std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
    return static_cast<std::uint16_t>(rows);
}
