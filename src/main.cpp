// wordrows: writes a binary file's 16-bit words as rows of decimal text.
//
//   wordrows <#cols> <infile> <outfile>
//
// Every message goes to standard output and ends with CR LF. Exit status 0
// after a completed conversion, 1 after any refusal.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "column_count.hpp"
#include "file_io.hpp"
#include "processors.hpp"
#include "text_kernels.hpp"
#include "windows_entry.hpp"
#include "word_rows.hpp"

namespace {

// Prints the pieces as one line. It is put together in a buffer of its own,
// so that a run short of memory can still say why it stops, and not on the
// stack, which may be only a few KiB (only the main thread prints); a line
// too long for it goes out piece by piece.
void print_line(std::initializer_list<std::string_view> pieces)
{
    static char line[4096];
    std::size_t length = 2;
    for (std::string_view piece : pieces)
        length += piece.size();
    if (length > sizeof line) {
        for (std::string_view piece : pieces)
            write_console(piece.data(), piece.size());
        write_console("\r\n", 2);
        return;
    }
    char* end = line;
    for (std::string_view piece : pieces)
        end = std::copy(piece.begin(), piece.end(), end);
    std::copy_n("\r\n", 2, end);
    write_console(line, length);
}

[[noreturn]] void refuse(std::initializer_list<std::string_view> pieces)
{
    print_line(pieces);
    std::exit(1);
}

// A worker makes text faster than a file system takes it, so two, with the
// main thread doing blocks whenever it would wait, keep the writing busy.
// Each worker more adds processor time in sleeps and wake-ups and no speed
// the writing can use.
constexpr unsigned default_workers = 2;

// The number of workers WORDROWS_THREADS asks for, at most max_workers;
// `fallback` when it is unset or not a plain decimal number (a sign, a
// blank or any other byte), which says nothing.
unsigned workers_wanted(const char* text, unsigned fallback)
{
    if (text == nullptr || *text == '\0')
        return fallback;
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return fallback;
        value = std::min(value * 10 + static_cast<unsigned>(*p - '0'), max_workers);
    }
    return value;
}

// The row writer's settings. Two variables exist for tests and bug reports:
// WORDROWS_KERNEL names a text kernel, WORDROWS_THREADS the number of worker
// threads (0: all the work on the main thread). Neither changes the output.
row_writer_settings settings_from_environment()
{
    // One worker per processor the process may use, besides the main thread's.
    unsigned processors = usable_processors();
    unsigned workers = std::min(processors > 1 ? processors - 1 : 0, default_workers);
    return {find_text_kernel(std::getenv("WORDROWS_KERNEL")).format,
            workers_wanted(std::getenv("WORDROWS_THREADS"), workers)};
}

}  // namespace

#ifdef _WIN32
// Called by wmain (main_windows.cpp) with the arguments in UTF-8.
int utf8_main(int argc, char** argv)
#else
int main(int argc, char** argv)
#endif
{
    // A closed standard descriptor would hand its number to a file of the
    // run, and the messages to the output; without a placeholder to fill
    // it the run stops here.
    if (!open_standard_descriptors())
        return 1;
    ignore_write_signals();

    if (argc != 4) {
        // Linux turns an empty argument vector into one empty name.
        bool named = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0';
        const char* program = named ? argv[0] : "wordrows";
        refuse({"Usage: ", program, " <#cols> <infile> <outfile>"});
    }
    const char* columns_arg = argv[1];
    const char* input_name = argv[2];
    const char* output_name = argv[3];

    // A count of 0 (any multiple of 65536) would make rows that never end.
    std::int16_t column_count = 0;
    if (!scan_column_count(column_count_text(columns_arg), &column_count) || column_count == 0)
        refuse({"Invalid number of columns: ", columns_arg});

    const row_writer_settings settings = settings_from_environment();

    input_stream in;
    if (!open_input(input_name, &in))
        refuse({"Unable to open input file: ", input_name});
    // An input that cannot get memory to be read into cannot be read; the
    // output is not touched yet.
    block_ring ring;
    if (!reserve_blocks(&ring))
        refuse({"Unable to read input file: ", input_name});
    output_stream out;
    if (!open_output(output_name, in, &out))
        refuse({"Unable to open output file: ", output_name});

    std::uint16_t rows = write_word_rows(in, out, column_count, ring, settings);

    if (out.failed || !close_output(&out))
        refuse({"Unable to write output file: ", output_name});
    if (in.failed)
        refuse({"Unable to read input file: ", input_name});
    char count[8];
    char* count_end = std::to_chars(count, count + sizeof count, rows).ptr;
    print_line({std::string_view(count, static_cast<std::size_t>(count_end - count)),
                " lines processed"});
    return 0;
}
