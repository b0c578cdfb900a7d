// VarChar files and pages: the stored layout in both byte orders, page
// sizes, splits, merges, appends, record counts, the former page format,
// the checks and the diagnosis.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fields/pages/FBL_PageOptimiser.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/PageTestSupport.h"
#include "tests/fields/VarCharTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// A format-2 page image: the items back to back, the count and offsets in
// the byte order of the file.
std::vector<uint8_t> PageImage(uint32_t size, const std::vector<std::string>& items, uint8_t order) {
    bool swap = fbl::NeedsSwap(order);
    std::vector<uint8_t> page(size, 0);
    uint32_t at = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        fbl::Store16(page.data() + size - 4 - 2 * k, static_cast<uint16_t>(at), swap);
        std::memcpy(page.data() + at, items[k].data(), items[k].size());
        at += static_cast<uint32_t>(items[k].size());
    }
    fbl::Store16(page.data() + size - 4 - 2 * items.size(), static_cast<uint16_t>(at), swap);
    fbl::Store16(page.data() + size - 2, static_cast<uint16_t>(items.size()), swap);
    return page;
}

} // namespace

TEST_WITH_CACHES(FBL_VarCharFile, PageSizeFollowsTheMaximumLength) {
    OpenDataFile data("varchar-sizes.dat", 4096, fbl::kBigEndianMark);
    const struct {
        uint32_t maxLength;
        uint32_t pageSize;
    } cases[] = {{0, 1024}, {100, 1024}, {508, 1024}, {1000, 2048}, {1020, 2048}, {1021, 3072},
                 {FBL_VarCharFile::kMaxLength, FBL_VarCharFile::kMaxPageSize}};
    for (auto c : cases) {
        FBL_VarCharFile file(data.file.get(), kVarCharID, c.maxLength);
        EXPECT_EQ(file.GetPageSize(), c.pageSize) << c.maxLength;
        EXPECT_EQ(file.Page().GetPageSizeFor(c.maxLength), c.pageSize) << c.maxLength;
    }
    // The 16-bit offsets bound the pages, not the cache: 2m + 8 up to 65,536.
    EXPECT_EQ(FBL_VarCharFile::kMaxPageSize, 65536u);
    EXPECT_EQ(FBL_VarCharFile::kMaxLength, 32764u);
    for (uint32_t tooLong : {FBL_VarCharFile::kMaxLength + 1, 40000u, 0x7FFFFFFCu, 0xFFFFFFFFu}) {
        EXPECT_EQ(CodeOf([&] { FBL_VarCharFile file(data.file.get(), kVarCharID, tooLong); }),
                  fbl::kCannotCreateField)
            << tooLong;
    }
}

