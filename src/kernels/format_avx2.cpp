// The AVX2 kernel: sixteen words, one 256-bit vector, at a time. Each
// word's five digits are computed in a 16-bit lane by multiply-high with
// reciprocal constants and laid out with both separators in an 8-byte
// slot; a pair of slots fills a 16-byte half of a register, and one byte
// shuffle per pair drops the leading zeros and picks the separators, its
// control from a table indexed by the two words' digit counts and row
// ends. Each pair stores 16 bytes.
// Vectors of single-digit values (zero-filled data) take a shorter path.
// The constants are checked against every 16-bit value by the tests.

#include "format_words.hpp"

#ifdef WORDROWS_HAVE_AVX2

#include <immintrin.h>

#include <array>
#include <bit>

// The kernel's functions may use AVX2, and for the scalar work between the
// vectors BMI2 (shifts by a register without CL) and popcnt (one
// instruction for std::popcount). avx2_supported asks the CPU for all three.
#define WORDROWS_AVX2 __attribute__((target("avx2,bmi2,popcnt")))

namespace {

constexpr unsigned char comma = static_cast<unsigned char>(value_separator[0]);
constexpr unsigned char cr = static_cast<unsigned char>(row_separator[0]);
constexpr unsigned char lf = static_cast<unsigned char>(row_separator[1]);
// A shuffle control byte that writes a zero.
constexpr unsigned char zero_byte = 0x80;

// Row ends among the next 16 values, as a bit mask (bit i: value i ends a
// row) and as 16-bit lanes of all ones, from tables by an index that
// next_row_ends returns. Rows of up to 16 values repeat, so the index is
// left_in_row; longer rows end at most once in 16 values, at lane
// left_in_row - 1 when that is below 16, and index 0 is no row end.
struct row_end_masks {
    std::uint32_t values_per_row;
    std::uint16_t mask[17];
    std::uint16_t next_left[17];  // by left_in_row, rows of up to 16 values
    alignas(32) std::int16_t lanes[17][16];
};

void prepare_row_end_masks(row_end_masks* m, std::uint32_t values_per_row)
{
    m->values_per_row = values_per_row;
    for (std::uint32_t index = 0; index <= 16; ++index) {
        unsigned mask = 0;
        if (values_per_row <= 16 && index >= 1 && index <= values_per_row) {
            for (std::uint32_t i = index - 1; i < 16; i += values_per_row)
                mask |= 1u << i;
            m->next_left[index] =
                static_cast<std::uint16_t>(values_per_row - (16 - index) % values_per_row);
        } else if (values_per_row > 16 && index >= 1) {
            mask = 1u << (index - 1);
        }
        m->mask[index] = static_cast<std::uint16_t>(mask);
        for (unsigned i = 0; i < 16; ++i)
            m->lanes[index][i] = static_cast<std::int16_t>((mask >> i & 1) != 0 ? -1 : 0);
    }
}

// The table index of the row ends among the next 16 values; moves
// `position` past them.
inline unsigned next_row_ends(const row_end_masks& m, row_position* position)
{
    std::uint32_t left = position->left_in_row;
    if (m.values_per_row <= 16) {
        position->left_in_row = m.next_left[left];
        return left;
    }
    if (left > 16) {
        position->left_in_row = left - 16;
        return 0;
    }
    position->left_in_row = m.values_per_row - (16 - left);
    return left;
}

// Where a word's bytes sit in its slot: the five digits, most significant
// first, then a comma and CR LF.
constexpr unsigned char slot_digit[max_digits] = {0, 2, 3, 4, 5};
constexpr unsigned char slot_comma = 1, slot_cr = 6, slot_lf = 7;

// A word's shuffle code: 2 * (digits - 1), plus 1 when it ends a row.
constexpr unsigned codes_per_word = 2 * max_digits;

// Byte shuffle of a pair of slots (the first word in bytes 0 to 7, the
// second in 8 to 15) into the pair's text, 14 bytes at most.
struct pair_shuffle {
    alignas(16) unsigned char control[16];
};

constexpr auto pair_shuffles = [] {
    std::array<pair_shuffle, codes_per_word * codes_per_word> table{};
    for (unsigned first = 0; first < codes_per_word; ++first) {
        for (unsigned second = 0; second < codes_per_word; ++second) {
            unsigned char* c = table[first * codes_per_word + second].control;
            for (unsigned i = 0; i < 16; ++i)
                c[i] = zero_byte;
            unsigned n = 0;
            for (unsigned word = 0; word < 2; ++word) {
                unsigned code = word == 0 ? first : second;
                unsigned digits = code / 2 + 1;
                auto base = static_cast<unsigned char>(8 * word);
                for (unsigned d = max_digits - digits; d < max_digits; ++d)
                    c[n++] = static_cast<unsigned char>(base + slot_digit[d]);
                if (code % 2 != 0) {
                    c[n++] = static_cast<unsigned char>(base + slot_cr);
                    c[n++] = static_cast<unsigned char>(base + slot_lf);
                } else {
                    c[n++] = static_cast<unsigned char>(base + slot_comma);
                }
            }
        }
    }
    return table;
}();

// Text of eight single-digit values from their digits (bytes 0 to 7 of
// both 16-byte halves), by the row ends among them (bit i: value i ends a
// row): the shuffle places the digits and zeros between them, `text` adds
// '0' to the digits and the separators.
struct digit_run_shuffle {
    alignas(32) unsigned char control[32];
    alignas(32) unsigned char text[32];
};

constexpr auto digit_run_shuffles = [] {
    std::array<digit_run_shuffle, 256> table{};
    for (unsigned ends = 0; ends < 256; ++ends) {
        digit_run_shuffle& s = table[ends];
        for (unsigned i = 0; i < 32; ++i) {
            s.control[i] = zero_byte;
            s.text[i] = 0;
        }
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i) {
            s.control[n] = static_cast<unsigned char>(i);
            s.text[n++] = '0';
            if ((ends >> i & 1) != 0) {
                s.text[n++] = cr;
                s.text[n++] = lf;
            } else {
                s.text[n++] = comma;
            }
        }
    }
    return table;
}();

