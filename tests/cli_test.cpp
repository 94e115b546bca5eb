// Black-box tests of the wordrows executable: every test gets a fresh
// directory, writes its own input files, runs the real program and compares
// the output file byte for byte, standard output word for word (CR LF
// included), the exit status, and the state of every file it set up.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernels/format_words.hpp"
#include "row_model.hpp"
#include "run_wordrows.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Skips the rest of a test that needs what only Linux has.
#define SKIP_ON_WINDOWS(reason) \
    if (!testing_windows_build()) { \
    } else \
        GTEST_SKIP() << "not on a Windows build: " << (reason)

// Skips the rest of a test that starts the executable itself, which then
// cannot go through the wrapper it needs (an emulator, Wine).
#define SKIP_UNDER_WRAPPER(reason) \
    if (std::getenv("WORDROWS_EXE_WRAPPER") == nullptr) { \
    } else \
        GTEST_SKIP() << "the executable runs under a wrapper: " << (reason)

// The 9 bytes of the documented example; with 3 columns they give 2 rows.
const std::string example_input("\x01\x00\xFF\xFF\x34\x12\x00\x80\x07", 9);
const std::string example_output = "1,65535,4660\r\n32768\r\n";

// The run ended by itself with `status`, printed exactly `out` and wrote
// nothing to standard error.
::testing::AssertionResult ended(const run_result& r, int status, const std::string& out)
{
    if (r.timed_out)
        return ::testing::AssertionFailure() << "the program hung and was killed";
    if (r.signal != 0)
        return ::testing::AssertionFailure() << "killed by signal " << r.signal << " ("
                                             << strsignal(r.signal) << "), stdout " << shown(r.out);
    if (r.exit_status != status)
        return ::testing::AssertionFailure() << "exit status " << r.exit_status << ", expected "
                                             << status << "; stdout " << shown(r.out)
                                             << "; stderr " << shown(r.err);
    if (r.out != out)
        return ::testing::AssertionFailure() << "stdout " << shown(r.out) << ", expected "
                                             << shown(out);
    if (!r.err.empty())
        return ::testing::AssertionFailure() << "stderr is not empty: " << shown(r.err);
    return ::testing::AssertionSuccess();
}


// Everything a run could change about one directory entry.
struct entry_state {
    mode_t mode = 0;  // file type and permission bits
    std::string content;  // a regular file's bytes, a symbolic link's target
    long long mtime_ns = 0;

    bool operator==(const entry_state&) const = default;
};

entry_state state_of(const fs::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path.string());
    entry_state state;
    state.mode = st.st_mode;
    state.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    // A file the test process may not read (no read bit, not root) is
    // known by its size and times alone.
    if (S_ISREG(st.st_mode))
        state.content = ::access(path.c_str(), R_OK) == 0
                            ? read_file(path.string())
                            : "(unreadable, " + std::to_string(st.st_size) + " bytes)";
    else if (S_ISLNK(st.st_mode))
        state.content = fs::read_symlink(path).string();
    return state;
}

using tree_state = std::map<std::string, entry_state>;

// Every entry below `root` and `root` itself, by relative name.
tree_state snapshot(const fs::path& root)
{
    tree_state entries;
    entries["."] = state_of(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries[fs::relative(entry.path(), root).string()] = state_of(entry.path());
    return entries;
}

// The entries of `before` and `after` that differ, each as it was and as it
// is; "(none)" where an entry was not there.
std::string describe(const tree_state& before, const tree_state& after)
{
    auto line = [](std::ostringstream& s, const char* when, const entry_state* state) {
        s << "    " << when << ": ";
        if (state == nullptr) {
            s << "(none)\n";
            return;
        }
        s << "mode " << std::oct << state->mode << std::dec << ", mtime " << state->mtime_ns;
        if (S_ISLNK(state->mode))
            s << ", link to " << shown(state->content);
        else if (S_ISREG(state->mode))
            s << ", " << state->content.size() << " bytes"
              << (state->content.size() <= 40 ? " " + shown(state->content) : "");
        s << "\n";
    };
    std::map<std::string, std::pair<const entry_state*, const entry_state*>> changed;
    for (const auto& [name, state] : before) {
        auto now = after.find(name);
        if (now == after.end() || !(now->second == state))
            changed[name] = {&state, now == after.end() ? nullptr : &now->second};
    }
    for (const auto& [name, state] : after)
        if (!before.contains(name))
            changed[name] = {nullptr, &state};
    std::ostringstream s;
    for (const auto& [name, states] : changed) {
        s << "  " << name << "\n";
        line(s, "before", states.first);
        line(s, "after", states.second);
    }
    return s.str();
}

// Sets every entry's modification time far into the past, so that a run
// which merely opens a file for truncation, or adds and removes a directory
// entry, shows in a later snapshot.
void age_tree(const fs::path& root)
{
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::utimensat(AT_FDCWD, entry.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, root.c_str(), old_times, 0);
}

mode_t permissions_of(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return st.st_mode & 07777;
}

void make_fifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed for " + path);
}

// A FIFO reader thread is blocked in open() until some writer appears; a
// writer thread until some reader does. After a run that never opened the
// FIFO, this opens the other end once so that the thread can finish.
void release_fifo(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

// Reads a FIFO from its writer's open to its writer's close, or only the
// first `limit` bytes and then closes it early.
class fifo_reader {
public:
    explicit fifo_reader(std::string path, std::size_t limit = std::string::npos)
        : path_(std::move(path)), thread_([this, limit] { run(limit); })
    {
    }
    ~fifo_reader() { finish(); }

    // Waits for the thread; the bytes it read.
    const std::string& finish()
    {
        if (thread_.joinable()) {
            release_fifo(path_, O_WRONLY);
            thread_.join();
        }
        return got_;
    }

private:
    void run(std::size_t limit)
    {
        int fd = ::open(path_.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        char buffer[65536];
        while (got_.size() < limit) {
            std::size_t want = std::min(sizeof buffer, limit - got_.size());
            ssize_t n = ::read(fd, buffer, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }

    std::string path_;
    std::string got_;
    std::thread thread_;
};

// Sets the process's umask for one scope.
class umask_scope {
public:
    explicit umask_scope(mode_t mask) : saved_(::umask(mask)) {}
    ~umask_scope() { ::umask(saved_); }
    umask_scope(const umask_scope&) = delete;
    umask_scope& operator=(const umask_scope&) = delete;

private:
    mode_t saved_;
};

class cli : public ::testing::Test {
protected:
    scratch_dir dir;
    const std::string input = dir.file("in.bin");
    const std::string output = dir.file("out.txt");
};

std::string usage_for(const std::string& program)
{
    return "Usage: " + program + " <#cols> <infile> <outfile>\r\n";
}

// A run that must be refused: its arguments, the one line it prints and its
// exit status.
struct refusal {
    std::vector<std::string> args;
    std::string message;
    int status = 1;
};

// The run ended as `row` says. A Windows program sees the host's name for
// itself, so there a usage line is checked for everything but the name.
::testing::AssertionResult refused_as(const run_result& r, const refusal& row)
{
    if (!testing_windows_build() || !row.message.starts_with("Usage: "))
        return ended(r, row.status, row.message);
    if (r.exit_status != row.status)
        return ::testing::AssertionFailure() << "exit status " << r.exit_status << ", expected "
                                             << row.status << "; stdout " << shown(r.out);
    if (!r.out.starts_with("Usage: ") || !r.out.ends_with(" <#cols> <infile> <outfile>\r\n"))
        return ::testing::AssertionFailure() << "stdout " << shown(r.out) << ", not a usage line";
    if (!r.err.empty())
        return ::testing::AssertionFailure() << "stderr is not empty: " << shown(r.err);
    return ::testing::AssertionSuccess();
}

// Runs `row` and checks its message and status, and that every entry of the
// scratch tree (the tree itself included) kept its type, mode, contents and
// times, and that no entry came or went.
void expect_refused(const scratch_dir& dir, const refusal& row, const run_options& options = {})
{
    std::string args = row.args.empty() ? "no arguments" : "arguments";
    for (const std::string& arg : row.args)
        args += " " + shown(arg);
    SCOPED_TRACE(args);
    age_tree(dir.path());
    const tree_state before = snapshot(dir.path());
    EXPECT_TRUE(refused_as(run_wordrows(row.args, options), row));
    const tree_state after = snapshot(dir.path());
    EXPECT_TRUE(after == before) << "the run changed the tree:\n" << describe(before, after);
}

void expect_all_refused(const scratch_dir& dir, const std::vector<refusal>& rows,
                        const run_options& options = {})
{
    for (const refusal& row : rows)
        expect_refused(dir, row, options);
}

// Wine hands the child the names as their UTF-8 bytes say only in a UTF-8
// locale; in another it recodes them.
run_options in_utf8_locale()
{
    run_options options;
    options.extra_env = {"LC_ALL=C.UTF-8"};
    return options;
}

// ---------------------------------------------------------------------------
// The argument count

TEST_F(cli, any_argument_count_but_three_gives_usage_and_touches_no_file)
{
    write_file(input, example_input);
    write_file(output, "rows of an earlier run\r\n");
    const std::string absent = dir.file("absent.txt");
    const std::string usage = usage_for(wordrows_program_name());
    expect_all_refused(dir, {
        {{}, usage},
        {{"3"}, usage},
        {{"3", input}, usage},
        {{"3", absent}, usage},
        {{"3", input, output, absent}, usage},
        {{"3", input, absent, output}, usage},
        {{"3", input, output, absent, absent}, usage},
    });
}

TEST_F(cli, usage_shows_a_custom_program_name_verbatim)
{
    SKIP_ON_WINDOWS("sets the raw argument vector");
    SKIP_UNDER_WRAPPER("sets the raw argument vector");
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"wordrows"}, {"C:\\TOOLS\\WORDROWS.EXE"}, {"my tool\t\xE9\xFF%s%n"}, {"x", "3"}}) {
        SCOPED_TRACE("argv[0] " + shown(argv[0]));
        EXPECT_TRUE(ended(run_wordrows({}, {.raw_argv = argv}), 1, usage_for(argv[0])));
    }
}

// Linux 5.18 and later deliver an empty argument vector as one empty entry,
// so an empty name is no name too.
TEST_F(cli, usage_without_a_program_name_shows_wordrows)
{
    SKIP_ON_WINDOWS("sets the raw argument vector");
    SKIP_UNDER_WRAPPER("sets the raw argument vector");
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{{}, {""}}) {
        SCOPED_TRACE(::testing::Message() << "argv of " << argv.size() << " entries");
        EXPECT_TRUE(ended(run_wordrows({}, {.raw_argv = argv}), 1, usage_for("wordrows")));
    }
}

