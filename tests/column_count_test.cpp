// The scan of the column count: every accepted and refused form of the
// first argument, the classing of bytes 128 to 255, and the wrap of large
// and negative numbers into 16 bits.

#include "column_count.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace {

// What is left in the output when the scan must not touch it.
constexpr std::int16_t untouched = 12345;

struct scan_case {
    std::string text;
    std::optional<std::int16_t> count;  // nullopt: refused
};

std::optional<std::int16_t> scan(const std::string& text, std::int16_t* out)
{
    if (!scan_column_count(text.c_str(), out))
        return std::nullopt;
    return *out;
}

void expect_scan(const scan_case& c)
{
    SCOPED_TRACE("argument " + shown(c.text));
    std::int16_t out = untouched;
    std::optional<std::int16_t> got = scan(c.text, &out);
    if (c.count) {
        ASSERT_TRUE(got.has_value()) << "refused, expected " << *c.count;
        EXPECT_EQ(*got, *c.count);
    } else {
        EXPECT_FALSE(got.has_value()) << "accepted as " << *got;
        EXPECT_EQ(out, untouched) << "a refused scan changed the output";
    }
}

std::string byte(unsigned b)
{
    return std::string(1, static_cast<char>(b));
}

const scan_case scan_cases[] = {
    // The documented forms.
    {"8", 8},
    {"+8", 8},
    {"08", 8},
    {"8x", 8},
    {"8.5", 8},
    {"8 9", 8},
    {"   8", 8},
    {"1e3", 1},
    {"32767", 32767},
    {"32768", -32768},
    {"65535", -1},
    {"-1", -1},
    {"-5", -5},
    {"70000", 4464},
    {"4294967301", 5},
    {"0", 0},
    {"00", 0},
    {"-0", 0},
    {"+0", 0},
    {"0x10", 0},
    {"65536", 0},
    {"-65536", 0},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"\t \r\n", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"- 5", std::nullopt},
    {"+ 5", std::nullopt},
    {"+-5", std::nullopt},
    {"--5", std::nullopt},
    {"++5", std::nullopt},
    {"-+5", std::nullopt},
    {"x5", std::nullopt},
    {".5", std::nullopt},
    {"a8", std::nullopt},
    {"#3", std::nullopt},
    {"abc", std::nullopt},
    {"1", 1},
    {"2", 2},
    {" 8", 8},
    {"8,9", 8},
    {"99999999999999999999", -1},  // 2^32 * 23283064365 + 4294967295

    // Whatever follows the digits is ignored, a sign or a second number too.
    {"12-3", 12},
    {"7+", 7},
    {"3,4", 3},
    {"5\xB6", 56},  // a high-byte digit still belongs to the number
    {"-2abc", -2},

    // White space: bytes 9 to 13 and 32, in any mix; nothing else.
    {"\t8", 8},
    {"\n8", 8},
    {"\v8", 8},
    {"\f8", 8},
    {"\r8", 8},
    {" \t\n\v\f\r 8", 8},
    {" \t-3", -3},
    {"\b8", std::nullopt},
    {byte(14) + "8", std::nullopt},
    {byte(31) + "8", std::nullopt},
    {byte(127) + "8", std::nullopt},
    {"-\t5", std::nullopt},
    {" ", std::nullopt},
    {"\t", std::nullopt},
    {" \t\n\v\f\r", std::nullopt},
    {" \t\n\v\f\r8", 8},
    {" 0", 0},
    {"0 5", 0},

    // Bytes 128 to 255 are classed like the byte 128 below them.
    {byte(137) + "8", 8},
    {byte(138) + "8", 8},
    {byte(139) + "8", 8},
    {byte(140) + "8", 8},
    {byte(141) + "8", 8},
    {byte(160) + "8", 8},
    {"\x89\x8A\x8B\x8C\x8D\xA0 \t12", 12},
    {"\xB0", 0},
    {"\xB1\xB2\xB3", 123},
    {"\xB4\xB5\xB6\xB7\xB8\xB9", -1963},  // 456789 = 6 * 65536 + 63573
    {"1\xB0\xB0", 100},
    {"-\xB7", -7},
    {"+\xB9", 9},
    {"\xA0-\xB5", -5},
    {"\xAB" "5", std::nullopt},  // 171 is not a plus
    {"\xAD" "5", std::nullopt},  // 173 is not a minus
    {"5\xAD" "1", 5},
    {"\x80" "5", std::nullopt},  // byte 0 below it: not white space
    {"\x88" "5", std::nullopt},  // byte 8 below it
    {"\x8E" "5", std::nullopt},  // byte 14 below it
    {"\xAF" "5", std::nullopt},  // '/' below it
    {"\xBA" "5", std::nullopt},  // ':' below it
    {"\xFF" "5", std::nullopt},
    {"-\xA0" "5", std::nullopt},  // a high-byte blank between sign and digit
    {"-\xAD" "5", std::nullopt},
    {"\xA0", std::nullopt},
    {"\xA0\x89\x8D", std::nullopt},
    {"\xFF", std::nullopt},
    {"\x89\x8D" "8", 8},
    {"\xB8", 8},
    {"\xB1\xB0", 10},
    {"-\xB1", -1},
    {"1\xB2" "3", 123},
    {"\xB9\xB9\xB9\xB9\xB9", -31073},  // 99999 = 65536 + 34463

    // Digits are gathered modulo 2^32; only the low 16 bits count.
    {"65537", 1},
    {"98304", -32768},
    {"131071", -1},
    {"4294967295", -1},
    {"4294967296", 0},
    {"-4294967296", 0},
    {"131072", 0},
    {"000000000000000000000", 0},
    {"-4294967301", -5},
    {"18446744073709551623", 7},  // 2^64 + 7
    {"12345678901234567890", 2770},
    {"10000000000000000000000000000007", 7},  // 10^31 + 7, not clamped
    {"9999999999999999999999999123", -877},
    {std::string(1000, '0') + "42", 42},
    {std::string(5000, '9'), -1},
    {"-" + std::string(5000, '9'), 1},

    // Negative values wrap into 16 bits the same way.
    {"-32767", -32767},
    {"-32768", -32768},
    {"-32769", 32767},
    {"-65535", 1},
    {"-65537", -1},
    {"-70000", -4464},
};

