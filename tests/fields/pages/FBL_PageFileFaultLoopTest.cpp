// The fault loops over page files: appends, insertions and the removal of
// the last page, with the n-th I/O call failing for n = 1, 2, ... (see
// tests/support/FaultLoop.h); and the same with the inventory's growth in
// stop mode, where nothing persists after the n-th write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FBL_DataFile.h"
#include "tests/fields/PageTestSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The data file of the name with its page file, opened for an operation.
struct OpenedPages {
    OpenedPages(const std::string& name, const PageLeg& leg) : data(SpecIn(name), nullptr) {
        data.Open();
        file.reset(new TestPageFile(&data, kTestPageFileID, FBL_InventoryPage::kOwnerIndex, leg.pageSize));
        if (leg.enciphered) GiveCiphers(file.get(), kTestKey);
        file->Open();
    }
    void Close() {
        file->Flush();
        file->Close();
        data.Close();
    }
    EngineCaches caches;
    FBL_DataFile data;
    std::unique_ptr<TestPageFile> file;
};

// A page file of `pages` logical pages, tags 1 .. pages in order. Apart:
// another embedded file takes the segment behind the page file's first, so
// that the data file writes the page file's first segment and the rest in
// separate writes (contiguous segments go back in one).
std::function<void()> PreparePages(const std::string& name, const PageLeg& leg, uint16_t pages,
                                   bool apart = false) {
    return [=] {
        EngineCaches caches;
        unlink(PathIn(name).c_str());
        {
            OpenDataFile d(name, 4096, leg.order);
            TestPageFile f(d.file.get(), kTestPageFileID, FBL_InventoryPage::kOwnerIndex, leg.pageSize);
            if (leg.enciphered) GiveCiphers(&f, kTestKey);
            f.CreateFile();
            if (apart) {
                FBL_EmbededFile other(d.file.get(), kTestPageFileID + 1);
                other.Create();
                other.Open();
                const std::vector<uint8_t> bytes(4096, 0x5A);
                other.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
                other.Close();
                other.Flush();
            }
            f.Open();
            for (uint16_t tag = 1; tag <= pages; ++tag) f.InsertLogical(tag, tag);
            f.Flush();
            f.Close();
        }
    };
}

// The logical pages in order, each by its tag (0 when the page does not
// hold its tag's contents): a physical page that no entry names yet (an
// append cut short) is not part of the state.
std::function<StoredState()> PagesState(const std::string& name, const PageLeg& leg) {
    return [=] {
        return StoredStateAt(PathIn(name), {}, [&](FBL_DataFile& d, StoredState& s) {
            TestPageFile f(&d, kTestPageFileID, FBL_InventoryPage::kOwnerIndex, leg.pageSize);
            if (leg.enciphered) GiveCiphers(&f, kTestKey);
            f.Open();
            for (uint32_t n = 1; n <= f.GetLogicalPageCount(); ++n) {
                f.LoadLogical(n);
                uint16_t tag = f.page->Tag();
                s.facts.push_back(Holds(f, tag) ? tag : 0);
            }
            f.page->Release();
            f.Close();
        });
    };
}

// The same, read by a read-only open of a locked copy, which may mend
// nothing on disk.
std::function<StoredState()> ReadOnlyPagesState(const std::string& name, const PageLeg& leg) {
    return [=] {
        const std::string copy = name + "-ro";
        SetFileLocked(SpecIn(copy), false);
        unlink(PathIn(copy).c_str());
        PutDiskBytes(PathIn(copy), DiskBytes(PathIn(name)));
        if (!SetFileLocked(SpecIn(copy), true)) ADD_FAILURE() << "cannot lock " << copy;
        StoredState s = PagesState(copy, leg)();
        SetFileLocked(SpecIn(copy), false);
        return s;
    };
}

// Each change of the page file's pages, from a file of `pages` pages.
struct PageChange {
    const char* name;
    uint16_t pages;
    std::function<void(TestPageFile&)> change;
    // The page file's first segment lies apart from the rest.
    bool apart = false;
    // Appends one after the other, the later one's write-back of its own
    // taking the earlier ones to the medium: a cut may also leave the pages
    // of the earlier appends (a stop loop accepts those states too).
    bool stepwise = false;
};

