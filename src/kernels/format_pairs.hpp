#pragma once

#include <cstddef>

#include "format_words.hpp"

// The small kernel: a 200-byte table of digit pairs, for a target with no
// room for the portable kernel's 80 KB table (wordrows.com for DOS); the
// other builds list it in their kernel table as "pairs". The contract is
// the one format_words.hpp states for every kernel; it stores no byte past
// its text.
std::size_t format_words_pairs(const unsigned char* in, std::size_t count,
                               row_position* position, char* out);
