// Mutexes and re-entrant critical sections over platform objects.
//
// The portable classes own a pointer to a native object; each platform
// supplies the native classes and their factories (the contract is in
// core/platform/FBL_Platform.h).
//
// FBL_Mutex is recursive: the thread that holds it may lock it again and must
// unlock it as often. FBL_Critical is re-entrant the same way; a Leave by a
// thread that does not hold it does nothing. Both are safe under real
// (pre-emptive) threads.
#ifndef OSTROVANE_CORE_FBL_LOCKS_H
#define OSTROVANE_CORE_FBL_LOCKS_H

#include <cstdint>

#include "core/platform/FBL_Platform.h"

// Wait without limit.
constexpr int32_t kFBL_WaitForever = 0x7FFFFFFF;

class FBL_SyncObject {
public:
    virtual ~FBL_SyncObject() = default;
    virtual int32_t Lock(int32_t timeout) = 0;
    virtual int32_t Unlock() = 0;
};

class FBL_Mutex : public FBL_SyncObject {
public:
    FBL_Mutex() : mNative(FBL_NewMutexNative()) {}
    FBL_Mutex(const FBL_Mutex&) = delete;
    FBL_Mutex& operator=(const FBL_Mutex&) = delete;
    ~FBL_Mutex() override { delete mNative; }

    // The timeout is passed on; the native may ignore it and wait for good.
    // Returns the platform's result.
    int32_t Lock(int32_t timeout = kFBL_WaitForever) override { return mNative->Lock(timeout); }
    int32_t Unlock() override { return mNative->Unlock(); }

private:
    FBL_MutexNative* mNative;
};

class FBL_Critical {
public:
    FBL_Critical() : mNative(FBL_NewCriticalNative()) {}
    FBL_Critical(const FBL_Critical&) = delete;
    FBL_Critical& operator=(const FBL_Critical&) = delete;
    virtual ~FBL_Critical() { delete mNative; }

    // Throws xFBL_Exception with the platform's error number when the
    // calling thread cannot be identified.
    virtual void Enter() { mNative->Enter(); }
    virtual void Leave() { mNative->Leave(); }

private:
    FBL_CriticalNative* mNative;
};

// Enters a critical section for the scope.
class FBL_StCritical {
public:
    explicit FBL_StCritical(FBL_Critical* critical) : mCritical(critical) { mCritical->Enter(); }
    FBL_StCritical(const FBL_StCritical&) = delete;
    FBL_StCritical& operator=(const FBL_StCritical&) = delete;
    virtual ~FBL_StCritical() { mCritical->Leave(); }

private:
    FBL_Critical* mCritical;
};

#endif
