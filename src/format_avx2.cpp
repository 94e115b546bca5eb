// The AVX2 kernel: sixteen words at a time. Each word's five digits are
// computed in a 16-bit lane by multiply-high with reciprocal constants, laid
// out with its separator in an 8-byte slot, and the slots are stored
// unaligned one after another, each shifted to drop its leading zeros. The
// constants are checked against every 16-bit value by the tests.

#include "format_words.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <bit>
#include <cstring>

#define WORDROWS_AVX2 __attribute__((target("avx2,bmi2")))

namespace {

// Row ends among the next 16 values as a bit mask (bit i: value i ends a
// row), and the position after them. Rows of up to 16 values repeat, so
// their masks come from a table; longer rows end at most once in 16 values.
struct row_end_masks {
    std::uint32_t values_per_row;
    std::uint16_t mask[17];          // by left_in_row, rows of up to 16 values
    std::uint16_t next_left[17];
};

void prepare_row_end_masks(row_end_masks* m, std::uint32_t values_per_row)
{
    m->values_per_row = values_per_row;
    if (values_per_row > 16)
        return;
    for (std::uint32_t left = 1; left <= values_per_row; ++left) {
        std::uint16_t mask = 0;
        for (std::uint32_t i = left - 1; i < 16; i += values_per_row)
            mask = static_cast<std::uint16_t>(mask | 1u << i);
        m->mask[left] = mask;
        m->next_left[left] =
            static_cast<std::uint16_t>(values_per_row - (16 - left) % values_per_row);
    }
}

inline unsigned next_row_end_mask(const row_end_masks& m, row_position* position)
{
    std::uint32_t left = position->left_in_row;
    if (m.values_per_row <= 16) {
        position->left_in_row = m.next_left[left];
        return m.mask[left];
    }
    if (left > 16) {
        position->left_in_row = left - 16;
        return 0;
    }
    position->left_in_row = m.values_per_row - (16 - left);
    return 1u << (left - 1);
}

// Quotient of 16-bit lanes by a constant: (x * multiplier) >> (16 + shift).
WORDROWS_AVX2 inline __m256i div_const(__m256i x, short multiplier, int shift)
{
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(multiplier)), shift);
}

// Writes 16 words as text; returns the number of bytes and stores up to
// 6 bytes beyond them.
WORDROWS_AVX2 inline std::size_t format_16_words(__m256i v, unsigned row_ends, char* out)
{
    // v = d0 * 10000 + hi * 100 + lo; v / 10000 == (v >> 4) / 625.
    __m256i d0 = div_const(_mm256_srli_epi16(v, 4), static_cast<short>(53688), 9);
    __m256i rest = _mm256_sub_epi16(v, _mm256_mullo_epi16(d0, _mm256_set1_epi16(10000)));
    __m256i hi = div_const(rest, 5243, 3);
    __m256i lo = _mm256_sub_epi16(rest, _mm256_mullo_epi16(hi, _mm256_set1_epi16(100)));
    __m256i ten = _mm256_set1_epi16(10);
    __m256i d1 = _mm256_mulhi_epu16(hi, _mm256_set1_epi16(6554));
    __m256i d2 = _mm256_sub_epi16(hi, _mm256_mullo_epi16(d1, ten));
    __m256i d3 = _mm256_mulhi_epu16(lo, _mm256_set1_epi16(6554));
    __m256i d4 = _mm256_sub_epi16(lo, _mm256_mullo_epi16(d3, ten));

    // Lanes that end a row get CR LF, the others a comma.
    __m256i bits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                     8192, 16384, static_cast<short>(0x8000));
    __m256i ends = _mm256_cmpeq_epi16(
        _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(row_ends)), bits), bits);
    __m256i sep = _mm256_xor_si256(_mm256_set1_epi16(','),
                                   _mm256_and_si256(ends, _mm256_set1_epi16(',' ^ '\r')));

    // Slot bytes: d0 d1 | d2 d3 | d4 sep | LF-or-0 0, as four 16-bit words.
    __m256i zeros = _mm256_set1_epi16(0x3030);
    __m256i w0 = _mm256_or_si256(_mm256_or_si256(d0, _mm256_slli_epi16(d1, 8)), zeros);
    __m256i w1 = _mm256_or_si256(_mm256_or_si256(d2, _mm256_slli_epi16(d3, 8)), zeros);
    __m256i w2 = _mm256_or_si256(_mm256_or_si256(d4, _mm256_slli_epi16(sep, 8)),
                                 _mm256_set1_epi16('0'));
    __m256i w3 = _mm256_and_si256(ends, _mm256_set1_epi16('\n'));

    // Leading zero digits: one for each of v <= 9, 99, 999, 9999 (unsigned).
    __m256i zero = _mm256_setzero_si256();
    __m256i skip = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_set1_epi16(9)), zero),
                         _mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_set1_epi16(99)), zero)),
        _mm256_add_epi16(_mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_set1_epi16(999)), zero),
                         _mm256_cmpeq_epi16(_mm256_subs_epu16(v, _mm256_set1_epi16(9999)), zero)));
    skip = _mm256_sub_epi16(zero, skip);
    // Per lane: the bit shift in the low byte, the text length in the high byte.
    __m256i length = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_set1_epi16(6), skip), ends);
    __m256i info = _mm256_or_si256(_mm256_slli_epi16(skip, 3), _mm256_slli_epi16(length, 8));

    // Interleave into 64-bit slots. Unpacking works within 128-bit halves,
    // so the slots come out in the order that `order` undoes.
    __m256i lo01 = _mm256_unpacklo_epi16(w0, w1), hi01 = _mm256_unpackhi_epi16(w0, w1);
    __m256i lo23 = _mm256_unpacklo_epi16(w2, w3), hi23 = _mm256_unpackhi_epi16(w2, w3);
    alignas(32) std::uint64_t slots[16];
    alignas(32) std::uint16_t lane_info[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 0), _mm256_unpacklo_epi32(lo01, lo23));
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 4), _mm256_unpackhi_epi32(lo01, lo23));
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 8), _mm256_unpacklo_epi32(hi01, hi23));
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 12), _mm256_unpackhi_epi32(hi01, hi23));
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane_info), info);

    constexpr int order[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        std::uint64_t slot = slots[order[i]] >> (lane_info[i] & 63);
        std::memcpy(p, &slot, 8);
        p += lane_info[i] >> 8;
    }
    return static_cast<std::size_t>(p - out);
}

