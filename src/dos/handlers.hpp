#pragma once

#include <cstdint>

// The program's own handlers (handlers.S), in force for the whole run:
// start.S writes them into the interrupt table before any DOS call; DOS
// copied the ones it found into the PSP and puts them back when the
// process ends.
//
// int 24h, a critical error (a write-protected disk, a bad sector, a
// device that fails): nobody is asked "Abort, Retry, Fail?"; the int 21h
// call fails, and the program reports it as any failed call. DOS 3 and
// later fail the call themselves (the answer Fail). DOS 2 has no such
// answer: there, as for a call that DOS would not let fail, the handler
// answers Ignore and marks critical_error_ignored, and call_dos reports the
// call as failed. (Ending the call from the handler instead, as some
// programs do, leaves DOS's buffer of a write-protected disk dirty; FreeDOS
// then asks at its next flush, when this handler is gone.)
//
// int 23h, Ctrl-C or Ctrl-Break seen by DOS: the process ends at once with
// status 1 (DOS would end it with 0) and DOS closes its files, so the
// output holds the rows written before it, a true prefix.
extern "C" void critical_error_handler();
extern "C" void break_handler();
// The DOS version's major number, which the critical-error handler reads
// (0, DOS 2's answers, until the program has asked DOS for it).
extern "C" std::uint8_t handlers_dos_major;
// Set by the handler when it answered Ignore; call_dos clears it.
extern "C" volatile std::uint8_t critical_error_ignored;
// Set while a file's last data are written out: the handler then answers
// Ignore on every DOS, so that DOS keeps nothing of a failing disk to
// write, and ask about, when the process ends.
extern "C" volatile std::uint8_t handlers_answer_ignore;