// Maximum lengths up to the largest page of 16-bit offsets hold values of
// their whole length, over several pages and a reopen, given a cache whose
// blocks hold such a page; a cache whose blocks are smaller refuses to make
// the file (349) and keeps the smaller lengths.
TEST(FBL_VarCharFile, LongMaximumLengthsHoldTheirValuesWhereTheCacheHoldsAPage) {
    {
        EngineCaches caches(1024 * 1024);
        for (uint32_t maxLength : {5116u, 5117u, 10000u, 32763u, FBL_VarCharFile::kMaxLength}) {
            for (const VarCharLeg& leg : VarCharLegs()) {
                SCOPED_TRACE(std::to_string(maxLength) + " " + leg.name);
                VarCharFixture f("varchar-long", leg, maxLength);
                EXPECT_EQ(f.file->GetPageSize(), (2 * maxLength + 8 + 1023) / 1024 * 1024);
                std::vector<std::string> values;
                for (uint32_t r = 1; r <= 7; ++r) {
                    const uint32_t n = r % 3 == 0 ? 0 : (r % 3 == 1 ? maxLength : maxLength - r);
                    std::string v;
                    for (uint32_t i = 0; i < n; ++i) v += static_cast<char>('a' + (i * 7 + r) % 26);
                    f.Write(r, v);
                    values.push_back(v);
                }
                EXPECT_GE(f.file->GetLogicalPageCount(), 3u);
                for (uint32_t r = 1; r <= 7; ++r) EXPECT_EQ(f.Read(r), values[r - 1]) << r;
                EXPECT_TRUE(f.Diagnosed());
                f.Reopen();
                for (uint32_t r = 1; r <= 7; ++r) EXPECT_EQ(f.Read(r), values[r - 1]) << r;
                EXPECT_TRUE(f.Diagnosed());
            }
        }
    }
    EngineCaches caches;  // blocks of at most 10,240 bytes
    OpenDataFile data("varchar-small-cache.dat", 4096, fbl::kBigEndianMark);
    FBL_VarCharFile fits(data.file.get(), kVarCharID, 5116);
    fits.Create();
    EXPECT_TRUE(fits.Exists());
    for (uint32_t maxLength : {5117u, FBL_VarCharFile::kMaxLength}) {
        FBL_VarCharFile file(data.file.get(), kVarCharID + 1, maxLength);
        EXPECT_EQ(CodeOf([&] { file.Create(); }), fbl::kCannotCreateField) << maxLength;
        EXPECT_FALSE(file.Exists());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ANewFileHoldsItsHeaderAndOneInventoryPage) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-new", leg, 1000);
        EXPECT_EQ(f.file->GetLength(), 1024u + 2048u);
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        EXPECT_EQ(f.file->GetRecordCount(), 0u);
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        EXPECT_EQ(f.file->GetPageSize(), 2048u);
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        if (!leg.enciphered) {
            std::vector<uint8_t> header = StoredBytes(f.data.file.get(), 0, 1024, kVarCharID);
            bool swap = fbl::NeedsSwap(leg.order);
            EXPECT_EQ(fbl::Load16(header.data(), swap), 1u);
            EXPECT_EQ(fbl::Load16(header.data() + 2, swap), 0u);
            EXPECT_EQ(fbl::Load32(header.data() + 4, swap), 2048u);
            for (size_t i = 8; i < header.size(); ++i) ASSERT_EQ(header[i], 0) << i;
        }
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ThreeValuesMakeOnePageStoredInTheFilesOrder) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-three", leg, 100);
        const std::vector<std::string> values = {"abcde", "", "fghijk\xE9"};
        for (uint32_t r = 1; r <= 3; ++r) f.Write(r, values[r - 1]);
        FBL_VarCharPage_2& page = f.file->Page();
        EXPECT_EQ(f.file->GetLogicalPageCount(), 1u);
        EXPECT_EQ(page.GetItemCount(), 3u);
        EXPECT_EQ(page.GetEntry(0), 0u);
        EXPECT_EQ(page.GetEntry(1), 5u);
        EXPECT_EQ(page.GetEntry(2), 5u);
        EXPECT_EQ(page.GetEntry(3), 12u);
        EXPECT_EQ(page.GetUsed(), 12u);
        EXPECT_EQ(f.StoredReference(2), 1u);
        EXPECT_EQ(f.StoredReference(1), 0u);
        f.file->Flush();
        f.ref->Flush();
        if (!leg.enciphered) {
            // Byte-exact, whatever the machine's order; the page object's
            // machine-order copy went back to the file's order for the write.
            EXPECT_EQ(StoredBytes(f.data.file.get(), 2048, 1024, kVarCharID), PageImage(1024, values, leg.order));
            std::vector<uint8_t> refs = StoredBytes(f.data.file.get(), 0, 8, kVarCharRefID);
            EXPECT_EQ(fbl::Load32(refs.data(), fbl::NeedsSwap(leg.order)), 0u);
            EXPECT_EQ(fbl::Load32(refs.data() + 4, fbl::NeedsSwap(leg.order)), 1u);
        }
        EXPECT_TRUE(f.HoldsReferenceBytes(8u));
        f.Reopen();
        for (uint32_t r = 1; r <= 3; ++r) EXPECT_EQ(f.Read(r), values[r - 1]) << r;
        // Written back after a change on a page read from the file.
        f.Write(2, "xy");
        f.file->Flush();
        if (!leg.enciphered) {
            EXPECT_EQ(StoredBytes(f.data.file.get(), 2048, 1024, kVarCharID),
                      PageImage(1024, {"abcde", "xy", "fghijk\xE9"}, leg.order));
        }
        EXPECT_TRUE(f.Diagnosed());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ReadsAndWritesOutsideTheItemsAreRefused) {
    VarCharFixture f("varchar-outside", VarCharLegs()[1], 100);
    char buffer[8];
    // No data page: the inventory has no entry.
    EXPECT_EQ(CodeOf([&] { f.file->ReadValue(1, buffer, 8); }), fbl::kInvPageVarChar);
    // The first data page starts at record 1.
    EXPECT_EQ(CodeOf([&] { f.Write(3, "abc"); }), fbl::kCorruptedVarChar);
    EXPECT_EQ(f.file->GetLogicalPageCount(), 0u);
    f.Write(1, "abc");
    f.Write(2, "de");
    const struct {
        const char* name;
        std::function<void()> call;
        int32_t code;
    } cases[] = {
        {"read past the last item", [&] { f.file->ReadValue(3, buffer, 8); }, fbl::kCorruptedVarChar},
        {"read record 0", [&] { f.file->ReadValue(0, buffer, 8); }, fbl::kCorruptedVarChar},
        {"write two past the end", [&] { f.Write(4, "x"); }, fbl::kCorruptedVarChar},
        {"write longer than a page takes", [&] { f.Write(1, std::string(509, 'q')); }, fbl::kCorruptedVarChar},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.name;
    EXPECT_EQ(f.Read(1), "abc");
    EXPECT_EQ(f.Read(2), "de");
    // A short buffer takes what fits.
    EXPECT_EQ(f.file->ReadValue(1, buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ab");
    EXPECT_TRUE(f.Diagnosed());
}

TEST_WITH_CACHES(FBL_VarCharFile, GrowingPastTheFreeSpaceSplitsThePage) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-split", leg, 200);
        // Ten values of 95 bytes leave 50 bytes of a 1,024-byte page free.
        for (uint32_t r = 1; r <= 10; ++r) f.Write(r, ValueOf(95, r));
        ASSERT_EQ(f.file->GetLogicalPageCount(), 1u);
        ASSERT_EQ(f.file->Page().GetFreeSpace(), 50u);
        f.Write(3, ValueOf(200, 33));
        EXPECT_EQ(f.file->GetLogicalPageCount(), 2u);
        FBL_VarCharPage_2& page = f.file->Page();
        page.Load(2);
        uint32_t second = page.GetFirstRecord();
        EXPECT_GT(second, 1u);
        EXPECT_LE(second, 10u);
        EXPECT_EQ(f.StoredReference(page.GetPhysicalPage()), second);
        for (uint32_t r = 1; r <= 10; ++r) EXPECT_EQ(f.Read(r), r == 3 ? ValueOf(200, 33) : ValueOf(95, r)) << r;
        EXPECT_TRUE(f.Diagnosed());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ASplitNeverLeavesASideEmpty) {
    // Maximum lengths at the page-size edges: 508 is the longest for 1,024
    // bytes, 1020 for 2,048.
    const struct {
        uint32_t maxLength;
        uint32_t first;
        uint32_t grown;
    } cases[] = {{508, 508, 507}, {508, 508, 508}, {508, 507, 508}, {1020, 1020, 1019}, {1020, 1020, 1020}};
    for (const VarCharLeg& leg : VarCharLegs()) {
        for (auto c : cases) {
            SCOPED_TRACE(std::string(leg.name) + " " + std::to_string(c.maxLength) + "/" + std::to_string(c.grown));
            VarCharFixture f("varchar-edge", leg, c.maxLength);
            f.Write(1, ValueOf(c.first, 1));
            f.Write(2, "");
            f.Write(3, "");
            f.Write(2, ValueOf(c.grown, 2));
            EXPECT_EQ(f.Read(1), ValueOf(c.first, 1));
            EXPECT_EQ(f.Read(2), ValueOf(c.grown, 2));
            EXPECT_EQ(f.Read(3), "");
            EXPECT_TRUE(f.Diagnosed());
            f.Write(3, ValueOf(c.maxLength, 3));
            f.Write(1, ValueOf(c.maxLength, 4));
            EXPECT_EQ(f.Read(3), ValueOf(c.maxLength, 3));
            EXPECT_EQ(f.Read(1), ValueOf(c.maxLength, 4));
            EXPECT_TRUE(f.Diagnosed());
        }
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ShrinkingMovesTheFollowingItemsDownAndZeroesTheFreedBytes) {
    VarCharFixture f("varchar-shrink", VarCharLegs()[0], 100);
    f.Write(1, "aaaaaaaaaa");
    f.Write(2, "bbbbbbbbbb");
    f.Write(3, "cccccccccc");
    f.Write(2, "bb");
    FBL_VarCharPage_2& page = f.file->Page();
    EXPECT_EQ(page.GetEntry(2), 12u);
    EXPECT_EQ(page.GetUsed(), 22u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.GetData()), 22), "aaaaaaaaaabbcccccccccc");
    for (uint32_t i = 22; i < 30; ++i) EXPECT_EQ(page.GetData()[i], 0) << i;
    EXPECT_TRUE(f.Diagnosed());
}

TEST_WITH_CACHES(FBL_VarCharFile, TwoMostlyFreeNeighboursMerge) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-merge", leg, 400);
        // Page 1: records 1-2, page 2: records 3-4 (each page full enough
        // that the next record starts a new one).
        f.Write(1, ValueOf(400, 1));
        f.Write(2, ValueOf(400, 2));
        f.Write(3, ValueOf(400, 3));
        f.Write(4, ValueOf(400, 4));
        ASSERT_EQ(f.file->GetLogicalPageCount(), 2u);
        uint32_t physical = f.file->GetPhysicalPageCount();
        f.Write(1, "a");
        f.Write(2, "b");
        // Page 1 is now mostly free, page 2 not: no merge yet.
        EXPECT_EQ(f.file->GetLogicalPageCount(), 2u);
        f.Write(3, "c");
        EXPECT_EQ(f.file->GetLogicalPageCount(), 2u);
        f.Write(4, "d");
        EXPECT_EQ(f.file->GetLogicalPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), physical - 1);
        EXPECT_TRUE(f.HoldsReferenceBytes(4u * (physical - 1)));
        for (uint32_t r = 1; r <= 4; ++r) EXPECT_EQ(f.Read(r), std::string(1, static_cast<char>('a' + r - 1)));
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        EXPECT_EQ(f.file->GetPhysicalPageCount(), physical - 1);
        EXPECT_EQ(f.Read(4), "d");
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, AnAppendNeedsItsLengthAndFourBytes) {
    VarCharFixture f("varchar-append", VarCharLegs()[1], 508);
    f.Write(1, ValueOf(508, 1));
    f.Write(2, ValueOf(400, 2));
    FBL_VarCharPage_2& page = f.file->Page();
    // Used 908, three entries and the count: 1024 - 908 - 8 = 108 free.
    ASSERT_EQ(page.GetFreeSpace(), 108u);
    f.Write(3, ValueOf(104, 3));
    EXPECT_EQ(f.file->GetLogicalPageCount(), 1u);
    EXPECT_EQ(page.GetFreeSpace(), 2u);
    f.Write(4, "");
    // Two bytes free are fewer than an empty item needs with its margin.
    EXPECT_EQ(f.file->GetLogicalPageCount(), 2u);
    EXPECT_EQ(page.GetFirstRecord(), 4u);
    EXPECT_EQ(f.StoredReference(page.GetPhysicalPage()), 4u);
    EXPECT_TRUE(f.Diagnosed());
}

