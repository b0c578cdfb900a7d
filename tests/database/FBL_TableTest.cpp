// The stored table over a real database: record ids (reuse of holes, the
// tail trimmed after the highest goes), walks over holes, the header and the
// live bits across reopen, record locks from two threads, refusals with
// errors, and a table of every field kind across close, reopen and the other
// byte order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_ULongFile.h"
#include "core/platform/FBL_Platform.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Adds a record whose field "a" holds the value.
uint32_t AddValue(TableDataBase& t, int32_t value) {
    // The value goes into the field first, because AddRecord stores what the fields hold at that
    // moment and returns the id it gave the new record.
    SetLong(t.F("a"), value);
    return t.table->AddRecord();
}

uint32_t Count(TableDataBase& t) { return t.table->GetRecordCount(); }
uint32_t Highest(TableDataBase& t) { return t.table->GetMaxRecordID(); }

// Runs the work on a thread of its own and waits for it.
void OnOtherThread(const std::function<void()>& work) {
    // The join comes before the return, so work may capture the caller's locals by reference, and
    // what it wrote there can be read afterwards without atomics. An exception that left work
    // would end the process, which is why the tests wrap calls they expect to fail in CodeOf.
    std::thread other(work);
    other.join();
}

} // namespace

// ---------------------------------------------------------------- record ids

