#pragma once

// Whether two handles of this process are open on the same file of a local
// disk, as DOS's own record of open files says: the system file table
// (SFT) entries that the handles' job file table in the PSP points to
// (reached through the list of lists, int 21h function 52h, which DOS 3
// and later, FreeDOS and DR-DOS give) hold the same drive, the same sector
// of the directory and the same entry in it. Two opens of a file have two
// entries, each with its own size and position, so the entries themselves
// are not compared. `named` is the name that `probe` was opened by, whose
// last part must be the file name its entry holds: that checks the layout
// read for this DOS (which differs before DOS 4 and in 3.0). False when
// the layout does not check out, on DOS 2 (other tables), for a device
// and for a network drive (no directory sector).
bool same_open_file(int probe, const char* named, int other);
