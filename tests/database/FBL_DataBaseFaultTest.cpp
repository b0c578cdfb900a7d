// Fault loops: the n-th File Manager call fails, for n = 1, 2, ... until the
// operation completes. The failure must reach the caller, leave the object
// closed when the operation was a create, open or close, and a later open
// must find the database as it was before or after the operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The two embedded files that OpensWith looks for. A test that checks through OpensWith must first
// store Pattern(3000, 1) under kDataID in the data file and Pattern(2000, 2) under kBLOBID in the
// BLOB file.
constexpr uint64_t kDataID = 0x0000000100030001ull;
constexpr uint64_t kBLOBID = 0x0000000100070001ull;
// Upper bound for n, so an operation that keeps hitting the fault ends the loop with done still
// false and fails the test instead of running forever.
constexpr uint32_t kMaxCalls = 2000;

// Opens with the first password that works; "" when none does.
std::string OpensWith(const DataBasePaths& paths, const std::vector<const char*>& passwords) {
    // Each password gets a fresh database object, so a refused open leaves no state behind for the
    // next try. The order counts: when several would work, the first in the list is the answer.
    for (const char* password : passwords) {
        RecordingDataBase db;
        if (CodeOf([&] { db.Open(paths.Spec(), password); }) != 0) continue;
        EXPECT_EQ(GetEmbedded(db.GetDataFile(), kDataID), Pattern(3000, 1));
        EXPECT_EQ(GetEmbedded(db.GetBLOBFile(), kBLOBID), Pattern(2000, 2));
        db.Close();
        // A null password that works gives "(none)", which keeps it apart from the "" that means
        // nothing worked.
        return password ? password : "(none)";
    }
    return "";
}

} // namespace

