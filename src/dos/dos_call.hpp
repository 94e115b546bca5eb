#pragma once

#include <cstdint>

// Every DOS service goes through call_dos: the registers in, the registers
// out, the carry flag as the result. All pointers are offsets in the one
// segment of the .COM (DS = ES = SS).

struct dos_registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// Raises int 21h with `r` and leaves what DOS returns in it. Returns false
// when DOS sets the carry flag (the call failed; ax holds the error code).
bool call_dos(dos_registers* r);

// The far address of DOS's list of lists (int 21h function 52h, ES:BX),
// the one call whose answer is in ES; ES is put back after it.
void list_of_lists(std::uint16_t* segment, std::uint16_t* offset);

// The 16-bit offset of `p` in the program's segment.
inline std::uint16_t near_offset(const void* p)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The segment the .COM was loaded in, which its PSP starts (DS at start-up;
// function 62h, which would tell it too, is DOS 3's).
inline std::uint16_t program_segment()
{
    std::uint16_t segment;
    asm("mov %%ds, %0" : "=r"(segment));
    return segment;
}

// Copies `size` bytes from `segment`:`offset`, outside the program's
// segment, to `to`.
void copy_far(std::uint16_t segment, std::uint16_t offset, void* to, std::uint16_t size);

// Copies `size` bytes from `from` to `segment`:`offset`, outside the
// program's segment.
void copy_to_far(const void* from, std::uint16_t segment, std::uint16_t offset, std::uint16_t size);

struct dos_version_number {
    std::uint8_t major, minor, oem;
};

// The DOS version and the maker's (OEM) number (int 21h function 30h).
dos_version_number dos_version();

// Ends the process with `status` as its return code (int 21h, function 4Ch).
[[noreturn]] void end_process(std::uint8_t status);
