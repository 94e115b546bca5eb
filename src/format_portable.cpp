// The portable kernel: one word at a time, a row at a time. Each word's
// digits are assembled in a 64-bit slot, most significant digit in the low
// byte; the slot is shifted by its leading zero digits and stored whole.
// Slots are integers and are stored byte by byte where the CPU is not
// little-endian, so the text is the same on every CPU.

#include "format_words.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// Stores the 8 bytes of `slot`, byte 0 being its least significant.
inline void store_slot(char* out, std::uint64_t slot)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &slot, slot_size);
    } else {
        for (std::size_t i = 0; i < slot_size; ++i)
            out[i] = static_cast<char>(slot >> (8 * i));
    }
}

// The four decimal digits of 0 to 9999 as byte values 0 to 9, the most
// significant in the low byte: four digits from one load.
constexpr auto four_digits = [] {
    std::array<std::uint32_t, 10000> table{};
    for (std::uint32_t i = 0; i < 10000; ++i)
        table[i] = i / 1000 | (i / 100 % 10) << 8 | (i / 10 % 10) << 16 | (i % 10) << 24;
    return table;
}();

// The five digits of `value` as byte values, most significant in byte 0.
inline std::uint64_t digit_bytes(unsigned value)
{
    unsigned top = value / 10000;
    return top | std::uint64_t{four_digits[value - top * 10000]} << 8;
}

// Leading zero digits in `digits` (from digit_bytes): 0 to 4, as the last
// digit is written even when it is zero.
inline unsigned leading_zero_digits(std::uint64_t digits)
{
    return static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 32)) / 8;
}

// Text of `value` followed by `separator` (its bytes, low first) as a slot
// without leading zeros.
inline std::uint64_t text_slot(std::uint64_t digits, unsigned skip, std::uint64_t separator)
{
    constexpr std::uint64_t ascii_zeros = 0x3030303030;
    return ((digits + ascii_zeros) | separator << (8 * max_digits)) >> (8 * skip);
}

constexpr std::uint64_t comma_bits = static_cast<unsigned char>(value_separator[0]);
constexpr std::uint64_t row_end_bits =
    static_cast<unsigned char>(row_separator[0]) | unsigned{static_cast<unsigned char>(row_separator[1])} << 8;

// Writes `value` and a comma at `out`; returns the text length.
inline std::size_t store_with_comma(unsigned value, char* out)
{
    std::uint64_t digits = digit_bytes(value);
    unsigned skip = leading_zero_digits(digits);
    store_slot(out, text_slot(digits, skip, comma_bits));
    return max_digits + 1 - skip;
}

inline unsigned read_word(const unsigned char* in)
{
    return in[0] | unsigned{in[1]} << 8;
}

}  // namespace

std::size_t format_one_word(unsigned value, row_position* position, char* out)
{
    bool row_ends = --position->left_in_row == 0;
    if (row_ends)
        position->left_in_row = position->values_per_row;
    std::uint64_t digits = digit_bytes(value);
    unsigned skip = leading_zero_digits(digits);
    store_slot(out, text_slot(digits, skip, row_ends ? row_end_bits : comma_bits));
    return max_digits + 1 + row_ends - skip;
}

std::size_t format_words_portable(const unsigned char* in, std::size_t count,
                                  row_position* position, char* out)
{
    // A local copy: the text stores could alias *position and would make
    // the compiler reload it for every word.
    row_position at = *position;
    char* p = out;
    while (count > 0) {
        // The rest of the row, or of the input: commas after all of them.
        std::size_t run = std::min<std::size_t>(count, at.left_in_row);
        for (const unsigned char* end = in + 2 * run; in != end; in += 2)
            p += store_with_comma(read_word(in), p);
        count -= run;
        at.left_in_row -= static_cast<std::uint32_t>(run);
        if (at.left_in_row == 0) {
            // The row's last value: CR LF in place of its comma.
            p[-1] = row_separator[0];
            *p++ = row_separator[1];
            at.left_in_row = at.values_per_row;
        }
    }
    *position = at;
    return static_cast<std::size_t>(p - out);
}
