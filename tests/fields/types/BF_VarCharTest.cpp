// The VarChar field: values through the field into its VarChar file (NULL
// as an empty item, cut at the maximum, text bytes in the file's character
// set), a new maximum length up and down, String <-> VarChar type changes
// on user, system and temporary tables, the former page format converted
// through the key, re-enciphering, the diagnosis texts, the first error of
// a resize whose close fails too, and a fault loop
// over the type change; across reopen in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/types/BF_VarChar.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

std::string NextName(const char* order) {
    static int counter = 0;
    return "vc" + std::to_string(++counter) + order;
}

std::string Text(FBL_BaseField* f) { return reinterpret_cast<const char*>(f->GetValuePointer()); }

// The raw item of a record, as the file holds it.
std::string Item(BF_VarChar* f, uint32_t record) {
    char buffer[6000];
    uint32_t n = f->GetVarCharFile()->ReadValue(record, buffer, sizeof buffer);
    return std::string(buffer, n);
}

FBL_EncryptionKeyPtr Key(const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); }

class VarChar : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    VarChar() : db(NextName(GetParam().name), GetParam().order) {}
    bool Swapped() { return db.GetDataFile()->IsSwapped(); }

    EngineCaches caches;
    TestDataBase db;
};

TEST_P(VarChar, ValuesGoThroughTheFieldIntoItsItems) {
    TestObject object(2, 50, &db);
    const std::string longText(25, 'x');
    // E9 is a letter with an accent in the machine's character set.
    const char* rows[] = {"abc", "", nullptr, longText.c_str(), "caf\xE9"};
    {
        TestTable table(&db, 2, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", 20, fbl::kFieldNullable), &object);
        EXPECT_EQ(f->GetValueFile()->GetID(), TableFileID(2, fbl::kUserTable, 1));
        EXPECT_EQ(f->GetSecondFile()->GetID(), TableFileID(2, fbl::kKindVarCharReference, 1));
        EXPECT_EQ(f->GetVarCharFile()->GetPageSize(), 1024u);
        for (const char* row : rows) {
            if (row) {
                f->SetString(row);
            } else {
                f->SetNull();
            }
            table.AddRecord();
        }
        EXPECT_EQ(Item(f, 1), "abc");
        EXPECT_EQ(Item(f, 2), "") << "an empty text is an empty item";
        EXPECT_EQ(Item(f, 3), "") << "NULL is an empty item";
        EXPECT_EQ(Item(f, 4), std::string(20, 'x')) << "cut at the maximum length";
        uint8_t accent = 0xE9;
        if (Swapped()) BF_STRING::TranslateTextOut(&accent, &accent, 1);
        EXPECT_EQ(Item(f, 5), std::string("caf") + static_cast<char>(accent)) << "the file's character set";
        // A given buffer gets the text and a terminator; a part read stops
        // at its length.
        char buffer[21];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(f->LoadRecord(1, buffer), 3u);
        EXPECT_STREQ(buffer, "abc");
        EXPECT_EQ(f->LoadRecordPart(4, buffer, 5), 5u);
        EXPECT_STREQ(buffer, "xxxxx");
        f->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    TestTable table(&db, 2, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 20, fbl::kFieldNullable), &object);
    const char* expected[] = {"abc", "", "", "xxxxxxxxxxxxxxxxxxxx", "caf\xE9"};
    for (uint32_t r = 1; r <= 5; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(Text(f), expected[r - 1]) << r;
        EXPECT_EQ(f->IsNull(), r == 3) << r;
    }
    // An update that shortens a value to a prefix saves it.
    table.GoToRecord(1);
    f->SetString("ab");
    table.UpdateRecord(true);
    EXPECT_EQ(table.changedSaves, 1);
    EXPECT_EQ(Item(f, 1), "ab");
    // Clearing a NULL bit leaves an empty value.
    f->ClearNullBit(3);
    table.GoToRecord(3);
    EXPECT_FALSE(f->IsNull());
    EXPECT_EQ(Text(f), "");
    FBL_String report;
    EXPECT_TRUE(f->Diagnose(&report, true));
    f->CloseStorageFiles();
}

// The field's defragmentation rewrites its index and its VarChar file in
// page order; every value reads back, through the file and the index.
TEST_P(VarChar, DefragmentationPutsTheValuePagesInOrder) {
    TestObject object(2, 50, &db);
    TestTable table(&db, 2, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 500, fbl::kFieldIndexed), &object);
    std::vector<std::string> model;
    for (uint32_t r = 1; r <= 60; ++r) {
        model.push_back(std::string(30, static_cast<char>('a' + r % 26)) + std::to_string(r));
        f->SetString(model.back().c_str());
        table.AddRecord();
        f->InsertKeyIntoIndex(0, nullptr, nullptr, true);
    }
    for (uint32_t r : {3u, 11u, 19u, 27u, 35u}) {
        table.GoToRecord(r);
        model[r - 1] = std::string(300, 'z') + std::to_string(r);
        f->SetString(model[r - 1].c_str());
        table.UpdateRecord(false);
    }
    FBL_VarCharFile* values = f->GetVarCharFile();
    auto disorder = [&] {
        values->Open();
        const uint32_t d = values->GetInventory().GetDisorderPercent();
        values->Close();
        return d;
    };
    ASSERT_GT(disorder(), 0u);
    f->DefragmentIndex(0);
    EXPECT_EQ(disorder(), 0u);
    for (uint32_t r = 1; r <= 60; ++r) {
        table.GoToRecord(r);
        ASSERT_EQ(Text(f), model[r - 1]) << r;
        std::unique_ptr<FBL_BitSet> found(f->FindEqual(model[r - 1].c_str()));
        ASSERT_TRUE(found && found->Include(r)) << r;
    }
    FBL_String report;
    EXPECT_TRUE(f->Diagnose(&report, true)) << report.c_str();
}

