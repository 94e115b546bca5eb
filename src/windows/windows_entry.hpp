#pragma once

// The entry glue between the system and main. A POSIX system passes bytes,
// and main takes them as they are. On Windows the program starts in wmain
// (main_windows.cpp), which takes the arguments in UTF-16 and hands them on
// to utf8_main in their 8-bit form (wtf8.hpp). main keeps one form of each
// name for both its uses: a message prints it (in UTF-8 into a file or a
// pipe) and the file layer opens it, turning it back into the exact UTF-16
// that was typed.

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
