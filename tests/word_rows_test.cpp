// The row writer over real files and pipes: the edge cases byte for byte,
// inputs larger than a read block against the byte-at-a-time model, input
// arriving in odd-sized pieces, rings cut short, the start of the workers
// for a pipe that grows fast and a file that grows while read, and read and
// write failures. Each test runs with every kernel this CPU runs.

#include "word_rows.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "file_io.hpp"
#include "piece_feeder.hpp"
#include "kernels/format_words.hpp"
#include "row_model.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

struct conversion {
    std::uint16_t rows;
    std::string text;
    bool read_failed;
    bool write_failed;
};

// Converts from an open input into a new file and reads the file back.
// `places` caps the ring, as a run short of memory gets it.
conversion convert_stream(input_stream& in, const std::string& out_path, std::int16_t column_count,
                          const row_writer_settings& settings, unsigned places = max_ring)
{
    block_ring ring;
    ring.limit = places;
    output_stream out;
    if (!reserve_blocks(&ring) ||
        !open_output(out_path.c_str(), in, &out)) {
        ADD_FAILURE() << "cannot get blocks or open " << out_path;
        return {};
    }
    std::uint16_t rows = write_word_rows(in, out, column_count, ring, settings);
    bool write_failed = out.failed;
    if (!close_output(&out))
        write_failed = true;
    return {rows, read_file(out_path), in.failed, write_failed};
}

class WordRows : public ::testing::TestWithParam<const text_kernel*> {
protected:

    conversion convert(const std::string& input, std::int16_t column_count,
                       unsigned places = max_ring)
    {
        std::string in_path = dir_.file("in.bin");
        write_file(in_path, input);
        input_stream in;
        if (!open_input(in_path.c_str(), &in)) {
            ADD_FAILURE() << "cannot open " << in_path;
            return {};
        }
        conversion result =
            convert_stream(in, dir_.file("out.txt"), column_count, settings_, places);
        ::close(in.handle);
        return result;
    }

    // Converts and checks the text and the rows against the model.
    void expect_like_model(const std::string& input, std::int16_t column_count)
    {
        SCOPED_TRACE(::testing::Message() << input.size() << " bytes, column count "
                                          << column_count);
        conversion got = convert(input, column_count);
        model_result model = model_word_rows(input, column_count);
        EXPECT_EQ(got.rows, model.rows);
        EXPECT_EQ(got.text.size(), model.text.size());
        EXPECT_TRUE(got.text == model.text) << "text differs from the model";
        EXPECT_FALSE(got.read_failed);
        EXPECT_FALSE(got.write_failed);
    }

    scratch_dir dir_;
    // The most workers the command allows (WORDROWS_THREADS=8), each with
    // two places of the ring.
    row_writer_settings settings_{GetParam()->format, max_workers};
};

struct edge_case {
    const char* what;
    std::int16_t column_count;
    std::string input;
    std::string text;
    std::uint16_t rows;
};

TEST_P(WordRows, EdgeCases)
{
    using namespace std::string_literals;
    const edge_case cases[] = {
        {"empty input", 8, "", "", 0},
        {"one byte", 8, "\x41", "", 0},
        {"one byte, one per row", 1, "\x41", "", 0},
        {"a row boundary at the end gives no empty line", 2, "\x0A\x00\x0B\x00"s, "10,11\r\n", 1},
        // Regression: an unfinished last row ended in a comma before its CR LF.
        {"the odd byte is dropped, the last row ends with its value", 4, "\x05\x00\x06"s,
         "5\r\n", 1},
        {"rows end exactly at the input's end", 3,
         "\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00"s, "1,2,3\r\n4,5,6\r\n", 2},
        {"CR LF in the input is data", 8, "\x0D\x0A", "2573\r\n", 1},
        {"byte 26 is data", 8, "\x1A\x00\x1A\x1A"s, "26,6682\r\n", 1},
        {"the top bit makes no value negative", 8, "\x00\x80\xFF\xFF"s, "32768,65535\r\n", 1},
        {"zero is the one digit 0", 2, "\x00\x00\x00\x00\x00\x00"s, "0,0\r\n0\r\n", 2},
        {"one value per row, no commas", 1, "\x09\x00\x0A\x00\x63\x00\x64\x00\x10\x27"s,
         "9\r\n10\r\n99\r\n100\r\n10000\r\n", 5},
        {"a count of -1 is 65535 per row", -1, "\x01\x00\x02\x00"s, "1,2\r\n", 1},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.what);
        conversion got = convert(c.input, c.column_count);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.rows, c.rows);
        EXPECT_FALSE(got.read_failed);
        EXPECT_FALSE(got.write_failed);
    }
}

