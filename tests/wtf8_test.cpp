// The 8-bit form of Windows names: UTF-8 for valid UTF-16, unpaired
// surrogates as their 3-byte sequences, and every UTF-16 string back
// exactly.

#include "windows/wtf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using units = std::vector<std::uint16_t>;

std::string to_wtf8(const units& u)
{
    const std::wstring wide(u.begin(), u.end());
    std::string text(wtf8_size_for(wide.size()), '\0');
    text.resize(wtf8_from_utf16(wide.data(), wide.size(), text.data()));
    return text;
}

// The units, or nullopt when the bytes are refused. The output has exactly
// the room the contract asks for, so a sanitizer sees any write past it.
std::optional<units> to_utf16(const std::string& text)
{
    std::vector<wchar_t> out(text.size());
    std::size_t count = 12345;
    if (!utf16_from_wtf8(text.data(), text.size(), out.data(), &count)) {
        EXPECT_EQ(count, 12345u) << "a refusal changed the count";
        return std::nullopt;
    }
    return units(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string shown_units(const units& u)
{
    std::string s;
    for (std::uint16_t unit : u) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %04X", unit);
        s += hex;
    }
    return s.empty() ? "(none)" : s;
}

struct form {
    units utf16;
    std::string bytes;
};

TEST(wtf8, names_have_their_utf8_bytes_and_lone_surrogates_their_3_byte_sequences)
{
    const form forms[] = {
        {{}, ""},
        {{'o', 'u', 't'}, "out"},
        {{0x00}, std::string(1, '\0')},
        {{0x7F}, "\x7F"},
        {{0x80}, "\xC2\x80"},
        {{0xE9}, "\xC3\xA9"},
        {{0x7FF}, "\xDF\xBF"},
        {{0x800}, "\xE0\xA0\x80"},
        {{0x3A9, 'm'}, "\xCE\xA9m"},                                   // Greek capital omega
        {{0xFF4F, 'u', 't'}, "\xEF\xBD\x8Fut"},                        // fullwidth o
        {{0x65E5, 0x672C, 0x8A9E}, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {{0xFFFD}, "\xEF\xBF\xBD"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},                       // U+10000
        {{0xD835, 0xDFD6}, "\xF0\x9D\x9F\x96"},                       // mathematical bold 8
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},                       // U+10FFFF
        {{0xD800}, "\xED\xA0\x80"},
        {{0xDBFF}, "\xED\xAF\xBF"},
        {{0xDC00}, "\xED\xB0\x80"},
        {{0xDFFF}, "\xED\xBF\xBF"},
        {{0xD800, 'x'}, "\xED\xA0\x80x"},
        {{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},               // trail before lead
        {{0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"},   // a lead, then a pair
        {{'a', 0xD83D, 0xDE00, 0xDE00}, "a\xF0\x9F\x98\x80\xED\xB8\x80"},
    };
    for (const form& f : forms) {
        SCOPED_TRACE("units" + shown_units(f.utf16));
        EXPECT_EQ(to_wtf8(f.utf16), f.bytes) << shown(to_wtf8(f.utf16));
        const std::optional<units> back = to_utf16(f.bytes);
        ASSERT_TRUE(back.has_value()) << "the bytes " << shown(f.bytes) << " were refused";
        EXPECT_EQ(*back, f.utf16) << "came back as" << shown_units(*back);
    }
}

TEST(wtf8, every_single_unit_comes_back_in_at_most_3_bytes)
{
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const units one = {static_cast<std::uint16_t>(u)};
        const std::string text = to_wtf8(one);
        ASSERT_LE(text.size(), wtf8_size_for(1)) << "unit " << u;
        ASSERT_EQ(to_utf16(text), one) << "unit " << u << " as " << shown(text);
    }
}

// Random strings thick with surrogates, lone and paired, in every order.
TEST(wtf8, random_utf16_strings_come_back_exactly)
{
    std::mt19937 random(47);
    const std::uint16_t picks[] = {0x0041, 0x00E9, 0x07FF, 0x0800, 0x3A9, 0xFF4F, 0xFFFF,
                                   0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00};
    for (int round = 0; round < 20000; ++round) {
        units u(random() % 12);
        for (std::uint16_t& unit : u)
            unit = random() % 2 ? picks[random() % std::size(picks)]
                                : static_cast<std::uint16_t>(random());
        const std::string text = to_wtf8(u);
        ASSERT_LE(text.size(), wtf8_size_for(u.size()));
        ASSERT_EQ(to_utf16(text), u) << "units" << shown_units(u) << " as " << shown(text);
    }
}

TEST(wtf8, bytes_that_are_no_such_form_are_refused)
{
    const std::string refused[] = {
        "\x80",                           // a continuation byte alone
        "a\xBF",
        "\xC3",                           // cut short
        "\xE6\x97",
        "\xF0\x9D\x9F",
        "\xC3" "A",                       // no continuation byte
        "\xE6\x97" "A",
        "\xC0\x80",                       // overlong forms
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",               // past U+10FFFF
        "\xF7\xBF\xBF\xBF",
        "\xF8\x88\x80\x80\x80",           // no such lead bytes
        "\xFE",
        "\xFF",
        "\xED\xA0\x80\xED\xB0\x80",       // a pair as two 3-byte sequences
        "\xED\xAF\xBF\xED\xBF\xBF",
        "ok\xED\xA0\x80\xED\xB0\x80ok",
    };
    for (const std::string& bytes : refused) {
        SCOPED_TRACE("bytes " + shown(bytes));
        EXPECT_EQ(to_utf16(bytes), std::nullopt);
    }
}

}  // namespace
