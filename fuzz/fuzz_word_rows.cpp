// Fuzzes the text kernels against the byte-at-a-time model of the row
// rules. The fuzzer chooses the column count, the sizes of the pieces the
// input arrives in and the input bytes; every kernel of the table that this
// CPU runs is fed the pieces the way the row writer feeds it blocks (an odd
// byte carried over to the next piece) and must give exactly the model's
// text and rows.
//
// Layout of a fuzz input:
//   byte 0, 1   column count, low byte first; below 0xC000 it is taken
//               modulo 48, plus 1, so short rows are common
//   byte 2      k, the number of piece sizes that follow (modulo 16);
//               0 hands the whole input over in one piece
//   k bytes     piece sizes, 1 to 256 bytes each, used round robin
//   the rest    the input file

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "block_text.hpp"
#include "format_words.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint32_t values_per_row = values_per_row_from(data);
    std::size_t piece_kinds = data[2] % 16u;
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
        row_position position{values_per_row, values_per_row};
        std::string text;
        text_join join;
        std::uint64_t words = 0;
        std::vector<unsigned char> block;
        bool carried = false;
        unsigned char carry_byte = 0;
        std::size_t next_piece = 0;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t piece =
                piece_kinds == 0 ? input.size() : piece_sizes[next_piece++ % piece_kinds] + 1u;
            if (piece > input.size() - at)
                piece = input.size() - at;

            // The odd byte left over from the piece before goes in front.
            block.clear();
            if (carried)
                block.push_back(carry_byte);
            block.insert(block.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                         input.begin() + static_cast<std::ptrdiff_t>(at + piece));
            at += piece;

            std::size_t count = block.size() / 2;
            // The pieces are joined as the row writer joins its blocks: in
            // a buffer with a spare byte in front for a held-back comma.
            std::string piece_text = '\0' + format_piece(k.format, block.data(), count, &position);
            text += join_block_text(&join, piece_text.data() + 1, piece_text.size() - 1);
            words += count;
            carried = block.size() % 2 != 0;
            carry_byte = block.back();
        }

        text += end_of_text(join);
        std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
        if (text != expected.text || static_cast<std::uint16_t>(rows) != expected.rows)
            std::abort();
    }
    return 0;
}
