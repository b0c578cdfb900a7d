// The field's storage files: ids and data files, sizing, NULL bits,
// renumbering, type changes on user, system and temporary tables, and the
// eleven numeric fields of one table across close and reopen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_FileStream.h"
#include "core/FBL_HexDump.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/FaultHook.h"

using namespace fbl_test;

namespace {

// A short file name of its own per test (platform names are short).
std::string NextName(const char* order) {
    // The counter is shared by the whole test process, so each fixture object gets its own number
    // whatever the byte order. The number a test gets depends on which tests ran before it, so no
    // test may rely on its exact file name.
    static int counter = 0;
    return "fs" + std::to_string(++counter) + order;
}

// Meant for the short texts of the numeric fields: the buffer holds 64 bytes with the end mark.
// BLOB-family fields are read through ReadAll by the helpers further down.
std::string TextOf(FBL_BaseField* f) {
    char buffer[64];
    f->GetValueAsText(buffer, sizeof buffer);
    return buffer;
}

// Every test starts with a database of its own in the byte order of its parameter. Members are
// built in the order declared and destroyed in reverse, so the caches exist before the database
// opens and outlive it.
class Storage : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    Storage() : db(NextName(GetParam().name), GetParam().order) {}

    EngineCaches caches;
    TestDataBase db;
};

// The table has five records before the field is added, so Add itself has to size the files: 5
// slots of 4 bytes make 20, and 5 NULL bits round up to 1 byte.
TEST_P(Storage, OpenStorageSizesTheFilesToTheHighestRecord) {
    TestObject object(4, 50, &db);
    {
        TestTable table(&db, 4, fbl::kUserTable);
        table.Open();
        for (int i = 0; i < 5; ++i) table.AddRecord();
        auto* f = table.Add(new BF_LONG("late", fbl::kFieldNullable), &object);
        EXPECT_EQ(f->GetValueFile()->GetID(), TableFileID(4, fbl::kUserTable, 1));
        EXPECT_EQ(f->GetNullFile()->GetID(), TableFileID(4, fbl::kKindNullBits, 1));
        EXPECT_EQ(f->GetValueFile()->GetDataFile(), db.GetDataFile());
        EXPECT_EQ(f->GetValueFile()->GetLength(), 20u);
        EXPECT_EQ(f->GetNullFile()->GetLength(), 1u);
        // Sizing to the same length leaves a NULL-bit file of another length.
        f->GetNullFile()->SetBitCount(20);
        // The value file already has its 20 bytes for five records, so the call finds nothing to
        // do and the 3 bytes made for 20 bits stay.
        f->ResizeStorageFiles(5);
        EXPECT_EQ(f->GetNullFile()->GetLength(), 3u);
        // This length does differ, so both files are set: 7 slots of 4 bytes are 28, and 7 bits
        // fit 1 byte, which also cuts the NULL-bit file back from 3.
        f->ResizeStorageFiles(7);
        EXPECT_EQ(f->GetValueFile()->GetLength(), 28u);
        EXPECT_EQ(f->GetNullFile()->GetLength(), 1u);
        // The table itself added only five records; slots 6 and 7 exist through the resize alone,
        // and no value was ever saved there.
        table.GoToRecord(7);
        EXPECT_EQ(f->GetSigned(), 0) << "grown slots read as zeros";
        EXPECT_FALSE(f->IsNull());
    }
}

// A NULL-bit file may be shorter than the record count asks for. Reading past its end must answer
// "not NULL" and keep the stored value, and setting a bit there must lengthen the file.
TEST_P(Storage, NullBitsPastTheEndOfTheFileAreNotNull) {
    TestObject object(4, 50, &db);
    TestTable table(&db, 4, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_SHORT("s", fbl::kFieldNullable), &object);
    f->SetNull();
    table.AddRecord();
    f->SetValueFromText("9");
    // The field keeps its current value from one AddRecord to the next, so records 2 to 10 all
    // hold 9 and only record 1 is NULL.
    for (int i = 0; i < 9; ++i) table.AddRecord();
    // One bit still takes a whole byte, which covers records 1 to 8. The bit of record 10 would be
    // in the second byte, now past the end.
    f->GetNullFile()->SetBitCount(1);
    // Ten slots of 2 bytes: the value file stays long enough for record 10, so only its NULL bit
    // is out of reach.
    f->GetValueFile()->SetLength(20);
    table.GoToRecord(1);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->GetSigned(), 0);
    table.GoToRecord(10);
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ(f->GetSigned(), 9);
    f->SetNull();
    // Saving a NULL has to store a set bit for record 10, and 10 bits round up to 2 bytes.
    f->SaveRecord(10);
    EXPECT_EQ(f->GetNullFile()->GetLength(), 2u) << "the bit file grows";
    // Clears the stored bit only; the field in memory learns of it through the load that follows.
    f->ClearNullBit(10);
    table.GoToRecord(10);
    EXPECT_FALSE(f->IsNull());
}

