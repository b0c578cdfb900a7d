// Inventory pages: entries in the database's order, growing and shrinking
// by whole pages, runs repaired on removal, bad entries, the disorder
// measure, and a model-based test of inserts and removals through close and
// reopen in every leg.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "fields/pages/FBL_InventoryPage.h"
#include "tests/fields/PageTestSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

constexpr uint32_t kIn = FBL_InventoryPage::kInRunBit;
constexpr uint32_t kStart = FBL_InventoryPage::kRunStartBit | FBL_InventoryPage::kInRunBit;

// Every logical page maps to its own data page, and the entries behind L are
// zero.
::testing::AssertionResult MapIsSound(TestPageFile& file) {
    FBL_InventoryPage& inv = file.GetInventory();
    uint32_t inventory = file.GetInventoryPageCount();
    uint32_t logical = file.GetLogicalPageCount();
    if (file.GetPhysicalPageCount() != inventory + logical)
        return ::testing::AssertionFailure() << "P " << file.GetPhysicalPageCount();
    std::set<uint32_t> seen;
    for (uint32_t n = 1; n <= logical; ++n) {
        uint32_t p = inv.GetPhysical(n);
        if (!seen.insert(p).second) return ::testing::AssertionFailure() << "page " << p << " twice";
    }
    uint32_t capacity = inventory * (file.GetPageSize() / 4);
    for (uint32_t n = logical + 1; n <= capacity; ++n)
        if (inv.GetEntry(n) != 0) return ::testing::AssertionFailure() << "entry " << n << " behind L";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_WITH_CACHES(FBL_InventoryPage, EntriesLieInTheFirstPagesInTheDatabaseOrder) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.enciphered) continue;
        SCOPED_TRACE(leg.name);
        PageFixture f("entries", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 1);
        f.file->InsertLogical(1, 2);
        f.file->InsertLogical(3, 3);
        f.file->GetInventory().MarkRunStart(2);
        f.file->GetInventory().MarkInRun(3);
        f.file->page->Release();
        f.file->Flush();
        std::vector<uint8_t> stored = StoredBytes(f.data.file.get(), 1024, 16);
        bool swap = fbl::NeedsSwap(leg.order);
        EXPECT_EQ(fbl::Load32(stored.data(), swap), 3u);
        EXPECT_EQ(fbl::Load32(stored.data() + 4, swap), 2u | kStart);
        EXPECT_EQ(fbl::Load32(stored.data() + 8, swap), 4u | kIn);
        EXPECT_EQ(fbl::Load32(stored.data() + 12, swap), 0u);
        EXPECT_EQ(f.file->GetInventory().GetPhysical(2), 2u);
        EXPECT_TRUE(f.file->GetInventory().IsRunStart(2));
        EXPECT_TRUE(f.file->GetInventory().IsInRun(3));
        EXPECT_FALSE(f.file->GetInventory().IsRunStart(3));
        // SetPhysical keeps the run bits.
        f.file->GetInventory().SetPhysical(2, 9);
        EXPECT_EQ(f.file->GetInventory().GetEntry(2), 9u | kStart);
        f.file->GetInventory().SetPhysical(2, 2);
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, ASecondInventoryPageComesAtLogicalPage257AndGoesAgain) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("second", leg);
        f.CreateAndOpen();
        const uint32_t perPage = leg.pageSize / 4;
        for (uint32_t n = 1; n <= perPage; ++n) f.file->InsertLogical(n, static_cast<uint16_t>(n));
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetInventory().GetPhysical(1), 2u);
        const uint32_t oldEnd = f.file->GetPhysicalPageCount() + 1;  // the physical page the next append takes

        f.file->InsertLogical(perPage + 1, static_cast<uint16_t>(perPage + 1));
        EXPECT_EQ(f.file->GetInventoryPageCount(), 2u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), perPage + 1);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), perPage + 3);
        // The data page of physical page 2 moved to the end; its entry
        // followed it, and the new page kept the physical page it was given.
        EXPECT_EQ(f.file->GetInventory().GetPhysical(1), oldEnd + 1);
        EXPECT_EQ(f.file->GetInventory().GetPhysical(perPage + 1), oldEnd);
        EXPECT_EQ(f.file->GetInventory().GetHolderSlotCount(), 256u);
        EXPECT_TRUE(MapIsSound(*f.file));
        f.Reopen();
        EXPECT_EQ(f.file->GetInventoryPageCount(), 2u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), perPage + 3);
        EXPECT_EQ(f.file->GetLength(), 1024u + uint64_t{perPage + 3} * leg.pageSize);
        for (uint32_t n = 1; n <= perPage + 1; ++n) {
            f.file->LoadLogical(n);
            ASSERT_TRUE(Holds(*f.file, static_cast<uint16_t>(n))) << n;
        }

        // One page fewer than two inventory pages need: the second returns
        // to data use and the file is one page shorter.
        f.file->RemoveLogical(1);
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), perPage);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), perPage + 1);
        EXPECT_EQ(f.file->GetLength(), 1024u + uint64_t{perPage + 1} * leg.pageSize);
        EXPECT_TRUE(MapIsSound(*f.file));
        f.Reopen();
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), perPage + 1);
        for (uint32_t n = 1; n <= perPage; ++n) {
            f.file->LoadLogical(n);
            ASSERT_TRUE(Holds(*f.file, static_cast<uint16_t>(n + 1))) << n;
        }
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, TheOnlyInventoryPageStaysWhenTheLastLogicalPageGoes) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("last", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 5);
        f.file->RemoveLogical(1);
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 0u);
        EXPECT_EQ(f.file->GetLength(), 1024u + leg.pageSize);
        EXPECT_EQ(f.file->GetInventory().GetEntry(1), 0u);
        f.Reopen();
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        f.file->InsertLogical(1, 6);
        EXPECT_EQ(f.file->GetInventory().GetPhysical(1), 2u);
        EXPECT_TRUE(Holds(*f.file, 6));
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, InsertingShiftsTheEntriesBehind) {
    PageFixture f("shift", PageLegs()[0]);
    f.CreateAndOpen();
    for (uint32_t n = 1; n <= 4; ++n) f.file->InsertLogical(n, static_cast<uint16_t>(n));
    f.file->GetInventory().MarkRunStart(3);
    f.file->GetInventory().MarkInRun(4);
    uint32_t p = f.file->InsertLogical(2, 9);
    FBL_InventoryPage& inv = f.file->GetInventory();
    const uint32_t expected[] = {2, p, 3, 4 | kStart, 5 | kIn, 0};
    for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(inv.GetEntry(n), expected[n - 1]) << n;
    EXPECT_EQ(CodeOf([&] { inv.InsertEntry(0, 2); }), fbl::kAssertionFail);
    EXPECT_EQ(CodeOf([&] { inv.InsertEntry(6, 2); }), fbl::kAssertionFail);
}

