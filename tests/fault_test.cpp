// Fault tests of the wordrows executable: every read, write and close that
// touches the run's two files is made to fail in turn under strace, the way
// SQLite tests its I/O layer, and every failure must give its message and
// status 1 with a true prefix of the right output in the file; every
// interrupted call must change nothing; every read and write cut short
// by a preloaded shim must change nothing either. Also awkward inputs: the
// output of another run, and a sparse input past 4 GiB (label "big").

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.hpp"
#include "processors.hpp"
#include "ring_io.hpp"
#include "row_model.hpp"
#include "run_wordrows.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

bool tracing_works()
{
    return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// A run of wordrows under strace, and the trace it left.
struct traced_run {
    run_result run;
    std::string trace;
    bool injected() const { return trace.find("(INJECTED)") != std::string::npos; }
};

// Runs wordrows under `strace -f -qq -o TRACE <options>`, started by
// `launcher` if one is given. The runner takes its wrapper from the
// environment, so it is set for the one run.
traced_run run_traced(const scratch_dir& dir, const std::string& options,
                      const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, run_options run = {},
                      const std::string& launcher = "")
{
    const std::string trace_file = dir.file("strace.out");
    const std::string wrapper = launcher + "strace -f -qq -o " + trace_file + " " + options;
    ::setenv("WORDROWS_EXE_WRAPPER", wrapper.c_str(), 1);
    // A sanitized build's leak check cannot run under a tracer and would
    // fail every run; the other checks stay on.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::optional<std::string> saved =
        sanitizer ? std::optional<std::string>(sanitizer) : std::nullopt;
    const std::string no_leak_check = (saved ? *saved + ":" : std::string()) + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", no_leak_check.c_str(), 1);
    run.extra_env.insert(run.extra_env.end(), env.begin(), env.end());
    traced_run t{run_wordrows(args, run), {}};
    ::unsetenv("WORDROWS_EXE_WRAPPER");
    if (saved)
        ::setenv("ASAN_OPTIONS", saved->c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    t.trace = read_file(trace_file);
    fs::remove(trace_file);
    return t;
}

// Whether an injected failure hit a read the run needs: any read, or a
// positioned read at or before the input's end. Workers read blocks ahead,
// and a failed read of a block wholly past the end (the end being known
// from another read) loses nothing.
bool failed_within_input(const std::string& trace, std::uint64_t input_size)
{
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(INJECTED)") == std::string::npos)
            continue;
        if (line.find("pread64") == std::string::npos)
            return true;
        // "... 65536, 327680) = -1 EIO (...) (INJECTED)": the offset ends the arguments.
        std::size_t close = line.find(") = ");
        std::size_t comma = line.rfind(", ", close);
        if (close == std::string::npos || comma == std::string::npos)
            return true;
        if (std::stoull(line.substr(comma + 2, close - comma - 2)) <= input_size)
            return true;
    }
    return false;
}

// The most calls any one thread made to any one of `syscalls` (strace counts
// the calls it injects into per thread and per system call).
int most_calls_per_thread(const std::string& trace, const std::vector<std::string>& syscalls)
{
    std::map<std::string, int> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // "<thread id> <call>(...": strace pads the id with blanks.
        std::size_t id_end = line.find(' ');
        std::size_t call_at = line.find_first_not_of(' ', id_end);
        if (call_at == std::string::npos)
            continue;
        for (const std::string& name : syscalls)
            if (line.compare(call_at, name.size() + 1, name + "(") == 0)
                ++calls[line.substr(0, id_end) + " " + name];
    }
    int most = 0;
    for (const auto& [key, count] : calls)
        most = std::max(most, count);
    return most;
}

std::vector<std::string> split_commas(const std::string& list)
{
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        names.push_back(name);
    return names;
}

class faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testing_windows_build())
            GTEST_SKIP() << "strace runs Linux executables only";
        if (std::getenv("WORDROWS_EXE_WRAPPER") != nullptr)
            GTEST_SKIP() << "the executable already runs under a wrapper";
        if (!tracing_works())
            GTEST_SKIP() << "strace is missing or may not trace here";
    }

    scratch_dir dir;
    // strace matches -P paths as the kernel resolves them.
    const std::string input = (fs::canonical(dir.path()) / "in.bin").string();
    const std::string output = (fs::canonical(dir.path()) / "out.txt").string();
};


// Inputs of a few 64 KiB blocks, so that there are several reads and writes
// to fail. One ends at a row boundary (plus an odd byte), one inside a row.
struct fault_input {
    const char* name;
    std::string bytes;
    std::int16_t columns;
};

std::vector<fault_input> fault_inputs()
{
    return {
        {"ends at a row boundary", uniform_random_bytes(4 * 65536 + 1008 + 1, 21), 8},
        {"ends inside a row", uniform_random_bytes(3 * 65536 + 777, 22), 10},
    };
}

// How the input reaches the program. With no worker thread, a regular file
// is read block after block and the calls are the same in every run, so
// call n must fail for every n up to the last. With workers (the main
// thread reads blocks too while it waits) or a pipe, which thread makes
// which call varies from run to run; a run must then fail exactly when one
// of its calls did.
struct input_setting {
    const char* name;
    bool fifo;
    std::vector<std::string> env;
    bool same_calls_every_run;
};

const input_setting input_settings[] = {
    {"a file read by the main thread alone", false, {"WORDROWS_THREADS=0"}, true},
    {"a file read by one worker and the main thread", false, {"WORDROWS_THREADS=1"}, false},
    {"a file read by the default workers", false, {}, false},
    {"a pipe", true, {}, false},
};

struct call_set {
    const char* syscalls;
    bool on_input;  // else on the output file
};

