// CPU quotas of control groups: the files' texts parsed as tables of
// cases, and whole trees of groups (a made-up /proc/self/cgroup and
// /sys/fs/cgroup in a scratch directory) walked from the process's group
// to the root.

#include "posix/cpu_quota.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace {

TEST(cpu_quota, the_text_of_cpu_max_in_whole_processors)
{
    const struct {
        const char* text;
        unsigned processors;
    } cases[] = {
        {"max 100000\n", no_cpu_quota},
        {"20000 100000\n", 0},  // a fifth of a processor, as a limit of 200m sets it
        {"49999 100000\n", 0},
        {"50000 100000\n", 1},  // to the nearest, a half up
        {"100000 100000\n", 1},
        {"149999 100000\n", 1},
        {"150000 100000\n", 2},
        {"400000 100000", 4},    // no line end
        {"1000 1000\n", 1},      // any period
        {"\n", no_cpu_quota},
        {"", no_cpu_quota},
        {"20000\n", no_cpu_quota},
        {"20000 0\n", no_cpu_quota},
        {"-1 100000\n", no_cpu_quota},
        {"2e4 100000\n", no_cpu_quota},
        {"20000  100000\n", no_cpu_quota},
        {"20000 100000 7\n", no_cpu_quota},
        {"9999999999999999999999 1\n", no_cpu_quota},  // too many digits to hold
    };
    for (const auto& c : cases)
        EXPECT_EQ(processors_of_cpu_max(c.text), c.processors) << shown(c.text);
}

TEST(cpu_quota, the_texts_of_cfs_quota_and_period_in_whole_processors)
{
    const struct {
        const char* quota;
        const char* period;
        unsigned processors;
    } cases[] = {
        {"-1\n", "100000\n", no_cpu_quota},
        {"20000\n", "100000\n", 0},
        {"200000\n", "100000\n", 2},
        {"240000\n", "100000\n", 2},
        {"250000\n", "100000\n", 3},
        {"200000\n", "0\n", no_cpu_quota},
        {"200000\n", "", no_cpu_quota},
        {"", "100000\n", no_cpu_quota},
        {"x\n", "100000\n", no_cpu_quota},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processors_of_cfs(c.quota, c.period), c.processors)
            << shown(c.quota) << " per " << shown(c.period);
}

TEST(cpu_quota, the_group_lines_of_proc_self_cgroup)
{
    const struct {
        const char* what;
        const char* text;
        cgroup_places places;
    } cases[] = {
        {"cgroup v2 alone", "0::/user.slice/session-2.scope\n",
         {"/user.slice/session-2.scope", "", ""}},
        {"the root of a group namespace", "0::/\n", {"/", "", ""}},
        {"v1 with cpu and cpuacct in one hierarchy",
         "12:pids:/a\n4:cpu,cpuacct:/docker/abc\n2:cpuacct:/x\n1:name=systemd:/a\n",
         {"", "cpu,cpuacct", "/docker/abc"}},
        {"v1 with cpu alone, and v2 beside it", "2:cpuacct:/\n1:cpu:/g\n0::/\n",
         {"/", "cpu", "/g"}},
        {"cpuacct and cpuset are not cpu", "3:cpuset:/s\n2:cpuacct:/a\n", {"", "", ""}},
        {"a path with colons", "0::/a:b\n", {"/a:b", "", ""}},
        {"lines that are not group lines", "garbage\n0:\n0::relative\n", {"", "", ""}},
        {"no line end at the end", "0::/last", {"/last", "", ""}},
        {"empty", "", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cgroup_places got = cgroup_places_of(c.text);
        EXPECT_EQ(got.v2_path, c.places.v2_path);
        EXPECT_EQ(got.v1_controllers, c.places.v1_controllers);
        EXPECT_EQ(got.v1_path, c.places.v1_path);
    }
}

// A made-up system: /proc/self/cgroup's text and the files under the
// cgroup root, each a path below it and its text.
struct group_tree {
    const char* what;
    const char* proc_self_cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    unsigned processors;
};

TEST(cpu_quota, the_least_quota_along_the_group_and_its_parents)
{
    const group_tree trees[] = {
        {"no quota anywhere", "0::/a/b\n",
         {{"a/b/cpu.max", "max 100000\n"}, {"a/cpu.max", "max 100000\n"}}, no_cpu_quota},
        {"the group's own", "0::/a/b\n",
         {{"a/b/cpu.max", "200000 100000\n"}, {"a/cpu.max", "max 100000\n"}}, 2},
        {"a parent's, lower than the group's", "0::/a/b\n",
         {{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "120000 100000\n"}}, 1},
        {"the group's, lower than a parent's", "0::/a/b\n",
         {{"a/b/cpu.max", "20000 100000\n"}, {"a/cpu.max", "300000 100000\n"}}, 0},
        {"the root of a group namespace (a container)", "0::/\n",
         {{"cpu.max", "20000 100000\n"}}, 0},
        // Without a group namespace a container sees the host's path, but
        // its own group is mounted as the root.
        {"a path longer than the tree shows", "0::/docker/abc\n",
         {{"cpu.max", "200000 100000\n"}}, 2},
        {"a trailing slash", "0::/a/\n", {{"a/cpu.max", "300000 100000\n"}}, 3},
        {"a text that says nothing clear sets no quota", "0::/a\n",
         {{"a/cpu.max", "twenty 100000\n"}}, no_cpu_quota},
        {"v1's cpu hierarchy", "4:cpu,cpuacct:/g/h\n0::/\n",
         {{"cpu,cpuacct/g/h/cpu.cfs_quota_us", "-1\n"},
          {"cpu,cpuacct/g/h/cpu.cfs_period_us", "100000\n"},
          {"cpu,cpuacct/g/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1's quota without its period sets none", "1:cpu:/g\n",
         {{"cpu/g/cpu.cfs_quota_us", "300000\n"}}, no_cpu_quota},
        {"v1 and v2 both: the lower", "1:cpu:/g\n0::/u\n",
         {{"cpu/g/cpu.cfs_quota_us", "300000\n"},
          {"cpu/g/cpu.cfs_period_us", "100000\n"},
          {"u/cpu.max", "100000 100000\n"}},
         1},
        {"no group line", "", {{"cpu.max", "20000 100000\n"}}, no_cpu_quota},
    };
    for (const group_tree& t : trees) {
        SCOPED_TRACE(t.what);
        scratch_dir dir;
        const std::filesystem::path root = dir.path() / "cgroup";
        std::filesystem::create_directories(root);
        for (const auto& [path, text] : t.files) {
            std::filesystem::create_directories((root / path).parent_path());
            write_file((root / path).string(), text);
        }
        write_file(dir.file("proc-self-cgroup"), t.proc_self_cgroup);
        EXPECT_EQ(cpu_quota_processors(dir.file("proc-self-cgroup").c_str(), root.c_str()),
                  t.processors);
    }
    EXPECT_EQ(cpu_quota_processors("/nonexistent/proc-self-cgroup", "/nonexistent"), no_cpu_quota);
}

}  // namespace
