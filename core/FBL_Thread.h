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
