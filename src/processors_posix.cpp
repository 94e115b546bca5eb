#include "processors.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "malloc_memory.hpp"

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

// Room for a small file (cpu.max, /proc/self/cgroup) and for a path.
constexpr std::size_t text_room = 4096;
constexpr std::size_t path_room = 4096;

// The buffers of the cgroup walk. They come from malloc, not the stack,
// which may be only a few KiB (ulimit -s), and are freed before the
// conversion gets its memory; without them the count goes by the mask.
struct small_text {
    char bytes[text_room];
};
struct cgroup_buffers {
    char group_dir[path_room];    // the group being looked at, then its parents
    char file_path[path_room];    // a file of it
    char period_path[path_room];  // the v1 period file beside the quota file
    char v1_root[path_room];      // the v1 cpu controller's mount point
    small_text text, period;
};

// A small file read whole into `buffer`; empty when it cannot be read.
std::string_view read_small_file(const char* path, small_text* into)
{
    char* buffer = into->bytes;
    std::size_t got = 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    while (got < text_room) {
        ssize_t n = ::read(fd, buffer + got, text_room - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return {buffer, got};
}

// A path put together from pieces; false when it does not fit.
bool join_path(char (&path)[path_room], std::initializer_list<std::string_view> pieces)
{
    std::size_t length = 0;
    for (std::string_view piece : pieces) {
        if (piece.size() >= sizeof path - length)
            return false;
        piece.copy(path + length, piece.size());
        length += piece.size();
    }
    path[length] = '\0';
    return true;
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
unsigned quota_of_group(std::string_view dir, bool v2, cgroup_buffers* b)
{
    if (v2) {
        if (!join_path(b->file_path, {dir, "/cpu.max"}))
            return 0;
        return processors_in_cpu_max(read_small_file(b->file_path, &b->text));
    }
    if (!join_path(b->file_path, {dir, "/cpu.cfs_quota_us"}) ||
        !join_path(b->period_path, {dir, "/cpu.cfs_period_us"}))
        return 0;
    return processors_in_cfs_quota(read_small_file(b->file_path, &b->text),
                                   read_small_file(b->period_path, &b->period));
}

// The tightest quota from the group `path` up to `root`, the hierarchy's
// mount point. A parent's quota bounds all the groups below it.
unsigned tightest_quota(std::string_view root, std::string_view group, bool v2,
                        cgroup_buffers* b)
{
    if (!join_path(b->group_dir, {root, group}))
        return 0;
    std::string_view dir(b->group_dir);
    unsigned tightest = 0;
    for (;;) {
        while (dir.size() > root.size() && dir.back() == '/')
            dir.remove_suffix(1);
        tightest = tighter(tightest, quota_of_group(dir, v2, b));
        if (dir.size() <= root.size())
            return tightest;
        dir = dir.substr(0, dir.rfind('/'));
    }
}

}  // namespace

// The set grows until the kernel's mask fits in it, so machines with more
// than 1024 processors are counted.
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

unsigned cgroup_processor_limit(std::string_view cgroup_root, std::string_view proc_self_cgroup)
{
    malloc_ptr<cgroup_buffers> b(static_cast<cgroup_buffers*>(std::malloc(sizeof(cgroup_buffers))));
    if (!b)
        return 0;
    unsigned limit = 0;
    std::string_view group;
    if (group_path(proc_self_cgroup, "", &group))
        limit = tighter(limit, tightest_quota(cgroup_root, group, true, b.get()));
    if (group_path(proc_self_cgroup, "cpu", &group) &&
        join_path(b->v1_root, {cgroup_root, "/cpu"}))
        limit = tighter(limit, tightest_quota(b->v1_root, group, false, b.get()));
    return limit;
}

unsigned usable_processors(unsigned affinity, std::string_view cgroup_root,
                           std::string_view proc_self_cgroup)
{
    unsigned processors = affinity != 0 ? affinity : std::thread::hardware_concurrency();
    unsigned quota = cgroup_processor_limit(cgroup_root, proc_self_cgroup);
    return std::max(tighter(processors, quota), 1u);
}

unsigned usable_processors()
{
    malloc_ptr<small_text> groups(static_cast<small_text*>(std::malloc(sizeof(small_text))));
    std::string_view text = groups ? read_small_file("/proc/self/cgroup", groups.get()) : "";
    return usable_processors(processors_in_affinity(), "/sys/fs/cgroup", text);
}
