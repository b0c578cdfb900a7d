// Record-order files and the key builders of index builds: ranks stored in
// the database's byte order, sorters that fill an index in key order over
// several batches, give the field's value buffer back on every way out and
// stop when their task is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_Task.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_Numeric.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/StringKeyField.h"

using namespace fbl_test;

namespace {

class StopTask : public FBL_Task {
public:
    StopTask() : FBL_Task("sorting") { SetState(kWorking); }
    void Run() override {}
};

struct StepCounter : FBL_ProgressReceiver {
    void OnProgress(uint32_t step) override { steps.push_back(step); }
    std::vector<uint32_t> steps;
};

// A table with one ULong field whose descriptor holds a unique index (in
// the database's file for index structures), created and open.
struct SortFixture {
    SortFixture(const char* name, uint8_t order, bool enciphered = false)
        : db(name, order), object(7, 50, &db), table(&db, 7, fbl::kUserTable) {
        table.Open();
        field = table.Add(CreateNumericField("f", fbl::kTypeULong), &object);
        index = new FBL_SXUnique(db.CreateTempFile(false), FBL_SecondaryIndex::MakeFileID(7, 1), field);
        if (enciphered) GiveCiphers(index, kIndexTestKey);
        field->GetDescriptor()->mIndex.Take(index);
        index->Create();
        index->Open();
    }
    ~SortFixture() {
        try {
            while (index->IsOpen()) index->Close();
        } catch (...) {
        }
    }
    void Set(uint32_t v) {
        uint8_t b[4];
        fbl::Store32(b, v);
        field->PutValue(b);
    }
    uint32_t Value() {
        uint8_t b[4];
        field->GetValue(b);
        return fbl::Load32(b);
    }
    // Adds the key of the value for the record, as the field's key
    // insertion does.
    void Add(FBL_FieldSorter& sorter, uint32_t value, uint32_t record) {
        fbl::Store32(sorter.GetKeyBuffer(), value);
        sorter.AddKey(record);
    }

    TestDataBase db;
    TestObject object;
    TestTable table;
    FBL_BaseField* field;
    FBL_SXUnique* index;
};

} // namespace

TEST_WITH_CACHES(FBL_SM, RanksReadBackInBothOrdersAndAreStoredInTheFileOrder) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(int{order});
        TestDataBase db("order-file", order);
        TestObject object(9, 50, &db);
        TestTable table(&db, 9, fbl::kUserTable);
        table.Open();
        FBL_BaseField* field = table.Add(CreateNumericField("a", fbl::kTypeLong), &object);
        FBL_SM sm(6, field);
        EXPECT_EQ(sm.GetID(), fbl::FieldFileID(uint64_t{9} << 32, fbl::kKindOrder, 1));
        EXPECT_EQ(sm.GetDataFile(), db.CreateTempFile(false));
        sm.Create();
        EXPECT_EQ(sm.GetLength(), 24u);
        const uint32_t ranks[] = {1, 0x01020304u, 7, 0xFFFFFFFFu, 0, 42};
        for (uint32_t p = 0; p < 6; ++p) sm.WriteValue(p, ranks[p]);
        for (uint32_t p = 0; p < 6; ++p) EXPECT_EQ(sm.ReadValue(p), ranks[p]);
        EXPECT_THROW(sm.WriteValue(6, 1), xFBL_Exception);
        sm.Flush();
        std::vector<uint8_t> stored = StoredIndexBytes(sm.GetDataFile(), sm.GetID(), 4, 4);
        EXPECT_EQ(fbl::Load32(stored.data(), fbl::NeedsSwap(order)), 0x01020304u);
        EXPECT_FALSE(sm.CanKeep(1, true));
        sm.Discard();
        EXPECT_FALSE(sm.Exists());
    }
}

