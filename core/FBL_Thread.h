// Thread identity and cooperative yielding.
//
// The engine never starts a thread; it runs on the host's thread among the
// host's cooperative threads, and long loops hand the processor on now and
// then. ThreadYieldThrottled is nearly free when called often: it yields only
// when more than kFBL_YieldInterval ticks (1/60 s) passed since its last
// yield.
#ifndef OSTROVANE_CORE_FBL_THREAD_H
#define OSTROVANE_CORE_FBL_THREAD_H

#include <cstdint>

#include "core/platform/FBL_Platform.h"

constexpr uint32_t kFBL_YieldInterval = 8;

// The platform's thread services (ThreadYield, GetCurrentThreadID,
// FBL_TickCount, InitThreadSupport, FreeThreadSupport, ThreadSupportActive)
// are declared in core/platform/FBL_Platform.h.

void ThreadYieldThrottled();

// For loops of millions of short steps (sorts, index builds): Pass calls
// ThreadYieldThrottled once every kPasses calls, so that the clock is read
// that seldom; the yields come as often as before while a step takes less
// than a 256th of the interval.
class FBL_ThrottledYield {
public:
    static constexpr uint32_t kPasses = 256;
    void Pass() {
        if (++mPasses < kPasses) return;
        mPasses = 0;
        ThreadYieldThrottled();
    }

private:
    uint32_t mPasses = 0;
};

// A thread object: its run operation runs on the new thread, then the object
// is deleted by the registered thread-entry procedure.
class FBL_ThreadObject {
public:
    virtual ~FBL_ThreadObject() = default;
    virtual void Run() = 0;
};

// The entry InitThreadSupport registers (called when the kernel starts;
// FreeThreadSupport at shut-down): runs the object and deletes it.
void FBL_ThreadEntry(FBL_ThreadObject* object);

#endif
