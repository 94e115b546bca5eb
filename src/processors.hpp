#pragma once

#if !__STDC_HOSTED__
#error "processors.hpp is not for the files shared with DOS: wordrows.com runs one thread"
#endif

// The processors the process may keep busy: those of the calling thread's
// affinity mask (which a new process inherits whole; every processor of
// the machine when the mask cannot be read), or fewer when a CPU quota
// gives it less time: the quota in whole processors, to the nearest (a
// control group's on Linux, see posix/cpu_quota.hpp; the hard cap on the
// CPU rate of a job on Windows). Never less than 1. It reads the system's
// files, so the row writer asks only once the input is big enough for
// workers.
unsigned usable_processors();
