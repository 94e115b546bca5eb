// The small kernel (format_pairs.cpp) against the byte-at-a-time model:
// every word value, every digit-count boundary, long and short rows, rows
// continued across calls at every split of an input, and random inputs.
// It promises to store no byte past its text, which guard bytes check.

#include "kernels/format_pairs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "row_model.hpp"
#include "test_support.hpp"

namespace {

constexpr char guard_byte = static_cast<char>(0xA5);
constexpr std::size_t guard_size = 32;

// The kernel's text for the words of `bytes` from `*position`; guard bytes
// around the text must stay as they are.
std::string run_pairs(const std::string& bytes, row_position* position)
{
    const std::size_t count = bytes.size() / 2;
    std::vector<char> buffer(guard_size + count * max_text_per_word + guard_size, guard_byte);
    char* out = buffer.data() + guard_size;
    const std::size_t length = format_words_pairs(
        reinterpret_cast<const unsigned char*>(bytes.data()), count, position, out);
    EXPECT_LE(length, count * max_text_per_word);
    for (std::size_t i = 0; i < guard_size; ++i)
        EXPECT_EQ(buffer[i], guard_byte) << "stored before the text";
    for (std::size_t i = guard_size + length; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], guard_byte) << "stored " << i - guard_size - length << " bytes past the text";
    return std::string(out, length);
}

// The model's rows, with the comma a kernel leaves after an open last row
// in place of the model's CR LF.
std::string model_text(const std::string& bytes, std::uint32_t values_per_row)
{
    std::string text =
        model_word_rows(bytes, static_cast<std::int16_t>(static_cast<std::uint16_t>(values_per_row))).text;
    if ((bytes.size() / 2) % values_per_row != 0)
        text.replace(text.size() - 2, 2, ",");
    return text;
}

std::string word_bytes(const std::vector<std::uint32_t>& words)
{
    std::string bytes;
    for (std::uint32_t w : words) {
        bytes += static_cast<char>(w & 0xFF);
        bytes += static_cast<char>(w >> 8);
    }
    return bytes;
}

TEST(format_pairs, every_word_value_and_every_digit_count_boundary)
{
    std::vector<std::uint32_t> all;
    for (std::uint32_t w = 0; w < 65536; ++w)
        all.push_back(w);
    std::vector<std::uint32_t> boundaries;
    for (std::uint32_t w : {0u, 1u, 9u, 10u, 11u, 99u, 100u, 101u, 999u, 1000u, 1001u, 9999u,
                            10000u, 10001u, 19999u, 20000u, 59999u, 60000u, 65534u, 65535u})
        boundaries.push_back(w);
    for (const std::vector<std::uint32_t>* words : {&all, &boundaries}) {
        for (std::uint32_t per_row : {1u, 2u, 3u, 7u, 16u, 65535u}) {
            SCOPED_TRACE(::testing::Message() << per_row << " values per row, "
                                              << words->size() << " words");
            const std::string bytes = word_bytes(*words);
            row_position position{per_row, per_row};
            EXPECT_TRUE(same_bytes(run_pairs(bytes, &position), model_text(bytes, per_row)));
        }
    }
}

TEST(format_pairs, rows_continue_across_calls_at_every_split)
{
    const std::string bytes = quarter_zero_random_bytes(2 * 40, 5);
    for (std::uint32_t per_row : {1u, 3u, 8u, 39u, 40u, 41u}) {
        const std::string expected = model_text(bytes, per_row);
        for (std::size_t split = 0; split <= bytes.size(); split += 2) {
            SCOPED_TRACE(::testing::Message() << per_row << " values per row, split at word "
                                              << split / 2);
            row_position position{per_row, per_row};
            std::string text = run_pairs(bytes.substr(0, split), &position);
            text += run_pairs(bytes.substr(split), &position);
            EXPECT_TRUE(same_bytes(text, expected));
            EXPECT_EQ(position.values_per_row, per_row);
            EXPECT_EQ(position.left_in_row, per_row - (bytes.size() / 2) % per_row);
        }
    }
}

TEST(format_pairs, random_inputs_in_rows_of_every_kind)
{
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const std::string bytes = seed % 2 == 0 ? uniform_random_bytes(20000, seed)
                                                : quarter_zero_random_bytes(20000, seed);
        for (std::uint32_t per_row : {1u, 2u, 5u, 8u, 999u, 32768u, 65535u}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << per_row
                                              << " values per row");
            row_position position{per_row, per_row};
            EXPECT_TRUE(same_bytes(run_pairs(bytes, &position), model_text(bytes, per_row)));
        }
    }
}

}  // namespace