TEST_WITH_CACHES(FBL_VarCharFile, SetRecordCountExtendsTheLastPageThenAppendsPages) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-count", leg, 100);
        f.Write(1, "first");
        f.Write(2, "second");
        const uint32_t perPage = (1024 - 4) / 2;
        f.file->SetRecordCount(1200);
        EXPECT_EQ(f.file->GetRecordCount(), 1200u);
        FBL_VarCharPage_2& page = f.file->Page();
        page.Load(1);
        // The last page had room for (1024 - 11 - 8) / 2 more entries.
        EXPECT_EQ(page.GetItemCount(), 2u + (1024 - 11 - 8) / 2);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 3u);
        page.Load(2);
        EXPECT_EQ(page.GetItemCount(), perPage);
        EXPECT_EQ(f.Read(2), "second");
        EXPECT_EQ(f.Read(1200), "");
        f.Write(1200, "last");
        f.table.maxRecord = 1200;
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        EXPECT_EQ(f.file->GetRecordCount(), 1200u);
        EXPECT_EQ(f.Read(1200), "last");
        // Shrinking cuts from the end and frees emptied pages.
        f.file->SetRecordCount(3);
        EXPECT_EQ(f.file->GetRecordCount(), 3u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 1u);
        EXPECT_TRUE(f.HoldsReferenceBytes(8u));
        f.Write(4, "again");
        EXPECT_EQ(f.Read(4), "again");
        f.file->SetRecordCount(0);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 0u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        f.file->SetRecordCount(0);
        f.Reopen();
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        f.Write(1, "new");
        EXPECT_EQ(f.Read(1), "new");
        EXPECT_TRUE(f.Diagnosed());
    }
}