// One table number is used under every table kind, so the data file and the kind inside the file
// id are what must tell the files apart. The NULL bits have a kind of their own for each table
// kind.
TEST_P(Storage, FilesLiveWhereTheirTableKeepsThem) {
    for (const TableKindCase& k : kTableKinds) {
        SCOPED_TRACE(k.name);
        TestObject object(k.objectID, 50, &db);
        TestTable table(&db, 11, k.tableKind);
        table.Open();
        auto* f = table.Add(new BF_ULONG("u", fbl::kFieldNullable), &object);
        FBL_DataFile* expected = DataFileOfKind(db, k.tableKind);
        EXPECT_EQ(f->GetValueFile()->GetDataFile(), expected);
        EXPECT_EQ(f->GetNullFile()->GetDataFile(), expected);
        EXPECT_EQ(f->GetValueFile()->GetID(), TableFileID(11, k.tableKind, 1));
        EXPECT_EQ(f->GetNullFile()->GetID(), TableFileID(11, k.nullKind, 1));
        EXPECT_EQ(f->GetCatalogueItem() != 0, k.objectID > 0) << "temporary objects store no properties";
        // Removes the value file and the NULL-bit file but keeps the field's file objects, which
        // is why they can still be asked whether their files exist.
        f->DeleteStorageFiles();
        EXPECT_FALSE(f->GetValueFile()->Exists());
        EXPECT_FALSE(f->GetNullFile()->Exists());
    }
}

// A file id is made of table, kind and field number. When a field goes, the later ones must take
// over lower numbers while the kind of each file stays the same, and the stored values must
// follow.
TEST_P(Storage, RenumberingKeepsTheKind) {
    TestObject object(5, 50, &db);
    TestTable table(&db, 5, fbl::kUserTable);
    table.Open();
    for (int i = 0; i < 5; ++i) table.Add(new BF_BYTE(("f" + std::to_string(i)).c_str(), fbl::kFieldNullable), &object);
    FBL_BaseField* fifth = table.Field(5);
    fifth->SetValueFromText("42");
    table.AddRecord();
    // The files of number 4 must go before the fifth field moves there: a rename onto an id in use
    // raises, as the end of this test shows with number 3.
    table.Field(4)->DeleteStorageFiles();  // the fourth field goes
    table.GetFields().RemoveAt(4);
    fifth->RenumberFiles(4);
    EXPECT_EQ(fifth->GetValueFile()->GetID(), TableFileID(5, fbl::kUserTable, 4));
    EXPECT_EQ(fifth->GetNullFile()->GetID(), TableFileID(5, fbl::kKindNullBits, 4));
    // Read again from the renamed files, so that the value still held in memory from before the
    // move cannot satisfy the check.
    fifth->LoadRecord(1);
    EXPECT_EQ(TextOf(fifth), "42");
    // A rename onto a taken id raises instead of leaving stale ids.
    EXPECT_EQ(CodeOf([&] { fifth->RenumberFiles(3); }), fbl::kDataFileError);
    // The refused rename must leave the field on number 4, where its files really are.
    EXPECT_EQ(fifth->GetValueFile()->GetID(), TableFileID(5, fbl::kUserTable, 4));
}

