#pragma once

#include <cstdint>

#include "file_io.hpp"

// The entry routine's steps, the same on every system: check the
// arguments, open the input, get the conversion's memory, open the output,
// convert, report. Each system's entry (main.cpp, dos/main_dos.cpp) calls
// run_steps with the argument vector as the system delivers it.
//
// Returns the exit status after a completed conversion; every refusal
// prints its message and ends the process with status 1 at once.
int run_steps(int argc, char** argv);

// What the steps need of the build, defined once per build: main.cpp for
// the row writer with worker threads, dos/main_dos.cpp for the one-thread
// row writer.

// Gets what the conversion needs before the output is touched. False: no
// memory for it, which the steps report as a failed read of the input.
bool reserve_conversion();

// Converts `in` to `out` (write_word_rows' contract) and returns the rows
// written.
std::uint16_t convert(input_stream& in, output_stream& out, std::int16_t column_count);

// Ends the process with `status`, with nothing left unwritten.
[[noreturn]] void end_run(int status);