TEST_P(VarChar, ADamagedLongItemLoadsItsFirstBytes) {
    TestObject object(3, 50, &db);
    TestTable table(&db, 3, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 20), &object);
    f->SetString("short");
    table.AddRecord();
    const std::string item(25, 'q');
    f->GetVarCharFile()->WriteValue(1, item.data(), 25);
    table.GoToRecord(1);
    EXPECT_EQ(Text(f), std::string(20, 'q'));
    f->CloseStorageFiles();
}

TEST_P(VarChar, ANewMaximumLengthRewritesTheValues) {
    TestObject object(4, 50, &db);
    {
        TestTable table(&db, 4, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", 20, fbl::kFieldIndexed), &object);
        f->SetCatalogueItem(db.catalogue.AddItem(0, 1));
        for (const char* v : {"abcdefghijklmnop", "xy", "0123456789A"}) {
            f->SetString(v);
            table.AddRecord();
        }
        table.GoToRecord(2);
        f->SetMaxLength(10, true);
        EXPECT_EQ(db.catalogue.Value(f->GetCatalogueItem(), fbl::kPropertyMaxLength), "10");
        EXPECT_EQ(Text(f), "xy") << "the current value stays";
        EXPECT_EQ(f->GetVarCharFile()->GetPageSize(), 1024u);
        EXPECT_EQ(Item(f, 1), "abcdefghij");
        EXPECT_EQ(Item(f, 3), "0123456789");
        EXPECT_FALSE(FBL_EmbededFile(db.GetDataFile(), TableFileID(4, fbl::kKindCopyValue, 1)).Exists());
        EXPECT_FALSE(FBL_EmbededFile(db.GetDataFile(), TableFileID(4, fbl::kKindCopyBLOB, 1)).Exists());
        std::unique_ptr<FBL_BitSet> found(f->FindEqual("0123456789"));
        EXPECT_TRUE(found->Include(3)) << "the index follows the cut values";
        f->SetMaxLength(1000, true);
        EXPECT_EQ(f->GetVarCharFile()->GetPageSize(), 2048u);
        f->SetString(std::string(900, 'w').c_str());
        table.AddRecord();
        f->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    TestTable table(&db, 4, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 1000), &object);
    EXPECT_EQ(f->GetVarCharFile()->GetPageSize(), 2048u);
    const std::string expected[] = {"abcdefghij", "xy", "0123456789", std::string(900, 'w')};
    for (uint32_t r = 1; r <= 4; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(Text(f), expected[r - 1]) << r;
    }
    f->CloseStorageFiles();
}

// A maximum length up to the largest page of 16-bit offsets (32,764) holds
// whole values through the field and a reopen, where the cache's blocks hold
// such a page; one byte more is refused (349) and the field keeps its length
// and values.
TEST(VarCharLength, UpToTheLargestPageTheFieldHoldsWholeValues) {
    EngineCaches caches(1024 * 1024);
    for (const ByteOrderCase& order : kBothByteOrders) {
        SCOPED_TRACE(order.name);
        TestDataBase db(NextName(order.name), order.order);
        TestObject object(5, 50, &db);
        const uint16_t longest = FBL_VarCharFile::kMaxLength;
        const std::string values[] = {std::string(longest, 'L'), "short", std::string(5117, 'm')};
        {
            TestTable table(&db, 5, fbl::kUserTable);
            table.Open();
            auto* f = table.Add(new BF_VarChar("v", 20), &object);
            f->SetCatalogueItem(db.catalogue.AddItem(0, 1));
            f->SetString("before");
            table.AddRecord();
            f->SetMaxLength(longest, true);
            EXPECT_EQ(f->GetVarCharFile()->GetPageSize(), 65536u);
            for (const std::string& v : values) {
                f->SetString(v.c_str());
                table.AddRecord();
            }
            EXPECT_EQ(CodeOf([&] { f->SetMaxLength(longest + 1, true); }), fbl::kCannotCreateField);
            EXPECT_EQ(f->GetMaxLength(), longest);
            EXPECT_EQ(db.catalogue.Value(f->GetCatalogueItem(), fbl::kPropertyMaxLength), std::to_string(longest));
            table.GoToRecord(2);
            EXPECT_EQ(Text(f), values[0]);
            f->CloseStorageFiles();
            table.GetRecordFile()->Close();
        }
        db.Reopen();
        TestTable table(&db, 5, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", longest), &object);
        table.GoToRecord(1);
        EXPECT_EQ(Text(f), "before");
        for (uint32_t r = 2; r <= 4; ++r) {
            table.GoToRecord(r);
            EXPECT_EQ(Text(f), values[r - 2]) << r;
        }
        FBL_String report;
        EXPECT_TRUE(f->Diagnose(&report, true)) << report.c_str();
        f->CloseStorageFiles();
    }
}

// Sizing opens the VarChar file for the new record count, flushes it and
// closes it again; in flush mode the close writes too. When the sizing's
// first platform call fails and the close's writes fail after it with
// another error, the first error is the one that reaches the caller.
TEST_P(VarChar, AFailedResizeReportsItsOwnErrorWhenTheCloseFailsToo) {
    constexpr int32_t kFirstError = -39;
    constexpr int32_t kCloseError = -34;
    TestObject object(5, 50, &db);
    TestTable table(&db, 5, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 20), &object);
    for (const char* v : {"abc", "de", "fgh"}) {
        f->SetString(v);
        table.AddRecord();
    }
    f->CloseStorageFiles();
    f->GetVarCharFile()->SetFlushMode(true);

    f->ResizeStorageFiles(4);  // the file's header is in the cache from now on

    FaultPlan plan;
    plan.failCallAt = 1;
    plan.callError = kFirstError;
    plan.failWriteAt = 1;  // and every write after it: the close's
    plan.writeError = kCloseError;
    plan.failEveryWriteFromThen = true;
    SetFaultPlan(&plan);
    int32_t code = 0;
    try {
        f->ResizeStorageFiles(5);
    } catch (const xFBL_Exception& e) {
        code = e.GetCode();
    }
    const FaultCounts counts = GetFaultCounts();
    SetFaultPlan(nullptr);
    EXPECT_GT(counts.writes, 1u) << "the close wrote after the failure";
    EXPECT_EQ(code, kFirstError);
    f->GetVarCharFile()->SetFlushMode(false);
}

TEST_P(VarChar, StringAndVarCharChangeIntoEachOtherOnEveryTableKind) {
    for (const TableKindCase& k : kTableKinds) {
        SCOPED_TRACE(k.name);
        const uint32_t tableID = 10 + static_cast<uint32_t>(&k - kTableKinds);
        TestObject object(k.objectID, 50, &db);
        const char* values[] = {"one", "", "three \xE9", "four", "five"};
        auto expectValues = [&](TestTable& table, FBL_BaseField* f, const char* when) {
            for (uint32_t r = 1; r <= 5; ++r) {
                table.GoToRecord(r);
                EXPECT_EQ(Text(f), values[r - 1]) << when << ", record " << r;
            }
        };
        {
            TestTable table(&db, tableID, k.tableKind);
            table.Open();
            table.Add(new BF_LONG("keep"), &object);
            FBL_BaseField* f = table.Add(new BF_STRING("f", 30, fbl::kFieldNullable), &object);
            for (const char* v : values) {
                static_cast<BF_STRING*>(f)->SetString(v);
                table.AddRecord();
            }
            f->SetNull();
            table.AddRecord();
            auto* changed = static_cast<BF_VarChar*>(table.ChangeType(2, fbl::kTypeVarChar));
            FBL_DataFile* file = DataFileOfKind(db, k.tableKind);
            EXPECT_EQ(changed->GetValueFile()->GetID(), TableFileID(tableID, k.tableKind, 2));
            EXPECT_EQ(changed->GetSecondFile()->GetID(), TableFileID(tableID, k.referenceKind, 2));
            EXPECT_EQ(changed->GetMaxLength(), 30u);
            for (int16_t temporary : {fbl::kKindCopyValue, fbl::kKindCopyBLOB, fbl::kKindRetiredValue})
                EXPECT_FALSE(FBL_EmbededFile(file, TableFileID(tableID, temporary, 2)).Exists()) << temporary;
            FBL_VarCharFile* values2 = changed->GetVarCharFile();
            values2->Page().LocatePage(1);
            EXPECT_EQ(values2->Page().GetItemCount(), 6u) << "one item per record";
            expectValues(table, changed, "changed");
            table.GoToRecord(6);
            EXPECT_TRUE(changed->IsNull()) << "NULL bits stay";
            for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
            table.GetRecordFile()->Close();
        }
        db.Reopen();
        {
            TestTable table(&db, tableID, k.tableKind);
            table.Open();
            table.Add(new BF_LONG("keep"), &object);
            auto* f = table.Add(new BF_VarChar("f", 30, fbl::kFieldNullable), &object);
            expectValues(table, f, "after reopen");
            // And back into a String field: fixed slots again, no reference file.
            FBL_BaseField* back = table.ChangeType(2, fbl::kTypeString);
            EXPECT_EQ(back->GetSecondFile(), nullptr);
            EXPECT_FALSE(FBL_EmbededFile(DataFileOfKind(db, k.tableKind), TableFileID(tableID, k.referenceKind, 2)).Exists());
            EXPECT_EQ(back->GetValueFile()->GetLength(), 6u * 31u);
            expectValues(table, back, "back");
            for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
            table.GetRecordFile()->Close();
        }
        db.Reopen();
        TestTable table(&db, tableID, k.tableKind);
        table.Open();
        table.Add(new BF_LONG("keep"), &object);
        auto* f = table.Add(new BF_STRING("f", 30, fbl::kFieldNullable), &object);
        table.GoToRecord(3);
        EXPECT_EQ(Text(f), values[2]);
        table.GoToRecord(6);
        EXPECT_TRUE(f->IsNull());
        f->CloseStorageFiles();
    }
}

TEST_P(VarChar, DiagnosisTexts) {
    TestObject object(5, 50, &db);
    TestTable table(&db, 5, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 20), &object);
    FBL_String report;
    EXPECT_TRUE(f->Diagnose(&report, true));
    // An empty table whose VarChar file still has two data pages.
    f->GetVarCharFile()->SetRecordCount(1);
    f->GetVarCharFile()->Page().AppendItemsOnNewPages(1, 2);
    FBL_String problems;
    EXPECT_FALSE(f->DiagnoseEmptyTable(&problems, true));
    EXPECT_STREQ(problems.c_str(), "(!) Table is empty but VarChar file has 2logical pages.\n");
    f->GetVarCharFile()->SetRecordCount(0);
    f->SetString("abc");
    table.AddRecord();
    // A wrong reference entry.
    f->GetVarCharFile()->SetFirstRecord(2, 7);
    f->GetVarCharFile()->Page().Release();
    problems = FBL_String();
    EXPECT_FALSE(f->DiagnoseRecordCount(&problems, true));
    EXPECT_NE(std::string(problems.c_str()).find("(!) RefFile is not correct. Must be rebuilt.\n"), std::string::npos)
        << problems.c_str();
    f->CloseStorageFiles();
}

