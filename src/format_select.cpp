#include "format_words.hpp"

#include <cstdlib>
#include <cstring>

format_words_fn choose_format_words()
{
    const char* forced = std::getenv("WORDROWS_KERNEL");
    if (forced != nullptr && std::strcmp(forced, "portable") == 0)
        return format_words_portable;
    return avx2_supported() ? format_words_avx2 : format_words_portable;
}
