// Loaded into wordrows with LD_PRELOAD, this cuts every read, pread,
// write and writev on the files that WORDROWS_SHIM_FILES names (paths
// separated by ':') to a random length short of what was asked, 1 byte at
// least, as a pipe, a device or a network file system may. Other
// descriptors (standard output, files under /proc) are left alone unless
// they are one of those files. It creates the file that WORDROWS_SHIM_MARK
// names when it cuts a call, so a test can tell that the shim was in effect.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether `fd` is one of the files that WORDROWS_SHIM_FILES names, by
// device and inode. A name that does not exist yet (an output still to be
// created) matches nothing.
bool is_named_file(int fd)
{
    const char* names = std::getenv("WORDROWS_SHIM_FILES");
    struct stat open_file;
    if (names == nullptr || ::fstat(fd, &open_file) != 0)
        return false;
    while (*names != '\0') {
        const std::size_t length = std::strcspn(names, ":");
        char name[4096];
        if (length < sizeof name) {
            std::memcpy(name, names, length);
            name[length] = '\0';
            struct stat named;
            if (::stat(name, &named) == 0 && named.st_dev == open_file.st_dev &&
                named.st_ino == open_file.st_ino)
                return true;
        }
        names += length;
        if (*names == ':')
            ++names;
    }
    return false;
}

void mark_in_effect()
{
    static std::atomic<bool> marked{false};
    const char* mark = std::getenv("WORDROWS_SHIM_MARK");
    if (mark == nullptr || marked.exchange(true))
        return;
    int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// A random number, the same sequence in every run (splitmix64 over a
// counter, so threads may draw at once).
std::uint64_t next_random()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t z = (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// The length a call on `fd` of `size` bytes is cut to: below `size` on
// the named files, down to 1 byte; lengths of every order of magnitude
// are as likely, so that cuts of 1 to 3 bytes come often.
std::size_t cut_length(int fd, std::size_t size)
{
    if (size < 2 || !is_named_file(fd))
        return size;
    const std::uint64_t r = next_random();
    const std::size_t most = std::min(size - 1, std::size_t{1} << (r % 17));
    mark_in_effect();
    return 1 + static_cast<std::size_t>((r >> 8) % most);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    static const auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, cut_length(fd, size));
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset)
{
    static const auto real = next_definition<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return real(fd, buffer, cut_length(fd, size), offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset)
{
    static const auto real =
        next_definition<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return real(fd, buffer, cut_length(fd, size), offset);
}

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, data, cut_length(fd, size));
}

// The pieces are cut to their first `keep` bytes: the last piece kept is
// shortened and those after it are dropped.
extern "C" ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    static const auto real =
        next_definition<ssize_t (*)(int, const struct iovec*, int)>("writev");
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    std::size_t keep = cut_length(fd, total);
    if (keep == total)
        return real(fd, pieces, count);
    std::vector<iovec> kept;
    for (int i = 0; i < count && keep > 0; ++i) {
        const std::size_t length = std::min(pieces[i].iov_len, keep);
        kept.push_back({pieces[i].iov_base, length});
        keep -= length;
    }
    return real(fd, kept.data(), static_cast<int>(kept.size()));
}
