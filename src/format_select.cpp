// Stand-in for the table of kernels until it lands.
#include "format_words.hpp"

#include <array>

namespace {
bool always() { return true; }
const std::array<text_kernel, 2> table{{{"avx2", format_words_avx2, avx2_supported},
                                        {"portable", format_words_portable, always}}};
}  // namespace

std::span<const text_kernel> text_kernels() { return table; }

const text_kernel& best_text_kernel()
{
    for (const text_kernel& k : table)
        if (k.supported())
            return k;
    return table.back();
}

const text_kernel* find_text_kernel(std::string_view name)
{
    for (const text_kernel& k : table)
        if (name == k.name && k.supported())
            return &k;
    return nullptr;
}

#include <cstdlib>
format_words_fn choose_format_words()
{
    const char* forced = std::getenv("WORDROWS_KERNEL");
    const text_kernel* k = forced ? find_text_kernel(forced) : nullptr;
    return (k ? *k : best_text_kernel()).format;
}
