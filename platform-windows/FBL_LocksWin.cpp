/*
 * Implements the engine's native locks over Win32 objects, with factories that return a new one of
 * each. The mutex keeps nothing but its handle: a timeout comes back as a result, other failures
 * raise. The critical section also records owner and depth, both changed only while the section is
 * held, which lets Leave ignore a thread that is not the owner.
 */
#include "platform-windows/FBL_LocksWin.h"

#include "core/FBL_Exception.h"

FBL_MutexWin::FBL_MutexWin(bool initialOwner) : mMutex(CreateMutexA(nullptr, initialOwner ? TRUE : FALSE, nullptr)) {
    if (!mMutex) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
}

FBL_MutexWin::~FBL_MutexWin() { CloseHandle(mMutex); }

int32_t FBL_MutexWin::Lock(int32_t timeout) {
    DWORD wait = (timeout < 0 || timeout == kFBL_WaitForever) ? INFINITE : static_cast<DWORD>(timeout);
    DWORD result = WaitForSingleObject(mMutex, wait);
    if (result == WAIT_OBJECT_0) return 0;
    if (result == WAIT_TIMEOUT) return WAIT_TIMEOUT;
    // WAIT_ABANDONED hands over a mutex whose owner died holding it: what it
    // guarded may be half changed.
    if (result == WAIT_ABANDONED) ReleaseMutex(mMutex);
    FBL_RaiseAssertion();
}

int32_t FBL_MutexWin::Unlock() {
    if (!ReleaseMutex(mMutex)) FBL_RaiseAssertion();
    return 0;
}

FBL_CriticalWin::FBL_CriticalWin() { InitializeCriticalSection(&mSection); }

FBL_CriticalWin::~FBL_CriticalWin() { DeleteCriticalSection(&mSection); }

void FBL_CriticalWin::Enter() {
    EnterCriticalSection(&mSection);
    mOwner.store(GetCurrentThreadId(), std::memory_order_release);
    ++mCount;
}

void FBL_CriticalWin::Leave() {
    if (mOwner.load(std::memory_order_acquire) != GetCurrentThreadId() || mCount == 0) return;
    // Only the outermost Leave clears the owner, and before the section is released: afterwards it
    // could wipe the id a new owner had just stored.
    if (--mCount == 0) mOwner.store(0, std::memory_order_release);
    LeaveCriticalSection(&mSection);
}

FBL_MutexNative* FBL_NewMutexNative() { return new FBL_MutexWin; }

FBL_CriticalNative* FBL_NewCriticalNative() { return new FBL_CriticalWin; }
