#pragma once

#include <span>

#include "format_words.hpp"

// The table of the text kernels built in. Tests, fuzz targets and the
// benchmark loop over it, so a new kernel is one file and one row.

struct text_kernel {
    const char* name;     // "avx2", "portable", "pairs": the names WORDROWS_KERNEL takes
    format_words_fn format;
    bool (*supported)();  // whether this CPU runs it
};

// Every kernel built in, fastest first, so that the first this CPU runs is
// the default: "avx2" where the CPU has it, else "portable", which runs on
// any CPU. Last comes "pairs", the DOS build's small kernel: it runs on any
// CPU too, but takes about twice portable's time on five-digit words, so
// here it runs only when named.
std::span<const text_kernel> text_kernels();

// The kernel called `name` if this CPU runs it; with no name, another one
// or one this CPU cannot run, the first of `table` that this CPU runs (the
// last row when none does). The table is the one above but in tests.
const text_kernel& find_text_kernel(const char* name,
                                    std::span<const text_kernel> table = text_kernels());
