#include "same_file.hpp"

namespace {

// The device information word at 05h: bits 0 to 5 the drive, bit 7 a
// device, bit 15 a network (remote) file. The first cluster is at 0Bh.
constexpr std::uint16_t info_at = 0x05;
constexpr std::uint16_t info_drive = 0x3F;
constexpr std::uint16_t info_device = 0x80;
constexpr std::uint16_t info_remote = 0x8000;
constexpr std::uint16_t first_cluster_at = 0x0B;

// The little-endian number of `size` bytes at `at`.
std::uint32_t number_at(const unsigned char* entry, std::uint16_t at, std::uint16_t size)
{
    std::uint32_t value = 0;
    for (std::uint16_t i = size; i > 0; --i)
        value = value << 8 | entry[at + i - 1];
    return value;
}

bool holds_name(const entry_layout& layout, const unsigned char* entry, const fcb_name& name)
{
    for (std::size_t i = 0; i < sizeof name; ++i)
        if (entry[layout.name_at + i] != static_cast<unsigned char>(name[i]))
            return false;
    return true;
}

}  // namespace

std::uint16_t entry_drive(const unsigned char* entry)
{
    return static_cast<std::uint16_t>(number_at(entry, info_at, 2) & info_drive);
}

bool fcb_name_of(const char* path, fcb_name& name)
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
            name[at++] = *p;
        }
    }
    return true;
}

file_identity same_file(const entry_layout& layout, const unsigned char* probe,
                        const unsigned char* other, const fcb_name& name,
                        std::uint32_t drive_sectors)
{
    const auto info = [](const unsigned char* entry) { return number_at(entry, info_at, 2); };
    const auto field = [&](const unsigned char* entry, std::uint16_t at, std::uint16_t size) {
        return number_at(entry, at, size);
    };
    if (((info(probe) | info(other)) & info_remote) != 0)
        return file_identity::unknown;
    if (!holds_name(layout, probe, name))
        return file_identity::unknown;
    if (((info(probe) | info(other)) & info_device) != 0)
        return file_identity::different;
    // EDR-DOS keeps 0 as the sector of an entry in the root directory, so
    // the name the other entry holds must be the same too.
    if (entry_drive(probe) != entry_drive(other) || !holds_name(layout, other, name) ||
        field(probe, layout.sector_at, layout.sector_size) !=
            field(other, layout.sector_at, layout.sector_size) ||
        probe[layout.index_at] != other[layout.index_at])
        return file_identity::different;
    if (layout.sector_size == 4 || drive_sectors <= 0x10000)
        return file_identity::same;
    const std::uint32_t first = field(probe, first_cluster_at, 2);
    if (first != field(other, first_cluster_at, 2))
        return file_identity::different;
    return first != 0 ? file_identity::same : file_identity::unknown;
}
