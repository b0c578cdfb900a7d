// The Mac build's thread services, over the Thread Manager.
#include <atomic>

#include "core/FBL_Exception.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_Platform.h"
#include "standins/mac/MacThreads.h"

namespace {

// Atomic, so ThreadSupportActive can read it without a lock.
std::atomic<bool> gThreadSupport{false};

} // namespace

void ThreadYield() { MacYieldToAnyThread(); }

uint32_t GetCurrentThreadID() {
    uint32_t id = 0;
    int16_t err = MacGetCurrentThread(&id);
    // The error code travels in the exception, so a failed lookup does not return the initial 0 as
    // an id.
    if (err != 0) throw xFBL_Exception(err);
    return id;
}

uint32_t FBL_TickCount() { return MacTickCount(); }

void InitThreadSupport() {
    MacSetThreadEntry(&FBL_ThreadEntry);
    // Raised after the entry is set, so whoever reads true finds FBL_ThreadEntry already
    // installed.
    gThreadSupport.store(true);
}

void FreeThreadSupport() {
    MacSetThreadEntry(nullptr);
    gThreadSupport.store(false);
}

bool ThreadSupportActive() { return gThreadSupport.load(); }
