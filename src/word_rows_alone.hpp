#pragma once

#include <cstddef>
#include <cstdint>

#include "comma_join.hpp"
#include "file_io.hpp"
#include "kernels/format_words.hpp"
#include "stream_read.hpp"

// The row writer on one thread: it reads the input in order, a block at a
// time, turns the block into text and writes it before it reads the next,
// so whenever the input pauses, the text of every word read so far is in
// the output but the comma after the last. Its code uses no threads, no
// heap and of the C++ library only <cstddef> and <cstdint>: the caller
// gives it its memory.

// Bytes of text room for a block of `room` input bytes: a byte in front for
// a held comma, the most text of room / 2 words, and the kernels' overhang.
constexpr std::size_t alone_text_room(std::size_t room)
{
    return 1 + room / 2 * max_text_per_word + format_overhang;
}

// The caller's memory for the conversion.
struct alone_buffers {
    std::size_t room;      // input bytes a block holds; even
    unsigned char* input;  // room + 1 bytes
    unsigned char* spill;  // room bytes, the reader's own
    char* text;            // alone_text_room(room) bytes
};

// Its fields are the writer's own: between blocks the caller may look at
// last_was_full and at the reader (to choose a move), and a move takes the
// rest by hand_over_alone.
struct alone_writer {
    stream_reader reader;
    output_stream* out;
    format_words_fn format_words;
    unsigned char* input;
    char* text;
    comma_join join;
    std::uint64_t written;  // bytes of output
    bool last_was_full;     // the last block filled its room
};

// Where the stream stands when it moves from this writer to another (the
// ring), which goes on from there; this writer is done then. The words
// read so far are counted in the reader alone.
struct alone_handover {
    stream_reader reader;   // its spill, the odd byte carried over, the words read
    comma_join join;        // the comma held back
    std::uint64_t written;  // bytes of output
};

// The rows that `words` words fill, the last perhaps in part, modulo 65536.
std::uint16_t rows_of(std::uint64_t words, std::uint32_t values_per_row);

// A writer of `in`'s words to `out`, `values_per_row` (1 to 65535) to a
// row, as text of `format_words`, that works in `buffers`.
alone_writer start_alone_writer(input_stream* in, output_stream* out, std::uint32_t values_per_row,
                              format_words_fn format_words, const alone_buffers& buffers);

// Reads the next block and writes its text. Returns false at the end of
// the input, after a failed read (in->failed set; the text of every word
// read before it is written) or after a failed write (out->failed set).
bool write_next_block_alone(alone_writer* w);

// Between two blocks: ends the writer and gives where the stream stands.
alone_handover hand_over_alone(const alone_writer& w);

// Once write_next_block_alone has returned false: ends the open row, unless
// a read or a write failed. Returns the rows written modulo 65536, or 0
// after a failure.
std::uint16_t finish_rows_alone(alone_writer* w);

// The whole conversion: every block, then the end of the last row. Neither
// stream is closed.
std::uint16_t write_word_rows_alone(input_stream* in, output_stream* out,
                                    std::uint32_t values_per_row, format_words_fn format_words,
                                    const alone_buffers& buffers);
