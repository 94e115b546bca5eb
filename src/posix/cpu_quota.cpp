#include "cpu_quota.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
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

// A file's whole text, in memory from malloc; empty when the file cannot
// be read or is no regular file (a FIFO there would block the run).
struct file_text {
    char* data = nullptr;
    std::size_t size = 0;

    file_text() = default;
    file_text(const file_text&) = delete;
    file_text& operator=(const file_text&) = delete;
    ~file_text() { std::free(data); }
    std::string_view text() const { return {data, size}; }
};

// Room grows by doubling from a page, the piece /proc hands out a read.
constexpr std::size_t first_file_room = 4096;

bool read_whole(int fd, file_text* file)
{
    std::size_t room = 0;
    for (;;) {
        if (file->size == room) {
            room = room == 0 ? first_file_room : 2 * room;
            char* grown = static_cast<char*>(std::realloc(file->data, room));
            if (grown == nullptr)
                return false;
            file->data = grown;
        }
        const ssize_t n = ::read(fd, file->data + file->size, room - file->size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        file->size += static_cast<std::size_t>(n);
    }
}

void read_file_text(const char* path, file_text* file)
{
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !read_whole(fd, file))
        file->size = 0;
    ::close(fd);
}

// A path the system can open is shorter than PATH_MAX.
#ifdef PATH_MAX
constexpr std::size_t path_room = PATH_MAX;
#else
constexpr std::size_t path_room = 4096;
#endif

// `base``relative`/`name`, NUL-terminated, in `to`; false when too long.
bool join_path(char (&to)[path_room], std::string_view base, std::string_view relative,
               std::string_view name)
{
    std::size_t at = 0;
    const std::string_view parts[] = {base, relative, "/", name};
    for (std::string_view part : parts) {
        if (part.size() >= path_room - at)
            return false;
        std::copy(part.begin(), part.end(), to + at);
        at += part.size();
    }
    to[at] = '\0';
    return true;
}

char path_buffer[path_room];

// Reads the file `name` of the group at `relative` below `dir`.
void read_group_file(std::string_view dir, std::string_view relative, std::string_view name,
                     file_text* file)
{
    if (join_path(path_buffer, dir, relative, name))
        read_file_text(path_buffer, file);
}

// The quota that one group's files set, in v2's cpu.max or in v1's
// cpu.cfs_quota_us over cpu.cfs_period_us.
unsigned quota_of_group(std::string_view dir, std::string_view relative, bool v1)
{
    if (!v1) {
        file_text max;
        read_group_file(dir, relative, "cpu.max", &max);
        return processors_of_cpu_max(max.text());
    }
    file_text quota, period;
    read_group_file(dir, relative, "cpu.cfs_quota_us", &quota);
    read_group_file(dir, relative, "cpu.cfs_period_us", &period);
    return processors_of_cfs(quota.text(), period.text());
}

// The least quota of the group at `relative` below the directory `dir` and
// of every parent up to `dir` itself.
unsigned least_quota_along(std::string_view dir, std::string_view relative, bool v1)
{
    unsigned least = no_cpu_quota;
    while (!relative.empty() && relative.back() == '/')
        relative.remove_suffix(1);
    for (;;) {
        least = std::min(least, quota_of_group(dir, relative, v1));
        if (relative.empty())
            return least;
        const std::size_t slash = relative.rfind('/');
        relative = slash == std::string_view::npos ? std::string_view() : head(relative, slash);
    }
}

