// The entry on Windows. Linked with -municode, the C run-time splits the
// command line into UTF-16 arguments by the same rules as for main; they
// go on in their 8-bit form (wtf8.hpp). The run keeps one form of each
// name for both its uses: a message prints it (in UTF-8 into a file or a
// pipe) and the file layer opens it, turning it back into the exact UTF-16
// that was typed.

#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>

#include "entry.hpp"
#include "worker_run.hpp"
#include "wtf8.hpp"

namespace {

std::string wtf8_of(const wchar_t* argument)
{
    const std::size_t count = std::wcslen(argument);
    std::string text(wtf8_size_for(count), '\0');
    text.resize(wtf8_from_utf16(argument, count, text.data()));
    return text;
}

// The ANSI code page's bytes for `wide`, as a NUL-terminated string; empty
// when there are none.
std::string ansi_of(const std::wstring& wide)
{
    // No flags: characters outside the code page take their best fit or '?'.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, bytes.data(), size, nullptr, nullptr) != size)
        return {};
    bytes.resize(static_cast<std::size_t>(size - 1));
    return bytes;
}

}  // namespace

// The argument in the ANSI code page, best fit as the C run-time gives an
// ANSI main its arguments, so that a fullwidth or a superscript digit reads
// as it always has; empty when the argument cannot be converted.
const char* column_count_text(const char* argument)
{
    static std::string bytes;
    std::wstring wide;
    if (!utf16_of(argument, &wide))
        wide.clear();
    bytes = ansi_of(wide);
    return bytes.c_str();
}

// A run without the memory to copy its arguments stops here, as it would
// in the run-time's own copy of them.
extern "C" int wmain(int argc, wchar_t** wide_argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(wtf8_of(wide_argv[i]));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run_with_workers(argc, argv.data());
}
