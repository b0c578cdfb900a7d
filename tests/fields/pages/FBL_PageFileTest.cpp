// Page files and physical pages: layout, page objects in place in the cache,
// moving and removing pages, byte order on every write-back, close and
// reopen in both orders and enciphered.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <vector>

#include "fields/pages/FBL_PageFile.h"
#include "tests/fields/PageTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultFile.h"
#include "tests/support/RecordingLocker.h"

using namespace fbl_test;

namespace {

// A u32 of stored bytes in the byte order of the leg.
uint32_t StoredWord(const std::vector<uint8_t>& bytes, size_t at, uint8_t order) {
    return fbl::Load32(bytes.data() + at, fbl::NeedsSwap(order));
}

// The two owners of page files and the code each raises for a damaged file.
const struct {
    uint8_t kind;
    int32_t code;
} kOwnerKinds[] = {{FBL_InventoryPage::kOwnerIndex, fbl::kInvPageIndex},
                   {FBL_InventoryPage::kOwnerVarChar, fbl::kInvPageVarChar}};

} // namespace

TEST_WITH_CACHES(FBL_PageFile, ANewFileHoldsItsHeaderAndOneInventoryPage) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("new", leg);
        f.CreateAndOpen();
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 0u);
        EXPECT_EQ(f.file->GetPageSize(), leg.pageSize);
        EXPECT_EQ(f.file->GetLength(), 1024u + leg.pageSize);
        EXPECT_EQ(f.file->GetInventory().GetDisorderPercent(), 0u);
        f.Reopen();
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
        EXPECT_EQ(f.file->GetPageSize(), leg.pageSize);
    }
}

TEST_WITH_CACHES(FBL_PageFile, AFileWithOnlyItsHeaderHasNoPages) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("header-only", leg);
        f.file->SetInventoryPageCount(1);
        f.file->FBL_EmbededFile::Create();
        f.file->FBL_EmbededFile::Open();
        f.file->SaveHeader();
        f.file->SetLength(1024);
        f.file->Close();
        f.Make();
        f.file->Open();
        ASSERT_TRUE(f.file->IsOpen());
        EXPECT_EQ(f.file->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 0u);
        EXPECT_EQ(f.file->GetLogicalPageCount(), 0u);
    }
}

TEST_WITH_CACHES(FBL_PageFile, AMissingFileDoesNotOpen) {
    PageFixture f("missing", PageLegs()[0]);
    f.file->Open();
    EXPECT_FALSE(f.file->IsOpen());
    EXPECT_EQ(f.file->GetPhysicalPageCount(), 0u);
}

TEST_WITH_CACHES(FBL_PageFile, ADamagedHeaderIsRefusedAndLeavesTheFileClosed) {
    struct Case {
        const char* name;
        uint16_t inventoryPages;
        uint32_t pageSize;
    };
    const Case cases[] = {
        {"page size 0", 1, 0},
        {"page size not a multiple of 4", 1, 1022},
        {"page size below 1,024", 1, 512},
        {"page size not whole units", 1, 1536},
        {"page size past what one cache block holds", 1, kFBL_MinCacheSize / 10 / 1024 * 1024 + 1024},
        {"page size near 2^32", 1, 0xFFFFFC00u},
        {"no inventory page", 0, 1024},
        {"more inventory pages than pages", 9, 1024},
    };
    for (const auto& kind : kOwnerKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(kind.code);
            PageFixture f("damaged", PageLegs()[1], kind.kind);
            f.CreateAndOpen();
            f.file->InsertLogical(1, 1);
            f.file->SetInventoryPageCount(c.inventoryPages);
            f.file->SetPageSize(c.pageSize);
            f.file->SaveHeader();
            f.file->page->Release();
            f.file->Flush();
            f.file->FBL_EmbededFile::Close();
            f.Make();
            EXPECT_EQ(CodeOf([&] { f.file->Open(); }), kind.code);
            EXPECT_FALSE(f.file->IsOpen());
            EXPECT_EQ(f.file->GetInventoryPageCount(), 0u);
            // Nothing loaded: the next open reads the header again.
            EXPECT_EQ(CodeOf([&] { f.file->Open(); }), kind.code);
        }
    }
}