TEST_F(cli, a_custom_program_name_does_not_change_a_conversion)
{
    SKIP_ON_WINDOWS("sets the raw argument vector");
    SKIP_UNDER_WRAPPER("sets the raw argument vector");
    write_file(input, example_input);
    run_result r = run_wordrows({}, {.raw_argv = std::vector<std::string>{"", "3", input, output}});
    EXPECT_TRUE(ended(r, 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(output), example_output));
}

// ---------------------------------------------------------------------------
// The column count

// The run is refused for its first argument before any file is opened: an
// absent input is not reported (it was never looked at), an absent output
// is not created, and an existing one keeps its contents and its times.
void expect_column_counts_refused(const scratch_dir& dir, const std::vector<std::string>& firsts,
                                  const run_options& options = {})
{
    const std::string input = dir.file("in.bin");
    const std::string output = dir.file("out.txt");
    for (const std::string& columns : firsts) {
        const refusal row{{columns, input, output}, "Invalid number of columns: " + columns + "\r\n"};
        fs::remove(input);
        fs::remove(output);
        {
            SCOPED_TRACE("with an absent input and output");
            expect_refused(dir, row, options);
            EXPECT_FALSE(fs::exists(output)) << "the output was created";
        }
        write_file(input, example_input);
        write_file(output, "keep me\r\n");
        {
            SCOPED_TRACE("with an existing input and output");
            expect_refused(dir, row, options);
        }
    }
}

// The scan of every form is tested in column_count_test.cpp; here a count
// with no number (refused by the scan) and a count that comes to 0 (refused
// by the entry routine, since rows of 0 values never end).
TEST_F(cli, a_first_argument_without_a_number_or_of_zero_is_refused_before_any_file_is_opened)
{
    expect_column_counts_refused(dir, {"abc", "65536"});
}

struct accepted_count {
    std::string columns;
    unsigned values_per_row;
};

// Converts an input of two full rows and a third row that is partial (but
// for 1 value per row), plus an odd byte, and checks the row length and
// every byte against the model.
void expect_rows_of(const scratch_dir& dir, const accepted_count& c, const run_options& options = {})
{
    SCOPED_TRACE("first argument " + shown(c.columns));
    const std::string input = dir.file("in.bin");
    const std::string output = dir.file("out.txt");
    const std::size_t words = 2 * std::size_t{c.values_per_row} + std::max(1u, c.values_per_row / 2);
    const std::string bytes = uniform_random_bytes(2 * words + 1, c.values_per_row);
    write_file(input, bytes);

    ASSERT_TRUE(ended(run_wordrows({c.columns, input, output}, options), 0, lines_processed(3)));
    const std::string text = read_file(output);
    const std::string first_row = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(std::count(first_row.begin(), first_row.end(), ',') + 1, c.values_per_row)
        << "values in the first row";
    const auto model = model_word_rows(bytes, static_cast<std::int16_t>(c.values_per_row));
    EXPECT_EQ(model.rows, 3);
    EXPECT_TRUE(same_bytes(text, model.text));
}

// A negative count reaches the row writer as its unsigned 16-bit value.
TEST_F(cli, an_accepted_column_count_gives_rows_of_that_many_values)
{
    expect_rows_of(dir, {"-32768", 32768});
}

// Windows gave the program its first argument in the ANSI code page, where
// a character outside it takes its best fit: the count reads those bytes
// still, as they were. Under Wine in C.UTF-8 the code page is 1252, where
// superscripts and the cedilla are bytes 176 to 185.
TEST_F(cli, a_first_argument_outside_the_ansi_code_page_reads_as_its_best_fit)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "reads the ANSI code page of Windows";
    const accepted_count cases[] = {
        {"８", 8},   {"０８", 8}, {"８x", 8},  {"＋８", 8},    {"　8", 8},
        {"−8", 65528}, {"－8", 65528}, {"²", 2}, {"¹²", 92}, {"⁸", 8}, {"¸", 8},
    };
    for (const auto& c : cases)
        expect_rows_of(dir, c, in_utf8_locale());
    expect_column_counts_refused(dir, {"日", "٣", "½", "Ⅷ", "ｰ8"}, in_utf8_locale());
}

// ---------------------------------------------------------------------------
// The input file

TEST_F(cli, an_input_that_cannot_be_opened_is_refused_and_the_output_left_alone)
{
    fs::create_directory(dir.file("sub"));
    write_file(dir.file("sub/file"), "inside");
    const std::string cases[] = {
        dir.file("absent.bin"),
        dir.file("nodir/absent.bin"),
        dir.path().string() + "//./sub/../absent.bin",
        dir.file("sub"),
        dir.file("sub/"),
        "",
    };
    for (const std::string& name : cases) {
        const refusal row{{"3", name, output}, "Unable to open input file: " + name + "\r\n"};
        fs::remove(output);
        {
            SCOPED_TRACE("absent output");
            expect_refused(dir, row);
            EXPECT_FALSE(fs::exists(output)) << "the output was created";
        }
        write_file(output, "keep me\r\n");
        {
            SCOPED_TRACE("existing output");
            expect_refused(dir, row);
        }
    }
}

TEST_F(cli, an_unreadable_input_is_refused_and_the_output_left_alone)
{
    SKIP_ON_WINDOWS("uses permission bits");
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads any file";
    write_file(input, example_input);
    fs::permissions(input, fs::perms::none);
    write_file(output, "keep me\r\n");
    expect_refused(dir, {{"3", input, output}, "Unable to open input file: " + input + "\r\n"});
}

// ---------------------------------------------------------------------------
// The output file

// A refused output leaves every file as it was: the input, and the output
// with its contents, its mode and its times.
refusal output_refused(const std::string& input, const std::string& output)
{
    return {{"3", input, output}, "Unable to open output file: " + output + "\r\n"};
}

