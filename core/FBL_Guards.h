// Scope guards: each acts in its destructor, on every way out of its scope,
// so an exception never leaves a file open, a mutex locked, a buffer
// allocated or a variable changed.
//
// The guards over classes of later layers are templates over the guarded
// class; they call these members of it:
//   file:  Open(), Close(), Delete(), SetCacheWindow(offset, length)
//   task:  SetState(state)
//   field: SetValueBuffer(buffer)
#ifndef OSTROVANE_CORE_FBL_GUARDS_H
#define OSTROVANE_CORE_FBL_GUARDS_H

#include <cstdint>
#include <exception>

namespace fbl_detail {
// Runs a guard's action. While another exception is already unwinding the
// scope, a failure of the action is dropped (that first error is the one
// that reaches the caller); otherwise it propagates.
template <class F>
void RunGuardAction(int uncaughtAtStart, F action) {
    if (std::uncaught_exceptions() > uncaughtAtStart) {
        try {
            action();
        } catch (...) {
        }
    } else {
        action();
    }
}
} // namespace fbl_detail

// Frees a byte buffer allocated with new[].
class FBL_StBuffer {
public:
    explicit FBL_StBuffer(char* buffer) : mBuffer(buffer) {}
    explicit FBL_StBuffer(uint32_t size) : mBuffer(new char[size]) {}
    FBL_StBuffer(const FBL_StBuffer&) = delete;
    FBL_StBuffer& operator=(const FBL_StBuffer&) = delete;
    ~FBL_StBuffer() { delete[] mBuffer; }
    char* Get() const { return mBuffer; }
    char* Release() {
        char* b = mBuffer;
        mBuffer = nullptr;
        return b;
    }

private:
    char* mBuffer;
};

// Writes a saved value back into a variable.
template <class T = uint32_t>
class FBL_StValueSaver {
public:
    explicit FBL_StValueSaver(T* variable) : mVariable(variable), mSaved(*variable) {}
    FBL_StValueSaver(T* variable, T newValue) : mVariable(variable), mSaved(*variable) { *variable = newValue; }
    FBL_StValueSaver(const FBL_StValueSaver&) = delete;
    FBL_StValueSaver& operator=(const FBL_StValueSaver&) = delete;
    ~FBL_StValueSaver() { *mVariable = mSaved; }

private:
    T* mVariable;
    T mSaved;
};

// Puts a field's saved value buffer back (index code points a field at key
// bytes for a while).
template <class Field>
class FBL_StFieldRestorer {
public:
    FBL_StFieldRestorer(Field* field, void* savedBuffer) : mField(field), mSaved(savedBuffer) {}
    FBL_StFieldRestorer(const FBL_StFieldRestorer&) = delete;
    FBL_StFieldRestorer& operator=(const FBL_StFieldRestorer&) = delete;
    ~FBL_StFieldRestorer() {
        if (mSaved) mField->SetValueBuffer(mSaved);
    }

private:
    Field* mField;
    void* mSaved;
};

// Closes an opened file on every way out, keeping the first error as
// FBL_StFileOpener does.
template <class File>
class FBL_StFileCloser {
public:
    explicit FBL_StFileCloser(File* file) : mFile(file) {}
    FBL_StFileCloser(const FBL_StFileCloser&) = delete;
    FBL_StFileCloser& operator=(const FBL_StFileCloser&) = delete;
    ~FBL_StFileCloser() noexcept(false) {
        if (mFile) fbl_detail::RunGuardAction(mUncaught, [this] { mFile->Close(); });
    }
    void Dismiss() { mFile = nullptr; }

private:
    File* mFile;
    int mUncaught = std::uncaught_exceptions();
};

// Opens a file for the scope and closes it on every way out (a null file:
// nothing to open). A close that fails while another error is on its way
// out is dropped, so the first error reaches the caller; otherwise the
// close's error propagates. An open that raises leaves nothing to close.
template <class File>
class FBL_StFileOpener {
public:
    explicit FBL_StFileOpener(File* file) : mCloser(Opened(file)) {}

private:
    static File* Opened(File* file) {
        if (file) file->Open();
        return file;
    }
    FBL_StFileCloser<File> mCloser;
};

