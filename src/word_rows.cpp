#include "word_rows.hpp"

#include <cassert>
#include <memory>

#include "format_words.hpp"

namespace {

// Input is read in blocks of this size; the text of one block fits the
// output buffer, which stays about the size of a core's L2 cache.
constexpr std::size_t input_block = 64 * 1024;
constexpr std::size_t output_block = input_block / 2 * max_text_per_word + format_overhang;

}  // namespace

std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count)
{
    const std::uint32_t values_per_row = static_cast<std::uint16_t>(column_count);
    assert(values_per_row != 0);

    const format_words_fn format_words = choose_format_words();
    // One spare byte in front holds an odd byte carried over from the last block.
    auto input = std::make_unique<unsigned char[]>(input_block + 1);
    auto text = std::make_unique<char[]>(output_block);

    row_position position{values_per_row, values_per_row};
    std::uint64_t words = 0;
    bool carried = false;
    for (;;) {
        std::size_t got = read_some(&in, input.get() + 1, input_block);
        if (got == 0)
            break;
        const unsigned char* bytes = input.get() + 1 - carried;
        std::size_t available = got + carried;
        std::size_t count = available / 2;
        std::size_t length = format_words(bytes, count, &position, text.get());
        if (!write_all(&out, text.get(), length))
            return 0;
        words += count;
        carried = available % 2 != 0;
        if (carried)
            input[0] = bytes[available - 1];
    }

    // A read failure leaves the last row open: the file then holds a true
    // prefix of the full conversion.
    if (in.failed)
        return 0;
    if (position.left_in_row != values_per_row && !write_all(&out, "\r\n", 2))
        return 0;
    std::uint64_t rows = words / values_per_row + (words % values_per_row != 0);
    return static_cast<std::uint16_t>(rows);
}