TEST_F(cli, an_output_in_a_missing_directory_or_naming_a_directory_is_refused)
{
    write_file(input, example_input);
    fs::create_directory(dir.file("sub"));
    write_file(dir.file("sub/file"), "inside");
    expect_all_refused(dir, {
        output_refused(input, dir.file("nodir/out.txt")),
        output_refused(input, dir.file("sub")),
        output_refused(input, dir.file("sub/")),
        output_refused(input, dir.file("sub/file/out.txt")),
        output_refused(input, dir.path().string()),
        output_refused(input, ""),
    });
}

// Read-only means no write bit at all; it holds for root too, who could
// write the file anyway.
TEST_F(cli, a_read_only_output_is_refused_and_keeps_contents_and_mode)
{
    SKIP_ON_WINDOWS("uses permission bits");
    write_file(input, example_input);
    for (mode_t mode : {0444, 0400, 0440, 0555, 0000}) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
        write_file(output, "read-only rows\r\n");
        ASSERT_EQ(::chmod(output.c_str(), mode), 0);
        expect_refused(dir, output_refused(input, output));
        EXPECT_EQ(permissions_of(output), mode);
        fs::permissions(output, fs::perms::owner_all);
        fs::remove(output);
    }
}

TEST_F(cli, an_output_naming_the_input_is_refused_and_the_input_kept)
{
    write_file(input, example_input);
    expect_all_refused(dir, {
        output_refused(input, input),
        output_refused(input, dir.path().string() + "/./" + "in.bin"),
        output_refused(input, dir.path().string() + "//sub/../in.bin"),
    });
}

TEST_F(cli, an_output_linked_to_the_input_is_refused_and_the_input_kept)
{
    SKIP_ON_WINDOWS("uses hard and symbolic links");
    write_file(input, example_input);
    fs::create_directory(dir.file("sub"));

    const std::string hard = dir.file("hard.txt");
    fs::create_hard_link(input, hard);
    const std::string soft = dir.file("soft.txt");
    fs::create_symlink(input, soft);
    const std::string chain = dir.file("sub/chain.txt");
    fs::create_symlink("../soft.txt", chain);
    // A link to a read-only file is refused like the file itself.
    const std::string read_only = dir.file("read-only.txt");
    write_file(read_only, "read-only rows\r\n");
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    const std::string to_read_only = dir.file("to-read-only.txt");
    fs::create_symlink("read-only.txt", to_read_only);

    expect_all_refused(dir, {
        output_refused(input, hard),
        output_refused(hard, input),
        output_refused(input, soft),
        output_refused(soft, input),
        output_refused(hard, chain),
        output_refused(input, to_read_only),
    });
}

