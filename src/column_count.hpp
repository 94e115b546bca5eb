#pragma once

#include <cstdint>

// Reads the column count from the first argument: leading white space
// (bytes 9 to 13 and 32), one optional sign directly followed by a digit,
// then every digit. Whatever
// follows the digits is ignored. Digits are gathered modulo 2^32 and the
// result keeps only its low 16 bits. A byte from 128 to 255 is classed like
// the byte 128 below it.
//
// Returns false when the text holds no number; *column_count is then left alone.
bool scan_column_count(const char* text, std::int16_t* column_count);
