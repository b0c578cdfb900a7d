/*
 * Hands the pthread results of a recursive mutex straight back, 0 for success. Each successful
 * Lock needs its own Unlock.
 */
#include "core/platform/FBL_MutexMac.h"

FBL_MutexMac::FBL_MutexMac() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &attributes);
    // An initialised mutex no longer needs its attributes.
    pthread_mutexattr_destroy(&attributes);
}

FBL_MutexMac::~FBL_MutexMac() { pthread_mutex_destroy(&mMutex); }

int32_t FBL_MutexMac::Lock(int32_t) { return pthread_mutex_lock(&mMutex); }

int32_t FBL_MutexMac::Unlock() { return pthread_mutex_unlock(&mMutex); }

FBL_MutexNative* FBL_NewMutexNative() { return new FBL_MutexMac; }