// Whether a part of the slash-separated `path` is "..".
bool climbs(std::string_view path)
{
    for (;;) {
        const std::size_t slash = path.find('/');
        if (head(path, slash) == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        path.remove_prefix(slash + 1);
    }
}

// The character of a mountinfo field at `at`, an escape (a backslash and
// three octal digits) undone, in *c; returns where the next one starts.
std::size_t next_mount_char(std::string_view field, std::size_t at, char* c)
{
    unsigned code = 0;
    std::size_t digits = 0;
    if (field[at] == '\\')
        for (; digits < 3 && at + 1 + digits < field.size(); ++digits) {
            const char d = field[at + 1 + digits];
            if (d < '0' || d > '7')
                break;
            code = code * 8 + static_cast<unsigned>(d - '0');
        }
    if (digits < 3) {
        *c = field[at];
        return at + 1;
    }
    *c = static_cast<char>(code);
    return at + 4;
}

// Whether the mount root `root` (escaped) holds the group at `path`: it is
// `path` or one of its parents. *held_at is where the group's path below
// the root starts.
bool root_holds(std::string_view root, std::string_view path, std::size_t* held_at)
{
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    std::size_t j = 0;
    for (std::size_t i = 0; i < root.size(); ++j) {
        char c;
        i = next_mount_char(root, i, &c);
        if (j == path.size() || path[j] != c)
            return false;
    }
    if (j != path.size() && path[j] != '/')
        return false;
    *held_at = j;
    return true;
}

// The next blank-separated field of `line`, taken off its front.
std::string_view next_field(std::string_view* line)
{
    const std::size_t blank = line->find(' ');
    const std::string_view field = head(*line, blank);
    line->remove_prefix(blank == std::string_view::npos ? line->size() : blank + 1);
    return field;
}

// The quota of one hierarchy's groups along `path`, from its mount, or
// from under `cgroup_root` when the mounts do not list it.
unsigned quota_of_hierarchy(std::string_view mountinfo, std::string_view cgroup_root, bool v1,
                            std::string_view controllers, std::string_view path)
{
    static char dir[path_room];
    group_place place;
    switch (find_group_mount(mountinfo, v1, path, &place)) {
    case mount_search::outside:
        return no_cpu_quota;
    case mount_search::found:
        if (unescape_mount_field(place.mount, dir, sizeof dir) == sizeof dir)
            return no_cpu_quota;
        return least_quota_along(dir, place.relative, v1);
    case mount_search::not_listed:
        break;
    }
    if (!v1)
        return least_quota_along(cgroup_root, path, v1);
    if (!join_path(dir, cgroup_root, {}, controllers))
        return no_cpu_quota;
    return least_quota_along(dir, path, v1);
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

cgroup_membership cgroup_membership_of(std::string_view proc_self_cgroup)
{
    cgroup_membership groups;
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
        if (path.empty() || path.front() != '/' || climbs(path))
            continue;
        if (id == "0" && controllers.empty())
            groups.v2_path = path;
        else if (lists(controllers, "cpu"))
            groups.v1_controllers = controllers, groups.v1_path = path;
    }
    return groups;
}

mount_search find_group_mount(std::string_view mountinfo, bool v1_cpu,
                              std::string_view group_path, group_place* place)
{
    mount_search result = mount_search::not_listed;
    std::size_t closest = 0;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        std::string_view line = head(mountinfo, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
        // "id parent major:minor root mount-point options [optional...] - type source super-options"
        for (int skipped = 0; skipped < 3; ++skipped)
            next_field(&line);
        const std::string_view root = next_field(&line);
        const std::string_view mount = next_field(&line);
        next_field(&line);
        std::string_view field;
        do
            field = next_field(&line);
        while (!field.empty() && field != "-");
        const std::string_view type = next_field(&line);
        next_field(&line);
        const std::string_view options = next_field(&line);
        const bool wanted = v1_cpu ? type == "cgroup" && lists(options, "cpu") : type == "cgroup2";
        if (!wanted || root.empty() || mount.empty())
            continue;
        if (result == mount_search::not_listed)
            result = mount_search::outside;
        std::size_t held_at = 0;
        if (!root_holds(root, group_path, &held_at) ||
            (result == mount_search::found && held_at <= closest))
            continue;
        result = mount_search::found;
        closest = held_at;
        *place = {mount, tail(group_path, held_at)};
    }
    return result;
}

std::size_t unescape_mount_field(std::string_view field, char* to, std::size_t size)
{
    std::size_t length = 0;
    for (std::size_t at = 0; at < field.size(); ++length) {
        if (length + 1 >= size)
            return size;
        at = next_mount_char(field, at, &to[length]);
    }
    to[length] = '\0';
    return length;
}

unsigned cpu_quota_processors(const char* proc_self_cgroup, const char* mountinfo,
                              const char* cgroup_root)
{
    file_text groups_file;
    read_file_text(proc_self_cgroup, &groups_file);
    const cgroup_membership groups = cgroup_membership_of(groups_file.text());
    if (groups.v2_path.empty() && groups.v1_path.empty())
        return no_cpu_quota;
    file_text mounts;
    read_file_text(mountinfo, &mounts);
    unsigned least = no_cpu_quota;
    if (!groups.v2_path.empty())
        least = quota_of_hierarchy(mounts.text(), cgroup_root, false, {}, groups.v2_path);
    if (!groups.v1_path.empty())
        least = std::min(least, quota_of_hierarchy(mounts.text(), cgroup_root, true,
                                                   groups.v1_controllers, groups.v1_path));
    return least;
}
