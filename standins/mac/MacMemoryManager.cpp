#include "standins/mac/MacMemoryManager.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int32_t> gFixedMaxMem{0};

constexpr uint64_t kLargest = 0x7FFFFFFFu;
// Reported when the system tells nothing: a modest block that any machine
// running the engine can spare.
constexpr uint64_t kFallback = 16u * 1024u * 1024u;

// MemAvailable of /proc/meminfo in bytes, 0 when it cannot be read.
uint64_t MemAvailable() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    uint64_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::strncmp(line, "MemAvailable:", 13) == 0 && std::sscanf(line + 13, "%llu", &kib) == 1) {
            bytes = kib * 1024u;
            break;
        }
    }
    std::fclose(f);
    return bytes;
}

uint64_t FreePhysicalPages() {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

} // namespace

int32_t MaxMem(int32_t* grow) {
    if (grow) *grow = 0;
    int32_t fixed = gFixedMaxMem.load();
    if (fixed > 0) return fixed;
    uint64_t bytes = MemAvailable();
    if (!bytes) bytes = FreePhysicalPages();
    if (!bytes) bytes = kFallback;
    if (bytes > kLargest) bytes = kLargest;
    return static_cast<int32_t>(bytes);
}

void MacSetMaxMem(int32_t bytes) { gFixedMaxMem.store(bytes > 0 ? bytes : 0); }
