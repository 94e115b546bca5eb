#pragma once

#include <cstddef>

// The arguments of a DOS program come as one line, the command tail that
// DOS copies into the PSP. It is split here as DOS C libraries split it:
// blanks and tabs separate arguments; a double quote starts or ends a
// quoted part, in which blanks and tabs are kept, and is itself dropped
// (so "" is an empty argument and a"b c"d is the one argument ab cd). Every
// other byte is kept as it is: a backslash, even before a quote, is a
// character of a path. The tail ends at its length or at the first CR.

// Splits the `length` bytes at `tail` in place, NUL-terminating each
// argument; `tail` needs room for length + 1 bytes. Stores a pointer to
// each of the first `most` arguments in `arguments` and returns how many
// arguments the tail holds.
std::size_t split_command_tail(char* tail, std::size_t length, char** arguments, std::size_t most);