// A pipe or FIFO named as both input and output would get the command's
// own text to read, and never reach its end while the command holds a
// writing end: the output is refused before anything is written, whatever
// name leads there, also when it is the file standard output writes to.
TEST_F(cli, an_output_that_is_the_input_pipe_is_refused)
{
    SKIP_ON_WINDOWS("uses FIFOs and /proc/self/fd");
    const std::string bytes = uniform_random_bytes(100000, 51);
    const std::string fifo = dir.file("words.fifo");
    make_fifo(fifo);
    const std::string link = dir.file("link.fifo");
    fs::create_symlink("words.fifo", link);
    enum class feed { stdin_pipe, fifo_writer, stdout_on_the_fifo };
    const struct {
        const char* shell;
        feed how;
        std::string in, out;
    } cases[] = {
        {"producer | wordrows 8 /dev/stdin /dev/stdin", feed::stdin_pipe, "/dev/stdin", "/dev/stdin"},
        {"producer | wordrows 8 /dev/stdin /proc/self/fd/0", feed::stdin_pipe, "/dev/stdin",
         "/proc/self/fd/0"},
        {"wordrows 8 f f", feed::fifo_writer, fifo, fifo},
        {"wordrows 8 f link-to-f", feed::fifo_writer, fifo, link},
        {"wordrows 8 link-to-f f", feed::fifo_writer, link, fifo},
        {"wordrows 8 f /dev/stdout 1<>f", feed::stdout_on_the_fifo, fifo, "/dev/stdout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        run_options options;
        options.timeout_seconds = 30;
        std::optional<fifo_writer> producer;
        if (c.how == feed::stdin_pipe)
            options.stdin_bytes = bytes;
        else if (c.how == feed::fifo_writer)
            producer.emplace(fifo, bytes);
        else {
            options.stdout_path = fifo;
            options.stdout_read_write = true;
        }
        const run_result r = run_wordrows({"8", c.in, c.out}, options);
        if (producer)
            producer->finish();
        // The message goes to standard output, which is the FIFO itself in
        // the last case, where nothing reads it.
        const std::string message = "Unable to open output file: " + c.out + "\r\n";
        EXPECT_TRUE(ended(r, 1, c.how == feed::stdout_on_the_fifo ? "" : message));
        EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was replaced";
    }
}

// Attaches a loop device to an image file for one scope; path() is empty
// when it cannot be done here (not root, no loop devices, no losetup).
class loop_device {
public:
    explicit loop_device(const std::string& image)
    {
        if (::geteuid() != 0)
            return;
        FILE* p = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
        if (p == nullptr)
            return;
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, p) != nullptr;
        if (::pclose(p) == 0 && got)
            path_ = std::string(line, std::strcspn(line, "\n"));
    }
    ~loop_device()
    {
        if (!path_.empty())
            std::system(("losetup -d '" + path_ + "'").c_str());
    }
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A block device named as both input and output, by one node or by two
// nodes of the same device, is refused before a byte of it is written; a
// disk image keeps its contents. Another input still writes to the device.
TEST_F(cli, an_output_that_is_the_input_block_device_is_refused_and_the_device_kept)
{
    SKIP_ON_WINDOWS("uses a loop device");
    const std::string image = dir.file("disk.img");
    const std::string contents = uniform_random_bytes(256 * 1024, 53);
    write_file(image, contents);
    loop_device loop(image);
    if (loop.path().empty())
        GTEST_SKIP() << "no loop device can be attached here (needs root and losetup)";
    struct stat device;
    ASSERT_EQ(::stat(loop.path().c_str(), &device), 0);
    const std::string other_node = dir.file("same-device");
    ASSERT_EQ(::mknod(other_node.c_str(), S_IFBLK | 0600, device.st_rdev), 0) << std::strerror(errno);
    const std::pair<std::string, std::string> names[] = {
        {loop.path(), loop.path()},
        {loop.path(), other_node},
        {other_node, loop.path()},
    };
    for (const auto& [in, out] : names) {
        SCOPED_TRACE("wordrows 8 " + in + " " + out);
        EXPECT_TRUE(ended(run_wordrows({"8", in, out}), 1, "Unable to open output file: " + out + "\r\n"));
        EXPECT_TRUE(same_bytes(read_file(loop.path()), contents));
    }
    write_file(input, example_input);
    EXPECT_TRUE(ended(run_wordrows({"3", input, loop.path()}), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(loop.path()).substr(0, example_output.size()), example_output));
}

// A character device holds nothing that the writing could destroy, and what
// is written to it does not come back as input: as the input (read to its
// end, here nothing), the output (written, not emptied or replaced) or
// both, it is used as it is.
TEST_F(cli, the_null_device_as_input_output_or_both_is_used_as_it_is)
{
    SKIP_ON_WINDOWS("uses /dev/null");
    struct stat before;
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    write_file(input, uniform_random_bytes(200001, 3));
    const struct {
        std::string in, out;
        unsigned rows;
    } cases[] = {
        {"/dev/null", "/dev/null", 0},
        {input, "/dev/null", 14286},
        {"/dev/null", output, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " into " + c.out);
        write_file(output, "old rows\r\n");
        EXPECT_TRUE(ended(run_wordrows({"7", c.in, c.out}), 0, lines_processed(c.rows)));
        EXPECT_EQ(read_file(output), c.out == output ? "" : "old rows\r\n");
        struct stat after;
        ASSERT_EQ(::stat("/dev/null", &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << "/dev/null is no longer a character device";
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// Links that do not lead to the input are followed like any name: the rows
// go to the file at the end of the link, and the link stays a link.
TEST_F(cli, links_to_other_files_are_read_and_written_through)
{
    SKIP_ON_WINDOWS("uses symbolic links");
    write_file(input, example_input);
    const std::string target = dir.file("target.txt");
    write_file(target, "old rows of the target\r\n");
    const std::string link_out = dir.file("link-out.txt");
    fs::create_symlink("target.txt", link_out);
    const std::string link_in = dir.file("link-in.bin");
    fs::create_symlink("in.bin", link_in);

    EXPECT_TRUE(ended(run_wordrows({"3", link_in, link_out}), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(target), example_output));
    EXPECT_TRUE(fs::is_symlink(link_out));
    EXPECT_EQ(read_file(input), example_input);
}

// A link to a file not there yet creates that file, as a shell's > does,
// also when the umask leaves the new file without write permission.
TEST_F(cli, a_dangling_link_as_output_creates_the_file_it_names)
{
    SKIP_ON_WINDOWS("uses symbolic links and the umask");
    write_file(input, example_input);
    for (mode_t mask : {022, 0222}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        const std::string target = dir.file("new-" + std::to_string(mask) + ".txt");
        const std::string link_out = dir.file("link-" + std::to_string(mask) + ".txt");
        fs::create_symlink(target, link_out);
        umask_scope scope(mask);
        EXPECT_TRUE(ended(run_wordrows({"3", input, link_out}), 0, lines_processed(2)));
        EXPECT_TRUE(same_bytes(read_file(target), example_output));
        EXPECT_TRUE(fs::is_symlink(link_out));
    }
}

// ---------------------------------------------------------------------------
// Names outside ASCII, long names, device names

// Names outside the ANSI code page of Windows, each beside the file that
// its best fit in that code page names (Ω and the fullwidth ｏ fit O and
// o): the run reads and writes the named files, new or existing, and no
// other file changes.
TEST_F(cli, names_outside_the_ansi_code_page_name_their_own_files_only)
{
    const std::string omega_bytes = uniform_random_bytes(1001, 53);
    const std::string kanji_bytes = uniform_random_bytes(777, 59);
    write_file(input, example_input);
    write_file(dir.file("Ωmega.bin"), omega_bytes);
    write_file(dir.file("日本語.bin"), kanji_bytes);
    write_file(dir.file("Omega.bin"), "an unrelated input\r\n");
    write_file(dir.file("Omega.txt"), "an unrelated output\r\n");
    write_file(output, "an unrelated output\r\n");
    const struct {
        const char* input;
        const char* output;
        const std::string& bytes;
    } cases[] = {
        {"in.bin", "ｏut.txt", example_input},
        {"Ωmega.bin", "Ωmega.txt", omega_bytes},
        {"日本語.bin", "日本語.txt", kanji_bytes},
        {"日本語.bin", "ｏut.txt", kanji_bytes},
    };
    for (const auto& c : cases) {
        const auto model = model_word_rows(c.bytes, 7);
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.input) + " to " + (existing ? "an existing " : "a new ") +
                         c.output);
            const std::string named_output = dir.file(c.output);
            fs::remove(named_output);
            if (existing)
                write_file(named_output, std::string(3000, 'z'));
            age_tree(dir.path());
            tree_state before = snapshot(dir.path());
            EXPECT_TRUE(ended(run_wordrows({"7", dir.file(c.input), named_output}, in_utf8_locale()),
                              0, lines_processed(model.rows)));
            const bool made = fs::exists(named_output);
            EXPECT_TRUE(made) << "the named output is not there";
            EXPECT_TRUE(same_bytes(made ? read_file(named_output) : "", model.text));
            tree_state after = snapshot(dir.path());
            for (tree_state* state : {&before, &after}) {
                state->erase(c.output);
                state->erase(".");
            }
            EXPECT_TRUE(after == before) << "other files changed:\n" << describe(before, after);
        }
    }
}

// Every message shows a name as it was typed, and the same file named twice
// through such names is refused.
TEST_F(cli, names_outside_ascii_are_refused_like_any_and_shown_as_typed)
{
    const std::string kanji = dir.file("日本語.bin");
    const std::string omega = dir.file("Ωmega.bin");
    const std::string fullwidth = dir.file("ｏut.txt");
    write_file(kanji, example_input);
    write_file(omega, example_input);
    write_file(fullwidth, "rows of an earlier run\r\n");
    write_file(output, "an unrelated output\r\n");
    fs::create_directory(dir.file("sub"));
    const std::string absent = dir.file("無い.bin");
    const std::string wildcard = dir.file("*.bin");
    expect_all_refused(dir, {
        {{"日本", kanji, output}, "Invalid number of columns: 日本\r\n"},
        {{"é8", kanji, output}, "Invalid number of columns: é8\r\n"},
        {{"𝟖", kanji, output}, "Invalid number of columns: 𝟖\r\n"},
        {{"3", absent, output}, "Unable to open input file: " + absent + "\r\n"},
        // Not expanded to the files it matches.
        {{"3", wildcard, output}, "Unable to open input file: " + wildcard + "\r\n"},
        output_refused(kanji, dir.file("無い/出力.txt")),
        output_refused(kanji, dir.path().string() + "/./日本語.bin"),
        output_refused(omega, dir.path().string() + "/sub/../Ωmega.bin"),
        output_refused(fullwidth, fullwidth),
    }, in_utf8_locale());
}

// Paths past the 260 characters of MAX_PATH, absolute and relative to the
// working directory, with "." and "..": converted, and refused like any
// other name, the same file named twice included.
TEST_F(cli, paths_longer_than_260_characters_work_like_any_other)
{
    const std::string part(100, 'd');
    const std::string deep = part + "/" + part + "/" + part;
    fs::create_directories(dir.file(deep));
    const std::string long_input = dir.file(deep + "/in.bin");
    const std::string bytes = uniform_random_bytes(5001, 61);
    write_file(long_input, bytes);
    const auto model = model_word_rows(bytes, 6);
    const std::string out_name = "日本語 " + std::string(100, 'o') + ".txt";
    ASSERT_GT(dir.file(deep + "/" + out_name).size(), 400u);
    run_options in_dir = in_utf8_locale();
    in_dir.working_directory = dir.path().string();
    struct names {
        std::string input;
        std::string output;
    };
    std::vector<names> converted = {
        {long_input, dir.file(deep + "/" + out_name)},
        {deep + "/in.bin", deep + "/" + out_name},
        {part + "/../" + deep + "/../../../" + deep + "/./in.bin", "./" + deep + "/" + out_name},
    };
    if (testing_windows_build()) {
        // Wine's drive Z: is the root; its paths also in the \\?\ and the
        // device form.
        std::string windows_dir = "Z:" + dir.file(deep);
        std::replace(windows_dir.begin(), windows_dir.end(), '/', '\\');
        for (const char* prefix : {"", "\\\\?\\", "\\\\.\\"})
            converted.push_back(
                {prefix + windows_dir + "\\in.bin", prefix + windows_dir + "\\" + out_name});
    }
    for (const names& c : converted) {
        SCOPED_TRACE(c.input + " to " + c.output);
        fs::remove(dir.file(deep + "/" + out_name));
        EXPECT_TRUE(ended(run_wordrows({"6", c.input, c.output}, in_dir), 0,
                          lines_processed(model.rows)));
        EXPECT_TRUE(same_bytes(read_file(dir.file(deep + "/" + out_name)), model.text));
    }
    fs::remove(dir.file(deep + "/" + out_name));
    const std::string missing = dir.file(deep + "/無い/" + out_name);
    expect_all_refused(dir, {
        {{"6", long_input + "x", output}, "Unable to open input file: " + long_input + "x\r\n"},
        output_refused(long_input, missing),
        output_refused(long_input, long_input),
        output_refused(long_input, dir.file(deep + "/../" + part + "/./in.bin")),
        output_refused(deep + "/in.bin", long_input),
    }, in_dir);
}

// NUL, in any case and in its device form, is the null device: written to,
// read as empty, and no file of that name appears.
TEST_F(cli, the_null_device_by_its_windows_names_is_written_and_read_as_it_is)
{
    if (!testing_windows_build())
        GTEST_SKIP() << "Windows device names";
    write_file(input, example_input);
    run_options in_dir;
    in_dir.working_directory = dir.path().string();
    for (const char* name : {"NUL", "nul", "\\\\.\\NUL"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ended(run_wordrows({"3", "in.bin", name}, in_dir), 0, lines_processed(2)));
        write_file(output, "earlier rows\r\n");
        EXPECT_TRUE(ended(run_wordrows({"3", name, "out.txt"}, in_dir), 0, lines_processed(0)));
        EXPECT_EQ(read_file(output), "");
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "in.bin" || entry.path().filename() == "out.txt")
            << "a file appeared: " << entry.path();
}

// "-" is a file like any other, never a standard stream: missing, it is
// refused though standard input holds bytes; there, it is read; as the
// output, it is a file beside the report on standard output.
TEST_F(cli, a_dash_names_a_file_never_standard_input_or_output)
{
    run_options in_dir;
    in_dir.working_directory = dir.path().string();
    in_dir.stdin_bytes = example_input;
    const std::string dash = dir.file("-");
    EXPECT_TRUE(ended(run_wordrows({"3", "-", "out.txt"}, in_dir), 1,
                      "Unable to open input file: -\r\n"));
    EXPECT_FALSE(fs::exists(output));
    write_file(dash, std::string("\x05\x00\x06\x00", 4));
    EXPECT_TRUE(ended(run_wordrows({"3", "-", "out.txt"}, in_dir), 0, lines_processed(1)));
    EXPECT_TRUE(same_bytes(read_file(output), "5,6\r\n"));
    write_file(input, example_input);
    EXPECT_TRUE(ended(run_wordrows({"3", "in.bin", "-"}, in_dir), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(dash), example_output));
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(cli, the_worked_example_gives_its_21_bytes)
{
    write_file(input, example_input);
    EXPECT_TRUE(ended(run_wordrows({"3", input, output}), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(output), example_output));
    EXPECT_EQ(read_file(input), example_input) << "the input changed";
}

TEST_F(cli, small_inputs_give_their_exact_rows)
{
    const struct {
        std::string columns;
        std::string input;
        std::string output;
        unsigned rows;
    } cases[] = {
        {"3", "", "", 0},
        {"3", "\x2A", "", 0},
        {"-1", "", "", 0},
        {"2", std::string("\x0A\x00\x0B\x00", 4), "10,11\r\n", 1},
        {"1", std::string("\x0D\x0A\x1A\x00", 4), "2573\r\n26\r\n", 2},
        {"5", std::string("\x00\x80\xFF\xFF", 4), "32768,65535\r\n", 1},
        {"1", std::string("\x00\x00\x09\x00\x0A\x00\x63\x00\x64\x00\xE7\x03\xE8\x03\x0F\x27\x10\x27", 18),
         "0\r\n9\r\n10\r\n99\r\n100\r\n999\r\n1000\r\n9999\r\n10000\r\n", 9},
        {"2", std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x05", 9), "1,2\r\n3,4\r\n", 2},
        {"-32768", std::string("\x07\x00", 2), "7\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("columns " + c.columns + ", input " + shown(c.input));
        write_file(input, c.input);
        EXPECT_TRUE(ended(run_wordrows({c.columns, input, output}), 0, lines_processed(c.rows)));
        EXPECT_TRUE(same_bytes(read_file(output), c.output));
        fs::remove(output);
    }
}

TEST_F(cli, an_existing_longer_output_is_emptied_and_keeps_its_mode)
{
    write_file(input, example_input);
    write_file(output, std::string(5000, 'z') + "\r\n");
    if (!testing_windows_build())
        ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
    EXPECT_TRUE(ended(run_wordrows({"3", input, output}), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(output), example_output));
    if (!testing_windows_build())
        EXPECT_EQ(permissions_of(output), 0640u);

    // An empty input still empties it.
    write_file(input, "");
    write_file(output, "old\r\n");
    EXPECT_TRUE(ended(run_wordrows({"3", input, output}), 0, lines_processed(0)));
    EXPECT_EQ(read_file(output), "");
}

TEST_F(cli, a_new_output_gets_mode_0666_less_the_umask)
{
    SKIP_ON_WINDOWS("uses the umask");
    write_file(input, example_input);
    for (mode_t mask : {022, 077, 000, 027, 0777}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        {
            umask_scope scope(mask);
            EXPECT_TRUE(ended(run_wordrows({"3", input, output}), 0, lines_processed(2)));
        }
        EXPECT_EQ(permissions_of(output), 0666u & ~mask);
        fs::permissions(output, fs::perms::owner_all);
        EXPECT_TRUE(same_bytes(read_file(output), example_output));
        fs::remove(output);
    }
}

// A 32-bit build whose time_t has 32 bits fails fstat on a file dated
// after 2038, and so refuses either file.
TEST_F(cli, files_dated_after_2038_are_read_and_written)
{
    write_file(input, example_input);
    write_file(output, "old\r\n");
    const timespec year_2040[2] = {{2208988800, 0}, {2208988800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), year_2040, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, output.c_str(), year_2040, 0), 0);
    EXPECT_TRUE(ended(run_wordrows({"3", input, output}), 0, lines_processed(2)));
    EXPECT_TRUE(same_bytes(read_file(output), example_output));
}

// 65536 rows wrap the count to 0.
TEST_F(cli, the_row_count_wraps_modulo_65536)
{
    const struct {
        std::size_t bytes;
        unsigned reported;
    } cases[] = {{131070, 65535}, {131071, 65535}, {131072, 0}, {131073, 0}, {131074, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bytes << " bytes");
        const std::string bytes = uniform_random_bytes(c.bytes, static_cast<unsigned>(c.bytes));
        write_file(input, bytes);
        EXPECT_TRUE(ended(run_wordrows({"1", input, output}), 0, lines_processed(c.reported)));
        const std::string text = read_file(output);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.bytes / 2));
        EXPECT_TRUE(same_bytes(text, model_word_rows(bytes, 1).text));
        fs::remove(output);
    }
}

// The ways of running that must not change a byte: the fastest kernel with
// workers, every kernel of the table this CPU runs, a name that is none
// (the fastest kernel), everything on the main thread.
std::vector<std::string> run_settings()
{
    std::vector<std::string> settings = {"", "WORDROWS_KERNEL=no-such-kernel", "WORDROWS_THREADS=0"};
    for (const text_kernel* k : supported_kernels())
        settings.push_back(std::string("WORDROWS_KERNEL=") + k->name);
    return settings;
}

// Converts the bytes in `input` under `setting` (an environment entry, or
// none) and compares the report and the output file with the model.
void expect_like_the_model(const std::string& input, const std::string& output,
                           const std::string& bytes, std::int16_t columns, const std::string& setting)
{
    SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes, columns " << columns << " "
                                      << setting);
    const auto model = model_word_rows(bytes, columns);
    run_options options;
    if (!setting.empty())
        options.extra_env.push_back(setting);
    EXPECT_TRUE(ended(run_wordrows({std::to_string(columns), input, output}, options), 0,
                      lines_processed(model.rows)));
    EXPECT_TRUE(same_bytes(read_file(output), model.text));
    fs::remove(output);
}

// The kernels themselves, against the model for every column count, are
// tested in format_words_test.cpp; here the command takes its settings
// from the environment and none changes a byte.
TEST_F(cli, every_kernel_and_thread_setting_gives_the_same_bytes)
{
    const std::string bytes = uniform_random_bytes(3 * 1024 * 1024 + 1, 7);
    write_file(input, bytes);
    for (const std::string& setting : run_settings())
        for (std::int16_t columns : {3, -1})
            expect_like_the_model(input, output, bytes, columns, setting);
}

// Sizes next to the powers of two where the command's read blocks and its
// writes end, so that the last one is full, one byte short or one byte over.
TEST_F(cli, inputs_around_block_and_write_sizes_match_the_model)
{
    const std::string all = uniform_random_bytes(4 * 1024 * 1024 + 1, 29);
    for (std::size_t power : {4096u, 65536u, 1048576u, 4194304u}) {
        for (std::size_t size : {power - 1, power, power + 1}) {
            const std::string bytes = all.substr(0, size);
            write_file(input, bytes);
            for (std::int16_t columns : {3, -1})
                expect_like_the_model(input, output, bytes, columns, "");
        }
    }
}

// With standard output as the output file, the rows must all be out before
// the report: the report follows only a completed, closed output.
TEST_F(cli, the_report_follows_the_rows_when_both_go_to_standard_output)
{
    SKIP_ON_WINDOWS("uses /dev/stdout");
    const std::string bytes = uniform_random_bytes(400001, 23);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 9);
    EXPECT_TRUE(ended(run_wordrows({"9", input, "/dev/stdout"}), 0,
                      model.text + lines_processed(model.rows)));
}

