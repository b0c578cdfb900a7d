/*
 * Fixes the ownership and lifetime rules of the pointer array, the scope guards, the
 * reference-counted base and the clean-up helpers. The small types here report their destruction
 * or the calls they get to logs, flags and counters, which the tests compare after a scope has
 * ended. Most of the logs and counters add up through a test, so an expected value includes the
 * steps before it, and moving a step changes the later numbers.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/FBL_Array.h"
#include "core/FBL_Deleter.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Sharable.h"

namespace {

// Records the order in which items are destroyed.
struct Tracked {
    explicit Tracked(int id, std::vector<int>* log) : mId(id), mLog(log) {}
    // Writes to the log while being destroyed, so the log must outlive the object; the tests
    // declare it ahead of the array or holder.
    virtual ~Tracked() { mLog->push_back(mId); }
    int mId;
    std::vector<int>* mLog;
};

struct Shared : FBL_Sharable {
    explicit Shared(bool* deleted) : mDeleted(deleted) {}
    ~Shared() override { *mDeleted = true; }
    // Lives outside the object, so that it can still be read once the object is gone.
    bool* mDeleted;
};

} // namespace

TEST(FBL_Array, GrowsToTenThenDoubles) {
    FBL_Array<int*> a(0, false);
    int x = 0;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 41; ++i) {
        a.Append(&x);
        capacities.push_back(a.GetCapacity());
    }
    EXPECT_EQ(capacities[0], 10u);
    EXPECT_EQ(capacities[9], 10u);
    // Index 10 is the eleventh append, the first that does not fit in 10. In the same way the 21st
    // append takes 20 to 40 and the 41st takes 40 to 80.
    EXPECT_EQ(capacities[10], 20u);
    EXPECT_EQ(capacities[20], 40u);
    EXPECT_EQ(capacities[40], 80u);
}

TEST(FBL_Array, ItemsAreAddressedFromOne) {
    FBL_Array<int*> a(0, false);
    int v[3] = {1, 2, 3};
    for (int& x : v) a.Append(&x);
    // Positions outside 1 to the count give null. As 0 is no position, Find can use it for "not
    // found".
    EXPECT_EQ(a.Get(0), nullptr);
    EXPECT_EQ(a.Get(1), &v[0]);
    EXPECT_EQ(a.Get(3), &v[2]);
    EXPECT_EQ(a.Get(4), nullptr);
    EXPECT_EQ(a.Find(&v[1]), 2u);
    int absent = 0;
    EXPECT_EQ(a.Find(&absent), 0u);

    a.InsertAt(&absent, 99);  // beyond the count: appends
    EXPECT_EQ(a.Get(4), &absent);
    // Position 0 inserts in front and moves the others up one: absent, v[0], v[1], v[2], absent.
    a.InsertAt(&absent, 0);
    EXPECT_EQ(a.Get(1), &absent);
    EXPECT_EQ(a.Get(2), &v[0]);
    EXPECT_EQ(a.GetCount(), 5u);

    // With five items, 0 and 6 lie just outside the valid positions, and removing there changes
    // nothing.
    a.RemoveAt(0);
    a.RemoveAt(6);
    EXPECT_EQ(a.GetCount(), 5u);
    a.RemoveAt(1);
    EXPECT_EQ(a.Get(1), &v[0]);
    EXPECT_EQ(a.GetCount(), 4u);
}

TEST(FBL_Array, OwningArrayDeletesOnRemoveEmptyAndDestroy) {
    std::vector<int> log;
    {
        FBL_Array<Tracked*> a(0, true);
        for (int i = 1; i <= 4; ++i) a.Append(new Tracked(i, &log));
        a.RemoveAt(2);
        EXPECT_EQ(log, std::vector<int>({2}));
        // The pointer has to be fetched before the removal: afterwards the array no longer knows
        // the item, and the caller must delete it.
        Tracked* kept = a.Get(1);
        a.RemoveAt(1, true);  // keep: removed, not deleted
        EXPECT_EQ(log, std::vector<int>({2}));
        delete kept;
        a.MakeEmpty();
        // 2 came from RemoveAt, 1 from the caller's own delete, and 3 and 4 from MakeEmpty, which
        // deletes in array order.
        EXPECT_EQ(log, std::vector<int>({2, 1, 3, 4}));
        EXPECT_EQ(a.GetCount(), 0u);
        EXPECT_EQ(a.GetCapacity(), 10u);
        // Left in the array on purpose, so that the array's destructor has an item to delete.
        a.Append(new Tracked(5, &log));
    }
    EXPECT_EQ(log, std::vector<int>({2, 1, 3, 4, 5}));
}

TEST(FBL_Array, CopiesAndNonOwningArraysNeverDelete) {
    std::vector<int> log;
    FBL_Array<Tracked*> owner(0, true);
    owner.Append(new Tracked(1, &log));
    owner.Append(new Tracked(2, &log));
    {
        // A copy shares the pointers but not the ownership. If both arrays owned them, the same
        // objects would be deleted twice.
        FBL_Array<Tracked*> copy(owner);
        EXPECT_FALSE(copy.OwnsItems());
        EXPECT_EQ(copy.Get(2), owner.Get(2));
        copy.MakeEmpty();
        copy.Append(owner.Get(1));
        copy.RemoveAt(1);
    }
    EXPECT_TRUE(log.empty());

    FBL_Array<Tracked*> borrowed(0, false);
    borrowed.Append(owner.Get(1));
    borrowed.SetCapacity(0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(borrowed.GetCapacity(), 0u);

    // Capacity 0 drops the items: the borrowing array above just forgot its pointer, while the
    // owner deletes both objects.
    owner.SetCapacity(0);
    EXPECT_EQ(log, std::vector<int>({1, 2}));
    EXPECT_EQ(owner.GetCount(), 0u);
}

TEST(FBL_Array, SetCapacityKeepsTheLivePointers) {
    FBL_Array<int*> a(2, false);
    int v[2];
    a.Append(&v[0]);
    a.Append(&v[1]);
    a.SetCapacity(7);
    EXPECT_EQ(a.GetCapacity(), 7u);
    EXPECT_EQ(a.Get(2), &v[1]);
}

TEST(FBL_Deleter, DeletesOnEveryWayOutUnlessReleased) {
    std::vector<int> log;
    Tracked* t = new Tracked(1, &log);
    try {
        // The holder gets the address of the pointer, not its value, so it can also set the
        // caller's variable to null after deleting.
        FBL_Deleter<Tracked> holder(&t);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log, std::vector<int>({1}));
    EXPECT_EQ(t, nullptr);

    Tracked* kept = new Tracked(2, &log);
    {
        FBL_Deleter<Tracked> holder(&kept);
        holder.Release();
    }
    // Release left the object alive and the pointer set, so the next holder can take it over and
    // delete it.
    EXPECT_NE(kept, nullptr);
    { FBL_Deleter<Tracked> holder(&kept); }
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(log, std::vector<int>({1, 2}));
}

TEST(FBL_Sharable, LastHolderDeletes) {
    bool deleted = false;
    Shared* object = new Shared(&deleted);
    {
        FBL_SharablePtr<Shared> a(object);
        {
            FBL_SharablePtr<Shared> b = a;
            EXPECT_EQ(object->GetRefCount(), 2);
        }
        EXPECT_FALSE(deleted);
        EXPECT_EQ(object->GetRefCount(), 1);
        FBL_SharablePtr<Shared> c;
        c = a;
        // c has taken a share by now, so giving up a's leaves one holder, and the object lives
        // until c goes out of scope.
        a.reset();
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

namespace {

// Shares no base class with real files: the guards only need a type that has the member functions
// they call.
struct FakeFile {
    int closes = 0, deletes = 0, windows = 0;
    bool failClose = false;
    void Close() {
        // Counted before the throw, so a close that fails is still seen as attempted.
        ++closes;
        if (failClose) throw std::runtime_error("close failed");
    }
    void Delete() { ++deletes; }
    void SetCacheWindow(uint32_t, uint32_t) { ++windows; }
};

struct FakeTask {
    int state = 1;
    void SetState(int s) { state = s; }
};

} // namespace

TEST(FBL_Guards, EachGuardActsOnLeavingItsScope) {
    FakeFile file;
    { FBL_StFileCloser closer(&file); }
    EXPECT_EQ(file.closes, 1);
    { FBL_StFileCloseOrDelete guard(&file, true); }
    // The flag selects the action: true deletes the file, false closes it, which brings closes to
    // 2 below.
    EXPECT_EQ(file.deletes, 1);
    { FBL_StFileCloseOrDelete guard(&file, false); }
    EXPECT_EQ(file.closes, 2);
    { FBL_StCacheWindowReset reset(&file); }
    EXPECT_EQ(file.windows, 1);

    FakeTask task;
    { FBL_StTaskFinisher finisher(&task); }
    EXPECT_EQ(task.state, 2);

    uint32_t value = 5;
    {
        FBL_StValueSaver<uint32_t> saver(&value, 9);
        EXPECT_EQ(value, 9u);
    }
    EXPECT_EQ(value, 5u);

    { FBL_StMemberCall call(&file, &FakeFile::Delete); }
    EXPECT_EQ(file.deletes, 2);
    {
        FBL_StMemberCall call(&file, &FakeFile::Delete);
        call.Dismiss();
    }
    EXPECT_EQ(file.deletes, 2);
}

TEST(FBL_Guards, FailureWhileUnwindingKeepsTheFirstError) {
    FakeFile file;
    file.failClose = true;
    try {
        // This guard closes while the logic_error is unwinding the stack. A second exception
        // leaving its destructor at that point would end the program, so the close failure must be
        // swallowed.
        FBL_StFileCloser closer(&file);
        throw std::logic_error("first");
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(file.closes, 1);
    // Without another error in flight the guard's own failure propagates.
    EXPECT_THROW({ FBL_StFileCloser closer(&file); }, std::runtime_error);
}

// The clean-up after a failed body runs once, outside the catch handler (no
// exception is being handled while it runs), and the body's error is the one
// that reaches the caller, also when a dropped clean-up step fails.
TEST(FBL_Guards, CleanUpOnFailureRunsOutsideTheHandlerAndKeepsTheFirstError) {
    int cleanUps = 0;
    FBL_CleanUpOnFailure([] {}, [&] { ++cleanUps; });
    EXPECT_EQ(cleanUps, 0) << "a body that succeeds needs no clean-up";

    // Starts as true, so a clean-up that does not run at all fails the check at the end too.
    bool handling = true;
    try {
        FBL_CleanUpOnFailure([] { throw std::logic_error("first"); },
                             [&] {
                                 ++cleanUps;
                                 handling = std::current_exception() != nullptr;
                                 // The dropped failure ends here, which leaves "first" as the
                                 // error the caller gets.
                                 FBL_DropFailure([] { throw std::runtime_error("second"); });
                             });
        ADD_FAILURE() << "the body's error did not reach the caller";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(cleanUps, 1);
    EXPECT_FALSE(handling) << "the clean-up ran inside the catch handler";

    // A clean-up step that is not dropped raises past the body's error.
    EXPECT_THROW(FBL_CleanUpOnFailure([] { throw std::logic_error("first"); },
                                      [] { throw std::runtime_error("second"); }),
                 std::runtime_error);
}