TEST_WITH_CACHES(FBL_PageFile, AHeaderWithoutInventoryIsRefusedEvenWithoutPages) {
    // I = 0 reads as "nothing loaded": a file must never open that way, or
    // its first inserted page would be taken for the inventory's.
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("no-inventory", leg);
        f.CreateAndOpen();
        f.file->SetInventoryPageCount(0);
        f.file->SaveHeader();
        f.file->SetLength(f.file->GetFirstPageOffset());
        f.file->Flush();
        f.file->FBL_EmbededFile::Close();
        f.Make();
        EXPECT_EQ(CodeOf([&] { f.file->Open(); }), fbl::kInvPageIndex);
        EXPECT_FALSE(f.file->IsOpen());
    }
}

TEST_WITH_CACHES(FBL_PageFile, AnInventoryEntryThatNamesNoPageOfItsOwnIsRefusedAtOpen) {
    // Such an entry would come to name a page the file grows by next (or
    // that a shrinking inventory hands back), or shares its page with
    // another logical page: a write to one would change the other.
    constexpr uint32_t kRun = FBL_InventoryPage::kInRunBit | FBL_InventoryPage::kRunStartBit;
    struct Case {
        const char* name;
        // Logical pages beyond the first inventory page's entries (E).
        uint32_t extraPages;
        uint32_t n;  // the entry changed (0: entry E + 2, on inventory page 2)
        // Its new value from the file's P and the entries as written.
        std::function<uint32_t(uint32_t p, const std::vector<uint32_t>& map)> value;
        bool damaged;
        // A sound swap: this entry receives entry n's page.
        uint32_t swapWith = 0;
    };
    const Case cases[] = {
        {"past the end", 0, 3, [](uint32_t p, auto&) { return p + 1; }, true},
        {"far past the end", 0, 3, [](uint32_t, auto&) { return FBL_InventoryPage::kPageMask; }, true},
        {"past the end, run bits set", 0, 5, [](uint32_t p, auto&) { return (p + 2) | kRun; }, true},
        {"the inventory page", 0, 2, [](uint32_t, auto&) { return 1u; }, true},
        {"the page of another entry", 0, 4, [](uint32_t, auto& map) { return map[1]; }, true},
        {"the page of another entry, run bits set", 0, 1, [](uint32_t, auto& map) { return map[4] | kRun; }, true},
        {"the page of an entry on another inventory page", 5, 0, [](uint32_t, auto& map) { return map[0]; }, true},
        {"past the end, on the second inventory page", 5, 0, [](uint32_t p, auto&) { return p + 1; }, true},
        {"two entries swapped (sound)", 0, 2, [](uint32_t, auto& map) { return map[2]; }, false, 3},
        {"0, a page added without its entry (sound)", 0, 5, [](uint32_t, auto&) { return 0u; }, false},
    };
    for (const auto& kind : kOwnerKinds) {
        for (const PageLeg& leg : PageLegs()) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                SCOPED_TRACE(leg.name);
                SCOPED_TRACE(kind.code);
                PageFixture f("bad-entry", leg, kind.kind);
                f.CreateAndOpen();
                uint32_t perPage = leg.pageSize / 4;
                uint32_t pages = c.extraPages ? perPage + c.extraPages : 5;
                for (uint32_t t = 1; t <= pages; ++t) f.file->InsertLogical(t, static_cast<uint16_t>(t));
                FBL_InventoryPage& inventory = f.file->GetInventory();
                std::vector<uint32_t> map;
                for (uint32_t n = 1; n <= pages; ++n) map.push_back(inventory.GetPhysical(n));
                uint32_t n = c.n ? c.n : perPage + 2;
                uint32_t value = c.value(f.file->GetPhysicalPageCount(), map);
                inventory.SetEntry(n, value);
                if (c.swapWith) inventory.SetEntry(c.swapWith, map[n - 1]);
                f.file->page->Release();
                f.file->Flush();
                f.file->Close();
                f.data.Reopen();
                f.Make();
                if (c.damaged) {
                    EXPECT_EQ(CodeOf([&] { f.file->Open(); }), kind.code);
                    EXPECT_FALSE(f.file->IsOpen());
                    EXPECT_EQ(f.file->GetInventoryPageCount(), 0u);
                    // Nothing loaded: the next open checks again.
                    EXPECT_EQ(CodeOf([&] { f.file->Open(); }), kind.code);
                    EXPECT_FALSE(f.file->IsOpen());
                    continue;
                }
                ASSERT_EQ(CodeOf([&] { f.file->Open(); }), 0);
                for (uint32_t m = 1; m <= pages; ++m) {
                    uint32_t tag = m == n && c.swapWith ? c.swapWith : m == c.swapWith ? n : m;
                    if (value == 0 && m == n) {
                        EXPECT_EQ(CodeOf([&] { f.file->LoadLogical(m); }), kind.code);
                        continue;
                    }
                    f.file->LoadLogical(m);
                    EXPECT_TRUE(Holds(*f.file, static_cast<uint16_t>(tag))) << m;
                }
                f.file->page->Release();
            }
        }
    }
}