// Linux refuses to open /dev/stdout and its other names when standard
// output is a socket (an inetd service's connection, a systemd unit's
// journal stream); naming it still writes the rows through it, then the
// report. Regression: refused as "Unable to open output file".
TEST_F(cli, standard_output_as_a_socket_named_as_the_output_gets_the_rows_then_the_report)
{
    SKIP_ON_WINDOWS("uses /dev/stdout and sockets");
    const std::string bytes = uniform_random_bytes(14, 29);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 3);
    using kind = run_options::output_kind;
    for (kind channel : {kind::stream_socket, kind::seqpacket_socket}) {
        for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            SCOPED_TRACE(::testing::Message() << name << (channel == kind::stream_socket
                                                              ? " on a stream socket"
                                                              : " on a seqpacket socket"));
            run_options options;
            options.stdout_kind = channel;
            EXPECT_TRUE(ended(run_wordrows({"3", input, name}, options), 0,
                              model.text + lines_processed(model.rows)));
        }
    }
    // A socket that is not standard output's is no file to write: here
    // standard input's.
    run_options options;
    options.stdout_kind = kind::stream_socket;
    options.stdin_bytes = "";
    options.stdin_kind = run_options::input_kind::seqpacket_socket;
    EXPECT_TRUE(ended(run_wordrows({"3", input, "/dev/stdin"}, options), 1,
                      "Unable to open output file: /dev/stdin\r\n"));
}

