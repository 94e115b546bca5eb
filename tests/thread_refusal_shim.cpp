// Loaded into wordrows with LD_PRELOAD, this makes pthread_create refuse
// (EAGAIN, as the system says when it is out of threads or memory) the
// n-th thread the process asks for, n being WORDROWS_SHIM_REFUSE_THREAD
// (from 1); the others start as usual. It creates the file that
// WORDROWS_SHIM_MARK names when it refuses, so a test can tell that the
// shim was in effect.

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

void mark_in_effect()
{
    const char* mark = std::getenv("WORDROWS_SHIM_MARK");
    if (mark == nullptr)
        return;
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument)
{
    static std::atomic<long> calls{0};
    const char* refused = std::getenv("WORDROWS_SHIM_REFUSE_THREAD");
    if (refused != nullptr && ++calls == std::atol(refused)) {
        mark_in_effect();
        return EAGAIN;
    }
    static const auto next = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}
