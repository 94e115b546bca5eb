/*
 * Selects a text kernel by walking a table in order and asking each row's check at run time; the
 * overloads without a table argument pass the built-in one.
 */
#include "format_words.hpp"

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
    // The span views a constant with static storage, so rows and references taken from it stay
    // valid for the whole run.
    return kernel_table;
}

const text_kernel& best_text_kernel(std::span<const text_kernel> table)
{
    for (const text_kernel& k : table)
        if (k.supported())
            return k;
    // Reached only when every check fails; the table must have at least one row, since back() on
    // an empty span is undefined.
    return table.back();
}

const text_kernel* find_text_kernel(std::span<const text_kernel> table, std::string_view name)
{
    for (const text_kernel& k : table)
        if (name == k.name && k.supported())
            return &k;
    return nullptr;
}

const text_kernel& chosen_text_kernel(std::span<const text_kernel> table, const char* name)
{
    const text_kernel* named = name != nullptr ? find_text_kernel(table, name) : nullptr;
    // A null, unknown or unsupported name falls back silently: "avx2" in a build without
    // WORDROWS_HAVE_AVX2 yields "portable".
    return named != nullptr ? *named : best_text_kernel(table);
}

const text_kernel& best_text_kernel()
{
    return best_text_kernel(kernel_table);
}

const text_kernel* find_text_kernel(std::string_view name)
{
    return find_text_kernel(kernel_table, name);
}

const text_kernel& chosen_text_kernel(const char* name)
{
    return chosen_text_kernel(kernel_table, name);
}
