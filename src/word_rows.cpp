#include "word_rows.hpp"

#include <algorithm>
#include <cassert>

#include "ring/block_read.hpp"
#include "ring/block_schedule.hpp"
#include "comma_join.hpp"
#include "ring/held_text.hpp"
#include "processors.hpp"
#include "stream_read.hpp"
#include "word_rows_alone.hpp"

// A small input, or one that comes no faster than one thread converts it,
// is converted on this thread alone (word_rows_alone), a block at a time.
// Otherwise the input is cut into the blocks of a ring: formatting a block
// needs only its words and the row position where it starts, so workers
// format blocks side by side while this thread writes the finished ones in
// order, in aligned writes of several blocks' text (held_text.hpp); with
// no workers this thread formats them too, and the writes stay aligned.
// The ring is fixed: memory stays the same whatever the input.
//
// The modes, and when each is taken:
// - at offsets: a sized file of more than blocks_alone blocks that allows
//   reads at offsets goes to the ring from the start; whichever thread
//   does a block reads it.
// - alone: every other input starts here, and a small file ends here.
// - in order on the ring: a stream moves there from alone once its last
//   blocks_alone blocks or more were full in a row and more bytes are ready
//   (a small file only once it has grown past its size); the odd byte,
//   the held comma, the row position, the reader's spill and the output
//   offset cross over with it. A ring that cannot be started is not asked
//   again: the stream stays alone to its end.
// The rules the ring rests on:
// - A place is free once its block's text is written, not once the block
//   is taken back: the text lives in the place until the write. So block n
//   is handed out only when the text of block n - places is written.
// - Only this thread writes, in block order, so the output is a prefix of
//   the full text at every moment, and after any failure.
// - One block's text is shorter than the least write (held_text.hpp), so a
//   ring of one place writes all it holds at each block.