TEST_WITH_CACHES(FBL_PageFile, AnOpenAfterAnUncleanCloseFinishesWhatACutOffChangeLeft) {
    // An append written back up to its page but not its entry leaves the
    // page behind the named ones, its entry 0; a removal written back up to
    // its entry of 0 (or the page copied into the removed one) leaves one
    // entry 0 and one page that no entry names. The first writable open
    // after an unclean close takes the trailing pages out of the file, or
    // finishes the removal, durably: a clean reopen agrees, and the next
    // append takes the next place. Anything else (a clean close, two
    // entries of 0 with named pages behind them) is damage that the pages'
    // reads report.
    struct Case {
        const char* name;
        std::vector<uint32_t> cleared;  // entries set to 0
        bool unclean;
        std::vector<uint16_t> tags;     // the logical pages after the open; 0: its read raises
    };
    const Case cases[] = {
        {"the last entry", {5}, true, {1, 2, 3, 4}},
        {"the last two entries", {4, 5}, true, {1, 2, 3}},
        {"every entry", {1, 2, 3, 4, 5}, true, {}},
        {"the last entry, after a clean close", {5}, false, {1, 2, 3, 4, 0}},
        {"an entry in the middle (a removal cut off)", {3}, true, {1, 2, 4, 5}},
        {"an entry in the middle, after a clean close", {3}, false, {1, 2, 0, 4, 5}},
        {"two entries in the middle", {2, 3}, true, {1, 0, 0, 4, 5}},
    };
    for (const PageLeg& leg : PageLegs()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(leg.name);
            PageFixture f("cut-off-changes", leg);
            f.CreateAndOpen();
            for (uint16_t t = 1; t <= 5; ++t) f.file->InsertLogical(t, t);
            for (uint32_t n : c.cleared) f.file->GetInventory().SetEntry(n, 0);
            f.file->page->Release();
            f.file->Flush();
            f.file->Close();
            f.file.reset();
            FBL_FileSpec spec = f.data.file->GetSpec();
            f.data.file.reset();
            if (c.unclean) {
                // The data file as a process that died with it open leaves it.
                std::vector<uint8_t> disk = DiskBytes(f.data.path);
                PutDiskWord(disk, 36, 1);
                PutDiskBytes(f.data.path, disk);
            }
            f.data.file.reset(new FBL_DataFile(spec, nullptr));
            f.data.file->Open();
            f.Make();
            f.file->Open();
            const uint32_t count = static_cast<uint32_t>(c.tags.size());
            EXPECT_EQ(f.file->GetLogicalPageCount(), count);
            // What the open did reached the data file: a clean reopen agrees.
            f.Reopen();
            ASSERT_EQ(f.file->GetLogicalPageCount(), count);
            EXPECT_EQ(f.file->GetLength(), f.file->GetFirstPageOffset() + uint64_t{1 + count} * leg.pageSize);
            for (uint32_t m = 1; m <= count; ++m) {
                if (c.tags[m - 1] == 0) {
                    EXPECT_EQ(CodeOf([&] { f.file->LoadLogical(m); }), fbl::kInvPageIndex) << m;
                    continue;
                }
                f.file->LoadLogical(m);
                EXPECT_TRUE(Holds(*f.file, c.tags[m - 1])) << m;
            }
            if (count == 5) continue;
            const uint32_t n = count + 1;
            EXPECT_EQ(f.file->InsertLogical(n, 9), f.file->GetInventoryPageCount() + n);
            f.file->page->Release();
            f.file->Flush();
            f.Reopen();
            EXPECT_EQ(f.file->GetLogicalPageCount(), n);
            f.file->LoadLogical(n);
            EXPECT_TRUE(Holds(*f.file, 9));
            f.file->page->Release();
        }
    }
}

