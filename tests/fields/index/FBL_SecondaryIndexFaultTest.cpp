// The fault loop over the unique index and the index of repeating keys: an
// insertion that splits a page (a run's page) and a removal that removes one, with the n-th I/O call failing. The error must
// reach the caller, and a reopen (with the table, which already holds the
// change, as the record update leaves it) must find an index that answers
// like the table: either the change completed, or the index is found stale
// and rebuilt, never a half-made index taken for a sound one.
#include <gtest/gtest.h>

#include <unistd.h>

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

class ULongTable : public FBL_IndexTable {
public:
    explicit ULongTable(FBL_BaseField& field) : field(field) {}
    uint32_t GetRecordCount() override { return static_cast<uint32_t>(records.size()); }
    uint32_t GetMaxRecord() override { return records.empty() ? 0 : records.rbegin()->first; }
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        index.Open();
        for (auto& [record, value] : records) {
            field.PutValue(&value);
            index.InsertKey(record);
        }
        index.Close();
        return 0;
    }

    FBL_BaseField& field;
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
};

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

FaultCase MakeCase(const IndexCase& c, uint8_t order, bool enciphered) {
    std::string file = std::string("fault-index-") + c.name + (order == fbl::kBigEndianMark ? "-be" : "-le") +
                       (enciphered ? "-enc" : "") + ".dat";
    auto makeIndex = [=](FBL_DataFile* data, FBL_BaseField* field, ULongTable* table) {
        std::unique_ptr<FBL_SecondaryIndex> index;
        if (c.repeating)
            index = std::make_unique<FBL_SXNotUnique>(data, kIndexID, field);
        else
            index = std::make_unique<FBL_SXUnique>(data, kIndexID, field);
        if (enciphered) GiveCiphers(index.get(), 0x27);
        index->SetTable(table);
        return index;
    };
    FaultCase fc;
    fc.name = c.name;
    fc.prepare = [=] {
        unlink(PathIn(file).c_str());
        EngineCaches caches;
        OpenDataFile d(file, 4096, order);
        BF_ULONG field("k");
        ULongTable table(field);
        table.records = c.before;
        auto index = makeIndex(d.file.get(), &field, &table);
        index->Open();
        index->Close();
        index.reset();
        d.file->Close();
    };
    fc.operation = [=] {
        EngineCaches caches;
        FBL_DataFile data(SpecIn(file), nullptr);
        data.Open();
        BF_ULONG field("k");
        ULongTable table(field);
        table.records = c.before;
        auto index = makeIndex(&data, &field, &table);
        index->Open();
        // The record update: the table changes, then the index follows.
        table.records = c.after;
        if (c.change != IndexCase::kInsert) {
            uint32_t old = c.before.at(c.record);
            field.PutValue(&old);
            index->RemoveRecordKey(c.record);
        }
        if (c.change != IndexCase::kRemove) {
            uint32_t value = c.after.at(c.record);
            field.PutValue(&value);
            index->InsertRecordKey(c.record);
        }
        index->Close();
        index.reset();
        data.Close();
    };
    fc.state = [=] {
        return StateOfCopy(file, [&](FBL_DataFile& data, StoredState& s) {
            BF_ULONG field("k");
            ULongTable table(field);
            table.records = c.after;
            auto index = makeIndex(&data, &field, &table);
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

} // namespace

TEST(FBL_SecondaryIndexFaults, AnInsertionThatSplitsAndARemovalThatRemovesAPage) {
    std::vector<IndexCase> cases;
    {
        IndexCase c{"split", Ascending(381), Ascending(381), 382, IndexCase::kInsert};
        c.after[382] = 15;  // between the first two keys of a full page
        cases.push_back(c);
    }
    {
        IndexCase c{"page-removal", Ascending(128), Ascending(127), 128, IndexCase::kRemove};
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
        cases.push_back(c);
    }
    {
        // The run's second page holds one record: removing it removes the
        // page and ends the run.
        IndexCase c{"run-page-removal", {}, {}, 254, IndexCase::kRemove, true};
        for (uint32_t r = 1; r <= 254; ++r) c.before[r] = 10;
        c.after = c.before;
        c.after.erase(254);
        cases.push_back(c);
    }
    const struct {
        uint8_t order;
        bool enciphered;
    } legs[] = {{fbl::kBigEndianMark, false}, {fbl::kLittleEndianMark, false}, {fbl::kLittleEndianMark, true}};
    for (const auto& leg : legs)
        for (const IndexCase& c : cases) {
            SCOPED_TRACE(leg.order);
            FaultCase fc = MakeCase(c, leg.order, leg.enciphered);
            uint32_t calls = RunFaultLoop(fc);
            EXPECT_GT(calls, 4u);
            RunFaultLoop(fc, -36, true);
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
        EXPECT_EQ(fc.state().facts, Expected(records));
    }
}