// The record order of an Indexed field moves with its other files, whether
// the field holds the order object or only the stored file is left.
TEST_P(Storage, RenumberingMovesTheRecordOrder) {
    // Each round has its own table number, so the files left from the first round cannot answer
    // for the second.
    for (const bool keepObject : {true, false}) {
        SCOPED_TRACE(keepObject ? "order object held" : "stored file only");
        const uint32_t tableID = keepObject ? 21 : 22;
        TestObject object(5, 50, &db);
        TestTable table(&db, tableID, fbl::kUserTable);
        table.Open();
        table.Add(new BF_LONG("gone", fbl::kFieldIndexed), &object);
        auto* f = table.Add(new BF_LONG("moves", fbl::kFieldIndexed), &object);
        // In ascending order of value the records are 2 (3), 3 (5) and 1 (7). Positions in the
        // order count from 0, so position 1 holds record 3 and position 2 holds record 1.
        for (const char* v : {"7", "3", "5"}) {
            f->SetValueFromText(v);
            table.AddRecord();
        }
        // Passing true has the order built if there is none; the later call with false only asks
        // for what is there.
        ASSERT_NE(f->GetFieldOrder(true), nullptr);
        // Looks the order up by its id in the temporary data file instead of through the field, so
        // it gives an answer even when the field holds no order object.
        auto stored = [&](uint16_t number) {
            return FBL_EmbededFile(db.CreateTempFile(false), TableFileID(tableID, fbl::kKindOrder, number)).Exists();
        };
        ASSERT_TRUE(stored(2));
        // Drops the object and leaves the stored file, which puts the field in the second state:
        // the renumbering then has only the file to go by.
        if (!keepObject) f->GetDescriptor()->mOrder.Free();
        // Index, order and storage files of the first field all have to go, as any of them would
        // occupy an id under number 1 that the second field is about to take.
        table.Field(1)->DropIndex(true);
        table.Field(1)->DeleteStorageFiles();
        table.GetFields().RemoveAt(1);
        f->RenumberFiles(1);
        EXPECT_TRUE(stored(1));
        EXPECT_FALSE(stored(2));
        FBL_SM* order = f->GetFieldOrder(false);
        if (keepObject) {
            ASSERT_NE(order, nullptr) << "the moved order stays current";
            EXPECT_EQ(order->ReadValue(1), 3u);
            EXPECT_EQ(order->ReadValue(2), 1u);
        }
        // Dropping the index takes the record order with it, now under the new number.
        f->DropIndex(true);
        EXPECT_FALSE(stored(1));
        f->DeleteStorageFiles();
    }
}

// Entry r - 1 of both lists belongs to record r: the text written through the old type and the
// text the new type must give back. The tests read exactly three records, so each list needs three
// entries.
struct ChangeCase {
    uint8_t from;
    uint8_t to;
    std::vector<const char*> values;
    std::vector<const char*> expected;
};

// Conversions that lose something are pinned here too. A Double of -2.7 is cut to -2, and 70000 in
// a Short keeps its low 16 bits: 70000 - 65536 = 4464. A Medium of -1 is sign-extended into
// ULLong, giving 18446744073709551615, and 258 in a Byte leaves 2.
const std::vector<ChangeCase>& Changes() {
    static const std::vector<ChangeCase> cases = {
        {fbl::kTypeLong, fbl::kTypeDouble, {"-2", "70000", "0"}, {"-2", "70000", "0"}},
        {fbl::kTypeDouble, fbl::kTypeShort, {"-2.7", "70000", "1e20"}, {"-2", "4464", "-1"}},
        {fbl::kTypeMedium, fbl::kTypeULLong, {"-1", "5", "8388607"}, {"18446744073709551615", "5", "8388607"}},
        {fbl::kTypeByte, fbl::kTypeUMedium, {"255", "1", "0"}, {"255", "1", "0"}},
        {fbl::kTypeULLong, fbl::kTypeByte, {"258", "1", "18446744073709551615"}, {"2", "1", "255"}},
    };
    return cases;
}

