// CPU quotas of control groups: the files' texts parsed as tables of
// cases, and whole trees of groups (a made-up /proc/self/cgroup,
// /proc/self/mountinfo and /sys/fs/cgroup in a scratch directory) walked
// from the process's group to the root.

#include "posix/cpu_quota.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "test_support.hpp"

namespace {

// Quota and period are divided and rounded, so 149999 over 100000 gives 1 and 150000 over 100000
// gives 2. A quota under half a processor gives 0, which is a real limit and must stay distinct
// from no_cpu_quota, the answer for "max" and for text that can't be parsed.
TEST(cpu_quota, the_text_of_cpu_max_in_whole_processors)
{
    // The refused rows pin a strict form: two numbers of digits alone, exactly one blank between
    // them, nothing after the second but an optional line end. A missing or zero period gives
    // no_cpu_quota too, as there is nothing to divide by.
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

// The two cgroup v1 texts follow the same rounding as cpu.max: 240000 over 100000 is 2.4 and gives
// 2, 250000 over 100000 is 2.5 and gives 3. Here a quota of -1 takes the place of "max", and an
// empty text on either side leaves no quota.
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

// A group line has the form id:controllers:path. Only the first two colons divide it, so a path
// may hold more of them. The v2 line is the one with id 0 and no controllers; for v1, "cpu" must
// match a whole name of the comma list, which is why cpuacct and cpuset don't count.
TEST(cpu_quota, the_group_lines_of_proc_self_cgroup)
{
    const struct {
        const char* what;
        const char* text;
        // The expected values stand in the order v2_path, v1_controllers, v1_path. An empty string
        // means that no usable line was found for that hierarchy; a path with a ".." part counts
        // as unusable, while the other hierarchy's line still holds.
        cgroup_membership groups;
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
        // A group outside the process's cgroup namespace.
        {"a v2 path that climbs", "0::/../../x\n", {"", "", ""}},
        {"a v1 path that climbs, v2 beside it", "1:cpu:/a/../b\n0::/c\n", {"/c", "", ""}},
        {"a part that only starts with two dots", "0::/..x/y..\n", {"/..x/y..", "", ""}},
        {"no line end at the end", "0::/last", {"/last", "", ""}},
        {"empty", "", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cgroup_membership got = cgroup_membership_of(c.text);
        EXPECT_EQ(got.v2_path, c.groups.v2_path);
        // The controller list is kept whole, as in "cpu,cpuacct", not cut down to "cpu". The trees
        // further down need it so, because without a mountinfo the v1 hierarchy is looked for in a
        // directory of that name under the cgroup root.
        EXPECT_EQ(got.v1_controllers, c.groups.v1_controllers);
        EXPECT_EQ(got.v1_path, c.groups.v1_path);
    }
}

// The mounts of a hybrid host: v1 hierarchies beside v2 at unified/.
const char* const hybrid_mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime shared:9 - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:10 - cgroup cgroup "
    "rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

// Three outcomes are told apart: found, not_listed when no mount of the wanted kind appears, and
// outside when such mounts exist but none has a root at or above the group. The last two must not
// be merged, since the quota lookup treats them differently: not_listed falls back to the cgroup
// root, outside gives no quota.
TEST(cpu_quota, the_mount_that_holds_a_group)
{
    const struct {
        const char* what;
        std::string mountinfo;
        // True asks for the v1 hierarchy whose options include cpu, false for the cgroup2 mount.
        bool v1_cpu;
        const char* path;
        mount_search result;
        const char* mount;
        // What is left of the group's path once the mount's root is taken off: /docker/abc/x under
        // the root /docker/abc leaves /x, and the mounted group itself leaves an empty string.
        // With the root "/" the path stays whole, so "/" remains "/".
        const char* relative;
    } cases[] = {
        {"v2 beside v1", hybrid_mounts, false, "/a/b", mount_search::found,
         "/sys/fs/cgroup/unified", "/a/b"},
        {"v1's cpu hierarchy, named with cpuacct", hybrid_mounts, true, "/a",
         mount_search::found, "/sys/fs/cgroup/cpu,cpuacct", "/a"},
        {"v2 alone, in a namespace of its own",
         "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n", false, "/",
         mount_search::found, "/sys/fs/cgroup", "/"},
        {"no v1 mount with cpu", "38 36 0:34 / /c rw - cgroup cgroup rw,cpuset,cpuacct\n", true,
         "/a", mount_search::not_listed, "", ""},
        {"no v2 mount",
         "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n37 36 0:33 / /c rw - cgroup cgroup "
         "rw,cpu\n",
         false, "/a", mount_search::not_listed, "", ""},
        {"a group's own directory mounted", "50 1 0:42 /docker/abc /sys/fs/cgroup rw - cgroup2 "
                                           "cgroup2 rw\n",
         false, "/docker/abc/x", mount_search::found, "/sys/fs/cgroup", "/x"},
        {"the mounted group itself", "50 1 0:42 /docker/abc/ /g rw - cgroup2 cgroup2 rw\n", false,
         "/docker/abc", mount_search::found, "/g", ""},
        {"a sibling with a longer name is not below",
         "50 1 0:42 /docker/abc /g rw - cgroup2 cgroup2 rw\n", false, "/docker/abcd",
         mount_search::outside, "", ""},
        {"a mount above the namespace's root holds nothing of it",
         "50 1 0:42 /../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", false, "/",
         mount_search::outside, "", ""},
        {"the closest of two roots, whatever their order",
         "50 1 0:42 / /all rw - cgroup2 cgroup2 rw\n"
         "51 1 0:42 /a/b /near rw - cgroup2 cgroup2 rw\n"
         "52 1 0:42 /a /far rw - cgroup2 cgroup2 rw\n",
         false, "/a/b/c", mount_search::found, "/near", "/c"},
        {"escapes in the root and the mount point",
         "50 1 0:42 /my\\040group /mnt/cg\\134x rw - cgroup2 cgroup2 rw\n", false,
         "/my group/y", mount_search::found, "/mnt/cg\\134x", "/y"},
        {"lines cut short or without the separator",
         "50 1 0:42 / /a rw cgroup2 cgroup2 rw\n51 1\n\n52 1 0:42 / /b rw -\n", false, "/a",
         mount_search::not_listed, "", ""},
        {"no line end at the end", "50 1 0:42 / /cg rw - cgroup2 cgroup2 rw", false, "/a",
         mount_search::found, "/cg", "/a"},
        {"empty", "", false, "/", mount_search::not_listed, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        group_place place;
        // A wrong outcome ends the whole test here, not just this row, so the rows after it go
        // unchecked.
        ASSERT_EQ(find_group_mount(c.mountinfo, c.v1_cpu, c.path, &place), c.result);
        // The output is compared only for a mount that was found; the empty strings in the other
        // rows are fillers, not expectations.
        if (c.result != mount_search::found)
            continue;
        // The mount point comes back with its escapes still in it, as the row with /mnt/cg\134x
        // shows, whereas the mount's root is matched with them undone: /my\040group holds "/my
        // group/y". Undoing the mount point's escapes is a separate step, tested next.
        EXPECT_EQ(place.mount, c.mount);
        EXPECT_EQ(place.relative, c.relative);
    }
}

// Only a backslash with three octal digits is an escape; "\08" and a backslash at the end are
// copied as they stand.
TEST(cpu_quota, a_mountinfo_field_with_its_escapes_undone)
{
    const struct {
        const char* field;
        // The room includes the closing null and is measured against the decoded text: "/abc" fits
        // in 5 and "/abcd" does not, yet the seven characters of "/ab\040" do, since they shrink
        // to four. No row may give more than the 64 bytes of the buffer below.
        std::size_t room;
        const char* text;  // nullptr: it does not fit
    } cases[] = {
        {"/sys/fs/cgroup", 64, "/sys/fs/cgroup"},
        {"/a\\040b\\011c\\012d\\134e", 64, "/a b\tc\nd\\e"},
        {"/not\\08 an escape\\", 64, "/not\\08 an escape\\"},
        {"/abc", 5, "/abc"},
        {"/abcd", 5, nullptr},
        {"/ab\\040", 5, "/ab "},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        char to[64];
        const std::size_t length = unescape_mount_field(c.field, to, c.room);
        // Text that does not fit is reported by returning the room itself. That can't be mistaken
        // for a length, because a text that fits is at most one less. The buffer's content is not
        // checked in this case.
        if (c.text == nullptr) {
            EXPECT_EQ(length, c.room);
            continue;
        }
        EXPECT_EQ(std::string(to), c.text);
        EXPECT_EQ(length, std::string(c.text).size());
    }
}

// A /proc/self/cgroup longer than a page, as hybrid hosts with long group
// paths have it: 13 v1 lines, then the v2 line, about 5 KB.
std::string long_proc_self_cgroup(const std::string& v2_path)
{
    // None of these names is cpu, so the v2 line at the end is the only one that leads to a quota.
    const char* controllers[] = {"misc", "rdma", "pids", "hugetlb", "net_prio", "perf_event",
                                 "net_cls", "freezer", "devices", "memory", "blkio", "cpuset",
                                 "name=systemd"};
    std::string text;
    // Counts down from the number of controllers, so the last v1 line gets id 1 and 0 is left for
    // v2. Keep it equal to the array's length when adding a name.
    int id = 13;
    for (const char* c : controllers)
        text += std::to_string(id--) + ":" + c + ":/system.slice/" + std::string(340, 'g') +
                ".service\n";
    // The v2 line must stay last: the lines before it take about 370 bytes each, some 4800
    // together, so a reader that stopped after 4096 bytes would miss it and report no quota.
    return text + "0::" + v2_path + "\n";
}

// A made-up system: /proc/self/cgroup's text and the files under the
// cgroup root, each a path below it and its text ("<fifo>" makes a FIFO,
// "<dir>" a directory), and /proc/self/mountinfo's text, where $ROOT
// stands for the cgroup root (none: no such file).
struct group_tree {
    const char* what;
    std::string proc_self_cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    unsigned processors;
    // Last and with a default, so that rows without a mountinfo can simply end at the processor
    // count.
    const char* mountinfo = nullptr;
};

// Returns void because ASSERT_EQ needs that. A failed mkfifo leaves only this helper, and the
// caller goes on with the tree.
void make_group_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // Opening a FIFO for reading normally waits for a writer, and the test has none, so a lookup
    // that did so would hang. The row expects the FIFO to be passed over and the parent's quota of
    // 3 to be used.
    if (text == "<fifo>")
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else if (text == "<dir>")
        std::filesystem::create_directory(path);
    else
        write_file(path.string(), text);
}

std::string with_root(std::string text, const std::string& root)
{
    // Replaces every occurrence, as one text may list several mounts; 5 is the length of "$ROOT".
    for (std::size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT", at))
        text.replace(at, 5, root);
    return text;
}

// The lookup starts at the group and goes up to the root of the mount, taking the least quota over
// v1 and v2. Levels without a usable file are skipped: with 0::/docker/abc and only the root's
// cpu.max, the answer is still the root's 2. Where a mountinfo names a mount, that place wins over
// the usual one, so a/cpu.max is ignored when v2 is mounted at unified.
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
        {"a /proc/self/cgroup of 5 KB", long_proc_self_cgroup("/a"),
         {{"a/cpu.max", "50000 100000\n"}}, 1},
        {"a path that climbs out of the namespace", "0::/../../x\n",
         {{"../../x/cpu.max", "20000 100000\n"}}, no_cpu_quota},
        {"a FIFO as a group file", "0::/a\n",
         {{"a/cpu.max", "<fifo>"}, {"cpu.max", "300000 100000\n"}}, 3},
        {"a directory as a group file", "1:cpu:/g\n",
         {{"cpu/g/cpu.cfs_quota_us", "<dir>"}, {"cpu/g/cpu.cfs_period_us", "100000\n"},
          {"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v2 mounted beside v1, as mountinfo says", "1:cpu,cpuacct:/g\n0::/a\n",
         {{"unified/a/cpu.max", "20000 100000\n"}, {"a/cpu.max", "300000 100000\n"},
          {"cpu,cpuacct/g/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/g/cpu.cfs_period_us", "100000\n"}},
         0,
         "46 36 0:42 / $ROOT/unified rw,relatime - cgroup2 cgroup2 rw\n"
         "37 36 0:33 / $ROOT/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"},
        {"v1's cpu mounted where its name does not say", "4:cpu:/g\n",
         {{"elsewhere/g/cpu.cfs_quota_us", "250000\n"},
          {"elsewhere/g/cpu.cfs_period_us", "100000\n"}},
         3, "40 1 0:33 / $ROOT/elsewhere rw - cgroup cgroup rw,cpu\n"},
        {"a mount point with a blank", "0::/a\n", {{"my cg/a/cpu.max", "100000 100000\n"}}, 1,
         "40 1 0:33 / $ROOT/my\\040cg rw - cgroup2 cgroup2 rw\n"},
        {"a group's own directory mounted: its parents there are not shown",
         "0::/docker/abc/x\n",
         {{"x/cpu.max", "20000 100000\n"}, {"cpu.max", "400000 100000\n"},
          {"docker/cpu.max", "100000 100000\n"}},
         0, "50 1 0:42 /docker/abc $ROOT rw - cgroup2 cgroup2 rw\n"},
        // A cgroup namespace that sees the host's mount: its group is not
        // there to be found, and the host's root is not its own.
        {"a mount above the namespace's root", "0::/\n", {{"cpu.max", "100000 100000\n"}},
         no_cpu_quota, "50 1 0:42 /.. $ROOT rw - cgroup2 cgroup2 rw\n"},
        {"a mountinfo that lists no cgroup: under the cgroup root", "0::/a\n",
         {{"a/cpu.max", "200000 100000\n"}}, 2, "garbage\n36 27 0:32 / $ROOT rw - tmpfs tmpfs rw\n"},
    };
    for (const group_tree& t : trees) {
        SCOPED_TRACE(t.what);
        // Each row builds its own tree. Rows that expect no quota, or a parent's, depend on
        // certain files being absent, so trees must not share a directory.
        scratch_dir dir;
        // The depth matters for the row whose path climbs: ../../x from here is sys/x, still
        // inside the scratch directory. Its quota file really exists there, so the row shows that
        // the climbing path is refused and not merely missing.
        const std::filesystem::path root = dir.path() / "sys" / "fs" / "cgroup";
        // Made before the files, as the climbing row puts nothing below the root and its ".."
        // parts pass through these directories.
        std::filesystem::create_directories(root);
        for (const auto& [path, text] : t.files)
            make_group_file(root / path, text);
        write_file(dir.file("proc-self-cgroup"), t.proc_self_cgroup);
        // Without a text no file is written, but its path is still passed below, so these rows
        // also cover a mountinfo that can't be opened.
        if (t.mountinfo != nullptr)
            write_file(dir.file("mountinfo"), with_root(t.mountinfo, root.string()));
        EXPECT_EQ(cpu_quota_processors(dir.file("proc-self-cgroup").c_str(),
                                       dir.file("mountinfo").c_str(), root.c_str()),
                  t.processors);
    }
    // With none of the three paths present the result is no_cpu_quota, the same as for a system
    // without limits, and not 0, which would mean a very small quota.
    EXPECT_EQ(cpu_quota_processors("/nonexistent/proc-self-cgroup", "/nonexistent/mountinfo",
                                   "/nonexistent"),
              no_cpu_quota);
}

}  // namespace
