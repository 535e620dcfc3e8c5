// The process's private bytes, for the network benchmark's report of what many connections
// cost: the memory the system has committed to the process alone (the commit charge, which
// Windows counts as a process's private usage; Wine fills the commit charge and not the other).
#pragma once

#include <windows.h>

#include <psapi.h>

#include <cstdint>

// 0 when the system does not say.
inline uint64_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        return 0;
    }
    return counters.PagefileUsage;
}
