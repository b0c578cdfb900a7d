// Walks of an index in key order: the record-order file ranks records like
// a stable sort of their values, and the selections of keys that begin with
// a record number (pointer fields).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FieldDoubles.h"

using namespace fbl_test;

namespace {

// The table's record count as the index sees it (more than the keys when
// some records have none).
struct CountingSide : FBL_IndexTable {
    // Fill sets this to the table's count once the keys are in; until then it is 0 and the index
    // has no table attached.
    uint32_t records = 0;
    uint32_t GetRecordCount() override { return records; }
    uint32_t GetMaxRecord() override { return records; }
    // Reports success without adding a key, so the keys these tests see are the ones Fill put in.
    int32_t BuildIndex(FBL_SecondaryIndex&) override { return 0; }
};

// A table with one ULong field and a unique index filled key by key.
struct OrderFixture {
    // The index goes to the field's descriptor through Take, and the fixture keeps only a plain
    // pointer that it never deletes. Create writes the empty index file, so a test may use the
    // index without calling Fill.
    OrderFixture(const char* name, uint8_t order) : db(name, order), object(7, 50, &db), table(&db, 7, fbl::kUserTable) {
        table.Open();
        field = table.Add(CreateNumericField("p", fbl::kTypeULong), &object);
        index = new FBL_SXUnique(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1), field);
        field->GetDescriptor()->mIndex.Take(index);
        index->Create();
    }
    ~OrderFixture() {
        // A test that leaves early can leave the index open more than once, so it is closed until
        // no open remains. An exception must not leave a destructor, hence the empty catch.
        try {
            while (index->IsOpen()) index->Close();
        } catch (...) {
        }
    }
    // Records with the values; those marked false get no key.
    void Fill(const std::vector<uint32_t>& values, const std::vector<bool>& keyed = {}) {
        index->Open();
        for (size_t i = 0; i < values.size(); ++i) {
            // InsertKey gets only a record number and takes the key from the field's current
            // value, so the value is put first, then the record is added, then its key.
            uint8_t b[4];
            fbl::Store32(b, values[i]);
            field->PutValue(b);
            uint32_t r = table.AddRecord();
            if (keyed.empty() || keyed[i]) index->InsertKey(r);
        }
        field->Flush();
        // The count covers records without a key too. The side is attached only now, after the
        // insertions, so the index never compares a half-filled state with it.
        side.records = table.GetRecordCount();
        index->SetTable(&side);
        index->Close();
    }

    // db comes first because object and table are built with its address; members are destroyed in
    // reverse, so db also outlives them.
    TestDataBase db;
    TestObject object;
    TestTable table;
    FBL_BaseField* field;
    FBL_SXUnique* index;
    CountingSide side;
};

} // namespace

TEST_WITH_CACHES(FBL_SecondaryIndexOrder, WriteOrderRanksLikeAStableSort) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(int{order});
        OrderFixture f("order-rank", order);
        // The values 1000 to 1299 are all distinct, as the unique index demands, and the fixed
        // seed keeps the shuffle repeatable.
        std::vector<uint32_t> values(300);
        std::iota(values.begin(), values.end(), 1000);
        std::shuffle(values.begin(), values.end(), std::mt19937(4));
        f.Fill(values);
        // One word more than there are records: words 1 to 300 take the ranks, and word 0 tells
        // whether the ranks stop short of the record count.
        FBL_SM sm(static_cast<uint32_t>(values.size()) + 1, f.field);
        sm.Create();
        f.index->Open();
        EXPECT_EQ(f.index->WriteOrder(sm, 1), values.size());
        f.index->Close();
        std::vector<uint32_t> records(values.size());
        std::iota(records.begin(), records.end(), 1);
        // Record numbers start at 1 while the vector starts at 0, hence the a - 1.
        std::stable_sort(records.begin(), records.end(),
                         [&](uint32_t a, uint32_t b) { return values[a - 1] < values[b - 1]; });
        for (uint32_t rank = 1; rank <= records.size(); ++rank) EXPECT_EQ(sm.ReadValue(records[rank - 1]), rank);
        EXPECT_EQ(sm.ReadValue(0), 0u) << "every record has its key";
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndexOrder, WriteOrderMarksRecordsWithoutKeys) {
    OrderFixture f("order-missing", fbl::kBigEndianMark);
    // Record 3 (value 20) gets no key. In key order the others are 10, 30 and 40, that is records
    // 2, 1 and 4 with ranks 1, 2 and 3. Three ranks for four records set word 0 to 1.
    f.Fill({30, 10, 20, 40}, {true, true, false, true});
    FBL_SM sm(5, f.field);
    sm.Create();
    f.index->Open();
    EXPECT_EQ(f.index->WriteOrder(sm, 1), 3u);
    f.index->Close();
    EXPECT_EQ(sm.ReadValue(0), 1u);
    EXPECT_EQ(sm.ReadValue(2), 1u);
    EXPECT_EQ(sm.ReadValue(1), 2u);
    EXPECT_EQ(sm.ReadValue(4), 3u);
}

