/*
 * Takes the smaller of the affinity mask's processor count and the cgroup quota.
 */
#include "processors.hpp"

#include <algorithm>

#include <sched.h>
#include <unistd.h>

#include "cpu_quota.hpp"

namespace {

unsigned processors_of_mask()
{
#ifdef CPU_COUNT
    cpu_set_t mask;
    // This fails where the kernel's mask outgrows cpu_set_t; the online count then serves.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
        return static_cast<unsigned>(CPU_COUNT(&mask));
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace

unsigned usable_processors()
{
    const unsigned quota = cpu_quota_processors("/proc/self/cgroup", "/proc/self/mountinfo", "/sys/fs/cgroup");
    // No quota is UINT_MAX, so min keeps the mask's count; a quota of 0 becomes 1.
    return std::max(std::min(processors_of_mask(), quota), 1u);
}
