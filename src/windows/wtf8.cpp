#include "wtf8.hpp"

#include <cstdint>

namespace {

std::uint32_t unit_of(wchar_t unit)
{
    return static_cast<std::uint16_t>(unit);
}

bool is_lead_surrogate(std::uint32_t value)
{
    return value >= 0xD800 && value <= 0xDBFF;
}

bool is_trail_surrogate(std::uint32_t value)
{
    return value >= 0xDC00 && value <= 0xDFFF;
}

char byte_of(std::uint32_t bits)
{
    return static_cast<char>(static_cast<unsigned char>(bits));
}

// Writes the UTF-8 sequence of `value` (up to U+10FFFF) at `out`; returns
// the end of it.
char* put_sequence(std::uint32_t value, char* out)
{
    if (value < 0x80) {
        *out++ = byte_of(value);
    } else if (value < 0x800) {
        *out++ = byte_of(0xC0 | value >> 6);
        *out++ = byte_of(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        *out++ = byte_of(0xE0 | value >> 12);
        *out++ = byte_of(0x80 | (value >> 6 & 0x3F));
        *out++ = byte_of(0x80 | (value & 0x3F));
    } else {
        *out++ = byte_of(0xF0 | value >> 18);
        *out++ = byte_of(0x80 | (value >> 12 & 0x3F));
        *out++ = byte_of(0x80 | (value >> 6 & 0x3F));
        *out++ = byte_of(0x80 | (value & 0x3F));
    }
    return out;
}

// The length of the sequence that `lead` starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// One sequence read from the 8-bit form; length 0 when the bytes there are
// not a sequence.
struct sequence {
    std::uint32_t value = 0;
    std::size_t length = 0;
};

sequence take_sequence(const unsigned char* text, std::size_t size)
{
    const std::size_t length = sequence_length(text[0]);
    if (length == 1)
        return {text[0], 1};
    if (length == 0 || size < length)
        return {};
    // The lead byte holds 5, 4 or 3 bits of the value.
    std::uint32_t value = text[0] & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return {};
        value = value << 6 | (text[i] & 0x3Fu);
    }
    // Below these, the value has a shorter form.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF)
        return {};
    return {value, length};
}

}  // namespace

std::size_t wtf8_from_utf16(const wchar_t* units, std::size_t count, char* out)
{
    char* end = out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t value = unit_of(units[i]);
        if (is_lead_surrogate(value) && i + 1 < count && is_trail_surrogate(unit_of(units[i + 1])))
            value = 0x10000 + ((value - 0xD800) << 10) + (unit_of(units[++i]) - 0xDC00);
        end = put_sequence(value, end);
    }
    return static_cast<std::size_t>(end - out);
}

bool utf16_from_wtf8(const char* text, std::size_t size, wchar_t* out, std::size_t* count)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    bool after_lone_lead = false;  // the last sequence was a lead surrogate
    for (std::size_t at = 0; at < size;) {
        const sequence s = take_sequence(bytes + at, size - at);
        // A pair has a 4-byte form of its own; made of two sequences it
        // would be a second form of the same units.
        if (s.length == 0 || (after_lone_lead && is_trail_surrogate(s.value)))
            return false;
        after_lone_lead = is_lead_surrogate(s.value);
        if (s.value >= 0x10000) {
            out[written++] = static_cast<wchar_t>(0xD800 + ((s.value - 0x10000) >> 10));
            out[written++] = static_cast<wchar_t>(0xDC00 + (s.value & 0x3FF));
        } else {
            out[written++] = static_cast<wchar_t>(s.value);
        }
        at += s.length;
    }
    *count = written;
    return true;
}
