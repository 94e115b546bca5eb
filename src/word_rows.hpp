#pragma once

#include <cstdint>

#include "file_io.hpp"

// Reads `in` to its end as little-endian 16-bit words and writes them to
// `out` as rows of comma-separated unsigned decimal numbers, `column_count`
// (read as an unsigned 16-bit number, never 0) to a row, each row ended by
// CR LF. A last odd byte is dropped. Returns the rows written modulo 65536.
//
// A failed write ends the conversion at once and sets out.failed. A failed
// read ends it too and sets in.failed; the text of every word read before
// it is written, the last row left open, so the output is a true prefix of
// the full text. After either failure the result is 0. Neither stream is
// closed.
std::uint16_t write_word_rows(input_stream& in, output_stream& out, std::int16_t column_count);
