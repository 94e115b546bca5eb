// The memory functions the compiler calls for copies and fills of its own
// (a freestanding build has no C library to supply them).

#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size)
{
    void* d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(size) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, std::size_t size)
{
    if (to <= from)
        return memcpy(to, from, size);
    // Backwards, from the last byte, so an overlapping source is read first.
    void* d = static_cast<char*>(to) + size - 1;
    const void* s = static_cast<const char*>(from) + size - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(size) : : "memory");
    return to;
}

void* memset(void* to, int value, std::size_t size)
{
    void* d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(value) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, std::size_t size)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < size; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

std::size_t strlen(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

}
