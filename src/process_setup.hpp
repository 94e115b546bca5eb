#pragma once

// What the builds with threads do to the process once, before the entry
// routine's steps (worker_run.cpp). wordrows.com has its own start-up, so
// the files shared with DOS must not call it.
#if !__STDC_HOSTED__
#error "process_setup.hpp is not for the files shared with DOS: wordrows.com has its own start-up"
#endif

// Fills each of standard input, output and error that is closed with a
// placeholder, so that no file opened later takes its number: the output
// file would then get the messages, or a library's complaints. A read or
// write there fails as on the closed descriptor, and /dev/stdin or
// /dev/stdout named as a file is as closed as before. Returns false when
// no placeholder can be had. Call it before anything else.
bool open_standard_descriptors();

// Keeps a closed pipe or a file size limit from killing the process, so
// that the failing write returns an error the converter can report.
void ignore_write_signals();
