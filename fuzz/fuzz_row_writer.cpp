// Fuzzes the row writer as the command runs it: input and output are
// in-memory files, the input read either by the worker threads at block
// offsets (a regular file) or block after block by the main thread (as a
// pipe is), with the fuzzer's choice of worker count. The text and the row
// count must be exactly the byte-at-a-time model's.
//
// Layout of a fuzz input:
//   byte 0, 1   column count, low byte first; below 0xC000 it is taken
//               modulo 48, plus 1, so short rows are common
//   byte 2      bits 0-1: worker threads (0: the main thread does it all);
//               bit 2: read as a pipe would be;
//               bits 3-7: the rest is repeated that many times plus one, so
//               that inputs run across the 64 KiB blocks of the writer
//   the rest    the input, before repeating

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "file_io.hpp"
#include "fuzz_values_per_row.hpp"
#include "row_model.hpp"
#include "word_rows.hpp"

namespace {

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
    char buffer[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0)
            std::abort();
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::uint32_t values_per_row = values_per_row_from(data);
    const unsigned workers = data[2] & 3u;
    const bool as_pipe = (data[2] & 4u) != 0;
    const unsigned copies = (data[2] >> 3) + 1u;
    std::string input;
    for (unsigned i = 0; i < copies; ++i)
        input.append(reinterpret_cast<const char*>(data + 3), size - 3);

    static const int in_fd = memory_file("fuzz-input");
    static const int out_fd = memory_file("fuzz-output");
    put_all(in_fd, input);
    put_all(out_fd, "");

    const auto column_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(values_per_row));
    input_stream in;
    in.handle = in_fd;
    in.positional = !as_pipe;
    output_stream out;
    out.handle = out_fd;
    static block_ring ring;
    if (ring.size == 0 && !reserve_blocks(&ring))
        std::abort();
    const row_writer_settings settings{best_text_kernel().format, workers};
    std::uint16_t rows = write_word_rows(in, out, column_count, ring, settings);

    model_result expected = model_word_rows(input, column_count);
    if (in.failed || out.failed || rows != expected.rows || get_all(out_fd) != expected.text)
        std::abort();
    return 0;
}
