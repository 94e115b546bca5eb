#include "processors.hpp"

#include <bit>

#include <windows.h>

unsigned usable_processors()
{
    // The mask covers one processor group; a process whose threads span
    // several groups gets no mask, and then every processor counts.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(process));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}