class injection : public faults {
protected:
    // Runs the conversion of `in` once per call n of `calls` on the input or
    // the output, with `inject` (an strace injection without its when=) at
    // that call, and hands each run and the output it left to `check`.
    template <typename Check>
    void for_each_call(const fault_input& in, const input_setting& setting, const call_set& calls,
                       const std::string& inject, Check check)
    {
        const std::string source =
            setting.fifo ? (fs::canonical(dir.path()) / "in.fifo").string() : input;
        if (setting.fifo && !fs::exists(source))
            ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
        else if (!setting.fifo)
            write_file(input, in.bytes);
        const std::vector<std::string> args = {std::to_string(in.columns), source, output};
        const std::string filter = std::string("-e trace=") + calls.syscalls + " -P " +
                                   (calls.on_input ? source : output);
        // An output left by an earlier run, which every run must empty
        // first; strace also needs the file to exist to match its path.
        auto traced = [&](const std::string& options) {
            write_file(output, "earlier rows\r\n");
            std::optional<fifo_writer> feeder;
            if (setting.fifo)
                feeder.emplace(source, in.bytes);
            return run_traced(dir, options, args, setting.env);
        };

        const traced_run counted = traced(filter);
        const int most = most_calls_per_thread(counted.trace, split_commas(calls.syscalls));
        ASSERT_GT(most, 0) << "no " << calls.syscalls << " seen; " << setting.name << "; status "
                           << counted.run.exit_status << ", stdout " << counted.run.out
                           << ", trace " << counted.trace;
        // One past the last call injects nothing: that run must succeed.
        for (int n = 1; n <= most + 1; ++n) {
            SCOPED_TRACE(::testing::Message() << in.name << ", from " << setting.name << ": "
                                              << calls.syscalls << " call " << n << " of " << most
                                              << ", " << inject);
            const traced_run t =
                traced(filter + " -e inject=" + inject + ":when=" + std::to_string(n));
            if (setting.same_calls_every_run) {
                EXPECT_EQ(t.injected(), n <= most);
            }
            check(t, read_file(output), source);
        }
    }
};

struct injected_failure {
    call_set calls;
    const char* error;
    const char* message;  // before the file name
};

// Every failure of a call on either file ends the run with its message.
TEST_F(injection, every_failed_read_write_or_close_gives_its_message_and_a_prefix)
{
    const injected_failure failures[] = {
        {{"read,pread64", true}, "EIO", "Unable to read input file: "},
        {{"read,pread64", true}, "ENOMEM", "Unable to read input file: "},
        {{"write,writev", false}, "ENOSPC", "Unable to write output file: "},
        {{"write,writev", false}, "EIO", "Unable to write output file: "},
        {{"close", false}, "EIO", "Unable to write output file: "},
    };
    for (const fault_input& in : fault_inputs()) {
        const model_result model = model_word_rows(in.bytes, in.columns);
        for (const input_setting& setting : input_settings) {
            for (const injected_failure& f : failures) {
                const std::string inject = std::string(f.calls.syscalls) + ":error=" + f.error;
                auto check = [&](const traced_run& t, const std::string& written,
                                 const std::string& source) {
                    const std::string message =
                        f.message + (f.calls.on_input ? source : output) + "\r\n";
                    const bool failed = t.run.exit_status != 0;
                    if (t.injected() && !failed_within_input(t.trace, in.bytes.size())) {
                        // Only a read past the end failed: either outcome is right.
                        EXPECT_EQ(t.run.out, failed ? message : lines_processed(model.rows));
                        EXPECT_TRUE(failed ? is_prefix(written, model.text)
                                           : same_bytes(written, model.text));
                    } else if (t.injected()) {
                        EXPECT_EQ(t.run.exit_status, 1);
                        EXPECT_EQ(t.run.out, message);
                        EXPECT_TRUE(is_prefix(written, model.text));
                    } else {
                        EXPECT_EQ(t.run.exit_status, 0);
                        EXPECT_EQ(t.run.out, lines_processed(model.rows));
                        EXPECT_TRUE(same_bytes(written, model.text));
                    }
                };
                for_each_call(in, setting, f.calls, inject, check);
            }
        }
    }
}

// A call interrupted by a signal is made again (close is not: the
// descriptor is gone either way); the run is the same as without it.
TEST_F(injection, every_interrupted_call_gives_exactly_the_normal_run)
{
    const call_set interrupted[] = {{"read,pread64", true}, {"write,writev", false}, {"close", false}};
    for (const fault_input& in : fault_inputs()) {
        const model_result model = model_word_rows(in.bytes, in.columns);
        for (const input_setting& setting : input_settings) {
            for (const call_set& calls : interrupted) {
                auto same_as_normal = [&](const traced_run& t, const std::string& written,
                                          const std::string&) {
                    EXPECT_EQ(t.run.exit_status, 0);
                    EXPECT_EQ(t.run.out, lines_processed(model.rows));
                    EXPECT_TRUE(same_bytes(written, model.text));
                };
                const std::string inject = std::string(calls.syscalls) + ":error=EINTR";
                for_each_call(in, setting, calls, inject, same_as_normal);
            }
        }
    }
}

// Interrupted, or not ready (EAGAIN, as a non-blocking descriptor says),
// again and again: every second call from the first on. A retry loop must
// keep retrying, not give up after one attempt.
TEST_F(injection, calls_interrupted_or_not_ready_again_and_again_give_the_normal_run)
{
    const fault_input in = fault_inputs()[1];
    const model_result model = model_word_rows(in.bytes, in.columns);
    write_file(input, in.bytes);
    for (const char* error : {"EINTR", "EAGAIN"}) {
        for (const char* calls : {"read,pread64", "write,writev"}) {
            SCOPED_TRACE(::testing::Message() << calls << " " << error);
            const std::string path = std::string(calls) == "write,writev" ? output : input;
            write_file(output, "earlier rows\r\n");
            const traced_run t = run_traced(dir,
                                            std::string("-e trace=") + calls + " -P " + path +
                                                " -e inject=" + calls + ":error=" + error +
                                                ":when=1..65534+2",
                                            {std::to_string(in.columns), input, output});
            EXPECT_TRUE(t.injected());
            EXPECT_EQ(t.run.exit_status, 0);
            EXPECT_EQ(t.run.out, lines_processed(model.rows));
            EXPECT_TRUE(same_bytes(read_file(output), model.text));
            fs::remove(output);
        }
    }
}

// Started with standard input, output and error closed, the run's files
// would take their numbers, and the message after a failed write would
// land in the output file. A placeholder fills them first: with the
// first write to the output failing, the file stays empty.
TEST_F(faults, with_standard_descriptors_closed_no_message_lands_in_the_output)
{
    write_file(input, uniform_random_bytes(100001, 63));
    write_file(output, "");
    run_options closed;
    closed.stdin_closed = closed.stdout_closed = closed.stderr_closed = true;
    const traced_run t =
        run_traced(dir,
                   "-e trace=write,writev -P " + output + " -e inject=write,writev:error=EIO:when=1",
                   {"8", input, output}, {}, closed);
    EXPECT_TRUE(t.injected());
    EXPECT_EQ(t.run.exit_status, 1);
    EXPECT_TRUE(same_bytes(read_file(output), ""));
}

