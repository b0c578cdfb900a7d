// The Mac build's native lock classes, over POSIX mutexes and the Thread
// Manager.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_MUTEXMAC_H
#define OSTROVANE_CORE_PLATFORM_FBL_MUTEXMAC_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/FBL_Locks.h"

// A recursive POSIX mutex: the secondary index takes its key mutex again while
// it builds itself, which a default mutex would deadlock on.
class FBL_MutexMac : public FBL_MutexNative {
public:
    FBL_MutexMac();
    FBL_MutexMac(const FBL_MutexMac&) = delete;
    FBL_MutexMac& operator=(const FBL_MutexMac&) = delete;
    ~FBL_MutexMac() override;

    // The timeout is ignored: the wait has no limit.
    int32_t Lock(int32_t timeout) override;
    int32_t Unlock() override;

private:
    pthread_mutex_t mMutex;
};

// Owner-and-count critical section. The owner word is taken with an atomic
// compare-and-swap, so it is sound under pre-emptive threads too; waiting
// threads yield between attempts.
class FBL_CriticalMac : public FBL_CriticalNative {
public:
    FBL_CriticalMac() = default;
    void Enter() override;
    void Leave() override;

    uint32_t GetOwner() const { return mOwner.load(std::memory_order_acquire); }
    uint32_t GetCount() const { return mCount; }

private:
    std::atomic<uint32_t> mOwner{0};  // 0 when free
    uint32_t mCount = 0;              // touched by the owner only
};

#endif
