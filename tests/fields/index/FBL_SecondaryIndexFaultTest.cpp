// The fault loops over every index kind (unique and repeating numeric keys,
// text keys, one-byte keys): an insertion that splits a page (a run's page),
// a removal that removes one and a removal that merges a page into its
// predecessor, with the n-th I/O call failing, and in stop mode, where
// nothing persists after the n-th write (a process that dies there). The
// error must reach the caller, and a reopen (with the table, which already
// holds the change, as the record update leaves it) must find an index that
// answers like the table: either the change completed, or the index is found
// stale and rebuilt, never a half-made index taken for a sound one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

constexpr uint64_t kIndexID = 0x0000000400050002ull;

// The field's side of a case: puts a record's value (a number) into the
// field as its current value, and makes the field's index.
class CaseField {
public:
    virtual ~CaseField() = default;
    virtual void Put(uint32_t value) = 0;
    virtual std::unique_ptr<FBL_SecondaryIndex> MakeIndex(FBL_DataFile* data, bool repeating) = 0;
};

// A ULong field: a unique index, or one of repeating keys.
class ULongField : public CaseField {
public:
    void Put(uint32_t value) override { field.PutValue(&value); }
    std::unique_ptr<FBL_SecondaryIndex> MakeIndex(FBL_DataFile* data, bool repeating) override {
        if (repeating) return std::make_unique<FBL_SXNotUnique>(data, kIndexID, &field);
        return std::make_unique<FBL_SXUnique>(data, kIndexID, &field);
    }
    BF_ULONG field{"k"};
};

// A Byte field: the value's low byte is the key (one bucket per value).
class ByteField : public CaseField {
public:
    void Put(uint32_t value) override {
        uint8_t b = static_cast<uint8_t>(value);
        field.PutValue(&b);
    }
    std::unique_ptr<FBL_SecondaryIndex> MakeIndex(FBL_DataFile* data, bool) override {
        return std::make_unique<FBL_SXOnBYTE>(data, kIndexID, &field);
    }
    BF_BYTE field{"k"};
};

// Text keys: the value as ten decimal digits behind a length byte (so that
// their order is the numbers' order), in a key of 12 bytes.
class TextField : public CaseField, public FBL_IndexKeys {
public:
    static constexpr uint32_t kKeySize = 12;
    void Put(uint32_t value) override {
        std::memset(current, 0, kKeySize);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010u", value);
        current[0] = 10;
        std::memcpy(current + 1, digits, 10);
    }
    std::unique_ptr<FBL_SecondaryIndex> MakeIndex(FBL_DataFile* data, bool) override {
        return std::make_unique<FBL_SXString>(data, kIndexID, static_cast<FBL_IndexKeys*>(this));
    }
    uint16_t GetKeyType() override { return fbl::kTypeString; }
    uint32_t GetKeySize() override { return kKeySize; }
    uint16_t GetBucketCount() override { return 0; }
    uint8_t GetFirstByte() override { return 0; }
    int32_t CompareWithCurrent(const void* key) override {
        const uint8_t* k = static_cast<const uint8_t*>(key);
        uint32_t n = std::min<uint32_t>(current[0], k[0]);
        int r = std::memcmp(current + 1, k + 1, n);
        if (r != 0) return r < 0 ? -1 : 1;
        return current[0] == k[0] ? 0 : (current[0] < k[0] ? -1 : 1);
    }
    void WriteKey(void* key) override { std::memcpy(key, current, kKeySize); }
    void LendValue(const void* v) override {
        std::memcpy(saved, current, kKeySize);
        std::memcpy(current, v, kKeySize);
    }
    void RestoreValue() override { std::memcpy(current, saved, kKeySize); }
    uint8_t current[kKeySize] = {};
    uint8_t saved[kKeySize] = {};
};