// The threads a run started: each is a clone with CLONE_THREAD.
int threads_started(const std::string& trace)
{
    int count = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        count += line.find("clone") != std::string::npos &&
                 line.find("CLONE_THREAD") != std::string::npos;
    return count;
}

// WORDROWS_THREADS counts only as a plain decimal number; a sign, a blank,
// a trailing letter or an empty value leaves the default, as if unset. A
// 0 or a 3 does change it, so the comparison would see a value misread.
TEST_F(faults, a_worker_count_that_is_not_a_plain_number_leaves_the_default)
{
    const std::string bytes = uniform_random_bytes(8 << 20, 64);
    write_file(input, bytes);
    const std::string expected = model_word_rows(bytes, 8).text;
    auto threads_with = [&](std::vector<std::string> env) {
        const traced_run t = run_traced(dir, "-e trace=clone,clone3", {"8", input, output}, env);
        EXPECT_EQ(t.run.exit_status, 0);
        EXPECT_TRUE(same_bytes(read_file(output), expected));
        return threads_started(t.trace);
    };
    const int by_default = threads_with({});
    for (const char* junk : {"", "-1", "+2", " 2", "2x", "two", "0x3", "99999999999999999999x"}) {
        SCOPED_TRACE(junk);
        EXPECT_EQ(threads_with({std::string("WORDROWS_THREADS=") + junk}), by_default);
    }
    EXPECT_EQ(threads_with({"WORDROWS_THREADS=0"}), 0);
    EXPECT_EQ(threads_with({"WORDROWS_THREADS=3"}), 3);
    EXPECT_EQ(threads_with({"WORDROWS_THREADS=99999999999999999999"}), 8);
}

// Workers start only for a file big enough to use them: one of four blocks
// is converted by the main thread alone, also when its last block reads
// full and the file still polls as ready; two bytes more start them.
TEST_F(faults, workers_start_only_for_a_file_of_more_than_four_blocks)
{
    for (const auto& [size, threads] : {std::pair{4 * 65536, 0}, std::pair{4 * 65536 + 2, 2}}) {
        SCOPED_TRACE(size);
        const std::string bytes = uniform_random_bytes(static_cast<std::size_t>(size), 66);
        write_file(input, bytes);
        const traced_run t = run_traced(dir, "-e trace=clone,clone3", {"8", input, output},
                                        {"WORDROWS_THREADS=2"});
        EXPECT_EQ(t.run.exit_status, 0);
        EXPECT_TRUE(same_bytes(read_file(output), model_word_rows(bytes, 8).text));
        EXPECT_EQ(threads_started(t.trace), threads);
    }
}

// The sizes of the successful write and writev calls in a trace, in order.
std::vector<std::uint64_t> written_sizes(const std::string& trace)
{
    std::vector<std::uint64_t> sizes;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("write") == std::string::npos)
            continue;
        const std::size_t result = line.rfind(") = ");
        if (result != std::string::npos && line.compare(result + 4, 1, "-") != 0)
            sizes.push_back(std::stoull(line.substr(result + 4)));
    }
    return sizes;
}

// The text goes out in a few large writes, not one per block or row,
// whatever the number of workers: at least 256 KiB a write on average, for
// the long text of random words and for the short text of zero words
// (a block's text is about 190 KiB and 64 KiB). The sizes add up to the
// text, with nothing written twice or left out.
TEST_F(faults, every_worker_count_writes_the_text_in_a_few_large_writes)
{
    struct write_case {
        const char* input;
        std::string bytes;
    };
    const write_case cases[] = {
        {"random words", uniform_random_bytes(3 * 1024 * 1024 + 5, 26)},
        {"all-zero words", std::string(8 * 1024 * 1024 + 5, '\0')},
    };
    for (const write_case& c : cases) {
        write_file(input, c.bytes);
        const model_result model = model_word_rows(c.bytes, 8);
        const std::size_t most_writes = model.text.size() / (256 * 1024) + 2;
        for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=1",
                                    "WORDROWS_THREADS=2", "WORDROWS_THREADS=8"}) {
            SCOPED_TRACE(::testing::Message() << c.input << ", " << threads);
            const traced_run t = run_traced(dir, "-e trace=write,writev -P " + output,
                                            {"8", input, output}, {threads});
            EXPECT_EQ(t.run.exit_status, 0);
            EXPECT_TRUE(same_bytes(read_file(output), model.text));
            const std::vector<std::uint64_t> sizes = written_sizes(t.trace);
            ASSERT_FALSE(sizes.empty()) << t.trace;
            EXPECT_LE(sizes.size(), most_writes) << t.trace;
            std::uint64_t total = 0;
            for (std::uint64_t size : sizes)
                total += size;
            EXPECT_EQ(total, model.text.size());
        }
    }
}

// A failure while opening either file is a refusal, and a refusal leaves
// the files as they were: an existing output keeps its contents (it is
// never left half-truncated), an absent one is not created.
TEST_F(faults, a_failure_while_opening_leaves_the_files_as_they_were)
{
    const std::string bytes = uniform_random_bytes(4001, 23);
    write_file(input, bytes);
    const std::string earlier = "rows of an earlier run\r\n";
    const std::string open_input = "Unable to open input file: " + input + "\r\n";
    const std::string open_output = "Unable to open output file: " + output + "\r\n";
    const struct {
        const char* syscalls;
        bool on_input;
        const char* error;
    } failures[] = {
        // A 32-bit x86 build makes the same calls as statx and ftruncate64.
        {"openat", true, "EMFILE"},
        {"openat", false, "EACCES"},
        {"fstat,newfstatat,statx", true, "EIO"},
        {"fstat,newfstatat,statx", false, "EIO"},
        {"ftruncate,ftruncate64", false, "EIO"},
    };
    for (const auto& f : failures) {
        int injected = 0;
        for (bool exists : {true, false}) {
            for (int n = 1; n <= 3; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << f.syscalls << " on the " << (f.on_input ? "input" : "output")
                             << " fails at call " << n << (exists ? "; output exists" : ""));
                if (exists)
                    write_file(output, earlier);
                const std::string path = f.on_input ? input : output;
                const traced_run t = run_traced(
                    dir,
                    std::string("-e trace=") + f.syscalls + " -P " + path + " -e inject=" +
                        f.syscalls + ":error=" + f.error + ":when=" + std::to_string(n),
                    {"3", input, output});
                EXPECT_EQ(read_file(input), bytes);
                if (!t.injected()) {
                    EXPECT_EQ(t.run.exit_status, 0);
                    fs::remove(output);
                    continue;
                }
                ++injected;
                EXPECT_EQ(t.run.exit_status, 1);
                if (f.on_input && std::string(f.syscalls) == "openat")
                    EXPECT_EQ(t.run.out, open_input);
                else if (!f.on_input)
                    EXPECT_EQ(t.run.out, open_output);
                else
                    EXPECT_TRUE(t.run.out == open_input || t.run.out == open_output)
                        << t.run.out;
                if (exists)
                    EXPECT_EQ(read_file(output), earlier);
                else
                    EXPECT_FALSE(fs::exists(output)) << "a refused output was created";
                fs::remove(output);
            }
        }
        EXPECT_GT(injected, 0) << f.syscalls << " on the " << (f.on_input ? "input" : "output")
                               << " never failed: the calls have other names here";
    }
}

