#include "file_io.hpp"
#include "process_setup.hpp"
#include "ring_io.hpp"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// Files of 2 GiB and more are opened, sized by fstat and read at offsets
// past 2 GiB; with a 32-bit off_t, open refuses them. The build asks for
// the 64-bit off_t on 32-bit systems (wordrows_large_files).
static_assert(sizeof(off_t) == 8, "a 32-bit build without _FILE_OFFSET_BITS=64");

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_read_only(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Whether the output is the object the input reads, so that writing it
// would change what is still to be read: the same regular file, the same
// pipe or FIFO (whose reader would then read its own text, and never find
// the end while it holds a write end), or the same block device, also
// through another device node. A character device (the null device, a
// terminal) keeps nothing that the writing could destroy, and a terminal
// named twice is a plain way to type words and see them.
bool is_input_itself(const struct stat& out, const struct stat& in)
{
    if (S_ISBLK(out.st_mode))
        return S_ISBLK(in.st_mode) && out.st_rdev == in.st_rdev;
    return (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode)) && same_file(out, in);
}

// An output that must not be written: a directory or the input itself.
bool is_forbidden_output(const struct stat& out, const struct stat& in)
{
    return S_ISDIR(out.st_mode) || is_input_itself(out, in);
}

int open_retrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The identities a new output is checked against: the input, which it
// must not be, and standard output's file, if standard output is open for
// writing (a closed one leaves its number to the files opened here).
struct output_checks {
    struct stat input;
    struct stat standard_output;
    bool standard_output_writable;
};

