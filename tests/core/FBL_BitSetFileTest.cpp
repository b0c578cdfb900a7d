/*
 * Tests the bit-set file inside real data files: where each bit lands in the bytes, how long the
 * area becomes, and whether the one cached byte and the walk position stay right after changes.
 * Bits are numbered from 1, so 0 serves as "none" in the walks. Tests mostly go through
 * OpenBitSetFile, which creates, opens and finally closes the file. Those that try several cases
 * in one data file delete the bit-set file after each, since all the cases share one id. The last
 * test runs random steps against a std::set model.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Table 7, kind 10, field 2 pack to 0x00000007000A0002.
const uint64_t kNullFileID = TableFileID(7, 10, 2);

// Sets each bit of the list and returns the file's bytes.
std::vector<uint8_t> BytesAfterSetting(FBL_DataFile& data, uint16_t header, const std::vector<uint32_t>& bits) {
    {
        // The inner scope closes the bit-set file before FileBytes reads it through an object of
        // its own.
        OpenBitSetFile f(&data, kNullFileID, header);
        for (uint32_t n : bits) f.file.EnsureBit(n, true);
    }
    std::vector<uint8_t> bytes = FileBytes(data, kNullFileID);
    // The next case uses the same id, so leftover bytes would spoil its expected length and
    // content.
    FBL_EmbededFile(&data, kNullFileID).Delete();
    return bytes;
}

} // namespace

// Bit n lies in area byte (n - 1) >> 3 under mask 1 << ((n - 1) & 7). With a header of 3, bit 24
// is mask 0x80 of area byte 2, file offset 5, and the area has 24 / 8 + 1 = 4 bytes. The expected
// bytes are the same for both byte orders.
TEST_WITH_CACHES(FBL_BitSetFile, BitsLieLeastSignificantFirstBehindTheHeaderInBothOrders) {
    struct Case {
        uint16_t header;
        std::vector<uint32_t> bits;
        std::vector<uint8_t> area;  // the bytes behind the header
    } cases[] = {
        {0, {1}, {0x01}},
        {0, {8}, {0x80, 0x00}},  // bit 8 grows the area to two bytes
        {0, {9}, {0x00, 0x01}},
        {0, {1, 8, 9, 16}, {0x81, 0x81, 0x00}},
        {0, {3, 21}, {0x04, 0x00, 0x10}},
        {8, {1}, {0x01}},
        {8, {12, 2}, {0x02, 0x08}},
        {3, {24}, {0x00, 0x00, 0x80, 0x00}},
    };
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("bits-") + o.name + ".dat", 1024, o.order);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "header " << c.header << ", first bit " << c.bits[0]);
            // Nothing writes the header here, so growth has to leave it zero.
            std::vector<uint8_t> expected(c.header, 0);
            expected.insert(expected.end(), c.area.begin(), c.area.end());
            EXPECT_EQ(BytesAfterSetting(*d.file, c.header, c.bits), expected);
        }
    }
}

TEST_WITH_CACHES(FBL_BitSetFile, BitsReadBackAfterReopenAndPastTheEndCountAsClear) {
    // Bit 64 sits in byte 7, but EnsureBit grows to 64 / 8 + 1 = 9 bytes, the area size expected
    // after the reopen.
    const std::vector<uint32_t> set = {1, 5, 8, 9, 30, 31, 64};
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("reopen-") + o.name + ".dat", 1024, o.order);
        {
            OpenBitSetFile f(d.file.get(), kNullFileID, 0);
            for (uint32_t n : set) f.file.EnsureBit(n, true);
            f.file.EnsureBit(5, false);
        }
        d.Reopen();
        // Opened without Create, so the bits can come only from what was stored before the reopen.
        FBL_BitSetFile f(d.file.get(), kNullFileID, 0);
        f.Open();
        ASSERT_EQ(f.GetAreaBytes(), 9u);
        // The range takes in bit 0, which reads as clear, and bits 73 to 100, which lie past the
        // 72 bits of the area.
        for (uint32_t n = 0; n <= 100; ++n) {
            bool expected = n != 5 && std::count(set.begin(), set.end(), n) > 0;
            EXPECT_EQ(f.TestBit(n), expected) << n;
        }
        f.Close();
    }
}

TEST_WITH_CACHES(FBL_BitSetFile, GrowthAndBitCountFollowTheirLengthRules) {
    OpenDataFile d("lengths.dat", 1024, 0);
    // EnsureBit grows to n / 8 + 1 bytes (never shrinks); SetBitCount sets
    // ((n - 1) >> 3) + 1 bytes, the header alone for 0.
    struct Case {
        // With header 8 and bit 64, EnsureBit gives 8 + 9 = 17 bytes, and a count of 65 gives 8 +
        // (64 >> 3) + 1 = 17 as well. Bit 0 grows nothing, so a new file stays at length 0 even
        // with a header; SetBitCount(0) then brings it to the header's 8 bytes.
        uint16_t header;
        uint32_t bit;
        uint64_t afterEnsure;
        uint32_t count;
        uint64_t afterCount;
    } cases[] = {
        {0, 0, 0, 0, 0},       {0, 1, 1, 1, 1},     {0, 7, 1, 8, 1},     {0, 8, 2, 8, 1},
        {0, 9, 2, 9, 2},       {0, 16, 3, 17, 3},   {0, 100, 13, 0, 0},  {8, 0, 0, 0, 8},
        {8, 1, 9, 1, 9},       {8, 8, 10, 8, 9},    {8, 64, 17, 65, 17}, {0, 8000, 1001, 8000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << c.header << " bit " << c.bit << " count " << c.count);
        OpenBitSetFile f(d.file.get(), kNullFileID, c.header);
        f.file.EnsureBit(c.bit, true);
        EXPECT_EQ(f.file.GetLength(), c.afterEnsure);
        f.file.SetBitCount(c.count);
        EXPECT_EQ(f.file.GetLength(), c.afterCount);
        EXPECT_EQ(f.file.TestBit(c.bit), c.bit != 0 && c.bit <= c.count) << "a cut bit is gone, a kept one stays";
        // The helper's destructor calls Close once more after this and swallows anything that
        // raises.
        f.file.Close();
        f.file.Delete();
    }
}

TEST_WITH_CACHES(FBL_BitSetFile, SetBitCountZeroFillsGrowthAndKeepsTheHeader) {
    OpenDataFile d("count-grow.dat", 1024, 0);
    OpenBitSetFile f(d.file.get(), kNullFileID, 8);
    WriteAt(f.file, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    f.file.EnsureBit(3, true);
    // Bit 3 left one area byte; 40 bits need (39 >> 3) + 1 = 5, so the four added bytes must read
    // as zero and the total is 13.
    f.file.SetBitCount(40);
    EXPECT_EQ(ReadAll(f.file, 0, 13), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0x04, 0, 0, 0, 0}));
    f.file.SetBitCount(0);
    EXPECT_EQ(ReadAll(f.file, 0, static_cast<uint32_t>(f.file.GetLength())),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_WITH_CACHES(FBL_BitSetFile, ACutByteNeverComesBackOnNewRecords) {
    OpenDataFile d("forget.dat", 1024, 0);
    // Each way of cutting the bit area (or of making the file afresh) after
    // bits 1 to 8 were set and their byte cached.
    struct Case {
        const char* name;
        void (*cut)(FBL_BitSetFile&);
    } cases[] = {
        {"SetBitCount(0)", [](FBL_BitSetFile& f) { f.SetBitCount(0); }},
        {"SetLength(0)", [](FBL_BitSetFile& f) { f.SetLength(0); }},
        {"WriteBitArea of nothing", [](FBL_BitSetFile& f) { f.WriteBitArea(nullptr, 0); }},
        {"Delete and Create",
         [](FBL_BitSetFile& f) {
             // The same object lives on through the delete, so a byte cached for the old file
             // could leak into the new one.
             f.Close();
             f.Delete();
             f.Create();
             f.Open();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBitSetFile f(d.file.get(), kNullFileID, 0);
        for (uint32_t n = 1; n <= 8; ++n) f.file.EnsureBit(n, true);
        ASSERT_TRUE(f.file.TestBit(4));
        c.cut(f.file);
        ASSERT_EQ(f.file.GetAreaBytes(), 0u);
        // Bit 3 falls in the byte that was cached as 0xFF. Setting it on top of a stale copy would
        // write 0xFF again and revive the other seven bits; a correct start from zero gives 0x04.
        f.file.EnsureBit(3, true);
        EXPECT_EQ(ReadAll(f.file, 0, 1), std::vector<uint8_t>{0x04}) << "only the new bit is set";
        EXPECT_FALSE(f.file.TestBit(4));
        EXPECT_EQ(f.file.FirstSetBit(), 3u);
        EXPECT_EQ(f.file.NextSetBit(), 0u);
        f.file.Close();
        f.file.Delete();
    }
}

TEST_WITH_CACHES(FBL_BitSetFile, AWriteOverTheCachedByteIsSeenByTheNextTest) {
    OpenDataFile d("overwrite.dat", 1024, 0);
    OpenBitSetFile f(d.file.get(), TableFileID(7, 3, 0), 8);
    f.file.EnsureBit(1, true);
    f.file.EnsureBit(9, true);
    // Bit 9 is in area byte 1, so this test brings byte 0 back into the cache before the plain
    // writes.
    ASSERT_TRUE(f.file.TestBit(1));
    WriteAt(f.file, 0, {0, 0, 0, 2, 0, 0, 0, 9});  // the header: the cached byte stays right
    EXPECT_TRUE(f.file.TestBit(1));
    // Offset 8 is area byte 0 behind the 8-byte header; 0xF0 clears bits 1 to 4 and sets 5 to 8.
    WriteAt(f.file, 8, {0xF0});
    EXPECT_FALSE(f.file.TestBit(1));
    EXPECT_TRUE(f.file.TestBit(5));
    // The file is 8 + 2 bytes long, so offset 10 is its end and the write adds area byte 2, whose
    // lowest bit is 17.
    WriteAt(f.file, 10, {0x01});  // growth by a plain write
    EXPECT_EQ(f.file.GetAreaBytes(), 3u);
    EXPECT_TRUE(f.file.TestBit(17));
    EXPECT_EQ(f.file.LastSetBit(), 17u);
}

TEST_WITH_CACHES(FBL_BitSetFile, LoadBytePastTheEndRaisesAndKeepsTheCachedByte) {
    OpenDataFile d("loadbyte.dat", 1024, 0);
    OpenBitSetFile f(d.file.get(), kNullFileID, 8);
    // Bit 10 makes the area two bytes long, so 1 is the highest valid byte index, and that byte
    // holds 0x02.
    f.file.EnsureBit(10, true);
    f.file.LoadByte(1);
    EXPECT_EQ(CodeOf([&] { f.file.LoadByte(2); }), kFBL_EndOfFileError);
    EXPECT_EQ(f.file.GetCachedByteIndex(), 1u);
    EXPECT_EQ(f.file.GetCachedByte(), 0x02);
    EXPECT_FALSE(f.file.TestBit(17)) << "past the end, no read";
}

TEST_WITH_CACHES(FBL_BitSetFile, ARefusedChangeLeavesTheFileAndItsCacheAsTheyWere) {
    const std::string name = "readonly-bits.dat";
    // A failed ASSERT returns from the test before the unlock at its end, which would leave the
    // file read-only for the next run.
    UnlockFile(name);
    OpenDataFile d(name, 1024, 0);
    {
        OpenBitSetFile f(d.file.get(), kNullFileID, 0);
        f.file.EnsureBit(2, true);
    }
    // The data file is closed, locked and opened again so that it comes up read-only.
    d.file->Close();
    FBL_FileSpec spec = d.file->GetSpec();
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));
    d.file->Open();
    ASSERT_TRUE(d.file->IsReadOnly());
    {
        // Built without the helper, whose constructor would call Create on the read-only data
        // file.
        FBL_BitSetFile f(d.file.get(), kNullFileID, 0);
        f.Open();
        ASSERT_TRUE(f.TestBit(2));
        // Bit 1 shares the cached byte with bit 2, so a change made in the cache before the write
        // was refused would show in the next test.
        EXPECT_EQ(CodeOf([&] { f.EnsureBit(1, true); }), kFBL_NoWritePermission);
        EXPECT_FALSE(f.TestBit(1)) << "the cached byte still equals the file's";
        EXPECT_TRUE(f.TestBit(2));
        EXPECT_EQ(CodeOf([&] { f.EnsureBit(20, true); }), kFBL_NoWritePermission) << "no growth either";
        EXPECT_EQ(f.GetAreaBytes(), 1u);
        f.Close();
    }
    d.file->Close();
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, false));
}

TEST_WITH_CACHES(FBL_BitSetFile, WalksFindTheSetAndClearBits) {
    OpenDataFile d("walks.dat", 1024, 0);
    struct Case {
        uint16_t header;
        std::vector<uint32_t> set;  // ascending
        uint32_t areaBits;          // SetBitCount after setting
        // 0 when the area has no clear bit, which includes an empty area.
        uint32_t firstClear;
    } cases[] = {
        {0, {}, 0, 0},
        {0, {}, 20, 1},
        {0, {1}, 8, 2},
        {0, {8}, 8, 1},
        {8, {1, 2, 9, 17, 40, 63, 64}, 64, 3},
        {8, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16, 1},
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16, 0},  // all 0xFF
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 17, 17},
        {3, {100}, 800, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "header " << c.header << ", " << c.set.size() << " bits of "
                                        << c.areaBits);
        OpenBitSetFile f(d.file.get(), kNullFileID, c.header);
        for (uint32_t n : c.set) f.file.EnsureBit(n, true);
        // Also drops the spare byte EnsureBit adds for multiples of 8: bit 16 leaves three bytes,
        // and a count of 16 cuts them to two. Otherwise the all-0xFF case would find bit 17 clear
        // instead of returning 0.
        f.file.SetBitCount(c.areaBits);
        std::vector<uint32_t> forward, backward;
        // FirstSetBit and LastSetBit set the position from which NextSetBit and PrevSetBit go on,
        // so nothing else may touch the file's bits inside these loops.
        for (uint32_t n = f.file.FirstSetBit(); n != 0; n = f.file.NextSetBit()) forward.push_back(n);
        for (uint32_t n = f.file.LastSetBit(); n != 0; n = f.file.PrevSetBit()) backward.insert(backward.begin(), n);
        EXPECT_EQ(forward, c.set);
        EXPECT_EQ(backward, c.set);
        EXPECT_EQ(f.file.FirstClearBit(), c.firstClear);
        f.file.Close();
        f.file.Delete();
    }
}

TEST_WITH_CACHES(FBL_BitSetFile, AWalkContinuesFromTheLastBitChanged) {
    OpenDataFile d("continue.dat", 1024, 0);
    OpenBitSetFile f(d.file.get(), TableFileID(7, 3, 0), 8);
    // EnsureBit moves the walk position to its bit even when it clears it, so the expected
    // neighbours below are counted from the bit just changed.
    for (uint32_t n : {2u, 5u, 9u, 30u, 31u}) f.file.EnsureBit(n, true);
    // The table deletes a record, then asks for the following live one.
    f.file.EnsureBit(5, false);
    EXPECT_EQ(f.file.NextSetBit(), 9u);
    f.file.EnsureBit(2, false);
    EXPECT_EQ(f.file.NextSetBit(), 9u);
    // Deleting the last record, then asking for the new highest.
    f.file.EnsureBit(31, false);
    EXPECT_EQ(f.file.PrevSetBit(), 30u);
    f.file.EnsureBit(30, false);
    EXPECT_EQ(f.file.PrevSetBit(), 9u);
    f.file.EnsureBit(9, false);
    EXPECT_EQ(f.file.PrevSetBit(), 0u);
    EXPECT_EQ(f.file.FirstSetBit(), 0u);
    // After a cut the position lies past the end: nothing follows, and the
    // previous set bit is the last one left.
    f.file.EnsureBit(3, true);
    f.file.EnsureBit(60, true);
    // Two bytes remain while the position is still 60.
    f.file.SetBitCount(16);
    EXPECT_EQ(f.file.NextSetBit(), 0u);
    EXPECT_EQ(f.file.PrevSetBit(), 3u);
}

TEST_WITH_CACHES(FBL_BitSetFile, WalksAndTestsAgreeWithAModelInBothOrders) {
    for (const ByteOrderCase& o : kBothByteOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("bits-model-") + o.name + ".dat", 1024, o.order);
        // A fixed seed per byte order makes a failing step repeatable.
        std::mt19937 random(o.order);
        auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        std::set<uint32_t> model;
        uint32_t bytes = 0;
        auto* f = new OpenBitSetFile(d.file.get(), kNullFileID, 8);
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            uint32_t op = below(100);
            if (op < 60) {
                uint32_t n = 1 + below(3000);
                bool value = below(3) != 0;
                f->file.EnsureBit(n, value);
                // Clearing a bit past the end grows the area too, so the length is tracked
                // whatever the value.
                bytes = std::max(bytes, n / 8 + 1);
                if (value)
                    model.insert(n);
                else
                    model.erase(n);
            } else if (op < 70) {
                uint32_t count = below(3200);
                f->file.SetBitCount(count);
                // Zero needs its own branch: count - 1 would wrap to 0xFFFFFFFF and give 536870912
                // bytes.
                bytes = count == 0 ? 0 : ((count - 1) >> 3) + 1;
                // The cut works on whole bytes. A count of 10 keeps two bytes, so bits 11 to 16
                // survive and only those from 17 up leave the model.
                model.erase(model.upper_bound(bytes * 8), model.end());
            } else if (op < 75) {
                // The bit-set file must be closed before its data file is reopened. The model is
                // not reset, so Create on the existing id has to keep the content.
                delete f;
                d.Reopen();
                f = new OpenBitSetFile(d.file.get(), kNullFileID, 8);
            } else if (op < 85) {
                // Reaches past the highest bit ever set, 3000, and includes 0, which the model
                // never holds.
                uint32_t n = below(3300);
                ASSERT_EQ(f->file.TestBit(n), model.count(n) > 0) << n;
            } else {
                std::vector<uint32_t> forward;
                for (uint32_t n = f->file.FirstSetBit(); n != 0; n = f->file.NextSetBit()) forward.push_back(n);
                ASSERT_EQ(forward, std::vector<uint32_t>(model.begin(), model.end()));
                ASSERT_EQ(f->file.LastSetBit(), model.empty() ? 0u : *model.rbegin());
            }
            ASSERT_EQ(f->file.GetAreaBytes(), bytes);
        }
        delete f;
    }
}