TEST_WITH_CACHES(FBL_DataBaseFaults, ACreateThatFailsAnywhereLeavesNoDatabase) {
    DataBasePaths paths("fault-create.oxd");
    for (uint8_t mode : {uint8_t{1}, uint8_t{4}}) {
        SCOPED_TRACE(int(mode));
        bool done = false;
        for (uint32_t n = 1; n < kMaxCalls && !done; ++n) {
            SCOPED_TRACE(n);
            // A failed round may leave files behind. Removing them makes every n start from an
            // empty place.
            paths.RemoveAll();
            RecordingDataBase db;
            // The n-th platform file call (read, write, size change or
            // flush) fails once.
            const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] {
                // Create, both writes and Close all run under the plan, so as n grows the failing
                // call moves through each of them in turn.
                db.Create(paths.Spec(), 1024, mode, 0);
                PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
                PutEmbedded(db.GetBLOBFile(), kBLOBID, Pattern(2000, 2));
                db.Close();
            });
            const int32_t code = run.code;
            // When the n-th call is not reached, no fault was injected and the operation ran to
            // its end. With 40 calls, for example, rounds 1 to 40 fail and round 41 is the clean
            // one that ends the loop.
            done = !run.Reached(n);
            if (done) {
                EXPECT_EQ(code, 0);
                EXPECT_EQ(OpensWith(paths, {nullptr}), "(none)") << "the new database";
                break;
            }
            EXPECT_NE(code, 0) << "the failure reaches the caller";
            if (db.IsOpen()) {
                // The create itself went through; a later write failed.
                EXPECT_EQ(CodeOf([&] { db.Close(); }), 0);
            }
            EXPECT_FALSE(db.IsOpen());
            EXPECT_EQ(db.GetSharedFileCount(), 0u);
        }
        // Checked for each mode, since the count starts again at 1 for each.
        EXPECT_TRUE(done);
    }
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseFaults, APasswordChangeThatFailsLeavesTheOldOrTheNewPassword) {
    DataBasePaths paths("fault-password.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 4, fbl::kLittleEndianMark);
        PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
        PutEmbedded(db.GetBLOBFile(), kBLOBID, Pattern(2000, 2));
        // Goes from no password to "old". It is an ASSERT because every round below opens with
        // "old".
        ASSERT_TRUE(db.StoreKeyHash(nullptr, "old"));
        db.Close();
    }
    bool done = false;
    for (uint32_t n = 1; n < kMaxCalls && !done; ++n) {
        SCOPED_TRACE(n);
        // Lives outside the inner block so that the message below can still report it once the
        // database object is gone.
        int32_t code = 0;
        {
            RecordingDataBase db;
            const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] {
                db.Open(paths.Spec(), "old");
                // A refused password comes back as false, not as an exception. Throwing here turns
                // it into a non-zero run code, so it cannot pass for success.
                if (!db.StoreKeyHash("old", "new")) throw xFBL_Exception(fbl::kWrongPassword);
                db.Close();
            });
            code = run.code;
            done = !run.Reached(n);
            // One comparison covers both directions: a round with a fault must give a non-zero
            // code, and the clean round must give 0.
            EXPECT_EQ(run.code == 0, done) << "the failure reaches the caller";
        }
        // Runs after the block above has destroyed its database object, so the files are judged by
        // a new open. Either password is acceptable, but the contents must be intact under it.
        std::string now = OpensWith(paths, {"old", "new"});
        EXPECT_NE(now, "") << "no password opens it after failure " << code;
        // Puts "old" back when the change went through, because the next round opens with "old"
        // and must meet the fault on the same path.
        if (now == "new") {
            RecordingDataBase db;
            db.Open(paths.Spec(), "new");
            ASSERT_TRUE(db.StoreKeyHash("new", "old"));
            db.Close();
        }
    }
    EXPECT_TRUE(done);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseFaults, AStructureKeyChangeThatFailsLeavesTheOldOrTheNewKey) {
    DataBasePaths paths("fault-key.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.EncryptStructure(Key("old"));
        db.Create(paths.Spec(), 1024, 2, fbl::kBigEndianMark);
        PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
        PutEmbedded(db.GetBLOBFile(), kBLOBID, Pattern(2000, 2));
        db.Close();
    }
    // The key has to be set before Open. Only opening and closing are tested here; the embedded
    // files are not read.
    auto opensWithKey = [&](const char* key) {
        RecordingDataBase db;
        db.EncryptStructure(Key(key));
        return CodeOf([&] {
                   db.Open(paths.Spec(), nullptr);
                   db.Close();
               }) == 0;
    };
    bool done = false;
    for (uint32_t n = 1; n < kMaxCalls && !done; ++n) {
        SCOPED_TRACE(n);
        {
            RecordingDataBase db;
            db.EncryptStructure(Key("old"));
            const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] {
                db.Open(paths.Spec(), nullptr);
                // Changes the key of the open database from "old" to "new" under the plan, so the
                // fault can land before, during or after the change.
                db.CheckStructureKey(Key("old"), Key("new"));
                db.Close();
            });
            done = !run.Reached(n);
            EXPECT_EQ(run.code == 0, done) << "the failure reaches the caller";
        }
        // Both keys are tried separately, since the second answer also decides whether the key
        // must be changed back.
        bool withOld = opensWithKey("old");
        bool withNew = opensWithKey("new");
        EXPECT_TRUE(withOld || withNew);
        // Restores "old" for the next round, which sets that key before it opens.
        if (withNew) {
            RecordingDataBase db;
            db.EncryptStructure(Key("new"));
            db.Open(paths.Spec(), nullptr);
            db.CheckStructureKey(Key("new"), Key("old"));
            db.Close();
        }
    }
    EXPECT_TRUE(done);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseFaults, ACompactionThatFailsLosesNothing) {
    DataBasePaths paths("fault-compact.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 8, 0);
        // The 5000-byte files are stored ahead of the ones to keep and dropped again below, which
        // gives Compact dropped content to deal with in both the data and the BLOB file.
        PutEmbedded(db.GetDataFile(), 0x0000000200030001ull, Pattern(5000, 3));
        PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
        PutEmbedded(db.GetBLOBFile(), 0x0000000200070001ull, Pattern(5000, 4));
        PutEmbedded(db.GetBLOBFile(), kBLOBID, Pattern(2000, 2));
        DropEmbedded(db.GetDataFile(), 0x0000000200030001ull);
        DropEmbedded(db.GetBLOBFile(), 0x0000000200070001ull);
        db.Close();
    }
    bool done = false;
    // The database is not rebuilt between rounds: each one compacts what the round before left, so
    // damage from an earlier failure would also show up later.
    for (uint32_t n = 1; n < kMaxCalls && !done; ++n) {
        SCOPED_TRACE(n);
        {
            RecordingDataBase db;
            const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] {
                db.Open(paths.Spec(), nullptr);
                db.Compact();
                db.Close();
            });
            done = !run.Reached(n);
            EXPECT_EQ(run.code == 0, done) << "the failure reaches the caller";
        }
        // Checked after every round, failed or clean, as both kept files must read back unchanged
        // each time.
        EXPECT_EQ(OpensWith(paths, {nullptr}), "(none)");
    }
    EXPECT_TRUE(done);
    paths.RemoveAll();
}
