#include "pipeline.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "processors.hpp"

namespace {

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
unsigned workers_to_start(unsigned wanted)
{
    if (wanted != workers_by_processors)
        return std::min(wanted, max_workers);
    return std::min(usable_processors() - 1, default_workers);
}

// A thread's job on a block: its reading, when workers read, and its text.
void make_block_text(void* context, std::uint64_t number, block* b, unsigned char* own_input)
{
    auto* m = static_cast<block_maker*>(context);
    if (m->at_offsets)
        read_block_at_offset(&m->reader, number, own_input != nullptr ? own_input : b->input.get() + 1,
                             b);
    row_position position = b->start;
    b->text_length = m->format_words(b->words_at, b->words, &position, b->text.get() + 1);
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
    return b;
}

// Every place of the ring is handed out at once, and again as soon as its
// block is written. Stops at a failed write or read with the stream's flag
// set; returns the words of the file, which only the last block shows: every
// block before it is full.
std::uint64_t convert_blocks_at_offsets(pipeline* p)
{
    for (unsigned place = 0; place < p->schedule.places; ++place)
        hand_out_block(&p->schedule);
    for (;;) {
        const block* b = hold_next_block(p);
        if (b->read_failed)
            p->in->failed = true;
        if (b->last)
            return (p->held.next_block - 1) * (input_block / 2) + b->words;
        const std::uint64_t first_held = p->held.first_block;
        if (!write_aligned_text(p))
            return 0;
        for (std::uint64_t written = first_held; written < p->held.first_block; ++written)
            hand_out_block(&p->schedule);
    }
}

// This thread reads ahead while places are free and the input has bytes
// ready; when the input pauses, it writes the text of every block read so
// far before the next read waits, so a slow pipe's rows reach the output
// as they come.
void convert_blocks_in_order(pipeline* p, stream_reader* reader)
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
// write failed, and stops the workers. Returns the rows of `words`, or 0
// after a failure.
std::uint16_t finish_pipeline(pipeline* p, std::uint64_t words)
{
    // After a failed write nothing more is written. A read failure leaves
    // the last row open: the file then holds a true prefix of the full text.
    if (!p->out->failed)
        write_all_held(p, p->in->failed ? write_piece{"", 0} : end_of_text(p->join));
    stop_schedule(&p->schedule);
    return p->out->failed || p->in->failed ? 0 : rows_of(words, p->values_per_row);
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

alone_buffers first_block_buffers(block_ring* ring)
{
    static_assert(text_block + 1 == alone_text_room(input_block));
    return {.room = input_block,
            .input = ring->places[0].input.get(),
            .spill = ring->spill.get(),
            .text = ring->places[0].text.get()};
}

bool start_pipeline(pipeline* p, block_ring* ring, input_stream* in, output_stream* out,
                    const pipeline_settings& settings)
{
    p->maker.reader.in = in;
    p->maker.reader.values_per_row = settings.values_per_row;
    p->maker.format_words = settings.format_words;
    p->maker.at_offsets = settings.at_offsets;
    grow_ring(ring);
    const block_job job{.run = make_block_text,
                        .context = &p->maker,
                        .own_input_bytes = settings.at_offsets ? input_block : 0};
    if (!start_schedule(&p->schedule, ring, job, workers_to_start(settings.workers)))
        return false;
    p->in = in;
    p->out = out;
    p->values_per_row = settings.values_per_row;
    // Holding half the ring, the writer writes what it may, so that the
    // workers mostly have the other half to go on with. What such a write
    // leaves held (less than least_write) may keep a few places longer;
    // the hard bound is the ring itself, by the reuse rule (pipeline.hpp).
    p->hold_limit = std::max(p->schedule.places / 2, 1u);
    return true;
}

std::uint16_t convert_at_offsets(pipeline* p)
{
    assert(p->maker.at_offsets);
    return finish_pipeline(p, convert_blocks_at_offsets(p));
}

std::uint16_t convert_in_order(pipeline* p, const alone_handover& from)
{
    assert(!p->maker.at_offsets && from.reader.in == p->in);
    stream_reader reader = from.reader;
    p->held.written_bytes = from.written;
    p->join = from.join;
    convert_blocks_in_order(p, &reader);
    return finish_pipeline(p, reader.words_before);
}
