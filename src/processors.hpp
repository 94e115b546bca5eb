#pragma once

#include <string_view>

// The number of processors this process may use at once: those in its
// affinity mask, fewer when a CPU quota of its control group allows less
// time than that (Linux). Never less than 1.
unsigned usable_processors();

// Linux control groups and affinity; the functions below are defined in
// processors_posix.cpp.

// The same from what the system said: `affinity` processors in the mask (0
// when unknown: then every processor of the machine counts) and the
// quotas of the groups that `proc_self_cgroup` names under `cgroup_root`
// (see cgroup_processor_limit).
unsigned usable_processors(unsigned affinity, std::string_view cgroup_root,
                           std::string_view proc_self_cgroup);

// Processors in the affinity mask of the calling thread, which a new
// process inherits whole; 0 when unknown.
unsigned processors_in_affinity();

// CPU quotas; a result of 0 means "no limit".

// Processors a cgroup v2 cpu.max text allows: "max <period>" gives 0,
// "<quota> <period>" gives quota / period rounded up (at least 1). Text that
// is not of either form gives 0.
unsigned processors_in_cpu_max(std::string_view text);

// The same for cgroup v1: cpu.cfs_quota_us ("-1" when unlimited) and
// cpu.cfs_period_us.
unsigned processors_in_cfs_quota(std::string_view quota, std::string_view period);

// The tightest CPU quota on the way from the process's own control group up
// to the root of each hierarchy under `cgroup_root` (normally
// /sys/fs/cgroup): the v2 one and the v1 cpu controller's (`cgroup_root`/cpu),
// both named in `proc_self_cgroup`, the text of /proc/self/cgroup. A group
// that is not found under the root is looked for higher up, since in a
// container the root is often the container's own group.
unsigned cgroup_processor_limit(std::string_view cgroup_root, std::string_view proc_self_cgroup);
