#include "dos_call.hpp"

#include "handlers.hpp"

namespace {

constexpr std::uint16_t general_failure = 0x1F;

// Copies `size` bytes from one far address to another: movsb from DS:SI
// to ES:DI, both segment registers put back. SS still names the program's
// segment; the compiler's string instructions address through ESI, EDI
// and ECX.
void move_far(std::uint16_t from_segment, std::uint16_t from_offset, std::uint16_t to_segment,
              std::uint16_t to_offset, std::uint16_t size)
{
    std::uint32_t from = from_offset;
    std::uint32_t into = to_offset;
    std::uint32_t count = size;
    asm volatile("push %%ds\n\t"
                 "push %%es\n\t"
                 "mov %[to_segment], %%es\n\t"
                 "mov %[from_segment], %%ds\n\t"
                 "rep movsb\n\t"
                 "pop %%es\n\t"
                 "pop %%ds"
                 : "+S"(from), "+D"(into), "+c"(count)
                 : [from_segment] "r"(from_segment), [to_segment] "r"(to_segment)
                 : "memory");
}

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
    move_far(segment, offset, program_segment(), near_offset(to), size);
}

void copy_to_far(const void* from, std::uint16_t segment, std::uint16_t offset, std::uint16_t size)
{
    move_far(program_segment(), near_offset(from), segment, offset, size);
}

dos_version_number dos_version()
{
    dos_registers r;
    r.ax = 0x3000;
    call_dos(&r);
    return {static_cast<std::uint8_t>(r.ax & 0xFF), static_cast<std::uint8_t>(r.ax >> 8),
            static_cast<std::uint8_t>(r.bx >> 8)};
}

void end_process(std::uint8_t status)
{
    dos_registers r;
    r.ax = static_cast<std::uint16_t>(0x4C00 | status);
    call_dos(&r);
    __builtin_unreachable();
}
