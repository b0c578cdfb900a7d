// FBL_Task: the base of every long-running engine operation (index builds,
// page defragmentation, formulas, imports, exports, deletions), and RunTask,
// which runs one to its end on the caller's thread.
//
// A task has a name (its progress text), a stop state its loop tests, a
// count of reported progress steps, an optional progress receiver, an
// optional result object and a result word.
//
// States: 0 when made; the task sets 1 when its work begins and 2 when it
// has finished (at once when there is nothing to do). 2 or 3 written from
// outside while the work runs (from a progress notice or another cooperative
// thread) ask the loop to stop at its next test. A task never restarts.
//
// Progress: the loops report 1, 2, ... (mStep) as each further percent of
// the work is done, never more than 100 steps; 100 when the work is done and
// 200 when the task ends while its state is still 1. ReportStep and
// Progress keep that rule in one place.
//
// A long operation derives from FBL_Task: it sets state 1 when its work
// begins and 2 at its end, tests IsWorking() in its loop, reports percent
// steps with FBL_TaskProgress (at most 100), Notify(100) when done and
// Notify(200) at a normal end. Start one with RunTask(new ...), which deletes
// it; never delete a task yourself.
//
// The class lives in the field layer, the lowest layer that uses it: the
// page defragmentation is a field-layer task, the sorters and formulas test
// the stop state of the task they run under, and the tables layer derives
// its own tasks (the index build, imports, exports, deletions) from this
// base. It is whole in this header, so that nothing links for it.
//
// Ownership: a task is made with new by its starter and handed to RunTask,
// which deletes it on every way out; nobody else deletes it. It deletes its
// receiver and result object when it owns them. Threads: the caller's
// thread; only SetState may come from another cooperative thread.
#ifndef OSTROVANE_FIELDS_FBL_TASK_H
#define OSTROVANE_FIELDS_FBL_TASK_H

#include <cstdint>

#include "core/FBL_Deleter.h"
#include "core/FBL_String.h"

// Told the progress of a task.
class FBL_ProgressReceiver {
public:
    virtual ~FBL_ProgressReceiver() = default;
    // 1 .. 100 as the work advances, 100 when done, 200 at a normal end.
    virtual void OnProgress(uint32_t step) = 0;
};

class FBL_Task {
public:
    enum : uint8_t { kMade = 0, kWorking = 1, kFinished = 2, kStopped = 3 };
    static constexpr uint32_t kMaxStep = 100;
    static constexpr uint32_t kDone = 100;
    static constexpr uint32_t kEnded = 200;

    explicit FBL_Task(const char* name) : mName(name) {}
    FBL_Task(const FBL_Task&) = delete;
    FBL_Task& operator=(const FBL_Task&) = delete;

    // ---- virtual operations, in slot order ----

    virtual ~FBL_Task() {
        if (mOwnsProgress) delete mProgress;
        if (mOwnsResultSet) delete mResultSet;
    }
    // Does the work; the result word tells how it ended.
    virtual void Run() = 0;
    // Stores the stop state.
    virtual void SetState(uint8_t state) { mState = state; }

    // ---- other operations ----

    const FBL_String& GetName() const { return mName; }
    uint8_t GetState() const { return mState; }
    // True while nobody asked the loop to stop.
    bool IsWorking() const { return mState == kWorking; }
    // True when 2 or 3 was set (the sorters stop on either).
    bool IsStopRequested() const { return mState == kFinished || mState == kStopped; }
    int32_t GetResult() const { return mResult; }
    void SetResult(int32_t result) { mResult = result; }
    uint32_t GetStep() const { return mStep; }

    // The receiver told of each step (owned when asked).
    void SetProgress(FBL_ProgressReceiver* receiver, bool owned) {
        if (mOwnsProgress && mProgress != receiver) delete mProgress;
        mProgress = receiver;
        mOwnsProgress = owned ? 1 : 0;
    }
    FBL_ProgressReceiver* GetProgress() const { return mProgress; }
    // An object the task fills for its caller (owned when asked; a caller
    // that keeps it takes it with TakeResultObject).
    template <class T>
    void SetResultObject(T* object, bool owned) {
        if (mOwnsResultSet && mResultSet) delete mResultSet;
        mResultSet = object ? new Holder<T>(object, owned) : nullptr;
        mOwnsResultSet = mResultSet ? 1 : 0;
    }
    template <class T>
    T* GetResultObject() const {
        return mResultSet ? static_cast<Holder<T>*>(mResultSet)->mObject : nullptr;
    }

    // One more percent of the work: mStep + 1 (never past 100), told to the
    // receiver.
    void ReportStep() {
        if (mStep >= kMaxStep) return;
        ++mStep;
        Notify(mStep);
    }
    // Tells the receiver the value (100 done, 200 ended).
    void Notify(uint32_t value) {
        if (mProgress) mProgress->OnProgress(value);
    }

protected:
    uint32_t mStep = 0;
    FBL_String mName;
    uint8_t mState = kMade;

private:
    // A result object of any class, deleted through its own type.
    struct HolderBase {
        virtual ~HolderBase() = default;
    };
    template <class T>
    struct Holder : HolderBase {
        Holder(T* object, bool owned) : mObject(object), mOwned(owned) {}
        ~Holder() override {
            if (mOwned) delete mObject;
        }
        T* mObject;
        bool mOwned;
    };

    HolderBase* mResultSet = nullptr;
    uint8_t mOwnsResultSet = 0;
    int32_t mResult = 0;
    FBL_ProgressReceiver* mProgress = nullptr;
    uint8_t mOwnsProgress = 0;
};

// Progress of a loop over `total` items in at most 100 steps: each call of
// Advance counts one item and reports a step to the task each time the
// count passes the next threshold. `stages` spreads the steps over as many
// stages (2: a loop that reports at most 50 steps and leaves the rest to
// the stage after it).
class FBL_TaskProgress {
public:
    FBL_TaskProgress(FBL_Task* task, uint32_t total, uint32_t stages = 1)
        : mTask(task), mStepSize(total / 100.0 * stages), mNext(mStepSize) {}
    void Advance() {
        ++mDone;
        if (!mTask || mDone <= mNext) return;
        mNext += mStepSize;
        mTask->ReportStep();
    }
    uint32_t GetDone() const { return mDone; }

private:
    FBL_Task* mTask;
    double mStepSize;
    double mNext;
    uint32_t mDone = 0;
};

// Runs the task to its end on the caller's thread, deletes it and returns its
// result word. When Run raises, the task is deleted and the error goes on.
// The task must have been made with new and must not be used (or deleted)
// by the caller afterwards.
inline int32_t RunTask(FBL_Task* task) {
    FBL_Deleter<FBL_Task> holder(&task);
    task->Run();
    return task->GetResult();
}

#endif
