// Stand-in for the Mac Thread Manager and the system tick count.
//
// What the engine relies on:
// - MacYieldToAnyThread() hands the processor to any other thread and returns;
//   it never fails.
// - MacGetCurrentThread(out) stores a non-zero 32-bit identifier of the calling
//   thread, the same for every call on one thread and distinct between live
//   threads, and returns 0 (noErr); a non-zero result is a platform error
//   number.
// - MacTickCount() is the number of 1/60 s ticks since an arbitrary start,
//   from a monotonic clock; it wraps at 2^32.
// Tests may replace the tick source and observe yields through the hooks.
#ifndef OSTROVANE_STANDINS_MAC_THREADS_H
#define OSTROVANE_STANDINS_MAC_THREADS_H

#include <cstdint>

void MacYieldToAnyThread();
int16_t MacGetCurrentThread(uint32_t* threadId);
uint32_t MacTickCount();

// The procedure new threads start in; the engine registers one when its
// kernel starts and clears it (null) at shut-down.
class FBL_ThreadObject;
using MacThreadEntryProc = void (*)(FBL_ThreadObject*);
void MacSetThreadEntry(MacThreadEntryProc entry);
MacThreadEntryProc MacGetThreadEntry();

struct MacThreadHooks {
    uint32_t (*tickCount)();  // null: the monotonic clock
    void (*onYield)();        // null: nothing; called before each yield
};
// Installs hooks for tests; returns the previous ones.
MacThreadHooks MacSetThreadHooks(MacThreadHooks hooks);

#endif
