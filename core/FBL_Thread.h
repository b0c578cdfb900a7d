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

constexpr uint32_t kFBL_YieldInterval = 8;

// Platform services (core/platform/ on the Mac build).
void ThreadYield();
// The calling thread's identifier, compared for equality only; never 0.
// Throws xFBL_Exception with the platform's error number on failure.
uint32_t GetCurrentThreadID();
// The tick count (1/60 s), wrapping at 2^32.
uint32_t FBL_TickCount();

void ThreadYieldThrottled();

// A thread object: its run operation runs on the new thread, then the object
// is deleted by the registered thread-entry procedure.
class FBL_ThreadObject {
public:
    virtual ~FBL_ThreadObject() = default;
    virtual void Run() = 0;
};

// Register and release the platform's thread-entry procedure; called when the
// kernel starts and shuts down.
void InitThreadSupport();
void FreeThreadSupport();
bool ThreadSupportActive();
// The registered entry: runs the object and deletes it.
void FBL_ThreadEntry(FBL_ThreadObject* object);

#endif
