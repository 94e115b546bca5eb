#pragma once

// The conversion done the slow, literal way: one byte at a time, one step
// after the other, exactly as the row rules read. Tests and fuzz targets
// compare every fast path against it.

#include <cstdint>
#include <string>
#include <string_view>

struct model_result {
    std::string text;
    std::uint16_t rows;
};

inline model_result model_word_rows(std::string_view input, std::int16_t column_count)
{
    model_result result{{}, 0};
    std::size_t next = 0;
    auto at_end = [&] { return next > input.size(); };
    auto read_byte = [&]() -> unsigned {
        std::size_t i = next++;
        return i < input.size() ? static_cast<unsigned char>(input[i]) : 0u;
    };

    for (;;) {
        std::uint16_t in_row = 0;
        for (;;) {
            if (in_row == static_cast<std::uint16_t>(column_count))
                break;
            unsigned low = read_byte();
            if (at_end())
                break;
            unsigned high = read_byte();
            if (at_end())
                break;
            if (in_row != 0)
                result.text += ',';
            result.text += std::to_string(low + 256 * high);
            ++in_row;
        }
        if (in_row != 0) {
            result.text += "\r\n";
            ++result.rows;
        }
        if (in_row != static_cast<std::uint16_t>(column_count))
            return result;
    }
}
