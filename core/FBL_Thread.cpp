#include "core/FBL_Thread.h"

#include <atomic>

namespace {

// The tick stamp of the last throttled yield, 0 at load. Atomic so that a
// host calling in from several threads never tears it.
std::atomic<uint32_t> gLastYield{0};

} // namespace

void ThreadYieldThrottled() {
    uint32_t now = FBL_TickCount();
    uint32_t last = gLastYield.load(std::memory_order_relaxed);
    if (now - last > kFBL_YieldInterval) {
        gLastYield.store(now, std::memory_order_relaxed);
        ThreadYield();
    }
}

void FBL_ThreadEntry(FBL_ThreadObject* object) {
    if (!object) return;
    try {
        object->Run();
    } catch (...) {
        // Nothing may escape a thread's entry procedure.
    }
    delete object;
}