// Every read and write on the two files cut short by the shim to a random
// length, 1 byte and up: the rows are the model's, byte for byte, from a
// file and from a FIFO, with and without workers, and through standard
// output too (where the report's write is cut as well). Every column count
// leaves a part row, and every input an odd byte.
TEST(short_calls, reads_and_writes_cut_short_give_the_exact_rows)
{
    if (testing_windows_build())
        GTEST_SKIP() << "loads a shim with LD_PRELOAD";
    if (std::getenv("WORDROWS_EXE_WRAPPER") != nullptr)
        GTEST_SKIP() << "the shim would load into the wrapper";
    scratch_dir dir;
    const std::string input = dir.file("in.bin"), fifo = dir.file("in.fifo"),
                      output = dir.file("out.txt"), mark = dir.file("calls-cut");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    enum class source { file, fifo, file_through_standard_output };
    const struct {
        const char* name;
        source from;
    } sources[] = {
        {"a file", source::file},
        {"a FIFO", source::fifo},
        {"a file, the rows through standard output", source::file_through_standard_output},
    };
    // 11 words and 5 blocks and 1001 words.
    const std::string inputs[] = {uniform_random_bytes(23, 61),
                                  uniform_random_bytes(5 * 65536 + 2003, 62)};
    bool first = true;
    for (const std::string& bytes : inputs) {
        write_file(input, bytes);
        for (std::int16_t columns : {7, 10, -1}) {
            const model_result model = model_word_rows(bytes, columns);
            const std::string report = lines_processed(model.rows);
            for (const char* threads : {"0", "1", "2", "8"}) {
                for (const auto& s : sources) {
                    SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes from " << s.name
                                                      << ", columns " << columns << ", "
                                                      << threads << " workers");
                    const bool through = s.from == source::file_through_standard_output;
                    write_file(output, through ? "" : "earlier rows\r\n");
                    fs::remove(mark);
                    run_options options;
                    options.extra_env = {std::string("LD_PRELOAD=") + WORDROWS_SHORT_IO_SHIM,
                                         "WORDROWS_SHIM_FILES=" + input + ":" + fifo + ":" + output,
                                         "WORDROWS_SHIM_MARK=" + mark,
                                         std::string("WORDROWS_THREADS=") + threads};
                    if (through)
                        options.stdout_path = output;
                    std::optional<fifo_writer> feeder;
                    if (s.from == source::fifo)
                        feeder.emplace(fifo, bytes);
                    const run_result r =
                        run_wordrows({std::to_string(columns), s.from == source::fifo ? fifo : input,
                                      through ? "/dev/stdout" : output},
                                     options);
                    if (feeder)
                        feeder->finish();
                    if (first && !fs::exists(mark))
                        GTEST_SKIP() << "the shim did not come between wordrows and its calls (a "
                                        "sanitizer's interceptor takes them first)";
                    first = false;
                    EXPECT_TRUE(fs::exists(mark)) << "no call was cut";
                    EXPECT_EQ(r.exit_status, 0);
                    EXPECT_EQ(r.out, through ? "" : report);
                    EXPECT_TRUE(same_bytes(read_file(output), model.text + (through ? report : "")));
                }
            }
        }
    }
}

// Whether, in a trace of reads and writes, a write that ends on a 1 MiB
// boundary of the output (only the ring writes so; a run alone writes
// each block's text as it comes) comes before the injected call.
bool aligned_write_before_injection(const std::string& trace)
{
    std::uint64_t end = 0;
    bool aligned = false;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(INJECTED)") != std::string::npos)
            return aligned;
        if (line.find("write") == std::string::npos)
            continue;
        const std::size_t result = line.rfind(") = ");
        if (result == std::string::npos || line.compare(result + 4, 1, "-") == 0)
            continue;
        end += std::stoull(line.substr(result + 4));
        aligned = aligned || end % (1024 * 1024) == 0;
    }
    return false;
}

