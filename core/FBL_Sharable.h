// FBL_Sharable and FBL_SharablePtr: reference-counted shared objects.
//
// An FBL_Sharable is made with a count of 0. Each FBL_SharablePtr that takes
// it adds one; letting go subtracts one and, at 0, deletes the object through
// its virtual destructor. An object that nobody ever took is deleted by
// whoever made it. Threads: one thread at a time per object.
#ifndef OSTROVANE_CORE_FBL_SHARABLE_H
#define OSTROVANE_CORE_FBL_SHARABLE_H

#include <cstdint>

class FBL_Sharable {
public:
    FBL_Sharable() = default;
    FBL_Sharable(const FBL_Sharable&) : mRefCount(0) {}
    FBL_Sharable& operator=(const FBL_Sharable&) { return *this; }
    virtual ~FBL_Sharable() = default;

    int32_t GetRefCount() const { return mRefCount; }

    // Used by the counted holder only.
    void AddRef() { ++mRefCount; }
    // Returns true when the count reached 0 and the object was deleted.
    bool Release() {
        if (--mRefCount <= 0) {
            delete this;
            return true;
        }
        return false;
    }

private:
    int32_t mRefCount = 0;
};

template <class T = FBL_Sharable>
class FBL_SharablePtr {
public:
    FBL_SharablePtr() = default;
    FBL_SharablePtr(T* object) : mObject(object) { Take(); }
    FBL_SharablePtr(const FBL_SharablePtr& other) : mObject(other.mObject) { Take(); }
    FBL_SharablePtr(FBL_SharablePtr&& other) noexcept : mObject(other.mObject) { other.mObject = nullptr; }
    ~FBL_SharablePtr() { LetGo(); }

    FBL_SharablePtr& operator=(const FBL_SharablePtr& other) {
        if (other.mObject != mObject) {
            T* old = mObject;
            mObject = other.mObject;
            Take();
            if (old) old->Release();
        }
        return *this;
    }
    FBL_SharablePtr& operator=(T* object) { return *this = FBL_SharablePtr(object); }
    FBL_SharablePtr& operator=(FBL_SharablePtr&& other) noexcept {
        if (this != &other) {
            LetGo();
            mObject = other.mObject;
            other.mObject = nullptr;
        }
        return *this;
    }

    T* get() const { return mObject; }
    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }
    void reset() { LetGo(); }

private:
    void Take() {
        if (mObject) mObject->AddRef();
    }
    void LetGo() {
        T* old = mObject;
        mObject = nullptr;
        if (old) old->Release();
    }

    T* mObject = nullptr;
};

#endif
