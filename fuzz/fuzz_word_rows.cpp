// Fuzzes the text kernels and the pipe reader against the byte-at-a-time
// model of the row rules. The fuzzer chooses the column count, the sizes of
// the pieces the input arrives in and the input bytes. For every kernel of
// the table that this CPU runs, the pieces go through a real pipe, one at a
// time (as packets, if so chosen), and read_next_block reads them into
// blocks behind the odd byte it carries over; the kernel formats the block, the texts are joined as the
// row writer joins them, and the whole must be exactly the model's text and
// rows.
//
// Layout of a fuzz input:
//   byte 0, 1   column count, low byte first; below 0xC000 it is taken
//               modulo 48, plus 1, so short rows are common
//   byte 2      bits 0 to 3: k, the number of piece sizes that follow;
//               0 hands the input over in pieces of a whole block.
//               Bit 4: the pipe is in packet mode. Bits 5 to 7: n, the
//               reader's blocks are 256n + 2 bytes (0: a whole block)
//   k bytes     piece sizes, 1 to 256 bytes each, used round robin
//   the rest    the input file

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "ring/block.hpp"
#include "stream_read.hpp"
#include "comma_join.hpp"
#include "file_io.hpp"
#include "kernels/format_words.hpp"
#include "kernels/text_kernels.hpp"
#include "fuzz_values_per_row.hpp"
#include "row_model.hpp"

namespace {

// A byte no kernel writes: kernels store digits, separators and zeros.
constexpr unsigned char untouched = 0xA5;

// Formats `count` words from an exact-size copy into an exact-size buffer,
// so the sanitizer catches any read or write outside them, and checks that
// no byte beyond the text plus the documented overhang was stored.
std::string format_piece(format_words_fn format, const unsigned char* words, std::size_t count,
                         row_position* position)
{
    std::unique_ptr<unsigned char[]> in(new unsigned char[2 * count + 1]);
    if (count != 0)
        std::memcpy(in.get(), words, 2 * count);
    const std::size_t room = count * max_text_per_word + format_overhang;
    std::unique_ptr<char[]> out(new char[room]);
    std::memset(out.get(), untouched, room);

    std::size_t length = format(in.get(), count, position, out.get());
    if (length > count * max_text_per_word)
        std::abort();
    for (std::size_t i = length + format_overhang; i < room; ++i)
        if (static_cast<unsigned char>(out[i]) != untouched)
            std::abort();
    return std::string(out.get(), length);
}

// Writes all of `bytes` into the pipe; it fits, as a piece is at most a
// block and the pipe holds a block.
void put_piece(int fd, std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            std::abort();
        at += static_cast<std::size_t>(n);
    }
}

// The text of `input` as `format` makes it when the input comes through a
// pipe in the given pieces, read in blocks of `room` bytes; adds the words
// to *words. In packet mode every piece is one packet, which a read that
// offers less than the packet would cut.
std::string text_through_pipe(format_words_fn format, std::string_view input,
                              std::uint32_t values_per_row, const std::uint8_t* piece_sizes,
                              std::size_t piece_kinds, bool packets, std::size_t room,
                              std::uint64_t* words)
{
    int fds[2];
    if (::pipe2(fds, packets ? O_DIRECT : 0) != 0)
        std::abort();
    // Room for a block's input and the byte carried in front of it.
    static unsigned char block_input[input_block + 1];
    static unsigned char spill[input_block];

    input_stream in;
    in.handle = fds[0];
    stream_reader reader{&in, values_per_row, room, spill};
    row_position position{values_per_row, values_per_row};
    comma_join join;
    std::string text;
    std::size_t next_piece = 0;
    bool more = true;
    for (std::size_t at = 0; more;) {
        std::size_t piece =
            piece_kinds == 0 ? input_block : piece_sizes[next_piece++ % piece_kinds] + 1u;
        if (piece > input.size() - at)
            piece = input.size() - at;
        put_piece(fds[1], input.substr(at, piece));
        at += piece;
        // The last piece is read with the pipe closed behind it, so that
        // the reader meets the end inside a block.
        if (at == input.size())
            ::close(fds[1]);

        // Every block that is ready, until the input pauses or ends.
        block_words b;
        while (block_bytes_ready(reader) && (more = read_next_block(&reader, block_input, &b))) {
            // The reader knows where the block starts in its row; so does
            // the kernel, from the blocks before.
            if (b.start.values_per_row != position.values_per_row ||
                b.start.left_in_row != position.left_in_row)
                std::abort();
            // A spare byte in front of the text takes a held-back comma.
            std::string piece_text = '\0' + format_piece(format, b.at, b.words, &position);
            const write_piece joined =
                join_block_text(&join, piece_text.data() + 1, piece_text.size() - 1);
            text.append(joined.data, joined.size);
            *words += b.words;
        }
        if (more && at == input.size())
            std::abort();  // the closed pipe must end the reading
    }
    if (in.failed)
        std::abort();
    ::close(fds[0]);
    const write_piece end = end_of_text(join);
    return text.append(end.data, end.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint32_t values_per_row = values_per_row_from(data);
    std::size_t piece_kinds = data[2] % 16u;
    // Bit 4: a pipe in packet mode. Bits 5 to 7: blocks of 256n + 2 bytes,
    // which pieces of up to 256 bytes cross, and which still hold a whole
    // packet (a read offers a block's room, and a smaller read would cut
    // a packet); whole blocks when pieces are whole blocks too.
    const bool packets = (data[2] & 0x10) != 0;
    const std::size_t small_blocks = data[2] >> 5;
    const std::size_t room =
        small_blocks == 0 || piece_kinds == 0 ? input_block : 256 * small_blocks + 2;
    if (size < 3 + piece_kinds)
        return 0;
    const std::uint8_t* piece_sizes = data + 3;
    std::string_view input(reinterpret_cast<const char*>(data + 3 + piece_kinds),
                           size - 3 - piece_kinds);

    const auto column_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(values_per_row));
    model_result expected = model_word_rows(input, column_count);

    for (const text_kernel& k : text_kernels()) {
        if (!k.supported())
            continue;
        std::uint64_t words = 0;
        std::string text =
            text_through_pipe(k.format, input, values_per_row, piece_sizes, piece_kinds, packets,
                              room, &words);
        std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
        if (text != expected.text || static_cast<std::uint16_t>(rows) != expected.rows)
            std::abort();
    }
    return 0;
}
