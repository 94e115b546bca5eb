#include "open_files.hpp"

#include <cstddef>
#include <cstdint>

#include "dos_call.hpp"

namespace {

// The PSP's job file table: its size at 32h, its far address at 34h (DOS 3
// and later); each byte is a handle's SFT index, FFh for a closed handle.
constexpr std::uint16_t jft_size_at = 0x32;
constexpr std::uint16_t jft_address_at = 0x34;
constexpr std::uint8_t closed_handle = 0xFF;

// The list of lists holds the far address of the first SFT block at 4. A
// block is the far address of the next (offset FFFFh after the last), the
// number of entries, then the entries.
constexpr std::uint16_t first_table_at = 4;
constexpr std::uint16_t entries_at = 6;
constexpr std::uint16_t last_table = 0xFFFF;
constexpr int most_tables = 64;  // a chain that never ends is not followed

struct far_address {
    std::uint16_t offset, segment;
};

// Where an entry's fields are in one DOS's layout.
struct entry_layout {
    std::uint16_t size;
    std::uint16_t sector_at;    // the directory sector (a word before DOS 4)
    std::uint16_t sector_size;
    std::uint16_t index_at;     // the entry within the sector, a byte
    std::uint16_t name_at;      // the name in FCB form, 11 bytes
};

constexpr entry_layout dos_4_layout{0x3B, 0x1B, 4, 0x1F, 0x20};   // DOS 4 and later, FreeDOS
constexpr entry_layout dos_31_layout{0x35, 0x1D, 2, 0x1F, 0x20};  // DOS 3.1 to 3.3, DR-DOS 5 and 6
constexpr entry_layout dos_30_layout{0x38, 0x1D, 2, 0x1F, 0x21};  // DOS 3.0 (a byte offset at 1Fh)

// The device information word at 05h: bits 0 to 5 the drive, bit 7 a
// device, bit 15 a network (remote) file.
constexpr std::uint16_t info_at = 0x05;
constexpr std::uint16_t info_drive = 0x3F;
constexpr std::uint16_t info_device = 0x80;
constexpr std::uint16_t info_remote = 0x8000;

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

// What identifies the file of an entry.
struct file_place {
    std::uint16_t info;
    std::uint32_t sector;
    std::uint8_t index;
    char name[11];
};

bool file_place_of(int handle, const entry_layout& layout, file_place* place)
{
    std::uint8_t index;
    far_address entry;
    if (!sft_index(handle, &index) || !sft_entry(index, layout.size, &entry))
        return false;
    auto at = [&](std::uint16_t field) { return static_cast<std::uint16_t>(entry.offset + field); };
    place->sector = 0;
    copy_far(entry.segment, at(info_at), &place->info, 2);
    copy_far(entry.segment, at(layout.sector_at), &place->sector, layout.sector_size);
    copy_far(entry.segment, at(layout.index_at), &place->index, 1);
    copy_far(entry.segment, at(layout.name_at), place->name, 11);
    return (place->info & (info_device | info_remote)) == 0;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The last part of `path` in FCB form (8 + 3 characters, blank-padded), as
// DOS keeps it; false for . and .., which name no entry of their own.
bool fcb_name(const char* path, char (&name)[11])
{
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            last = p + 1;
    if (*last == '.' || *last == '\0')
        return false;
    for (char& c : name)
        c = ' ';
    std::size_t at = 0, end = 8;
    for (const char* p = last; *p != '\0'; ++p) {
        if (*p == '.' && end == 8) {
            at = 8;
            end = 11;
        } else if (at < end) {
            name[at++] = upper(*p);
        }
    }
    return true;
}

bool same_name(const char (&a)[11], const char (&b)[11])
{
    for (std::size_t i = 0; i < 11; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

}  // namespace

bool same_open_file(int probe, const char* named, int other)
{
    const dos_version_number version = dos_version();
    if (version.major < 3)
        return false;
    char name[11];
    if (!fcb_name(named, name))
        return false;
    // EDR-DOS and other workalikes report a later version than the layout
    // they keep, so the layout is the first whose name matches the probe's.
    const entry_layout* const layouts[] = {
        version.major >= 4 ? &dos_4_layout : version.minor == 0 ? &dos_30_layout : &dos_31_layout,
        &dos_31_layout};
    for (const entry_layout* layout : layouts) {
        file_place a, b;
        if (!file_place_of(probe, *layout, &a) || !same_name(a.name, name))
            continue;
        // EDR-DOS keeps 0 as the sector of an entry in the root directory,
        // so the name the other entry holds must be the same too.
        return file_place_of(other, *layout, &b) && same_name(b.name, name) &&
               (a.info & info_drive) == (b.info & info_drive) && a.sector == b.sector &&
               a.index == b.index;
    }
    return false;
}
