// The count of usable processors: the process's own affinity mask, narrowed
// here to one, two and three processors, and the CPU quotas of control
// groups, read from cpu.max texts and from made-up cgroup trees.

#include "processors.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>

namespace {

namespace fs = std::filesystem;

struct cpu_max_case {
    std::string text;
    unsigned processors;  // 0: no limit
};

TEST(processors_in_cpu_max, reads_quota_over_period_rounded_up)
{
    const cpu_max_case cases[] = {
        {"max 100000\n", 0},
        {"max 100000", 0},
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},
        {"200000 100000\n", 2},
        {"250000 100000\n", 3},
        {"800000 100000\n", 8},
        {"50000 100000\n", 1},  // part of one processor still needs one
        {"1000 100000\n", 1},
        {"200000 50000\n", 4},
        {" 150000\t100000 \n", 2},
        {"18446744073709551615 1\n", UINT_MAX},
    };
    for (const cpu_max_case& c : cases) {
        SCOPED_TRACE("cpu.max \"" + c.text + "\"");
        EXPECT_EQ(processors_in_cpu_max(c.text), c.processors);
    }
}

TEST(processors_in_cpu_max, text_of_another_form_is_no_limit)
{
    const char* texts[] = {
        "",          "\n",          "max",           "150000",          "150000 0\n",
        "0 100000\n", "-1 100000\n", "1.5 1\n",       "150000 100000x\n", "150000 100000 7\n",
        "0x10 1\n",   "+5 1\n",      "max max\n",     "18446744073709551616 1\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("cpu.max \"") + text + "\"");
        EXPECT_EQ(processors_in_cpu_max(text), 0u);
    }
}

TEST(processors_in_cfs_quota, reads_quota_over_period_rounded_up)
{
    struct cfs_case {
        std::string quota, period;
        unsigned processors;
    };
    const cfs_case cases[] = {
        {"-1\n", "100000\n", 0},
        {"150000\n", "100000\n", 2},
        {"300000\n", "100000\n", 3},
        {"50000\n", "100000\n", 1},
        {"", "", 0},
        {"150000\n", "", 0},
        {"150000\n", "0\n", 0},
        {"150000 1\n", "100000\n", 0},
    };
    for (const cfs_case& c : cases) {
        SCOPED_TRACE("quota \"" + c.quota + "\", period \"" + c.period + "\"");
        EXPECT_EQ(processors_in_cfs_quota(c.quota, c.period), c.processors);
    }
}

// A made-up cgroup tree: files (relative to its root) and their texts.
struct tree_case {
    std::string name;
    std::string proc_self_cgroup;
    std::map<std::string, std::string> files;
    unsigned limit;  // 0: none
};

// Writes a file of a made-up cgroup tree, with the directories above it.
void add_cgroup_file(const scratch_dir& tree, const std::string& name, const std::string& text)
{
    fs::path path = tree.path() / name;
    fs::create_directories(path.parent_path());
    write_file(path.string(), text);
}