TEST_WITH_CACHES(FBL_Table, RecordIdsReuseHolesLowestFirstAndTrimTheTail) {
    TableDataBase t("table-ids", {Long("a")});
    t.Create();
    struct Step {
        int32_t deleteID;  // 0: add a record instead
        uint32_t expectID;  // the new id, or the current record after the delete
        uint32_t count, highest;
    };
    // Each row starts from the state the rows before it left, so rows can't be moved or dropped
    // alone. In {1, 2, 2, 3} records 1, 2 and 3 are live: deleting 1 makes 2 current, leaves two
    // records and keeps 3 as the highest. After {3, 0, 0, 0} the highest is 0 again, so the last
    // add gets id 1.
    const Step steps[] = {
        {0, 1, 1, 1}, {0, 2, 2, 2}, {0, 3, 3, 3},
        {2, 3, 2, 3},                 // a hole: the current record is the next live one
        {0, 2, 3, 3},                 // the hole is taken again
        {3, 2, 2, 2},                 // the highest goes: trimmed, current the new highest
        {0, 3, 3, 3},                 // highest plus one
        {1, 2, 2, 3}, {2, 3, 1, 3}, {3, 0, 0, 0},  // the only record: empty, none current
        {0, 1, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("delete " + std::to_string(s.deleteID) + " expect " + std::to_string(s.expectID));
        if (s.deleteID == 0) {
            EXPECT_EQ(AddValue(t, 100 + static_cast<int32_t>(s.expectID)), s.expectID);
        } else {
            // DeleteRecord works on the current record, so a failed move has to stop the test
            // here; going on would delete some other record and upset every later row.
            ASSERT_TRUE(t.table->GoToRecord(static_cast<uint32_t>(s.deleteID)));
            t.table->DeleteRecord();
            EXPECT_EQ(t.table->GetCurrentRecord(), s.expectID);
        }
        EXPECT_EQ(Count(t), s.count);
        EXPECT_EQ(Highest(t), s.highest);
    }
}

TEST_WITH_CACHES(FBL_Table, HolesAreFilledInOrderAlsoAfterReopenAndTheTrimCutsTheFiles) {
    TableDataBase t("table-holes", {Long("a")});
    t.Create();
    for (int32_t i = 1; i <= 40; ++i) AddValue(t, i);
    // The holes are made out of order on purpose. The adds below get 3, 5, 17 and 33, which shows
    // that ids are reused by number and not in the order of the deletes.
    for (uint32_t r : {17u, 3u, 33u, 5u}) {
        ASSERT_TRUE(t.table->GoToRecord(r));
        t.table->DeleteRecord();
    }
    EXPECT_EQ(AddValue(t, 103), 3u);
    // The hint is where the search for a hole may start, not a hole itself: record 4 is live, and
    // 4 is just one past the id given out last. After the reopen the hint is 5, the first real
    // hole.
    EXPECT_EQ(t.table->GetLowestFreeHint(), 4u);
    t.Reopen();
    // 40 records less 4 deleted plus 1 added gives 37, while the highest stays 40 because no
    // delete touched the top.
    EXPECT_EQ(Count(t), 37u);
    EXPECT_EQ(Highest(t), 40u);
    EXPECT_FALSE(t.table->HeaderWasRepaired());
    EXPECT_EQ(t.table->GetLowestFreeHint(), 5u) << "the hint is found again at open";
    EXPECT_EQ(AddValue(t, 105), 5u);
    EXPECT_EQ(AddValue(t, 117), 17u);
    EXPECT_EQ(AddValue(t, 133), 33u);
    // With all four holes filled, the next id is the highest plus one.
    EXPECT_EQ(AddValue(t, 141), 41u);
    ASSERT_TRUE(t.table->GoToRecord(17));
    // The first record 17 held the value 17, so reading 117 shows that the reused id carries the
    // new value and nothing of the old one.
    EXPECT_EQ(GetLong(t.F("a")), 117);

    // Delete the upper half from the top: the record file and the value
    // file shrink with the highest RecID.
    for (uint32_t r = 41; r > 10; --r) {
        // Going from 41 down to 11 makes each deleted record the highest at that moment, so each
        // delete trims. Records 1 to 10 stay.
        ASSERT_TRUE(t.table->GoToRecord(r));
        t.table->DeleteRecord();
    }
    EXPECT_EQ(Highest(t), 10u);
    // The record file is 8 bytes of header, then one live bit per record: 10 records need 10 bits,
    // rounded up to 2 bytes.
    EXPECT_EQ(t.table->GetRecordFile()->GetLength(), 8u + 2u);
    // Ten values of 4 bytes each.
    EXPECT_EQ(t.F("a")->GetValueFile()->GetLength(), 40u);
    EXPECT_EQ(AddValue(t, 11), 11u);
}

// ---------------------------------------------------------------- walks

TEST_WITH_CACHES(FBL_Table, WalksSkipHolesBothWaysAndMovesKeepTheRecordWhenNothingIsThere) {
    TableDataBase t("table-walk", {Long("a", fbl::kFieldNullable)});
    t.Create();
    EXPECT_FALSE(t.table->FirstRecord());
    EXPECT_FALSE(t.table->LastRecord());
    EXPECT_EQ(t.table->GetCurrentRecord(), 0u);
    for (int32_t i = 1; i <= 20; ++i) AddValue(t, i * 10);
    // The holes cover the edge cases of a walk: the first record, the last one, single records and
    // pairs side by side. Deleting 20 also trims the highest to 19.
    for (uint32_t r : {1u, 4u, 5u, 9u, 16u, 17u, 20u}) {
        ASSERT_TRUE(t.table->GoToRecord(r));
        t.table->DeleteRecord();
    }
    const std::vector<uint32_t> live = {2, 3, 6, 7, 8, 10, 11, 12, 13, 14, 15, 18, 19};
    EXPECT_EQ(WalkForward(*t.table), live);
    EXPECT_EQ(WalkBackward(*t.table), std::vector<uint32_t>(live.rbegin(), live.rend()));

    // Each move loads the record's values.
    ASSERT_TRUE(t.table->FirstRecord());
    ASSERT_TRUE(t.table->NextRecord());
    // The first live record is 2, so the second is 3, which was added with 3 * 10.
    EXPECT_EQ(GetLong(t.F("a")), 30);

    ASSERT_TRUE(t.table->LastRecord());
    EXPECT_FALSE(t.table->NextRecord());
    EXPECT_EQ(t.table->GetCurrentRecord(), 19u);
    ASSERT_TRUE(t.table->FirstRecord());
    EXPECT_FALSE(t.table->PriorRecord());
    EXPECT_EQ(t.table->GetCurrentRecord(), 2u);
    // Record 4 is a hole, 20 was trimmed away, and 21 and 5000 were never given out. A refused
    // move leaves the current record as it was.
    for (uint32_t r : {4u, 20u, 21u, 5000u}) {
        EXPECT_FALSE(t.table->GoToRecord(r)) << r;
        EXPECT_EQ(t.table->GetCurrentRecord(), 2u);
    }
    // Zero is the exception among the refused moves: it returns false too, but leaves no record
    // current, so the NextRecord after it has no place to start from and fails.
    EXPECT_FALSE(t.table->GoToRecord(0));
    EXPECT_EQ(t.table->GetCurrentRecord(), 0u);
    EXPECT_FALSE(t.table->NextRecord());
}

// ---------------------------------------------------------------- header and live bits

TEST_WITH_CACHES(FBL_Table, AHeaderThatLagsBehindTheLiveBitsIsRepairedAtOpen) {
    // A process that died after a record's live bit and before the header
    // leaves the header one record behind; one that died after clearing a
    // live bit, one ahead.
    struct Case {
        const char* name;
        uint32_t headerCount, headerHighest;
    };
    // All three headers are wrong for a table with five live records. Trusting {4, 4} would give
    // id 5 out a second time, {6, 6} would count a record that is gone, and {0, 0} would make the
    // table look empty.
    const Case cases[] = {{"add lost its header", 4, 4}, {"delete lost its header", 6, 6}, {"zeros", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataBase t("table-repair", {Long("a")});
        t.Create();
        for (int32_t i = 1; i <= 5; ++i) AddValue(t, i);
        {
            // The header is two 32-bit numbers, the record count at offset 0 and the highest RecID
            // at offset 4, both in the byte order of the database and not of the host.
            uint8_t header[8];
            const bool swap = t.table->GetRecordFile()->GetDataFile()->IsSwapped();
            fbl::Store32(header, c.headerCount, swap);
            fbl::Store32(header + 4, c.headerHighest, swap);
            // Write takes no offset, so the position is set first. The bytes go in behind the back
            // of the table object, and the repair expected below relies on the close inside Reopen
            // leaving them as they are.
            t.table->GetRecordFile()->SetPosition(0);
            t.table->GetRecordFile()->Write(header, 8);
        }
        t.Reopen();
        EXPECT_TRUE(t.table->HeaderWasRepaired());
        EXPECT_EQ(Count(t), 5u);
        EXPECT_EQ(Highest(t), 5u);
        EXPECT_EQ(WalkForward(*t.table), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(AddValue(t, 6), 6u) << "no live record is given out again";
        t.Reopen();
        EXPECT_FALSE(t.table->HeaderWasRepaired()) << "the repaired header was written";
    }
}

// ---------------------------------------------------------------- locks

TEST_WITH_CACHES(FBL_Table, LocksBelongToTheirThreadAndRefuseOtherThreadsWithErrors) {
    TableDataBase t("table-locks", {Long("a")});
    t.Create();
    AddValue(t, 1);
    AddValue(t, 2);
    EXPECT_EQ(t.table->GetRecordLockOwner(1), 0u) << "no lock file yet";
    ASSERT_TRUE(t.table->LockRecord(1));
    EXPECT_TRUE(t.table->LockRecord(1)) << "the holder locks again";
    const uint32_t me = GetCurrentThreadID();
    EXPECT_EQ(t.table->GetRecordLockOwner(1), me);
    EXPECT_TRUE(t.table->CanChangeRecord(1));

    uint32_t otherID = 0;
    // These start as the opposite of what is expected, so the checks below also fail if the other
    // thread never sets them.
    bool otherLock = true, otherCanChange = true;
    int32_t update = 0, erase = 0, unlock = 0, all = 0, unlockFree = 0;
    // The current record and the field values belong to the table object and not to a thread. The
    // other thread's UpdateRecord and DeleteRecord therefore act on record 1, with 99 already
    // waiting in the field.
    ASSERT_TRUE(t.table->GoToRecord(1));
    SetLong(t.F("a"), 99);
    OnOtherThread([&] {
        otherID = GetCurrentThreadID();
        otherLock = t.table->LockRecord(1);
        otherCanChange = t.table->CanChangeRecord(1);
        update = CodeOf([&] { t.table->UpdateRecord(true); });
        erase = CodeOf([&] { t.table->DeleteRecord(false); });
        unlock = CodeOf([&] { t.table->UnlockRecord(1); });
        unlockFree = CodeOf([&] { t.table->UnlockRecord(2); });
        // One record locked by another thread is enough to refuse the whole call. Record 2 is
        // free, yet it must not be deleted either, as the count of 2 below checks.
        all = CodeOf([&] { t.table->DeleteAllRecords(); });
    });
    EXPECT_NE(otherID, me);
    EXPECT_FALSE(otherLock);
    EXPECT_FALSE(otherCanChange);
    EXPECT_EQ(update, fbl::kRecordIsLocked);
    EXPECT_EQ(erase, fbl::kRecordIsLocked);
    EXPECT_EQ(unlock, fbl::kAssertionFail);
    EXPECT_EQ(unlockFree, fbl::kAssertionFail) << "a free slot is not the thread's either";
    EXPECT_EQ(all, fbl::kRecordIsLocked);
    EXPECT_EQ(Count(t), 2u);
    // Moving to a record loads its stored values, even when it is the current one already. That
    // drops the 99 still in the field and shows what the file holds.
    ASSERT_TRUE(t.table->GoToRecord(1));
    EXPECT_EQ(GetLong(t.F("a")), 1) << "the refused update wrote nothing";

    // An update without the check flag is not checked, as before.
    OnOtherThread([&] {
        SetLong(t.F("a"), 7);
        t.table->UpdateRecord(false);
    });
    ASSERT_TRUE(t.table->GoToRecord(1));
    EXPECT_EQ(GetLong(t.F("a")), 7);

    // Locks aren't counted: this thread locked record 1 twice, and a single unlock frees it.
    t.table->UnlockRecord(1);
    OnOtherThread([&] { otherLock = t.table->LockRecord(1); });
    EXPECT_TRUE(otherLock) << "freed by its holder, the record is the other thread's to take";
    // A lock outlives the thread that took it. OnOtherThread has joined by now, but the slot still
    // carries that thread's ID and refuses this one.
    EXPECT_FALSE(t.table->LockRecord(1));
}

TEST_WITH_CACHES(FBL_Table, TwoThreadsNeverBothTakeOneRecord) {
    TableDataBase t("table-lock-race", {Long("a")});
    t.Create();
    constexpr uint32_t kRecords = 300;
    for (uint32_t i = 1; i <= kRecords; ++i) AddValue(t, static_cast<int32_t>(i));
    // Each thread writes only to its own vector, so the results need no lock. The extra element
    // lets the RecID serve as the index, with 0 unused.
    std::vector<uint8_t> wonBy[2] = {std::vector<uint8_t>(kRecords + 1), std::vector<uint8_t>(kRecords + 1)};
    std::atomic<int> ready{0};
    auto race = [&](int who) {
        // Each thread reports in and spins until both have, so that neither is through its records
        // before the other has started.
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        // Both threads go through the records in the same order, which brings them to the same
        // slot at nearly the same time.
        for (uint32_t r = 1; r <= kRecords; ++r) wonBy[who][r] = t.table->LockRecord(r) ? 1 : 0;
    };
    std::thread a(race, 0);
    std::thread b(race, 1);
    a.join();
    b.join();
    // A sum of 2 means both threads got the lock, a sum of 0 that neither did.
    for (uint32_t r = 1; r <= kRecords; ++r) EXPECT_EQ(wonBy[0][r] + wonBy[1][r], 1) << "record " << r;
}

TEST_WITH_CACHES(FBL_Table, TablesOverOneRecordFileShareLocksUntilTheLastCloses) {
    TableDataBase t("table-lock-share", {Long("a")});
    t.Create();
    AddValue(t, 1);
    AddValue(t, 2);
    // It is declared after t and so destroyed before it, which matters because it is built on a
    // plain pointer to the database that t owns.
    std::unique_ptr<FBL_IndexedTable> second = t.Another();
    EXPECT_EQ(second->GetRecordCount(), 2u) << "the counts are shared";
    ASSERT_TRUE(t.table->LockRecord(2));
    // 0 means the thread never ran, 1 that it got the lock, 2 that it was refused.
    uint32_t seen = 0;
    OnOtherThread([&] { seen = second->LockRecord(2) ? 1 : 2; });
    EXPECT_EQ(seen, 2u) << "the other table sees the lock";

    // This reopens the table object alone. Reopen() of the helper would delete the database object
    // that the second table still uses.
    t.table->Reopen();
    EXPECT_EQ(second->GetRecordLockOwner(2), GetCurrentThreadID()) << "a reopen keeps the locks";
    t.table->Close();
    EXPECT_EQ(second->GetRecordLockOwner(2), GetCurrentThreadID()) << "the other table is still open";
    // The ID of the lock file is derived from that of the record file, which is how tables over
    // one record file come to the same locks.
    const uint64_t lockID = fbl::LockFileID(t.table->GetRecordFileID());
    second->Close();
    EXPECT_EQ(second->GetRecordLockOwner(2), 0u) << "the last close drops the locks";
    FBL_EmbededFile stored(t.db->GetIndexFile(), lockID);
    EXPECT_FALSE(stored.Exists()) << "and deletes the lock file";
    t.table->Open();
    second->Open();
    EXPECT_EQ(t.table->GetRecordLockOwner(2), 0u);
}

TEST_WITH_CACHES(FBL_Table, TheFirstLockMakesSlotsUpToTheHighestAndClearsALeftoverLockFile) {
    TableDataBase t("table-lock-file", {Long("a")});
    t.Create();
    for (int32_t i = 1; i <= 5; ++i) AddValue(t, i);
    for (uint32_t r : {2u, 3u, 4u}) {
        ASSERT_TRUE(t.table->GoToRecord(r));
        t.table->DeleteRecord();
    }
    // A lock file left by a process that did not close: every slot taken by
    // a thread that is gone.
    const uint64_t lockID = fbl::LockFileID(t.table->GetRecordFileID());
    // Forty bytes are ten slots of 4 bytes, more than the five records need, so the first lock has
    // to correct the length as well as the contents.
    PutEmbedded(t.db->GetIndexFile(), lockID, std::vector<uint8_t>(40, 0x5A));
    ASSERT_TRUE(t.table->LockRecord(5));
    EXPECT_EQ(t.table->GetRecordLockOwner(1), 0u) << "the leftover slots are cleared";
    FBL_ULongFile* locks = t.table->GetRecordFile()->GetLockFile();
    ASSERT_NE(locks, nullptr);
    // Records 2 to 4 are holes but have slots too, since a slot is found by RecID: 5 * 4 = 20
    // bytes.
    EXPECT_EQ(locks->GetLength(), 20u) << "slots for records 1 to 5";
    EXPECT_EQ(locks->GetDataFile(), t.db->GetIndexFile());

    // An add after the lock file exists frees the new record's slot; the
    // trim keeps the slots of the records that remain.
    EXPECT_EQ(AddValue(t, 2), 2u);
    EXPECT_EQ(t.table->GetRecordLockOwner(2), 0u);
    t.table->UnlockRecord(5);
    ASSERT_TRUE(t.table->GoToRecord(5));
    t.table->DeleteRecord();
    // Records 3 and 4 are holes already, so the trim after deleting 5 passes over them down to 2,
    // the next live record. Two slots of 4 bytes remain.
    EXPECT_EQ(Highest(t), 2u);
    EXPECT_EQ(locks->GetLength(), 8u);
}

TEST_WITH_CACHES(FBL_Table, AReadOnlyDataBaseRefusesChangesAndLocksInAPrivateFile) {
    TableDataBase t("table-readonly", {Long("a")});
    t.Create();
    AddValue(t, 1);
    AddValue(t, 2);
    t.Close();
    t.paths.Lock(true);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    // Taken after the open and compared after the close, so the comparison covers the refused
    // changes, the locking and whatever the close itself might write.
    const Snapshot before = TakeSnapshot(t.paths);
    ASSERT_TRUE(t.table->GoToRecord(1));
    EXPECT_FALSE(t.table->CanChangeRecord(1));
    // Setting a field changes only its value in memory, so this succeeds; the refusal comes when
    // UpdateRecord tries to store it.
    SetLong(t.F("a"), 5);
    EXPECT_EQ(CodeOf([&] { t.table->UpdateRecord(true); }), kFBL_NoWritePermission);
    EXPECT_EQ(CodeOf([&] { t.table->DeleteRecord(false); }), kFBL_NoWritePermission);
    EXPECT_EQ(CodeOf([&] { t.table->DeleteAllRecords(); }), kFBL_NoWritePermission);
    EXPECT_EQ(Count(t), 2u);
    // Locking still works because the slots are kept in the temporary file here, not in the index
    // file as in a writable database.
    ASSERT_TRUE(t.table->LockRecord(2));
    EXPECT_EQ(t.table->GetRecordLockOwner(2), GetCurrentThreadID());
    ASSERT_NE(t.table->GetRecordFile()->GetLockFile(), nullptr);
    EXPECT_EQ(t.table->GetRecordFile()->GetLockFile()->GetDataFile(), t.db->GetTempFile());
    t.table->UnlockRecord(2);
    t.Close();
    ExpectSameFiles(before, TakeSnapshot(t.paths));
    t.paths.Lock(false);
}

TEST_WITH_CACHES(FBL_Table, AddFieldKeepsCatalogueOrderAndRefusesNone) {
    TableDataBase t("table-fields");
    t.Create();
    EXPECT_EQ(CodeOf([&] { t.table->AddField(nullptr); }), fbl::kAssertionNull);
    // Fields loaded from the catalogue come in any order and take the
    // order of their items; one without an item goes last.
    struct Made {
        const char* name;
        uint32_t item;
    };
    // The order is mixed so that fields must be inserted and not just appended: i10 goes before
    // i30, i20 goes between them although "none" is already last, and i5 goes to the front.
    const Made made[] = {{"i30", 30}, {"i10", 10}, {"none", 0}, {"i20", 20}, {"i5", 5}};
    for (const Made& m : made) {
        auto* f = new BF_LONG(m.name);
        f->SetCatalogueItem(m.item);
        t.table->AddField(f);
    }
    std::vector<std::string> names;
    for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) names.push_back(t.table->GetField(i)->GetName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"i5", "i10", "i20", "i30", "none"}));
    // Fields are numbered from 1, so this is i10, the second in catalogue order.
    FBL_BaseField* taken = t.table->GetField(2);
    t.table->RemoveField(taken);
    EXPECT_EQ(t.table->GetFieldCount(), 4u);
    delete taken;  // the caller's now
}