TEST_WITH_CACHES(FBL_PageFile, PagesAndTheirMapSurviveCloseAndReopen) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("roundtrip", leg);
        f.CreateAndOpen();
        // Logical order 3 1 4 2 5 by inserting at the front and the middle.
        std::vector<uint16_t> model;
        const struct {
            uint32_t at;
            uint16_t tag;
        } inserts[] = {{1, 2}, {1, 1}, {2, 3}, {4, 5}, {3, 4}};
        for (auto in : inserts) {
            f.file->InsertLogical(in.at, in.tag);
            model.insert(model.begin() + (in.at - 1), in.tag);
        }
        std::vector<uint32_t> map;
        for (uint32_t n = 1; n <= model.size(); ++n) map.push_back(f.file->GetInventory().GetPhysical(n));
        f.Reopen();
        ASSERT_EQ(f.file->GetLogicalPageCount(), model.size());
        EXPECT_EQ(f.file->GetPhysicalPageCount(), model.size() + 1);
        for (uint32_t n = 1; n <= model.size(); ++n) {
            EXPECT_EQ(f.file->GetInventory().GetPhysical(n), map[n - 1]);
            f.file->LoadLogical(n);
            EXPECT_TRUE(Holds(*f.file, model[n - 1])) << n;
        }
        if (!leg.enciphered) {
            // The stored page and its inventory entry are in the database's
            // order, whatever the machine's.
            f.file->page->Release();
            f.file->Flush();
            uint32_t p = map[0];
            std::vector<uint8_t> page = StoredBytes(f.data.file.get(), f.file->GetPageOffset(p), leg.pageSize);
            EXPECT_EQ(StoredWord(page, 0, leg.order), CountFor(model[0], (leg.pageSize - 8) / 4));
            EXPECT_EQ(StoredWord(page, 8, leg.order), ItemFor(model[0], 0));
            std::vector<uint8_t> entries = StoredBytes(f.data.file.get(), 1024, 4);
            EXPECT_EQ(StoredWord(entries, 0, leg.order), p);
        }
    }
}

TEST_WITH_CACHES(FBL_PageFile, SetPageOfTheCurrentPageNeitherReloadsNorReparses) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("current", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 9);
        f.file->InsertLogical(2, 10);
        TestPage& page = *f.file->page;
        page.Release();
        EXPECT_TRUE(page.Load(2));
        EXPECT_EQ(page.parses, 1);
        int swaps = page.swapsToNative;
        EXPECT_FALSE(page.Load(2));
        EXPECT_FALSE(page.SetPage(2));
        EXPECT_EQ(page.parses, 1);
        EXPECT_EQ(page.swapsToNative, swaps);
        EXPECT_TRUE(page.IsPage(2));
        EXPECT_TRUE(Holds(*f.file, 9));
        EXPECT_TRUE(page.Load(3));
        EXPECT_EQ(page.parses, 2);
        EXPECT_TRUE(Holds(*f.file, 10));
        EXPECT_EQ(CodeOf([&] { page.SetPage(0); }), fbl::kAssertionFail);
    }
}