TEST_F(cli, a_fifo_as_output_gets_the_exact_bytes)
{
    SKIP_ON_WINDOWS("uses a FIFO");
    const std::string bytes = uniform_random_bytes(1000001, 11);
    write_file(input, bytes);
    const std::string fifo = dir.file("rows.fifo");
    make_fifo(fifo);
    fifo_reader reader(fifo);
    run_result r = run_wordrows({"10", input, fifo});
    const std::string got = reader.finish();
    EXPECT_TRUE(ended(r, 0, lines_processed(50000)));
    EXPECT_TRUE(same_bytes(got, model_word_rows(bytes, 10).text));
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// Short reads from a pipe are not the end of the input.
TEST_F(cli, a_fifo_as_input_is_read_to_its_end_through_short_reads)
{
    SKIP_ON_WINDOWS("uses a FIFO");
    const std::string bytes = uniform_random_bytes(300001, 13);
    const std::string fifo = dir.file("words.fifo");
    make_fifo(fifo);
    fifo_writer writer(fifo, bytes,
                       pieces_of({1, 3, 4096, 7, 65535, 2, 5, 65537}, std::chrono::milliseconds(2)));
    run_result r = run_wordrows({"5", fifo, output});
    writer.finish();
    const auto model = model_word_rows(bytes, 5);
    EXPECT_TRUE(ended(r, 0, lines_processed(model.rows)));
    EXPECT_TRUE(same_bytes(read_file(output), model.text));
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(cli, a_full_device_as_output_gives_the_write_message)
{
    SKIP_ON_WINDOWS("uses /dev/full");
    for (std::size_t size : {std::size_t{9}, std::size_t{2} * 1024 * 1024 + 1}) {
        SCOPED_TRACE(::testing::Message() << size << " input bytes");
        write_file(input, size == 9 ? example_input : uniform_random_bytes(size, 5));
        EXPECT_TRUE(ended(run_wordrows({"3", input, "/dev/full"}), 1,
                          "Unable to write output file: /dev/full\r\n"));
    }
}

// The file size limit (SIGXFSZ, then EFBIG) must end the run with the write
// message, leaving a true prefix of the rows in the file.
TEST_F(cli, a_file_size_limit_reached_mid_run_gives_the_write_message)
{
    SKIP_ON_WINDOWS("uses setrlimit");
    const std::string bytes = uniform_random_bytes(2 * 200000, 17);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 16);
    ASSERT_GT(model.text.size(), 1000000u);
    const std::string write_failed = "Unable to write output file: " + output + "\r\n";
    const struct {
        unsigned long long limit;
        bool completes;
    } cases[] = {
        {100000, false},
        {1, false},
        {model.text.size() - 1, false},
        {model.text.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " bytes");
        run_result r = run_wordrows({"16", input, output}, {.file_size_limit = c.limit});
        const std::string text = read_file(output);
        if (c.completes) {
            EXPECT_TRUE(ended(r, 0, lines_processed(model.rows)));
            EXPECT_TRUE(same_bytes(text, model.text));
        } else {
            EXPECT_TRUE(ended(r, 1, write_failed));
            // The system writes up to the limit before it refuses.
            EXPECT_EQ(text.size(), c.limit);
            EXPECT_TRUE(is_prefix(text, model.text));
        }
        fs::remove(output);
    }
}

TEST_F(cli, an_input_that_fails_to_read_gives_the_read_message)
{
    SKIP_ON_WINDOWS("uses /proc/self/mem");
    // Reading /proc/self/mem at offset 0 fails with EIO: nothing is mapped there.
    const std::string name = "/proc/self/mem";
    write_file(output, "old rows\r\n");
    EXPECT_TRUE(ended(run_wordrows({"3", name, output}), 1, "Unable to read input file: " + name + "\r\n"));
    EXPECT_EQ(read_file(output), "") << "no row was converted, and the output was emptied";

    fs::remove(output);
    EXPECT_TRUE(ended(run_wordrows({"3", name, output}), 1, "Unable to read input file: " + name + "\r\n"));
    EXPECT_EQ(read_file(output), "");
}

// A reader that goes away (EPIPE, SIGPIPE) ends the run with the write
// message; the process is not killed by the signal.
TEST_F(cli, an_output_pipe_closed_early_gives_the_write_message)
{
    SKIP_ON_WINDOWS("uses a FIFO");
    const std::string bytes = uniform_random_bytes(6 * 1024 * 1024, 19);
    write_file(input, bytes);
    const std::string fifo = dir.file("rows.fifo");
    make_fifo(fifo);
    fifo_reader reader(fifo, 4096);
    run_result r = run_wordrows({"8", input, fifo});
    const std::string got = reader.finish();
    EXPECT_TRUE(ended(r, 1, "Unable to write output file: " + fifo + "\r\n"));
    EXPECT_EQ(got.size(), 4096u);
    EXPECT_TRUE(is_prefix(got, model_word_rows(bytes.substr(0, 8192), 8).text));
}

// What happens to standard output is not looked at: the status and the
// output file are those of the run.
TEST_F(cli, failures_on_standard_output_are_ignored)
{
    SKIP_ON_WINDOWS("uses /dev/full and a broken pipe on standard output");
    write_file(input, example_input);
    for (bool broken_pipe : {false, true}) {
        SCOPED_TRACE(broken_pipe ? "stdout a pipe without reader" : "stdout /dev/full");
        run_options options;
        if (broken_pipe)
            options.stdout_reader_gone = true;
        else
            options.stdout_path = "/dev/full";

        EXPECT_TRUE(ended(run_wordrows({"3", input, output}, options), 0, ""));
        EXPECT_TRUE(same_bytes(read_file(output), example_output));

        EXPECT_TRUE(ended(run_wordrows({"0", input, output}, options), 1, ""));
        EXPECT_TRUE(ended(run_wordrows({"3", dir.file("absent"), output}, options), 1, ""));
        EXPECT_TRUE(ended(run_wordrows({"3"}, options), 1, ""));
        fs::remove(output);
    }
}


// ---------------------------------------------------------------------------
// Real inputs and pipelines

// Naming the file that standard output already writes to (as /dev/stdout or
// by its name) writes the rows through standard output: a shell's `>` has
// emptied the file, `>>` keeps what it held, and the report follows the rows.
TEST_F(cli, an_output_that_is_standard_outputs_file_gets_the_rows_then_the_report)
{
    const std::string bytes = uniform_random_bytes(300001, 31);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 8);
    struct redirection {
        const char* shell;
        bool append;
        bool by_name;  // else as /dev/stdout
    };
    const redirection cases[] = {
        {"wordrows 8 in /dev/stdout > out", false, false},
        {"wordrows 8 in out > out", false, true},
        {"wordrows 8 in /dev/stdout >> out", true, false},
        {"wordrows 8 in out >> out", true, true},
    };
    // Under Wine a redirected standard output has no file identity to
    // compare with, so the Windows build is not tried here.
    SKIP_ON_WINDOWS("Wine gives a redirected standard output no file identity");
    for (const redirection& c : cases) {
        SCOPED_TRACE(c.shell);
        const std::string earlier = "earlier rows\r\n";
        write_file(output, c.append ? earlier : "");
        run_options options;
        options.stdout_path = output;
        options.stdout_append = c.append;
        EXPECT_TRUE(ended(run_wordrows({"8", input, c.by_name ? output : "/dev/stdout"}, options),
                          0, ""));
        EXPECT_TRUE(same_bytes(read_file(output), (c.append ? earlier : "") + model.text +
                                                      lines_processed(model.rows)));
    }
}

