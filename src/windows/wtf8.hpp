#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Windows names and arguments are UTF-16, and need not be valid: an
// unpaired surrogate is a legal unit of a file name. Their 8-bit form here
// is UTF-8, but for an unpaired surrogate, which UTF-8 cannot hold: it is
// written as the 3-byte sequence of its value (the form known as WTF-8).
// So every UTF-16 string comes back exactly, and a name that is valid
// UTF-16 is plain UTF-8.
//
// Each wchar_t holds one UTF-16 code unit, as on Windows.

// The most bytes wtf8_from_utf16 writes for `count` units.
constexpr std::size_t wtf8_size_for(std::size_t count)
{
    return 3 * count;
}

// Writes the 8-bit form of the `count` units at `units` to `out`, which has
// room for wtf8_size_for(count) bytes. Returns the number of bytes written.
std::size_t wtf8_from_utf16(const wchar_t* units, std::size_t count, char* out);

// Writes the UTF-16 units of the `size` bytes at `text` to `out`, which has
// room for `size` units, and their number to *count. Returns false when the
// bytes are not such a form (a stray or missing continuation byte, an
// overlong form, a value past U+10FFFF, a surrogate pair written as two
// 3-byte sequences); *count is then left alone.
bool utf16_from_wtf8(const char* text, std::size_t size, wchar_t* out, std::size_t* count);

// The UTF-16 units of the NUL-terminated `text` in *units; false when it is
// no such form.
inline bool utf16_of(const char* text, std::wstring* units)
{
    const std::size_t size = std::strlen(text);
    units->resize(size);
    std::size_t count = 0;
    if (!utf16_from_wtf8(text, size, units->data(), &count))
        return false;
    units->resize(count);
    return true;
}