class ULongTable : public FBL_IndexTable {
public:
    explicit ULongTable(FBL_BaseField& field) : put([&field](uint32_t v) { field.PutValue(&v); }) {}
    explicit ULongTable(CaseField& field) : put([&field](uint32_t v) { field.Put(v); }) {}
    uint32_t GetRecordCount() override { return static_cast<uint32_t>(records.size()); }
    uint32_t GetMaxRecord() override { return records.empty() ? 0 : records.rbegin()->first; }
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        index.Open();
        for (auto& [record, value] : records) {
            put(value);
            index.InsertKey(record);
        }
        index.Close();
        return 0;
    }

    std::function<void(uint32_t)> put;
    std::map<uint32_t, uint32_t> records;
};

// Records 1 .. n with ascending values 10, 20, ...: whole pages of 127 keys.
std::map<uint32_t, uint32_t> Ascending(uint32_t n) {
    std::map<uint32_t, uint32_t> r;
    for (uint32_t i = 1; i <= n; ++i) r[i] = i * 10;
    return r;
}

struct IndexCase {
    const char* name;
    std::map<uint32_t, uint32_t> before;
    std::map<uint32_t, uint32_t> after;
    uint32_t record;  // inserted (in after), removed (in before) or both
    enum Change { kInsert, kRemove, kUpdate } change;
    // Keys repeat: an index of counted pages instead of a unique one.
    bool repeating = false;
    enum Keys { kULong, kText, kByte } keys = kULong;
    // Records of `before` whose keys prepare removes again after the build
    // (in this order), so that pages are left part full; they are in
    // neither before nor after for the operation.
    std::vector<uint32_t> thinned = {};
    // What the change does to the logical page count: +1 a split, -1 a
    // removed or merged page, 0 not checked.
    int pages = 0;
};

std::unique_ptr<CaseField> MakeField(IndexCase::Keys keys) {
    switch (keys) {
    case IndexCase::kText: return std::make_unique<TextField>();
    case IndexCase::kByte: return std::make_unique<ByteField>();
    default: return std::make_unique<ULongField>();
    }
}

// The records with the thinned ones taken out.
std::map<uint32_t, uint32_t> Without(std::map<uint32_t, uint32_t> records, const std::vector<uint32_t>& gone) {
    for (uint32_t r : gone) records.erase(r);
    return records;
}

// The state a reopen finds, read from a copy of the file: an open may
// rebuild the index, and every run of the loop must start from what prepare
// made. A failing open gives its code.
StoredState StateOfCopy(const std::string& file, const std::function<void(FBL_DataFile&, StoredState&)>& read) {
    StoredState s;
    EngineCaches caches;
    std::string copy = file + ".state";
    PutDiskBytes(PathIn(copy), DiskBytes(PathIn(file)));
    try {
        FBL_DataFile data(SpecIn(copy), nullptr);
        data.Open();
        read(data, s);
        data.Close();
    } catch (const xFBL_Exception& e) {
        s.openCode = e.GetCode();
    }
    return s;
}

