#include "processors.hpp"

#include <algorithm>
#include <bit>
#include <climits>

#include <windows.h>

namespace {

unsigned processors_of_mask()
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

// The processors that a hard cap on the CPU rate of the process's job
// leaves it, to the nearest; UINT_MAX when the process is in no job or its
// job sets no cap. A rate is in 1/10000 of the time of every processor of
// the system; a minimum and maximum rate keeps its maximum in the high
// half (the flag is missing from some headers).
unsigned processors_of_job()
{
    constexpr DWORD min_max_rate = 0x10;
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate,
                                   sizeof rate, nullptr) ||
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0)
        return UINT_MAX;
    unsigned long long share = 0;
    if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0)
        share = rate.CpuRate;
    else if ((rate.ControlFlags & min_max_rate) != 0)
        share = rate.CpuRate >> 16;
    else
        return UINT_MAX;  // weights share the machine, they cap nothing
    const unsigned long long all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return static_cast<unsigned>((share * all + 5000) / 10000);
}

}  // namespace

unsigned usable_processors()
{
    return std::max(std::min(processors_of_mask(), processors_of_job()), 1u);
}