TEST(ScanColumnCount, TableOfArguments)
{
    for (const scan_case& c : scan_cases)
        expect_scan(c);
}

// Every single byte before and after a digit, against the classes written
// out: white space 9 to 13, 32, 137 to 141 and 160; digits 48 to 57 and
// 176 to 185; no other byte starts a number.
TEST(ScanColumnCount, EveryByteIsClassedByItsLowSevenBits)
{
    auto is_space = [](unsigned b) {
        return (b >= 9 && b <= 13) || b == 32 || (b >= 137 && b <= 141) || b == 160;
    };
    auto digit_of = [](unsigned b) -> int {
        if (b >= '0' && b <= '9')
            return static_cast<int>(b - '0');
        if (b >= 176 && b <= 185)
            return static_cast<int>(b - 176);
        return -1;
    };

    for (unsigned b = 1; b < 256; ++b) {
        std::optional<std::int16_t> before;  // the byte, then "7"
        std::optional<std::int16_t> after;   // "7", then the byte
        if (is_space(b)) {
            before = 7;
        } else if (digit_of(b) >= 0) {
            before = static_cast<std::int16_t>(digit_of(b) * 10 + 7);
        } else if (b == '+') {
            before = 7;
        } else if (b == '-') {
            before = -7;
        }
        after = digit_of(b) >= 0 ? static_cast<std::int16_t>(70 + digit_of(b)) : 7;

        SCOPED_TRACE("byte " + std::to_string(b));
        expect_scan({byte(b) + "7", before});
        expect_scan({"7" + byte(b), after});
    }
}

}  // namespace
