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
