// The file layer on Windows. Every file is read and written in binary
// through Win32 handles, so the converter's CR LF reaches the file and the
// console exactly once: no C run-time text mode stands in between.
//
// A handle is kept in the stream's int: Win32 handles carry 32 significant
// bits (HandleToLong and LongToHandle exist for this), and
// INVALID_HANDLE_VALUE maps to -1, the stream's "not open".
//
// Names arrive in UTF-8 (main_windows.cpp) and are opened in UTF-16 with the
// wide API, of any length. Messages reach a console in UTF-16 through its
// wide output, and a file or a pipe in UTF-8.

#include "file_io.hpp"
#include "process_setup.hpp"
#include "ring_io.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>

#include <windows.h>

#include "wtf8.hpp"

// The run-time library must hand the arguments over as the system
// delivers them, without expanding wildcards.
extern "C" {
int _dowildcard = 0;
}

namespace {

HANDLE handle_of(int handle)
{
    return LongToHandle(handle);
}

int int_of(HANDLE handle)
{
    return HandleToLong(handle);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// An existing output that must not be written: a directory, a read-only
// file, or the input itself. The attribute is only looked at, never changed.
bool is_forbidden_output(const BY_HANDLE_FILE_INFORMATION& out,
                         const BY_HANDLE_FILE_INFORMATION& in)
{
    return (out.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 ||
           same_file(out, in);
}

// The full path of `name` (made absolute, forward slashes turned, "." and
// ".." resolved); empty when there is none.
std::wstring full_path_of(const std::wstring& name)
{
    std::wstring full;
    // The length asked for counts the terminating NUL; the one returned
    // after success does not.
    DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    while (length > full.size()) {
        full.resize(length);
        length = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    }
    full.resize(length);
    return full;
}

// The \\?\ form of a full path, which the system takes as it is, of any
// length: a drive path gets the prefix, a device path \\.\ has it in place
// of its own, a UNC path \\server\share becomes \\?\UNC\server\share.
std::wstring long_path_of(const std::wstring& full)
{
    if (full.starts_with(L"\\\\?\\"))
        return full;
    if (full.starts_with(L"\\\\.\\"))
        return L"\\\\?\\" + full.substr(4);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

// The name CreateFileW opens `path` by. A name whose full path fits in
// MAX_PATH is taken as it was typed, so it opens as its ANSI name always
// did (devices such as NUL and CON, CONOUT$ included); a longer one takes
// the \\?\ form of its full path. False for a name that is no UTF-8, or
// without the memory to convert it.
bool name_to_open(const char* path, std::wstring* name)
{
    try {
        if (!utf16_of(path, name))
            return false;
        const std::wstring full = full_path_of(*name);
        if (!full.empty() && std::max(name->size(), full.size()) >= MAX_PATH)
            *name = long_path_of(full);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

HANDLE open_file(const char* path, DWORD access, DWORD disposition)
{
    std::wstring name;
    if (!name_to_open(path, &name))
        return INVALID_HANDLE_VALUE;
    // Others may go on reading and writing the file, as under DOS.
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool empty_file(HANDLE h)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(h, start, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

// The file standard output writes to, when it is a disk file.
bool standard_output_file(BY_HANDLE_FILE_INFORMATION* info)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, info);
}

// How an opened output is to be written.
enum class output_check { refused, as_opened, through_standard_output };

// Checks an open output against the input and only then empties it, so a
// refused file keeps its contents. Devices (NUL, CON) and pipes are
// written to as they are; the file standard output writes to is written
// through standard output, as the shell opened it.
output_check check_and_empty_output(HANDLE h, const BY_HANDLE_FILE_INFORMATION& in_info)
{
    if (GetFileType(h) != FILE_TYPE_DISK)
        return output_check::as_opened;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || is_forbidden_output(info, in_info))
        return output_check::refused;
    BY_HANDLE_FILE_INFORMATION standard_output;
    if (standard_output_file(&standard_output) && same_file(info, standard_output))
        return output_check::through_standard_output;
    return empty_file(h) ? output_check::as_opened : output_check::refused;
}

// Writes all `size` bytes, in pieces a DWORD can count.
bool write_fully(HANDLE h, const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Writes UTF-8 text to a console in UTF-16, a piece at a time through a
// buffer on the stack, so that a run short of memory can still say why it
// stops. Each piece ends where a character does.
void write_wide_console(HANDLE console, const char* data, std::size_t size)
{
    // 1 KiB of stack: few calls for a message line of any usual length,
    // and small beside the 1 MiB stack of the main thread.
    wchar_t units[512];
    while (size > 0) {
        std::size_t piece = std::min(size, std::size(units));
        while (piece > 0 && piece < size && (static_cast<unsigned char>(data[piece]) & 0xC0) == 0x80)
            --piece;
        std::size_t count = 0;
        if (piece == 0 || !utf16_from_wtf8(data, piece, units, &count))
            return;
        for (std::size_t at = 0; at < count;) {
            DWORD written = 0;
            if (!WriteConsoleW(console, units + at, static_cast<DWORD>(count - at), &written,
                               nullptr) ||
                written == 0)
                return;
            at += written;
        }
        data += piece;
        size -= piece;
    }
}

}  // namespace

// A Win32 file handle never takes the place of a missing standard handle,
// and a missing one is skipped by write_message.
bool open_standard_descriptors()
{
    return true;
}

bool open_input(const char* path, input_stream* in)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    HANDLE h = open_file(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info;
    if (disk && (!GetFileInformationByHandle(h, &info) ||
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        CloseHandle(h);
        return false;
    }
    in->handle = int_of(h);
    LARGE_INTEGER size{};
    in->sized = disk && GetFileSizeEx(h, &size) && size.QuadPart > 0;
    in->size = in->sized ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    in->failed = false;
    return true;
}

bool open_output(const char* path, const input_stream& in, output_stream* out)
{
    // An input that is no disk file (a device, a pipe) has no file index
    // and cannot be the output; a zeroed record matches no disk file.
    BY_HANDLE_FILE_INFORMATION in_info{};
    HANDLE in_handle = handle_of(in.handle);
    if (GetFileType(in_handle) == FILE_TYPE_DISK && !GetFileInformationByHandle(in_handle, &in_info))
        return false;

    // OPEN_ALWAYS creates an absent file (also one that a dangling link
    // names) and opens an existing one without truncating it. A read-only
    // file or a directory does not open for writing at all; a device such
    // as CON takes only OPEN_EXISTING.
    HANDLE h = open_file(path, GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE)
        h = open_file(path, GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const output_check check = check_and_empty_output(h, in_info);
    if (check != output_check::as_opened)
        CloseHandle(h);
    if (check == output_check::refused)
        return false;
    out->standard_output = check == output_check::through_standard_output;
    out->handle = int_of(out->standard_output ? GetStdHandle(STD_OUTPUT_HANDLE) : h);
    out->failed = false;
    return true;
}

std::size_t read_some(input_stream* in, unsigned char* buffer, std::size_t size)
{
    const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(handle_of(in->handle), buffer, chunk, &got, nullptr)) {
        // A message-mode pipe hands out a message longer than the buffer
        // in pieces: this one is read, the rest comes with the next read.
        if (GetLastError() == ERROR_MORE_DATA)
            return got;
        // A pipe whose writer has gone is at its end, not in error.
        if (GetLastError() != ERROR_BROKEN_PIPE)
            in->failed = true;
        return 0;
    }
    return got;
}

bool reads_at_offsets(input_stream* in)
{
    return in->sized;
}

bool input_ready(const input_stream& in)
{
    // Only a pipe can be asked how many bytes wait in it; a pipe whose
    // writer has gone is ready, with its end. Any other failure tells
    // nothing, so the text held is written before a read that may wait.
    HANDLE h = handle_of(in.handle);
    DWORD waiting = 0;
    if (GetFileType(h) != FILE_TYPE_PIPE)
        return true;
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr))
        return waiting > 0;
    return GetLastError() == ERROR_BROKEN_PIPE;
}

bool read_at(const input_stream& in, std::uint64_t offset, unsigned char* buffer,
             std::size_t size, std::size_t* got)
{
    // On a handle opened for synchronous I/O, ReadFile with an offset in
    // its OVERLAPPED reads there and waits; calls from several threads are
    // served one after another, each at its own offset.
    HANDLE h = handle_of(in.handle);
    *got = 0;
    while (*got < size) {
        const std::size_t left = size - *got;
        const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        const std::uint64_t at = offset + *got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(h, buffer + *got, chunk, &n, &where))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (n == 0)
            break;
        *got += n;
    }
    return true;
}

bool write_all(output_stream* out, const char* data, std::size_t size)
{
    if (write_fully(handle_of(out->handle), data, size))
        return true;
    out->failed = true;
    return false;
}

bool write_pieces(output_stream* out, const write_piece* pieces, std::size_t count)
{
    // WriteFileGather takes only unbuffered, page-aligned writes; the
    // pieces go one after another.
    for (std::size_t i = 0; i < count; ++i)
        if (!write_all(out, pieces[i].data, pieces[i].size))
            return false;
    return true;
}

bool close_output(output_stream* out)
{
    if (out->standard_output)
        return !out->failed;
    if (!CloseHandle(handle_of(out->handle)))
        out->failed = true;
    out->handle = -1;
    return !out->failed;
}

void write_message(const char* data, std::size_t size)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode))
        write_wide_console(h, data, size);
    else
        write_fully(h, data, size);
}

// Windows has no signals for a closed pipe or a file size limit: a failing
// write returns an error by itself.
void ignore_write_signals() {}