TEST_WITH_CACHES(FBL_SecondaryIndexOrder, SelectBySetAndMapThroughKeys) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(int{order});
        OrderFixture f("order-pointers", order);
        // Records 1 .. 5 point to records 5, 3, 9, 12 and 1 of another table.
        f.Fill({5, 3, 9, 12, 1});
        FBL_ArraySet wanted(0);
        // Key 3 belongs to record 2 and key 9 to record 3; 20 is no key and adds nothing, so two
        // records are found.
        const uint32_t members[] = {3, 9, 20};
        wanted.AppendItems(members, 3);
        std::unique_ptr<FBL_ArraySet> found(f.index->SelectBySet(wanted));
        ASSERT_TRUE(found);
        ASSERT_EQ(found->GetCount(), 2u);
        EXPECT_EQ(found->GetItem(1), 2u);
        EXPECT_EQ(found->GetItem(2), 3u);
        FBL_ArraySet none(0);
        // An empty set gives a null pointer, not an empty set, so callers must test the result
        // before they use it.
        EXPECT_EQ(f.index->SelectBySet(none), nullptr);

        // The source is addressed by key, so it needs words 0 to 12 for the largest key 12. The
        // target is addressed by record and needs words 0 to 5.
        FBL_SM source(13, f.field, f.db.CreateTempFile(false), 0x0000000800060001ull);
        FBL_SM target(6, f.field, f.db.CreateTempFile(false), 0x0000000900060001ull);
        source.Create();
        target.Create();
        for (uint32_t p = 0; p < 13; ++p) source.WriteValue(p, 100 + p);
        // Each record's target word becomes the source word at the record's key: record 1 has key
        // 5, and source word 5 holds 105.
        f.index->MapThroughKeys(source, target);
        const uint32_t expected[] = {0, 105, 103, 109, 112, 101};
        for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(target.ReadValue(r), expected[r]);
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndexOrder, AnEmptyIndexSelectsNothing) {
    OrderFixture f("order-empty", fbl::kLittleEndianMark);
    FBL_ArraySet wanted(0);
    const uint32_t one = 1;
    wanted.AppendItems(&one, 1);
    // Fill was not called, so the index exists but holds no key. Both selections then return null
    // even though their sets are valid.
    EXPECT_EQ(f.index->SelectBySet(wanted), nullptr);
    FBL_BitSet bits(4);
    EXPECT_EQ(f.index->SelectBySetAsBits(bits), nullptr);
    FBL_SM sm(1, f.field);
    sm.Create();
    f.index->Open();
    EXPECT_EQ(f.index->WriteOrder(sm, 1), 0u);
    f.index->Close();
}

// The text fields index key forms of their texts: the walk ranks by those
// with the field's comparison, records of one text share a rank, and the
// shared ranks leave the last one below the record count (word 0 is 1).
TEST(FBL_SecondaryIndexOrder, WriteOrderRanksTextFieldsByTheirTexts) {
    // Declared before the databases of the loop, so the caches outlive them.
    EngineCaches caches;
    const struct {
        const char* name;
        // A factory, because each pass of the loops needs a new field to add to its own table.
        std::function<FBL_BaseField*()> make;
    } kinds[] = {
        {"String", [] { return new BF_STRING("s", 20); }},
        {"VarChar", [] { return new BF_VarChar("v", 40); }},
        {"Text", [] { return new BF_TEXT("t"); }},
    };
    const char* values[] = {"3", "1", "2", "1", "30"};
    // The distinct texts in order are "1", "2", "3" and "30". Records 2 and 4 share "1" and so
    // rank 1, and "30" in record 5 gets rank 4.
    const uint32_t ranks[] = {3, 1, 2, 1, 4};
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " order " + std::to_string(order));
            TestDataBase db(std::string("order-text-") + kind.name, order);
            TestObject object(7, 50, &db);
            TestTable table(&db, 7, fbl::kUserTable);
            table.Open();
            FBL_BaseField* field = table.Add(kind.make(), &object);
            field->SetFlags(fbl::kFieldIndexed, false);
            for (const char* v : values) {
                field->SetValueFromText(v);
                const uint32_t r = table.AddRecord();
                field->InsertKeyIntoIndex(r, nullptr, nullptr, true);
            }
            // The current value survives the walk.
            table.GoToRecord(5);
            FBL_SecondaryIndex* index = field->GetIndex();
            ASSERT_NE(index, nullptr);
            FBL_SM sm(6, field, db.CreateTempFile(false), 0x0000000800060001ull);
            sm.Create();
            index->Open();
            // The result is the highest rank, 4, and not the number of records walked, 5.
            EXPECT_EQ(index->WriteOrder(sm, 1), 4u);
            index->Close();
            sm.Open();
            for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(sm.ReadValue(r), ranks[r - 1]) << "record " << r;
            EXPECT_EQ(sm.ReadValue(0), 1u) << "ranks are shared";
            sm.Close();
            // Record 5 was loaded before the walk. If the walk left its own last key in the field,
            // the text would not be sure to match the record.
            std::unique_ptr<FBL_String> current(field->GetValueAsString(100));
            ASSERT_TRUE(current);
            EXPECT_STREQ(current->c_str(), "30");
            // Closes the field's files while db, which goes at the end of this pass, still exists.
            field->CloseStorageFiles();
        }
    }
}
