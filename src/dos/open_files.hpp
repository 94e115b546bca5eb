#pragma once

#include "same_file.hpp"

// Whether the handles `probe` and `other` of this process are open on one
// file (same_file.hpp), from the system file table entries that the
// handles' job file table in the PSP points to, reached through the list
// of lists (int 21h function 52h, which DOS 3 and later, FreeDOS and
// DR-DOS give). `canonical` is the fully qualified name that `probe` was
// opened by (int 21h function 60h). Unknown on DOS 2 (other tables) and
// where same_file cannot tell.
file_identity open_file_identity(int probe, const char* canonical, int other);

// On FreeDOS, turns the system file table entry of `handle`, open on a
// disk file, into one of the NUL device, so that no later close of it
// reaches the disk: FreeDOS writes the file's directory entry again at
// every close, the parent's after this process has ended too, and on a
// disk that fails asks through the parent's critical-error handler then.
// Nothing on another DOS.
void hand_over_to_nul(int handle);
