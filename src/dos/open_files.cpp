#include "open_files.hpp"

#include <cstddef>
#include <cstdint>

#include "dos_call.hpp"
#include "same_file.hpp"

namespace {

// The PSP's job file table: its size at 32h, its far address at 34h (DOS 3
// and later, FreeDOS reporting DOS 2 too); each byte is a handle's SFT
// index, FFh for a closed handle.
constexpr std::uint16_t jft_size_at = 0x32;
constexpr std::uint16_t jft_address_at = 0x34;
constexpr std::uint8_t closed_handle = 0xFF;

// The list of lists holds the far address of the first SFT block at 4. A
// block is the far address of the next (offset FFFFh after the last), the
// number of entries, then the entries.
constexpr std::uint16_t first_table_at = 4;
constexpr std::uint16_t entries_at = 6;
constexpr std::uint16_t last_table = 0xFFFF;
// An entry's device information word at 05h, then its driver's (or drive
// parameter block's) far address; the list of lists holds the NUL
// device's header itself at 22h (DOS 3.1 and later, FreeDOS).
constexpr std::uint16_t sft_info_at = 0x05;
constexpr std::uint16_t device_info_device = 0x80;
constexpr std::uint16_t device_info_nul = 0x04;
constexpr std::uint16_t device_info_remote = 0x8000;
constexpr std::uint16_t nul_header_at = 0x22;
// FreeDOS's OEM number (int 21h function 30h, BH).
constexpr std::uint8_t freedos_oem = 0xFD;

// Every SFT index is a byte below FFh and every block holds one entry or
// more, so a chain past FFh blocks never ends and is not followed further.
constexpr int most_tables = closed_handle;

struct far_address {
    std::uint16_t offset, segment;
};

// An entry's fields from its device information word to its driver.
struct device_fields {
    std::uint16_t info;
    far_address driver;
};
static_assert(sizeof(device_fields) == 6);

// The SFT index of `handle`, or false for a closed handle.
bool sft_index(int handle, std::uint8_t* index)
{
    const std::uint16_t psp = program_segment();
    std::uint16_t size;
    far_address table;
    copy_far(psp, jft_size_at, &size, 2);
    copy_far(psp, jft_address_at, &table, 4);
    if (handle < 0 || handle >= size)
        return false;
    copy_far(table.segment, static_cast<std::uint16_t>(table.offset + handle), index, 1);
    return *index != closed_handle;
}

// The far address of SFT entry `index` when entries are `size` bytes long.
bool sft_entry(std::uint8_t index, std::uint16_t size, far_address* entry)
{
    std::uint16_t segment, offset;
    list_of_lists(&segment, &offset);
    far_address table;
    copy_far(segment, static_cast<std::uint16_t>(offset + first_table_at), &table, 4);
    std::uint16_t left = index;
    for (int seen = 0; seen < most_tables && table.offset != last_table; ++seen) {
        std::uint16_t count;
        copy_far(table.segment, static_cast<std::uint16_t>(table.offset + 4), &count, 2);
        if (left < count) {
            *entry = {static_cast<std::uint16_t>(table.offset + entries_at + left * size),
                      table.segment};
            return true;
        }
        left = static_cast<std::uint16_t>(left - count);
        copy_far(table.segment, table.offset, &table, 4);
    }
    return false;
}

// The far address of the SFT entry of `handle` when entries are `size`
// bytes long; false for a closed handle or an index past the tables.
bool handle_entry(int handle, std::uint16_t size, far_address* entry)
{
    std::uint8_t index;
    return sft_index(handle, &index) && sft_entry(index, size, entry);
}

// Copies the SFT entry of `handle`, `layout.size` bytes; false for a
// closed handle or an index past the tables.
bool copy_entry(int handle, const entry_layout& layout, unsigned char (&entry)[most_entry_size])
{
    far_address at;
    if (!handle_entry(handle, layout.size, &at))
        return false;
    copy_far(at.segment, at.offset, entry, layout.size);
    return true;
}

// Sectors before a FAT12 or FAT16 disk's data area: the boot sector and
// other reserved ones, two FATs of at most 256 sectors, the root directory.
constexpr std::uint32_t most_sectors_before_data = 1024;

// The number of sectors of drive `drive` (0 for A:), or more (function
// 36h gives the data area's clusters and sectors per cluster).
std::uint32_t drive_sectors(std::uint16_t drive)
{
    dos_registers r;
    r.ax = 0x3600;
    r.dx = static_cast<std::uint16_t>(drive + 1);
    call_dos(&r);
    if (r.ax == 0xFFFF)
        return 0xFFFFFFFF;
    return std::uint32_t{r.ax} * r.dx + most_sectors_before_data;
}

}  // namespace

file_identity open_file_identity(int probe, const char* canonical, int other)
{
    const dos_version_number version = dos_version();
    fcb_name name;
    if (version.major < 3 || !fcb_name_of(canonical, name))
        return file_identity::unknown;
    // EDR-DOS and other workalikes report a later version than the layout
    // they keep, so the layout is the first whose name matches the probe's.
    const entry_layout* const layouts[] = {
        version.major >= 4 ? &dos_4_layout : version.minor == 0 ? &dos_30_layout : &dos_31_layout,
        &dos_31_layout};
    for (const entry_layout* layout : layouts) {
        unsigned char a[most_entry_size], b[most_entry_size];
        if (!copy_entry(probe, *layout, a) || !copy_entry(other, *layout, b))
            return file_identity::unknown;
        const file_identity answer = same_file(*layout, a, b, name, drive_sectors(entry_drive(a)));
        if (answer != file_identity::unknown)
            return answer;
    }
    return file_identity::unknown;
}

void hand_over_to_nul(int handle)
{
    far_address at;
    if (dos_version().oem != freedos_oem || !handle_entry(handle, dos_4_layout.size, &at))
        return;
    // A file of a network drive is closed by its redirector, never by DOS.
    std::uint16_t info;
    copy_far(at.segment, static_cast<std::uint16_t>(at.offset + sft_info_at), &info, 2);
    if ((info & device_info_remote) != 0)
        return;
    std::uint16_t segment, offset;
    list_of_lists(&segment, &offset);
    const device_fields nul{device_info_device | device_info_nul,
                            {static_cast<std::uint16_t>(offset + nul_header_at), segment}};
    copy_to_far(&nul, at.segment, static_cast<std::uint16_t>(at.offset + sft_info_at), sizeof nul);
}