FaultCase MakeCase(const IndexCase& c, uint8_t order, bool enciphered, const char* mode = "") {
    std::string file = std::string("fault-index-") + c.name + mode + (order == fbl::kBigEndianMark ? "-be" : "-le") +
                       (enciphered ? "-enc" : "") + ".dat";
    auto makeIndex = [=](FBL_DataFile* data, CaseField* field, ULongTable* table) {
        std::unique_ptr<FBL_SecondaryIndex> index = field->MakeIndex(data, c.repeating);
        if (enciphered) GiveCiphers(index.get(), 0x27);
        index->SetTable(table);
        return index;
    };
    const std::map<uint32_t, uint32_t> before = Without(c.before, c.thinned);
    const std::map<uint32_t, uint32_t> after = Without(c.after, c.thinned);
    FaultCase fc;
    fc.name = c.name;
    fc.prepare = [=] {
        unlink(PathIn(file).c_str());
        EngineCaches caches;
        OpenDataFile d(file, 4096, order);
        std::unique_ptr<CaseField> field = MakeField(c.keys);
        ULongTable table(*field);
        table.records = c.before;
        auto index = makeIndex(d.file.get(), field.get(), &table);
        index->Open();
        for (uint32_t r : c.thinned) {
            field->Put(table.records.at(r));
            table.records.erase(r);
            index->RemoveKey(r);
        }
        index->Close();
        index.reset();
        d.file->Close();
    };
    fc.operation = [=] {
        EngineCaches caches;
        FBL_DataFile data(SpecIn(file), nullptr);
        data.Open();
        std::unique_ptr<CaseField> field = MakeField(c.keys);
        ULongTable table(*field);
        table.records = before;
        auto index = makeIndex(&data, field.get(), &table);
        index->Open();
        // The record update: the table changes, then the index follows.
        table.records = after;
        if (c.change != IndexCase::kInsert) {
            field->Put(before.at(c.record));
            index->RemoveRecordKey(c.record);
        }
        if (c.change != IndexCase::kRemove) {
            field->Put(after.at(c.record));
            index->InsertRecordKey(c.record);
        }
        index->Close();
        index.reset();
        data.Close();
    };
    fc.state = [=] {
        return StateOfCopy(file, [&](FBL_DataFile& data, StoredState& s) {
            std::unique_ptr<CaseField> field = MakeField(c.keys);
            ULongTable table(*field);
            table.records = after;
            auto index = makeIndex(&data, field.get(), &table);
            std::unique_ptr<FBL_ArraySet> all(index->SelectRangeAsArray(nullptr, true, nullptr, true));
            for (const uint32_t* p = all->GetBegin(); p != all->GetEnd(); ++p) s.facts.push_back(*p);
            index->Open();
            s.facts.push_back(index->GetKeyCount());
            index->Close();
        });
    };
    // What a reopen finds is the table's state whether or not the index
    // change got through.
    fc.keepsState = true;
    return fc;
}

// The logical pages of the case's index as prepare leaves it, and after the
// operation ran without faults (the case does what its name says).
std::pair<uint32_t, uint32_t> PagesAroundTheChange(const IndexCase& c) {
    std::string file = std::string("fault-index-") + c.name + "-pages-le.dat";
    auto count = [&](const std::map<uint32_t, uint32_t>& records) {
        return StateOfCopy(file, [&](FBL_DataFile& data, StoredState& s) {
            std::unique_ptr<CaseField> field = MakeField(c.keys);
            ULongTable table(*field);
            table.records = records;
            std::unique_ptr<FBL_SecondaryIndex> index = field->MakeIndex(&data, c.repeating);
            index->SetTable(&table);
            bool built = index->OpenReportingBuild();
            s.facts.push_back(built ? 0 : index->GetLogicalPageCount());
            index->Close();
        }).facts.at(0);
    };
    FaultCase own = MakeCase(c, fbl::kLittleEndianMark, false, "-pages");
    own.prepare();
    uint32_t before = static_cast<uint32_t>(count(Without(c.before, c.thinned)));
    own.operation();
    uint32_t after = static_cast<uint32_t>(count(Without(c.after, c.thinned)));
    return {before, after};
}