// A stream that has moved to the ring, its reads made by the main thread
// in order and its writes aligned: a read or a write failing late (among
// the last calls of 64 blocks from a FIFO, after the ring has turned
// several times) ends the run with its message and a true prefix of the
// rows, short of the whole text after a read failure.
TEST_F(faults, a_read_or_write_failing_after_the_move_leaves_a_true_prefix)
{
    const std::string fifo = (fs::canonical(dir.path()) / "in.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = uniform_random_bytes(64 * 65536 + 779, 27);
    const model_result model = model_word_rows(bytes, 10);
    const std::vector<std::string> args = {"10", fifo, output};
    const std::string filter = "-e trace=read,write,writev -P " + fifo + " -P " + output;
    auto traced = [&](const std::string& options) {
        write_file(output, "earlier rows\r\n");
        fifo_writer feeder(fifo, bytes);
        return run_traced(dir, filter + options, args, {"WORDROWS_THREADS=2"});
    };
    const traced_run counted = traced("");
    ASSERT_EQ(counted.run.exit_status, 0) << counted.run.out;
    const struct {
        const char* calls;
        const char* error;
        std::string message;
    } failures[] = {
        {"read", "EIO", "Unable to read input file: " + fifo + "\r\n"},
        {"write,writev", "ENOSPC", "Unable to write output file: " + output + "\r\n"},
    };
    for (const auto& f : failures) {
        const int most = most_calls_per_thread(counted.trace, split_commas(f.calls));
        ASSERT_GT(most, 4) << counted.trace;
        // The last call and the two before it. The input ends inside a row.
        for (int n = most; n > most - 3; --n) {
            SCOPED_TRACE(::testing::Message() << f.calls << " call " << n << " of " << most);
            const traced_run t = traced(std::string(" -e inject=") + f.calls + ":error=" + f.error +
                                        ":when=" + std::to_string(n));
            ASSERT_TRUE(t.injected());
            EXPECT_TRUE(aligned_write_before_injection(t.trace)) << "no move before the failure";
            EXPECT_EQ(t.run.exit_status, 1);
            EXPECT_EQ(t.run.out, f.message);
            const std::string written = read_file(output);
            EXPECT_TRUE(is_prefix(written, model.text));
            if (std::string(f.calls) == "read")
                EXPECT_LT(written.size(), model.text.size()) << "the last row was ended";
        }
    }
}

// With no worker the move still happens, and shows in the writes: one a
// block while the stream goes alone, then writes that end on 1 MiB
// boundaries of the output, as on the ring with workers.
TEST_F(faults, a_stream_with_no_worker_moves_to_aligned_writes)
{
    const std::string fifo = (fs::canonical(dir.path()) / "in.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = uniform_random_bytes(48 * 65536 + 5, 28);
    const model_result model = model_word_rows(bytes, 8);
    fifo_writer feeder(fifo, bytes);
    const traced_run t = run_traced(dir, "-e trace=write,writev -P " + output, {"8", fifo, output},
                                    {"WORDROWS_THREADS=0"});
    EXPECT_EQ(t.run.exit_status, 0);
    EXPECT_TRUE(same_bytes(read_file(output), model.text));
    std::uint64_t end = 0;
    int aligned = 0;
    for (std::uint64_t size : written_sizes(t.trace)) {
        end += size;
        aligned += end % (1024 * 1024) == 0;
    }
    EXPECT_GT(aligned, 2) << t.trace;
}

// The threads that made a call in a trace of `strace -f`.
std::size_t threads_in(const std::string& trace, const std::string& call)
{
    std::vector<std::string> ids;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t id_end = line.find(' ');
        const std::size_t call_at = line.find_first_not_of(' ', id_end);
        if (call_at != std::string::npos && line.compare(call_at, call.size() + 1, call + "(") == 0)
            ids.push_back(line.substr(0, id_end));
    }
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// The system may refuse a thread (out of threads or of memory): the run
// goes on on the ring with the workers it got, or none, and gives the same
// rows, from a file read at offsets from the start (where the threads that
// read show how many workers there were: the main thread and the one that
// started) and from a FIFO at its move.
TEST_F(faults, a_refused_worker_leaves_fewer_workers_and_the_same_rows)
{
    const std::string fifo = (fs::canonical(dir.path()) / "in.fifo").string();
    const std::string mark = dir.file("refused");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = uniform_random_bytes(2 * 1024 * 1024 + 3, 64);
    write_file(input, bytes);
    const model_result model = model_word_rows(bytes, 7);
    bool first = true;
    for (const std::string& source : {input, fifo}) {
        for (int refused : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "from " << source << ", thread " << refused
                                              << " refused");
            fs::remove(mark);
            std::optional<fifo_writer> feeder;
            if (source == fifo)
                feeder.emplace(fifo, bytes);
            run_options options;
            options.timeout_seconds = 60;
            // The shim is preloaded into wordrows alone (strace's -E), not
            // into strace.
            const traced_run t = run_traced(
                dir,
                std::string("-E LD_PRELOAD=") + WORDROWS_THREAD_REFUSAL_SHIM +
                    " -e trace=pread64 -P " + source,
                {"7", source, output},
                {"WORDROWS_SHIM_REFUSE_THREAD=" + std::to_string(refused),
                 "WORDROWS_SHIM_MARK=" + mark, "WORDROWS_THREADS=2"},
                options);
            if (feeder)
                feeder->finish();
            if (first && !fs::exists(mark))
                GTEST_SKIP() << "the shim did not come between wordrows and pthread_create (a "
                                "sanitizer's interceptor takes it first)";
            first = false;
            EXPECT_TRUE(fs::exists(mark)) << "no thread was refused";
            EXPECT_EQ(t.run.exit_status, 0);
            EXPECT_EQ(t.run.out, lines_processed(model.rows));
            EXPECT_TRUE(same_bytes(read_file(output), model.text));
            if (source == input)
                EXPECT_EQ(threads_in(t.trace, "pread64"), static_cast<std::size_t>(refused))
                    << t.trace.substr(0, 2000);
        }
    }
}

// A control group of its own with the cpu controller, removed at the end:
// cgroup v2 where the process's group offers the controller, else cgroup
// v1's cpu hierarchy. Needs root; `made()` says whether it could be made.
class cpu_group {
public:
    cpu_group()
    {
        const std::string groups = read_file("/proc/self/cgroup");
        std::istringstream lines(groups);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (line.compare(0, first + 1, "0:") == 0 && controllers.empty())
                try_make("/sys/fs/cgroup" + path, 2);
            else if (("," + controllers + ",").find(",cpu,") != std::string::npos)
                try_make("/sys/fs/cgroup/" + controllers + path, 1);
        }
    }
    ~cpu_group()
    {
        if (made())
            ::rmdir(dir_.c_str());
    }
    cpu_group(const cpu_group&) = delete;
    cpu_group& operator=(const cpu_group&) = delete;

    bool made() const { return !dir_.empty(); }
    // The file a process writes its id into to join the group.
    std::string procs() const { return dir_ + "/cgroup.procs"; }
    // `quota` microseconds a 100,000 µs period; -1 for none.
    bool set_quota(long quota) const
    {
        if (version_ == 2)
            return write_to(dir_ + "/cpu.max", (quota < 0 ? "max" : std::to_string(quota)) + " 100000");
        return write_to(dir_ + "/cpu.cfs_period_us", "100000") &&
               write_to(dir_ + "/cpu.cfs_quota_us", std::to_string(quota));
    }

private:
    static bool write_to(const std::string& path, const std::string& text)
    {
        std::ofstream f(path);
        f << text << '\n';
        f.close();
        return !f.fail();
    }
    void try_make(const std::string& parent, int version)
    {
        if (made() || (version == 2 && !fs::exists(parent + "/cpu.max") &&
                       !fs::exists(parent + "/cgroup.subtree_control")))
            return;
        const std::string dir = parent + "/wordrows-test-" + std::to_string(::getpid());
        if (::mkdir(dir.c_str(), 0755) != 0)
            return;
        dir_ = dir;
        version_ = version;
        if (!set_quota(-1)) {
            ::rmdir(dir.c_str());
            dir_.clear();
        }
    }

    std::string dir_;
    int version_ = 0;
};