// Hides `x` from the optimizer, so that a constant stays in a register:
// GCC would otherwise rebuild it inside the loop, or turn multiplies by it
// into chains of shifts and adds.
WORDROWS_AVX2 inline __m256i opaque(__m256i x)
{
    asm("" : "+x"(x));
    return x;
}

WORDROWS_AVX2 inline __m256i opaque_16(int x)
{
    return opaque(_mm256_set1_epi16(static_cast<short>(x)));
}

// The constants of prepare_16_words, set up once per call. Division by a
// constant is a multiply-high by 2^k / divisor, rounded up, and a shift;
// each is exact over the range it is used on (checked for every value):
//   53688 = 2^25 / 625 rounded up: (v >> 4) * 53688 >> 25 == v / 10000 for
//           every 16-bit v, as v / 10000 == (v >> 4) / 625 and v >> 4 < 4096
//   5243  = 2^19 / 100 rounded up: r * 5243 >> 19 == r / 100 for r < 10000
//   6554  = 2^16 / 10 rounded up: x * 6554 >> 16 == x / 10 for x < 16389
//   2559  = 256 * 10 - 1: 256 * x - 2559 * (x / 10) puts x / 10 in the low
//           byte and x % 10 in the high one (see two_digits)
//   0x3030 is '0' in both bytes of a lane; top_comma and cr_lf are slot
//   bytes 0-1 (the first digit and the comma) and 6-7 as one lane each
//   9999 caps a value before the signed compares with 9, 99 and 999, which
//   count its digits after the first
//   0xFFF0FF60 is the 16-bit pair (-160, -16) = -16 * (codes_per_word, 1):
//   a multiply-add by it turns the pair's negated codes into the byte
//   offset of its shuffle, 16 * (codes_per_word * first + second)
struct slot_constants {
    __m256i div_10000, times_10000, div_100, times_100, div_10, times_2559, ascii_zeros;
    __m256i top_comma, cr_lf, max_four_digits, nine, ninety_nine, nine_ninety_nine;
    __m256i offset_factors;

