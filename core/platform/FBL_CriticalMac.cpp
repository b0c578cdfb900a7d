/*
 * Spins on an atomic owner word until the lock is free. The owner may enter again, and needs one
 * Leave for each Enter to free it.
 */
#include "core/FBL_Thread.h"
#include "core/platform/FBL_MutexMac.h"

void FBL_CriticalMac::Enter() {
    uint32_t me = GetCurrentThreadID();
    if (mOwner.load(std::memory_order_acquire) != me) {
        uint32_t expected = 0;
        while (!mOwner.compare_exchange_weak(expected, me, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            // A failed exchange leaves the owner it found in expected, which must be 0 again.
            expected = 0;
            ThreadYield();
        }
    }
    ++mCount;
}

void FBL_CriticalMac::Leave() {
    // Only the owner may leave; anyone else's Leave is harmless.
    uint32_t me = GetCurrentThreadID();
    if (mOwner.load(std::memory_order_acquire) != me || mCount == 0) return;
    if (--mCount == 0) mOwner.store(0, std::memory_order_release);
}

FBL_CriticalNative* FBL_NewCriticalNative() { return new FBL_CriticalMac; }