// Every kind: a split, a page removal and a merge.
std::vector<IndexCase> IndexCases() {
    std::vector<IndexCase> cases;
    {
        IndexCase c{"split", Ascending(381), Ascending(381), 382, IndexCase::kInsert};
        c.after[382] = 15;  // between the first two keys of a full page
        c.pages = 1;
        cases.push_back(c);
    }
    {
        IndexCase c{"page-removal", Ascending(128), Ascending(127), 128, IndexCase::kRemove};
        c.pages = -1;
        cases.push_back(c);
    }
    {
        // The key count stays: only the change mark tells a half-made
        // update from a sound index.
        IndexCase c{"update", Ascending(381), Ascending(381), 5, IndexCase::kUpdate};
        c.after[5] = 3005;
        cases.push_back(c);
    }
    {
        // 253 records of one key fill a page; one more in their middle
        // splits it into a run of two pages.
        IndexCase c{"run-split", {}, {}, 3, IndexCase::kInsert, true};
        for (uint32_t r = 2; r <= 506; r += 2) c.before[r] = 10;
        c.after = c.before;
        c.after[3] = 10;
        c.pages = 1;
        cases.push_back(c);
    }
    {
        // The run's second page holds one record: removing it removes the
        // page and ends the run.
        IndexCase c{"run-page-removal", {}, {}, 254, IndexCase::kRemove, true};
        for (uint32_t r = 1; r <= 254; ++r) c.before[r] = 10;
        c.after = c.before;
        c.after.erase(254);
        c.pages = -1;
        cases.push_back(c);
    }
    // Merges: the first page is thinned to about half, the second to one key
    // above a fifth of a page; the removal leaves the second nearly empty
    // and it merges into the first. `perPage` keys fill a page when they
    // are inserted in ascending order.
    auto merge = [](const char* name, IndexCase::Keys keys, bool repeating, uint32_t perPage, uint32_t firstKeeps,
                    uint32_t secondKeeps, bool sameValue) {
        std::map<uint32_t, uint32_t> records = Ascending(3 * perPage);
        if (sameValue)
            for (auto& [r, v] : records) v = 7;
        IndexCase c{name, records, records, 0, IndexCase::kRemove, repeating, keys};
        for (uint32_t r = 1; r <= perPage - firstKeeps; ++r) c.thinned.push_back(r);
        for (uint32_t r = perPage + 1; r <= 2 * perPage - secondKeeps; ++r) c.thinned.push_back(r);
        c.record = 2 * perPage - secondKeeps + 1;
        c.after.erase(c.record);
        c.pages = -1;
        return c;
    };
    // Unique pages of 127 items of 8 bytes; counted pages of 85 keys with a
    // record each; one-byte-key pages of 254 records; text pages of 53 keys of 19 bytes.
    cases.push_back(merge("merge", IndexCase::kULong, false, 127, 57, 26, false));
    cases.push_back(merge("counted-merge", IndexCase::kULong, true, 85, 45, 17, false));
    cases.push_back(merge("byte-merge", IndexCase::kByte, false, 254, 144, 50, true));
    cases.push_back(merge("text-merge", IndexCase::kText, false, 53, 27, 11, false));
    {
        IndexCase c{"text-split", Ascending(200), Ascending(200), 201, IndexCase::kInsert, false, IndexCase::kText};
        c.after[201] = 15;
        c.pages = 1;
        cases.push_back(c);
    }
    {
        // 254 records of one value fill a page of one-byte keys; one more in
        // their middle splits it.
        IndexCase c{"byte-split", {}, {}, 3, IndexCase::kInsert, false, IndexCase::kByte};
        for (uint32_t r = 2; r <= 508; r += 2) c.before[r] = 7;
        c.after = c.before;
        c.after[3] = 7;
        c.pages = 1;
        cases.push_back(c);
    }
    return cases;
}

const struct {
    uint8_t order;
    bool enciphered;
} kLoopLegs[] = {{fbl::kBigEndianMark, false}, {fbl::kLittleEndianMark, false}, {fbl::kLittleEndianMark, true}};

} // namespace

TEST(FBL_SecondaryIndexFaults, EveryCaseChangesThePagesAsItsNameSays) {
    for (const IndexCase& c : IndexCases()) {
        if (c.pages == 0) continue;
        SCOPED_TRACE(c.name);
        auto [before, after] = PagesAroundTheChange(c);
        ASSERT_NE(before, 0u);
        EXPECT_EQ(int64_t{after} - int64_t{before}, c.pages);
    }
}

TEST(FBL_SecondaryIndexFaults, AnInsertionThatSplitsAndARemovalThatRemovesAPage) {
    for (const auto& leg : kLoopLegs)
        for (const IndexCase& c : IndexCases()) {
            SCOPED_TRACE(leg.order);
            FaultCase fc = MakeCase(c, leg.order, leg.enciphered);
            uint32_t calls = RunFaultLoop(fc);
            EXPECT_GT(calls, 4u);
            RunFaultLoop(fc, -36, true);
        }
}

// The same changes cut off after each write: the reopen rebuilds an index
// whose change did not complete and keeps one that did.
TEST(FBL_SecondaryIndexFaults, EveryChangeCutOffAfterAnyWrite) {
    for (const auto& leg : kLoopLegs)
        for (const IndexCase& c : IndexCases()) {
            SCOPED_TRACE(leg.order);
            uint32_t writes = RunStopLoop(StopCaseOf(MakeCase(c, leg.order, leg.enciphered, "-stop")));
            EXPECT_GT(writes, 2u);
        }
}

