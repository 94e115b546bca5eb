/*
 * Builds DOS disk images with the host's shell tools and boots them in a qemu child process,
 * watching the guest through files in the boot folder. The disks, the floppy and both fault rule
 * files have to exist before a boot, since boot_dos only hands their paths to qemu. While the
 * guest runs, its debug log is polled for requests, and each is answered with a key press through
 * the monitor socket. A tool that fails while an image is built throws, whereas a boot that ends
 * badly shows in the return value.
 */
#include "qemu_session.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// Runs a shell command; throws when it fails.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// The debug console's lines so far that start with `mark`.
int marks_in(const fs::path& log, const std::string& mark)
{
    // Until qemu has created the log the stream fails to open, getline stops at once and the count
    // is 0.
    std::ifstream in(log);
    std::string line;
    int count = 0;
    // rfind from position 0 matches only at a line's start. The whole log is read anew on each
    // call, so the result is a running total, not the number of new marks.
    while (std::getline(in, line))
        count += line.rfind(mark, 0) == 0;
    return count;
}

// Sends one command to qemu's monitor socket.
void tell_monitor(const fs::path& socket_path, const std::string& command)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) < 0)
            std::perror("monitor");
        // The monitor answers with a prompt; give it the time to act.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    close(fd);
}

}  // namespace

const char* kernel_name(dos_kernel kernel)
{
    switch (kernel) {
    case dos_kernel::freedos:
        return "freedos";
    case dos_kernel::freedos_as_dos_2:
        return "freedos-as-dos-2";
    case dos_kernel::edrdos:
        break;
    }
    return "edrdos";
}

std::string partition_of(const fs::path& disk)
{
    return disk.string() + "@@1M";
}

// The order matters: size, partition table, file system, then files. As an example, 32 MiB is 32 *
// 2048 = 65536 sectors, and 65536 / 1008 gives 65 whole cylinders.
void make_hard_disk(const fs::path& disk, int mib, int kib, int fat, const fs::path& tree)
{
    // 16 heads and 63 sectors a track, as qemu's BIOS reports such a disk;
    // type 01h is FAT12, 0Eh FAT16 reached by LBA.
    const int cylinders = mib * 2048 / (16 * 63);
    const std::string type = fat == 12 ? "1" : "e";
    // truncate keeps the bytes of a file already there, so an old disk's contents would otherwise
    // survive.
    fs::remove(disk);
    run("truncate -s " + std::to_string(mib) + "M " + quoted(disk));
    run("printf 'o\\nn\\np\\n1\\n2048\\n+" + std::to_string(kib) + "K\\nt\\n" + type +
        "\\nw\\n' | fdisk -C " + std::to_string(cylinders) + " -H 16 -S 63 " + quoted(disk) +
        " >/dev/null");
    // The offset is in 512-byte sectors, 2048 of them being the 1 MiB where fdisk put the
    // partition; -h records the same distance in the boot sector.
    run("mkfs.fat -F " + std::to_string(fat) + " --offset 2048 -h 2048 -g 16/63 " +
        (fat == 12 ? "-r 64 " : "") + quoted(disk) + " " + std::to_string(kib) + " >/dev/null");
    // In an empty tree the shell would hand mcopy a literal `*`, and the failed copy would throw.
    if (!tree.empty() && !fs::is_empty(tree))
        run("cd " + quoted(tree) + " && mcopy -s -Q -i '" + partition_of(disk) + "' * ::");
}