namespace {

// An input of at most this many blocks is converted alone, and a stream
// goes on alone until a full block that ends a run of at least this many
// full blocks in a row finds more bytes ready: up to there, starting
// workers and reserving the ring cost about what they save.
constexpr unsigned blocks_alone = 4;

// Into a file, one worker makes text faster than the file system takes
// it, and one worker more (with this thread doing blocks whenever it would
// wait) keeps the writing busy where one alone does not (bench/README.md);
// further workers add processor time and no speed.
constexpr unsigned default_workers = 2;

bool reserve_block(block* b)
{
    b->input.reset(static_cast<unsigned char*>(std::malloc(input_block + 1)));
    b->text.reset(static_cast<char*>(std::malloc(text_block + 1)));
    if (b->input && b->text)
        return true;
    b->input.reset();
    b->text.reset();
    return false;
}

// Reserves the rest of the ring, as much as the system grants.
void grow_ring(block_ring* ring)
{
    while (ring->size < ring->limit && reserve_block(&ring->places[ring->size]))
        ++ring->size;
}

// The workers the settings ask for. The processors are counted only here,
// once the input is big enough for workers; one processor gets none.
unsigned workers_to_start(const row_writer_settings& settings)
{
    if (settings.workers != workers_by_processors)
        return std::min(settings.workers, max_workers);
    return std::min(usable_processors() - 1, default_workers);
}

// Whether `in` is a regular file of more than blocks_alone blocks.
bool big_file(const input_stream& in)
{
    return in.sized && in.size > std::uint64_t{blocks_alone} * input_block;
}

// Whether an input read in order may be big enough for workers. A file
// always polls as ready, also at its end, so a small regular file is only
// once it has brought more bytes than its size when opened (it grows). A
// big one read in order (it refuses offset reads) and any other input are.
bool may_be_big(const input_stream& in, const stream_reader& reader)
{
    return !in.sized || big_file(in) || 2 * reader.words_before + reader.carried > in.size;
}

struct block_maker {
    file_reader reader;  // of a file that the workers read at offsets
    format_words_fn format_words;
    bool at_offsets;
};

// A thread's job on a block: its reading, when workers read, and its text.
void make_block_text(void* context, std::uint64_t number, block* b, unsigned char* own_input)
{
    auto* m = static_cast<block_maker*>(context);
    if (m->at_offsets)
        read_file_block(&m->reader, number, own_input != nullptr ? own_input : b->input.get() + 1, b);
    row_position position = b->start;
    b->text_length = m->format_words(b->words_at, b->words, &position, b->text.get() + 1);
}

// The conversion on workers: the schedule of the blocks, and the text
// this thread has taken back and not yet written.
struct pipeline {
    block_schedule schedule;
    output_stream* out;
    // Blocks held that make the writer write short of a write_unit
    // boundary (see aligned_write_end).
    unsigned hold_limit;
    held_text held;
    comma_join join;
    std::uint64_t words = 0;  // in the blocks taken back, and those written alone before
};

// Reserves the ring and starts the workers. Returns false when the
// schedule cannot be set up: then nothing is started.
bool start_pipeline(pipeline* p, block_ring* ring, block_maker* maker,
                    const row_writer_settings& settings, output_stream* out)
{
    grow_ring(ring);
    if (!start_schedule(&p->schedule, ring, {make_block_text, maker}, workers_to_start(settings)))
        return false;
    p->out = out;
    // Holding half the ring, the writer writes what it may, so that the
    // workers mostly have the other half to go on with. What such a write
    // leaves held (less than least_write) may keep a few places longer;
    // the hard bound is the ring itself, by the reuse rule above.
    p->hold_limit = std::max(p->schedule.places / 2, 1u);
    return true;
}

// Writes the held text up to output byte `end`, then `tail`, in one
// vectored write.
bool write_held_to(pipeline* p, std::uint64_t end, write_piece tail = {"", 0})
{
    write_piece pieces[max_held_pieces + 1];
    std::size_t count = text_up_to(p->held, end, pieces);
    if (tail.size > 0)
        pieces[count++] = tail;
    if (count > 0 && !write_pieces(p->out, pieces, count))
        return false;
    text_written(&p->held, end);
    return true;
}

bool write_all_held(pipeline* p, write_piece tail = {"", 0})
{
    return write_held_to(p, p->held.written_bytes + p->held.held_bytes, tail);
}

bool write_aligned_text(pipeline* p)
{
    const std::uint64_t end = aligned_write_end(p->held, p->hold_limit, p->schedule.places);
    return end == p->held.written_bytes || write_held_to(p, end);
}

// Takes the next block back once its job is done and holds its text,
// joined to the text before it.
block* hold_next_block(pipeline* p)
{
    block* b = take_back_block(&p->schedule, p->held.next_block);
    assert(p->held.next_block - p->held.first_block < p->schedule.places);
    hold_text(&p->held, join_block_text(&p->join, b->text.get() + 1, b->text_length));
    p->words += b->words;
    return b;
}

// Converts a file that the workers read at offsets: every place of the
// ring is handed out at once, and again as soon as its block is written.
// Stops at a failed write or read with the stream's flag set.
void convert_at_offsets(pipeline* p, input_stream* in)
{
    for (unsigned place = 0; place < p->schedule.places; ++place)
        hand_out_block(&p->schedule);
    for (;;) {
        const block* b = hold_next_block(p);
        if (b->read_failed)
            in->failed = true;
        const std::uint64_t first_held = p->held.first_block;
        if (b->last || !write_aligned_text(p))
            return;
        for (std::uint64_t written = first_held; written < p->held.first_block; ++written)
            hand_out_block(&p->schedule);
    }
}

// Converts an input that this thread reads in order. It reads ahead while
// places are free and the input has bytes ready; when the input pauses, it
// writes the text of every block read so far before the next read waits,
// so a slow pipe's rows reach the output as they come.
void convert_in_order(pipeline* p, stream_reader* reader)
{
    const unsigned places = p->schedule.places;
    std::uint64_t handed_out = 0;
    bool reading = true;
    for (;;) {
        const bool room = handed_out < p->held.first_block + places;
        // first_block <= next_block <= handed_out
        const bool all_written = p->held.first_block == handed_out;
        if (reading && room && (all_written || block_bytes_ready(*reader))) {
            block* b = place_of(&p->schedule, handed_out);
            block_words got;
            reading = read_next_block(reader, b->input.get(), &got);
            if (reading) {
                b->words_at = got.at;
                b->words = got.words;
                b->start = got.start;
                handed_out = hand_out_block(&p->schedule) + 1;
            }
            continue;
        }
        if (p->held.next_block < handed_out) {
            hold_next_block(p);
            if (!write_aligned_text(p))
                return;
            continue;
        }
        if (!reading)
            return;
        // The input pauses, or every place is held.
        if (!write_all_held(p))
            return;
    }
}

// Writes what is held and the end of the last row, unless a read or a
// write failed, and stops the workers. Returns the rows written, or 0
// after a failure.
std::uint16_t finish_pipeline(pipeline* p, const input_stream& in, std::uint32_t values_per_row)
{
    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    if (!p->out->failed)
        write_all_held(p, in.failed ? write_piece{"", 0} : end_of_text(p->join));
    stop_schedule(&p->schedule);
    return p->out->failed || in.failed ? 0 : rows_of(p->words, values_per_row);
}

// The memory of the ring's first block, for the conversion alone.
alone_buffers first_block_buffers(block_ring* ring)
{
    static_assert(text_block + 1 == alone_text_room(input_block));
    return {input_block, ring->places[0].input.get(), ring->spill.get(),
            ring->places[0].text.get()};
}

}  // namespace

bool reserve_blocks(block_ring* ring)
{
    ring->size = 0;
    ring->spill.reset(static_cast<unsigned char*>(std::malloc(input_block)));
    if (ring->spill && ring->limit > 0 && reserve_block(&ring->places[0]))
        ring->size = 1;
    return ring->size > 0;
}

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count,
                              block_ring& ring, const row_writer_settings& settings)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0 && ring.size != 0);

    block_maker maker{{&in, values_per_row}, settings.format_words, true};
    bool ring_refused = false;
    if (big_file(in) && reads_at_offsets(&in)) {
        pipeline p;
        if (start_pipeline(&p, &ring, &maker, settings, &out)) {
            convert_at_offsets(&p, &in);
            return finish_pipeline(&p, in, values_per_row);
        }
        ring_refused = true;
    }
    if (in.failed)
        return 0;

    alone_writer w = start_alone_writer(&in, &out, values_per_row, settings.format_words,
                                      first_block_buffers(&ring));
    unsigned full_in_a_row = 0;  // up to blocks_alone
    while (write_next_block_alone(&w)) {
        full_in_a_row = w.last_was_full ? std::min(full_in_a_row + 1, blocks_alone) : 0;
        if (ring_refused || full_in_a_row < blocks_alone || !may_be_big(in, w.reader) ||
            !block_bytes_ready(w.reader))
            continue;
        maker.at_offsets = false;
        pipeline p;
        if (!start_pipeline(&p, &ring, &maker, settings, &out)) {
            ring_refused = true;
            continue;
        }
        p.held.written_bytes = w.written;
        p.join = w.join;
        p.words = w.reader.words_before;
        convert_in_order(&p, &w.reader);
        return finish_pipeline(&p, in, values_per_row);
    }
    return finish_rows_alone(&w);
}
