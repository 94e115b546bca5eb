// wordrows: writes a binary file's 16-bit words as rows of decimal text.
//
//   wordrows <#cols> <infile> <outfile>
//
// Every message goes to standard output and ends with CR LF. Exit status 0
// after a completed conversion, 1 after any refusal.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "entry.hpp"
#include "file_io.hpp"
#include "kernels/text_kernels.hpp"
#include "windows/windows_entry.hpp"
#include "word_rows.hpp"

namespace {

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
// Without WORDROWS_THREADS the row writer counts the processors itself, and
// only when the input is big enough for workers.
row_writer_settings settings_from_environment()
{
    return {find_text_kernel(std::getenv("WORDROWS_KERNEL")).format,
            workers_wanted(std::getenv("WORDROWS_THREADS"), workers_by_processors)};
}

// The conversion's blocks and settings, from reserve_conversion to convert.
block_ring ring;
row_writer_settings settings;

}  // namespace

bool reserve_conversion()
{
    settings = settings_from_environment();
    return reserve_blocks(&ring);
}

std::uint16_t convert(input_stream& in, output_stream& out, std::int16_t column_count)
{
    return write_word_rows(in, out, column_count, ring, settings);
}

void end_run(int status)
{
    std::exit(status);
}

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
    return run_steps(argc, argv);
}
