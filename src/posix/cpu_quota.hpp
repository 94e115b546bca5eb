#pragma once

#include <climits>
#include <cstddef>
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

// The groups the process belongs to, from the text of /proc/self/cgroup:
// the path of its cgroup v2 line ("0::/path"), and of the v1 line whose
// controllers include cpu ("4:cpu,cpuacct:/path"), whose controllers also
// name the directory of that hierarchy under the cgroup root. Empty where
// the text has no such line, or its path climbs with a ".." part (a group
// outside the process's cgroup namespace, whose files are not its own).
struct cgroup_membership {
    std::string_view v2_path;
    std::string_view v1_controllers;
    std::string_view v1_path;
};
cgroup_membership cgroup_membership_of(std::string_view proc_self_cgroup);

// Where a group's directory is: `relative` ("" or "/a/b") below the mount
// point `mount`, which is written as /proc/self/mountinfo escapes it.
struct group_place {
    std::string_view mount;
    std::string_view relative;
};

enum class mount_search {
    not_listed,  // the text lists no mount of that hierarchy
    outside,     // it does, but none whose root holds the group
    found,
};

// Looks in the text of /proc/self/mountinfo for the mount of the cgroup v2
// hierarchy (`v1_cpu` false) or of the v1 hierarchy with the cpu
// controller whose root holds the group at `group_path`, the closest one
// if several do, and says where the group's directory is.
mount_search find_group_mount(std::string_view mountinfo, bool v1_cpu,
                              std::string_view group_path, group_place* place);

// Copies a field of /proc/self/mountinfo into `to` with its escapes (\040
// for a blank, \011, \012, \134) undone, and ends it with a NUL. Returns
// its length, or `size` when it does not fit.
std::size_t unescape_mount_field(std::string_view field, char* to, std::size_t size);

// The least quota of the process's group and its parents, in processors:
// reads `proc_self_cgroup` (/proc/self/cgroup), finds each hierarchy's
// mount in `mountinfo` (/proc/self/mountinfo), and reads the groups' files
// there, v2 and v1, up to the mount's root. A hierarchy the mounts do not
// list (or a mountinfo that cannot be read) is looked for under
// `cgroup_root` (/sys/fs/cgroup): v2 there, v1 in the directory its
// controllers name. A file that is missing, not a regular file, or says
// something unexpected sets no quota.
unsigned cpu_quota_processors(const char* proc_self_cgroup, const char* mountinfo,
                              const char* cgroup_root);
