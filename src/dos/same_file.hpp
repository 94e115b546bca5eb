#pragma once

#include <cstddef>
#include <cstdint>

// Whether two handles are open on one file of a local disk, decided from
// DOS's own record of open files: the two handles' system file table (SFT)
// entries, copied out of DOS's memory. Two opens of a file have two
// entries, each with its own size and position, so what is compared is
// where the file's directory entry is: the drive, the directory's sector
// and the entry's index in it, and the name kept there.

enum class file_identity { same, different, unknown };

// Where an entry's fields are in one DOS's layout.
struct entry_layout {
    std::uint16_t size;
    std::uint16_t sector_at;    // the directory sector
    std::uint16_t sector_size;  // 4, or 2 before DOS 4
    std::uint16_t index_at;     // the entry within the sector, a byte
    std::uint16_t name_at;      // the name in FCB form, 11 bytes
};

constexpr entry_layout dos_4_layout{0x3B, 0x1B, 4, 0x1F, 0x20};   // DOS 4 and later, FreeDOS
constexpr entry_layout dos_31_layout{0x35, 0x1D, 2, 0x1F, 0x20};  // DOS 3.1 to 3.3, DR-DOS 5 and 6
constexpr entry_layout dos_30_layout{0x38, 0x1D, 2, 0x1F, 0x21};  // DOS 3.0 (a byte offset at 1Fh)

// Room for one entry of any layout above.
constexpr std::size_t most_entry_size = 0x3B;
static_assert(dos_4_layout.size <= most_entry_size && dos_31_layout.size <= most_entry_size &&
              dos_30_layout.size <= most_entry_size);
static_assert(dos_30_layout.name_at + 11 <= dos_30_layout.size &&
              dos_31_layout.name_at + 11 <= dos_31_layout.size &&
              dos_4_layout.name_at + 11 <= dos_4_layout.size);

// The name of a file as its directory entry holds it: 8 + 3 bytes,
// blank-padded.
using fcb_name = char[11];

// The last part of a fully qualified name (int 21h function 60h, which
// upper-cases it as DOS does, by its code page) in FCB form; false when
// there is none (a root, . or ..).
bool fcb_name_of(const char* path, fcb_name& name);

// The drive of an entry (0 for A:).
std::uint16_t entry_drive(const unsigned char* entry);

// What two entries say, both copied under `layout`. `probe` is the entry
// of a handle opened by a name whose last part is `name` (fcb_name_of),
// which checks that `layout` is the one this DOS keeps; `other` the entry
// to compare it with. `drive_sectors` is the number of sectors of the
// probe's drive, or more: past 65,536 a 16-bit sector field wraps, and the
// files' first clusters must tell them apart. Unknown: the layout does not
// check out, an entry is of a network (redirected) drive, which keeps no
// directory sector, or the sector field may have wrapped and both files
// are empty.
file_identity same_file(const entry_layout& layout, const unsigned char* probe,
                        const unsigned char* other, const fcb_name& name,
                        std::uint32_t drive_sectors);