// ---------------------------------------------------------------- every field kind

namespace {

// A value as it is put in and as it is expected back. The date goes in as "2/3/2004" and is read
// as "02/03/2004"; where shown is null, both forms are the same.
struct KindCase {
    uint8_t type;
    const char* text;
    const char* shown = nullptr;  // the text form read back, when it differs
    const char* Shown() const { return shown ? shown : text; }
};

// One value of every stored kind, in its text form as the field takes it.
const KindCase kKinds[] = {
    {fbl::kTypeBoolean, "1"},      {fbl::kTypeByte, "200"},       {fbl::kTypeShort, "-1234"},
    {fbl::kTypeUShort, "54321"},   {fbl::kTypeMedium, "-700000"}, {fbl::kTypeUMedium, "16000000"},
    {fbl::kTypeLong, "-123456789"}, {fbl::kTypeULong, "4000000000"}, {fbl::kTypeLLong, "-9000000000000"},
    {fbl::kTypeULLong, "18000000000000000000"}, {fbl::kTypeFloat, "1.5"}, {fbl::kTypeDouble, "-2.25"},
    {fbl::kTypeString, "Ostrov"},  {fbl::kTypeVarChar, "VarChar's text"},
    {fbl::kTypeText, "text kept in the BLOB file"}, {fbl::kTypeDate, "2/3/2004", "02/03/2004"},
    {fbl::kTypeTime, "11:22:33"}, {fbl::kTypeDateTime, "2/3/2004 11:22:33", "02/03/2004 11:22:33"},
    {fbl::kTypeBLOB, "01 02 03"}, {fbl::kTypeFixedBinary, "xyz", "78 79 7A"}, {fbl::kTypeVarBinary, "bytes", "62 79 74 65 73"},
};

std::vector<FieldMaker> EveryKind() {
    RegisterFieldClasses();
    std::vector<FieldMaker> makers;
    for (const KindCase& k : kKinds) {
        const std::string name = "f" + std::to_string(k.type);
        // The name and the case are captured by value, because the makers outlive this loop and
        // run again at each reopen. They keep the order of kKinds, so field i of the table belongs
        // to kKinds[i - 1].
        makers.push_back([name, k] {
            FBL_BaseField* f = CreateFieldByType(name.c_str(), k.type);
            f->SetFlags(fbl::kFieldNullable, false);
            return f;
        });
    }
    return makers;
}

// GetValueAsString returns a string that the caller must delete, or null for a NULL value.
// "<null>" matches no text in kKinds, so a lost value can't pass for a stored one.
std::string TextOf(FBL_BaseField* f) {
    std::unique_ptr<FBL_String> s(f->GetValueAsString(1000));
    return s ? s->c_str() : "<null>";
}

} // namespace

