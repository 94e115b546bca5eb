#pragma once

#include <cstddef>
#include <cstdint>

// The text kernels: they turn little-endian 16-bit words into decimal text,
// commas between the values of a row and CR LF after its last value. The
// table that names them and picks one is text_kernels.hpp.

// Where the next value falls in its row.
struct row_position {
    std::uint32_t values_per_row;  // 1 to 65535
    std::uint32_t left_in_row;     // values still to come in this row, counting the next one
};

// Whether a kernel can go on from `position`: 1 to 65535 values a row, and
// 1 to values_per_row of them still to come (a 0 would never end a row).
constexpr bool row_position_valid(const row_position& position)
{
    return position.values_per_row >= 1 && position.values_per_row <= 65535 &&
           position.left_in_row >= 1 && position.left_in_row <= position.values_per_row;
}

// A kernel asserts its preconditions once a call, as {fmt} does, and as
// assert does only without NDEBUG; a trap needs no library, so the kernel
// shared with DOS asserts them in its freestanding build too.
#ifdef NDEBUG
#define WORDROWS_KERNEL_ASSERT(condition) static_cast<void>(0)
#else
#define WORDROWS_KERNEL_ASSERT(condition) ((condition) ? static_cast<void>(0) : __builtin_trap())
#endif

inline constexpr char value_separator[] = ",";   // between the values of a row
inline constexpr char row_separator[] = "\r\n";  // after a row's last value
inline constexpr std::size_t value_separator_size = sizeof value_separator - 1;
inline constexpr std::size_t row_separator_size = sizeof row_separator - 1;

// Digits of the largest word, 65535.
inline constexpr std::size_t max_digits = 5;

// Most text one word can produce: five digits and a CR LF.
inline constexpr std::size_t max_text_per_word = max_digits + row_separator_size;

// Kernels lay a word out in an 8-byte slot: its five digits and a
// separator, or (AVX2) both separators, for a byte shuffle to pick from.
inline constexpr std::size_t slot_size = 8;
static_assert(value_separator_size == 1 && row_separator_size == 2);
static_assert(max_digits + value_separator_size + row_separator_size <= slot_size);

// Kernels store whole 8-byte slots, 16-byte pairs of slots and 32-byte
// vectors of at least 16 bytes of text, so they may write up to this many
// bytes past the end of their text; output buffers need that much room
// beyond count * max_text_per_word.
inline constexpr std::size_t format_overhang = 16;

// Contract of every kernel: writes the `count` words at `in` (2 * count
// bytes, low byte first) as text to `out`, each value followed by CR LF when
// it ends a row (position->left_in_row reaches 0) and by a comma otherwise,
// and returns the number of text bytes. `position` is updated so a following
// call continues the same row. The comma after the input's last value is
// the caller's to replace by CR LF. `position` must be row_position_valid,
// which the kernel asserts.
using format_words_fn = std::size_t (*)(const unsigned char* in, std::size_t count,
                                        row_position* position, char* out);

std::size_t format_words_portable(const unsigned char* in, std::size_t count,
                                  row_position* position, char* out);

// x86-64 with a GNU-style compiler: the AVX2 kernel is built in.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WORDROWS_HAVE_AVX2 1
// Needs a CPU with AVX2; see avx2_supported().
std::size_t format_words_avx2(const unsigned char* in, std::size_t count,
                              row_position* position, char* out);
#endif

// Whether this CPU runs the AVX2 kernel; false where it is not built in.
bool avx2_supported();

// Writes one word as text (a comma or CR LF after it) at `out` and returns
// the number of bytes; stores one 8-byte slot. The AVX2 kernel writes the
// words past its last whole vector with it; it shares the portable
// kernel's digit code, in format_portable.cpp.
std::size_t format_one_word(unsigned value, row_position* position, char* out);
