/*
 * Writes the records of a set as a bit area inside a data file, loads them into a new FBL_BitSet
 * and checks what comes out. The bits get there through EnsureBit, WriteBitArea or
 * FBL_StoreBitSet, and FBL_LoadBitSet hands back a set that a unique_ptr then owns. Results are
 * read in two ways, by record up to the maximum and by raw byte above it, because a stray bit
 * above the maximum does not show in the first. Cases of one test can reuse a file id, so a file
 * is deleted where the next case must start afresh.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_DataBaseFile.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sets/FBL_BitSetFileLoad.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

const uint64_t kNullFileID = TableFileID(9, 10, 1);
const uint64_t kRecordFileID = TableFileID(9, 3, 0);

std::vector<uint32_t> Members(const FBL_BitSet& set) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; r <= set.GetMaxRecord(); ++r)
        if (set.Include(r)) out.push_back(r);
    return out;
}

// Every bit of the map above the maximum is clear.
bool SpareBitsAreClear(const FBL_BitSet& set) {
    // Record r is bit r - 1, so the bit numbered like the maximum is the first spare one. For a
    // maximum of 13 the map has 4 bytes, and bits 13 to 31 are tested. With a maximum of 0 there
    // are no bytes and the pointer is not read.
    const uint8_t* bits = set.GetBits();
    for (uint64_t bit = set.GetMaxRecord(); bit < uint64_t{set.GetByteCount()} * 8; ++bit)
        if ((bits[bit >> 3] >> (bit & 7)) & 1u) return false;
    return true;
}

// Random records up to the limit, as a table's live records or a field's
// NULL bits would be.
std::set<uint32_t> RandomRecords(uint32_t limit, uint32_t seed) {
    std::mt19937 random(seed);
    std::set<uint32_t> out;
    for (uint32_t r = 1; r <= limit; ++r)
        if (random() % 3 == 0) out.insert(r);
    return out;
}

} // namespace

TEST_WITH_CACHES(FBL_BitSetFileLoad, RecordAndNullFilesLoadIntoSetsAndBackInBothOrders) {
    struct Case {
        const char* name;
        uint64_t id;
        uint16_t header;
        uint32_t highest;
    } cases[] = {
        {"record file", kRecordFileID, FBL_DataBaseFile::kHeaderSize, 1},
        {"record file", kRecordFileID, FBL_DataBaseFile::kHeaderSize, 64},
        {"record file", kRecordFileID, FBL_DataBaseFile::kHeaderSize, 5000},
        {"NULL-bit file", kNullFileID, 0, 7},
        {"NULL-bit file", kNullFileID, 0, 33},
        {"NULL-bit file", kNullFileID, 0, 20000},
    };
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("load-") + o.name + ".dat", 1024, o.order);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " up to " << c.highest);
            std::set<uint32_t> records = RandomRecords(c.highest, c.highest);
            // The highest record is forced in, since the random draw may miss it and the length of
            // the area depends on it.
            records.insert(c.highest);
            {
                OpenBitSetFile f(d.file.get(), c.id, c.header);
                if (c.header) WriteAt(f.file, 0, Pattern(c.header, 1));
                for (uint32_t r : records) f.file.EnsureBit(r, true);
            }
            d.Reopen();
            {
                FBL_BitSetFile f(d.file.get(), c.id, c.header);
                f.Open();
                std::unique_ptr<FBL_BitSet> set(FBL_LoadBitSet(f));
                // Without a given maximum the set covers whole bytes. A highest record of 33 needs
                // (33 - 1) / 8 + 1 = 5 bytes, so the maximum becomes 40 and records 34 to 40 are
                // non-members.
                EXPECT_EQ(set->GetMaxRecord(), 8 * f.GetAreaBytes()) << "the area's bits, not the highest record";
                EXPECT_EQ(set->GetMaxRecord() % 8, 0u);
                EXPECT_EQ(Members(*set), std::vector<uint32_t>(records.begin(), records.end()));
                EXPECT_TRUE(SpareBitsAreClear(*set));
                uint64_t window[2];
                uint32_t readAhead;
                f.GetCacheWindow(&window[0], &window[1], &readAhead);
                EXPECT_EQ(window[0] + window[1], 0u) << "the cache window is reset";

                // Back: a changed set stored into the file replaces its bits.
                set->Remove(c.highest);
                set->Append(1);
                FBL_StoreBitSet(f, *set);
                // The stored length follows from the maximum, not from the members, so losing the
                // highest record does not shorten the area: a maximum of 40 still gives 5 bytes.
                EXPECT_EQ(f.GetAreaBytes(), (set->GetMaxRecord() - 1) / 8 + 1);
                EXPECT_EQ(ReadAll(f, 0, c.header), Pattern(c.header, 1)) << "the header is not touched";
                f.Close();
            }
            d.Reopen();
            FBL_BitSetFile f(d.file.get(), c.id, c.header);
            f.Open();
            std::unique_ptr<FBL_BitSet> again(FBL_LoadBitSet(f));
            std::set<uint32_t> expected = records;
            expected.erase(c.highest);
            expected.insert(1);
            EXPECT_EQ(Members(*again), std::vector<uint32_t>(expected.begin(), expected.end()));
            f.Close();
            f.Delete();
        }
    }
}

TEST_WITH_CACHES(FBL_BitSetFileLoad, TheBitAreaIsTheSameInBothOrders) {
    std::vector<std::vector<uint8_t>> areas;
    for (const ByteOrderCase& o : kBothByteOrders) {
        OpenDataFile d(std::string("same-area-") + o.name + ".dat", 1024, o.order);
        FBL_BitSet set(300);
        for (uint32_t r : RandomRecords(300, 5)) set.Append(r);
        {
            OpenBitSetFile f(d.file.get(), kRecordFileID, 8);
            FBL_StoreBitSet(f.file, set);
        }
        std::vector<uint8_t> bytes = FileBytes(*d.file, kRecordFileID);
        areas.emplace_back(bytes.begin() + 8, bytes.end());
        // 300 records take (300 - 1) / 8 + 1 = 38 bytes in the file, while the map in memory is
        // rounded up to 40, so only its first 38 bytes are compared.
        EXPECT_EQ(areas.back(), std::vector<uint8_t>(set.GetBits(), set.GetBits() + 38)) << o.name;
    }
    EXPECT_EQ(areas[0], areas[1]);
}

TEST_WITH_CACHES(FBL_BitSetFileLoad, AGivenMaximumTakesNoBitAboveIt) {
    OpenDataFile d("maximum.dat", 1024, 0);
    // Every bit of a 40-bit area set (stray bits above a table's highest
    // record, as a damaged or carelessly written file may hold).
    {
        OpenBitSetFile f(d.file.get(), kRecordFileID, 8);
        std::vector<uint8_t> ones(5, 0xFF);
        f.file.WriteBitArea(ones.data(), 5);
    }
    // The area holds records 1 to 40. A smaller maximum cuts it, also inside a byte: 13 keeps bits
    // 0 to 12 and drops bits 13 to 15. A larger one only adds non-members, so 41 and 100 still
    // give 40 members. A given 0 means a set without records, not the size of the area.
    struct Case {
        uint32_t maximum;
        uint32_t members;  // 1 to this
    } cases[] = {{0, 0}, {1, 1}, {7, 7}, {8, 8}, {13, 13}, {31, 31}, {32, 32}, {33, 33}, {40, 40}, {41, 40}, {100, 40}};
    FBL_BitSetFile f(d.file.get(), kRecordFileID, 8);
    f.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        std::unique_ptr<FBL_BitSet> set(FBL_LoadBitSet(f, c.maximum));
        EXPECT_EQ(set->GetMaxRecord(), c.maximum);
        EXPECT_EQ(set->GetCount(), c.members);
        EXPECT_TRUE(SpareBitsAreClear(*set));
        set->Invert();
        EXPECT_EQ(set->GetCount(), c.maximum - c.members) << "a complement sees no stray bit";
    }
    f.Close();
}

TEST_WITH_CACHES(FBL_BitSetFileLoad, AnEmptyAreaGivesTheEmptySet) {
    OpenDataFile d("empty-area.dat", 1024, 0);
    struct Case {
        uint16_t header;
        // Bytes written from offset 0. No length here goes past the header, so there are no bits
        // to load, even where the file ends inside the header (8 and 5).
        uint32_t length;
    } cases[] = {{0, 0}, {8, 0}, {8, 5}, {8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.header << "/" << c.length);
        OpenBitSetFile f(d.file.get(), kRecordFileID, c.header);
        WriteAt(f.file, 0, Pattern(c.length, 3));
        std::unique_ptr<FBL_BitSet> set(FBL_LoadBitSet(f.file));
        EXPECT_EQ(set->GetMaxRecord(), 0u);
        EXPECT_TRUE(set->IsEmpty());
        std::unique_ptr<FBL_BitSet> sized(FBL_LoadBitSet(f.file, 50));
        EXPECT_EQ(sized->GetMaxRecord(), 50u);
        EXPECT_TRUE(sized->IsEmpty());
        f.file.Close();
        f.file.Delete();
    }
}

TEST_WITH_CACHES(FBL_BitSetFileLoad, AFailedReadLeavesNoSetAndResetsTheWindow) {
    OpenDataFile d("load-fail.dat", 1024, 0);
    {
        OpenBitSetFile f(d.file.get(), kNullFileID, 0);
        // The last record set is 1 + 7 * 428 = 2997, which makes the area (2997 - 1) / 8 + 1 = 375
        // bytes long.
        for (uint32_t r = 1; r < 3000; r += 7) f.file.EnsureBit(r, true);
    }
    d.Reopen();
    FBL_BitSetFile f(d.file.get(), kNullFileID, 0);
    f.Open();
    ASSERT_EQ(f.GetAreaBytes(), 375u);
    // Nothing of the file is cached yet, so the read must reach the data
    // file, which is closed now.
    d.file->Close();
    ASSERT_FALSE(d.file->IsOpen());
    // A marker that is neither null nor a real set and is never dereferenced. It survives only if
    // the assignment in the lambda does not run.
    FBL_BitSet* set = reinterpret_cast<FBL_BitSet*>(1);
    EXPECT_EQ(CodeOf([&] { set = FBL_LoadBitSet(f); }), fbl::kAssertionFail);
    EXPECT_EQ(set, reinterpret_cast<FBL_BitSet*>(1)) << "no set was handed out (the leak checker sees the rest)";
    uint64_t start = 1, end = 1;
    uint32_t readAhead;
    f.GetCacheWindow(&start, &end, &readAhead);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    f.Close();
}