TEST(FBL_VarCharFile, ManyPagesGrowAndShrinkTheInventoryWithExactPageCounts) {
    EngineCaches caches(4 * 1024 * 1024);
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-inventory", leg, 100);
        // 300 data pages of 90-byte values: a second inventory page.
        const uint32_t records = 300 * 10;
        for (uint32_t r = 1; r <= records; ++r) f.Write(r, ValueOf(90, r));
        f.table.maxRecord = records;
        EXPECT_EQ(f.file->GetInventoryPageCount(), 2u);
        EXPECT_GT(f.file->GetLogicalPageCount(), 256u);
        EXPECT_TRUE(f.HoldsReferenceBytes(4u * f.file->GetPhysicalPageCount()));
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        for (uint32_t r = 1; r <= records; r += 97) ASSERT_EQ(f.Read(r), ValueOf(90, r)) << r;
        f.file->SetRecordCount(500);
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        uint32_t physical = f.file->GetPhysicalPageCount();
        EXPECT_EQ(f.file->GetLength(), 1024u + 1024u * physical);
        EXPECT_TRUE(f.HoldsReferenceBytes(4u * physical));
        f.table.maxRecord = 500;
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        // The count of pages follows from the length, also enciphered.
        EXPECT_EQ(f.file->GetPhysicalPageCount(), physical);
        for (uint32_t r = 1; r <= 500; r += 7) ASSERT_EQ(f.Read(r), ValueOf(90, r)) << r;
        EXPECT_TRUE(f.Diagnosed());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, FormerPagesConvert) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-convert", leg, 100);
        // Two pages of two items each, then written over in the former
        // layout: u32 count at the end, u32 entries from size - 8 down.
        f.file->SetRecordCount(4);
        f.file->Page().AppendItemsOnNewPages(2, 5);
        f.table.maxRecord = 6;
        ASSERT_EQ(f.file->GetLogicalPageCount(), 2u);
        f.file->Page().Release();
        bool swap = fbl::NeedsSwap(leg.order);
        const std::vector<std::vector<std::string>> pages = {{"abc", "defghi", "", "j"}, {"klm", "nopqrs"}};
        for (uint32_t i = 0; i < pages.size(); ++i) {
            std::vector<uint8_t> image(1024, 0);
            uint32_t at = 0;
            const auto& items = pages[i];
            for (size_t k = 0; k <= items.size(); ++k) {
                fbl::Store32(image.data() + 1024 - 8 - 4 * k, at, swap);
                if (k < items.size()) {
                    std::memcpy(image.data() + at, items[k].data(), items[k].size());
                    at += static_cast<uint32_t>(items[k].size());
                }
            }
            fbl::Store32(image.data() + 1024 - 4, static_cast<uint32_t>(items.size()), swap);
            uint32_t physical = f.file->GetInventory().GetPhysical(i + 1);
            f.file->SetPosition(f.file->GetPageOffset(physical));
            f.file->Write(image.data(), 1024);
        }
        f.file->ConvertPages();
        const char* expected[] = {"abc", "defghi", "", "j", "klm", "nopqrs"};
        for (uint32_t r = 1; r <= 6; ++r) EXPECT_EQ(f.Read(r), expected[r - 1]) << r;
        EXPECT_TRUE(f.Diagnosed());
        f.Reopen();
        for (uint32_t r = 1; r <= 6; ++r) EXPECT_EQ(f.Read(r), expected[r - 1]) << r;
        if (!leg.enciphered) {
            f.file->Page().Release();
            uint64_t at = f.file->GetPageOffset(f.file->GetInventory().GetPhysical(2));
            EXPECT_EQ(StoredBytes(f.data.file.get(), at, 1024, kVarCharID), PageImage(1024, {"klm", "nopqrs"}, leg.order));
        }
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, CheckPageReportsDamage) {
    VarCharFixture f("varchar-check", VarCharLegs()[0], 100);
    f.Write(1, "abc");
    f.Write(2, "de");
    f.Write(3, "fgh");
    f.table.maxRecord = 3;
    FBL_VarCharPage_2& page = f.file->Page();
    const struct {
        const char* name;
        std::function<void()> damage;
        const char* message;
    } cases[] = {
        {"count too big", [&] { page.SetItemCount(511); },
         "(!) ItemCount =511 is bigger of max possible value =510\n"},
        {"offset past the table", [&] { page.SetEntry(1, 1100); },
         "(!) Offset of record 2 is wrong. It is = 1100 but can be maximum = 1014\n"},
        {"offsets out of order", [&] { page.SetEntry(2, 1); },
         "Next offset must be >=, but it is less. For RecID = 2\n"},
        {"deleted record not empty", [&] { f.table.deleted.insert(3); }, "(!) Length of deleted 3 record is NOT zero\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> saved(page.GetData(), page.GetData() + 1024);
        c.damage();
        FBL_String report;
        EXPECT_FALSE(page.CheckPage(&report, true, &f.table));
        EXPECT_NE(std::string(report.c_str()).find(c.message), std::string::npos) << report.c_str();
        FBL_String silent;
        EXPECT_FALSE(page.CheckPage(&silent, false, &f.table));
        EXPECT_EQ(silent.Length(), 0u);
        std::memcpy(page.GetData(), saved.data(), 1024);
        f.table.deleted.clear();
        EXPECT_TRUE(page.CheckPage(&report, true, &f.table));
    }
    // A damaged page is refused by the item operations, not followed.
    page.SetItemCount(600);
    char buffer[4];
    EXPECT_EQ(CodeOf([&] { f.file->ReadValue(1, buffer, 4); }), fbl::kCorruptedVarChar);
    EXPECT_EQ(CodeOf([&] { f.Write(1, "x"); }), fbl::kCorruptedVarChar);
    page.SetItemCount(3);
    EXPECT_TRUE(f.Diagnosed());
}

// Entry 0 is 0 on every page. On an empty last page it is the page's used
// bytes: one past 0 passed the check before, and the page's growth then
// kept the bytes before it as a first item no record owns.
TEST_WITH_CACHES(FBL_VarCharFile, DiagnoseChecksEntryZeroAndTheUsedBytesOfEveryPage) {
    const struct {
        const char* name;
        uint32_t items;  // 0: an empty last page
        uint32_t entry0;
        const char* message;
    } cases[] = {
        {"empty page, entry 0 past 0", 0, 7, "(!) Offset of record 3 is wrong. It is = 7 but must be = 0\n"},
        {"empty page, used bytes in the table", 0, 1100, "(!) Free space of the page is wrong. Used = 1100"},
        {"page of items, entry 0 past 0", 2, 1, "(!) Offset of record 3 is wrong. It is = 1 but must be = 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VarCharFixture f("varchar-entry0", VarCharLegs()[1], 508);
        f.Write(1, ValueOf(508, 1));
        f.Write(2, ValueOf(500, 2));
        // Page 2 starts at record 3: empty, or with two short items.
        FBL_VarCharPage_2& page = f.file->Page();
        page.AppendItemsOnNewPages(1, 3);
        f.table.maxRecord = 3;
        if (c.items == 2) {
            f.Write(3, "ab");
            f.Write(4, "cd");
            f.table.maxRecord = 4;
        } else {
            page.Load(2);
            page.SetItemCount(0);
        }
        page.Load(2);
        page.SetEntry(0, c.entry0);
        page.MarkDirty();
        FBL_String report;
        EXPECT_FALSE(f.file->Diagnose(&report, true, &f.table));
        const std::string text = report.c_str();
        EXPECT_EQ(text.find("...........Page 2\n"), 0u) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        page.Load(2);
        page.SetEntry(0, 0);
        EXPECT_TRUE(f.Diagnosed());
    }
}

// The diagnosis reports, never raises: a logical page whose inventory entry
// names no page (it raised 348 before) is damage in the report.
TEST_WITH_CACHES(FBL_VarCharFile, DiagnoseReportsAPageTheInventoryDoesNotGive) {
    VarCharFixture f("varchar-noentry", VarCharLegs()[0], 100);
    for (uint32_t r = 1; r <= 30; ++r) f.Write(r, ValueOf(90, r));
    ASSERT_GE(f.file->GetLogicalPageCount(), 3u);
    f.table.maxRecord = 30;
    f.file->Page().Release();
    const uint32_t entry = f.file->GetInventory().GetEntry(2);
    f.file->GetInventory().SetEntry(2, 0);
    FBL_String report;
    bool sound = true;
    EXPECT_EQ(CodeOf([&] { sound = f.file->Diagnose(&report, true, &f.table); }), 0);
    EXPECT_FALSE(sound);
    EXPECT_NE(std::string(report.c_str()).find("...........Page 2\n(!) Page is not in the inventory\n"),
              std::string::npos)
        << report.c_str();
    f.file->GetInventory().SetEntry(2, entry);
    EXPECT_TRUE(f.Diagnosed());
}

TEST_WITH_CACHES(FBL_VarCharFile, DiagnoseFindsAWrongReferenceEntry) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        VarCharFixture f("varchar-diagnose", leg, 100);
        for (uint32_t r = 1; r <= 30; ++r) f.Write(r, ValueOf(90, r));
        ASSERT_GE(f.file->GetLogicalPageCount(), 2u);
        f.table.maxRecord = 30;
        uint32_t physical = f.file->GetInventory().GetPhysical(2);
        uint32_t right = f.StoredReference(physical);
        f.file->Page().Release();
        f.file->SetFirstRecord(physical, right + 1);
        FBL_String report;
        EXPECT_FALSE(f.file->Diagnose(&report, true, &f.table));
        std::string text = report.c_str();
        EXPECT_NE(text.find("...........Page 2\n(!) FirstRecID is not correct Must be " + std::to_string(right) +
                            " but it is " + std::to_string(right + 1) + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(!) RefFile is not correct. Must be rebuilt.\n"), std::string::npos) << text;
        FBL_String silent;
        EXPECT_FALSE(f.file->Diagnose(&silent, false, &f.table));
        EXPECT_EQ(silent.Length(), 0u);
        f.file->Page().Release();
        f.file->SetFirstRecord(physical, right);
        EXPECT_TRUE(f.Diagnosed());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, ADamagedHeaderIsRefused) {
    for (uint32_t size : {0u, 1000u, 1536u, FBL_VarCharFile::kMaxPageSize + 1024}) {
        SCOPED_TRACE(size);
        VarCharFixture f("varchar-header", VarCharLegs()[1], 100);
        f.Write(1, "abc");
        f.file->SetPageSize(size);
        f.file->SaveHeader();
        f.file->SetPageSize(1024);
        f.file->SetHeaderChanged(false);
        f.file->Page().Release();
        f.file->Flush();
        f.file->FBL_EmbededFile::Close();
        f.file->DropCachedPages();
        EXPECT_EQ(CodeOf([&] { f.file->Open(); }), fbl::kCorruptedVarChar);
        EXPECT_FALSE(f.file->IsOpen());
    }
}

TEST_WITH_CACHES(FBL_VarCharFile, APageIsFoundWhateverTheTableSays) {
    VarCharFixture f("varchar-hint", VarCharLegs()[1], 200);
    // Pages of very different record counts: runs of long and of empty
    // values.
    const uint32_t records = 4000;
    for (uint32_t r = 1; r <= records; ++r) f.Write(r, (r / 500) % 2 ? "" : ValueOf(r % 190, r));
    ASSERT_GT(f.file->GetLogicalPageCount(), 100u);
    const uint32_t hints[] = {0, 1, records / 3, records, records * 50, 0xFFFFFFFFu};
    std::mt19937 rng(3);
    for (uint32_t hint : hints) {
        SCOPED_TRACE(hint);
        f.table.maxRecord = hint;
        f.file->Page().Release();
        for (int i = 0; i < 300; ++i) {
            uint32_t r = 1 + rng() % records;
            ASSERT_EQ(f.Read(r), (r / 500) % 2 ? "" : ValueOf(r % 190, r)) << r;
        }
        ASSERT_EQ(f.Read(records), (records / 500) % 2 ? "" : ValueOf(records % 190, records));
        ASSERT_EQ(f.Read(1), ValueOf(1, 1));
    }
}

// ---- defragmentation: the reference entries move with their pages ----

namespace {

// Records 1 .. 60 of 30 bytes, then a few early ones grown to 300 bytes:
// their pages split and the new halves are appended at the file's end, so
// that logical pages lie out of physical order.
std::vector<std::string> ScatterPages(FBL_VarCharFile& file, VarCharTestTable& table) {
    std::vector<std::string> model;
    for (uint32_t r = 1; r <= 60; ++r) {
        model.push_back(ValueOf(30, r));
        file.WriteValue(r, model.back().data(), 30);
    }
    table.maxRecord = 60;
    for (uint32_t r : {2u, 9u, 17u, 25u, 33u, 41u}) {
        model[r - 1] = ValueOf(300, 100 + r);
        file.WriteValue(r, model[r - 1].data(), 300);
    }
    return model;
}

std::string ReadOf(FBL_VarCharFile& file, uint32_t record) {
    std::vector<char> buffer(file.GetMaxLength() + 1);
    const uint32_t n = file.ReadValue(record, buffer.data(), static_cast<uint32_t>(buffer.size()));
    return std::string(buffer.data(), n);
}

} // namespace

TEST(FBL_VarCharFile, DefragmentationMovesTheReferenceEntriesWithTheirPages) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        EngineCaches caches;
        VarCharFixture f("vc-defrag", leg, 500);
        const std::vector<std::string> model = ScatterPages(*f.file, f.table);
        ASSERT_GT(f.file->GetInventory().GetDisorderPercent(), 0u);
        const uint32_t opens = f.file->GetOpenCount();
        f.file->Defragment();
        EXPECT_EQ(f.file->GetOpenCount(), opens) << "the caller's opens stay";
        EXPECT_EQ(f.file->GetInventory().GetDisorderPercent(), 0u);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "reopened" : "after the run");
            const uint32_t inventory = f.file->GetInventoryPageCount();
            uint32_t first = 1;
            for (uint32_t n = 1; n <= f.file->GetLogicalPageCount(); ++n) {
                EXPECT_EQ(f.file->GetInventory().GetPhysical(n), inventory + n);
                EXPECT_EQ(f.StoredReference(inventory + n), first) << "logical page " << n;
                f.file->Page().Load(n);
                first += f.file->Page().GetItemCount();
            }
            EXPECT_TRUE(f.HoldsReferenceBytes(uint64_t{f.file->GetPhysicalPageCount()} * 4));
            for (uint32_t r = 1; r <= 60; ++r) ASSERT_EQ(f.Read(r), model[r - 1]) << r;
            EXPECT_TRUE(f.Diagnosed());
            f.Reopen();
        }
    }
}