TEST(cgroup_processor_limit, takes_the_tightest_quota_from_the_group_up)
{
    const tree_case cases[] = {
        {"no quota anywhere", "0::/a/b\n", {{"a/b/cpu.max", "max 100000\n"}}, 0},
        {"the group's own", "0::/a/b\n", {{"a/b/cpu.max", "150000 100000\n"}}, 2},
        {"a parent's, tighter than the group's",
         "0::/a/b\n",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "300000 100000\n"}},
         1},
        {"the group's, tighter than a parent's",
         "0::/a/b\n",
         {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "200000 100000\n"}},
         2},
        {"the root's, when the group is not under it (a container's own view)",
         "0::/docker/0123abcd\n",
         {{"cpu.max", "300000 100000\n"}},
         3},
        {"not a sibling's", "0::/a\n", {{"b/cpu.max", "100000 100000\n"}}, 0},
        {"not a child's", "0::/a\n", {{"a/b/cpu.max", "100000 100000\n"}}, 0},
        {"in the root group", "0::/\n", {{"cpu.max", "500000 100000\n"}}, 5},
        {"v1 cpu controller",
         "12:pids:/x\n4:cpu,cpuacct:/x\n1:name=systemd:/x\n0::/\n",
         {{"cpu/x/cpu.cfs_quota_us", "400000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1 unlimited",
         "4:cpu,cpuacct:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "-1\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 parent, from a group not under the root",
         "4:cpuacct,cpu:/docker/0123abcd\n",
         {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1 controller cpuacct alone is not cpu",
         "3:cpuacct:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "100000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v2 and v1 both set: the tighter",
         "4:cpu:/x\n0::/y\n",
         {{"cpu/x/cpu.cfs_quota_us", "600000\n"},
          {"cpu/x/cpu.cfs_period_us", "100000\n"},
          {"y/cpu.max", "300000 100000\n"}},
         3},
        {"a v1 line is not the v2 group",
         "1:name=systemd:/a\n",
         {{"a/cpu.max", "100000 100000\n"}},
         0},
        {"no lines at all", "", {{"cpu.max", "100000 100000\n"}}, 0},
    };
    for (const tree_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir tree;
        for (const auto& [name, text] : c.files)
            add_cgroup_file(tree, name, text);
        EXPECT_EQ(cgroup_processor_limit(tree.path().string(), c.proc_self_cgroup), c.limit);
    }
}

// An affinity mask of any size, as sched_getaffinity fills it.
class cpu_mask {
public:
    explicit cpu_mask(int cpus) : cpus_(cpus), set_(CPU_ALLOC(cpus), &cpu_free)
    {
        if (!set_)
            throw std::bad_alloc();
        CPU_ZERO_S(size(), set_.get());
    }
    // The calling thread's mask, in a set grown until it fits.
    static cpu_mask current()
    {
        for (int cpus = 1024;; cpus *= 2) {
            cpu_mask mask(cpus);
            if (::sched_getaffinity(0, mask.size(), mask.set_.get()) == 0)
                return mask;
            if (errno != EINVAL || cpus > (1 << 22))
                throw std::runtime_error("sched_getaffinity failed");
        }
    }
    void apply() const
    {
        if (::sched_setaffinity(0, size(), set_.get()) != 0)
            throw std::runtime_error("sched_setaffinity failed");
    }
    std::size_t size() const { return CPU_ALLOC_SIZE(cpus_); }
    int cpus() const { return cpus_; }
    bool has(int cpu) const { return CPU_ISSET_S(static_cast<std::size_t>(cpu), size(), set_.get()); }
    void add(int cpu) { CPU_SET_S(static_cast<std::size_t>(cpu), size(), set_.get()); }
    unsigned count() const { return static_cast<unsigned>(CPU_COUNT_S(size(), set_.get())); }

private:
    static void cpu_free(cpu_set_t* set) { CPU_FREE(set); }

    int cpus_;
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set_;
};

// Puts the test thread's mask back whatever the test does.
class mask_restorer {
public:
    mask_restorer() : saved_(cpu_mask::current()) {}
    ~mask_restorer() { saved_.apply(); }
    const cpu_mask& saved() const { return saved_; }

private:
    cpu_mask saved_;
};

// The test thread's mask narrowed to `cpus` of the processors it may use.
cpu_mask narrowed(const cpu_mask& saved, const std::vector<int>& cpus)
{
    cpu_mask mask(saved.cpus());
    for (int cpu : cpus)
        mask.add(cpu);
    return mask;
}

TEST(processors_in_affinity, counts_the_processors_of_the_mask)
{
    mask_restorer restorer;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < restorer.saved().cpus(); ++cpu)
        if (restorer.saved().has(cpu))
            allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());

    EXPECT_EQ(processors_in_affinity(), allowed.size()) << "with the mask the test started with";

    narrowed(restorer.saved(), {allowed.back()}).apply();
    EXPECT_EQ(processors_in_affinity(), 1u) << "with the mask narrowed to processor "
                                            << allowed.back();
    // The whole count comes from the mask too: no quota makes one processor less.
    EXPECT_EQ(usable_processors(), 1u) << "with the mask narrowed to processor " << allowed.back();

    if (allowed.size() < 2)
        GTEST_SKIP() << "the test may run on one processor only";
    narrowed(restorer.saved(), {allowed.front(), allowed.back()}).apply();
    EXPECT_EQ(processors_in_affinity(), 2u)
        << "with the mask narrowed to processors " << allowed.front() << " and " << allowed.back();
    if (allowed.size() < 3)
        GTEST_SKIP() << "the test may run on two processors only";
    narrowed(restorer.saved(), {allowed[0], allowed[1], allowed.back()}).apply();
    EXPECT_EQ(processors_in_affinity(), 3u) << "with the mask narrowed to three processors";
}

// The affinity count and the cgroup tree together: the smaller of the two,
// never less than one.
TEST(usable_processors, takes_the_mask_or_the_quota_whichever_is_tighter)
{
    struct usable_case {
        std::string name;
        unsigned affinity;
        std::string proc_self_cgroup;
        std::map<std::string, std::string> files;
        unsigned processors;
    };
    const usable_case cases[] = {
        {"no quota: the mask", 8, "0::/a\n", {{"a/cpu.max", "max 100000\n"}}, 8},
        {"no cgroup file at all: the mask", 6, "0::/a\n", {}, 6},
        {"a quota below the mask", 8, "0::/a\n", {{"a/cpu.max", "300000 100000\n"}}, 3},
        {"a mask below the quota", 2, "0::/a\n", {{"a/cpu.max", "300000 100000\n"}}, 2},
        {"a parent's quota below the mask", 16, "0::/a/b\n",
         {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}}, 4},
        {"part of a processor, by v1", 4, "4:cpu,cpuacct:/x\n",
         {{"cpu/x/cpu.cfs_quota_us", "50000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}}, 1},
        {"one processor in the mask", 1, "0::/a\n", {}, 1},
        {"an unknown mask with a quota of one", 0, "0::/a\n", {{"a/cpu.max", "100000 100000\n"}},
         1},
    };
    for (const usable_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir tree;
        for (const auto& [name, text] : c.files)
            add_cgroup_file(tree, name, text);
        EXPECT_EQ(usable_processors(c.affinity, tree.path().string(), c.proc_self_cgroup),
                  c.processors);
    }
}

}  // namespace