// Sizing at open trusts the chain of reference entries and item counts: a
// last page whose reference entry is lost (0) or stale (past its place)
// would be sized into empty items, or cut with the stored values on it. The
// open reports the damage (351) and changes nothing; with the entry right
// again every value is there.
TEST_P(VarChar, SizingAFileWhosePagesDoNotChainIsRefused) {
    const uint32_t kRecords = 120;  // several data pages
    auto valueOf = [](uint32_t r) { return std::to_string(r * 104729) + std::string(r % 19, 'q'); };
    const struct {
        const char* name;
        int64_t shift;  // the entry's error; 0 stands for a lost entry
    } cases[] = {{"lost", 0}, {"stale", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestObject object(9, 50, &db);
        TestTable table(&db, 9, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", 40), &object);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            f->SetString(valueOf(r).c_str());
            table.AddRecord();
        }
        FBL_VarCharFile* file = f->GetVarCharFile();
        ASSERT_GE(file->GetLogicalPageCount(), 3u);
        file->Page().Release();
        const uint32_t last = file->GetInventory().GetPhysical(file->GetLogicalPageCount());
        const uint32_t right = file->GetFirstRecord(last);
        file->SetFirstRecord(last, c.shift == 0 ? 0 : static_cast<uint32_t>(right + c.shift));
        f->Flush();
        f->CloseStorageFiles();
        EXPECT_EQ(CodeOf([&] { f->ResizeStorageFiles(kRecords); }), fbl::kCorruptedVarChar);
        f->OpenStorageFiles();
        file->Page().Release();
        file->SetFirstRecord(last, right);
        f->CloseStorageFiles();
        f->ResizeStorageFiles(kRecords);
        f->OpenStorageFiles();
        for (uint32_t r = 1; r <= kRecords; ++r) {
            table.GoToRecord(r);
            ASSERT_EQ(Text(f), valueOf(r)) << r;
        }
        EXPECT_EQ(file->GetRecordCount(), kRecords);
        FBL_String report;
        EXPECT_TRUE(f->DiagnoseRecordCount(&report, true)) << report.c_str();
        f->CloseStorageFiles();
        f->DeleteStorageFiles();
        table.GetRecordFile()->Close();
        table.GetRecordFile()->Delete();
    }
}

// A new maximum length writes new files and renames them into place one
// after the other: a process that dies between the renames leaves the new
// values beside a reference file that is not theirs (the old one, or a new
// empty one). The first open makes the reference file again from the pages
// (the new file carries the header's mark until then), so every value reads.
TEST_P(VarChar, TheReferenceFileOfANewMaximumLengthIsMadeAgainAtItsFirstOpen) {
    TestObject object(12, 50, &db);
    auto valueOf = [](uint32_t r) { return std::string(20 + r % 50, static_cast<char>('a' + r % 26)); };
    {
        TestTable table(&db, 12, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", 120), &object);
        for (uint32_t r = 1; r <= 150; ++r) {
            f->SetString(valueOf(r).c_str());
            table.AddRecord();
        }
        f->SetMaxLength(60, false);
        f->Flush();
        f->CloseStorageFiles();
        // Entries that name no page right.
        FBL_EmbededFile* ref = f->GetSecondFile();
        ref->Open();
        const std::vector<uint8_t> zeros(static_cast<size_t>(ref->GetLength()), 0);
        ref->SetPosition(0);
        ref->Write(zeros.data(), static_cast<uint32_t>(zeros.size()));
        ref->Flush();
        ref->Close();
        table.GetRecordFile()->Flush();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    TestTable table(&db, 12, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 60), &object);
    for (uint32_t r = 1; r <= 150; ++r) {
        table.GoToRecord(r);
        ASSERT_EQ(Text(f), valueOf(r).substr(0, 60)) << r;
    }
    FBL_String report;
    EXPECT_TRUE(f->DiagnoseRecordCount(&report, true)) << report.c_str();
    f->CloseStorageFiles();
}

// Writes the loaded data pages over in the former layout (u32 count at the
// end, u32 offsets from size - 8 down).
void MakeFormerPages(FBL_VarCharFile& file, bool swap) {
    const uint32_t size = file.GetPageSize();
    for (uint32_t logical = 1; logical <= file.GetLogicalPageCount(); ++logical) {
        file.Page().Load(logical);
        const uint32_t physical = file.GetInventory().GetPhysical(logical);
        const uint64_t at = file.GetPageOffset(physical);
        file.Page().Release();
        std::vector<uint8_t> page(size);
        file.SetPosition(at);
        file.Read(page.data(), size);
        const uint16_t count = fbl::Load16(page.data() + size - 2, swap);
        std::vector<uint16_t> entries(count + 1);
        for (uint32_t k = 0; k <= count; ++k) entries[k] = fbl::Load16(page.data() + size - 4 - 2 * k, swap);
        std::fill(page.begin() + entries[count], page.end(), 0);
        fbl::Store32(page.data() + size - 4, count, swap);
        for (uint32_t k = 0; k <= count; ++k) fbl::Store32(page.data() + size - 8 - 4 * k, entries[k], swap);
        file.SetPosition(at);
        file.Write(page.data(), size);
    }
    file.Flush();
}

TEST_P(VarChar, FormerPagesConvertOnceWhenTheKeyArrives) {
    TestObject object(6, 50, &db);
    object.SetCiphers(MakeEncryptedExample(kFBL_CipherBlowfish, Key("owner"), false), CreateBlowfish(Key("owner"), true));
    TestTable table(&db, 6, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 20), &object);
    ASSERT_NE(f->GetFirstCipher().get(), nullptr);
    EXPECT_EQ(f->GetNullFile(), nullptr);
    for (const char* v : {"alpha", "", "gamma"}) {
        f->SetString(v);
        table.AddRecord();
    }
    EXPECT_EQ(f->GetSecondFile()->GetEncryption().get(), nullptr) << "the reference file is never enciphered";
    MakeFormerPages(*f->GetVarCharFile(), Swapped());
    // Without the upgrade the key changes nothing; during it the pages are
    // converted, and a second key call does not convert again.
    SetSchemaFormatVersion(393);
    f->SetFilesCipher(object.GetDecryption(), true);
    f->SetFilesCipher(object.GetDecryption(), true);
    SetSchemaFormatVersion(fbl::kCurrentSchemaFormat);
    const char* expected[] = {"alpha", "", "gamma"};
    for (uint32_t r = 1; r <= 3; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(Text(f), expected[r - 1]) << r;
    }
    // Another key: the VarChar file is re-enciphered and still reads.
    FBL_EncryptionPtr newEncryption = MakeEncryptedExample(kFBL_CipherBlowfish, Key("new"), false);
    FBL_EncryptionPtr newDecryption = CreateBlowfish(Key("new"), true);
    f->RecryptFiles(object.GetDecryption(), newEncryption, newDecryption);
    f->CloseStorageFiles();
    f->OpenStorageFiles();
    for (uint32_t r = 1; r <= 3; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(Text(f), expected[r - 1]) << "re-enciphered, record " << r;
    }
    f->CloseStorageFiles();
}

TEST_P(VarChar, FormerPagesOfAPlainFieldConvert) {
    TestObject object(7, 50, &db);
    TestTable table(&db, 7, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_VarChar("v", 300), &object);
    for (uint32_t r = 1; r <= 40; ++r) {
        f->SetString(std::string(r * 7 % 290, static_cast<char>('a' + r % 26)).c_str());
        table.AddRecord();
    }
    ASSERT_GT(f->GetVarCharFile()->GetLogicalPageCount(), 1u);
    MakeFormerPages(*f->GetVarCharFile(), Swapped());
    f->ConvertVarCharPages();
    for (uint32_t r = 1; r <= 40; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(Text(f), std::string(r * 7 % 290, static_cast<char>('a' + r % 26))) << r;
    }
    FBL_String report;
    EXPECT_TRUE(f->Diagnose(&report, true)) << report.c_str();
    f->CloseStorageFiles();
}

// Fails the n-th platform call of a change of the values' files, for
// n = 1, 2, ... until it completes: the error reaches the caller, the old
// values stay readable and no copy is left, and a reopen finds all old or
// all new values.
struct FileChangeCase {
    const char* name;
    bool typeChange;  // String -> VarChar; else VarChar 30 -> 10
};

TEST_P(VarChar, AFailedFileChangeKeepsTheOldValues) {
    const uint32_t kRecords = 300;  // several data pages
    auto valueOf = [](uint32_t r) { return std::to_string(r * 7919) + std::string(r % 23, 'k') + "\xE9"; };
    auto cut = [](std::string v, size_t n) { return v.size() > n ? v.substr(0, n) : v; };
    for (const FileChangeCase& c : {FileChangeCase{"type", true}, FileChangeCase{"length", false}}) {
        SCOPED_TRACE(c.name);
        bool completed = false;
        uint32_t failures = 0;
        for (uint32_t n = 1; !completed; ++n) {
            ASSERT_LT(n, 5000u) << "the change never completes";
            SCOPED_TRACE("failing call " + std::to_string(n));
            TestDataBase fdb(std::string("vcfault") + GetParam().name, GetParam().order);
            TestObject object(30, 50, &fdb);
            int32_t code = 0;
            {
                TestTable table(&fdb, 30, fbl::kUserTable);
                table.Open();
                BF_STRING* f = c.typeChange ? table.Add(new BF_STRING("f", 30), &object)
                                            : table.Add(new BF_VarChar("f", 30), &object);
                for (uint32_t r = 1; r <= kRecords; ++r) {
                    f->SetString(valueOf(r).c_str());
                    table.AddRecord();
                }
                f->Flush();
                table.GetRecordFile()->Flush();
                fdb.Flush();
                code = CodeWithFailingCall(n, &completed, [&] {
                    if (c.typeChange) {
                        table.ChangeType(1, fbl::kTypeVarChar);
                    } else {
                        f->SetMaxLength(10, false);
                    }
                });
                if (completed) {
                    EXPECT_EQ(code, 0);
                } else if (code != 0) {
                    ++failures;
                    auto* now = static_cast<BF_STRING*>(table.Field(1));
                    EXPECT_EQ(now->GetType(), c.typeChange ? fbl::kTypeString : fbl::kTypeVarChar);
                    for (int16_t kind : {fbl::kKindCopyValue, fbl::kKindCopyBLOB})
                        EXPECT_FALSE(FBL_EmbededFile(fdb.GetDataFile(), TableFileID(30, kind, 1)).Exists())
                            << "the copy is removed, kind " << kind;
                    for (uint32_t r = 1; r <= kRecords; r += 29) {
                        table.GoToRecord(r);
                        EXPECT_EQ(Text(now), valueOf(r)) << r;
                    }
                }
                table.Field(1)->CloseStorageFiles();
            }
            fdb.Reopen();
            TestTable table(&fdb, 30, fbl::kUserTable);
            table.Open();
            const bool changed = code == 0;
            FBL_BaseField* f = c.typeChange && !changed ? table.Add(new BF_STRING("f", 30), &object)
                                                        : table.Add(new BF_VarChar("f", 30), &object);
            uint32_t wrong = 0;
            for (uint32_t r = 1; r <= kRecords; ++r) {
                table.GoToRecord(r);
                const std::string want = !c.typeChange && changed ? cut(valueOf(r), 10) : valueOf(r);
                if (Text(f) != want) ++wrong;
            }
            EXPECT_EQ(wrong, 0u) << (changed ? "new" : "old") << " values after reopen, code " << code;
            f->CloseStorageFiles();
        }
        EXPECT_GT(failures, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, VarChar, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
