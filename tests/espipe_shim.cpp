// Loaded into wordrows with LD_PRELOAD, this makes every read at an offset
// fail as not seekable (ESPIPE), the way a FUSE stream file answers one.
// It creates the file that WORDROWS_SHIM_MARK names when it does, so a
// test can tell that the shim was in effect.

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

ssize_t refuse_offset_read()
{
    if (const char* mark = std::getenv("WORDROWS_SHIM_MARK")) {
        int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    errno = ESPIPE;
    return -1;
}

}  // namespace

extern "C" ssize_t pread(int, void*, size_t, off_t)
{
    return refuse_offset_read();
}

extern "C" ssize_t pread64(int, void*, size_t, off64_t)
{
    return refuse_offset_read();
}