    WORDROWS_AVX2 slot_constants()
        : div_10000(opaque_16(53688)), times_10000(opaque_16(10000)), div_100(opaque_16(5243)),
          times_100(opaque_16(100)), div_10(opaque_16(6554)), times_2559(opaque_16(2559)),
          ascii_zeros(opaque_16(0x3030)), top_comma(opaque_16(comma << 8 | '0')),
          cr_lf(opaque_16(lf << 8 | cr)), max_four_digits(opaque_16(9999)), nine(opaque_16(9)),
          ninety_nine(opaque_16(99)), nine_ninety_nine(opaque_16(999)),
          offset_factors(opaque(_mm256_set1_epi32(static_cast<int>(0xFFF0FF60u))))
    {
    }
};

// Lanes of 0 to 99 as two ASCII digits, tens in the low byte.
WORDROWS_AVX2 inline __m256i two_digits(__m256i x, const slot_constants& c)
{
    __m256i tens = _mm256_mulhi_epu16(x, c.div_10);
    // tens + 256 * units == 256 * x - 2559 * tens
    __m256i pair = _mm256_sub_epi16(_mm256_slli_epi16(x, 8), _mm256_mullo_epi16(tens, c.times_2559));
    return _mm256_add_epi16(pair, c.ascii_zeros);
}

// True when all 16 values are single digits.
WORDROWS_AVX2 inline bool all_single_digits(__m256i v)
{
    __m256i over_nine = _mm256_subs_epu16(v, _mm256_set1_epi16(9));
    return _mm256_testz_si256(over_nine, over_nine) != 0;
}

// 16 words made ready for store_16_words: their slots, two (a pair) to
// each 16-byte half; by pair the byte offset of its shuffle in
// pair_shuffles; and the pairs' text lengths less 4, pair k in byte k.
// Unpacking works within 128-bit halves: slots[k] holds pair k in its low
// half and pair k + 4 in its high half.
struct prepared_words {
    __m256i slots[4];
    const std::uint32_t* offsets;
    std::uint64_t lengths;
};