// Under a CPU quota of less than a processor and a half the run starts no
// worker, whatever its affinity mask allows (workers there made it slower,
// bench/README.md); from two processors of quota on, one per processor
// beyond the first, at most the default two. Each run is traced from a
// shell that has joined the group.
TEST_F(faults, a_cpu_quota_sets_how_many_workers_start)
{
    cpu_group group;
    if (!group.made())
        GTEST_SKIP() << "no control group with the cpu controller can be made here (needs root)";
    write_file(input, uniform_random_bytes(2 * 1024 * 1024 + 1, 66));
    const std::string join = dir.file("join.sh");
    write_file(join, "echo $$ > \"$1\" && shift && exec \"$@\"\n");
    const unsigned outside = std::min(usable_processors() - 1, 2u);
    const struct {
        long quota;
        unsigned workers;
    } cases[] = {
        {20000, 0}, {100000, 0}, {140000, 0}, {200000, std::min(outside, 1u)}, {-1, outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "quota " << c.quota << " per 100000");
        ASSERT_TRUE(group.set_quota(c.quota));
        const traced_run t = run_traced(dir, "-e trace=clone,clone3", {"8", input, output}, {}, {},
                                        "sh " + join + " " + group.procs() + " ");
        EXPECT_EQ(t.run.exit_status, 0) << t.run.out;
        const std::string& trace = t.trace;
        std::size_t threads = 0;
        for (std::size_t at = trace.find("CLONE_THREAD"); at != std::string::npos;
             at = trace.find("CLONE_THREAD", at + 1))
            ++threads;
        EXPECT_EQ(threads, c.workers) << trace;
    }
}

// The files of a CPU quota are read only when workers may start: a small
// input's run (one process a file, often many of them) never opens them,
// a big one's does, once.
TEST_F(faults, the_quota_files_are_read_only_when_workers_may_start)
{
    const struct {
        const char* what;
        std::size_t size;
        int opens;
    } cases[] = {
        {"a small file", 1000, 0},
        {"four blocks", 4 * 65536, 0},
        {"a big file", 2 * 1024 * 1024, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(input, uniform_random_bytes(c.size, 67));
        const traced_run t = run_traced(dir, "-e trace=open,openat", {"8", input, output},
                                        {"WORDROWS_THREADS="});
        EXPECT_EQ(t.run.exit_status, 0);
        int opens = 0;
        for (std::size_t at = t.trace.find("\"/proc/self/cgroup\""); at != std::string::npos;
             at = t.trace.find("\"/proc/self/cgroup\"", at + 1))
            ++opens;
        EXPECT_EQ(opens, c.opens) << t.trace;
    }
}

// The number (from 1) of the first call in a trace that starts with
// `call`, among the calls of its name; 0 when there is none.
std::size_t call_number(const std::string& trace, const std::string& call)
{
    const std::string name = call.substr(0, call.find('(') + 1);
    std::size_t number = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(name);
        if (at == std::string::npos)
            continue;
        ++number;
        if (line.compare(at, call.size(), call) == 0)
            return number;
    }
    return 0;
}