// With standard descriptors closed (a placeholder takes their numbers
// before any file is opened) or standard output open for reading only, the
// output is the named file as usual, and the report line reaches no file
// unless standard output is open for it.
TEST_F(cli, closed_or_read_only_standard_descriptors_leave_the_output_as_usual)
{
    SKIP_ON_WINDOWS("closes standard descriptors");
    write_file(input, example_input);
    struct descriptors {
        const char* shell;
        bool stdin_closed;
        bool stdout_closed;
        bool stdout_read_only;
        bool stderr_closed = false;
    };
    const descriptors cases[] = {
        {"wordrows 3 in out >&-", false, true, false},
        {"wordrows 3 in out <&- >&-", true, true, false},
        {"wordrows 3 in out <&- >&- 2>&-", true, true, false, true},
        {"wordrows 3 in out <&- 2>&-", true, false, false, true},
        {"wordrows 3 in out 1<out", false, false, true},
    };
    for (const descriptors& c : cases) {
        SCOPED_TRACE(c.shell);
        write_file(output, "earlier rows\r\n");
        run_options options;
        options.stdin_closed = c.stdin_closed;
        options.stdout_closed = c.stdout_closed;
        options.stderr_closed = c.stderr_closed;
        if (c.stdout_read_only) {
            options.stdout_path = output;
            options.stdout_read_only = true;
        }
        EXPECT_TRUE(ended(run_wordrows({"3", input, output}, options), 0,
                          c.stdout_closed || c.stdout_read_only ? "" : lines_processed(2)));
        EXPECT_TRUE(same_bytes(read_file(output), example_output));
    }
}

// A closed standard descriptor is as closed when it is named as a file:
// /dev/stdin with standard input closed is no input, and /dev/stdout with
// standard output closed no output. Filled with the null device, both
// would be taken as a run that read nothing or wrote everything.
TEST_F(cli, a_closed_standard_descriptor_named_as_a_file_is_refused)
{
    SKIP_ON_WINDOWS("closes standard descriptors");
    write_file(input, example_input);
    run_options stdin_closed;
    stdin_closed.stdin_closed = true;
    EXPECT_TRUE(ended(run_wordrows({"3", "/dev/stdin", output}, stdin_closed), 1,
                      "Unable to open input file: /dev/stdin\r\n"));
    EXPECT_FALSE(fs::exists(output));
    run_options stdout_closed;
    stdout_closed.stdout_closed = true;
    EXPECT_TRUE(ended(run_wordrows({"3", input, "/dev/stdout"}, stdout_closed), 1, ""));
}

// `1<>` opens standard output's file for reading and writing and does not
// empty it. Named as the output too (by its name or as /dev/stdout), the
// file gets the rows and the report over its start and keeps its old bytes
// past them: what the shell asked for, as `>` empties and `>>` appends.
TEST_F(cli, an_output_the_shell_opened_without_emptying_keeps_its_bytes_past_the_rows)
{
    SKIP_ON_WINDOWS("Wine gives a redirected standard output no file identity");
    write_file(input, example_input);
    const std::string earlier = std::string(100, 'z') + "\r\n";
    const std::string written = example_output + lines_processed(2);
    for (const std::string& name : {output, std::string("/dev/stdout")}) {
        SCOPED_TRACE("wordrows 3 in " + name + " 1<>out");
        write_file(output, earlier);
        run_options options;
        options.stdout_path = output;
        options.stdout_read_write = true;
        EXPECT_TRUE(ended(run_wordrows({"3", input, name}, options), 0, ""));
        EXPECT_TRUE(same_bytes(read_file(output), written + earlier.substr(written.size())));
    }
}

// A parent may leave standard output non-blocking. With the output on it
// and a pipe of one page, nearly every write finds the pipe full (EAGAIN)
// and must wait for room: every row comes, then the report.
TEST_F(cli, a_non_blocking_standard_output_gets_every_row_and_then_the_report)
{
    SKIP_ON_WINDOWS("sets O_NONBLOCK on a pipe");
    const std::string bytes = uniform_random_bytes(1000001, 55);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 8);
    for (const char* threads : {"WORDROWS_THREADS=2", "WORDROWS_THREADS=0"}) {
        SCOPED_TRACE(threads);
        run_options options;
        options.stdout_nonblocking = true;
        options.extra_env = {threads};
        EXPECT_TRUE(ended(run_wordrows({"8", input, "/dev/stdout"}, options), 0,
                          model.text + lines_processed(model.rows)));
    }
}

// The smallest address space, to 64 KiB, in which the executable starts and
// shows its usage line; none when it needs more than 1 GiB (a sanitized
// build reserves terabytes).
std::optional<unsigned long long> smallest_address_space()
{
    auto starts = [](unsigned long long limit) {
        run_options options;
        options.address_space_limit = limit;
        run_result r = run_wordrows({}, options);
        return r.exit_status == 1 && r.out == usage_for(wordrows_program_name());
    };
    unsigned long long low = 1ull << 20, high = 1ull << 30;
    if (!starts(high))
        return std::nullopt;
    while (high - low > 64 * 1024) {
        unsigned long long middle = (low + high) / 2;
        (starts(middle) ? high : low) = middle;
    }
    return high;
}

// Short of memory, a run uses fewer blocks and workers; with not even one
// block it refuses as a read failure before the output is touched. It never
// dies of an exception or a signal, whatever the limit. A file goes to the
// ring at the start, a FIFO at the move, where the ring may get fewer
// places than it asks for.
TEST_F(cli, too_little_memory_converts_exactly_or_refuses_with_the_output_untouched)
{
    SKIP_ON_WINDOWS("sets an address-space limit");
    if (std::getenv("WORDROWS_EXE_WRAPPER") != nullptr)
        GTEST_SKIP() << "the limit would bind the wrapper, not wordrows";
    const std::optional<unsigned long long> floor = smallest_address_space();
    if (!floor)
        GTEST_SKIP() << "the executable does not start within 1 GiB of address space";
    const std::string bytes = uniform_random_bytes(1024 * 1024 + 3, 37);
    write_file(input, bytes);
    const std::string fifo = dir.file("in.fifo");
    make_fifo(fifo);
    const auto model = model_word_rows(bytes, 8);
    const std::string earlier = "earlier rows\r\n";
    for (const std::string& source : {input, fifo}) {
        int converted = 0;
        for (unsigned long long extra_kib :
             {0, 64, 128, 256, 384, 512, 768, 1024, 1536, 2048, 4096, 16384, 65536}) {
            for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=8"}) {
                SCOPED_TRACE(::testing::Message() << "from " << source << ", " << extra_kib
                                                  << " KiB above the least, " << threads);
                write_file(output, earlier);
                run_options options;
                options.address_space_limit = *floor + extra_kib * 1024;
                options.extra_env = {threads};
                std::optional<fifo_writer> feeder;
                if (source == fifo)
                    feeder.emplace(fifo, bytes);
                run_result r = run_wordrows({"8", source, output}, options);
                if (feeder)
                    feeder->finish();
                if (r.exit_status == 0) {
                    ++converted;
                    EXPECT_TRUE(ended(r, 0, lines_processed(model.rows)));
                    EXPECT_TRUE(same_bytes(read_file(output), model.text));
                } else {
                    EXPECT_TRUE(ended(r, 1, "Unable to read input file: " + source + "\r\n"));
                    EXPECT_TRUE(same_bytes(read_file(output), earlier));
                }
            }
        }
        EXPECT_GT(converted, 0) << "no limit let the run from " << source << " convert";
    }
    write_file(output, earlier);
    EXPECT_TRUE(ended(run_wordrows({"8", input, output}), 0, lines_processed(model.rows)));
    EXPECT_TRUE(same_bytes(read_file(output), model.text));
}

