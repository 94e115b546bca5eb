/*
 * Picks a text kernel from a fixed table, either by name or by taking the first row whose support
 * check passes.
 */
#include "format_words.hpp"

#include <iterator>

namespace {

bool always_supported()
{
    return true;
}

// Best first: the first supported row is the one the command runs.
constexpr text_kernel kernel_table[] = {
#ifdef WORDROWS_HAVE_AVX2
    {"avx2", format_words_avx2, avx2_supported},
#endif
    {"portable", format_words_portable, always_supported},
};

}  // namespace

std::span<const text_kernel> text_kernels()
{
    return kernel_table;
}

const text_kernel& best_text_kernel()
{
    for (const text_kernel& k : kernel_table)
        if (k.supported())
            return k;
    // The portable row's check always passes, so the loop returns before this line.
    return kernel_table[std::size(kernel_table) - 1];
}

const text_kernel* find_text_kernel(std::string_view name)
{
    for (const text_kernel& k : kernel_table)
        if (name == k.name && k.supported())
            return &k;
    return nullptr;
}

const text_kernel& chosen_text_kernel(const char* name)
{
    // A null name must not become a string_view, so it skips the lookup; an unknown or unsupported
    // name also ends in the best kernel.
    const text_kernel* named = name != nullptr ? find_text_kernel(name) : nullptr;
    return named != nullptr ? *named : best_text_kernel();
}