TEST_WITH_CACHES(FBL_FieldSorter, ItsBufferIsBoundedByTheBuildsNeed) {
    SortFixture f("sorter-size", fbl::kBigEndianMark);
    FBL_FieldSorter sorter(f.field, 10, nullptr);
    sorter.Init();
    EXPECT_EQ(sorter.GetCapacity(), 11u);
    EXPECT_EQ(sorter.GetBufferSize(), 11u * 8);
    // The string sorter's buffer never exceeds every record's longest item.
    FBL_FieldSorterStr strings(f.field, 10, nullptr);
    strings.Init();
    EXPECT_LE(strings.GetBufferSize(), 10u * (1 + 4 + 4));
}

// Keys in random record order over several batches end up in the index in
// key order, as one insertion per key would leave them.
TEST_WITH_CACHES(FBL_FieldSorter, FillsTheIndexInKeyOrderOverSeveralBatches) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        SortFixture f("sorter-fill", leg.order, leg.enciphered);
        const uint32_t n = 3000;
        std::mt19937 random(11);
        std::map<double, uint32_t> model;
        StopTask task;
        StepCounter steps;
        task.SetProgress(&steps, false);
        FBL_FieldSorter sorter(f.field, n, &task);
        sorter.SetBudget(700 * 16);  // about five batches
        sorter.Init();
        f.Set(4242);
        for (uint32_t r = 1; r <= n; ++r) {
            uint32_t v;
            do {
                v = random() % 100000;
            } while (model.count(v));
            model[v] = r;
            f.Add(sorter, v, r);
        }
        sorter.Flush();
        EXPECT_EQ(f.Value(), 4242u) << "the field's value comes back";
        EXPECT_EQ(sorter.GetDone(), n);
        EXPECT_EQ(f.index->GetKeyCount(), n);
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, fbl::kTypeULong));
        EXPECT_LE(steps.steps.size(), 50u);
        EXPECT_GE(steps.steps.size(), 45u);
    }
}

// A duplicate of a unique field raises 344 out of Flush; the field's value
// buffer is its own again and the buffer is empty.
TEST_WITH_CACHES(FBL_FieldSorter, ADuplicateRaisesAndTheValueBufferComesBack) {
    SortFixture f("sorter-dup", fbl::kLittleEndianMark);
    FBL_FieldSorter sorter(f.field, 5, nullptr);
    sorter.Init();
    f.Set(99);
    for (uint32_t r = 1; r <= 4; ++r) f.Add(sorter, r == 3 ? 10 : r * 10, r);
    try {
        sorter.Flush();
        ADD_FAILURE() << "a duplicate must be refused";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
    }
    EXPECT_EQ(f.Value(), 99u);
    EXPECT_EQ(sorter.GetItemCount(), 0u);
}

TEST_WITH_CACHES(FBL_FieldSorter, AStoppedTaskInsertsNothing) {
    for (uint8_t state : {uint8_t{FBL_Task::kFinished}, uint8_t{FBL_Task::kStopped}}) {
        SortFixture f("sorter-stop", fbl::kBigEndianMark);
        StopTask task;
        FBL_FieldSorter sorter(f.field, 100, &task);
        sorter.Init();
        for (uint32_t r = 1; r <= 100; ++r) f.Add(sorter, 1000 - r, r);
        task.SetState(state);
        sorter.Flush();
        EXPECT_EQ(f.index->GetKeyCount(), 0u);
        EXPECT_EQ(sorter.GetItemCount(), 0u);
    }
}

