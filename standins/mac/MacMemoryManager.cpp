#include "mac/MacMemoryManager.h"

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int32_t> gFixedMaxMem{0};
}

int32_t MaxMem(int32_t* grow) {
    if (grow) *grow = 0;
    int32_t fixed = gFixedMaxMem.load();
    if (fixed > 0) return fixed;
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0x7FFFFFFF;
    unsigned long long bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
    return bytes > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

void MacSetMaxMem(int32_t bytes) { gFixedMaxMem.store(bytes > 0 ? bytes : 0); }