namespace {

constexpr uint64_t kValuesID = 0x0000000400020001ull;

// The bytes of the stand-in for the field's values, an embedded file beside
// the index in the same data file.
std::vector<uint8_t> ValueBytes() {
    std::vector<uint8_t> b(3000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Builds the index of the records (and writes the values beside it), then
// makes its second inventory entry name the first one's page: the index's
// next open finds the file damaged.
void MakeDamagedIndex(const std::string& file, uint8_t order, bool enciphered,
                      const std::map<uint32_t, uint32_t>& records) {
    unlink(PathIn(file).c_str());
    EngineCaches caches;
    OpenDataFile d(file, 4096, order);
    {
        FBL_EmbededFile values(d.file.get(), kValuesID);
        values.Create();
        values.Open();
        std::vector<uint8_t> bytes = ValueBytes();
        values.SetPosition(0);
        values.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        values.Close();
    }
    BF_ULONG field("k");
    ULongTable table(field);
    table.records = records;
    FBL_SXUnique index(d.file.get(), kIndexID, &field);
    if (enciphered) GiveCiphers(&index, 0x27);
    index.SetTable(&table);
    index.Open();
    FBL_InventoryPage& inventory = index.GetInventory();
    ASSERT_GE(index.GetLogicalPageCount(), 2u);
    inventory.SetPhysical(2, inventory.GetPhysical(1));
    index.Flush();
    index.Close();
    d.file->Close();
}

// A table that can damage the index it builds, as a build that itself
// leaves a damaged file.
class DamagingTable : public ULongTable {
public:
    using ULongTable::ULongTable;
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        int32_t result = ULongTable::BuildIndex(index);
        if (damage) {
            index.Open();
            FBL_InventoryPage& inventory = index.GetInventory();
            inventory.SetPhysical(2, inventory.GetPhysical(1));
            index.Flush();
            index.Close();
            // What the build leaves is read from the file again.
            index.DropCachedPages();
        }
        return result;
    }
    bool damage = false;
};

// The records the index selects and its key count, then the values' bytes.
std::vector<uint64_t> IndexAndValues(FBL_DataFile& data, bool enciphered, const std::map<uint32_t, uint32_t>& records,
                                     bool* built = nullptr) {
    std::vector<uint64_t> facts;
    BF_ULONG field("k");
    ULongTable table(field);
    table.records = records;
    FBL_SXUnique index(&data, kIndexID, &field);
    if (enciphered) GiveCiphers(&index, 0x27);
    index.SetTable(&table);
    bool b = index.OpenReportingBuild();
    if (built) *built = b;
    facts.push_back(index.GetKeyCount());
    std::unique_ptr<FBL_ArraySet> all(index.SelectRangeAsArray(nullptr, true, nullptr, true));
    for (const uint32_t* p = all->GetBegin(); p != all->GetEnd(); ++p) facts.push_back(*p);
    index.Close();
    FBL_EmbededFile values(&data, kValuesID);
    values.Open();
    std::vector<uint8_t> bytes(ValueBytes().size());
    values.SetPosition(0);
    values.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    values.Close();
    facts.push_back(bytes == ValueBytes() ? 1 : 0);
    return facts;
}

std::vector<uint64_t> Expected(const std::map<uint32_t, uint32_t>& records) {
    std::vector<uint64_t> facts{records.size()};
    for (auto& [record, value] : records) facts.push_back(record);
    facts.push_back(1);
    return facts;
}

struct IndexLeg {
    const char* name;
    uint8_t order;
    bool enciphered;
};

const IndexLeg kIndexLegs[] = {{"big", fbl::kBigEndianMark, false},
                               {"little", fbl::kLittleEndianMark, false},
                               {"little-enciphered", fbl::kLittleEndianMark, true}};

} // namespace

TEST(FBL_SecondaryIndexFaults, ADamagedIndexFileIsDeletedAndBuiltAgainAtItsOpen) {
    const std::map<uint32_t, uint32_t> records = Ascending(381);
    for (const IndexLeg& leg : kIndexLegs) {
        SCOPED_TRACE(leg.name);
        std::string file = std::string("damaged-index-") + leg.name + ".dat";
        MakeDamagedIndex(file, leg.order, leg.enciphered, records);
        EngineCaches caches;
        FBL_DataFile data(SpecIn(file), nullptr);
        data.Open();
        bool built = false;
        EXPECT_EQ(IndexAndValues(data, leg.enciphered, records, &built), Expected(records));
        EXPECT_TRUE(built);
        EXPECT_EQ(FBL_SecondaryIndex::GetOpenAttempts(), 0u);
        // The rebuilt file opens as it is.
        EXPECT_EQ(IndexAndValues(data, leg.enciphered, records, &built), Expected(records));
        EXPECT_FALSE(built);
        data.Close();
    }
}

TEST(FBL_SecondaryIndexFaults, DamageInTheFileABuildMadeReachesTheCallerWithoutAnotherBuild) {
    const std::map<uint32_t, uint32_t> records = Ascending(381);
    for (const IndexLeg& leg : kIndexLegs) {
        SCOPED_TRACE(leg.name);
        std::string file = std::string("damaged-build-") + leg.name + ".dat";
        MakeDamagedIndex(file, leg.order, leg.enciphered, records);
        EngineCaches caches;
        FBL_DataFile data(SpecIn(file), nullptr);
        data.Open();
        {
            BF_ULONG field("k");
            DamagingTable table(field);
            table.records = records;
            table.damage = true;
            FBL_SXUnique index(&data, kIndexID, &field);
            if (leg.enciphered) GiveCiphers(&index, 0x27);
            index.SetTable(&table);
            EXPECT_EQ(CodeOf([&] { index.Open(); }), fbl::kInvPageIndex);
            EXPECT_FALSE(index.IsOpen());
            EXPECT_EQ(index.GetInventoryPageCount(), 0u);
            EXPECT_EQ(FBL_SecondaryIndex::GetOpenAttempts(), 0u);
            // Each open builds once, and the error reaches the caller again.
            EXPECT_EQ(CodeOf([&] { index.Open(); }), fbl::kInvPageIndex);
            EXPECT_FALSE(index.IsOpen());
        }
        // A sound build on the next open.
        EXPECT_EQ(IndexAndValues(data, leg.enciphered, records), Expected(records));
        data.Close();
    }
}

TEST(FBL_SecondaryIndexFaults, AnIOErrorWhileADamagedIndexIsBuiltAgainReachesTheCaller) {
    const std::map<uint32_t, uint32_t> records = Ascending(381);
    for (const IndexLeg& leg : kIndexLegs) {
        SCOPED_TRACE(leg.name);
        std::string file = std::string("fault-damaged-index-") + leg.name + ".dat";
        FaultCase fc;
        fc.name = "rebuild of a damaged index";
        fc.prepare = [=] { MakeDamagedIndex(file, leg.order, leg.enciphered, records); };
        fc.operation = [=] {
            EngineCaches caches;
            FBL_DataFile data(SpecIn(file), nullptr);
            data.Open();
            BF_ULONG field("k");
            ULongTable table(field);
            table.records = records;
            FBL_SXUnique index(&data, kIndexID, &field);
            if (leg.enciphered) GiveCiphers(&index, 0x27);
            index.SetTable(&table);
            index.Open();
            index.Close();
            data.Close();
        };
        fc.state = [=] {
            return StateOfCopy(file, [&](FBL_DataFile& data, StoredState& s) {
                s.facts = IndexAndValues(data, leg.enciphered, records);
            });
        };
        // Damaged or rebuilt, a later open answers like the table.
        fc.keepsState = true;
        uint32_t calls = RunFaultLoop(fc);
        EXPECT_GT(calls, 4u);
        RunFaultLoop(fc, -36, true);
        EXPECT_GT(RunStopLoop(StopCaseOf(fc)), 2u);
        EXPECT_EQ(fc.state().facts, Expected(records));
    }
}