TEST_WITH_CACHES(FBL_PageFile, MovingAPageBeyondTheEndLengthensTheFileWithZeroPages) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("beyond", leg);
        f.CreateAndOpen();
        for (uint16_t t = 1; t <= 3; ++t) f.file->InsertLogical(t, t);
        // The page object sits on logical 3 (physical 4) and comes back to it.
        ASSERT_EQ(f.file->page->GetPhysicalPage(), 4u);
        f.file->MovePage(2, 7, true);
        EXPECT_EQ(f.file->page->GetPhysicalPage(), 4u);
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 7u);
        EXPECT_EQ(f.file->GetLength(), 1024u + 7u * leg.pageSize);
        EXPECT_EQ(f.file->GetInventory().GetPhysical(1), 7u);
        for (uint32_t p : {2u, 5u, 6u}) {
            f.file->page->Load(p);
            EXPECT_EQ(f.file->page->Count(), 0u) << p;
            EXPECT_EQ(f.file->page->Tag(), 0u) << p;
        }
        f.file->LoadLogical(1);
        EXPECT_TRUE(Holds(*f.file, 1));
        f.file->page->Release();
        f.Reopen();
        EXPECT_EQ(f.file->GetPhysicalPageCount(), 7u);
        f.file->LoadLogical(1);
        EXPECT_TRUE(Holds(*f.file, 1));
    }
}

TEST_WITH_CACHES(FBL_PageFile, MovingTheHeldPageTakesThePageObjectAlong) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("follow", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 4);
        f.file->InsertLogical(2, 5);
        f.file->LoadLogical(1);
        ASSERT_EQ(f.file->page->GetPhysicalPage(), 2u);
        f.file->MovePage(2, 4, true);
        EXPECT_EQ(f.file->page->GetPhysicalPage(), 4u);
        EXPECT_TRUE(Holds(*f.file, 4));
        EXPECT_EQ(f.file->GetInventory().GetPhysical(1), 4u);
        // A move onto itself changes nothing.
        f.file->MovePage(4, 4, true);
        EXPECT_TRUE(Holds(*f.file, 4));
        EXPECT_EQ(CodeOf([&] { f.file->MovePage(0, 4, false); }), fbl::kAssertionFail);
    }
}

TEST_WITH_CACHES(FBL_PageFile, RemovingPagesRepairsTheMapAndShortensTheFile) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("remove", leg);
        f.CreateAndOpen();
        std::vector<uint16_t> model;
        for (uint16_t t = 1; t <= 6; ++t) {
            f.file->InsertLogical(t, t);
            model.push_back(t);
        }
        for (uint32_t n : {2u, 5u, 1u}) {
            f.file->RemoveLogical(n);
            model.erase(model.begin() + (n - 1));
            EXPECT_EQ(f.file->GetLogicalPageCount(), model.size());
            EXPECT_EQ(f.file->GetLength(), 1024u + (model.size() + 1) * leg.pageSize);
        }
        // The page count stays exact through close and reopen, enciphered
        // files included (their stored length is never padded to a unit
        // that would read as one more page).
        f.Reopen();
        EXPECT_EQ(f.file->GetPhysicalPageCount(), model.size() + 1);
        EXPECT_EQ(f.file->GetLength(), 1024u + (model.size() + 1) * leg.pageSize);
        for (uint32_t n = 1; n <= model.size(); ++n) {
            f.file->LoadLogical(n);
            EXPECT_TRUE(Holds(*f.file, model[n - 1])) << n;
        }
        // A page added after removals reads as zeros before it is filled.
        f.file->page->AppendPage();
        EXPECT_EQ(f.file->page->Count(), 0u);
        EXPECT_EQ(f.file->page->Tag(), 0u);
    }
}