void make_boot_floppy(const fs::path& floppy, dos_kernel kernel, const fs::path& kernels,
                      const fs::path& quit)
{
    run("gzip -dc " + quoted(kernels / "freedos-1.44.img.gz") + " > " + quoted(floppy));
    const std::string image = " -i " + quoted(floppy) + " ";
    if (kernel == dos_kernel::edrdos)
        run("mcopy -o" + image + quoted(kernels / "edrdos" / "KERNEL.SYS") + " " +
            quoted(kernels / "edrdos" / "COMMAND.COM") + " ::");
    const fs::path folder = floppy.parent_path();
    // No F5/F8 pause, no date and time asked, the shell permanent.
    const std::string version = kernel == dos_kernel::freedos_as_dos_2 ? "VERSION=2.11\r\n" : "";
    write_file((folder / "CONFIG.SYS").string(), "SWITCHES=/N\r\n" + version +
                                                     "FILES=20\r\nBUFFERS=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n");
    // CALL brings control back here after RUN.BAT; without it QUIT would not run and the boot
    // would last until its timeout. mcopy keeps the name of `quit`, so that file has to be called
    // QUIT.
    write_file((folder / "AUTOEXEC.BAT").string(),
               "@ECHO OFF\r\nC:\r\nCD \\\r\nCALL RUN.BAT\r\nA:\\QUIT\r\n");
    run("mcopy -o" + image + quoted(folder / "CONFIG.SYS") + " " + quoted(folder / "AUTOEXEC.BAT") +
        " " + quoted(quit) + " ::");
}

void fail_sector_at(const fs::path& rules, std::uint64_t offset, bool writes)
{
    // blkdebug counts in 512-byte sectors, so byte 1049576 (1 MiB + 1000) gives sector 2049. With
    // once off the rule outlives its first hit, so a retry fails too.
    write_file(rules.string(), std::string("[inject-error]\nevent = \"") +
                                   (writes ? "write_aio" : "read_aio") + "\"\nerrno = \"5\"\nsector = \"" +
                                   std::to_string(offset / 512) + "\"\nonce = \"off\"\n");
}

bool boot_dos(const fs::path& folder, const qemu_disks& disks, int seconds, int ctrl_c_delay_ms)
{
    const fs::path log = folder / "debug.log";
    const fs::path monitor = folder / "monitor.sock";
    // Marks left from an earlier boot would be counted as requests of this one.
    fs::remove(log);
    fs::remove(monitor);
    // TCG, not KVM: real-mode disk reads under KVM fail on some hosts, and
    // TCG runs the same everywhere.
    std::ostringstream command;
    // exec puts timeout in the shell's place, so the child waited for below is timeout itself,
    // which passes on qemu's status or gives 124 when time runs out.
    command << "exec timeout " << seconds << " qemu-system-i386 -accel tcg -m 16 -display none"
            << " -no-reboot -net none -boot a -serial none -parallel none"
            << " -device isa-debug-exit,iobase=0xf4,iosize=0x04"
            << " -debugcon file:" << quoted(log) << " -monitor unix:" << quoted(monitor)
            << ",server,nowait"
            << " -drive if=floppy,index=0,format=raw,file=" << quoted(disks.boot)
            << " -drive if=floppy,index=1,format=raw,readonly=on,file=" << quoted(disks.write_protected)
            << " -drive if=ide,index=0,format=raw,file=" << quoted(disks.c)
            << " -drive if=ide,index=1,format=raw,file=" << quoted(disks.d)
            << " -drive if=ide,index=2,format=raw,file.driver=blkdebug,file.config="
            << quoted(disks.e_fault) << ",file.image.filename=" << quoted(disks.e)
            << " -drive if=ide,index=3,format=raw,file.driver=blkdebug,file.config="
            << quoted(disks.f_fault) << ",file.image.filename=" << quoted(disks.f)
            << " >" << quoted(folder / "qemu.log") << " 2>&1";
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.str().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int pressed = 0;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        // One press a pass: if two marks arrive between polls, `pressed` goes to 1 now and to 2 on
        // the next pass, so neither request is lost.
        if (marks_in(log, "ctrl-c") > pressed) {
            ++pressed;
            std::this_thread::sleep_for(std::chrono::milliseconds(ctrl_c_delay_ms));
            tell_monitor(monitor, "sendkey ctrl-c");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // isa-debug-exit ends qemu with status 2 * value + 1: QUIT.COM writes 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