// Appends and insertions, the inventory growing by a page, and the removal
// of the last page.
std::vector<PageChange> PageChanges() {
    return {
        {"page file append", 5, [](TestPageFile& f) { f.InsertLogical(6, 6); }},
        {"page file insertion in front", 5, [](TestPageFile& f) { f.InsertLogical(1, 6); }},
        // The 257th entry needs a second inventory page: the first data page
        // moves to the end.
        {"inventory growth", 256, [](TestPageFile& f) { f.InsertLogical(2, 300); }},
        // Entries shift from the first inventory page into the second.
        {"insertion across two inventory pages", 260, [](TestPageFile& f) { f.InsertLogical(1, 300); }},
        {"removal of the last page", 5, [](TestPageFile& f) { f.RemoveLogical(5); }},
    };
}

// Removals that move the last page into the removed one's place, and the
// inventory's shrinking: the entry goes back as 0 before the page is
// overwritten, and the open (writable, after an unclean close) finishes a
// removal or shrink that was cut off.
std::vector<PageChange> RemovalsThatMovePages() {
    return {
        {"removal of the first page", 5, [](TestPageFile& f) { f.RemoveLogical(1); }},
        {"removal of a page in the middle", 5, [](TestPageFile& f) { f.RemoveLogical(3); }},
        // 256 entries fit on one inventory page again: the last data page
        // moves into the second inventory page.
        {"removal that shrinks the inventory", 257, [](TestPageFile& f) { f.RemoveLogical(1); }},
        {"removal of the last logical page that shrinks the inventory", 257,
         [](TestPageFile& f) { f.RemoveLogical(257); }},
    };
}

// Shifts whose entries span two segments of the data file: with 4,096-byte
// segments the first holds the header area and the entries of 768 pages,
// so that of 800 pages the shift crosses into the second. A write-back cut
// off between the two segments must neither lose a page's entry nor name
// one page twice past the open.
std::vector<PageChange> ShiftsAcrossSegments() {
    return {
        {"insertion whose shift crosses a segment", 800, [](TestPageFile& f) { f.InsertLogical(700, 900); }, true},
        {"insertion in front of 800 pages", 800, [](TestPageFile& f) { f.InsertLogical(1, 900); }, true},
        {"removal whose shift crosses a segment", 800, [](TestPageFile& f) { f.RemoveLogical(700); }, true},
        {"removal in front of 800 pages", 800, [](TestPageFile& f) { f.RemoveLogical(1); }, true},
    };
}

// The inventory's growth and shrinking where its pages span two segments:
// with 4,096-byte segments and 1,024-byte pages, 1,024 entries fill four
// inventory pages, and the header area with five of them (6,144 bytes) runs
// into the second segment, which the data file writes apart from the first.
// The growth moves the first data page to the end and names the copy, then
// clears the freed page, then counts it in the header, each step on the
// medium before the next; a cut anywhere must leave the old or the new
// inventory.
std::vector<PageChange> GrowthsAcrossSegments() {
    return {
        {"inventory growth past 1,024 pages by an append", 1024, [](TestPageFile& f) { f.InsertLogical(1025, 2000); },
         true},
        {"inventory growth past 1,024 pages by an insertion in front", 1024,
         [](TestPageFile& f) { f.InsertLogical(1, 2000); }, true},
        {"two appends, the second growing the inventory", 1023,
         [](TestPageFile& f) {
             f.InsertLogical(1024, 2000);
             f.InsertLogical(1025, 2001);
         },
         true, true},
        {"inventory shrink from past 1,024 pages", 1025, [](TestPageFile& f) { f.RemoveLogical(1); }, true},
    };
}

std::vector<FaultCase> PageCases(const PageLeg& leg, const std::vector<PageChange>& changes = PageChanges()) {
    std::vector<FaultCase> cases;
    for (const PageChange& c : changes) {
        std::string name = std::string("fault-pages-") + leg.name + "-" + std::to_string(cases.size()) + ".dat";
        auto change = c.change;
        cases.push_back({c.name, PreparePages(name, leg, c.pages, c.apart),
                         [=] {
                             OpenedPages p(name, leg);
                             change(*p.file);
                             p.Close();
                         },
                         PagesState(name, leg)});
    }
    return cases;
}

} // namespace

