#pragma once

#include <cstddef>

#include "file_io.hpp"

// Joins the kernels' text of consecutive blocks into the final text. A
// kernel puts a comma after every value that does not end a row, so text
// that stops inside a row ends in a comma that belongs to a value still to
// come. It is held back and put in front of the next text; after the last
// block, CR LF takes its place.
struct comma_join {
    bool comma_held = false;
};

// `text` has one spare byte in front of it, for a held comma. Returns the
// part of it to write now.
inline write_piece join_block_text(comma_join* join, char* text, std::size_t length)
{
    if (length == 0)
        return {text, 0};
    if (join->comma_held) {
        *--text = ',';
        ++length;
    }
    join->comma_held = text[length - 1] == ',';
    return {text, length - join->comma_held};
}

// What the text ends with after the last block: CR LF when a row is open.
inline write_piece end_of_text(const comma_join& join)
{
    return join.comma_held ? write_piece{"\r\n", 2} : write_piece{"", 0};
}
