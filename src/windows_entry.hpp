#pragma once

// How main gets its arguments. A POSIX system passes bytes, and main takes
// them as they are. On Windows the program starts in wmain
// (main_windows.cpp), which takes the arguments in UTF-16 and hands them on
// to utf8_main in UTF-8 (wtf8.hpp), so that every name reaches the file
// layer, and every message, as it was typed.

#ifdef _WIN32
int utf8_main(int argc, char** argv);

// The bytes the column count is read from: the argument in the ANSI code
// page, best fit as the C run-time gives an ANSI main its arguments, so
// that a fullwidth or a superscript digit reads as it always has. Valid
// until the next call; empty when the argument cannot be converted.
const char* column_count_text(const char* argument);
#else
inline const char* column_count_text(const char* argument)
{
    return argument;
}
#endif