// The rewritten pages are swapped in before their reference entries move: a
// file whose header still carries the mark of that move has its reference
// file rebuilt from the pages by its first open.
TEST(FBL_VarCharFile, AnOpenEndsACutOffReferenceMove) {
    const VarCharLeg& leg = VarCharLegs()[1];
    EngineCaches caches;
    VarCharFixture f("vc-refmark", leg, 500);
    const std::vector<std::string> model = ScatterPages(*f.file, f.table);
    f.file->Defragment();
    // The move cut off: the mark in the header, the entries of the old pages.
    f.file->SetHeaderChanged(false);
    const uint8_t mark[2] = {0, 1};
    f.file->SetPosition(2);
    f.file->Write(mark, 2);
    for (uint32_t p = 1; p <= f.file->GetPhysicalPageCount(); ++p) f.file->SetFirstRecord(p, 7);
    f.Reopen();
    for (uint32_t r = 1; r <= 60; ++r) ASSERT_EQ(f.Read(r), model[r - 1]) << r;
    EXPECT_TRUE(f.Diagnosed());
    uint8_t header[4] = {};
    f.file->SetPosition(0);
    f.file->Read(header, 4);
    EXPECT_EQ(header[2] | header[3], 0) << "the mark is cleared";
}

namespace {

std::vector<FaultCase> VarCharDefragCases(const VarCharLeg& leg) {
    const std::string name = std::string("fault-vcdefrag-") + leg.name + ".dat";
    struct Files {
        VarCharTestTable table;
        std::unique_ptr<FBL_EmbededFile> ref;
        std::unique_ptr<FBL_VarCharFile> file;
        Files(FBL_DataFile* data, const VarCharLeg& leg) {
            table.maxRecord = 60;
            file.reset(new FBL_VarCharFile(data, kVarCharID, 500, &table));
            ref.reset(new FBL_EmbededFile(data, kVarCharRefID));
            if (leg.enciphered) {
                GiveCiphers(file.get(), kVarCharKey);
                GiveCiphers(ref.get(), kVarCharKey + 1);
            }
            file->SetReferenceFile(ref.get());
        }
        ~Files() {
            file.reset();
            ref.reset();
        }
    };
    auto prepare = [=] {
        EngineCaches caches;
        std::remove(PathIn(name).c_str());
        OpenDataFile d(name, 4096, leg.order);
        Files f(d.file.get(), leg);
        f.ref->Create();
        f.ref->Open();
        f.file->Create();
        f.file->Open();
        ScatterPages(*f.file, f.table);
        f.file->Close();
        f.file->Flush();
        f.ref->Close();
        f.ref->Flush();
    };
    // The values as a reader gets them, whether the reference entries are
    // right (the diagnosis), and the logical pages' places.
    auto state = [=] {
        return StoredStateAt(PathIn(name), {}, [&](FBL_DataFile& d, StoredState& s) {
            Files f(&d, leg);
            f.ref->Open();
            f.file->Open();
            for (uint32_t r = 1; r <= 60; ++r) {
                const std::string v = ReadOf(*f.file, r);
                s.facts.push_back(std::hash<std::string>()(v));
            }
            s.facts.push_back(f.file->Diagnose(nullptr, false, &f.table) ? 1 : 0);
            for (uint32_t n = 1; n <= f.file->GetLogicalPageCount(); ++n)
                s.facts.push_back(f.file->GetInventory().GetPhysical(n));
            f.file->Close();
            f.ref->Close();
        });
    };
    return {
        {"VarChar defragmentation", prepare,
         [=] {
             EngineCaches caches;
             OnDataFile(name, [&](FBL_DataFile& data) {
                 Files f(&data, leg);
                 f.ref->Open();
                 f.file->Open();
                 f.file->Defragment();
                 f.file->Close();
                 f.ref->Close();
                 f.file->Flush();
                 f.ref->Flush();
             });
         },
         state},
    };
}

} // namespace