TEST_WITH_CACHES(FBL_PageFile, RemoveLastPageReleasesAPageObjectHoldingIt) {
    PageFixture f("remove-held", PageLegs()[0]);
    f.CreateAndOpen();
    f.file->InsertLogical(1, 1);
    uint32_t locked = GetMainEngineCache()->GetLockedBlocks();
    ASSERT_EQ(f.file->page->GetPhysicalPage(), 2u);
    f.file->RemoveLastPage();
    EXPECT_EQ(f.file->page->GetPhysicalPage(), 0u);
    EXPECT_EQ(f.file->page->GetBlock(), nullptr);
    EXPECT_EQ(GetMainEngineCache()->GetLockedBlocks(), locked - 1);
    EXPECT_EQ(f.file->GetPhysicalPageCount(), 1u);
    f.file->RemoveLastPage();
    f.file->RemoveLastPage();
    EXPECT_EQ(f.file->GetPhysicalPageCount(), 0u);
    EXPECT_EQ(f.file->GetLength(), 1024u);
}

// Every way a held page's block can be written back leaves the database's
// byte order on the medium, and the page object keeps working in the
// machine's order afterwards.
TEST_WITH_CACHES(FBL_PageFile, AHeldPageReachesTheMediumInTheDatabaseOrderOnEveryWriteBack) {
    struct Trigger {
        const char* name;
        std::function<void(TestPageFile&)> writeBack;
    };
    const Trigger triggers[] = {
        {"page file flush", [](TestPageFile& f) { f.Flush(); }},
        {"file base flush", [](TestPageFile& f) { f.FBL_File::Flush(); }},
        {"whole cache flush", [](TestPageFile&) { GetMainEngineCache()->FlushAll(); }},
        {"cache flush of the file", [](TestPageFile& f) { GetMainEngineCache()->FlushFile(&f); }},
    };
    for (const PageLeg& leg : PageLegs()) {
        if (leg.enciphered) continue;  // the medium is read as plain bytes
        for (const Trigger& t : triggers) {
            SCOPED_TRACE(std::string(leg.name) + ", " + t.name);
            PageFixture f("writeback", leg);
            f.CreateAndOpen();
            uint32_t p = f.file->InsertLogical(1, 77);
            f.file->Flush();
            // Changed while held in the machine's order, then written back.
            f.file->page->SetItem(0, 0x01020304u);
            f.file->page->MarkDirty();
            t.writeBack(*f.file);
            std::vector<uint8_t> stored = StoredBytes(f.data.file.get(), f.file->GetPageOffset(p), 16);
            EXPECT_EQ(StoredWord(stored, 0, leg.order), CountFor(77, f.file->page->Capacity()));
            EXPECT_EQ(fbl::Load16(stored.data() + 4, fbl::NeedsSwap(leg.order)), 77u);
            EXPECT_EQ(StoredWord(stored, 8, leg.order), 0x01020304u);
            // Reading the same page again gives the machine's order back.
            EXPECT_FALSE(f.file->page->Load(p));
            EXPECT_TRUE(f.file->page->IsInMachineOrder());
            EXPECT_EQ(f.file->page->Item(0), 0x01020304u);
            EXPECT_EQ(f.file->page->Tag(), 77u);
            // A second change and write-back are stored right as well.
            f.file->page->SetItem(1, 0x0A0B0C0Du);
            f.file->page->MarkDirty();
            t.writeBack(*f.file);
            stored = StoredBytes(f.data.file.get(), f.file->GetPageOffset(p), 16);
            EXPECT_EQ(StoredWord(stored, 12, leg.order), 0x0A0B0C0Du);
            EXPECT_EQ(StoredWord(stored, 8, leg.order), 0x01020304u);
        }
    }
}

TEST_WITH_CACHES(FBL_PageFile, ClosingTheDataFileStoresAHeldPageInTheDatabaseOrder) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("dataclose", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 31);
        f.file->InsertLogical(2, 32);
        // Still held in the machine's order while the data file closes
        // (which writes back every embedded file).
        f.file->LoadLogical(1);
        f.file->page->SetItem(0, 0xCAFEF00Du);
        f.file->page->MarkDirty();
        f.file->Close();
        f.data.file->Close();
        f.file->page->Release();
        f.file.reset();
        f.data.file->Open();
        f.Make();
        f.file->Open();
        f.file->LoadLogical(1);
        EXPECT_EQ(f.file->page->Item(0), 0xCAFEF00Du);
        EXPECT_EQ(f.file->page->Tag(), 31u);
        f.file->LoadLogical(2);
        EXPECT_TRUE(Holds(*f.file, 32));
    }
}

