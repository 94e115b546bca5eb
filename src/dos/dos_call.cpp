#include "dos_call.hpp"

#include "handlers.hpp"

namespace {

constexpr std::uint16_t general_failure = 0x1F;

}  // namespace

bool call_dos(dos_registers* r)
{
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di),
                   "=@ccc"(failed)
                 :
                 : "memory");
    // A critical error answered Ignore (DOS 2): the call failed all the same.
    if (critical_error_ignored != 0) {
        critical_error_ignored = 0;
        r->ax = general_failure;
        return false;
    }
    return !failed;
}

void list_of_lists(std::uint16_t* segment, std::uint16_t* offset)
{
    asm volatile("push %%es\n\t"
                 "int $0x21\n\t"
                 "mov %%es, %%ax\n\t"
                 "pop %%es"
                 : "=a"(*segment), "=b"(*offset)
                 : "a"(0x5200)
                 : "memory");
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

dos_version_number dos_version()
{
    dos_registers r;
    r.ax = 0x3000;
    call_dos(&r);
    return {static_cast<std::uint8_t>(r.ax & 0xFF), static_cast<std::uint8_t>(r.ax >> 8)};
}

void end_process(std::uint8_t status)
{
    dos_registers r;
    r.ax = static_cast<std::uint16_t>(0x4C00 | status);
    call_dos(&r);
    __builtin_unreachable();
}