class TableOfEveryKind : public ::testing::TestWithParam<uint8_t> {
protected:
    // A parameterized test needs a fixture of its own, so the caches are a member here. The
    // fixture outlives the locals of the test body, so the database closes while they still exist.
    EngineCaches caches;
};

TEST_P(TableOfEveryKind, ValuesAndNullsSurviveCloseAndReopen) {
    // Each byte order gets its own file name, so the two runs don't share files.
    TableDataBase t(std::string("table-kinds-") + (GetParam() == fbl::kBigEndianMark ? "be" : "le"), EveryKind());
    // Only Create is told the byte order. The open inside Reopen is given none and has to find it
    // in the database.
    t.Create(GetParam());
    ASSERT_EQ(t.table->GetFieldCount(), std::size(kKinds));
    // Record 1 holds every value, record 2 every NULL, record 3 every value
    // again after an update of record 2.
    for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) t.table->GetField(i)->SetValueFromText(kKinds[i - 1].text);
    ASSERT_EQ(t.table->AddRecord(), 1u);
    // AddRecord stores whatever the fields hold, so without this record 2 could be added with the
    // values of record 1.
    t.table->SetBlank();
    ASSERT_EQ(t.table->AddRecord(), 2u);
    t.table->SetBlank();
    // Record 3 is added blank and gets its values through UpdateRecord, so each nullable kind is
    // also taken from NULL to a value by an update.
    ASSERT_EQ(t.table->AddRecord(), 3u);
    ASSERT_TRUE(t.table->GoToRecord(3));
    for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) t.table->GetField(i)->SetValueFromText(kKinds[i - 1].text);
    t.table->UpdateRecord(true);
    t.table->Flush();
    t.Reopen();
    for (uint32_t r : {1u, 2u, 3u}) {
        ASSERT_TRUE(t.table->GoToRecord(r));
        for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) {
            FBL_BaseField* f = t.table->GetField(i);
            SCOPED_TRACE("record " + std::to_string(r) + " type " + std::to_string(f->GetType()));
            if (r == 2 && f->GetType() == fbl::kTypeBoolean) {
                EXPECT_EQ(TextOf(f), "0") << "a Boolean has no NULL";
            } else if (r == 2) {
                EXPECT_TRUE(f->IsNull());
            } else {
                EXPECT_EQ(TextOf(f), kKinds[i - 1].Shown());
            }
        }
    }
    // The record file's header is in the database's byte order.
    const std::vector<uint8_t> header = ReadAt(*t.table->GetRecordFile(), 0, 8);
    const bool big = GetParam() == fbl::kBigEndianMark;
    // The count and the highest RecID are both 3. As 32-bit numbers they read 0 0 0 3 in
    // big-endian order and 3 0 0 0 in little-endian order.
    EXPECT_EQ(header, big ? (std::vector<uint8_t>{0, 0, 0, 3, 0, 0, 0, 3}) : (std::vector<uint8_t>{3, 0, 0, 0, 3, 0, 0, 0}));
    // Deleting record 1 frees its values; the others stay.
    ASSERT_TRUE(t.table->GoToRecord(1));
    t.table->DeleteRecord();
    t.Reopen();
    // The remaining records keep their ids: 1 becomes a hole, and nothing is renumbered on reopen.
    EXPECT_EQ(WalkForward(*t.table), (std::vector<uint32_t>{2, 3}));
    ASSERT_TRUE(t.table->GoToRecord(3));
    for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) EXPECT_EQ(TextOf(t.table->GetField(i)), kKinds[i - 1].Shown());
}

// Whatever the byte order of the host, one of the two runs uses the other one and so goes through
// the swapping code.
INSTANTIATE_TEST_SUITE_P(BothByteOrders, TableOfEveryKind,
                         ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return info.param == fbl::kBigEndianMark ? std::string("BigEndian") : std::string("LittleEndian");
                         });
