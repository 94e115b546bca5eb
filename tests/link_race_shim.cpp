// Loaded into wordrows with LD_PRELOAD, this makes a file appear behind a
// dangling symbolic link just after the program found none there: when an
// open of the name WORDROWS_SHIM_LINK fails with ENOENT, it creates the
// link's target WORDROWS_SHIM_TARGET, holding the bytes "kept\n" and
// read-only, before it returns. It creates the file that WORDROWS_SHIM_MARK
// names when it does, so a test can tell that the shim was in effect.

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using open_fn = int (*)(const char*, int, ...);

// Whether the file could be made with these bytes (the test looks at them).
bool make_file(open_fn real, const char* path, mode_t mode, const char* text)
{
    const int fd = real(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<std::size_t>(size)) == size;
    return ::close(fd) == 0 && written;
}

int open_and_race(open_fn real, const char* path, int flags, mode_t mode)
{
    const int fd = real(path, flags, mode);
    const char* link = std::getenv("WORDROWS_SHIM_LINK");
    const char* target = std::getenv("WORDROWS_SHIM_TARGET");
    if (fd >= 0 || errno != ENOENT || link == nullptr || target == nullptr ||
        std::strcmp(path, link) != 0)
        return fd;
    const char* mark = std::getenv("WORDROWS_SHIM_MARK");
    if (make_file(real, target, 0444, "kept\n") && mark != nullptr)
        make_file(real, mark, 0600, "");
    errno = ENOENT;
    return fd;
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = reinterpret_cast<open_fn>(::dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_and_race(real, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const auto real = reinterpret_cast<open_fn>(::dlsym(RTLD_NEXT, "open64"));
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_and_race(real, path, flags, mode);
}