TEST_WITH_CACHES(FBL_PageFile, HeaderAndInventoryUseOnePageBlocksAndOnePageReadAhead) {
    PageFixture f("blocks", PageLegs()[0]);
    f.CreateAndOpen();
    f.file->SetIOBlockSize(8192);
    f.file->SetReadAheadSize(4096);
    f.file->SetCacheWindow(0, 1u << 20);
    struct Case {
        uint64_t position;
        uint32_t ioBlock;
        uint32_t readAhead;
    };
    // I = 1: header [0, 1024), inventory [1024, 2048), data from 2048.
    const Case cases[] = {{0, 1024, 1024}, {1023, 1024, 1024}, {1024, 1024, 1024}, {2047, 1024, 1024},
                          {2048, 8192, 4096}, {100000, 8192, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(f.file->GetIOBlockSize(c.position), c.ioBlock);
        uint64_t start = c.position, end = 0;
        uint32_t readAhead = 0;
        f.file->GetCacheWindow(&start, &end, &readAhead);
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 1u << 20);
        EXPECT_EQ(readAhead, c.readAhead);
    }
    f.file->SetInventoryPageCount(2);
    EXPECT_EQ(f.file->GetIOBlockSize(2048), 1024u);
    EXPECT_EQ(f.file->GetIOBlockSize(3072), 8192u);
    f.file->SetInventoryPageCount(1);
}

TEST_WITH_CACHES(FBL_PageFile, TheCacheTakingAHeldBlockReleasesThePageAndTheInventorySlot) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        PageFixture f("taken", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 12);
        f.file->InsertLogical(2, 13);
        f.file->Flush();
        ASSERT_NE(f.file->page->GetBlock(), nullptr);
        ASSERT_NE(f.file->GetInventory().GetHolder(1), nullptr);
        GetMainEngineCache()->DropFileBlocks(f.file.get());
        EXPECT_EQ(f.file->page->GetBlock(), nullptr);
        EXPECT_EQ(f.file->page->GetPhysicalPage(), 0u);
        EXPECT_EQ(f.file->GetInventory().GetHolder(1), nullptr);
        // Both come back from the file on their next use.
        f.file->LoadLogical(2);
        EXPECT_TRUE(Holds(*f.file, 13));
        f.file->LoadLogical(1);
        EXPECT_TRUE(Holds(*f.file, 12));
        EXPECT_NE(f.file->GetInventory().GetHolder(1), nullptr);
    }
}

TEST_WITH_CACHES(FBL_PageFile, AFailedTakeHoldLeavesNoPageCurrent) {
    PageFixture f("nohold", PageLegs()[1]);
    f.CreateAndOpen();
    f.file->InsertLogical(1, 3);
    f.file->InsertLogical(2, 4);
    f.file->Flush();
    f.file->page->Release();
    // Only the inventory page stays cached (locked); then every other block
    // of the cache is locked too: no room for the page.
    FBL_Cache* cache = GetMainEngineCache();
    cache->DropFileBlocks(f.file.get());
    f.file->GetInventory().GetEntry(1);
    FBL_FaultFile filler(cache);
    filler.Open();
    RecordingLocker locker;
    std::vector<uint8_t> chunk(1024, 0xEE);
    std::vector<FBL_Block*> locked;
    filler.SetFlushMode(true);
    for (uint64_t at = 0; locked.size() < 1000; at += 1024) {
        if (CodeOf([&] { WriteAt(filler, at, chunk); }) == fbl::kCacheTooSmall) break;
        FBL_Block* b = cache->GetBlock(&filler, at, 1024, false);
        FBL_Block::Lock(b, &locker);
        locked.push_back(b);
    }
    ASSERT_LT(locked.size(), 1000u);
    int32_t code = CodeOf([&] { f.file->LoadLogical(2); });
    EXPECT_EQ(code, fbl::kCacheTooSmall);
    EXPECT_EQ(f.file->page->GetBlock(), nullptr);
    EXPECT_EQ(f.file->page->GetPhysicalPage(), 0u);
    for (FBL_Block* b : locked) FBL_Block::Unlock(b);
    f.file->LoadLogical(2);
    EXPECT_TRUE(Holds(*f.file, 4));
    filler.Close();
}