// Rows longer than a read block: counts -1 (65535 values), -32768 (32768
// values) and 32767, each row a run of values without a break.
TEST_P(WordRows, RowsLongerThanABlock)
{
    struct long_rows {
        std::int16_t column_count;
        std::size_t per_row;
    };
    for (long_rows c : {long_rows{-1, 65535}, long_rows{-32768, 32768}, long_rows{32767, 32767}}) {
        SCOPED_TRACE(::testing::Message() << "column count " << c.column_count);
        const std::size_t words = 2 * c.per_row + 5;
        conversion got = convert(quarter_zero_random_bytes(2 * words + 1, 11), c.column_count);
        EXPECT_EQ(got.rows, 3);

        std::vector<std::size_t> values_in_row;
        std::size_t commas = 0;
        for (std::size_t i = 0; i < got.text.size(); ++i) {
            if (got.text[i] == ',') {
                ++commas;
            } else if (got.text[i] == '\r') {
                values_in_row.push_back(commas + 1);
                commas = 0;
            }
        }
        EXPECT_EQ(values_in_row, (std::vector<std::size_t>{c.per_row, c.per_row, 5}));
    }
    expect_like_model(quarter_zero_random_bytes(2 * 65535 * 2 + 9, 12), -1);
    expect_like_model(quarter_zero_random_bytes(2 * 32768 * 3 + 2, 13), -32768);
    expect_like_model(quarter_zero_random_bytes(2 * 32768 * 3 + 2, 13),
                      static_cast<std::int16_t>(32767));
}

TEST_P(WordRows, RowsWrittenWrapAt65536)
{
    conversion got = convert(quarter_zero_random_bytes(131072, 21), 1);
    EXPECT_EQ(got.rows, 0);
    std::size_t lines = 0;
    for (std::size_t at = got.text.find("\r\n"); at != std::string::npos;
         at = got.text.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, 65536u);
    EXPECT_TRUE(got.text == model_word_rows(quarter_zero_random_bytes(131072, 21), 1).text);

    EXPECT_EQ(convert(quarter_zero_random_bytes(131074, 22), 1).rows, 1);
    EXPECT_EQ(convert(quarter_zero_random_bytes(131075, 23), 2).rows, 32769);
}

// Inputs of several read blocks, with rows and the odd byte falling
// anywhere relative to the block boundaries.
TEST_P(WordRows, LargeInputsLikeTheModel)
{
    const std::string input = quarter_zero_random_bytes(300 * 1024 + 1, 31);
    for (int count : {1, 2, 3, 7, 8, 16, 17, 1000, 32767, -32768, -1})
        expect_like_model(input, static_cast<std::int16_t>(count));

    for (std::size_t size : {65535u, 65536u, 65537u, 131071u, 131073u, 196610u}) {
        expect_like_model(quarter_zero_random_bytes(size, static_cast<std::uint32_t>(size)), 3);
        expect_like_model(quarter_zero_random_bytes(size, static_cast<std::uint32_t>(size)), 16);
    }
}

