#pragma once

// Runs the wordrows executable as a child process, for the black-box tests.
//
// The executable is the one this build made, unless the environment names
// another: WORDROWS_EXE (a path) and WORDROWS_EXE_WRAPPER (a program that
// runs it, such as wine). WORDROWS_TARGET_WINDOWS=1 says the executable is
// a Windows build, so tests of Linux-only behaviour skip themselves.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "piece_feeder.hpp"

struct run_options {
    // Limit on the size of files the child may write (RLIMIT_FSIZE), in bytes.
    std::optional<unsigned long long> file_size_limit;
    // Limit on the child's address space (RLIMIT_AS), in bytes.
    std::optional<unsigned long long> address_space_limit;
    // Limit on the main thread's stack (RLIMIT_STACK), in bytes.
    std::optional<unsigned long long> stack_limit;
    // Replaces the whole argument vector, entry 0 included; an empty vector
    // runs the program with argc == 0. Not combined with a wrapper.
    std::optional<std::vector<std::string>> raw_argv;
    // Environment entries added to the child's environment ("NAME=value"),
    // each in place of an inherited entry of the same name.
    std::vector<std::string> extra_env;
    // The child's working directory, when not the test's own.
    std::optional<std::string> working_directory;
    // Sends the child's standard output to this file (opened for writing,
    // e.g. /dev/full) in place of capturing it; `out` then stays empty.
    std::optional<std::string> stdout_path;
    // Opens stdout_path for appending, as a shell's >> does, for reading
    // only, as 1< does, or for reading and writing, as 1<> does.
    bool stdout_append = false;
    bool stdout_read_only = false;
    bool stdout_read_write = false;
    // Makes the child's standard input a pipe that these bytes are written
    // into, from a thread of their own, as `producer | wordrows` does.
    std::optional<std::string> stdin_bytes;
    // What that standard input is, and how the bytes go in: the pieces,
    // taken in turn (all at once when there are none), each one write and
    // so one record of a pipe in packet mode or a seqpacket socket, which
    // keep each record apart (a read that asks for less than a record
    // loses its rest).
    enum class input_kind { pipe, packet_pipe, seqpacket_socket };
    input_kind stdin_kind = input_kind::pipe;
    std::vector<feed_piece> stdin_pieces;
    // Starts the child with standard input, output or error closed.
    bool stdin_closed = false;
    bool stdout_closed = false;
    bool stderr_closed = false;
    // Makes the child's standard output a pipe whose reading end is closed.
    bool stdout_reader_gone = false;
    // Makes the captured standard output a non-blocking pipe (of one page
    // where the system allows it), as a parent may leave it: the child's
    // writes find it full again and again.
    bool stdout_nonblocking = false;
    // What the captured standard output is: a pipe, or a stream or
    // seqpacket socket (an inetd service's connection, a journal stream).
    enum class output_kind { pipe, stream_socket, seqpacket_socket };
    output_kind stdout_kind = output_kind::pipe;
    // A child still running after this many seconds is killed (SIGKILL) and
    // the result says timed_out, so a hanging program fails its test.
    int timeout_seconds = 120;
};

struct run_result {
    int exit_status = -1;  // -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    bool timed_out = false;  // killed for running past timeout_seconds
    std::string out;       // everything the child wrote to standard output
    std::string err;       // everything it wrote to standard error
};

// Runs wordrows with `args` (not counting the program name). The child
// starts with SIGPIPE and SIGXFSZ at their default actions and no signal
// blocked, whatever the test process inherited, so a program that fails to
// guard against them is really killed.
run_result run_wordrows(const std::vector<std::string>& args, const run_options& options = {});

// The program name the child is started with, as a usage line shows it.
std::string wordrows_program_name();

bool testing_windows_build();

// Writes `bytes` into a FIFO from a thread of its own, as `plan` says (all
// at once by default). A reader that goes away early or never comes ends
// the writing.
class fifo_writer {
public:
    fifo_writer(std::string path, std::string bytes, feed_plan plan = {});
    ~fifo_writer() { finish(); }
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

    // Waits for the thread to end.
    void finish();

private:
    void run();

    std::string path_;
    std::string bytes_;
    feed_plan plan_;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};