// A system that refuses sigaction (a seccomp filter): a closed pipe and a
// file size limit must still fail the write, with its message and status
// 1, not kill the run with SIGPIPE or SIGXFSZ.
TEST_F(faults, with_sigaction_refused_a_closed_pipe_or_a_size_limit_fails_the_write)
{
    write_file(input, uniform_random_bytes(2 * 1024 * 1024 + 1, 70));
    const std::string fifo = (fs::canonical(dir.path()) / "out.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Only the calls for these two signals are refused: a sanitizer's own
    // at the start would stop the run.
    const traced_run counted = run_traced(dir, "-e trace=rt_sigaction", {"8", input, output});
    const std::size_t pipe_call = call_number(counted.trace, "rt_sigaction(SIGPIPE,");
    const std::size_t size_call = call_number(counted.trace, "rt_sigaction(SIGXFSZ,");
    ASSERT_GT(pipe_call, 0u) << counted.trace;
    ASSERT_GT(size_call, 0u) << counted.trace;
    const std::string refused = "-e trace=rt_sigaction -e inject=rt_sigaction:error=EPERM:when=" +
                                std::to_string(std::min(pipe_call, size_call)) + ".." +
                                std::to_string(std::max(pipe_call, size_call));
    for (bool closed_pipe : {true, false}) {
        SCOPED_TRACE(closed_pipe ? "a FIFO whose reader has gone" : "a file size limit");
        const std::string target = closed_pipe ? fifo : output;
        // The reader opens the FIFO and leaves at once.
        std::thread reader;
        if (closed_pipe)
            reader = std::thread([&] { ::close(::open(fifo.c_str(), O_RDONLY)); });
        run_options options;
        if (!closed_pipe)
            options.file_size_limit = 100000;
        const traced_run t = run_traced(dir, refused, {"8", input, target}, {}, options);
        if (reader.joinable()) {
            // A run that never opened the FIFO leaves the reader waiting.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            reader.join();
        }
        EXPECT_TRUE(t.injected()) << t.trace;
        EXPECT_EQ(t.run.signal, 0);
        EXPECT_EQ(t.run.exit_status, 1);
        EXPECT_EQ(t.run.out, "Unable to write output file: " + target + "\r\n");
    }
}

// A system that refuses poll: readiness is then unknown, and the rows of
// every word read so far must still reach the output while a FIFO pauses,
// from the main thread alone and with workers, past the four blocks after
// which a stream may move to the ring; then the rest as usual.
TEST_F(faults, with_poll_refused_the_rows_so_far_reach_the_output_while_the_input_pauses)
{
    const std::string fifo = (fs::canonical(dir.path()) / "in.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = uniform_random_bytes(3 * 1024 * 1024 + 7, 71);
    const std::size_t before_pause = 1024 * 1024 + 3;
    std::string so_far = model_word_rows(bytes.substr(0, before_pause), 8).text;
    if (before_pause / 2 % 8 != 0)
        so_far.resize(so_far.size() - 2);  // the open row has no CR LF yet
    const model_result model = model_word_rows(bytes, 8);
    for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=2"}) {
        SCOPED_TRACE(threads);
        fs::remove(output);
        std::string seen;
        feed_plan plan = pieces_of({before_pause, bytes.size() - before_pause});
        // Before the rest: the output holds the rows so far, within a time
        // far longer than writing them takes.
        plan.before_piece = [&](std::size_t piece) {
            if (piece != 1)
                return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            do {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                seen = fs::exists(output) ? read_file(output) : std::string();
            } while (seen != so_far && std::chrono::steady_clock::now() < deadline);
        };
        fifo_writer feeder(fifo, bytes, plan);
        const traced_run t = run_traced(dir, "-e trace=poll,ppoll -e inject=poll,ppoll:error=ENOSYS",
                                        {"8", fifo, output}, {threads});
        feeder.finish();
        EXPECT_TRUE(t.injected()) << t.trace.substr(0, 2000);
        EXPECT_TRUE(same_bytes(seen, so_far));
        EXPECT_EQ(t.run.exit_status, 0);
        EXPECT_EQ(t.run.out, lines_processed(model.rows));
        EXPECT_TRUE(same_bytes(read_file(output), model.text));
    }
}

// A symbolic link to a file not there yet creates that file; when a
// read-only file appears there between the program's look and its create
// (the shim makes one appear then), it is refused as any read-only output
// is, even for root, and keeps its bytes. Links to an absolute name, to a
// name relative to the link's directory, and to a second dangling link.
TEST(dangling_links, a_read_only_file_appearing_behind_a_dangling_link_is_refused)
{
    if (testing_windows_build())
        GTEST_SKIP() << "uses symbolic links and a preloaded shim";
    if (std::getenv("WORDROWS_EXE_WRAPPER") != nullptr)
        GTEST_SKIP() << "the shim would load into the wrapper";
    scratch_dir dir;
    const std::string input = dir.file("in.bin"), mark = dir.file("appeared");
    const std::string bytes = uniform_random_bytes(1001, 72);
    const model_result model = model_word_rows(bytes, 8);
    write_file(input, bytes);
    fs::create_directory(dir.path() / "sub");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
        std::string target;
    } layouts[] = {
        {"an absolute target", {{"out.txt", dir.file("new.txt")}}, "new.txt"},
        {"a relative target", {{"sub/out.txt", "../new.txt"}}, "new.txt"},
        {"a second link", {{"out.txt", "sub/second"}, {"sub/second", "new.txt"}}, "sub/new.txt"},
    };
    for (const auto& layout : layouts) {
        for (bool race : {false, true}) {
            SCOPED_TRACE(::testing::Message() << layout.what << (race ? ", the file appears" : ""));
            for (const auto& [name, held] : layout.links)
                fs::create_symlink(held, dir.path() / name);
            const std::string link = dir.file(layout.links.front().first);
            const std::string target = dir.file(layout.target);
            run_options options;
            if (race)
                options.extra_env = {std::string("LD_PRELOAD=") + WORDROWS_LINK_RACE_SHIM,
                                     "WORDROWS_SHIM_LINK=" + link, "WORDROWS_SHIM_TARGET=" + target,
                                     "WORDROWS_SHIM_MARK=" + mark};
            const run_result r = run_wordrows({"8", input, link}, options);
            if (race && !fs::exists(mark))
                GTEST_SKIP() << "the shim did not come between wordrows and open (a "
                                "sanitizer's interceptor takes it first)";
            if (race) {
                EXPECT_EQ(r.exit_status, 1);
                EXPECT_EQ(r.out, "Unable to open output file: " + link + "\r\n");
                EXPECT_TRUE(same_bytes(read_file(target), "kept\n"));
            } else {
                EXPECT_EQ(r.exit_status, 0);
                EXPECT_EQ(r.out, lines_processed(model.rows));
                EXPECT_TRUE(same_bytes(read_file(target), model.text));
            }
            for (const auto& [name, held] : layout.links)
                fs::remove(dir.path() / name);
            fs::remove(target);
            fs::remove(mark);
        }
    }
}

// The text of one run, read back as binary, converts like any other input:
// its digits, commas and CR LF pairs are just words.
TEST(awkward_inputs, the_output_of_a_run_converts_as_plain_bytes)
{
    scratch_dir dir;
    const std::string first_in = dir.file("in.bin"), first_out = dir.file("rows.txt"),
                      second_out = dir.file("rows-of-rows.txt");
    write_file(first_in, uniform_random_bytes(150000, 24));
    for (int columns : {16, 7, -1}) {
        SCOPED_TRACE(::testing::Message() << "columns " << columns);
        const std::string n = std::to_string(columns);
        run_result first = run_wordrows({n, first_in, first_out});
        ASSERT_EQ(first.exit_status, 0) << first.out;
        const std::string text = read_file(first_out);
        const model_result model = model_word_rows(text, static_cast<std::int16_t>(columns));
        run_result second = run_wordrows({n, first_out, second_out});
        EXPECT_EQ(second.exit_status, 0);
        EXPECT_EQ(second.out, lines_processed(model.rows));
        EXPECT_TRUE(same_bytes(read_file(second_out), model.text));
    }
}

// Inputs that hand out one record per read and drop what does not fit the
// read: a pipe in packet mode and a seqpacket socket as standard input.
// Whatever the record sizes, and with pauses between the records, the rows
// are those of the same bytes from a file; a read that asks only for the
// room left in a block would cut the records that cross a block's end. A
// datagram longer than a block (64 KiB) cannot be read whole: that is a
// read failure, with the rows of the bytes before it, not a quiet loss.
TEST(record_inputs, a_packet_pipe_or_seqpacket_socket_loses_no_byte)
{
    if (testing_windows_build())
        GTEST_SKIP() << "packet pipes and seqpacket sockets are Linux's";
    using kind = run_options::input_kind;
    struct record_case {
        const char* name;
        kind channel;
        std::vector<std::size_t> records;
        std::size_t input_size;
        std::chrono::milliseconds pause;
        std::size_t fails_at = 0;  // the input offset of a record too long to read, if any
    };
    const record_case cases[] = {
        {"packets of 1 byte", kind::packet_pipe, {1}, 70001, {}},
        {"packets of 333 bytes", kind::packet_pipe, {333}, 300001, {}},
        {"packets of 999 bytes", kind::packet_pipe, {999}, 300001, {}},
        {"packets of 1000 bytes", kind::packet_pipe, {1000}, 300001, {}},
        {"packets of 4096 bytes", kind::packet_pipe, {4096}, 300001, {}},
        {"packets of 65537 bytes", kind::packet_pipe, {65537}, 300001, {}},
        {"datagrams of odd sizes", kind::seqpacket_socket, {333, 1, 4097, 999, 65536}, 300001, {}},
        {"datagrams of odd sizes with pauses", kind::seqpacket_socket, {333, 1, 4097, 999},
         150001, std::chrono::milliseconds(1)},
        {"a datagram longer than a block", kind::seqpacket_socket, {1002, 65537}, 300001,
         {}, 1002},
    };
    scratch_dir dir;
    const std::string output = dir.file("out.txt");
    for (const record_case& c : cases) {
        const std::string bytes = uniform_random_bytes(c.input_size, 65);
        const model_result model = model_word_rows(bytes, 8);
        const std::string before_failure = model_word_rows(bytes.substr(0, c.fails_at), 8).text;
        for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=2"}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads);
            run_options options;
            options.stdin_bytes = bytes;
            options.stdin_kind = c.channel;
            options.stdin_pieces = pieces_of(c.records, c.pause).pieces;
            options.extra_env = {threads};
            const run_result r = run_wordrows({"8", "/dev/stdin", output}, options);
            if (c.fails_at != 0) {
                EXPECT_EQ(r.exit_status, 1);
                EXPECT_EQ(r.out, "Unable to read input file: /dev/stdin\r\n");
                // The rows of the bytes before it, the last row left open
                // (without its CR LF) if it is not full.
                std::string text = before_failure;
                if ((c.fails_at / 2) % 8 != 0)
                    text.resize(text.size() - 2);
                EXPECT_TRUE(same_bytes(read_file(output), text));
                continue;
            }
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.out, lines_processed(model.rows));
            EXPECT_TRUE(same_bytes(read_file(output), model.text));
        }
    }
}

