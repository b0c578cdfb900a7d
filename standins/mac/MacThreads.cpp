/*
 * Yields, thread numbers and 60 Hz ticks come from POSIX calls, with process-wide hooks consulted
 * first for yields and ticks; the thread entry is only stored here for others to load.
 */
#include "standins/mac/MacThreads.h"

#include <sched.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<uint32_t> gNextThreadId{1};
thread_local uint32_t tThreadId = 0;
MacThreadHooks gHooks{nullptr, nullptr};
std::atomic<MacThreadEntryProc> gEntry{nullptr};

} // namespace

void MacYieldToAnyThread() {
    if (gHooks.onYield) gHooks.onYield();
    sched_yield();
}

int16_t MacGetCurrentThread(uint32_t* threadId) {
    if (tThreadId == 0) {
        uint32_t id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
        // Zero marks a thread without a number yet, so a wrapped counter skips it.
        if (id == 0) id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
        tThreadId = id;
    }
    *threadId = tThreadId;
    return 0;
}

uint32_t MacTickCount() {
    if (gHooks.tickCount) return gHooks.tickCount();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2.5 s gives 120 + 500000000 / 16666666 = 150 ticks.
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 60u +
                     static_cast<uint64_t>(ts.tv_nsec) / (1000000000u / 60u);
    return static_cast<uint32_t>(ticks);
}

MacThreadHooks MacSetThreadHooks(MacThreadHooks hooks) {
    MacThreadHooks old = gHooks;
    gHooks = hooks;
    return old;
}

void MacSetThreadEntry(MacThreadEntryProc entry) { gEntry.store(entry); }

MacThreadEntryProc MacGetThreadEntry() { return gEntry.load(); }