// Text keys of a string index: the string sorter walks its packed items and
// inserts them ordered by the language, equal texts by record, over several
// batches; in a language with its own order, and in ASCII, whose key forms
// the sorter compares inline by their bytes (characters above 127 and
// texts that begin others among them).
TEST_WITH_CACHES(FBL_FieldSorterStr, FillsAStringIndexInKeyOrder) {
    InitLanguages();
    for (const char* language : {"Swedish", "ASCII"}) {
        SCOPED_TRACE(language);
        OpenDataFile data(std::string("sorter-strings-") + language + ".dat", 65536, fbl::kBigEndianMark);
        StringKeyField field(language);
        std::unique_ptr<FBL_SXString> index(
            new FBL_SXString(data.file.get(), FBL_SecondaryIndex::MakeFileID(3, 1), &field));
        index->Create();
        index->Open();
        std::mt19937 random(8);
        const char* words[] = {"apa", "Åsa", "ödla", "zebra", "bok", "", "lång text som fyller mer än en sida kanske"};
        const uint32_t n = 1500;
        std::vector<std::vector<uint8_t>> keys;
        FBL_FieldSorterStr sorter(&field, n, nullptr);
        sorter.SetIndex(index.get());
        sorter.SetBudget(3 * 4096);
        sorter.Init();
        EXPECT_LE(sorter.GetBufferSize(), 2 * 4096u);
        for (uint32_t r = 1; r <= n; ++r) {
            std::string text = std::string(words[random() % 7]) + std::to_string(random() % 50);
            std::vector<uint8_t> key = StringKeyField::KeyForm(text);
            keys.push_back(key);
            std::memcpy(sorter.GetKeyBuffer(), key.data(), key[0] + 1u);
            sorter.AddKey(r);
        }
        sorter.Flush();
        std::vector<uint32_t> expected(n);
        std::iota(expected.begin(), expected.end(), 1);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
            return field.CompareValues(keys[a - 1].data(), keys[b - 1].data()) < 0;
        });
        std::unique_ptr<FBL_ArraySet> all(index->SelectRangeAsArray(nullptr, true, nullptr, true));
        ASSERT_TRUE(all);
        const FBL_ArraySet& found = *all;
        std::vector<uint32_t> got(found.GetBegin(), found.GetEnd());
        EXPECT_EQ(got, expected);
        index->Close();
    }
}

// The numeric fields' sorters compare their keys inline; the order must be
// the one the field's CompareValues gives (then the record), for every width
// and signedness, NaN, -0 and equal keys included.
namespace {

class OrderProbe : public FBL_FieldSorter {
public:
    using FBL_FieldSorter::FBL_FieldSorter;
    std::vector<uint32_t> SortedRecords() {
        EXPECT_TRUE(SortItems());
        std::vector<uint32_t> records;
        for (uint32_t i = 0; i < mItemCount; ++i) records.push_back(RecordOf(mItems[i]));
        return records;
    }
};

} // namespace

// The string sorter's order, in a language with its own order and in ASCII
// (whose key forms it compares inline): the field's CompareValues, then the
// record, over texts that tie, begin one another (also past their first
// eight characters, which the inline comparison holds as one number), are
// empty or hold characters above 127.
namespace {

class StringOrderProbe : public FBL_FieldSorterStr {
public:
    using FBL_FieldSorterStr::FBL_FieldSorterStr;
    std::vector<uint32_t> SortedRecords() {
        mItems.reset(new uint8_t*[mItemCount]);
        uint8_t* p = mBuffer.get();
        for (uint32_t i = 0; i < mItemCount; ++i) {
            mItems[i] = p;
            p += 1 + p[0] + 4;
        }
        EXPECT_TRUE(SortItems());
        std::vector<uint32_t> records;
        for (uint32_t i = 0; i < mItemCount; ++i) records.push_back(RecordOf(mItems[i]));
        return records;
    }
};

} // namespace

