#pragma once

#include <climits>
#include <string_view>

// A CPU quota of a control group: the process may run `quota` of every
// `period` microseconds of processor time, however many processors it
// may run on. Linux sets it in cgroup v2 as cpu.max ("20000 100000" for a
// fifth of a processor, "max 100000" for none) and in cgroup v1's cpu
// controller as cpu.cfs_quota_us and cpu.cfs_period_us (-1: none). A
// group's quota binds the groups below it, so the least one along the
// process's group and its parents holds.
//
// Quotas are told in whole processors, to the nearest (a half up): 0 is
// below half a processor.
inline constexpr unsigned no_cpu_quota = UINT_MAX;

// The processors of a cpu.max file's text; no_cpu_quota for "max" and for
// text that is not two decimal numbers with a period above 0.
unsigned processors_of_cpu_max(std::string_view text);

// The processors of cpu.cfs_quota_us and cpu.cfs_period_us; no_cpu_quota
// for a quota of -1 and for text that is not a number.
unsigned processors_of_cfs(std::string_view quota, std::string_view period);

// Where the process's group is, from the text of /proc/self/cgroup: the
// path of its cgroup v2 line ("0::/path"), and of the v1 line whose
// controllers include cpu ("4:cpu,cpuacct:/path"), whose controllers also
// name the directory of that hierarchy under the cgroup root. Empty where
// the text has no such line.
struct cgroup_places {
    std::string_view v2_path;
    std::string_view v1_controllers;
    std::string_view v1_path;
};
cgroup_places cgroup_places_of(std::string_view proc_self_cgroup);

// The least quota of the process's group and its parents, in processors:
// reads `proc_self_cgroup` (/proc/self/cgroup) and the groups' files under
// `cgroup_root` (/sys/fs/cgroup), v2 and v1. A file that is missing or
// says something unexpected sets no quota.
unsigned cpu_quota_processors(const char* proc_self_cgroup, const char* cgroup_root);
