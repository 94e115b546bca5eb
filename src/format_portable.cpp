#include "format_words.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Stores the 8 bytes of `slot`, byte 0 being its least significant.
inline void store_slot(char* out, std::uint64_t slot)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &slot, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<char>(slot >> (8 * i));
    }
}

// How many digits of a five-digit field are leading zeros for `value`:
// 4 for 0 to 9, none from 10000 on.
inline unsigned leading_zero_digits(unsigned value)
{
    return (value < 10) + (value < 100) + (value < 1000) + (value < 10000);
}

constexpr std::uint64_t ascii_digit(unsigned d)
{
    return '0' + d;
}

// "00" to "99" as 16-bit numbers, the tens digit in the low byte: two
// digits from one load, as {fmt} writes them.
constexpr auto digit_pairs = [] {
    std::array<std::uint16_t, 100> pairs{};
    for (unsigned i = 0; i < 100; ++i)
        pairs[i] = static_cast<std::uint16_t>(ascii_digit(i / 10) | ascii_digit(i % 10) << 8);
    return pairs;
}();

}  // namespace

std::size_t format_one_word(unsigned value, row_position* position, char* out)
{
    // Five digits, most significant first, in bytes 0 to 4 of the slot; the
    // separator in bytes 5 and 6.
    unsigned d0 = value / 10000, rest = value % 10000;
    std::uint64_t slot = ascii_digit(d0) | std::uint64_t{digit_pairs[rest / 100]} << 8 |
                         std::uint64_t{digit_pairs[rest % 100]} << 24;

    bool row_ends = --position->left_in_row == 0;
    std::uint64_t separator = row_ends ? ('\r' | '\n' << 8) : ',';
    slot |= separator << 40;
    if (row_ends)
        position->left_in_row = position->values_per_row;

    unsigned skip = leading_zero_digits(value);
    store_slot(out, slot >> (8 * skip));
    return 6 - skip + row_ends;
}

std::size_t format_words_portable(const unsigned char* in, std::size_t count,
                                  row_position* position, char* out)
{
    // A local copy: the text stores could alias *position and would make
    // the compiler reload it for every word.
    row_position at = *position;
    char* p = out;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned value = in[2 * i] | unsigned{in[2 * i + 1]} << 8;
        p += format_one_word(value, &at, p);
    }
    *position = at;
    return static_cast<std::size_t>(p - out);
}
