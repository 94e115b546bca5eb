// The count of usable processors: the calling thread's affinity mask,
// narrowed here to one, two and three processors, and never more than the
// CPU quota of the group the test runs in (a CI runner's container may set one).

#include "processors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <sched.h>

#include "posix/cpu_quota.hpp"

namespace {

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

// What a mask of `cpus` processors leaves under the quota of this
// process's group, if it has one.
unsigned under_quota(std::size_t cpus)
{
    const unsigned quota =
        cpu_quota_processors("/proc/self/cgroup", "/proc/self/mountinfo", "/sys/fs/cgroup");
    return std::max(std::min(static_cast<unsigned>(cpus), quota), 1u);
}

TEST(usable_processors, counts_the_processors_of_the_mask)
{
    mask_restorer restorer;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < restorer.saved().cpus(); ++cpu)
        if (restorer.saved().has(cpu))
            allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());

    EXPECT_EQ(usable_processors(), under_quota(allowed.size()))
        << "with the mask the test started with";

    narrowed(restorer.saved(), {allowed.back()}).apply();
    EXPECT_EQ(usable_processors(), 1u) << "with the mask narrowed to processor "
                                            << allowed.back();

    if (allowed.size() < 2)
        GTEST_SKIP() << "the test may run on one processor only";
    narrowed(restorer.saved(), {allowed.front(), allowed.back()}).apply();
    EXPECT_EQ(usable_processors(), under_quota(2))
        << "with the mask narrowed to processors " << allowed.front() << " and " << allowed.back();
    if (allowed.size() < 3)
        GTEST_SKIP() << "the test may run on two processors only";
    narrowed(restorer.saved(), {allowed[0], allowed[1], allowed.back()}).apply();
    EXPECT_EQ(usable_processors(), under_quota(3)) << "with the mask narrowed to three processors";
}


}  // namespace