TEST_WITH_CACHES(FBL_PageFile, AReadOnlyFileRefusesNewPages) {
    {
        FBL_FileSpec spec = SpecIn("readonly-big.dat");
        fbl_test::SetFileLocked(spec, false);
    }
    PageFixture f("readonly", PageLegs()[0]);
    f.CreateAndOpen();
    f.file->InsertLogical(1, 1);
    f.file->Close();
    f.file.reset();
    f.data.file->Close();
    FBL_FileSpec spec = f.data.file->GetSpec();
    ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));
    f.data.file->Open();
    ASSERT_TRUE(f.data.file->IsReadOnly());
    f.Make();
    f.file->Open();
    f.file->LoadLogical(1);
    EXPECT_TRUE(Holds(*f.file, 1));
    EXPECT_EQ(CodeOf([&] { f.file->page->AppendPage(); }), kFBL_NoWritePermission);
    EXPECT_EQ(f.file->GetPhysicalPageCount(), 2u);
    EXPECT_EQ(CodeOf([&] { f.file->page->MarkDirty(); }), kFBL_NoWritePermission);
    f.file->Close();
    f.file.reset();
    f.data.file->Close();
    fbl_test::SetFileLocked(spec, false);
}

// The cache compacts its pool when no free stretch is large enough: a held
// page's bytes move, and the page object follows them.
TEST_WITH_CACHES(FBL_PageFile, AHeldPageFollowsItsBlockWhenTheCacheCompacts) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        PageFixture f("compact", leg);
        f.CreateAndOpen();
        f.file->InsertLogical(1, 21);
        f.file->Flush();
        f.file->page->Release();
        FBL_Cache* cache = GetMainEngineCache();
        cache->DropFileBlocks(f.file.get());

        FBL_FaultFile filler(cache, std::make_shared<std::vector<uint8_t>>(400 * 1024, 0x11));
        filler.Open();
        RecordingLocker locker;
        std::vector<FBL_Block*> blocks;
        auto take = [&](uint64_t at) {
            FBL_Block* b = cache->GetBlock(&filler, at, 1024, false);
            FBL_Block::Lock(b, &locker);
            blocks.push_back(b);
        };
        // A filler block first in the pool, then the inventory and the page,
        // then fillers until nothing more fits.
        take(0);
        f.file->LoadLogical(1);
        uint8_t* before = f.file->page->GetData();
        for (uint64_t at = 1024; at < 400 * 1024; at += 1024)
            if (CodeOf([&] { take(at); }) != 0) break;
        // Every other filler (the first among them) may go: the room they
        // leave is scattered, so a larger block needs the pool compacted.
        for (size_t i = 0; i < blocks.size(); i += 2) FBL_Block::Unlock(blocks[i]);
        filler.SetIOBlockSize(4096);
        cache->GetBlock(&filler, 300 * 1024 + 512, 4096, false);
        FBL_Block* held = f.file->page->GetBlock();
        ASSERT_NE(held, nullptr);
        EXPECT_NE(f.file->page->GetData(), before);
        EXPECT_EQ(f.file->page->GetData(), held->GetData() + (f.file->page->GetOffset() - held->GetPosition()));
        EXPECT_TRUE(Holds(*f.file, 21));
        for (size_t i = 1; i < blocks.size(); i += 2) FBL_Block::Unlock(blocks[i]);
        filler.Close();
    }
}