bool is_writable_descriptor(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Opens an output file that already exists, checks it and only then
// empties it, so a refused file keeps its contents. The file that standard
// output writes to is not opened again: standard output itself is the
// output.
int open_existing_output(const char* path, const output_checks& checks)
{
    int fd = open_retrying(path, O_WRONLY, 0);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || is_forbidden_output(st, checks.input) || is_read_only(st)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    if (checks.standard_output_writable && same_file(st, checks.standard_output)) {
        ::close(fd);
        return STDOUT_FILENO;
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

#ifdef PATH_MAX
constexpr std::size_t path_room = PATH_MAX;
#else
constexpr std::size_t path_room = 4096;
#endif

// The name the symbolic link `link` holds, made relative to the link's
// directory, in `target`; false (with errno) when it cannot be read.
bool link_target(const char* link, char (&target)[path_room])
{
    char text[path_room];
    const ssize_t n = ::readlink(link, text, sizeof text);
    if (n < 0)
        return false;
    std::size_t dir = 0;
    if (n > 0 && text[0] != '/')
        for (std::size_t i = 0; link[i] != '\0'; ++i)
            if (link[i] == '/')
                dir = i + 1;
    const auto length = static_cast<std::size_t>(n);
    if (dir + length >= path_room) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(target, link, dir);
    std::memcpy(target + dir, text, length);
    target[dir + length] = '\0';
    return true;
}

// Creates the file a symbolic link names that is not there yet, as a
// shell's > would: with O_EXCL on the link's target, followed through
// further links, so that a file that appears there meanwhile is opened as
// an existing one, with its checks (a read-only one is refused, even for
// root).
int create_through_link(const char* path, const output_checks& checks)
{
    char names[2][path_room];
    const char* link = path;
    // As many links as Linux follows in one name.
    for (int hop = 0; hop < 40; ++hop) {
        char(&target)[path_room] = names[hop % 2];
        if (!link_target(link, target))
            return -1;
        const int fd = open_retrying(target, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat st;
        if (::lstat(target, &st) != 0)
            return -1;
        if (!S_ISLNK(st.st_mode))
            return open_existing_output(path, checks);
        link = target;
    }
    errno = ELOOP;
    return -1;
}

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT). An error or
// a hang-up counts as ready: the call made next reports it. Where poll is
// refused (a seccomp filter) a pause of a millisecond stands in for it.
void wait_until_ready(int fd, short events)
{
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, -1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const timespec pause{0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Whether a read or write on `fd` that failed with errno is to be made
// again: it was interrupted, or the descriptor is non-blocking (standard
// output may be left so by a parent) and was not ready; it is waited for
// then, for `events`, as a blocking call would have waited.
bool can_retry(int fd, short events)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    wait_until_ready(fd, events);
    return true;
}

// The send buffer of a socket, in bytes; 0 when it cannot be read.
std::size_t send_buffer_of(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 || size <= 0)
        return 0;
    return static_cast<std::size_t>(size);
}

// Writes all `size` bytes to `fd`, retrying short and interrupted writes
// and waiting while a non-blocking descriptor takes no more. A seqpacket or
// datagram socket sends each write as one record and refuses (EMSGSIZE) one
// it cannot hold whole: its send buffer less the kernel's bookkeeping, or a
// datagram protocol's own limit. The bytes then go out in records of half
// the send buffer, halved again while refused.
bool write_fully(int fd, const char* data, std::size_t size)
{
    std::size_t most = size;
    while (size > 0) {
        const std::size_t piece = size < most ? size : most;
        ssize_t n = ::write(fd, data, piece);
        if (n < 0 && errno == EMSGSIZE) {
            const std::size_t half_buffer = send_buffer_of(fd) / 2;
            most = half_buffer != 0 && half_buffer < piece ? half_buffer : piece / 2;
            if (most == 0)
                return false;
            continue;
        }
        if (n < 0 && can_retry(fd, POLLOUT))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What fills a closed standard descriptor: an object that no name leads
// to, so that naming /dev/stdin or /dev/stdout as a file finds it closed
// still, and on which every read and write fails, as on the closed one. On
// Linux an epoll instance is such an object. Elsewhere the null device
// serves, opened the other way round from the descriptor's use.
int open_placeholder(int fd)
{
#ifdef __linux__
    (void)fd;
    return ::epoll_create1(0);
#else
    return open_retrying("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY, 0);
#endif
}

// Whether `path` leads to the very socket `socket` is.
bool names_socket(const char* path, const struct stat& socket)
{
    struct stat named;
    return ::stat(path, &named) == 0 && S_ISSOCK(named.st_mode) && same_file(named, socket);
}

// A socket has no name to open: Linux refuses /dev/stdin, /dev/fd/0 and
// /proc/self/fd/0 with ENXIO when standard input is one (a datagram or
// seqpacket socket from a parent, inetd or systemd). A name that leads to
// the very socket standard input is gets a copy of that descriptor.
int open_standard_input_socket(const char* path)
{
    struct stat standard;
    if (::fstat(STDIN_FILENO, &standard) != 0 || !names_socket(path, standard)) {
        errno = ENXIO;
        return -1;
    }
    return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
}

// Linux refuses /dev/stdout, /dev/fd/1 and /proc/self/fd/1 with ENXIO
// too when standard output is a socket (an inetd service's connection, a
// systemd unit's journal stream). A name that leads to the very socket
// standard output is, open for writing, is written through standard
// output, as the file standard output writes to is.
int open_standard_output_socket(const char* path, const output_checks& checks)
{
    if (!checks.standard_output_writable || !names_socket(path, checks.standard_output)) {
        errno = ENXIO;
        return -1;
    }
    return STDOUT_FILENO;
}

bool is_record_socket(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
           (type == SOCK_DGRAM || type == SOCK_SEQPACKET);
}

// One read; of a record socket, one record, whose true length MSG_TRUNC
// reports even when the buffer held less.
ssize_t read_once(const input_stream& in, unsigned char* buffer, std::size_t size)
{
    if (in.records)
        return ::recv(in.handle, buffer, size, MSG_TRUNC);
    return ::read(in.handle, buffer, size);
}

}  // namespace

bool open_standard_descriptors()
{
    // The lower numbers are open by now, so the lowest free one is fd.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (open_placeholder(fd) != fd)
            return false;
    }
    return true;
}

bool open_input(const char* path, input_stream* in)
{
    int fd = open_retrying(path, O_RDONLY, 0);
    if (fd < 0 && errno == ENXIO)
        fd = open_standard_input_socket(path);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
#ifdef F_SETPIPE_SZ
    // A larger pipe lets the writer on the other end go on while a long
    // write of the output keeps this side from reading; refused, it stays.
    // 1 MiB is the most Linux grants a process without privileges by
    // default (/proc/sys/fs/pipe-max-size).
    if (S_ISFIFO(st.st_mode))
        ::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);
#endif
    in->handle = fd;
    in->sized = S_ISREG(st.st_mode) && st.st_size > 0;
    in->size = in->sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    in->records = S_ISSOCK(st.st_mode) && is_record_socket(fd);
    in->failed = false;
    return true;
}

bool open_output(const char* path, const input_stream& in, output_stream* out)
{
    output_checks checks;
    if (::fstat(in.handle, &checks.input) != 0)
        return false;
    checks.standard_output_writable =
        is_writable_descriptor(STDOUT_FILENO) && ::fstat(STDOUT_FILENO, &checks.standard_output) == 0;

    // A new file needs no checks. O_EXCL tells a new file from an existing
    // one without a race; an existing name is opened without O_TRUNC.
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST)
        fd = open_existing_output(path, checks);
    // A symbolic link to a file not there yet is an existing name to O_EXCL
    // (EEXIST); the open above then finds no file behind it (ENOENT).
    if (fd < 0 && errno == ENOENT)
        fd = create_through_link(path, checks);
    if (fd < 0 && errno == ENXIO)
        fd = open_standard_output_socket(path, checks);
    if (fd < 0)
        return false;
    out->handle = fd;
    out->standard_output = fd == STDOUT_FILENO && checks.standard_output_writable;
    out->failed = false;
    return true;
}

std::size_t read_some(input_stream* in, unsigned char* buffer, std::size_t size)
{
    ssize_t n;
    do {
        n = read_once(*in, buffer, size);
    } while (n < 0 && can_retry(in->handle, POLLIN));
    if (n < 0 || static_cast<std::size_t>(n) > size) {
        in->failed = true;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

bool reads_at_offsets(input_stream* in)
{
    if (!in->sized)
        return false;
    unsigned char first;
    ssize_t n;
    do {
        n = ::pread(in->handle, &first, 1, 0);
    } while (n < 0 && can_retry(in->handle, POLLIN));
    if (n < 0 && errno != ESPIPE)
        in->failed = true;
    return n >= 0;
}

bool input_ready(const input_stream& in)
{
    pollfd p{in.handle, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    // An error or a hang-up is ready too: the read reports it. A poll that
    // fails tells nothing, so the text held is written before a read that may wait.
    return n > 0;
}

bool read_at(const input_stream& in, std::uint64_t offset, unsigned char* buffer,
             std::size_t size, std::size_t* got)
{
    *got = 0;
    while (*got < size) {
        ssize_t n = ::pread(in.handle, buffer + *got, size - *got,
                            static_cast<off_t>(offset + *got));
        if (n < 0 && can_retry(in.handle, POLLIN))
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(output_stream* out, const char* data, std::size_t size)
{
    if (write_fully(out->handle, data, size))
        return true;
    out->failed = true;
    return false;
}

bool write_pieces(output_stream* out, const write_piece* pieces, std::size_t count)
{
    // One writev for the lot, retried as write_fully retries a write. What
    // a short one leaves of a piece goes out through write_all; the pieces
    // after it go in the next writev.
    for (;;) {
        for (; count > 0 && pieces->size == 0; --count)
            ++pieces;
        if (count == 0)
            return true;
        // 64 pieces a call, on the stack: more than the row writer hands
        // over at once and far below IOV_MAX (1024 on Linux); a longer list
        // goes out in several calls.
        constexpr std::size_t max_batch = 64;
        iovec vectors[max_batch];
        const std::size_t batch = count < max_batch ? count : max_batch;
        for (std::size_t i = 0; i < batch; ++i)
            vectors[i] = {const_cast<char*>(pieces[i].data), pieces[i].size};
        ssize_t n = ::writev(out->handle, vectors, static_cast<int>(batch));
        if (n < 0 && errno == EMSGSIZE) {
            // Too long for one record: the batch goes out piece by piece.
            for (const write_piece* end = pieces + batch; pieces != end; ++pieces, --count)
                if (!write_all(out, pieces->data, pieces->size))
                    return false;
            continue;
        }
        if (n < 0 && can_retry(out->handle, POLLOUT))
            continue;
        if (n <= 0) {
            out->failed = true;
            return false;
        }
        auto done = static_cast<std::size_t>(n);
        for (; count > 0 && done >= pieces->size; --count)
            done -= pieces++->size;
        if (done > 0) {
            if (!write_all(out, pieces->data + done, pieces->size - done))
                return false;
            ++pieces;
            --count;
        }
    }
}

bool close_output(output_stream* out)
{
    // Standard output stays open for the report; closing a copy of it
    // reports what a close would (an NFS file is written back then).
    if (out->standard_output) {
        int copy = ::dup(STDOUT_FILENO);
        if (copy < 0 || (::close(copy) != 0 && errno != EINTR))
            out->failed = true;
        return !out->failed;
    }
    // A close interrupted by a signal must not be retried on Linux: the
    // descriptor is gone either way.
    if (::close(out->handle) != 0 && errno != EINTR)
        out->failed = true;
    out->handle = -1;
    return !out->failed;
}

void write_message(const char* data, std::size_t size)
{
    write_fully(STDOUT_FILENO, data, size);
}

void ignore_write_signals()
{
    // Where sigaction is refused (a seccomp filter) the signal is blocked
    // instead, which leaves the failing write its error just as well; the
    // workers, not started yet, inherit the mask.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t refused;
    sigemptyset(&refused);
    const int signals[] = {SIGPIPE, SIGXFSZ};
    for (int signal : signals)
        if (::sigaction(signal, &ignore, nullptr) != 0)
            sigaddset(&refused, signal);
    ::sigprocmask(SIG_BLOCK, &refused, nullptr);
}