// `ends` has lanes of all ones for the values that end a row.
WORDROWS_AVX2 inline prepared_words prepare_16_words(__m256i v, __m256i ends,
                                                     const slot_constants& c,
                                                     std::uint32_t* offsets)
{
    // v = top * 10000 + hi * 100 + lo; v / 10000 == (v >> 4) / 625.
    __m256i top = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(v, 4), c.div_10000), 9);
    __m256i rest = _mm256_sub_epi16(v, _mm256_mullo_epi16(top, c.times_10000));
    __m256i hi = _mm256_srli_epi16(_mm256_mulhi_epu16(rest, c.div_100), 3);
    __m256i lo = _mm256_sub_epi16(rest, _mm256_mullo_epi16(hi, c.times_100));

    // Slot bytes, as four 16-bit words: top ',' | hi | lo | CR LF.
    __m256i w0 = _mm256_add_epi16(top, c.top_comma);
    __m256i w1 = two_digits(hi, c);
    __m256i w2 = two_digits(lo, c);
    __m256i lo01 = _mm256_unpacklo_epi16(w0, w1), hi01 = _mm256_unpackhi_epi16(w0, w1);
    __m256i lo23 = _mm256_unpacklo_epi16(w2, c.cr_lf), hi23 = _mm256_unpackhi_epi16(w2, c.cr_lf);
    prepared_words w{{_mm256_unpacklo_epi32(lo01, lo23), _mm256_unpackhi_epi32(lo01, lo23),
                      _mm256_unpacklo_epi32(hi01, hi23), _mm256_unpackhi_epi32(hi01, hi23)},
                     offsets,
                     0};

    // Minus the digits after the first: one for each of v > 9, 99, 999 and
    // top > 0 (signed compares hold, as min(v, 9999) and top are small).
    __m256i m = _mm256_min_epu16(v, c.max_four_digits);
    __m256i more = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_cmpgt_epi16(m, c.nine), _mm256_cmpgt_epi16(m, c.ninety_nine)),
        _mm256_add_epi16(_mm256_cmpgt_epi16(m, c.nine_ninety_nine),
                         _mm256_cmpgt_epi16(top, _mm256_setzero_si256())));
    // Offsets 16 * (codes_per_word * first code + second code), from minus
    // each word's code.
    __m256i minus_code = _mm256_add_epi16(_mm256_add_epi16(more, more), ends);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                       _mm256_madd_epi16(minus_code, c.offset_factors));

    // Each pair's text length less 4 (its digits after each word's first,
    // and 1 for each CR LF), 0 to 10, a byte per pair in pair order. The
    // stores' addresses hang on the lengths, so they come from registers:
    // read from the shuffle table, every store would wait on a load.
    // A multiply-add by all ones (-1) adds the pair's two lanes and turns
    // the negated counts positive; the packs and the permute (lanes 0 and
    // 2) gather the eight sums into bytes.
    __m256i minus_extra = _mm256_add_epi16(more, ends);
    __m256i extra = _mm256_madd_epi16(minus_extra, _mm256_cmpeq_epi16(minus_extra, minus_extra));
    __m256i halves = _mm256_permute4x64_epi64(_mm256_packs_epi32(extra, extra), 0x08);
    __m128i bytes = _mm256_castsi256_si128(halves);
    w.lengths = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(bytes, bytes)));
    return w;
}

// Writes 16 words prepared by prepare_16_words; returns the text length
// and stores up to 12 bytes beyond it.
WORDROWS_AVX2 inline std::size_t store_16_words(const prepared_words& w, char* out)
{
    const auto* table = reinterpret_cast<const unsigned char*>(pair_shuffles.data());
    const unsigned char* control[8];
    for (int k = 0; k < 8; ++k)
        control[k] = table + w.offsets[k];
    __m256i text[4];
    for (int k = 0; k < 4; ++k) {
        __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control[k]))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(control[k + 4])), 1);
        text[k] = _mm256_shuffle_epi8(w.slots[k], both);
    }
    // Byte k of `ends`: where pair k's text ends, the sum of the lengths up
    // to it (at most 8 * 14, so no sum carries into the next byte). Adding
    // 0x04 to each byte restores the lengths; multiplying by 0x0101...01
    // adds every byte into each byte above it.
    const std::uint64_t ends = (w.lengths + 0x0404040404040404u) * 0x0101010101010101u;
    auto start = [ends](int k) {
        return k == 0 ? 0u : unsigned{static_cast<unsigned char>(ends >> (8 * k - 8))};
    };
    for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + start(k)),
                         _mm256_castsi256_si128(text[k]));
    for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + start(k + 4)),
                         _mm256_extracti128_si256(text[k], 1));
    return ends >> 56;
}

// Writes 16 zeros, the text from the table alone, or a constant when no
// row ends among them; returns the number of bytes and stores up to 16
// bytes beyond them.
WORDROWS_AVX2 inline std::size_t format_16_zeros(unsigned row_ends, char* out)
{
    if (row_ends == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_set1_epi16(comma << 8 | '0'));
        return 32;
    }
    char* p = out;
    for (unsigned half = 0; half < 2; ++half) {
        unsigned ends = row_ends >> (8 * half) & 0xFF;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                digit_run_shuffles[ends].text)));
        p += 16 + static_cast<unsigned>(std::popcount(ends));
    }
    return static_cast<std::size_t>(p - out);
}

