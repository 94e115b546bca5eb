// The small kernel: each word's digits two at a time from a table of the
// pairs 00 to 99, as {fmt}'s format_int writes them, with one branch on the
// number of digits. It needs no 64-bit arithmetic, no wide stores and 200
// bytes of table, and makes few instructions a word, which is what a 16-bit
// processor (or an emulator counting instructions) pays for.

#include "format_pairs.hpp"

#include <cstdint>

namespace {

struct pair_table {
    char digits[200];
};

// The two ASCII digits of 0 to 99, at 2 * n.
constexpr pair_table digit_pairs = [] {
    pair_table table{};
    for (unsigned n = 0; n < 100; ++n) {
        table.digits[2 * n] = static_cast<char>('0' + n / 10);
        table.digits[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return table;
}();

// Writes the two digits of `n` (0 to 99) at `out`.
inline void store_pair(char* out, std::uint32_t n)
{
    out[0] = digit_pairs.digits[2 * n];
    out[1] = digit_pairs.digits[2 * n + 1];
}

// Writes `value` (0 to 65535) in decimal with the fewest digits at `out`;
// returns the end of the digits. Most words of any data are of five digits,
// so that case is tested first.
inline char* store_value(std::uint32_t value, char* out)
{
    if (value >= 10000) {
        std::uint32_t top = value / 10000;  // 1 to 6
        std::uint32_t rest = value - top * 10000;
        std::uint32_t high = rest / 100;
        out[0] = static_cast<char>('0' + top);
        store_pair(out + 1, high);
        store_pair(out + 3, rest - high * 100);
        return out + 5;
    }
    if (value >= 100) {
        std::uint32_t high = value / 100;
        std::uint32_t low = value - high * 100;
        if (high >= 10) {
            store_pair(out, high);
            store_pair(out + 2, low);
            return out + 4;
        }
        out[0] = static_cast<char>('0' + high);
        store_pair(out + 1, low);
        return out + 3;
    }
    if (value >= 10) {
        store_pair(out, value);
        return out + 2;
    }
    out[0] = static_cast<char>('0' + value);
    return out + 1;
}

inline std::uint32_t read_word(const unsigned char* in)
{
    return in[0] | std::uint32_t{in[1]} << 8;
}

// Writes the `n` words at `in`, each followed by a comma; moves `in` past
// them and returns the end of the text.
inline char* store_with_commas(const unsigned char*& in, std::size_t n, char* out)
{
    for (; n != 0; --n, in += 2) {
        out = store_value(read_word(in), out);
        *out++ = value_separator[0];
    }
    return out;
}

// Writes the word at `in` and CR LF; moves `in` past it.
inline char* store_row_end(const unsigned char*& in, char* out)
{
    out = store_value(read_word(in), out);
    out[0] = row_separator[0];
    out[1] = row_separator[1];
    in += 2;
    return out + 2;
}

}  // namespace

std::size_t format_words_pairs(const unsigned char* in, std::size_t count,
                               row_position* position, char* out)
{
    WORDROWS_KERNEL_ASSERT(row_position_valid(*position));
    char* p = out;
    const unsigned char* const end = in + 2 * count;
    row_position at = *position;
    for (;;) {
        auto words_left = static_cast<std::size_t>(end - in) / 2;
        if (words_left < at.left_in_row) {
            // The input ends inside the row.
            p = store_with_commas(in, words_left, p);
            at.left_in_row -= static_cast<std::uint32_t>(words_left);
            break;
        }
        p = store_with_commas(in, at.left_in_row - 1, p);
        p = store_row_end(in, p);
        at.left_in_row = at.values_per_row;
    }
    *position = at;
    return static_cast<std::size_t>(p - out);
}
