// Serves a named pipe to a command, for the Windows check:
//
//   pipe_feeder <byte|message> <pipe name> <input file> <piece size>
//               <watched file> <watched size> <command line>
//
// It makes the pipe (\\.\pipe\...) in byte or message mode, starts the
// command line, which names the pipe as its input, and writes the input
// file into the pipe in pieces of the given size (in message mode, one
// message each; a message longer than a read comes to the reader in
// pieces, ERROR_MORE_DATA on every one but the last). After the first
// piece, unless the watched size is 0, it waits until the watched file
// holds that many bytes: the rows of a pipe that pauses are written as
// they come. Then it writes the rest, closes the pipe and ends with the
// command's exit status; 4 when the rows did not come while it waited, 3
// when something of its own failed.

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// Waits up to a minute until `path` holds at least `size` bytes.
bool wait_for_size(const wchar_t* path, unsigned long long size)
{
    for (int tries = 0; tries < 600; ++tries) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(path, GetFileExInfoStandard, &data) &&
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) >= size)
            return true;
        Sleep(100);
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 8) {
        std::fputs("usage: pipe_feeder <byte|message> <pipe name> <input> <piece size>"
                   " <watched file> <watched size> <command line>\n",
                   stderr);
        return 3;
    }
    const bool messages = std::wcscmp(argv[1], L"message") == 0;
    const DWORD mode = messages ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE;
    HANDLE pipe = CreateNamedPipeW(argv[2], PIPE_ACCESS_OUTBOUND, mode | PIPE_WAIT, 1, 1 << 20,
                                   1 << 20, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 3;

    std::FILE* input = _wfopen(argv[3], L"rb");
    if (input == nullptr)
        return 3;
    const std::size_t piece_size = std::wcstoul(argv[4], nullptr, 10);
    const unsigned long long watched_size = std::wcstoull(argv[6], nullptr, 10);
    if (piece_size == 0)
        return 3;

    std::wstring command = argv[7];
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child))
        return 3;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 3;

    std::vector<char> piece(piece_size);
    bool first = true;
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), input)) > 0;) {
        DWORD written = 0;
        if (!WriteFile(pipe, piece.data(), static_cast<DWORD>(n), &written, nullptr) ||
            written != n)
            return 3;
        if (first && watched_size > 0 && !wait_for_size(argv[5], watched_size))
            return 4;
        first = false;
    }
    FlushFileBuffers(pipe);
    CloseHandle(pipe);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
