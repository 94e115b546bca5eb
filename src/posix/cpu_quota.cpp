#include "cpu_quota.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The first `count` characters of `text` (all of it when shorter), and the
// characters from `from` on (from <= text.size()). std::string_view's own
// substr checks its position with a throw, which would link the C++
// library into the command for it.
std::string_view head(std::string_view text, std::size_t count)
{
    return {text.data(), std::min(count, text.size())};
}

std::string_view tail(std::string_view text, std::size_t from)
{
    return {text.data() + from, text.size() - from};
}

// A decimal number of at most 18 digits (so that it cannot overflow);
// false for anything else.
bool decimal(std::string_view text, std::uint64_t* value)
{
    if (text.empty() || text.size() > 18)
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

std::string_view without_line_end(std::string_view text)
{
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

unsigned processors_of(std::string_view quota, std::string_view period)
{
    std::uint64_t q = 0, p = 0;
    if (!decimal(quota, &q) || !decimal(period, &p) || p == 0)
        return no_cpu_quota;
    return static_cast<unsigned>(std::min<std::uint64_t>((q + p / 2) / p, no_cpu_quota - 1));
}

// Whether the comma-separated `list` holds `name`.
bool lists(std::string_view list, std::string_view name)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (head(list, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

// The text of a small file, up to the size of `buffer`; empty when it
// cannot be read or does not fit.
template <std::size_t size>
std::string_view small_file(const char* path, char (&buffer)[size])
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {};
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == size)
            break;
    }
    ::close(fd);
    return got < size ? std::string_view(buffer, got) : std::string_view();
}

// `root`/`dir``path`/`name`, NUL-terminated, in `to`; false when too long.
template <std::size_t size>
bool join_path(char (&to)[size], std::string_view root, std::string_view dir,
               std::string_view path, std::string_view name)
{
    std::size_t at = 0;
    const std::string_view parts[] = {root, dir.empty() ? "" : "/", dir, path, "/", name};
    for (std::string_view part : parts) {
        if (part.size() >= size - at)
            return false;
        std::copy(part.begin(), part.end(), to + at);
        at += part.size();
    }
    to[at] = '\0';
    return true;
}

char path_buffer[4096];
char file_buffer[256];

// The quota that one group's files set, v2 or v1 by `dir` being empty.
unsigned quota_of_group(std::string_view root, std::string_view dir, std::string_view path)
{
    if (dir.empty()) {
        if (!join_path(path_buffer, root, dir, path, "cpu.max"))
            return no_cpu_quota;
        return processors_of_cpu_max(small_file(path_buffer, file_buffer));
    }
    char quota[32];
    if (!join_path(path_buffer, root, dir, path, "cpu.cfs_quota_us"))
        return no_cpu_quota;
    const std::string_view quota_text = small_file(path_buffer, quota);
    if (!join_path(path_buffer, root, dir, path, "cpu.cfs_period_us"))
        return no_cpu_quota;
    return processors_of_cfs(quota_text, small_file(path_buffer, file_buffer));
}

// The least quota of the group at `path` (under `dir` of `root`) and of
// every parent up to the root itself.
unsigned least_quota_along(std::string_view root, std::string_view dir, std::string_view path)
{
    unsigned least = no_cpu_quota;
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    for (;;) {
        least = std::min(least, quota_of_group(root, dir, path));
        if (path.empty())
            return least;
        const std::size_t slash = path.rfind('/');
        path = slash == std::string_view::npos ? std::string_view() : head(path, slash);
    }
}

}  // namespace

unsigned processors_of_cpu_max(std::string_view text)
{
    text = without_line_end(text);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return no_cpu_quota;
    return processors_of(head(text, blank), tail(text, blank + 1));
}

unsigned processors_of_cfs(std::string_view quota, std::string_view period)
{
    return processors_of(without_line_end(quota), without_line_end(period));
}

cgroup_places cgroup_places_of(std::string_view proc_self_cgroup)
{
    cgroup_places places;
    while (!proc_self_cgroup.empty()) {
        const std::size_t end = proc_self_cgroup.find('\n');
        const std::string_view line = head(proc_self_cgroup, end);
        proc_self_cgroup.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
        // "id:controllers:path"; the path may hold colons itself.
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            continue;
        const std::string_view id = head(line, first);
        const std::string_view controllers = head(tail(line, first + 1), second - first - 1);
        const std::string_view path = tail(line, second + 1);
        if (path.empty() || path.front() != '/')
            continue;
        if (id == "0" && controllers.empty())
            places.v2_path = path;
        else if (lists(controllers, "cpu"))
            places.v1_controllers = controllers, places.v1_path = path;
    }
    return places;
}

unsigned cpu_quota_processors(const char* proc_self_cgroup, const char* cgroup_root)
{
    static char groups[4096];
    const cgroup_places places = cgroup_places_of(small_file(proc_self_cgroup, groups));
    unsigned least = no_cpu_quota;
    if (!places.v2_path.empty())
        least = least_quota_along(cgroup_root, {}, places.v2_path);
    if (!places.v1_controllers.empty())
        least = std::min(least, least_quota_along(cgroup_root, places.v1_controllers,
                                                  places.v1_path));
    return least;
}
