#pragma once

#include <cstdint>

// The program's own handlers (handlers.S), in force for the whole run: DOS
// copied the ones it found into the PSP and puts them back when the
// process ends.
//
// int 24h, a critical error (a write-protected disk, a bad sector, a
// device that fails): nobody is asked "Abort, Retry, Fail?"; the int 21h
// call fails with the carry set, and the program reports it as any failed
// call. DOS 3 and later fail the call themselves (the answer Fail); DOS 2
// has no such answer, and there, as for a call that DOS would not let
// fail, the handler returns to the program from the call, with the
// program's registers, the carry set and AX the error code, as DOS 3 ends
// a failed call (DOS is whole again at the program's next call above 0Ch).
//
// int 23h, Ctrl-C or Ctrl-Break seen by DOS: the process ends at once with
// status 1 (DOS would end it with 0) and DOS closes its files, so the
// output holds the rows written before it, a true prefix.
extern "C" void critical_error_handler();
extern "C" void break_handler();
// The DOS version's major number, which the critical-error handler reads.
extern "C" std::uint8_t handlers_dos_major;

// Installs both handlers; `dos_major` is the DOS version's major number.
void install_handlers(std::uint8_t dos_major);