// Writes 16 single-digit values; returns the number of bytes and stores up
// to 16 bytes beyond them.
WORDROWS_AVX2 inline std::size_t format_16_digits(__m256i v, unsigned row_ends, char* out)
{
    if (row_ends == 0) {
        // "d," each: the digit in the low byte of its lane, the comma above.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_or_si256(v, _mm256_set1_epi16(comma << 8 | '0')));
        return 32;
    }
    // The digits as bytes: values 0 to 7, then 8 to 15, in bytes 0 to 7 of
    // both 128-bit halves (the pack leaves them in 64-bit lanes 0 and 2,
    // which the permutes 0x00 and 0xAA copy across the register).
    __m256i packed = _mm256_packus_epi16(v, v);
    __m256i digits[2] = {_mm256_permute4x64_epi64(packed, 0x00),
                         _mm256_permute4x64_epi64(packed, 0xAA)};
    char* p = out;
    for (unsigned half = 0; half < 2; ++half) {
        unsigned ends = row_ends >> (8 * half) & 0xFF;
        const digit_run_shuffle& s = digit_run_shuffles[ends];
        __m256i text = _mm256_or_si256(
            _mm256_shuffle_epi8(digits[half],
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(s.control))),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(s.text)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), text);
        p += 16 + static_cast<unsigned>(std::popcount(ends));
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

WORDROWS_AVX2 std::size_t format_words_avx2(const unsigned char* in, std::size_t count,
                                            row_position* position, char* out)
{
    WORDROWS_KERNEL_ASSERT(row_position_valid(*position));
    WORDROWS_KERNEL_ASSERT(count == 0 || (in != nullptr && out != nullptr));
    row_end_masks masks;
    prepare_row_end_masks(&masks, position->values_per_row);
    // A local copy: the text stores could alias *position.
    row_position at = *position;

    const slot_constants constants;
    // Each vector's shuffle offsets are written while the vector before is
    // stored, so its stores do not wait on reading them back.
    alignas(32) std::uint32_t offsets[2][8];
    char* p = out;
    const unsigned char* const end = in + 32 * (count / 16);
    const unsigned char* at_vector = in;
    auto row_end_lanes = [&masks](unsigned index) WORDROWS_AVX2 {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.lanes[index]));
    };
    while (at_vector != end) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_vector));
        at_vector += 32;
        unsigned ends = next_row_ends(masks, &at);
        if (all_single_digits(v)) {
            p += _mm256_testz_si256(v, v) ? format_16_zeros(masks.mask[ends], p)
                                          : format_16_digits(v, masks.mask[ends], p);
            continue;
        }
        // A run of vectors with longer values: each is prepared before the
        // one before it is stored. Two turns in one, so that the prepared
        // vectors take turns and are not copied.
        auto step = [&](const prepared_words& pending, prepared_words* next,
                        std::uint32_t* next_offsets) WORDROWS_AVX2 {
            bool more = at_vector != end;
            if (more) {
                v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_vector));
                more = !all_single_digits(v);
            }
            if (more) {
                *next = prepare_16_words(v, row_end_lanes(next_row_ends(masks, &at)), constants,
                                         next_offsets);
                at_vector += 32;
            }
            p += store_16_words(pending, p);
            return more;
        };
        prepared_words a = prepare_16_words(v, row_end_lanes(ends), constants, offsets[0]);
        prepared_words b;
        while (step(a, &b, offsets[1]) && step(b, &a, offsets[0])) {
        }
    }

    for (std::size_t i = count / 16 * 16; i < count; ++i)
        p += format_one_word(in[2 * i] | unsigned{in[2 * i + 1]} << 8, &at, p);
    *position = at;
    return static_cast<std::size_t>(p - out);
}

bool avx2_supported()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

#else

bool avx2_supported()
{
    return false;
}

#endif
