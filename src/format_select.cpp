#include "format_words.hpp"

#include <cstdlib>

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
    return kernel_table[std::size(kernel_table) - 1];
}

const text_kernel* find_text_kernel(std::string_view name)
{
    for (const text_kernel& k : kernel_table)
        if (name == k.name && k.supported())
            return &k;
    return nullptr;
}

// Reads WORDROWS_KERNEL until the entry routine passes the kernel down;
// its caller is to pick from the table itself and this goes.
format_words_fn choose_format_words()
{
    const char* name = std::getenv("WORDROWS_KERNEL");
    const text_kernel* forced = name != nullptr ? find_text_kernel(name) : nullptr;
    return forced != nullptr ? forced->format : best_text_kernel().format;
}
