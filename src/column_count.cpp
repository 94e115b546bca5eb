#include "column_count.hpp"

namespace {

// The character classes look at the low 7 bits only.
unsigned char ascii_class_of(char c)
{
    return static_cast<unsigned char>(static_cast<unsigned char>(c) & 0x7F);
}

bool is_scan_space(char c)
{
    unsigned char b = ascii_class_of(c);
    return b == ' ' || (b >= 9 && b <= 13);
}

bool is_scan_digit(char c)
{
    unsigned char b = ascii_class_of(c);
    return b >= '0' && b <= '9';
}

}  // namespace

bool scan_column_count(const char* text, std::int16_t* column_count)
{
    const char* p = text;
    while (is_scan_space(*p))
        ++p;

    // Signs are compared as whole bytes: 171 and 173 are not signs.
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!is_scan_digit(*p))
        return false;

    std::uint32_t value = 0;
    for (; is_scan_digit(*p); ++p)
        value = value * 10u + (ascii_class_of(*p) - '0');
    if (negative)
        value = 0u - value;

    *column_count = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    return true;
}
