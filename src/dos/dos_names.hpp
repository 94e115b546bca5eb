#pragma once

// Whether two fully qualified DOS names, as int 21h function 60h gives
// them (C:\DIR\FILE.EXT), name the same file. DOS has already resolved the
// drive, the current directory, . and .. there; what is left to the
// comparison is what DOS itself ignores when it looks a name up: the case
// of ASCII letters, / for \, and every character past 8 in a name or past
// 3 in an extension (DOS cuts a long name to 8.3; not every version's
// function 60h does it first).
bool same_dos_name(const char* a, const char* b);
