#pragma once

// wordrows: writes a binary file's 16-bit words as rows of decimal text.
//
//   wordrows <#cols> <infile> <outfile>
//
// Exactly three arguments: the number of values per row, the file to read
// as raw bytes, the text file to write. Bytes pair low byte first into
// unsigned words; each word goes out in unsigned decimal, commas between
// the words of a row, CR LF after each row; every row but the last holds
// the given number of values. Then one report line, "<rows> lines
// processed", the row count modulo 65536. Every message goes to standard
// output and ends with CR LF. Exit status 0 after a completed conversion,
// 1 after any refusal; a refusal after the output was opened leaves it
// holding a true prefix of the rows.

#include <cstdint>

#include "file_io.hpp"

// The entry routine's steps, the same on every system: check the
// arguments, open the input, prepare the conversion, open the output,
// convert, report. Each system's entry (posix/main.cpp,
// windows/main_windows.cpp, dos/main_dos.cpp) calls run_steps with the
// argument vector as the system delivers it.
//
// Returns the exit status after a completed conversion; every refusal
// prints its message and ends the process with status 1 at once.
int run_steps(int argc, char** argv);

// What the steps need of the system, defined by each system's entry.

// The bytes the column count is read from, for the argument as the entry
// delivered it: the argument itself, or (Windows) its bytes in the form an
// 8-bit C run-time would have given them. Valid until the next call.
const char* column_count_text(const char* argument);

// What the steps need of the build, defined once per build: worker_run.cpp
// for the row writer with worker threads, dos/main_dos.cpp for the
// one-thread row writer.

// Reads the row writer's settings and gets the memory the conversion needs,
// before the output is touched. False: no memory for it, which the steps
// report as a failed read of the input.
bool prepare_conversion();

// Converts `in` to `out` (write_word_rows' contract) and returns the rows
// written.
std::uint16_t convert(input_stream& in, output_stream& out, std::int16_t column_count);

// Ends the process with `status`, with nothing left unwritten.
[[noreturn]] void end_run(int status);
