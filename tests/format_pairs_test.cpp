// The small kernel's promise beyond the contract of every kernel: it stores
// no byte past its text, where the others may store up to format_overhang
// bytes. Its text, its position and its stores before the text are tested
// with every kernel of the table, in format_words_test.cpp.

#include "kernels/format_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

constexpr char guard_byte = static_cast<char>(0xA5);
constexpr std::size_t guard_size = 32;

// Runs the kernel over the words of `bytes` from `*position` into room for
// the most text they can make, guard bytes behind it; every byte past the
// text must stay a guard.
void expect_nothing_past_the_text(const std::string& bytes, row_position* position)
{
    const std::size_t count = bytes.size() / 2;
    std::vector<char> buffer(count * max_text_per_word + guard_size, guard_byte);
    const std::size_t length = format_words_pairs(
        reinterpret_cast<const unsigned char*>(bytes.data()), count, position, buffer.data());
    ASSERT_LE(length, count * max_text_per_word);
    for (std::size_t i = length; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], guard_byte) << "stored " << i - length << " bytes past the text";
}

std::string word_bytes(std::uint32_t word)
{
    return {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

// A text ending in each digit count, with a comma or CR LF.
TEST(format_pairs, stores_nothing_past_a_last_value_of_any_length_and_either_separator)
{
    for (std::uint32_t word : {0u, 9u, 10u, 99u, 100u, 999u, 1000u, 9999u, 10000u, 65535u}) {
        for (std::uint32_t left : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << word << ", " << left << " left in the row");
            row_position position{2, left};
            expect_nothing_past_the_text(word_bytes(word), &position);
        }
    }
}

// Every word value, in rows long and short, and two calls at every split
// of a short input, so that a call ends at every place in a row.
TEST(format_pairs, stores_nothing_past_the_text_of_long_inputs_and_split_ones)
{
    std::string all;
    for (std::uint32_t w = 0; w < 65536; ++w)
        all += word_bytes(w);
    for (std::uint32_t per_row : {1u, 2u, 3u, 7u, 16u, 65535u}) {
        SCOPED_TRACE(::testing::Message() << "every value, " << per_row << " values per row");
        row_position position{per_row, per_row};
        expect_nothing_past_the_text(all, &position);
    }

    const std::string bytes = quarter_zero_random_bytes(2 * 40, 5);
    for (std::uint32_t per_row : {1u, 3u, 8u, 39u, 40u, 41u}) {
        for (std::size_t split = 0; split <= bytes.size(); split += 2) {
            SCOPED_TRACE(::testing::Message() << per_row << " values per row, split at word "
                                              << split / 2);
            row_position position{per_row, per_row};
            expect_nothing_past_the_text(bytes.substr(0, split), &position);
            expect_nothing_past_the_text(bytes.substr(split), &position);
        }
    }
}

}  // namespace