// Runs each numeric change on each table kind. Records 1 to 3 hold the values and record 4 is
// NULL; they are checked on the changed field first and then on a new field of the new type after
// a reopen, which shows that the result was stored and not just held in memory.
TEST_P(Storage, TypeChangesKeepTheValuesAcrossReopen) {
    for (const TableKindCase& k : kTableKinds) {
        for (size_t c = 0; c < Changes().size(); ++c) {
            const ChangeCase& change = Changes()[c];
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(change.from) + " -> " + std::to_string(change.to));
            const uint32_t tableID = 100 + static_cast<uint32_t>(c);
            TestObject object(k.objectID, 50, &db);
            {
                TestTable table(&db, tableID, k.tableKind);
                table.Open();
                // An unchanged first field, so that the changed one is number 2 and a mix-up of
                // field numbers would show.
                table.Add(new BF_LONG("keep"), &object);
                FBL_BaseField* f = table.Add(CreateFieldByType("f", change.from), &object);
                f->SetFlags(fbl::kFieldNullable, true);
                for (const char* v : change.values) {
                    f->SetValueFromText(v);
                    table.AddRecord();
                }
                f->SetNull();
                table.AddRecord();
                // The change returns the field that now stands as number 2; the pointer to the old
                // one is not used after this.
                FBL_BaseField* changed = table.ChangeType(2, change.to);
                EXPECT_EQ(changed->GetType(), change.to);
                EXPECT_EQ(changed->GetValueFile()->GetID(), TableFileID(tableID, k.tableKind, 2));
                // The values are converted into a file of the copy kind, which must be gone once
                // it has taken the place of the value file.
                EXPECT_FALSE(FBL_EmbededFile(changed->GetValueFile()->GetDataFile(),
                                             TableFileID(tableID, fbl::kKindCopyValue, 2))
                                 .Exists());
                // Four records in the slot size of the new type: Long into Double gives 4 x 8 = 32
                // bytes.
                EXPECT_EQ(changed->GetValueFile()->GetLength(), 4u * changed->GetValueSize());
                for (uint32_t r = 1; r <= 3; ++r) {
                    table.GoToRecord(r);
                    EXPECT_EQ(TextOf(changed), change.expected[r - 1]) << r;
                }
                table.GoToRecord(4);
                EXPECT_TRUE(changed->IsNull()) << "NULL bits stay";
                // The fields' files are closed and the table destroyed before the reopen, so
                // nothing still refers to the data files being closed.
                for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
            }
            db.Reopen();
            TestTable table(&db, tableID, k.tableKind);
            table.Open();
            table.Add(new BF_LONG("keep"), &object);
            FBL_BaseField* f = table.Add(CreateFieldByType("f", change.to), &object);
            // This field is made from its type alone and not from the catalogue, so Nullable is
            // set by hand before the NULL bit of record 4 is read.
            f->SetFlags(fbl::kFieldNullable, false);
            for (uint32_t r = 1; r <= 3; ++r) {
                table.GoToRecord(r);
                EXPECT_EQ(TextOf(f), change.expected[r - 1]) << "after reopen, record " << r;
            }
            table.GoToRecord(4);
            EXPECT_TRUE(f->IsNull());
        }
    }
}

// A type change into a BLOB-family class writes every value into a new
// BLOB file of the field (kind 7, none left under the copy kind -4), and
// the values are there again after a reopen.
TEST_P(Storage, TypeChangesIntoBLOBFieldsKeepTheValues) {
    RegisterFieldClasses();
    const struct {
        uint8_t from;
        uint8_t to;
        std::vector<const char*> values;
        std::vector<std::string> expected;
    } cases[] = {
        {fbl::kTypeLong, fbl::kTypeBLOB, {"42", "-7", "100000"}, {"42", "-7", "100000"}},
        {fbl::kTypeString, fbl::kTypeText, {"abc", "a longer text", "z"}, {"abc", "a longer text", "z"}},
        {fbl::kTypeVarChar, fbl::kTypeText, {"hello", "", "world w"}, {"hello", "", "world w"}},
    };
    uint32_t tableID = 300;
    for (const auto& c : cases) {
        ++tableID;
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        TestObject object(4, 50, &db);
        // Returns an empty list when the field is not of the BLOB family. The comparison with
        // three expected texts then fails, with no null pointer followed.
        auto readAll = [&](TestTable& table, FBL_BaseField* field) {
            std::vector<std::string> out;
            auto* blob = dynamic_cast<BF_BLOB*>(field);
            if (!blob) return out;
            for (uint32_t r = 1; r <= 3; ++r) {
                table.GoToRecord(r);
                const std::vector<uint8_t> bytes = blob->ReadAll();
                out.emplace_back(bytes.begin(), bytes.end());
            }
            return out;
        };
        {
            TestTable table(&db, tableID, fbl::kUserTable);
            table.Open();
            table.Add(new BF_LONG("keep"), &object);
            FBL_BaseField* f = table.Add(CreateFieldByType("f", c.from), &object);
            for (const char* v : c.values) {
                f->SetValueFromText(v);
                table.AddRecord();
            }
            FBL_BaseField* changed = table.ChangeType(2, c.to);
            ASSERT_EQ(changed->GetType(), c.to);
            // The value file alone is not enough for these classes: the bytes are in the second
            // file. The assertion stops the test here because the next line uses the pointer.
            ASSERT_NE(changed->GetSecondFile(), nullptr);
            EXPECT_EQ(changed->GetSecondFile()->GetID(), TableFileID(tableID, fbl::kKindBLOB, 2));
            EXPECT_FALSE(
                FBL_EmbededFile(db.GetBLOBFile(), TableFileID(tableID, fbl::kKindCopyBLOB, 2)).Exists());
            EXPECT_EQ(readAll(table, changed), c.expected);
            // Another record's load frees no chain of the copy.
            table.GoToRecord(1);
            // Read a second time after moving back to record 1, to show that loading records did
            // not damage the stored values.
            EXPECT_EQ(readAll(table, changed), c.expected);
            for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
        }
        db.Reopen();
        TestTable table(&db, tableID, fbl::kUserTable);
        table.Open();
        table.Add(new BF_LONG("keep"), &object);
        // Made from the new type alone, so the values can only come from the files.
        FBL_BaseField* f = table.Add(CreateFieldByType("f", c.to), &object);
        EXPECT_EQ(readAll(table, f), c.expected) << "after reopen";
        for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
    }
}

