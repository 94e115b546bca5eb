#pragma once

// Comparisons of program output for the black-box tests: byte for byte,
// pointing at the first difference instead of printing megabytes.

#include <algorithm>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// The bytes as a quoted C string, CR, LF and other non-printing bytes escaped.
inline std::string shown(const std::string& bytes)
{
    std::ostringstream s;
    s << '"';
    for (unsigned char c : bytes) {
        if (c == '\r')
            s << "\\r";
        else if (c == '\n')
            s << "\\n";
        else if (c == '"' || c == '\\')
            s << '\\' << c;
        else if (c < 32 || c > 126)
            s << "\\x" << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
        else
            s << c;
    }
    s << '"';
    return s.str();
}

inline ::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    std::size_t n = std::min(actual.size(), expected.size());
    std::size_t i = 0;
    while (i < n && actual[i] == expected[i])
        ++i;
    if (i == n && actual.size() == expected.size())
        return ::testing::AssertionSuccess();
    std::size_t from = i < 20 ? 0 : i - 20;
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size()
           << " (expected); first difference at byte " << i << ": got "
           << shown(actual.substr(from, 40)) << ", expected " << shown(expected.substr(from, 40));
}

// `part` is the start of `whole` (or all of it).
inline ::testing::AssertionResult is_prefix(const std::string& part, const std::string& whole)
{
    if (part.size() > whole.size())
        return ::testing::AssertionFailure() << part.size() << " bytes, longer than the whole "
                                             << whole.size();
    return same_bytes(part, whole.substr(0, part.size()));
}

// `size` bytes from a fixed seed, every byte value equally likely.
inline std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}
