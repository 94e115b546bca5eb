#include "dos_call.hpp"

bool call_dos(dos_registers* r)
{
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di),
                   "=@ccc"(failed)
                 :
                 : "memory");
    return !failed;
}

void copy_far(std::uint16_t segment, std::uint16_t offset, void* to, std::uint16_t size)
{
    // DS is the source of movsb; SS still names the program's segment. The
    // compiler's string instructions address through ESI, EDI and ECX.
    std::uint32_t from = offset;
    std::uint32_t into = near_offset(to);
    std::uint32_t count = size;
    asm volatile("push %%ds\n\t"
                 "mov %[segment], %%ds\n\t"
                 "rep movsb\n\t"
                 "pop %%ds"
                 : "+S"(from), "+D"(into), "+c"(count)
                 : [segment] "r"(segment)
                 : "memory");
}

void end_process(std::uint8_t status)
{
    dos_registers r;
    r.ax = static_cast<std::uint16_t>(0x4C00 | status);
    call_dos(&r);
    __builtin_unreachable();
}