// Regression: under `ulimit -s 32` a run died of SIGSEGV when buffers of
// several KiB were kept on the main thread's stack. Wherever
// the usage line still prints, a conversion works too: from a file and from
// a FIFO, on the main thread alone and with workers.
TEST_F(cli, a_small_stack_converts_like_any_other_run)
{
    SKIP_ON_WINDOWS("sets a stack limit");
    SKIP_UNDER_WRAPPER("the limit would bind the wrapper, not wordrows");
    run_options small_stack;
    small_stack.stack_limit = 32 * 1024;
    if (run_wordrows({}, small_stack).exit_status != 1)
        GTEST_SKIP() << "the executable does not start on 32 KiB of stack (a sanitized build)";
    const std::string bytes = uniform_random_bytes(1024 * 1024 + 3, 41);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 8);
    const std::string fifo = dir.file("words.fifo");
    make_fifo(fifo);
    for (const char* threads : {"WORDROWS_THREADS=0", "WORDROWS_THREADS=2", "WORDROWS_THREADS=8"}) {
        SCOPED_TRACE(threads);
        run_options options = small_stack;
        options.extra_env = {threads};
        EXPECT_TRUE(ended(run_wordrows({"8", input, output}, options), 0,
                          lines_processed(model.rows)));
        EXPECT_TRUE(same_bytes(read_file(output), model.text));
        fs::remove(output);

        fifo_writer writer(fifo, bytes, pieces_of({4096, 65537}, std::chrono::milliseconds(1)));
        run_result r = run_wordrows({"8", fifo, output}, options);
        writer.finish();
        EXPECT_TRUE(ended(r, 0, lines_processed(model.rows))) << "from a FIFO";
        EXPECT_TRUE(same_bytes(read_file(output), model.text)) << "from a FIFO";
        fs::remove(output);
    }
}

// A FUSE stream file, like those on debugfs and tracefs, refuses a read at
// an offset as not seekable (ESPIPE) though a plain read gets every byte.
// The shim refuses every offset read the same way.
TEST_F(cli, an_input_that_refuses_offset_reads_is_read_in_order)
{
    SKIP_ON_WINDOWS("loads a shim with LD_PRELOAD");
    if (std::getenv("WORDROWS_EXE_WRAPPER") != nullptr)
        GTEST_SKIP() << "the shim would load into the wrapper";
    const std::string bytes = uniform_random_bytes(5 * 65536 + 777, 41);
    write_file(input, bytes);
    const auto model = model_word_rows(bytes, 10);
    const std::string mark = dir.file("offset-read-refused");
    for (const char* threads : {"WORDROWS_THREADS=8", "WORDROWS_THREADS=0"}) {
        SCOPED_TRACE(threads);
        write_file(output, "earlier rows\r\n");
        fs::remove(mark);
        run_options options;
        options.extra_env = {std::string("LD_PRELOAD=") + WORDROWS_ESPIPE_SHIM,
                             "WORDROWS_SHIM_MARK=" + mark, threads};
        run_result r = run_wordrows({"10", input, output}, options);
        if (!fs::exists(mark))
            GTEST_SKIP() << "the shim did not come between wordrows and pread (a sanitizer's "
                            "interceptor takes the call first)";
        EXPECT_TRUE(ended(r, 0, lines_processed(model.rows)));
        EXPECT_TRUE(same_bytes(read_file(output), model.text));
    }
}

// A process that sleeps, so that files under /proc/<pid> hold still.
class sleeping_child {
public:
    explicit sleeping_child(const std::vector<std::string>& env)
    {
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char sleep_name[] = "sleep";
        char seconds[] = "300";
        char* argv[] = {sleep_name, seconds, nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve("/bin/sleep", argv, envp.data());
            ::_exit(127);
        }
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        // The file system shows the new program once exec has replaced the child.
        const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
        std::error_code not_yet;
        for (int i = 0; i < 500 && fs::read_symlink(exe, not_yet).filename() != "sleep"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~sleeping_child()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    sleeping_child(const sleeping_child&) = delete;
    sleeping_child& operator=(const sleeping_child&) = delete;

    std::string file(const char* name) const { return "/proc/" + std::to_string(pid_) + "/" + name; }

private:
    pid_t pid_ = -1;
};

// Files under /proc report a size of 0 and are built as they are read: they
// are read in order, to their real end, and convert like a plain read.
TEST_F(cli, proc_files_convert_like_a_plain_read_of_them)
{
    SKIP_ON_WINDOWS("reads /proc");
    // An environment of about 300 KiB makes /proc/<pid>/environ span blocks.
    std::vector<std::string> env;
    for (char c : {'A', 'B', 'C'})
        env.push_back(std::string("WORDROWS_FILL_") + c + "=" + std::string(100000, c));
    sleeping_child child(env);
    for (const char* name : {"environ", "maps"}) {
        SCOPED_TRACE(name);
        const std::string proc_file = child.file(name);
        const std::string plain = read_file(proc_file);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(fs::file_size(proc_file), 0u);
        for (const char* threads : {"WORDROWS_THREADS=8", "WORDROWS_THREADS=0"}) {
            SCOPED_TRACE(threads);
            run_options options;
            options.extra_env = {threads};
            const auto model = model_word_rows(plain, 9);
            EXPECT_TRUE(ended(run_wordrows({"9", proc_file, output}, options), 0,
                              lines_processed(model.rows)));
            EXPECT_TRUE(same_bytes(read_file(output), model.text));
        }
    }
}

// Opens a FIFO for writing once a reader has it open; -1 after `wait`.
int open_fifo_writer(const std::string& path, std::chrono::seconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int fd;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, 0);
    return fd;
}

bool write_to(int fd, const std::string& bytes)
{
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A logger that writes a few words and pauses: the text of every word so far
// reaches the output while the input is still open and nothing more has
// come (the comma after the last held back), so `tail -f` or a live plot
// sees the rows as they are logged. Then the rest: the whole file as usual.
TEST_F(cli, words_from_a_pausing_fifo_reach_the_output_before_more_come)
{
    SKIP_ON_WINDOWS("uses a FIFO");
    std::signal(SIGPIPE, SIG_IGN);
    const std::string bytes = uniform_random_bytes(20001, 43);
    const std::string fifo = dir.file("logger.fifo");
    make_fifo(fifo);
    run_result r;
    {
        std::jthread run([&] { r = run_wordrows({"8", fifo, output}); });
        const int fd = open_fifo_writer(fifo, std::chrono::seconds(60));
        ASSERT_GE(fd, 0) << "wordrows never opened the FIFO";
        auto output_now = [&] { return fs::exists(output) ? read_file(output) : std::string(); };
        // Ten words, then 13 more with an odd byte over, then the rest.
        std::size_t sent = 0;
        for (std::size_t upto : {std::size_t{20}, std::size_t{47}}) {
            SCOPED_TRACE(::testing::Message() << "after " << upto << " bytes");
            EXPECT_TRUE(write_to(fd, bytes.substr(sent, upto - sent))) << std::strerror(errno);
            sent = upto;
            std::string so_far = model_word_rows(bytes.substr(0, sent), 8).text;
            if (sent / 2 % 8 != 0)
                so_far.resize(so_far.size() - 2);  // the open row has no CR LF yet
            // Far longer than the text takes to come; a writer that holds
            // it back until the end of the input never gets there.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::string seen = output_now();
            while (seen != so_far && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                seen = output_now();
            }
            EXPECT_TRUE(same_bytes(seen, so_far));
        }
        EXPECT_TRUE(write_to(fd, bytes.substr(sent)));
        ::close(fd);
    }
    const auto model = model_word_rows(bytes, 8);
    EXPECT_TRUE(ended(r, 0, lines_processed(model.rows)));
    EXPECT_TRUE(same_bytes(read_file(output), model.text));
}

}  // namespace