TEST_WITH_CACHES(FBL_InventoryPage, RemovingAPageRepairsItsRun) {
    // Run bits of logical pages 1 .. 5 before and after removing page n
    // (0 lone, S start, C continuation).
    struct Case {
        const char* before;
        uint32_t remove;
        const char* after;
    };
    const Case cases[] = {
        {"SCLLL", 1, "LLLL"},   // the start of a two-page run: the other is alone
        {"SCCLL", 1, "SCLL"},   // the start of a longer run: its successor starts it
        {"SCCCL", 1, "SCCL"},
        {"SCLLL", 2, "LLLL"},   // the end of a two-page run: the start is alone
        {"SCCLL", 3, "SCLL"},   // the end of a longer run: the run gets shorter
        {"SCCLL", 2, "SCLL"},   // inside a run
        {"LSCSC", 2, "LLSC"},   // a start followed by another run
        {"LSCSC", 5, "LSCL"},
        {"SSCLL", 1, "SCLL"},   // a start without continuation
        {"LLLLL", 3, "LLLL"},
        {"LLLSC", 5, "LLLL"},   // the last page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " remove " + std::to_string(c.remove));
        PageFixture f("runs", PageLegs()[1]);
        f.CreateAndOpen();
        FBL_InventoryPage& inv = f.file->GetInventory();
        for (uint32_t n = 1; n <= 5; ++n) {
            f.file->InsertLogical(n, static_cast<uint16_t>(n));
            if (c.before[n - 1] == 'S') inv.MarkRunStart(n);
            if (c.before[n - 1] == 'C') inv.MarkInRun(n);
        }
        f.file->RemoveLogical(c.remove);
        ASSERT_EQ(f.file->GetLogicalPageCount(), 4u);
        std::string after;
        for (uint32_t n = 1; n <= 4; ++n)
            after += inv.IsRunStart(n) ? 'S' : inv.IsInRun(n) ? 'C' : 'L';
        EXPECT_EQ(after, c.after);
        // The pages themselves are the ones that stayed.
        uint32_t m = 0;
        for (uint16_t tag = 1; tag <= 5; ++tag) {
            if (tag == c.remove) continue;
            f.file->LoadLogical(++m);
            EXPECT_TRUE(Holds(*f.file, tag));
        }
        EXPECT_TRUE(MapIsSound(*f.file));
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, RunStartsEndsAndLogicalPagesAreFound) {
    PageFixture f("find", PageLegs()[0]);
    f.CreateAndOpen();
    FBL_InventoryPage& inv = f.file->GetInventory();
    const char* bits = "LSCCSLC";  // page 7 continues no run of its own start
    for (uint32_t n = 1; n <= 7; ++n) {
        f.file->InsertLogical(n, static_cast<uint16_t>(n));
        if (bits[n - 1] == 'S') inv.MarkRunStart(n);
        if (bits[n - 1] == 'C') inv.MarkInRun(n);
    }
    struct Case {
        uint32_t n;
        uint32_t runStart;
        uint32_t runEnd;
    };
    const Case cases[] = {{1, 0, 1}, {2, 2, 4}, {3, 2, 4}, {4, 2, 4}, {5, 5, 5}, {6, 5, 7}, {7, 5, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(inv.FindRunStart(c.n), c.runStart);
        EXPECT_EQ(inv.FindRunEnd(c.n), c.runEnd);
    }
    for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(inv.FindLogical(inv.GetPhysical(n)), n);
    EXPECT_EQ(inv.FindLogical(1), 0u);
    EXPECT_EQ(inv.FindLogical(99), 0u);
}

TEST_WITH_CACHES(FBL_InventoryPage, ABadEntryRaisesTheErrorOfTheOwnerKind) {
    struct Case {
        uint8_t owner;
        uint32_t entry;
        int32_t code;
    };
    // Three logical pages: P = 4, data pages 2 .. 4.
    const Case cases[] = {
        {FBL_InventoryPage::kOwnerIndex, 0, fbl::kInvPageIndex},
        {FBL_InventoryPage::kOwnerIndex, 1, fbl::kInvPageIndex},   // the inventory page itself
        {FBL_InventoryPage::kOwnerIndex, 5, fbl::kInvPageIndex},   // past P
        {FBL_InventoryPage::kOwnerIndex, kStart, fbl::kInvPageIndex},
        {FBL_InventoryPage::kOwnerVarChar, 0, fbl::kInvPageVarChar},
        {FBL_InventoryPage::kOwnerVarChar, 5, fbl::kInvPageVarChar},
        {FBL_InventoryPage::kOwnerIndex, 4, 0},
        {FBL_InventoryPage::kOwnerVarChar, 2 | kIn, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + " entry " + std::to_string(c.entry));
        PageFixture f("bad", PageLegs()[0], c.owner);
        f.CreateAndOpen();
        for (uint32_t n = 1; n <= 3; ++n) f.file->InsertLogical(n, static_cast<uint16_t>(n));
        FBL_InventoryPage& inv = f.file->GetInventory();
        inv.SetEntry(2, c.entry);
        EXPECT_EQ(CodeOf([&] { inv.GetPhysical(2); }), c.code);
        // A logical page outside the inventory is refused the same way.
        int32_t outside = c.owner == FBL_InventoryPage::kOwnerIndex ? fbl::kInvPageIndex : fbl::kInvPageVarChar;
        EXPECT_EQ(CodeOf([&] { inv.GetEntry(0); }), outside);
        EXPECT_EQ(CodeOf([&] { inv.GetEntry(257); }), outside);
        // The exception classes follow the owner kind too.
        if (c.code == fbl::kInvPageIndex) {
            EXPECT_THROW(inv.GetPhysical(2), xFBL_SXCorrupted);
        }
        if (c.code == fbl::kInvPageVarChar) {
            EXPECT_THROW(inv.GetPhysical(2), xFBL_InvPageVarChar);
        }
        inv.SetEntry(2, 3);
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, DisorderIsTheShareOfDescentsInPercent) {
    struct Case {
        const char* name;
        std::vector<uint32_t> physical;  // the data page of logical 1, 2, ...
        uint8_t percent;
    };
    std::vector<uint32_t> nearlySorted;
    for (uint32_t n = 1; n <= 201; ++n) nearlySorted.push_back(n + 1);
    std::swap(nearlySorted[100], nearlySorted[101]);
    const Case cases[] = {
        {"none", {}, 0},
        {"one page", {2}, 0},
        {"in order", {2, 3, 4, 5}, 0},
        {"ascending with gaps", {2, 4, 5, 3}, 34},  // 1 of 3, rounded up
        {"reversed", {5, 4, 3, 2}, 100},
        {"one descent of four", {2, 3, 5, 4, 6}, 25},
        {"two of four", {3, 2, 5, 4, 6}, 50},
        {"one descent of 200", nearlySorted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f("disorder", PageLegs()[0]);
        f.CreateAndOpen();
        for (uint32_t n = 1; n <= c.physical.size(); ++n) f.file->InsertLogical(n, static_cast<uint16_t>(n));
        FBL_InventoryPage& inv = f.file->GetInventory();
        // Run bits do not count.
        for (uint32_t n = 1; n <= c.physical.size(); ++n) inv.SetEntry(n, c.physical[n - 1] | (n % 2 ? kIn : 0));
        EXPECT_EQ(inv.GetDisorderPercent(), c.percent);
    }
}

TEST_WITH_CACHES(FBL_InventoryPage, TheHolderTableGrowsByWholeSteps) {
    PageFixture f("holders", PageLegs()[0]);
    f.CreateAndOpen();
    struct Case {
        uint16_t inventoryPages;
        uint32_t slots;
    };
    const Case cases[] = {{0, 256}, {1, 256}, {255, 256}, {256, 512}, {511, 512}, {512, 768}, {3, 256}};
    FBL_InventoryPage& inv = f.file->GetInventory();
    uint16_t real = f.file->GetInventoryPageCount();
    for (const Case& c : cases) {
        f.file->SetInventoryPageCount(c.inventoryPages);
        inv.SizeHolderTable();
        EXPECT_EQ(inv.GetHolderSlotCount(), c.slots) << c.inventoryPages;
    }
    f.file->SetInventoryPageCount(real);
    inv.SizeHolderTable();
    f.file->SetHeaderChanged(false);
    // The held page of the real inventory survived the shrinking table.
    EXPECT_EQ(inv.GetEntry(1), 0u);
}

TEST_WITH_CACHES(FBL_InventoryPage, AClosedFileKeepsNoInventoryBlockLocked) {
    PageFixture f("unlock", PageLegs()[1]);
    f.CreateAndOpen();
    FBL_Cache* cache = GetMainEngineCache();
    f.file->InsertLogical(1, 1);
    f.file->page->Release();
    uint32_t locked = cache->GetLockedBlocks();
    ASSERT_NE(f.file->GetInventory().GetHolder(1), nullptr);
    f.file->Open();
    f.file->Close();
    EXPECT_NE(f.file->GetInventory().GetHolder(1), nullptr);  // still open once
    f.file->Close();
    EXPECT_EQ(f.file->GetInventory().GetHolder(1), nullptr);
    EXPECT_EQ(cache->GetLockedBlocks(), locked - 1);
    f.file->Open();
    f.file->LoadLogical(1);
    EXPECT_TRUE(Holds(*f.file, 1));
}

// Random inserts and removals of logical pages against a list of tags, with
// the map checked after every step and everything after close and reopen;
// the inventory crosses its first page's capacity both ways.
TEST_WITH_CACHES(FBL_InventoryPage, RandomInsertsAndRemovalsAgreeWithAModel) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("model", leg);
        f.CreateAndOpen();
        const uint32_t perPage = leg.pageSize / 4;
        std::mt19937 rng(leg.order * 31 + (leg.enciphered ? 7 : 0) + leg.pageSize);
        std::vector<uint16_t> model;
        uint16_t nextTag = 1;
        auto checkAll = [&] {
            ASSERT_EQ(f.file->GetLogicalPageCount(), model.size());
            ASSERT_TRUE(MapIsSound(*f.file));
            for (uint32_t n = 1; n <= model.size(); ++n) {
                f.file->LoadLogical(n);
                ASSERT_TRUE(Holds(*f.file, model[n - 1])) << "logical " << n;
            }
        };
        // Up past one inventory page, down below it, and up once more.
        const uint32_t targets[] = {perPage + 20, perPage - 30, perPage + 5};
        uint32_t step = 0;
        for (uint32_t target : targets) {
            while (model.size() != target) {
                bool grow = model.size() < target ? rng() % 4 != 0 : rng() % 4 == 0;
                if (model.empty()) grow = true;
                if (grow) {
                    uint32_t n = 1 + rng() % (static_cast<uint32_t>(model.size()) + 1);
                    uint16_t tag = nextTag++;
                    f.file->InsertLogical(n, tag);
                    model.insert(model.begin() + (n - 1), tag);
                    f.file->LoadLogical(n);
                    ASSERT_TRUE(Holds(*f.file, tag));
                } else {
                    uint32_t n = 1 + rng() % static_cast<uint32_t>(model.size());
                    f.file->RemoveLogical(n);
                    model.erase(model.begin() + (n - 1));
                }
                uint32_t inventory = model.size() > perPage ? 2 : 1;
                ASSERT_EQ(f.file->GetInventoryPageCount(), inventory) << "size " << model.size();
                if (++step % 97 == 0) {
                    checkAll();
                    f.Reopen();
                    checkAll();
                }
            }
            checkAll();
            f.Reopen();
            checkAll();
        }
    }
}

TEST(FBL_InventoryPage, ALargeFileWorksThroughAllItsPagesInTheSmallestCache) {
    // More inventory pages than the 102,400-byte cache has blocks: their
    // holders give the least recently used ones back when the cache runs out
    // of unlocked blocks, and the page in use is never taken.
    EngineCaches caches(kFBL_MinCacheSize);
    ASSERT_EQ(GetMainEngineCache()->GetSize(), kFBL_MinCacheSize);
    const uint32_t blocks = kFBL_MinCacheSize / FBL_Cache::kSmallestBlock;
    for (const PageLeg& leg : {PageLegs()[0], PageLegs()[3]}) {
        SCOPED_TRACE(leg.name);
        PageFixture f("large", leg);
        f.CreateAndOpen();
        const uint32_t perPage = leg.pageSize / 4;
        const uint32_t count = (blocks + 2) * perPage;
        for (uint32_t n = 1; n <= count; ++n) f.file->InsertLogical(n, static_cast<uint16_t>(n));
        EXPECT_GT(f.file->GetInventoryPageCount(), blocks);
        f.Reopen();
        ASSERT_EQ(f.file->GetLogicalPageCount(), count);
        // Backwards through the inventory, then every page.
        for (uint32_t n = count; n >= 1; n -= perPage / 2) {
            ASSERT_GT(f.file->GetInventory().GetPhysical(n), f.file->GetInventoryPageCount()) << n;
            if (n <= perPage / 2) break;
        }
        for (uint32_t n = 1; n <= count; ++n) {
            f.file->LoadLogical(n);
            ASSERT_TRUE(Holds(*f.file, static_cast<uint16_t>(n))) << n;
        }
    }
}