// The threads of this process.
unsigned threads_now()
{
    unsigned count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Pieces of the sizes in `sizes`, in turn, each written once the reader
// has taken the one before: every read sees at most one piece, and words
// are split across reads.
feed_plan one_piece_a_read(const std::vector<std::size_t>& sizes)
{
    feed_plan plan;
    for (std::size_t size : sizes)
        plan.pieces.push_back({size, {}, true});
    return plan;
}

// Converts `input` fed through a pipe as `plan` says (in packet mode with
// `packets`). The pipe holds 1 MiB, as the command makes a FIFO's, so that
// a piece of up to that size waits in it whole and the reader finds block
// after full block ready.
conversion convert_through_pipe(const std::string& input, feed_plan plan,
                                const std::string& out_path, std::int16_t column_count,
                                const row_writer_settings& settings, unsigned places = max_ring,
                                bool packets = false)
{
    // A reader that stops early must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (::pipe2(fds, packets ? O_DIRECT : 0) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
    std::atomic<bool> reader_done{false};
    plan.reader_done = &reader_done;
    std::thread writer(feed_pieces, fds[1], std::string_view(input), std::cref(plan));
    input_stream in;
    in.handle = fds[0];
    conversion result = convert_stream(in, out_path, column_count, settings, places);
    reader_done = true;
    ::close(fds[0]);
    writer.join();
    return result;
}

conversion convert_through_pipe(const std::string& input, const std::vector<std::size_t>& pieces,
                                const std::string& out_path, std::int16_t column_count,
                                const row_writer_settings& settings, unsigned places = max_ring)
{
    return convert_through_pipe(input, one_piece_a_read(pieces), out_path, column_count, settings,
                                places);
}

TEST_P(WordRows, PipeInOddPiecesGivesTheFileOutput)
{
    struct piece_case {
        std::size_t size;
        std::vector<std::size_t> pieces;
        std::int16_t column_count;
    };
    const piece_case cases[] = {
        {1001, {1}, 7},
        {3001, {3}, 2},
        {300 * 1024 + 1, {1, 3, 7, 4097}, 3},
        {300 * 1024 + 1, {1, 3, 7, 4097}, 17},
        {200 * 1024 + 1, {7, 4097, 65537}, -1},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, column count " << c.column_count);
        const std::string input = quarter_zero_random_bytes(c.size, static_cast<std::uint32_t>(c.size + 5));
        const conversion from_file = convert(input, c.column_count);
        const conversion from_pipe =
            convert_through_pipe(input, c.pieces, dir_.file("pipe-out.txt"), c.column_count,
                                 settings_);
        EXPECT_FALSE(from_pipe.read_failed);
        EXPECT_EQ(from_pipe.rows, from_file.rows);
        EXPECT_TRUE(from_pipe.text == from_file.text) << "pipe output differs from file output";
        EXPECT_TRUE(from_file.text == model_word_rows(input, c.column_count).text);
    }
}

// With no worker (the main thread formats), one or two workers the ring of
// blocks is reused many times over, from a file and from a pipe.
TEST_P(WordRows, FewWorkersReuseTheBlockRing)
{
    const std::string input = quarter_zero_random_bytes(1024 * 1024 + 1, 61);
    for (unsigned workers : {0u, 1u, 2u}) {
        settings_.workers = workers;
        for (int count : {7, -1}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, column count " << count);
            const auto column_count = static_cast<std::int16_t>(count);
            const model_result model = model_word_rows(input, column_count);

            conversion from_file = convert(input, column_count);
            EXPECT_EQ(from_file.rows, model.rows);
            EXPECT_TRUE(from_file.text == model.text) << "file output differs from the model";

            conversion from_pipe =
                convert_through_pipe(input, {4097, 65537, 1024 * 1024}, dir_.file("pipe-out.txt"),
                                     column_count, settings_);
            EXPECT_FALSE(from_pipe.read_failed);
            EXPECT_EQ(from_pipe.rows, model.rows);
            EXPECT_TRUE(from_pipe.text == model.text) << "pipe output differs from the model";
        }
    }
}

// Short of memory, a run gets fewer places in the ring, down to one. The
// writer must never hold every place with text it keeps for an aligned
// write: the next block could not be made.
TEST_P(WordRows, FewPlacesInTheRingGiveTheSameText)
{
    const std::string input = quarter_zero_random_bytes(1024 * 1024 + 3, 63);
    const model_result model = model_word_rows(input, 7);
    for (unsigned places : {1u, 2u, 3u, 4u, 5u}) {
        for (unsigned workers : {0u, 1u, 8u}) {
            SCOPED_TRACE(::testing::Message() << places << " places, " << workers << " workers");
            settings_.workers = workers;
            conversion from_file = convert(input, 7, places);
            EXPECT_EQ(from_file.rows, model.rows);
            EXPECT_TRUE(from_file.text == model.text) << "file output differs from the model";
            conversion from_pipe = convert_through_pipe(
                input, {4097, 65537, 1024 * 1024}, dir_.file("pipe-out.txt"), 7, settings_, places);
            EXPECT_TRUE(from_pipe.text == model.text) << "pipe output differs from the model";
        }
    }
}

// A pipe that starts with small pieces is converted on this thread alone;
// once it brings full blocks faster than that, the workers start and the
// conversion goes on from where the thread alone stopped: the odd byte
// carried over, the comma held back and the row position all cross over.
// Small pieces after that go through the workers too.
TEST_P(WordRows, APipeThatStartsSmallAndGrowsBigMovesToTheWorkers)
{
    const std::vector<std::size_t> pieces = {1, 3, 7, 4097, 1024 * 1024, 1024 * 1024 + 1, 5,
                                             1024 * 1024};
    const std::string input = quarter_zero_random_bytes(6 * 1024 * 1024 + 3, 67);
    for (unsigned workers : {0u, 2u, 8u}) {
        for (int count : {7, -1}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, column count " << count);
            settings_.workers = workers;
            const auto column_count = static_cast<std::int16_t>(count);
            const model_result model = model_word_rows(input, column_count);
            std::vector<unsigned> threads;
            feed_plan plan = one_piece_a_read(pieces);
            plan.before_piece = [&](std::size_t) { threads.push_back(threads_now()); };
            conversion got = convert_through_pipe(input, plan, dir_.file("pipe-out.txt"),
                                                  column_count, settings_);
            EXPECT_FALSE(got.read_failed);
            EXPECT_EQ(got.rows, model.rows);
            EXPECT_TRUE(got.text == model.text) << "pipe output differs from the model";
            // No worker before the first big piece (the count before the
            // first piece has none, nor the threads a sanitizer may run);
            // all of them once it came.
            ASSERT_GE(threads.size(), 6u);
            for (std::size_t i = 1; i < 5; ++i)
                EXPECT_EQ(threads[i], threads[0]) << "before piece " << i;
            EXPECT_EQ(threads[5], threads[0] + workers) << "after the first big piece";
        }
    }
}

// The threads of this process once there are `wanted`, or after 10 s.
unsigned threads_once_there(unsigned wanted)
{
    for (int i = 0; i < 10000 && threads_now() != wanted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threads_now();
}

// Whether thread `tid` of this process sleeps in a read of a pipe: its
// wait channel says so where the system shows it, else its state is
// asleep (the only sleep of a conversion alone is its read).
bool sleeps_in_a_pipe_read(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string wchan = read_file(task + "/wchan");
    if (!wchan.empty() && wchan != "0")
        return wchan.find("pipe") != std::string::npos;
    const std::string stat = read_file(task + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.compare(name_end + 1, 3, " S ") == 0;
}

// Waits until thread `tid` sleeps in a read of a pipe; false after 60 s.
bool wait_until_asleep_in_a_read(pid_t tid)
{
    for (int i = 0; i < 60000; ++i) {
        if (sleeps_in_a_pipe_read(tid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A pipe that brings four full blocks and then pauses (a decompressor's
// first burst) is read alone: after the fourth block no byte is ready.
// When it then streams, a later full block with more ready moves it to the
// workers. Regression: only the fourth full block in a row could move it,
// and such a pipe stayed on one thread to its end.
TEST_P(WordRows, APipeThatPausesAfterFourBlocksMovesWhenItStreams)
{
    const std::string input = quarter_zero_random_bytes(4 * 65536 + 4 * 1024 * 1024 + 3, 69);
    const model_result model = model_word_rows(input, 7);
    settings_.workers = 2;
    const pid_t reader = ::gettid();
    feed_plan plan = one_piece_a_read({4 * 65536, 1024 * 1024});
    std::vector<unsigned> threads;
    plan.before_piece = [&](std::size_t i) {
        // The pause: the reader has taken the four blocks, found nothing
        // ready and waits in its next read.
        if (i == 1)
            EXPECT_TRUE(wait_until_asleep_in_a_read(reader)) << "the reader never waited";
        threads.push_back(threads_now());
    };
    conversion got = convert_through_pipe(input, plan, dir_.file("pipe-out.txt"), 7, settings_);
    EXPECT_FALSE(got.read_failed);
    EXPECT_EQ(got.rows, model.rows);
    EXPECT_TRUE(got.text == model.text) << "pipe output differs from the model";
    ASSERT_GE(threads.size(), 3u);
    EXPECT_EQ(threads[1], threads[0]) << "workers during the pause";
    EXPECT_EQ(threads[2], threads[0] + 2) << "after the first MiB of the stream";
}

// A pipe in packet mode that starts with small packets (each read alone, so
// each block is short) and then streams packets that do not divide a
// block: every full block leaves part of a packet in the reader's spill,
// so the move to the workers comes with bytes in the spill, which must
// start the first block on the ring.
TEST_P(WordRows, APacketPipeThatGrowsMovesWithItsSpill)
{
    const std::string input = quarter_zero_random_bytes(6 * 1000 + 300 * 4000 + 1, 73);
    const model_result model = model_word_rows(input, 9);
    for (unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        settings_.workers = workers;
        feed_plan plan;
        for (int i = 0; i < 6; ++i)
            plan.pieces.push_back({1000, {}, true});
        for (int i = 0; i < 300; ++i)
            plan.pieces.push_back({4000});
        // Counted before the stream, and before its last packet once the
        // workers are all there (they start one by one); only then, so
        // that the packets come as fast as they can.
        std::vector<unsigned> threads;
        plan.before_piece = [&](std::size_t i) {
            if (i == 6)
                threads.push_back(threads_now());
            if (i == 305)
                threads.push_back(threads_once_there(threads[0] + workers));
        };
        conversion got = convert_through_pipe(input, plan, dir_.file("pipe-out.txt"), 9,
                                              settings_, max_ring, true);
        EXPECT_FALSE(got.read_failed);
        EXPECT_EQ(got.rows, model.rows);
        EXPECT_TRUE(got.text == model.text) << "pipe output differs from the model";
        ASSERT_EQ(threads.size(), 2u);
        EXPECT_EQ(threads[1], threads[0] + workers) << "before the last packet";
    }
}

// A regular file of one block when the conversion starts grows while it is
// read (here as soon as the first text reaches the output): it is read on
// to its new end, on the workers once full blocks keep coming, and gives
// the text of the whole grown file.
TEST_P(WordRows, AFileThatGrowsWhileReadIsReadToItsNewEnd)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string first = quarter_zero_random_bytes(64 * 1024, 71);
    const std::string more = quarter_zero_random_bytes(3 * 1024 * 1024 + 1, 72);
    const model_result model = model_word_rows(first + more, 7);
    for (unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        settings_.workers = workers;
        const std::string in_path = dir_.file("growing.bin");
        write_file(in_path, first);
        input_stream in;
        ASSERT_TRUE(open_input(in_path.c_str(), &in));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string text;
        std::thread output_reader([&] {
            bool grown = false;
            char buffer[64 * 1024];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
                if (!grown) {
                    std::FILE* f = std::fopen(in_path.c_str(), "ab");
                    grown = f != nullptr && std::fwrite(more.data(), 1, more.size(), f) == more.size();
                    grown = f != nullptr && std::fclose(f) == 0 && grown;
                    EXPECT_TRUE(grown) << "cannot append to " << in_path;
                    grown = true;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        });
        block_ring ring;
        ASSERT_TRUE(reserve_blocks(&ring));
        output_stream out;
        out.handle = fds[1];
        const std::uint16_t rows = write_word_rows(in, out, 7, ring, settings_);
        ::close(fds[1]);
        output_reader.join();
        ::close(fds[0]);
        ::close(in.handle);
        EXPECT_FALSE(in.failed);
        EXPECT_FALSE(out.failed);
        EXPECT_EQ(rows, model.rows);
        EXPECT_EQ(text.size(), model.text.size());
        EXPECT_TRUE(text == model.text) << "output differs from the grown file's text";
    }
}

// A read that fails is not the end of the input. The conversion stops and
// the file keeps the text of every word read, with the last row left open.
// Here the input is a connection that its peer reset: a local stream
// socket whose peer closed with bytes it had not read gives the bytes
// sent to this end, then ECONNRESET.
TEST_P(WordRows, ReadFailureKeepsTheTextSoFar)
{
    struct failure_case {
        std::size_t size;
        std::int16_t column_count;
    };
    for (failure_case c : {failure_case{1001, 7}, failure_case{1008, 7}, failure_case{999, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, column count " << c.column_count);
        const std::string input = quarter_zero_random_bytes(c.size, 41);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ASSERT_EQ(::write(fds[0], "x", 1), 1);
        ::close(fds[1]);

        input_stream in;
        in.handle = fds[0];
        conversion got = convert_stream(in, dir_.file("out.txt"), c.column_count, settings_);
        ::close(fds[0]);

        EXPECT_TRUE(got.read_failed);
        EXPECT_FALSE(got.write_failed);
        std::string expected = model_word_rows(input, c.column_count).text;
        std::size_t words = c.size / 2;
        if (words % static_cast<std::uint16_t>(c.column_count) != 0)
            expected.resize(expected.size() - 2);  // the open row gets no CR LF
        EXPECT_TRUE(got.text == expected) << "got " << got.text.size() << " bytes, expected "
                                          << expected.size();
    }
}

TEST_P(WordRows, WriteFailureEndsTheConversion)
{
    std::string in_path = dir_.file("in.bin");
    write_file(in_path, quarter_zero_random_bytes(400 * 1024, 51));
    input_stream in;
    ASSERT_TRUE(open_input(in_path.c_str(), &in));
    block_ring ring;
    ASSERT_TRUE(reserve_blocks(&ring));
    output_stream out;
    ASSERT_TRUE(open_output("/dev/full", in, &out));

    write_word_rows(in, out, 8, ring, settings_);
    EXPECT_TRUE(out.failed);
    EXPECT_FALSE(in.failed);
    close_output(&out);
    ::close(in.handle);
}

INSTANTIATE_TEST_SUITE_P(Kernels, WordRows, ::testing::ValuesIn(supported_kernels()),
                         kernel_test_name);

}  // namespace
