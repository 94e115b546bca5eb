// The decision of whether two system file table entries are of one file,
// over entries built field by field in each layout: every field that tells
// two files apart, each with its twin that differs in that field alone.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "same_file.hpp"

namespace {

using entry = std::array<unsigned char, most_entry_size>;

// The fields of an entry that the decision reads.
struct fields {
    std::uint16_t info = 2;  // drive C:, a local file
    // Wider than 16 bits, so that a layout with a two-byte sector field keeps only 0x2345 of it.
    std::uint32_t sector = 0x12345;
    std::uint8_t index = 3;
    // Eight characters of name and three of extension, padded with blanks. entry_of copies exactly
    // 11 bytes, so a shorter string would be read past its end.
    const char* name = "OUT     TXT";
    std::uint16_t first_cluster = 0x0250;
};

// Bits of the info word, combined with the drive number in its low bits: `2 | remote` is C: as a
// network drive.
constexpr std::uint16_t device = 0x80;
constexpr std::uint16_t remote = 0x8000;

// Lays the fields out low byte first. The info word and the first cluster have fixed offsets,
// while the sector, index and name go where `layout` says.
entry entry_of(const entry_layout& layout, const fields& f)
{
    entry e{};
    e.fill(0xEE);  // whatever DOS keeps elsewhere in the entry
    e[0x05] = static_cast<unsigned char>(f.info);
    e[0x06] = static_cast<unsigned char>(f.info >> 8);
    e[0x0B] = static_cast<unsigned char>(f.first_cluster);
    e[0x0C] = static_cast<unsigned char>(f.first_cluster >> 8);
    // With a sector_size of 2, sector 0x12345 becomes the bytes 45h 23h and its top part is lost;
    // with 4 it becomes 45h 23h 01h 00h.
    for (std::uint16_t i = 0; i < layout.sector_size; ++i)
        e[layout.sector_at + i] = static_cast<unsigned char>(f.sector >> (8 * i));
    e[layout.index_at] = f.index;
    std::memcpy(&e[layout.name_at], f.name, 11);
    return e;
}

// `f` is a copy, so the shared base stays as it was and a case differs from it only in what
// `change` sets. A lambda passed here must capture nothing, or it would not convert to a function
// pointer.
fields with(fields f, void (*change)(fields&))
{
    change(f);
    return f;
}

// Lets a failed comparison print the decision as a word.
const char* identity_name(file_identity identity)
{
    switch (identity) {
    case file_identity::same:
        return "same";
    case file_identity::different:
        return "different";
    case file_identity::unknown:
        break;
    }
    return "unknown";
}

TEST(same_file, decides_by_drive_directory_sector_index_and_name)
{
    const fields out{};
    const fcb_name name = {'O', 'U', 'T', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
    // 60000 is below 65536, so there the low 16 bits identify a sector. With 140000, sectors 9029
    // and 74565 (0x12345) both leave 0x2345, so the first clusters have to decide; two empty files
    // both have cluster 0, which settles nothing, and the answer is unknown.
    const std::uint32_t small_drive = 60000, large_drive = 140000;
    const struct {
        const char* what;
        const entry_layout& layout;
        fields probe, other;
        std::uint32_t drive_sectors;
        file_identity expected;
    } cases[] = {
        {"one file, DOS 4", dos_4_layout, out, out, large_drive, file_identity::same},
        {"one file, DOS 3.1", dos_31_layout, out, out, small_drive, file_identity::same},
        {"one file, DOS 3.0", dos_30_layout, out, out, small_drive, file_identity::same},
        {"the same name and index in another directory", dos_4_layout, out,
         with(out, [](fields& f) { f.sector = 0x12346; }), large_drive, file_identity::different},
        {"another directory's sector past 16 bits, DOS 4", dos_4_layout, out,
         with(out, [](fields& f) { f.sector += 0x10000; }), large_drive, file_identity::different},
        {"the same place on another drive", dos_4_layout, out,
         with(out, [](fields& f) { f.info = 3; }), large_drive, file_identity::different},
        {"another entry of the same sector", dos_31_layout, out,
         with(out, [](fields& f) { f.index = 4; }), small_drive, file_identity::different},
        {"another name at the same place (EDR-DOS's root, sector 0)", dos_4_layout,
         with(out, [](fields& f) { f.sector = 0; }),
         with(out, [](fields& f) { f.sector = 0; f.name = "LOG     TXT"; }), large_drive,
         file_identity::different},
        {"one file in EDR-DOS's root, sector 0", dos_4_layout,
         with(out, [](fields& f) { f.sector = 0; }), with(out, [](fields& f) { f.sector = 0; }),
         large_drive, file_identity::same},
        // A 16-bit sector field: sectors 65,536 apart look alike.
        {"sectors 65,536 apart, other first clusters", dos_31_layout, out,
         with(out, [](fields& f) { f.first_cluster = 0x0999; }), large_drive,
         file_identity::different},
        {"sectors 65,536 apart, both files empty", dos_31_layout,
         with(out, [](fields& f) { f.first_cluster = 0; }),
         with(out, [](fields& f) { f.first_cluster = 0; }), large_drive, file_identity::unknown},
        {"a 16-bit sector on a large drive, one first cluster", dos_31_layout, out, out,
         large_drive, file_identity::same},
        {"another first cluster on a small drive (the sector decides)", dos_31_layout, out,
         with(out, [](fields& f) { f.first_cluster = 0x0999; }), small_drive, file_identity::same},
        // What the tables cannot tell, and what is not a disk file.
        {"the probe on a network drive", dos_4_layout,
         with(out, [](fields& f) { f.info = 2 | remote; }), out, large_drive, file_identity::unknown},
        {"the other on a network drive", dos_4_layout, out,
         with(out, [](fields& f) { f.info = 2 | remote; }), large_drive, file_identity::unknown},
        {"the other a device (CON)", dos_4_layout, out,
         with(out, [](fields& f) { f.info = device | 0x03; f.name = "CON        "; }), large_drive,
         file_identity::different},
        {"the probe holds another name: not this DOS's layout", dos_4_layout,
         with(out, [](fields& f) { f.name = "XUT     TXT"; }), out, large_drive,
         file_identity::unknown},
    };
    for (const auto& c : cases) {
        const entry probe = entry_of(c.layout, c.probe), other = entry_of(c.layout, c.other);
        // The order of the entries counts: the first is the probe, which must carry `name`. A
        // foreign name there means unknown, while in the second entry it means a different file.
        EXPECT_STREQ(identity_name(same_file(c.layout, probe.data(), other.data(), name, c.drive_sectors)),
                     identity_name(c.expected))
            << c.what;
    }
}

// The same bytes are passed as both entries, so they agree in every field, and the drive is small.
// Only the check of the name can then give unknown, because at the other layout's offset the bytes
// are not `name`.
TEST(same_file, an_entry_read_in_another_layout_does_not_check_out)
{
    const fcb_name name = {'O', 'U', 'T', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
    const struct {
        const entry_layout& kept;
        const entry_layout& read;
    } cases[] = {
        {dos_30_layout, dos_31_layout},
        {dos_31_layout, dos_30_layout},
        {dos_30_layout, dos_4_layout},
    };
    for (const auto& c : cases) {
        const entry e = entry_of(c.kept, fields{});
        EXPECT_EQ(same_file(c.read, e.data(), e.data(), name, 1000), file_identity::unknown)
            << "kept with the name at " << c.kept.name_at << ", read at " << c.read.name_at;
    }
}

TEST(same_file, the_name_as_a_directory_entry_holds_it)
{
    // DATAFILE.BIN fills all eleven places and A.B needs padding in both parts. A bare root, `.`
    // and `..` are expected to yield no name.
    const struct {
        const char* path;
        const char* name;  // nullptr: none
    } cases[] = {
        {"C:\\DATA\\OUT.TXT", "OUT     TXT"},
        {"C:\\OUT", "OUT        "},
        {"C:\\DATAFILE.BIN", "DATAFILEBIN"},
        {"C:\\A.B", "A       B  "},
        // A byte of the code page stays as DOS gave it.
        {"C:\\\x90T\xC9.TXT", "\x90T\xC9     TXT"},
        {"C:\\", nullptr},
        {"C:\\DATA\\..", nullptr},
        {"C:\\DATA\\.", nullptr},
    };
    for (const auto& c : cases) {
        // Has no initial value, so it may be read only after fcb_name_of has returned true.
        fcb_name name;
        const bool found = fcb_name_of(c.path, name);
        EXPECT_EQ(found, c.name != nullptr) << c.path;
        // Both conditions are needed: a wrong `found` is already reported above, and a std::string
        // must not be built from a null pointer. The length is passed because `name` has no
        // terminator.
        if (found && c.name != nullptr)
            EXPECT_EQ(std::string(name, sizeof name), std::string(c.name)) << c.path;
    }
}

}  // namespace
