// Fuzzes the row writer as the command runs it: the ring reserved as the
// command reserves it (or cut short, as memory may leave it), the kernel picked from
// the table, the input read in one of three ways, as a bit of the input
// chooses: at block offsets by whichever thread does the block (a regular
// file with its size), in order from a file that is always ready (one
// without a size, as under /proc), or in order from a real pipe that a
// thread of its own fills in pieces of fuzzed sizes, pausing now and then.
// Inputs are described by
// runs, so that a short fuzz input makes one of megabytes that wraps the
// ring several times. The text and the row count must be exactly the
// byte-at-a-time model's.
//
// Layout of a fuzz input:
//   byte 0, 1   column count, low byte first; below 0xC000 it is taken
//               modulo 48, plus 1, so short rows are common
//   byte 2      bits 0-1: worker threads, 0, 1, 2 or 8 (0: the main thread
//               does it all); bit 2: read from a pipe, else from a file;
//               bits 3-7: the kernel,
//               a row of the table (modulo its size; one this CPU does not
//               run makes the input go unused)
//   byte 3      bits 0-3: k, the number of pipe piece sizes that follow;
//               bits 4-5: the places in the ring, all the command reserves,
//               or 1, 4 or 5 as a run short of memory gets; bit 6, for a
//               file: read it in order, without its size, else at offsets
//   k * 2 bytes pipe pieces, low byte first: bits 0-14 the size less 1 (1
//               to 32768 bytes), bit 15 a pause after the piece
//   the rest    runs, each a count byte c, a length byte l and l + 1 bytes
//               repeated c + 1 times, or (c - 223) * 256 times for c of 224
//               and more, so that one run in eight is long; a run cut short
//               by the end is taken as it is. The input stops at max_input
//               bytes.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "file_io.hpp"
#include "kernels/format_words.hpp"
#include "kernels/text_kernels.hpp"
#include "fuzz_values_per_row.hpp"
#include "piece_feeder.hpp"
#include "row_model.hpp"
#include "word_rows.hpp"

namespace {

// Enough to wrap the largest ring (16 blocks) by a block and a bit, and
// the smaller ones several times.
constexpr std::size_t max_input = 17 * 64 * 1024 + 4097;
// Pieces after these many go in one write, and pauses stop after so many,
// so that a run stays short.
constexpr std::size_t max_pieces = 4096;
constexpr std::size_t max_pauses = 32;

constexpr unsigned worker_choices[] = {0, 1, 2, 8};

// Places in the ring: all the command reserves, or as few as a run short
// of memory gets.
constexpr unsigned place_choices[] = {max_ring, 1, 4, 5};

// The ring as the command reserves it, kept from run to run, limited to
// `places`: every place the command reads into and formats from. (The one
// place that knows how the row writer's memory is reserved.)
block_ring& ring_for(unsigned places)
{
    static block_ring ring;
    if (ring.size == 0 && !reserve_blocks(&ring))
        std::abort();
    ring.limit = places;
    ring.size = std::min(ring.size, places);
    return ring;
}

row_writer_settings settings_for(unsigned workers, format_words_fn format)
{
    return {format, workers};
}

// Decodes the runs that describe the input.
std::string input_from_runs(const std::uint8_t* data, std::size_t size)
{
    std::string input;
    std::size_t at = 0;
    while (at < size && input.size() < max_input) {
        if (size - at < 2) {
            input.append(reinterpret_cast<const char*>(data + at), size - at);
            break;
        }
        std::size_t count = data[at];
        std::size_t repeats = count < 224 ? count + 1 : (count - 223) * 256;
        std::size_t length = std::size_t{data[at + 1]} + 1;
        at += 2;
        length = std::min(length, size - at);
        std::string_view pattern(reinterpret_cast<const char*>(data + at), length);
        at += length;
        for (std::size_t i = 0; i < repeats && input.size() < max_input; ++i)
            input.append(pattern);
    }
    if (input.size() > max_input)
        input.resize(max_input);
    return input;
}

int memory_file(const char* name)
{
    int fd = ::memfd_create(name, 0);
    if (fd < 0)
        std::abort();
    return fd;
}

void put_all(int fd, std::string_view bytes)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            std::abort();
        at += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
}

