/*
 * Keeps the built-in kernels in one constant table, whose rows outlive every call, and picks a row
 * by name or by order in a single pass.
 */
#include "text_kernels.hpp"

#include <string_view>

#include "format_pairs.hpp"

namespace {

bool always_supported()
{
    return true;
}

constexpr text_kernel kernel_table[] = {
#ifdef WORDROWS_HAVE_AVX2
    {"avx2", format_words_avx2, avx2_supported},
#endif
    {"portable", format_words_portable, always_supported},
    {"pairs", format_words_pairs, always_supported},
};

}  // namespace

std::span<const text_kernel> text_kernels()
{
    return kernel_table;
}

const text_kernel& find_text_kernel(const char* name, std::span<const text_kernel> table)
{
    const text_kernel* best = nullptr;
    for (const text_kernel& k : table) {
        if (!k.supported())
            continue;
        // Support was tested above, so "avx2" on a CPU without it matches no row and `best` stays
        // at "portable".
        if (name != nullptr && std::string_view(name) == k.name)
            return k;
        if (best == nullptr)
            best = &k;
    }
    // `table` must have at least one row: back() of an empty span is undefined.
    return best != nullptr ? *best : table.back();
}
