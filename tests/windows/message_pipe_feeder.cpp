// Runs wordrows.exe on a message-mode named pipe, for the Windows check:
//
//   message_pipe_feeder <wordrows.exe> <input file> <message size> <output file>
//
// It makes the pipe in message mode, starts wordrows on it, writes the
// input file into it as messages of the given size, closes it and ends
// with wordrows's own exit status. A message longer than a read comes to
// the reader in pieces (ERROR_MORE_DATA on every piece but the last).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        std::fputs("usage: message_pipe_feeder <wordrows.exe> <input> <message size> <output>\n",
                   stderr);
        return 2;
    }
    const std::wstring pipe_name =
        L"\\\\.\\pipe\\wordrows-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   1 << 20, 1 << 20, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 3;

    std::FILE* input = _wfopen(argv[2], L"rb");
    if (input == nullptr)
        return 3;
    const std::size_t message_size = std::wcstoul(argv[3], nullptr, 10);

    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" 8 " + pipe_name + L" \"" +
                           argv[4] + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &child))
        return 3;
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return 3;

    std::vector<char> message(message_size);
    for (std::size_t n; (n = std::fread(message.data(), 1, message.size(), input)) > 0;) {
        DWORD written = 0;
        if (!WriteFile(pipe, message.data(), static_cast<DWORD>(n), &written, nullptr) ||
            written != n)
            return 3;
    }
    FlushFileBuffers(pipe);
    CloseHandle(pipe);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
