// The Windows build's thread services. The engine starts no thread and the
// host's threads are pre-emptive: there is no cooperative thread to hand
// the processor to, so a yield does nothing.
#include <windows.h>

#include <atomic>

#include "core/FBL_Thread.h"
#include "core/platform/FBL_Platform.h"

namespace {

std::atomic<bool> gThreadSupport{false};

} // namespace

void ThreadYield() {}

// Windows thread ids are never 0.
uint32_t GetCurrentThreadID() { return static_cast<uint32_t>(GetCurrentThreadId()); }

uint32_t FBL_TickCount() { return static_cast<uint32_t>(GetTickCount64() * 60 / 1000); }

// Nothing to register with the system: the flag only tells which was last.
void InitThreadSupport() { gThreadSupport.store(true); }

void FreeThreadSupport() { gThreadSupport.store(false); }

bool ThreadSupportActive() { return gThreadSupport.load(); }
