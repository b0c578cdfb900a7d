// The task base: RunTask owns the task, passes errors on, and progress is
// reported in at most 100 steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/interfaces/FBL_Task.h"

namespace {

// Runs FBL_Task through a small counting loop and checks what reaches its receivers, its caller
// and the objects it holds. CountingTask supplies the loop, and Receiver appends each step to a
// vector in the test, so the steps can still be read once the task and receiver are gone. Counters
// raised by the destructors show what was deleted and how often. Tasks given to RunTask are made
// with new because it deletes them; the ones on the stack are never run.
struct Receiver : FBL_ProgressReceiver {
    explicit Receiver(std::vector<uint32_t>* seen, int* deaths = nullptr) : seen(seen), deaths(deaths) {}
    ~Receiver() override {
        if (deaths) ++*deaths;
    }
    void OnProgress(uint32_t step) override { seen->push_back(step); }
    std::vector<uint32_t>* seen;
    int* deaths;
};

// A loop over `items` items that stops when its state leaves 1, as the
// engine's loops do; it may raise at an item or ask itself to stop there.
class CountingTask : public FBL_Task {
public:
    CountingTask(int* deaths, uint32_t items) : FBL_Task("Counting"), deaths(deaths), items(items) {}
    ~CountingTask() override { ++*deaths; }
    void Run() override {
        SetState(kWorking);
        FBL_TaskProgress progress(this, items);
        for (uint32_t i = 1; i <= items && IsWorking(); ++i) {
            // Raised before Advance and before done is set, so the raising item counts as not
            // done.
            if (i == raiseAt) throw xFBL_Exception(fbl::kInternalError);
            // The loop tests the state only at its next turn, so the stopping item is still
            // counted: stopAt 300 leaves done at 300.
            if (i == stopAt) SetState(stopState);
            progress.Advance();
            done = i;
        }
        SetResult(static_cast<int32_t>(done));
        // A stop has already changed the state here, so both end notices are skipped; kDone must
        // come before kEnded.
        if (IsWorking()) {
            Notify(kDone);
            Notify(kEnded);
        }
        SetState(kFinished);
    }
    int* deaths;
    uint32_t items;
    // Items count from 1, so 0 matches none and means never.
    uint32_t raiseAt = 0;
    uint32_t stopAt = 0;
    uint8_t stopState = kFinished;
    uint32_t done = 0;
};

TEST(FBL_Task, MadeWithNothingReported) {
    int deaths = 0;
    CountingTask t(&deaths, 0);
    EXPECT_EQ(t.GetState(), FBL_Task::kMade);
    EXPECT_EQ(t.GetStep(), 0u);
    EXPECT_EQ(t.GetResult(), 0);
    EXPECT_EQ(t.GetProgress(), nullptr);
    EXPECT_STREQ(t.GetName().c_str(), "Counting");
}

TEST(FBL_Task, RunTaskDeletesOnceAndReturnsTheResult) {
    int deaths = 0;
    int receiverDeaths = 0;
    std::vector<uint32_t> seen;
    auto* t = new CountingTask(&deaths, 7);
    t->SetProgress(new Receiver(&seen, &receiverDeaths), true);
    EXPECT_EQ(RunTask(t), 7);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(receiverDeaths, 1) << "an owned receiver goes with the task";
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], FBL_Task::kDone);
    EXPECT_EQ(seen.back(), FBL_Task::kEnded);
}

TEST(FBL_Task, RunTaskDeletesTheTaskWhenRunRaises) {
    int deaths = 0;
    int receiverDeaths = 0;
    std::vector<uint32_t> seen;
    // On the stack, so it must be lent with false below: a task that owned it would delete an
    // object not made with new.
    Receiver kept(&seen, &receiverDeaths);
    auto* t = new CountingTask(&deaths, 10);
    t->raiseAt = 4;
    t->SetProgress(&kept, false);
    try {
        RunTask(t);
        ADD_FAILURE() << "the error must reach the caller";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kInternalError);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(receiverDeaths, 0) << "a receiver the task does not own stays";
}

TEST(FBL_Task, StoppedTaskEndsAtItsNextTestWithoutTheEndNotice) {
    // Either state must end the loop, since the loop asks only whether the task is still working.
    for (uint8_t stop : {uint8_t{FBL_Task::kFinished}, uint8_t{FBL_Task::kStopped}}) {
        SCOPED_TRACE(int{stop});
        int deaths = 0;
        std::vector<uint32_t> seen;
        auto* t = new CountingTask(&deaths, 1000);
        t->stopAt = 300;
        t->stopState = stop;
        t->SetProgress(new Receiver(&seen), true);
        EXPECT_EQ(RunTask(t), 300) << "the result is what the loop reached";
        EXPECT_EQ(deaths, 1);
        for (uint32_t s : seen) EXPECT_LE(s, FBL_Task::kMaxStep) << "no 100 or 200 after a stop";
        // 300 of 1,000 items is 30 of the 100 steps.
        EXPECT_LE(seen.size(), 30u);
    }
}

// Progress never passes 100 steps, whatever the item count, and the steps
// come in order.
TEST(FBL_Task, ProgressInAtMostHundredSteps) {
    struct Case {
        uint32_t items;
        uint32_t stages;
        // An upper bound: two stages share the 100 steps, so 1,000 items in one stage give at most
        // 50, while 3 items give at most 3.
        uint32_t maxSteps;
    } const cases[] = {{0, 1, 0}, {1, 1, 1}, {7, 1, 7}, {99, 1, 99}, {100, 1, 100}, {101, 1, 100},
                       {12345, 1, 100}, {1000000, 1, 100}, {1000, 2, 50}, {3, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        int deaths = 0;
        std::vector<uint32_t> seen;
        CountingTask t(&deaths, 0);
        t.SetProgress(new Receiver(&seen), true);
        FBL_TaskProgress progress(&t, c.items, c.stages);
        for (uint32_t i = 0; i < c.items; ++i) progress.Advance();
        EXPECT_LE(seen.size(), c.maxSteps);
        if (c.items >= 100 && c.stages == 1) {
            EXPECT_GE(seen.size(), 99u);
        }
        // Steps start at 1 with no gap and no repeat.
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
        EXPECT_EQ(t.GetStep(), seen.size());
    }
}

TEST(FBL_Task, ResultObjectOwnedOrLent) {
    struct Tracked {
        explicit Tracked(int* d) : deaths(d) {}
        ~Tracked() { ++*deaths; }
        int* deaths;
    };
    int deaths = 0;
    int objectDeaths = 0;
    // Declared after the counter its destructor raises, and outside both blocks, so its own end
    // can't disturb the checks.
    Tracked lent(&objectDeaths);
    {
        CountingTask t(&deaths, 0);
        t.SetResultObject(new Tracked(&objectDeaths), true);
        EXPECT_NE(t.GetResultObject<Tracked>(), nullptr);
    }
    EXPECT_EQ(objectDeaths, 1);
    {
        CountingTask t(&deaths, 0);
        t.SetResultObject(&lent, false);
        EXPECT_EQ(t.GetResultObject<Tracked>(), &lent);
    }
    // Still the one deletion from the first block; the lent object is alive.
    EXPECT_EQ(objectDeaths, 1);
}

} // namespace