// A seqpacket socket as standard output, named as the output file, takes
// one record a write, and refuses (EMSGSIZE) a record larger than its send
// buffer (about 208 KiB by default): the text of inputs well past 256 KiB,
// in rows of 1 (a block's text then exceeds the send buffer alone) and of
// 8 values, from the main thread alone and with workers, reaches it whole,
// in order, and the report after it.
TEST(record_outputs, a_seqpacket_standard_output_gets_every_row_then_the_report)
{
    if (testing_windows_build())
        GTEST_SKIP() << "seqpacket sockets and /dev/stdout are Linux's";
    scratch_dir dir;
    const std::string input = dir.file("in.bin");
    const std::string bytes = uniform_random_bytes(3 * 1024 * 1024 + 5, 68);
    write_file(input, bytes);
    for (std::int16_t columns : {1, 8}) {
        const model_result model = model_word_rows(bytes, columns);
        for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=2"}) {
            for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
                SCOPED_TRACE(::testing::Message() << name << ", columns " << columns << ", "
                                                  << threads);
                run_options options;
                options.stdout_kind = run_options::output_kind::seqpacket_socket;
                options.extra_env = {threads};
                const run_result r = run_wordrows({std::to_string(columns), input, name}, options);
                EXPECT_EQ(r.exit_status, 0);
                EXPECT_TRUE(same_bytes(r.out, model.text + lines_processed(model.rows)));
            }
        }
    }
}

// The file layer's writes to a record socket, seqpacket or datagram: text
// longer than the send buffer, in one piece and in a batch of pieces, goes
// out in records no longer than the send buffer, every byte in order.
TEST(record_outputs, long_writes_to_a_record_socket_go_out_in_records_it_takes)
{
    if (testing_windows_build())
        GTEST_SKIP() << "the layer under test is this build's own";
    const std::string text = uniform_random_bytes(1024 * 1024 + 11, 69);
    for (int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "seqpacket");
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
        int send_buffer = 0;
        socklen_t length = sizeof send_buffer;
        ASSERT_EQ(::getsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &send_buffer, &length), 0);
        ASSERT_LT(send_buffer, 300000) << "no piece below would be too long for a record";
        std::string received;
        std::size_t longest = 0;
        std::thread reader([&] {
            std::vector<char> record(2 * 1024 * 1024);
            for (;;) {
                const ssize_t n = ::recv(fds[1], record.data(), record.size(), 0);
                if (n <= 0)
                    break;
                received.append(record.data(), static_cast<std::size_t>(n));
                longest = std::max(longest, static_cast<std::size_t>(n));
            }
        });
        output_stream out;
        out.handle = fds[0];
        const write_piece pieces[] = {
            {text.data(), 300000}, {text.data() + 300000, 7}, {text.data() + 300007, text.size() - 300007}};
        EXPECT_TRUE(write_pieces(&out, pieces, 3));
        EXPECT_TRUE(write_all(&out, text.data(), text.size()));
        EXPECT_FALSE(out.failed);
        // An empty record ends the reading (a datagram socket's peer sees no end).
        EXPECT_EQ(::send(fds[0], "", 0, 0), 0);
        reader.join();
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_TRUE(same_bytes(received, text + text));
        EXPECT_LE(longest, static_cast<std::size_t>(send_buffer));
    }
}

// An input just over 4 GiB, all holes but a few words near the end, into
// /dev/null: 32-bit sizes and offsets anywhere would show in the row count.
// Needs a file system that keeps holes (the file takes a few KiB on disk);
// runs only with WORDROWS_BIG_TESTS=1 (ctest -L big).
TEST(big, a_sparse_input_past_4_gib_gives_the_wrapped_row_count)
{
    if (testing_windows_build())
        GTEST_SKIP() << "uses /dev/null";
    const char* wanted = std::getenv("WORDROWS_BIG_TESTS");
    if (wanted == nullptr || std::string(wanted) != "1")
        GTEST_SKIP() << "set WORDROWS_BIG_TESTS=1 to run";

    scratch_dir dir;
    const std::string in = dir.file("big.bin");
    const std::uint64_t size = (std::uint64_t{4} << 30) + 2 * 12 + 1;  // an odd byte at the end
    {
        std::ofstream f(in, std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 7));
        f.write("\xFF\xFF\x01\x00\x02\x00\x09", 7);
        ASSERT_TRUE(f.good());
    }
    ASSERT_EQ(fs::file_size(in), size);
    for (int columns : {7, 1, -1}) {
        SCOPED_TRACE(::testing::Message() << "columns " << columns);
        const std::uint64_t words = size / 2;
        const std::uint64_t per_row = static_cast<std::uint16_t>(columns);
        const auto rows = static_cast<std::uint16_t>(words / per_row + (words % per_row != 0));
        run_result r = run_wordrows({std::to_string(columns), in, "/dev/null"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, lines_processed(rows));
    }
}

}  // namespace
