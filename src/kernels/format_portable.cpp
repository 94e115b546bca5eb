// The portable kernel: one word at a time, a row at a time. Each word's
// digits are assembled in a 64-bit slot, most significant digit in the low
// byte; the slot is shifted by its leading zero digits and stored whole.
// Slots are integers and are stored byte by byte where the CPU is not
// little-endian, so the text is the same on every CPU.

#include "format_words.hpp"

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

// The four decimal digits of 0 to 9999 as byte values 0 to 9 in bytes 1 to
// 4, the most significant in byte 1, byte 0 left for the ten thousands:
// four digits from one load, already in place. The last digit carries a
// 0x10 bit that the ASCII '0' (0x30) absorbs, so that a bit scan never
// counts it as a leading zero. Eight bytes an entry: a 32-bit entry would
// cost a shift for every word, which shows in the kernel benchmark.
constexpr auto four_digits = [] {
    std::array<std::uint64_t, 10000> table{};
    for (std::uint32_t i = 0; i < 10000; ++i)
        table[i] = std::uint64_t{i / 1000 | (i / 100 % 10) << 8 | (i / 10 % 10) << 16 |
                                 (0x10 | i % 10) << 24} << 8;
    return table;
}();

// The five digits of `value` as byte values, most significant in byte 0,
// the last with the 0x10 bit.
inline std::uint64_t digit_bytes(std::uint32_t value)
{
    // A multiply measured faster here than a load from a table of 10000 * top.
    std::uint32_t top = value / 10000;
    return top | four_digits[value - top * 10000];
}

// The lowest set bit of `digits` (from digit_bytes, so not zero): in the
// first digit that is not a leading zero, 36 at most.
inline std::uint64_t first_digit_bit(std::uint64_t digits)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(digits));  // no branch for zero
#else
    return static_cast<unsigned>(std::countr_zero(digits));
#endif
}

// Text length of a word and a separator of `separator_length` bytes, by
// first_digit_bit or the multiple of 8 below it: five digits less the
// leading zeros, and the separator.
template <std::size_t separator_length>
constexpr auto text_length = [] {
    // One entry for each bit of the five digit bytes.
    std::array<unsigned char, 8 * max_digits> table{};
    for (unsigned bit = 0; bit < 8 * max_digits; ++bit)
        table[bit] = static_cast<unsigned char>(max_digits - bit / 8 + separator_length);
    return table;
}();

constexpr std::uint64_t ascii_zeros = 0x3030303030;
constexpr std::uint64_t comma_bits = static_cast<unsigned char>(value_separator[0]);
constexpr std::uint64_t row_end_bits =
    static_cast<unsigned char>(row_separator[0]) |
    unsigned{static_cast<unsigned char>(row_separator[1])} << 8;

// Writes `value` and the separator (its bytes, low first) at `out`;
// returns the text length.
template <std::uint64_t separator, std::size_t separator_length>
inline std::size_t store_word(std::uint32_t value, char* out)
{
    std::uint64_t digits = digit_bytes(value);
    std::uint64_t bit = first_digit_bit(digits);
    // Shifting by whole bytes drops the leading zeros. The length table is
    // indexed by the same multiple of 8, which saves a register copy a word.
    std::uint64_t zero_bits = bit & ~std::uint64_t{7};
    store_slot(out, (digits | ascii_zeros | separator << (8 * max_digits)) >> zero_bits);
    return text_length<separator_length>[static_cast<std::size_t>(zero_bits)];
}

inline std::uint32_t read_word(const unsigned char* in)
{
    return in[0] | unsigned{in[1]} << 8;
}

}  // namespace

std::size_t format_one_word(unsigned value, row_position* position, char* out)
{
    bool row_ends = --position->left_in_row == 0;
    if (!row_ends)
        return store_word<comma_bits, 1>(value, out);
    position->left_in_row = position->values_per_row;
    return store_word<row_end_bits, 2>(value, out);
}

// Writes the `n` words at `in`, each followed by `separator`; returns the
// end of the text and moves `in` past the words.
template <std::uint64_t separator, std::size_t separator_length>
inline char* store_words(const unsigned char*& in, std::size_t n, char* p)
{
    // Four words a turn: a quarter of the loop's own work per word.
    for (std::size_t i = n / 4; i != 0; --i, in += 8) {
        p += store_word<separator, separator_length>(read_word(in), p);
        p += store_word<separator, separator_length>(read_word(in + 2), p);
        p += store_word<separator, separator_length>(read_word(in + 4), p);
        p += store_word<separator, separator_length>(read_word(in + 6), p);
    }
    switch (n % 4) {
    case 3:
        p += store_word<separator, separator_length>(read_word(in), p);
        in += 2;
        [[fallthrough]];
    case 2:
        p += store_word<separator, separator_length>(read_word(in), p);
        in += 2;
        [[fallthrough]];
    case 1:
        p += store_word<separator, separator_length>(read_word(in), p);
        in += 2;
    }
    return p;
}

std::size_t format_words_portable(const unsigned char* in, std::size_t count,
                                  row_position* position, char* out)
{
    WORDROWS_KERNEL_ASSERT(row_position_valid(*position));
    char* p = out;
    const unsigned char* const end = in + 2 * count;
    if (position->values_per_row == 1) {
        // Every value ends a row.
        p = store_words<row_end_bits, 2>(in, count, p);
        return static_cast<std::size_t>(p - out);
    }

    // A local copy: the text stores could alias *position and would make
    // the compiler reload it for every word.
    row_position at = *position;
    for (;;) {
        auto words_left = static_cast<std::size_t>(end - in) / 2;
        if (words_left < at.left_in_row) {
            // The input ends inside the row.
            p = store_words<comma_bits, 1>(in, words_left, p);
            at.left_in_row -= static_cast<std::uint32_t>(words_left);
            break;
        }
        p = store_words<comma_bits, 1>(in, at.left_in_row - 1, p);
        p += store_word<row_end_bits, 2>(read_word(in), p);
        in += 2;
        at.left_in_row = at.values_per_row;
    }
    *position = at;
    return static_cast<std::size_t>(p - out);
}