// True when all 16 values are single digits.
WORDROWS_AVX2 inline bool all_single_digits(__m256i v)
{
    __m256i over_nine = _mm256_subs_epu16(v, _mm256_set1_epi16(9));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi16(over_nine, _mm256_setzero_si256())) == -1;
}

// Writes 16 single-digit values (zero-filled data is full of them): "d,"
// each, with CR LF in place of the comma after a row's last value. One
// vector store writes them all; each row end then moves the rest one byte
// on. Returns the number of bytes and stores up to 48 bytes beyond them.
WORDROWS_AVX2 inline std::size_t format_16_digits(__m256i v, unsigned row_ends, char* out)
{
    alignas(32) char text[64];
    __m256i pairs = _mm256_or_si256(v, _mm256_set1_epi16(',' << 8 | '0'));
    _mm256_store_si256(reinterpret_cast<__m256i*>(text), pairs);
    _mm256_store_si256(reinterpret_cast<__m256i*>(text + 32), _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pairs);
    std::size_t moved = 0;
    for (unsigned ends = row_ends; ends != 0; ends &= ends - 1) {
        std::size_t comma = 2 * static_cast<std::size_t>(std::countr_zero(ends)) + 1;
        char* at = out + comma + moved;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + comma + 1)));
        at[0] = '\r';
        at[1] = '\n';
        ++moved;
    }
    return 32 + moved;
}

}  // namespace

WORDROWS_AVX2 std::size_t format_words_avx2(const unsigned char* in, std::size_t count,
                                            row_position* position, char* out)
{
    row_end_masks masks;
    prepare_row_end_masks(&masks, position->values_per_row);

    char* p = out;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        unsigned row_ends = next_row_end_mask(masks, position);
        // Each row end costs the digit path a copy of the rest: with many
        // rows in a vector the general path is faster.
        bool few_row_ends = std::popcount(row_ends) <= 4;
        p += few_row_ends && all_single_digits(v) ? format_16_digits(v, row_ends, p)
                                                  : format_16_words(v, row_ends, p);
    }
    for (; i < count; ++i)
        p += format_one_word(in[2 * i] | unsigned{in[2 * i + 1]} << 8, position, p);
    return static_cast<std::size_t>(p - out);
}

bool avx2_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

#else

// Not an x86-64 GNU-style compiler: the portable kernel serves.
std::size_t format_words_avx2(const unsigned char* in, std::size_t count,
                              row_position* position, char* out)
{
    return format_words_portable(in, count, position, out);
}

bool avx2_supported()
{
    return false;
}

#endif
