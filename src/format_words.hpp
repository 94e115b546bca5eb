#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The text kernels: they turn little-endian 16-bit words into decimal text,
// commas between the values of a row and CR LF after its last value.

// Where the next value falls in its row.
struct row_position {
    std::uint32_t values_per_row;  // 1 to 65535
    std::uint32_t left_in_row;     // values still to come in this row, counting the next one
};

// Most text one word can produce: five digits and a CR LF.
inline constexpr std::size_t max_text_per_word = 7;

// Kernels store whole 8-byte slots and may write up to this many bytes past
// the end of their text; output buffers need that much room beyond
// count * max_text_per_word.
inline constexpr std::size_t format_overhang = 64;

// Contract of every kernel: writes the `count` words at `in` (2 * count
// bytes, low byte first) as text to `out`, each value followed by CR LF when
// it ends a row (position->left_in_row reaches 0) and by a comma otherwise,
// and returns the number of text bytes. `position` is updated so a following
// call continues the same row. The comma after the input's last value is
// the caller's to replace by CR LF.
using format_words_fn = std::size_t (*)(const unsigned char* in, std::size_t count,
                                        row_position* position, char* out);

std::size_t format_words_portable(const unsigned char* in, std::size_t count,
                                  row_position* position, char* out);

// Needs a CPU with AVX2; see avx2_supported().
std::size_t format_words_avx2(const unsigned char* in, std::size_t count,
                              row_position* position, char* out);
bool avx2_supported();

struct text_kernel {
    const char* name;
    format_words_fn format;
    bool (*supported)();
};
std::span<const text_kernel> text_kernels();
const text_kernel& best_text_kernel();
const text_kernel* find_text_kernel(std::string_view name);
format_words_fn choose_format_words();

// Writes one word as text (a comma or CR LF after it) at `out` and returns
// the number of bytes; stores 8 bytes, like the kernels. Kernels use it for
// the words that do not fill a whole vector.
std::size_t format_one_word(unsigned value, row_position* position, char* out);
