#pragma once

// A real DOS kernel booted in qemu-system-i386 with no display, for the DOS
// cases: the boot floppy as A:, a write-protected floppy as B:, hard disks
// C:, D:, E: (one sector failing to read) and F: (one failing to be
// written), a timeout on the whole boot, and Ctrl-C pressed through qemu's
// monitor whenever the guest asks.

#include <filesystem>
#include <string>

// Which kernel: FreeDOS (kernel 2040, FreeCOM), the same reporting DOS
// 2.11 (CONFIG.SYS's VERSION=, for the program's DOS 2 ways), or Enhanced
// DR-DOS (with SvarCOM), all from tests/dos/kernels/.
enum class dos_kernel { freedos, freedos_as_dos_2, edrdos };

const char* kernel_name(dos_kernel kernel);

// The disks of one boot, as image files in one folder.
struct qemu_disks {
    std::filesystem::path boot;            // A:, the kernel's floppy
    std::filesystem::path write_protected; // B:, a floppy image, mounted read-only
    std::filesystem::path c, d, e, f;      // hard disks, one FAT partition at 1 MiB each
    std::filesystem::path e_fault;         // qemu's blkdebug rules for E:
    std::filesystem::path f_fault;         // and for F:
};

// The mtools name of a hard disk image's partition.
std::string partition_of(const std::filesystem::path& disk);

// Makes a hard disk of `mib` MiB with one FAT partition of `kib` KiB at
// 1 MiB (FAT12 when `fat` is 12, FAT16 when 16) and copies the contents of
// `tree`, if given, to its root.
void make_hard_disk(const std::filesystem::path& disk, int mib, int kib, int fat,
                    const std::filesystem::path& tree = {});

// Makes A: for `kernel` from the kernels' folder: the FreeDOS floppy, its
// kernel and shell replaced for EDR-DOS, with a CONFIG.SYS and an
// AUTOEXEC.BAT that runs C:\RUN.BAT and then `quit` (a .COM that ends qemu).
void make_boot_floppy(const std::filesystem::path& floppy, dos_kernel kernel,
                      const std::filesystem::path& kernels, const std::filesystem::path& quit);

// Makes a disk's every read (or, with `writes`, every write) of the sector
// that holds byte `offset` of its image fail with EIO.
void fail_sector_at(const std::filesystem::path& rules, std::uint64_t offset, bool writes = false);

// Boots the disks in `folder` for at most `seconds`. Every time the guest
// writes a line starting "ctrl-c" to the debug console (port E9h), Ctrl-C
// is pressed `ctrl_c_delay_ms` later. Returns true when the guest ended
// qemu itself (through port F4h); the guest's debug console is in
// folder/debug.log.
bool boot_dos(const std::filesystem::path& folder, const qemu_disks& disks, int seconds,
              int ctrl_c_delay_ms);