TEST(FBL_FieldSorterStr, SortsInTheFieldsOrderThenByRecord) {
    InitLanguages();
    const std::vector<std::string> pool = {"",     "a",      "ab",   "abc",  "abd",      "b",    "B",
                                           "\x7F", "\x80",   "\xC5", "\xE5sa", "\xE5", "zz", "apa10",
                                           "apa1", "apa1\xFF", "apa2",
                                           // Eight characters and more: texts that tie on their first
                                           // eight, begin one another past them, or differ at the eighth.
                                           "abcdefgh", "abcdefghi", "abcdefghij", "abcdefgh\x01", "abcdefgg\xFF",
                                           "abcdefgi", "abcdefg", "abcdefgh\xE5sa"};
    for (const char* language : {"Swedish", "ASCII"}) {
        SCOPED_TRACE(language);
        StringKeyField field(language);
        const uint32_t n = 400;
        StringOrderProbe probe(&field, n, nullptr);
        probe.Init();
        std::mt19937 random(3);
        std::vector<std::pair<std::vector<uint8_t>, uint32_t>> model;
        for (uint32_t r = 1; r <= n; ++r) {
            std::vector<uint8_t> key = StringKeyField::KeyForm(pool[random() % pool.size()]);
            std::memcpy(probe.GetKeyBuffer(), key.data(), key[0] + 1u);
            probe.AddKey(r);
            model.emplace_back(key, r);
        }
        std::sort(model.begin(), model.end(), [&](const auto& a, const auto& b) {
            const int32_t order = field.CompareValues(a.first.data(), b.first.data());
            return order != 0 ? order < 0 : a.second < b.second;
        });
        std::vector<uint32_t> want;
        for (const auto& m : model) want.push_back(m.second);
        EXPECT_EQ(probe.SortedRecords(), want);
    }
}

TEST(FBL_FieldSorter, NumericKeysSortInlineInTheFieldsOrder) {
    struct Case {
        uint8_t type;
        FBL_SortKeyKind kind;
    } cases[] = {
        {fbl::kTypeByte, FBL_SortKeyKind::kUnsigned8},   {fbl::kTypeShort, FBL_SortKeyKind::kSigned16},
        {fbl::kTypeUShort, FBL_SortKeyKind::kUnsigned16}, {fbl::kTypeLong, FBL_SortKeyKind::kSigned32},
        {fbl::kTypeULong, FBL_SortKeyKind::kUnsigned32},  {fbl::kTypeLLong, FBL_SortKeyKind::kSigned64},
        {fbl::kTypeULLong, FBL_SortKeyKind::kUnsigned64}, {fbl::kTypeFloat, FBL_SortKeyKind::kFloat},
        {fbl::kTypeDouble, FBL_SortKeyKind::kDouble},     {fbl::kTypeMedium, FBL_SortKeyKind::kField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        std::unique_ptr<FBL_BaseField> field(CreateNumericField("n", c.type));
        const uint32_t size = field->GetKeySize();
        // A pool of keys (random bytes, so every sign and, for floating
        // keys, NaNs; then the special values), each used by several records.
        std::mt19937 random(5);
        std::vector<std::vector<uint8_t>> pool;
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> key(size);
            for (uint8_t& b : key) b = static_cast<uint8_t>(random());
            pool.push_back(key);
        }
        auto add = [&](auto v) {
            std::vector<uint8_t> key(sizeof v);
            std::memcpy(key.data(), &v, sizeof v);
            pool.push_back(key);
        };
        if (c.type == fbl::kTypeFloat)
            for (float v : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(), -1.5f})
                add(v);
        if (c.type == fbl::kTypeDouble)
            for (double v : {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity(), -1.5})
                add(v);
        const uint32_t n = 600;
        std::unique_ptr<FBL_FieldSorter> made(field->MakeSorter(n, nullptr));
        EXPECT_EQ(made->GetKeyKind(), c.kind);
        OrderProbe probe(field.get(), n, nullptr);
        probe.SetKeyKind(made->GetKeyKind());
        probe.Init();
        std::vector<std::pair<std::vector<uint8_t>, uint32_t>> model;
        for (uint32_t r = 1; r <= n; ++r) {
            const std::vector<uint8_t>& key = pool[random() % pool.size()];
            std::memcpy(probe.GetKeyBuffer(), key.data(), size);
            probe.AddKey(r);
            model.emplace_back(key, r);
        }
        std::sort(model.begin(), model.end(), [&](const auto& a, const auto& b) {
            const int32_t order = field->CompareValues(a.first.data(), b.first.data());
            return order != 0 ? order < 0 : a.second < b.second;
        });
        std::vector<uint32_t> want;
        for (const auto& m : model) want.push_back(m.second);
        EXPECT_EQ(probe.SortedRecords(), want);
    }
}