// Deletes the file when the flag is set (a half-made file), closes it otherwise.
template <class File>
class FBL_StFileCloseOrDelete {
public:
    FBL_StFileCloseOrDelete(File* file, bool deleteIt) : mFile(file), mDelete(deleteIt ? 1 : 0) {}
    FBL_StFileCloseOrDelete(const FBL_StFileCloseOrDelete&) = delete;
    FBL_StFileCloseOrDelete& operator=(const FBL_StFileCloseOrDelete&) = delete;
    ~FBL_StFileCloseOrDelete() noexcept(false) {
        if (!mFile) return;
        fbl_detail::RunGuardAction(mUncaught, [this] {
            if (mDelete)
                mFile->Delete();
            else
                mFile->Close();
        });
    }
    void SetDelete(bool deleteIt) { mDelete = deleteIt ? 1 : 0; }

private:
    File* mFile;
    uint8_t mDelete;
    int mUncaught = std::uncaught_exceptions();
};

// Locks a mutex for the scope (unbounded wait).
template <class Mutex>
class FBL_StMutexLocker {
public:
    explicit FBL_StMutexLocker(Mutex* mutex) : mMutex(mutex) { mMutex->Lock(0x7FFFFFFF); }
    FBL_StMutexLocker(const FBL_StMutexLocker&) = delete;
    FBL_StMutexLocker& operator=(const FBL_StMutexLocker&) = delete;
    ~FBL_StMutexLocker() { mMutex->Unlock(); }

private:
    Mutex* mMutex;
};

// Sets a task's stop state (2) when the scope ends.
template <class Task>
class FBL_StTaskFinisher {
public:
    explicit FBL_StTaskFinisher(Task* task) : mTask(task) {}
    FBL_StTaskFinisher(const FBL_StTaskFinisher&) = delete;
    FBL_StTaskFinisher& operator=(const FBL_StTaskFinisher&) = delete;
    ~FBL_StTaskFinisher() {
        if (mTask) mTask->SetState(2);
    }

private:
    Task* mTask;
};

template <class File>
class FBL_StCacheWindowReset {
public:
    explicit FBL_StCacheWindowReset(File* file) : mFile(file) {}
    FBL_StCacheWindowReset(const FBL_StCacheWindowReset&) = delete;
    FBL_StCacheWindowReset& operator=(const FBL_StCacheWindowReset&) = delete;
    ~FBL_StCacheWindowReset() {
        if (mFile) mFile->SetCacheWindow(0, 0);
    }

private:
    File* mFile;
};

// Calls a member operation on an object unless dismissed.
template <class T>
class FBL_StMemberCall {
public:
    FBL_StMemberCall(T* object, void (T::*member)()) : mMember(member), mObject(object) {}
    FBL_StMemberCall(const FBL_StMemberCall&) = delete;
    FBL_StMemberCall& operator=(const FBL_StMemberCall&) = delete;
    ~FBL_StMemberCall() noexcept(false) {
        if (!mDismissed) fbl_detail::RunGuardAction(mUncaught, [this] { (mObject->*mMember)(); });
    }
    void Dismiss() { mDismissed = 1; }

private:
    uint8_t mDismissed = 0;
    void (T::*mMember)();
    T* mObject;
    int mUncaught = std::uncaught_exceptions();
};

// Runs body; when it raises, runs cleanUp outside the catch handler and
// rethrows the body's error. A clean-up that can raise would, inside the
// handler, need a try block there; that pattern broke the static big-endian
// build's unwinder. cleanUp's own failure propagates: wrap what must not hide
// the first error in FBL_DropFailure.
template <class Body, class CleanUp>
void FBL_CleanUpOnFailure(Body body, CleanUp cleanUp) {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        cleanUp();
        std::rethrow_exception(failure);
    }
}

// Runs a clean-up whose failure is dropped, so that the error already on its
// way reaches the caller. Never call it inside a catch handler.
template <class F>
void FBL_DropFailure(F action) noexcept {
    try {
        action();
    } catch (...) {
    }
}

// Runs every step to its end, each whatever the ones before it raised, and
// keeps the first failure for the caller (a close of many files, say).
class FBL_FirstFailure {
public:
    template <class F>
    void Run(F&& step) {
        try {
            step();
        } catch (...) {
            if (!mFailure) mFailure = std::current_exception();
        }
    }
    // Raises the first failure kept, if any.
    void Raise() {
        if (mFailure) std::rethrow_exception(mFailure);
    }

private:
    std::exception_ptr mFailure;
};

#endif