// One type change under the fault loop: the field it changes (the second of
// its table), the class it changes into and where that class's copy goes.
struct FailingTypeChange {
    // Together with the name of the byte order this names the database of the fault loop; each
    // change has a prefix of its own.
    const char* prefix;
    uint32_t tableID;
    uint32_t records;
    uint32_t checkEvery;  // the stride of the records read back after a failure
    // Called once for every round, as each round gives the new field to a new table.
    std::function<FBL_BaseField*()> makeOld;
    // Must be the type that makeOld creates: it is what field 2 has to be after a failure, and the
    // type the files are reopened with.
    uint8_t oldType;
    uint8_t newType;
    bool copyInBLOBFile;  // else in the data file
    // The kind under which the unfinished copy is looked for after a failure.
    int16_t copyKind;
};

// Fails the n-th platform call (read, write, size change or flush) of the
// type change, for n = 1, 2, ... until the change completes: the error
// reaches the caller, the old values stay readable and the copy is removed,
// and after closing and reopening the field reads either all old or all new
// values.
void CheckFailingTypeChange(const ByteOrderCase& leg, const FailingTypeChange& c) {
    // Each round builds the database again, fills it, and runs the change with call n failing. It
    // then checks the field in place and once more after a reopen.
    RegisterFieldClasses();
    // Gives -29903 for record 1 and -26120 for record 40. The range of -30000 to 29999 fits a
    // Short, and whole numbers read the same in Short, Long, Double and Text, so one function
    // serves as the expected text before and after the change. Values repeat only from 60000
    // records on, so a swapped slot shows.
    auto oldText = [](uint32_t r) { return std::to_string(static_cast<int32_t>(r * 97 % 60000) - 30000); };
    auto textOf = [](FBL_BaseField* f) {
        if (auto* blob = dynamic_cast<BF_BLOB*>(f)) {
            const std::vector<uint8_t> bytes = blob->ReadAll();
            return std::string(bytes.begin(), bytes.end());
        }
        return TextOf(f);
    };
    // This field is only asked for its flag and never joins a table, so it is freed here.
    const bool nullable = std::unique_ptr<FBL_BaseField>(c.makeOld())->HasFlag(fbl::kFieldNullable);
    bool completed = false;
    uint32_t failures = 0;
    for (uint32_t n = 1; !completed; ++n) {
        // The loop ends only when a round completes; the limit turns a change that never does into
        // a failure instead of an endless run.
        ASSERT_LT(n, 5000u) << "the change never completes";
        SCOPED_TRACE("failing call " + std::to_string(n));
        TestDataBase fdb(std::string(c.prefix) + leg.name, leg.order);
        TestObject object(c.tableID, 50, &fdb);
        int32_t code = 0;
        {
            TestTable table(&fdb, c.tableID, fbl::kUserTable);
            table.Open();
            table.Add(new BF_LONG("keep"), &object);
            FBL_BaseField* f = table.Add(c.makeOld(), &object);
            for (uint32_t r = 1; r <= c.records; ++r) {
                f->SetValueFromText(oldText(r).c_str());
                table.AddRecord();
            }
            // Everything pending from the setup is written first, so that the calls counted from
            // here on belong to the type change and a small n does not hit a leftover write.
            for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->Flush();
            table.GetRecordFile()->Flush();
            fdb.Flush();
            code = CodeWithFailingCall(n, &completed, [&] { table.ChangeType(2, c.newType); });
            // A round ends in one of three ways: completed with no call failing, failed with a
            // code, or neither, when a call failed but no error reached the caller. The last has
            // no checks here and is judged after the reopen.
            if (completed) {
                EXPECT_EQ(code, 0);
            } else if (code != 0) {
                ++failures;
                // The old field must still be, or be again, number 2 of the table after the error.
                EXPECT_EQ(table.Field(2)->GetType(), c.oldType);
                FBL_DataFile* copyFile = c.copyInBLOBFile ? fdb.GetBLOBFile() : fdb.GetDataFile();
                EXPECT_FALSE(FBL_EmbededFile(copyFile, TableFileID(c.tableID, c.copyKind, 2)).Exists())
                    << "the copy is removed";
                // Only every checkEvery-th record is read here to keep the many rounds short;
                // after the reopen all of them are read.
                for (uint32_t r = 1; r <= c.records; r += c.checkEvery) {
                    table.GoToRecord(r);
                    EXPECT_EQ(TextOf(table.Field(2)), oldText(r)) << r;
                }
            }
            for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
        }
        fdb.Reopen();
        TestTable table(&fdb, c.tableID, fbl::kUserTable);
        table.Open();
        table.Add(new BF_LONG("keep"), &object);
        // Code 0 means that the caller was told the change succeeded, even if some call failed on
        // the way, so the files must then read as the new type. Any other code means the old type.
        FBL_BaseField* f = table.Add(CreateFieldByType("f", code ? c.oldType : c.newType), &object);
        if (nullable) f->SetFlags(fbl::kFieldNullable, false);
        // Wrong records are counted and reported once a round, rather than as one failure for each
        // of up to 400 records.
        uint32_t wrong = 0;
        for (uint32_t r = 1; r <= c.records; ++r) {
            table.GoToRecord(r);
            if (textOf(f) != oldText(r)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << (code ? "old" : "new") << " values after reopen, code " << code;
        for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
    }
    // Guards the loop itself: if hardly any round failed with an error, the checks for failures
    // would have passed without being run.
    EXPECT_GT(failures, 3u);
}

// The same fault loop for a change into a BLOB-family class, whose values
// go into a new BLOB file besides the new value file.
TEST_P(Storage, ATypeChangeIntoTextThatFailsKeepsTheOldValues) {
    // Forty Long values become Text. The copy to be cleared away is looked for in the BLOB file,
    // and records 1, 8, 15, 22, 29 and 36 are read after each failure.
    CheckFailingTypeChange(GetParam(), {"fsblob", 31, 40, 7, [] { return new BF_LONG("f"); }, fbl::kTypeLong,
                                        fbl::kTypeText, true, fbl::kKindCopyBLOB});
}

// The eleven numeric fields of one table: added, loaded, updated and read
// back across close and reopen, with NULLs, properties and headers.
const uint8_t kElevenTypes[] = {fbl::kTypeByte,  fbl::kTypeShort, fbl::kTypeUShort, fbl::kTypeMedium,
                                fbl::kTypeUMedium, fbl::kTypeLong, fbl::kTypeULong, fbl::kTypeLLong,
                                fbl::kTypeULLong, fbl::kTypeFloat, fbl::kTypeDouble};

// Record 1 gives -23, and 23 for the unsigned types, which take the magnitude; record 2 gives 14.
// Float and Double add ".5", so record 1 is -23.5, a fraction that binary holds exactly and that
// would be lost if the value passed through an integer.
std::string ValueFor(uint8_t type, uint32_t record) {
    // Distinct, sign-varying values in every type's range.
    int64_t v = static_cast<int64_t>(record) * 37 - 60;
    bool isUnsigned = type == fbl::kTypeByte || type == fbl::kTypeUShort || type == fbl::kTypeUMedium ||
                      type == fbl::kTypeULong || type == fbl::kTypeULLong;
    if (isUnsigned && v < 0) v = -v;
    if (type == fbl::kTypeFloat || type == fbl::kTypeDouble) return std::to_string(v) + ".5";
    return std::to_string(v);
}

// The stream is written under this id before the reopen and must be found under the same id after
// it.
constexpr uint64_t kStructureStreamID = 0x0000001500080000ull;

TEST_P(Storage, ElevenNumericFieldsAcrossReopen) {
    TestObject object(21, 50, &db);
    const uint32_t kRecords = 12;
    // The catalogue items outlive the first table: after the reopen they are all that the fields
    // are rebuilt from.
    std::vector<uint32_t> items;
    {
        TestTable table(&db, 21, fbl::kUserTable);
        table.Open();
        for (uint8_t type : kElevenTypes) {
            FBL_BaseField* f = CreateFieldByType(("n" + std::to_string(type)).c_str(), type);
            f->SetFlags(fbl::kFieldNullable, false);
            table.Add(f, &object);
            items.push_back(f->GetCatalogueItem());
        }
        for (uint32_t r = 1; r <= kRecords; ++r) {
            for (uint32_t i = 1; i <= 11; ++i) {
                FBL_BaseField* f = table.Field(i);
                // Spreads the NULLs over records and fields: record 1 has them in fields 4 and 9,
                // record 2 in fields 3 and 8.
                if ((r + i) % 5 == 0) {
                    f->SetNull();
                } else {
                    f->SetValueFromText(ValueFor(f->GetType(), r).c_str());
                }
            }
            EXPECT_EQ(table.AddRecord(), r);
        }
        // Updates: every third record gets new values.
        for (uint32_t r = 3; r <= kRecords; r += 3) {
            table.GoToRecord(r);
            // Also replaces the NULLs of these records: field 2 of record 3 was NULL, as 3 + 2 =
            // 5, and now holds the value for 103.
            for (uint32_t i = 1; i <= 11; ++i) table.Field(i)->SetValueFromText(ValueFor(table.Field(i)->GetType(), r + 100).c_str());
            table.UpdateRecord(false);
        }
        // The structure copy: every field's header in a stream.
        FBL_FileStream stream(db.GetDescriptionFile(), kStructureStreamID);
        stream.Create();
        stream.Open();
        // The headers follow each other with no count or separator from the test, so they must be
        // loaded in the same order and number.
        for (uint32_t i = 1; i <= 11; ++i) table.Field(i)->SaveHeader(&stream);
        stream.Close();
        for (uint32_t i = 1; i <= 11; ++i) table.Field(i)->CloseStorageFiles();
    }
    db.Reopen();
    {
        FBL_FileStream stream(db.GetDescriptionFile(), kStructureStreamID);
        stream.Open();
        for (uint8_t type : kElevenTypes) {
            std::unique_ptr<FBL_BaseField> f(FBL_BaseField::LoadFieldFromStream(&stream));
            EXPECT_EQ(f->GetType(), type);
            EXPECT_EQ(std::string(f->GetName().c_str()), "n" + std::to_string(type));
            // The test sets only Nullable; Stored has been added by the time the header is saved.
            EXPECT_EQ(f->GetFlags(), fbl::kFieldNullable | fbl::kFieldStored);
        }
        stream.Close();
    }
    TestTable table(&db, 21, fbl::kUserTable);
    table.Open();
    EXPECT_EQ(table.GetRecordCount(), kRecords);
    // The items are in field order, so adding them in turn gives every field its old number and
    // with it its old files.
    for (uint32_t item : items) {
        FBL_BaseField* f = FBL_BaseField::MakeFieldFromDescription(&db.catalogue, item);
        ASSERT_TRUE(f);
        // Nullable is not set by hand here: it has to come from the catalogue.
        EXPECT_TRUE(f->HasFlag(fbl::kFieldNullable));
        table.Add(f, &object);
        // Adding a field that already has a catalogue item must keep it, not make a second one.
        EXPECT_EQ(f->GetCatalogueItem(), item);
    }
    for (uint32_t r = 1; r <= kRecords; ++r) {
        table.GoToRecord(r);
        for (uint32_t i = 1; i <= 11; ++i) {
            FBL_BaseField* f = table.Field(i);
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(f->GetType()));
            // Checked before the NULL pattern, since the updated records lost their NULLs: without
            // it, field 2 of record 3 would be expected to be NULL.
            bool updated = r % 3 == 0;
            if (!updated && (r + i) % 5 == 0) {
                EXPECT_TRUE(f->IsNull());
                continue;
            }
            EXPECT_FALSE(f->IsNull());
            // The expected text goes through a field of the same type, so that range and
            // formatting act on both sides alike. Record 11 gives 347, for example, which a Byte
            // cannot hold. The field joins no table and is freed here.
            auto expected = std::unique_ptr<FBL_BaseField>(CreateFieldByType("e", f->GetType()));
            expected->SetValueFromText(ValueFor(f->GetType(), updated ? r + 100 : r).c_str());
            EXPECT_EQ(TextOf(f), TextOf(expected.get()));
        }
    }
}

// A numeric change, with more records than one block of each file holds.
TEST_P(Storage, ATypeChangeThatFailsKeepsTheOldValues) {
    // The 400 records take 800 bytes as Short and 3,200 as Double. A stride of 37 reads 11 of them
    // after each failure, from record 1 to record 371.
    CheckFailingTypeChange(GetParam(),
                           {"fsfault", 30, 400, 37, [] { return new BF_SHORT("f", fbl::kFieldNullable); },
                            fbl::kTypeShort, fbl::kTypeDouble, false, fbl::kKindCopyValue});
}

// Fails the n-th platform call of making a field Nullable on a table with
// records: on an error the flags and the catalogue stay as they were; once
// it completes, both say Nullable and every record reads as not NULL.
TEST_P(Storage, AFailedNullableChangeLeavesFlagsAndCatalogue) {
    bool completed = false;
    uint32_t refused = 0;
    for (uint32_t n = 1; !completed; ++n) {
        ASSERT_LT(n, 1000u);
        SCOPED_TRACE("failing call " + std::to_string(n));
        TestDataBase fdb(std::string("fsnull") + GetParam().name, GetParam().order);
        TestObject object(31, 50, &fdb);
        TestTable table(&fdb, 31, fbl::kUserTable);
        table.Open();
        FBL_BaseField* f = table.Add(new BF_LONG("f"), &object);
        // The field is not Nullable yet, so there is no NULL-bit file; the change has to make one
        // for 3,000 records, which is 375 bytes.
        for (uint32_t r = 1; r <= 3000; ++r) table.AddRecord();
        f->Flush();
        table.GetRecordFile()->Flush();
        fdb.Flush();
        const uint16_t before = f->GetFlags();
        const int32_t code = CodeWithFailingCall(n, &completed, [&] {
            f->SetFlags(fbl::kFieldNullable, true);
            // Flushed inside the counted call, so that the writes of the new file can fail too and
            // not only those made by the flag change.
            f->GetNullFile()->Flush();
        });
        const std::string stored = fdb.catalogue.Value(f->GetCatalogueItem(), fbl::kPropertyNullable);
        // An error alone does not mean that the change was refused, as it may come from the flush
        // after the flags were set. Only unchanged flags do, and then the catalogue must agree and
        // no NULL-bit file may be attached.
        if (code != 0 && f->GetFlags() == before) {
            ++refused;
            EXPECT_EQ(stored, "0");
            EXPECT_EQ(f->GetNullFile(), nullptr);
        } else {
            // The failure came after the change (the flush of the new file).
            EXPECT_TRUE(f->HasFlag(fbl::kFieldNullable));
            EXPECT_EQ(stored, "1");
        }
        if (completed) {
            EXPECT_EQ(code, 0);
            // The last record, whose bit is in the last byte of the new file.
            table.GoToRecord(3000);
            EXPECT_FALSE(f->IsNull());
        }
    }
    // At least one round must have been refused, or the first branch would never have been tested.
    EXPECT_GT(refused, 0u);
}

// Compares the raw bytes of the files with stored ones for the same byte order, so a change of the
// stored format shows even when writing and reading still agree with each other.
TEST_P(Storage, StoredBytesMatchTheCommittedFixture) {
    auto fixture = ReadFixture(std::string("numeric-table-") + GetParam().name + ".hex");
    // Three value files, the NULL bits of fields 1 and 3, and the record file.
    ASSERT_EQ(fixture.size(), 6u);
    TestObject object(2, 50, &db);
    {
        TestTable table(&db, 2, fbl::kUserTable);
        table.Open();
        FBL_BaseField* medium = table.Add(new BF_Medium("m", fbl::kFieldNullable), &object);
        FBL_BaseField* number = table.Add(new BF_LONG("l"), &object);
        FBL_BaseField* real = table.Add(new BF_DOUBLE("d", fbl::kFieldNullable), &object);
        // A null pointer stands for NULL, so it may appear only in the first and third columns. In
        // hexadecimal 258 is 0102 and 16909060 is 01020304: every byte differs, so a wrong byte
        // order cannot go unseen.
        const char* rows[3][3] = {{"1", "258", "0.5"}, {nullptr, "-2", nullptr}, {"-1", "16909060", "-2"}};
        FBL_BaseField* fields[3] = {medium, number, real};
        for (auto& row : rows) {
            for (int i = 0; i < 3; ++i) {
                if (row[i]) {
                    fields[i]->SetValueFromText(row[i]);
                } else {
                    fields[i]->SetNull();
                }
            }
            table.AddRecord();
        }
        // Closed before the reopen, so that the bytes compared come from the files and not from
        // these objects.
        for (FBL_BaseField* f : fields) f->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    FBL_DataFile& data = *db.GetDataFile();
    for (uint16_t i = 1; i <= 3; ++i)
        EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kUserTable, i)), fixture["values" + std::to_string(i)]) << i;
    EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kKindNullBits, 1)), fixture["nulls1"]);
    EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kKindNullBits, 3)), fixture["nulls3"]);
    // Field number 0 is the table's own record file; the fields count from 1.
    EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kUserTable, 0)), fixture["records"]);
    EXPECT_FALSE(FBL_EmbededFile(&data, TableFileID(2, fbl::kKindNullBits, 2)).Exists()) << "not Nullable";
}

// Runs every test above once for each byte order. The name of the order becomes the end of the
// test name, so it has to consist of characters that GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(BothOrders, Storage, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
