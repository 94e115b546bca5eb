#pragma once

#include <cstdint>

// The values per row a fuzz input asks for in its first two bytes: mostly
// short rows (1 to 48), so that row ends fall everywhere, and now and then
// a long one (49152 to 65535).
inline std::uint32_t values_per_row_from(const std::uint8_t* data)
{
    unsigned raw = data[0] | unsigned{data[1]} << 8;
    return raw < 0xC000 ? raw % 48 + 1 : raw;
}