TEST(FBL_VarCharFileFaultLoop, DefragmentationInterruptedAtEveryStepThenReopened) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : VarCharDefragCases(leg)) {
            RunFaultLoop(c);
            // A stop inside the creation of the copy's embedded file leaves
            // a data file whose reopen raises (as for every page file); the
            // VarChar file is untouched until the copy is made.
            FaultCase stopping = c;
            stopping.failedOpenIsOld = true;
            RunFaultLoop(stopping, -36, true);
            // And with nothing persisting after each write, as when the
            // process dies there: the values read, the file is sound.
            RunStopLoop(StopCase{c.name, c.prepare, c.operation, c.state, nullptr, c.keepsState});
        }
    }
}

// A defragmentation cut off after the old file went and before the copy took
// its id leaves only the copy: the next first open gives the copy the id
// (FBL_PageOptimiser::Recover), which cannot tell the file how its pages
// were renumbered (the old inventory is gone). The copy carries the header's
// mark of an unfinished reference move, so that the open rebuilds the
// reference entries from the rewritten pages: every value reads as before
// and the diagnosis finds the file sound. Every write of the run is a stop
// point here, so that the cut between the deletion and the renaming is met.
TEST(FBL_VarCharFile, AnOpenThatTakesTheDefragmentedCopyRebuildsTheReferenceEntries) {
    const VarCharLeg& leg = VarCharLegs()[0];
    const FaultCase c = VarCharDefragCases(leg)[0];
    const std::string path = PathIn(std::string("fault-vcdefrag-") + leg.name + ".dat");
    c.prepare();
    const StoredState before = c.state();
    c.prepare();
    FaultPlan counting;
    SetFaultPlan(&counting);
    c.operation();
    const uint32_t writes = GetFaultCounts().writes;
    SetFaultPlan(nullptr);
    uint32_t copiesOnly = 0;
    for (uint32_t n = 1; n < writes; ++n) {
        c.prepare();
        (void)RunUnderFaultPlan(StopPersistingPlan(n), c.operation);
        bool onlyTheCopy = false;
        {
            // Asked of the files table without opening the page file (which
            // would end the swap).
            EngineCaches caches;
            FBL_FileSpec spec;
            ASSERT_EQ(PathToFileSpec(path.c_str(), &spec), 0);
            FBL_DataFile data(spec, nullptr);
            data.Open();
            FBL_EmbededFile copy(&data, FBL_PageOptimiser::CopyID(kVarCharID));
            FBL_EmbededFile file(&data, kVarCharID);
            onlyTheCopy = copy.Exists() && !file.Exists();
            data.Close();
        }
        if (!onlyTheCopy) continue;
        SCOPED_TRACE("nothing persists after write " + std::to_string(n));
        ++copiesOnly;
        StoredState now = c.state();
        ASSERT_EQ(now.openCode, 0);
        // The values and the diagnosis as before; the pages in their new
        // places.
        ASSERT_GE(now.facts.size(), 61u);
        EXPECT_TRUE(std::equal(before.facts.begin(), before.facts.begin() + 60, now.facts.begin()));
        EXPECT_EQ(now.facts[60], 1u) << "the diagnosis finds the file sound";
        for (size_t i = 61; i < now.facts.size(); ++i) EXPECT_EQ(now.facts[i], i - 60 + 1) << "logical page " << i - 60;
    }
    EXPECT_GT(copiesOnly, 0u) << "no stop point left only the copy";
}
