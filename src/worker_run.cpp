// What the entry routine's steps need of the builds with worker threads:
// the row writer's settings and memory, the conversion and the end of the
// process. The DOS build has its own (dos/main_dos.cpp).

#include "worker_run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "entry.hpp"
#include "file_io.hpp"
#include "kernels/text_kernels.hpp"
#include "process_setup.hpp"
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
    return {.format_words = find_text_kernel(std::getenv("WORDROWS_KERNEL")).format,
            .workers = workers_wanted(std::getenv("WORDROWS_THREADS"), workers_by_processors)};
}

// The conversion's blocks and settings, from prepare_conversion to convert.
block_ring ring;
row_writer_settings settings;

}  // namespace

bool prepare_conversion()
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

int run_with_workers(int argc, char** argv)
{
    // A closed standard descriptor would hand its number to a file of the
    // run, and the messages to the output; without a placeholder to fill
    // it the run stops here.
    if (!open_standard_descriptors())
        return 1;
    ignore_write_signals();
    return run_steps(argc, argv);
}
