// Fuzzes the scan of the first argument: arbitrary bytes, cut at the first
// NUL as an argument would be, must give the same verdict and the same
// count as a plain reading of the scan rules written out below.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "column_count.hpp"

namespace {

// The rules, taken one at a time as a little state machine over the text.
// Only the low 7 bits of a byte decide its class; the signs are the two
// whole bytes 43 and 45.
struct model_verdict {
    bool accepted;
    std::int16_t count;
};

model_verdict model_scan(const unsigned char* text)
{
    enum { leading_blanks, after_sign, in_digits } state = leading_blanks;
    bool minus = false;
    unsigned long long value = 0;  // kept modulo 65536: 2^16 divides 2^32
    for (const unsigned char* p = text;; ++p) {
        unsigned low = *p % 128u;
        bool blank = low == 32 || (low >= 9 && low <= 13);
        bool digit = low >= 48 && low <= 57;
        if (state == leading_blanks && blank)
            continue;
        if (state == leading_blanks && (*p == 43 || *p == 45)) {
            minus = *p == 45;
            state = after_sign;
            continue;
        }
        if (digit) {
            value = (value * 10 + (low - 48)) % 65536;
            state = in_digits;
            continue;
        }
        // Anything else (the terminating NUL included) ends the number.
        if (state != in_digits)
            return {false, 0};
        unsigned long long bits = minus ? (65536 - value) % 65536 : value;
        long long signed_count = bits >= 32768 ? static_cast<long long>(bits) - 65536
                                               : static_cast<long long>(bits);
        return {true, static_cast<std::int16_t>(signed_count)};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so reading past the NUL is caught by the sanitizer.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size != 0)
        std::memcpy(text.get(), data, size);
    text[size] = '\0';

    model_verdict expected = model_scan(reinterpret_cast<const unsigned char*>(text.get()));

    const std::int16_t untouched = 0x5A5A;
    std::int16_t count = untouched;
    bool accepted = scan_column_count(text.get(), &count);
    if (accepted != expected.accepted)
        std::abort();
    if (accepted && count != expected.count)
        std::abort();
    // A refused text leaves the count alone.
    if (!accepted && count != untouched)
        std::abort();
    return 0;
}
