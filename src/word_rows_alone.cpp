/*
 * Converts a stream on the calling thread, taking each block through reading, formatting, joining
 * and writing before the next. The alone_writer carries the state between blocks. Once a step
 * returns false, finishing closes the last row; a hand-over instead copies out the state between
 * two steps.
 */
#include "word_rows_alone.hpp"

std::uint16_t rows_of(std::uint64_t words, std::uint32_t values_per_row)
{
    // A part row counts as one: 10 words at 4 a row give 2 + 1 = 3. The cast comes last, so only
    // the result wraps.
    return static_cast<std::uint16_t>(words / values_per_row + (words % values_per_row != 0));
}

alone_writer start_alone_writer(input_stream* in, output_stream* out, std::uint32_t values_per_row,
                              format_words_fn format_words, const alone_buffers& buffers)
{
    return {.reader = {.in = in,
                       .values_per_row = values_per_row,
                       .room = buffers.room,
                       .spill = buffers.spill},
            .out = out,
            .format_words = format_words,
            .input = buffers.input,
            .text = buffers.text,
            .join = {},
            .written = 0,
            .last_was_full = false};
}

bool write_next_block_alone(alone_writer* w)
{
    block_words got;
    // Testing the output first keeps a failed write from consuming more input.
    if (w->out->failed || !read_next_block(&w->reader, w->input, &got))
        return false;
    row_position position = got.start;
    // The text starts one byte in, leaving room for a comma held from the previous block.
    const std::size_t length = w->format_words(got.at, got.words, &position, w->text + 1);
    const write_piece text = join_block_text(&w->join, w->text + 1, length);
    w->last_was_full = got.words >= w->reader.room / 2;
    w->written += text.size;
    // An empty piece is no end of input, so the loop goes on.
    return text.size == 0 || write_all(w->out, text.data, text.size);
}

alone_handover hand_over_alone(const alone_writer& w)
{
    return {.reader = w.reader, .join = w.join, .written = w.written};
}

std::uint16_t finish_rows_alone(alone_writer* w)
{
    if (w->out->failed || w->reader.in->failed)
        return 0;
    const write_piece end = end_of_text(w->join);
    if (end.size > 0 && !write_all(w->out, end.data, end.size))
        return 0;
    return rows_of(w->reader.words_before, w->reader.values_per_row);
}

std::uint16_t write_word_rows_alone(input_stream* in, output_stream* out,
                                    std::uint32_t values_per_row, format_words_fn format_words,
                                    const alone_buffers& buffers)
{
    alone_writer w = start_alone_writer(in, out, values_per_row, format_words, buffers);
    while (write_next_block_alone(&w)) {
    }
    return finish_rows_alone(&w);
}