std::string get_all(int fd)
{
    std::string bytes;
    std::vector<char> buffer(65536);
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0)
            std::abort();
        if (n == 0)
            return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
}

// Runs whose input wrapped the ring (of them, those from a pipe, those
// read at offsets and those on the largest ring), and all runs;
// WORDROWS_FUZZ_TALLY=1 prints them at exit, to show what a corpus covers.
std::uint64_t wrapped_runs = 0, wrapped_from_pipe = 0, wrapped_at_offsets = 0,
              wrapped_largest = 0, all_runs = 0;

void print_tally()
{
    std::fprintf(stderr,
                 "fuzz_row_writer: %llu of %llu runs wrapped the ring, %llu of them from a "
                 "pipe, %llu read at offsets, %llu on a ring of %u places\n",
                 static_cast<unsigned long long>(wrapped_runs),
                 static_cast<unsigned long long>(all_runs),
                 static_cast<unsigned long long>(wrapped_from_pipe),
                 static_cast<unsigned long long>(wrapped_at_offsets),
                 static_cast<unsigned long long>(wrapped_largest), max_ring);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A reader that stops early must not end the fuzzer with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const char* tally = std::getenv("WORDROWS_FUZZ_TALLY");
    if (tally != nullptr && tally[0] == '1')
        std::atexit(print_tally);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint32_t values_per_row = values_per_row_from(data);
    const unsigned workers = worker_choices[data[2] & 3u];
    const bool from_pipe = (data[2] & 4u) != 0;
    const text_kernel& kernel = text_kernels()[(data[2] >> 3) % text_kernels().size()];
    if (!kernel.supported())
        return 0;
    const std::size_t piece_kinds = data[3] % 16u;
    if (size < 4 + 2 * piece_kinds)
        return 0;
    feed_plan pieces;
    pieces.most_pieces = max_pieces;
    pieces.most_pauses = max_pauses;
    for (std::size_t i = 0; i < piece_kinds; ++i) {
        unsigned raw = data[4 + 2 * i] | unsigned{data[5 + 2 * i]} << 8;
        const bool pause = (raw & 0x8000u) != 0;
        pieces.pieces.push_back({(raw & 0x7FFFu) + 1u, std::chrono::microseconds(pause ? 200 : 0)});
    }
    const std::size_t header = 4 + 2 * piece_kinds;
    const std::string input = input_from_runs(data + header, size - header);

    static const int out_fd = memory_file("fuzz-output");
    put_all(out_fd, "");
    output_stream out;
    out.handle = out_fd;
    const auto column_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(values_per_row));
    block_ring& ring = ring_for(place_choices[(data[3] >> 4) & 3u]);
    const row_writer_settings settings = settings_for(workers, kernel.format);

    input_stream in;
    std::uint16_t rows;
    if (from_pipe) {
        int fds[2];
        if (::pipe(fds) != 0)
            std::abort();
        in.handle = fds[0];
        std::thread writer(feed_pieces, fds[1], std::string_view(input), std::cref(pieces));
        rows = write_word_rows(in, out, column_count, ring, settings);
        ::close(fds[0]);
        writer.join();
    } else {
        static const int in_fd = memory_file("fuzz-input");
        put_all(in_fd, input);
        in.handle = in_fd;
        // A file with its size, as open_input makes it, or one read in order.
        in.sized = (data[3] & 0x40u) == 0;
        in.size = in.sized ? input.size() : 0;
        rows = write_word_rows(in, out, column_count, ring, settings);
    }

    ++all_runs;
    if (input.size() > ring.size * input_block) {
        ++wrapped_runs;
        wrapped_from_pipe += from_pipe;
        // A file of more than four blocks with its size goes to the ring
        // from the start.
        wrapped_at_offsets += in.sized && input.size() > 4 * input_block;
        wrapped_largest += ring.size == max_ring;
    }
    model_result expected = model_word_rows(input, column_count);
    if (in.failed || out.failed || rows != expected.rows || get_all(out_fd) != expected.text)
        std::abort();
    return 0;
}