TEST(FBL_PageFileFaultLoop, AppendsInsertionsAndTheLastPagesRemovalInEveryLeg) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;  // the page size changes no I/O path
        SCOPED_TRACE(leg.name);
        // The inventory's growth too: a failure part way puts the cache back
        // as it was, so that the destructors' write-backs agree with the file.
        for (const FaultCase& c : PageCases(leg)) RunFaultLoop(c);
        for (const FaultCase& c : PageCases(leg, RemovalsThatMovePages())) RunFaultLoop(c);
    }
}

TEST(FBL_PageFileFaultLoop, InventoryGrowthAcrossTwoSegmentsUnderFailures) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        // Appends one after the other keep the earlier ones when a later
        // one fails: those cases are the stop loop's.
        std::vector<PageChange> changes = GrowthsAcrossSegments();
        changes.erase(std::remove_if(changes.begin(), changes.end(), [](const PageChange& c) { return c.stepwise; }),
                      changes.end());
        for (const FaultCase& c : PageCases(leg, changes)) RunFaultLoop(c);
    }
}

// Old or new state, or for appends one after the other the pages of the
// earlier ones: the facts of the new state cut short, but longer than the
// old.
bool OldNewOrEarlierAppends(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now == before || now == after) return true;
    return now.openCode == after.openCode && now.files == after.files && now.facts.size() > before.facts.size() &&
           now.facts.size() < after.facts.size() &&
           std::equal(now.facts.begin(), now.facts.end(), after.facts.begin());
}

TEST(FBL_PageFileFaultLoop, InventoryGrowthAcrossTwoSegmentsCutOffAfterAnyWrite) {
    const std::vector<PageChange> changes = GrowthsAcrossSegments();
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        const std::vector<FaultCase> cases = PageCases(leg, changes);
        for (size_t k = 0; k < cases.size(); ++k) {
            StopCase sc = StopCaseOf(cases[k]);
            if (changes[k].stepwise) sc.acceptable = OldNewOrEarlierAppends;
            EXPECT_GT(RunStopLoop(sc), 1u);
        }
    }
}

// Every change of the pages cut off after each of its writes: the reopen
// finds the pages as they were or as the change left them. An append or an
// insertion cut off between its page and its entry leaves a page behind the
// named ones that no entry names: the reopen (writable, after the unclean
// close) takes it out of the file.
TEST(FBL_PageFileFaultLoop, EveryChangeCutOffAfterAnyWrite) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : PageCases(leg)) EXPECT_GT(RunStopLoop(StopCaseOf(c)), 1u);
        for (const FaultCase& c : PageCases(leg, RemovalsThatMovePages())) EXPECT_GT(RunStopLoop(StopCaseOf(c)), 1u);
    }
}

TEST(FBL_PageFileFaultLoop, ShiftsAcrossTwoSegmentsCutOffAfterAnyWrite) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : PageCases(leg, ShiftsAcrossSegments())) EXPECT_GT(RunStopLoop(StopCaseOf(c)), 1u);
    }
}

// A read-only open after such a cut (a page named twice, an append whose
// entry is missing, a removal whose entry went first) reads the pages as
// the mended file reads, in memory, instead of refusing the file or a page
// (its copy is locked: nothing is mended on disk).
TEST(FBL_PageFileFaultLoop, EveryChangeCutOffAfterAnyWriteReadOnly) {
    std::vector<PageChange> changes = ShiftsAcrossSegments();
    for (const std::vector<PageChange>& more : {PageChanges(), RemovalsThatMovePages(), GrowthsAcrossSegments()})
        changes.insert(changes.end(), more.begin(), more.end());
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        for (const PageChange& c : changes) {
            const std::string name = std::string("fault-pages-ro-") + leg.name + ".dat";
            StopCase sc;
            sc.name = c.name;
            sc.prepare = PreparePages(name, leg, c.pages, c.apart);
            sc.operation = [&] {
                OpenedPages p(name, leg);
                c.change(*p.file);
                p.Close();
            };
            sc.state = ReadOnlyPagesState(name, leg);
            if (c.stepwise) sc.acceptable = OldNewOrEarlierAppends;
            EXPECT_GT(RunStopLoop(sc), 1u);
        }
    }
}
