#include "processors.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The smaller of two limits, where 0 is "no limit".
unsigned tighter(unsigned a, unsigned b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// Reads a decimal number that fills `text` exactly; false for anything else.
bool read_number(std::string_view text, std::uint64_t* value)
{
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && at == end && !text.empty();
}

// Splits off the next field of blank-separated text.
std::string_view next_field(std::string_view* text)
{
    std::size_t start = text->find_first_not_of(" \t\n");
    if (start == std::string_view::npos) {
        *text = {};
        return {};
    }
    text->remove_prefix(start);
    std::size_t end = std::min(text->find_first_of(" \t\n"), text->size());
    std::string_view field = text->substr(0, end);
    text->remove_prefix(end);
    return field;
}

// quota / period rounded up, 0 for a period or quota of 0.
unsigned processors_in_quota(std::uint64_t quota, std::uint64_t period)
{
    if (quota == 0 || period == 0)
        return 0;
    std::uint64_t processors = quota / period + (quota % period != 0);
    return static_cast<unsigned>(std::min<std::uint64_t>(processors, UINT_MAX));
}

// A small file read whole; empty when it cannot be read.
std::string read_small_file(const std::string& path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

// The group of the process in one hierarchy of /proc/self/cgroup, whose
// lines are "<id>:<controllers>:<path>". An empty `controller` picks the v2
// hierarchy ("0::<path>"), else the v1 one whose comma-separated list holds
// `controller`. Returns false when there is no such line.
bool group_path(std::string_view proc_self_cgroup, std::string_view controller,
                std::string_view* path)
{
    while (!proc_self_cgroup.empty()) {
        std::size_t end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
        std::string_view line = proc_self_cgroup.substr(0, end);
        proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));

        std::size_t first = line.find(':');
        std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        std::string_view id = line.substr(0, first);
        std::string_view list = line.substr(first + 1, second - first - 1);
        bool found = controller.empty() && id == "0" && list.empty();
        while (!controller.empty() && !found && !list.empty()) {
            std::size_t comma = std::min(list.find(','), list.size());
            found = list.substr(0, comma) == controller;
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
        if (found) {
            *path = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

// The quota set on one group directory of either version; 0 for none.
unsigned quota_of_group(const std::string& dir, bool v2)
{
    if (v2)
        return processors_in_cpu_max(read_small_file(dir + "/cpu.max"));
    return processors_in_cfs_quota(read_small_file(dir + "/cpu.cfs_quota_us"),
                                   read_small_file(dir + "/cpu.cfs_period_us"));
}

// The tightest quota from the group `path` up to `root`, the hierarchy's
// mount point. A parent's quota bounds all the groups below it.
unsigned tightest_quota(const std::string& root, std::string_view path, bool v2)
{
    std::string dir = root;
    dir += path;
    unsigned tightest = 0;
    for (;;) {
        while (dir.size() > root.size() && dir.back() == '/')
            dir.pop_back();
        tightest = tighter(tightest, quota_of_group(dir, v2));
        if (dir.size() <= root.size())
            return tightest;
        dir.erase(dir.rfind('/'));
    }
}

// Processors in the affinity mask of the calling thread, which a new
// process inherits whole; 0 when unknown. The set grows until the kernel's
// mask fits in it, so machines with more than 1024 processors are counted.
unsigned processors_in_affinity()
{
#ifdef __linux__
    for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return 0;
        std::size_t size = CPU_ALLOC_SIZE(cpus);
        int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
        CPU_FREE(set);
        if (count >= 0)
            return static_cast<unsigned>(count);
        if (errno != EINVAL)
            return 0;
    }
#endif
    return 0;
}

}  // namespace

unsigned processors_in_cpu_max(std::string_view text)
{
    std::string_view quota = next_field(&text);
    std::string_view period = next_field(&text);
    std::uint64_t q = 0, p = 0;
    if (quota == "max" || !next_field(&text).empty() || !read_number(quota, &q) ||
        !read_number(period, &p))
        return 0;
    return processors_in_quota(q, p);
}

unsigned processors_in_cfs_quota(std::string_view quota, std::string_view period)
{
    std::string_view q_text = next_field(&quota);
    std::string_view p_text = next_field(&period);
    std::uint64_t q = 0, p = 0;
    // An unlimited group says -1, which is no number here.
    if (!next_field(&quota).empty() || !next_field(&period).empty() || !read_number(q_text, &q) ||
        !read_number(p_text, &p))
        return 0;
    return processors_in_quota(q, p);
}

unsigned cgroup_processor_limit(const std::string& cgroup_root, std::string_view proc_self_cgroup)
{
    unsigned limit = 0;
    std::string_view path;
    if (group_path(proc_self_cgroup, "", &path))
        limit = tighter(limit, tightest_quota(cgroup_root, path, true));
    if (group_path(proc_self_cgroup, "cpu", &path))
        limit = tighter(limit, tightest_quota(cgroup_root + "/cpu", path, false));
    return limit;
}

unsigned usable_processors()
{
    unsigned processors = processors_in_affinity();
    if (processors == 0)
        processors = std::thread::hardware_concurrency();
    unsigned quota = cgroup_processor_limit("/sys/fs/cgroup", read_small_file("/proc/self/cgroup"));
    return std::max(tighter(processors, quota), 1u);
}
