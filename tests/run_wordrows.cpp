/*
 * Runs a program as a child process with chosen arguments, environment, streams and limits, and
 * collects what it writes and how it ends. The calling thread prepares strings and channels,
 * forks, then reads both outputs while a second thread feeds standard input, so that neither
 * process waits on the other with a full pipe. One deadline covers the reading and the wait for
 * the exit; past it the child is killed. A separate writer feeds a FIFO from its own thread, and
 * its finish() frees that thread when no reader came.
 */
#include "run_wordrows.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A variable set to the empty string counts as unset and gives the fallback.
std::string env_or(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Reads the pipes (a descriptor of -1 is skipped) to their ends without
// letting either fill up, and closes them. Returns false when `deadline`
// passed first.
bool drain(int out_fd, int err_fd, std::string* out, std::string* err,
           std::chrono::steady_clock::time_point deadline)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so with 0.9 ms left the count is 0 and the deadline counts as
        // passed.
        if (left.count() <= 0) {
            for (pollfd& f : fds)
                if (f.fd >= 0)
                    ::close(f.fd);
            return false;
        }
        // Waits at most a second at a time, which also keeps the value within an int; a poll that
        // times out leaves revents at 0 and the loop looks at the deadline again.
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a hang-up without data must reach the read
            // below, which then reports the end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // Room for a whole record of a seqpacket socket, which a
            // shorter read would cut.
            static thread_local char buffer[1024 * 1024];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // The end and a read error both finish this stream; an interrupted read is tried
                // again in the next round.
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

// Waits for the child; kills it once `deadline` has passed.
int wait_child(pid_t pid, std::chrono::steady_clock::time_point deadline, bool* timed_out)
{
    int status = 0;
    for (;;) {
        // Asked before the clock is looked at, so a child that has already exited is not reported
        // as timed out, even with a deadline of now.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) {
            *timed_out = true;
            ::kill(pid, SIGKILL);
            // The killed child must still be reaped, and its status then names SIGKILL.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A channel for standard input: a pipe, in packet mode if asked, or a
// seqpacket socket pair. Returns false when the system refuses it.
bool make_input_channel(run_options::input_kind kind, int fds[2])
{
    // In each case fds[0] goes to the child and fds[1] to the feeder; both ends of a socket pair
    // are alike, so the same roles work there.
    switch (kind) {
    case run_options::input_kind::pipe:
        return ::pipe2(fds, O_CLOEXEC) == 0;
    case run_options::input_kind::packet_pipe:
        // O_DIRECT makes each write of up to PIPE_BUF bytes a packet of its own, and one read
        // returns no more than one packet.
        return ::pipe2(fds, O_CLOEXEC | O_DIRECT) == 0;
    case run_options::input_kind::seqpacket_socket:
        return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
    }
    return false;
}

// A channel for the captured standard output: a pipe or a socket pair.
bool make_output_channel(run_options::output_kind kind, int fds[2])
{
    switch (kind) {
    case run_options::output_kind::pipe:
        return ::pipe2(fds, O_CLOEXEC) == 0;
    case run_options::output_kind::stream_socket:
        return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    case run_options::output_kind::seqpacket_socket:
        return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
    }
    return false;
}

std::vector<std::string> child_argv(const std::vector<std::string>& args, const run_options& options)
{
    // Taken as it is, without wrapper or program name, so a test can pass an unusual argv[0] or no
    // arguments at all.
    if (options.raw_argv)
        return *options.raw_argv;
    std::vector<std::string> argv;
    std::string wrapper = env_or("WORDROWS_EXE_WRAPPER", "");
    if (!wrapper.empty()) {
        // Split at white space only, with no quoting: a wrapper of "tool -q" gives "tool", "-q",
        // then the program name and the arguments.
        std::istringstream words(wrapper);
        for (std::string w; words >> w;)
            argv.push_back(w);
    }
    argv.push_back(wordrows_program_name());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Whether `entry` ("NAME=value") names a variable that one of `entries` sets.
bool replaced_by(std::string_view entry, const std::vector<std::string>& entries)
{
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
        return false;
    // The '=' is kept in the name, so "HOME=/a" is replaced by "HOME=/b" but not by "HOMEPAGE=x".
    const std::string_view name = entry.substr(0, equals + 1);
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.starts_with(name); });
}

}  // namespace

std::string wordrows_program_name()
{
    return env_or("WORDROWS_EXE", WORDROWS_EXE_PATH);
}

bool testing_windows_build()
{
    return env_or("WORDROWS_TARGET_WINDOWS", "0") == "1";
}

run_result run_wordrows(const std::vector<std::string>& args, const run_options& options)
{
    std::vector<std::string> argv_strings = child_argv(args, options);
    // The file to execute: the wrapper, or the executable itself.
    std::string program = options.raw_argv || argv_strings.empty() ? wordrows_program_name()
                                                                   : argv_strings.front();
    std::vector<char*> argv;
    // These pointers lead into argv_strings, which must not change or go away before the exec;
    // env_strings is used in the same way.
    for (std::string& s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    // Inherited entries that extra_env sets again are left out, since a duplicate name would leave
    // it to the program which value it finds.
    for (char** e = environ; *e != nullptr; ++e)
        if (!replaced_by(*e, options.extra_env))
            env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), options.extra_env.begin(), options.extra_env.end());
    std::vector<char*> envp;
    for (std::string& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // Every descriptor made here is closed on exec; dup2 clears the flag on
    // the child's copies, so no stray end of a pipe stays open in it.
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    if (!make_output_channel(options.stdout_kind, out_pipe) || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        (options.stdin_bytes && !make_input_channel(options.stdin_kind, in_pipe)))
        throw std::runtime_error("pipe failed");
    if (options.stdout_nonblocking) {
        // A page, where the system allows it; a full pipe of the default
        // size comes often enough too.
        ::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
        // The flag belongs to the open file description, which dup2 shares, so the child's
        // standard output is non-blocking too.
        if (::fcntl(out_pipe[1], F_SETFL, ::fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot make the pipe non-blocking");
    }
    bool capture_out = !options.stdout_path && !options.stdout_reader_gone && !options.stdout_closed;
    int stdout_fd = out_pipe[1];
    if (options.stdout_path) {
        // If several are set, the first in this order wins. There is no O_CREAT, so the file must
        // exist already.
        const int mode = options.stdout_read_only    ? O_RDONLY
                         : options.stdout_read_write ? O_RDWR
                         : options.stdout_append     ? O_WRONLY | O_APPEND
                                                     : O_WRONLY;
        stdout_fd = ::open(options.stdout_path->c_str(), mode | O_CLOEXEC);
        if (stdout_fd < 0)
            throw std::runtime_error("cannot open " + *options.stdout_path);
    }
    // Done before the fork, so that with stdout_reader_gone the pipe has no reader from the
    // child's first write on. The -1 makes drain skip it.
    if (!capture_out) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    // Set before the fork, so the time the program takes to start counts as well.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(stdout_fd, STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (options.stdin_bytes)
            ::dup2(in_pipe[0], STDIN_FILENO);
        // The closes follow the dup2 calls, which would otherwise open the same numbers again.
        if (options.stdout_closed)
            ::close(STDOUT_FILENO);
        if (options.stdin_closed)
            ::close(STDIN_FILENO);
        if (options.stderr_closed)
            ::close(STDERR_FILENO);
        // stdout_path was opened before this and is relative to the parent's directory. A failure
        // here or in the exec shows as exit status 127.
        if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0)
            ::_exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        // The signal mask survives an exec, so a signal blocked in the calling thread would stay
        // blocked in the program.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The limits come last and also hold across the exec; soft and hard values are equal, so
        // an unprivileged program cannot raise them.
        if (options.file_size_limit) {
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit) {
            rlimit limit{*options.address_space_limit, *options.address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.stack_limit) {
            rlimit limit{*options.stack_limit, *options.stack_limit};
            ::setrlimit(RLIMIT_STACK, &limit);
        }
        ::execvpe(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent's copies of the write ends must go, or drain would never see the end of either
    // output.
    if (stdout_fd != out_pipe[1])
        ::close(stdout_fd);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    std::thread feeder;
    if (options.stdin_bytes) {
        ::close(in_pipe[0]);
        // The descriptor is copied and feed_pieces closes it; options is held by reference, which
        // the join before the return allows.
        feeder = std::thread([&options, fd = in_pipe[1]] {
            feed_pieces(fd, *options.stdin_bytes, {options.stdin_pieces});
        });
    }

    run_result result;
    bool drained = drain(out_pipe[0], err_pipe[0], &result.out, &result.err, deadline);
    // If drain ran out of time, a deadline of now makes wait_child kill a child that is still
    // running.
    int status = wait_child(pid, drained ? deadline : std::chrono::steady_clock::now(),
                            &result.timed_out);
    // Joined only after the child is reaped: with its reading end closed, a feeder still writing
    // gets EPIPE and finishes.
    if (feeder.joinable())
        feeder.join();
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// The thread starts during initialisation and uses the other members, so the class must declare
// them before thread_. It holds this, so the object must stay in place until finish() has joined.
fifo_writer::fifo_writer(std::string path, std::string bytes, feed_plan plan)
    : path_(std::move(path)), bytes_(std::move(bytes)), plan_(std::move(plan)),
      thread_([this] { run(); })
{
}

// A second call finds nothing to join and returns at once.
void fifo_writer::finish()
{
    if (!thread_.joinable())
        return;
    // A reader that never came: opening and closing the other end lets the
    // thread's open return, and its writes then fail with EPIPE.
    if (!opened_) {
        // With O_NONBLOCK a FIFO opens for reading at once, even without a writer, so this cannot
        // hang.
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    thread_.join();
}

void fifo_writer::run()
{
    // Blocks until a reader opens the FIFO. opened_ is set even if the open fails, since finish()
    // then has nothing to release.
    int fd = ::open(path_.c_str(), O_WRONLY);
    opened_ = true;
    if (fd >= 0)
        feed_pieces(fd, bytes_, plan_);
}
