#pragma once

// The run of the builds with worker threads (Linux and other POSIX
// systems, Windows): each system's entry calls it with the arguments in
// the form the file layer takes them (file_io.hpp).
//
// Makes the standard descriptors safe to use, keeps a failing write from
// killing the process, then runs the entry routine's steps (entry.hpp).
// Returns the exit status.
int run_with_workers(int argc, char** argv);
