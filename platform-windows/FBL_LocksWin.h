// The Windows build's native lock classes: an unnamed Win32 mutex and a
// Win32 critical section.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_LOCKSWIN_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_LOCKSWIN_H

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/FBL_Locks.h"

// Win32 mutexes are recursive: the owner may lock again and unlocks as
// often.
class FBL_MutexWin : public FBL_MutexNative {
public:
    // Owned by the calling thread at once when initialOwner is set. A mutex
    // that cannot be made raises the last error.
    explicit FBL_MutexWin(bool initialOwner = false);
    FBL_MutexWin(const FBL_MutexWin&) = delete;
    FBL_MutexWin& operator=(const FBL_MutexWin&) = delete;
    ~FBL_MutexWin() override;

    // Waits at most timeout milliseconds; kFBL_WaitForever (and any negative
    // value) waits without limit. 0 when the mutex was obtained, WAIT_TIMEOUT
    // when the time ran out; an abandoned mutex or a failed wait raises 307.
    int32_t Lock(int32_t timeout) override;
    // 0; a failed release (the caller does not hold it) raises 307.
    int32_t Unlock() override;

private:
    HANDLE mMutex;
};

// Re-entrant for the owning thread. Leave by a thread that does not hold the
// section does nothing (Win32 would leave it in an undefined state).
class FBL_CriticalWin : public FBL_CriticalNative {
public:
    FBL_CriticalWin();
    FBL_CriticalWin(const FBL_CriticalWin&) = delete;
    FBL_CriticalWin& operator=(const FBL_CriticalWin&) = delete;
    ~FBL_CriticalWin() override;

    void Enter() override;
    void Leave() override;

    uint32_t GetOwner() const { return mOwner.load(std::memory_order_acquire); }
    uint32_t GetCount() const { return mCount; }

private:
    CRITICAL_SECTION mSection;
    std::atomic<uint32_t> mOwner{0};  // 0 when free
    uint32_t mCount = 0;              // touched by the owner only
};

#endif
