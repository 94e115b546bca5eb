// The 64-bit division the compiler calls for on a 32-bit processor (libgcc's
// own is 32-bit protected-mode code, which cannot run here). Only the
// row positions and the row count use it, once a block and once a run, so
// a bit at a time is fast enough.

#include <cstdint>

namespace {

std::uint64_t divide(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder)
{
    std::uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | (dividend >> bit & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    *remainder = rest;
    return quotient;
}

}  // namespace

extern "C" {

std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor)
{
    std::uint64_t remainder;
    return divide(dividend, divisor, &remainder);
}

std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor, std::uint64_t* remainder)
{
    std::uint64_t rest;
    std::uint64_t quotient = divide(dividend, divisor, &rest);
    if (remainder != nullptr)
        *remainder = rest;
    return quotient;
}

std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor)
{
    std::uint64_t remainder;
    divide(dividend, divisor, &remainder);
    return remainder;
}

}
