// The Windows build's memory queries for cache sizing.
#include <windows.h>

#include <algorithm>

#include "core/FBL_Cache.h"
#include "platform-windows/FBL_SystemWin.h"

// Returns 0 when the query fails; 4 GiB or more reads as 0xFFFFFFFF instead of wrapping.
uint32_t GetPhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<uint32_t>(std::min<DWORDLONG>(status.ullTotalPhys, 0xFFFFFFFFu));
}

uint32_t FBL_CacheBoundOfMemory(uint64_t physicalBytes) {
    uint32_t saturated = static_cast<uint32_t>(std::min<uint64_t>(physicalBytes, 0xFFFFFFFFu));
    // 8 GiB saturates first, so its eighth is 0x1FFFFFFF; a failed query's 0 ends at the minimum
    // size.
    return std::max(saturated / 8, kFBL_MinCacheSize);
}

uint32_t FBL_GetMemoryBound() { return FBL_CacheBoundOfMemory(GetPhysicalMemory()); }

// Windows always keeps the main cache within the bound.
bool FBL_CacheSizeCappedByMemory() { return true; }

uint32_t FBL_LargestFreeBlock() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // A failed query looks like one free byte, so NewDib24 refuses any bitmap with kNotEnoughRAM.
    if (!GlobalMemoryStatusEx(&status)) return 1;
    DWORDLONG free = std::min(status.ullAvailPhys, status.ullAvailVirtual);
    return static_cast<uint32_t>(std::clamp<DWORDLONG>(free, 1, 0x7FFFFFFF));
}
