// The file layer over DOS (int 21h): what the entry routine's steps, the
// stream reader and the one-thread row writer need of file_io.hpp. A handle
// is DOS's file handle; names are the arguments as DOS passed them, in its
// code page.

#include "file_io.hpp"

#include "dos_call.hpp"
#include "dos_names.hpp"
#include "handlers.hpp"
#include "open_files.hpp"
#include "standard_output.hpp"

namespace {

constexpr std::uint16_t attribute_read_only = 0x01;
constexpr std::uint16_t attribute_directory = 0x10;
constexpr std::uint16_t device_info_is_device = 0x80;
constexpr std::uint16_t device_info_is_nul = 0x04;
constexpr std::uint16_t device_info_is_console = 0x03;  // standard input or output
constexpr std::uint16_t device_info_raw = 0x20;
constexpr std::uint16_t standard_output_handle = 1;

// Function 60h writes at most 128 bytes.
using canonical_name = char[128];

// The input's name as given and its canonical name, for the output's
// comparison with it; the canonical name is empty when DOS gave none.
const char* input_name = "";
canonical_name input_canonical;
bool input_is_device = false;

// The input is the NUL device, which holds nothing. (DOSBox's NUL reads as
// zeros without end.)
bool input_is_nul = false;

// The attributes of the file or directory called `path`; false when DOS
// finds none (no such file, or a device).
bool attributes_of(const char* path, std::uint16_t* attributes)
{
    dos_registers r;
    r.ax = 0x4300;
    r.dx = near_offset(path);
    if (!call_dos(&r))
        return false;
    *attributes = r.cx;
    return true;
}

// The fully qualified name DOS gives `path` (function 60h), or false.
bool canonical_name_of(const char* path, canonical_name& name)
{
    // Before DOS 3 the function does not exist: DOS returns without a
    // carry and leaves the buffer as it was.
    name[0] = '\0';
    dos_registers r;
    r.ax = 0x6000;
    r.si = near_offset(path);
    r.di = near_offset(name);
    return call_dos(&r) && name[0] != '\0';
}

// Whether the output called `path`, whose fully qualified name is
// `canonical` (empty when DOS gave none), names the input: by canonical
// names where DOS gives them, else (DOS 2) by the names as given, which
// still catches the same name in another case or cut to 8.3.
bool names_the_input(const char* path, const canonical_name& canonical)
{
    if (input_is_device)
        return false;
    if (input_canonical[0] != '\0' && canonical[0] != '\0')
        return same_dos_name(canonical, input_canonical);
    return same_dos_name(path, input_name);
}

// The device information of `handle` (int 21h function 4400h); 0 when DOS
// gives none.
std::uint16_t device_info(int handle)
{
    dos_registers r;
    r.ax = 0x4400;
    r.bx = static_cast<std::uint16_t>(handle);
    return call_dos(&r) ? r.dx : 0;
}

// Opens the file called `path` for reading (int 21h function 3D00h);
// -1 when DOS refuses.
int open_for_reading(const char* path)
{
    dos_registers r;
    r.ax = 0x3D00;
    r.dx = near_offset(path);
    return call_dos(&r) ? r.ax : -1;
}

// Closes `handle` (int 21h function 3Eh); false when DOS could not write
// what it held of the file.
bool close_handle(int handle)
{
    dos_registers r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(handle);
    return call_dos(&r);
}

// The size of the file open as `handle`, its position kept; false when
// DOS cannot seek it.
bool file_size(int handle, std::uint32_t* size)
{
    dos_registers r;
    r.ax = 0x4201;
    r.bx = static_cast<std::uint16_t>(handle);
    if (!call_dos(&r))
        return false;
    const std::uint16_t position_high = r.dx, position_low = r.ax;
    r = {};
    r.ax = 0x4202;
    r.bx = static_cast<std::uint16_t>(handle);
    if (!call_dos(&r))
        return false;
    *size = std::uint32_t{r.dx} << 16 | r.ax;
    r = {};
    r.ax = 0x4200;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = position_high;
    r.dx = position_low;
    return call_dos(&r);
}

// What is known of whether standard output, a file, is the existing file
// open as `probe`: DOS's open-file tables first; where they cannot tell
// (DOS 2, DOSBox, a network drive), files of two sizes are two files.
file_identity standard_output_identity(int probe, const char* canonical)
{
    const file_identity known = open_file_identity(probe, canonical, standard_output_handle);
    if (known != file_identity::unknown)
        return known;
    std::uint32_t ours, theirs;
    if (file_size(probe, &ours) && file_size(standard_output_handle, &theirs) && ours != theirs)
        return file_identity::different;
    return file_identity::unknown;
}

// What the output, an existing file called `canonical` (its fully
// qualified name where DOS gives one), is: the input
// (refused), standard output's file (written through it), another file,
// or what cannot be told (refused, as nothing can be written to it
// without losing rows); all by a probe opened by the fully qualified name,
// which no search path (APPEND) can stand in for.
enum class output_kind { input, standard_output, other, unknown };

output_kind existing_output_kind(const input_stream& in, const char* canonical)
{
    // Standard output written out first, so that a directory entry the
    // probe reads (size, first cluster) is up to date with it.
    commit_standard_output();
    const int probe = open_for_reading(canonical);
    if (probe < 0)
        return output_kind::unknown;
    output_kind kind = output_kind::other;
    const bool is_device = (device_info(probe) & device_info_is_device) != 0;
    if (is_device) {
        // A device is used as it is.
    } else if (!input_is_device && open_file_identity(probe, canonical, in.handle) == file_identity::same) {
        kind = output_kind::input;
    } else if ((device_info(standard_output_handle) & device_info_is_device) == 0) {
        const file_identity identity = standard_output_identity(probe, canonical);
        if (identity == file_identity::same)
            kind = output_kind::standard_output;
        else if (identity == file_identity::unknown)
            kind = output_kind::unknown;
    }
    close_handle(probe);
    return kind;
}

// Puts a character device other than the console into raw (binary) mode
// (int 21h function 4401h): every read or write is then one request to its
// driver, which fails once when the device fails. In the cooked mode that
// DOS opens it in, a kernel may go byte by byte and retry or drop a failed
// byte without end (FreeDOS on AUX). The console keeps its line editing
// and Ctrl-C.
void make_raw(int handle, std::uint16_t info)
{
    if ((info & device_info_is_device) == 0 || (info & device_info_is_console) != 0)
        return;
    dos_registers r;
    r.ax = 0x4401;
    r.bx = static_cast<std::uint16_t>(handle);
    r.dx = static_cast<std::uint16_t>((info & 0xFF) | device_info_raw);
    call_dos(&r);
}

// Writes up to `size` bytes (at most 65535) to `handle` in one call;
// returns the number written, 0 on a failure. DOS writes less than asked
// when the disk is full.
std::uint16_t write_once(int handle, const char* data, std::uint16_t size)
{
    dos_registers r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = size;
    r.dx = near_offset(data);
    return call_dos(&r) ? r.ax : 0;
}

std::uint16_t most_at_once(std::size_t size)
{
    return static_cast<std::uint16_t>(size < 0xFFFF ? size : 0xFFFF);
}

// Writes all `size` bytes to `handle`; false when DOS fails a write or
// writes nothing (the disk is full).
bool write_fully(int handle, const char* data, std::size_t size)
{
    while (size > 0) {
        std::uint16_t written = write_once(handle, data, most_at_once(size));
        if (written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The bytes of the output file written by the writes that succeeded.
std::uint32_t output_length = 0;

// Cuts the file of `handle` back to `length` bytes: a write with nothing
// to write (function 40h, CX = 0) sets the file's length.
void cut_back(int handle, std::uint32_t length)
{
    dos_registers r;
    r.ax = 0x4200;
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(length >> 16);
    r.dx = static_cast<std::uint16_t>(length);
    if (call_dos(&r))
        write_once(handle, "", 0);
}

}  // namespace

void end_standard_output()
{
    if (commit_standard_output())
        return;
    hand_over_to_nul(standard_output_handle);
    handlers_answer_ignore = 1;
    close_handle(standard_output_handle);
    handlers_answer_ignore = 0;
}

bool commit_standard_output()
{
    if ((device_info(standard_output_handle) & device_info_is_device) != 0)
        return true;
    // Function 68h (DOS 3.3) writes the file out, then closing a duplicate
    // of the handle, as DOS 2 knows it, updates the directory entry too; the
    // handle itself stays open. DOS 2 answers 68h with nothing done.
    const dos_version_number version = dos_version();
    const bool commits = version.major > 3 || (version.major == 3 && version.minor >= 30);
    handlers_answer_ignore = 1;
    dos_registers r;
    r.ax = 0x6800;
    r.bx = standard_output_handle;
    bool written = call_dos(&r) || !commits;
    r = {};
    r.ax = 0x4500;
    r.bx = standard_output_handle;
    written = call_dos(&r) && close_handle(r.ax) && written;
    handlers_answer_ignore = 0;
    return written;
}

bool open_input(const char* path, input_stream* in)
{
    // A directory is refused by its attribute, whatever a DOS or a network
    // redirector would make of opening it.
    std::uint16_t attributes;
    if (attributes_of(path, &attributes) && (attributes & attribute_directory) != 0)
        return false;
    in->handle = open_for_reading(path);
    if (in->handle < 0)
        return false;
    const std::uint16_t info = device_info(in->handle);
    input_is_device = (info & device_info_is_device) != 0;
    input_is_nul = input_is_device && (info & device_info_is_nul) != 0;
    make_raw(in->handle, info);
    input_name = path;
    if (input_is_device || !canonical_name_of(path, input_canonical))
        input_canonical[0] = '\0';
    return true;
}

bool open_output(const char* path, const input_stream& in, output_stream* out)
{
    canonical_name canonical;
    if (!canonical_name_of(path, canonical))
        canonical[0] = '\0';
    // The input under any spelling DOS takes for it: what DOS resolves
    // (drive, directory, . and ..) and what it ignores (case, past 8.3).
    if (names_the_input(path, canonical))
        return false;
    // A read-only file or a directory is refused by its attributes before
    // the create: DOSBox's create empties a read-only file on a FAT disk.
    const char* const name = canonical[0] != '\0' ? canonical : path;
    std::uint16_t attributes;
    if (attributes_of(name, &attributes)) {
        if ((attributes & (attribute_read_only | attribute_directory)) != 0)
            return false;
        switch (existing_output_kind(in, name)) {
        case output_kind::input:
        case output_kind::unknown:
            return false;
        case output_kind::standard_output:
            // The rows go through standard output, at its position, then
            // the report, as on Linux. A handle of its own would empty the
            // file and keep a size of its own, and the shell's close, the
            // last, would leave only the report.
            out->handle = standard_output_handle;
            out->standard_output = true;
            return true;
        case output_kind::other:
            break;
        }
    }
    dos_registers r;
    r.ax = 0x3C00;
    r.cx = 0;  // the normal attribute
    r.dx = near_offset(path);
    if (!call_dos(&r))
        return false;
    out->handle = r.ax;
    make_raw(out->handle, device_info(out->handle));
    return true;
}

std::size_t read_some(input_stream* in, unsigned char* buffer, std::size_t size)
{
    if (input_is_nul)
        return 0;
    dos_registers r;
    r.ax = 0x3F00;
    r.bx = static_cast<std::uint16_t>(in->handle);
    r.cx = most_at_once(size);
    r.dx = near_offset(buffer);
    if (!call_dos(&r)) {
        in->failed = true;
        return 0;
    }
    return r.ax;
}

// A block is what one read brings: a file's read is short only at its end,
// and a device's (CON) at the end of a line, whose rows go out at once.
bool input_ready(const input_stream&)
{
    return false;
}

bool write_all(output_stream* out, const char* data, std::size_t size)
{
    if (write_fully(out->handle, data, size)) {
        output_length += size;
        return true;
    }
    out->failed = true;
    // DOS 2 goes on with a write past a sector its critical error was
    // answered Ignore for, so the output is cut back to what came before
    // that write: a true prefix, no stale sector in it.
    if (handlers_dos_major < 3 && !out->standard_output)
        cut_back(out->handle, output_length);
    return false;
}

bool close_output(output_stream* out)
{
    const bool written = out->standard_output ? commit_standard_output() : close_handle(out->handle);
    if (!written)
        out->failed = true;
    return !out->failed;
}

void write_message(const char* data, std::size_t size)
{
    write_fully(standard_output_handle, data, size);
}
