// The Mac build's natives: the mutex ignores its timeout, the critical
// section is an owner word and a count, and the tick count and the yield come
// from the Thread Manager stand-in. The Windows build's are tested in
// tests/platform-windows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/FBL_Locks.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_MutexMac.h"
#include "standins/mac/MacThreads.h"

TEST(FBL_Mutex, IsRecursiveAndWaitsWhateverTheTimeout) {
    FBL_Mutex m;
    EXPECT_EQ(m.Lock(kFBL_WaitForever), 0);
    EXPECT_EQ(m.Lock(0), 0);  // the holder locks again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        m.Lock(1);  // a tiny timeout still waits until the mutex is free
        entered = true;
        m.Unlock();
    });
    m.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "still held once";
    m.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(FBL_Critical, ReentrantOwnerAndCount) {
    FBL_CriticalMac c;
    c.Enter();
    c.Enter();
    EXPECT_EQ(c.GetOwner(), GetCurrentThreadID());
    EXPECT_EQ(c.GetCount(), 2u);
    c.Leave();
    EXPECT_NE(c.GetOwner(), 0u);
    c.Leave();
    EXPECT_EQ(c.GetOwner(), 0u);
    c.Leave();  // unbalanced: harmless
    EXPECT_EQ(c.GetCount(), 0u);
}

TEST(FBL_Critical, LeaveByANonOwnerIsHarmless) {
    FBL_CriticalMac c;
    c.Enter();
    std::thread other([&] { c.Leave(); });
    other.join();
    EXPECT_EQ(c.GetOwner(), GetCurrentThreadID());
    EXPECT_EQ(c.GetCount(), 1u);
    c.Leave();
    EXPECT_EQ(c.GetOwner(), 0u);
}

namespace {

uint32_t gFakeTicks = 0;
int gYields = 0;

struct FakeClock {
    FakeClock() {
        gYields = 0;
        old = MacSetThreadHooks({[] { return gFakeTicks; }, [] { ++gYields; }});
    }
    ~FakeClock() { MacSetThreadHooks(old); }
    MacThreadHooks old;
};

} // namespace

TEST(ThreadYieldThrottled, YieldsOnlyAfterMoreThanEightTicks) {
    FakeClock clock;
    gFakeTicks = 1000;
    ThreadYieldThrottled();  // long after the last yield
    EXPECT_EQ(gYields, 1);
    struct Step {
        uint32_t advance;
        int yieldsAfter;
    } steps[] = {
        {0, 1}, {4, 1}, {4, 1},  // 8 ticks after the stamp: not more than 8
        {1, 2},                  // 9 ticks: yields and restamps
        {8, 2}, {1, 3},
    };
    for (const Step& s : steps) {
        gFakeTicks += s.advance;
        ThreadYieldThrottled();
        EXPECT_EQ(gYields, s.yieldsAfter) << "at tick " << gFakeTicks;
    }
    // The tick count wraps at 2^32 without stopping the yields.
    gFakeTicks = 0xFFFFFFFCu;
    ThreadYieldThrottled();
    int before = gYields;
    gFakeTicks = 6;  // 10 ticks later across the wrap
    ThreadYieldThrottled();
    EXPECT_EQ(gYields, before + 1);
}

TEST(ThreadSupport, RegistersAndReleasesTheEntry) {
    InitThreadSupport();
    EXPECT_TRUE(ThreadSupportActive());
    EXPECT_NE(MacGetThreadEntry(), nullptr);

    struct Job : FBL_ThreadObject {
        explicit Job(bool* ran) : mRan(ran) {}
        void Run() override { *mRan = true; }
        bool* mRan;
    };
    bool ran = false;
    MacGetThreadEntry()(new Job(&ran));  // runs, then deletes the object
    EXPECT_TRUE(ran);
    FreeThreadSupport();
    EXPECT_FALSE(ThreadSupportActive());
    EXPECT_EQ(MacGetThreadEntry(), nullptr);
}
