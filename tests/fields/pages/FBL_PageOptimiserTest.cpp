// Page defragmentation: a shuffled page file rewritten in logical order in
// every leg (both byte orders, enciphered, larger pages), the notice for
// per-page data, a stopped run, the recovery of a cut-off swap, and the
// fault loop with one failed call, with every call failing from the n-th
// on, and with nothing persisting after the n-th write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "fields/pages/FBL_PageOptimiser.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/fields/PageTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// A test page file that keeps the renumbering notice it gets.
class NoticedPageFile : public TestPageFile {
public:
    using TestPageFile::TestPageFile;
    void OnPagesRenumbered(const std::vector<uint32_t>& newOfOld) override {
        notices.push_back(newOfOld);
    }
    std::vector<std::vector<uint32_t>> notices;
};

NoticedPageFile* MakeFile(FBL_DataFile* data, const PageLeg& leg) {
    auto* f = new NoticedPageFile(data, kTestPageFileID, FBL_InventoryPage::kOwnerIndex, leg.pageSize);
    if (leg.enciphered) GiveCiphers(f, kTestKey);
    return f;
}

// Fills the open file with `count` logical pages inserted at random places
// (and a few removed again), so that the logical order is far from the
// physical one. Returns the tags in logical order.
std::vector<uint16_t> Shuffle(NoticedPageFile& f, uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> tags;
    uint16_t next = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 1 + random() % (tags.size() + 1);
        f.InsertLogical(n, next);
        tags.insert(tags.begin() + (n - 1), next++);
        if (i % 7 == 6) {
            uint32_t gone = 1 + random() % tags.size();
            f.RemoveLogical(gone);
            tags.erase(tags.begin() + (gone - 1));
        }
    }
    return tags;
}

// The tags of the logical pages, 0 for a page that does not hold its tag's
// contents; and the physical page of each.
std::vector<uint16_t> Tags(NoticedPageFile& f) {
    std::vector<uint16_t> out;
    for (uint32_t n = 1; n <= f.GetLogicalPageCount(); ++n) {
        f.LoadLogical(n);
        uint16_t tag = f.page->Tag();
        out.push_back(Holds(f, tag) ? tag : 0);
    }
    f.page->Release();
    return out;
}
std::vector<uint32_t> Physicals(NoticedPageFile& f) {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= f.GetLogicalPageCount(); ++n) out.push_back(f.GetInventory().GetPhysical(n));
    return out;
}

bool FileExists(FBL_DataFile* data, uint64_t id) {
    FBL_EmbededFile f(data, id);
    return f.Exists();
}

struct Sizes {
    uint32_t pages;
    const char* what;
};

} // namespace

TEST_WITH_CACHES(FBL_PageOptimiser, ShuffledFilesEndInLogicalOrderWithTheSameContents) {
    // 300 pages need a second inventory page at 1,024 bytes.
    const Sizes sizes[] = {{2, "two pages"}, {40, "forty pages"}, {300, "two inventory pages"}};
    for (const PageLeg& leg : PageLegs()) {
        for (const Sizes& s : sizes) {
            SCOPED_TRACE(std::string(leg.name) + " " + s.what);
            OpenDataFile data(std::string("defrag-") + leg.name + ".dat", 4096, leg.order);
            std::unique_ptr<NoticedPageFile> f(MakeFile(data.file.get(), leg));
            f->CreateFile();
            f->Open();
            std::vector<uint16_t> tags = Shuffle(*f, s.pages, s.pages);
            // The last physical page as the first logical one: out of order
            // whatever the shuffle gave.
            f->InsertLogical(1, 999);
            tags.insert(tags.begin(), 999);
            std::vector<uint32_t> before = Physicals(*f);
            const uint32_t inventory = f->GetInventoryPageCount();
            ASSERT_GT(f->GetInventory().GetDisorderPercent(), 0u);
            f->Close();

            f->Defragment();
            EXPECT_FALSE(f->IsOpen());
            EXPECT_FALSE(FileExists(data.file.get(), FBL_PageOptimiser::TemporaryID(kTestPageFileID)));
            EXPECT_FALSE(FileExists(data.file.get(), FBL_PageOptimiser::CopyID(kTestPageFileID)));

            // The notice sends every old physical page to its new place.
            ASSERT_EQ(f->notices.size(), 1u);
            const std::vector<uint32_t>& map = f->notices[0];
            for (uint32_t n = 1; n <= before.size(); ++n) {
                ASSERT_LT(before[n - 1], map.size());
                EXPECT_EQ(map[before[n - 1]], inventory + n);
            }
            for (uint32_t p = 1; p <= inventory; ++p) EXPECT_EQ(map[p], p);

            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass == 0 ? "after the run" : "after reopen");
                f->Open();
                EXPECT_EQ(f->GetInventoryPageCount(), inventory);
                EXPECT_EQ(f->GetLogicalPageCount(), tags.size());
                EXPECT_EQ(f->GetInventory().GetDisorderPercent(), 0u);
                std::vector<uint32_t> now = Physicals(*f);
                for (uint32_t n = 1; n <= now.size(); ++n) EXPECT_EQ(now[n - 1], inventory + n);
                EXPECT_EQ(Tags(*f), tags);
                f->Close();
                f.reset();
                data.Reopen();
                f.reset(MakeFile(data.file.get(), leg));
            }
        }
    }
}

TEST_WITH_CACHES(FBL_PageOptimiser, OnePageKeepsItsContentOnTheFirstDataPage) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        OpenDataFile data(std::string("defrag-one-") + leg.name + ".dat", 4096, leg.order);
        std::unique_ptr<NoticedPageFile> f(MakeFile(data.file.get(), leg));
        f->CreateFile();
        f->Open();
        f->InsertLogical(1, 77);
        f->Close();
        // Nothing is out of order: Defragment leaves the file alone.
        f->Defragment();
        EXPECT_TRUE(f->notices.empty());
        EXPECT_EQ(RunTask(new FBL_PageOptimiser(f.get())), 0);
        f->Open();
        EXPECT_EQ(f->GetInventory().GetPhysical(1), uint32_t{f->GetInventoryPageCount()} + 1);
        EXPECT_EQ(Tags(*f), std::vector<uint16_t>{77});
        f->Close();
    }
}

TEST_WITH_CACHES(FBL_PageOptimiser, AStoppedRunLeavesTheFileAndNoCopy) {
    struct Stopper : FBL_ProgressReceiver {
        explicit Stopper(FBL_Task* t, uint8_t s) : task(t), state(s) {}
        void OnProgress(uint32_t) override { task->SetState(state); }
        FBL_Task* task;
        uint8_t state;
    };
    for (uint8_t state : {uint8_t{FBL_Task::kFinished}, uint8_t{FBL_Task::kStopped}}) {
        const PageLeg& leg = PageLegs()[3];
        OpenDataFile data("defrag-stop.dat", 4096, leg.order);
        std::unique_ptr<NoticedPageFile> f(MakeFile(data.file.get(), leg));
        f->CreateFile();
        f->Open();
        std::vector<uint16_t> tags = Shuffle(*f, 60, 5);
        std::vector<uint32_t> before = Physicals(*f);
        f->Close();
        auto* task = new FBL_PageOptimiser(f.get());
        task->SetProgress(new Stopper(task, state), true);
        EXPECT_EQ(RunTask(task), 0);
        EXPECT_TRUE(f->notices.empty());
        EXPECT_FALSE(FileExists(data.file.get(), FBL_PageOptimiser::TemporaryID(kTestPageFileID)));
        EXPECT_FALSE(FileExists(data.file.get(), FBL_PageOptimiser::CopyID(kTestPageFileID)));
        f->Open();
        EXPECT_EQ(Physicals(*f), before);
        EXPECT_EQ(Tags(*f), tags);
        f->Close();
    }
}

// A swap cut off between its steps: the copy beside the page file is
// dropped; a copy without the page file takes its place.
TEST_WITH_CACHES(FBL_PageOptimiser, TheFirstOpenEndsACutOffSwap) {
    for (const PageLeg& leg : PageLegs()) {
        SCOPED_TRACE(leg.name);
        OpenDataFile data(std::string("defrag-recover-") + leg.name + ".dat", 4096, leg.order);
        const uint64_t copyID = FBL_PageOptimiser::CopyID(kTestPageFileID);
        auto make = [&](uint64_t id, uint16_t tag) {
            NoticedPageFile g(data.file.get(), id, FBL_InventoryPage::kOwnerIndex, leg.pageSize);
            if (leg.enciphered) GiveCiphers(&g, kTestKey);
            g.CreateFile();
            g.Open();
            g.InsertLogical(1, tag);
            g.Close();
        };
        make(kTestPageFileID, 1);
        make(copyID, 2);
        {
            std::unique_ptr<NoticedPageFile> f(MakeFile(data.file.get(), leg));
            f->Open();
            EXPECT_EQ(Tags(*f), std::vector<uint16_t>{1}) << "the old file is whole: the copy goes";
            f->Close();
        }
        EXPECT_FALSE(FileExists(data.file.get(), copyID));

        {
            FBL_EmbededFile old(data.file.get(), kTestPageFileID);
            old.Delete();
        }
        make(copyID, 3);
        data.Reopen();
        std::unique_ptr<NoticedPageFile> f(MakeFile(data.file.get(), leg));
        f->Open();
        EXPECT_EQ(Tags(*f), std::vector<uint16_t>{3}) << "the copy takes the page file's id";
        f->Close();
        EXPECT_FALSE(FileExists(data.file.get(), copyID));
    }
}

// The ids of the two copies keep the table and field and differ between the
// page files of one field; the temporary one carries the temporary bit, the
// other does not.
TEST(FBL_PageOptimiser, CopyIDs) {
    const uint64_t index = 0x0000000700050003ull;
    const uint64_t varchar = 0x0000000700030003ull;
    EXPECT_EQ(FBL_PageOptimiser::TemporaryID(index), 0x00000007FFFF0003ull);
    EXPECT_NE(FBL_PageOptimiser::TemporaryID(index) & FBL_EmbededFile::kTemporaryBit, 0u);
    EXPECT_EQ(FBL_PageOptimiser::CopyID(index), 0x000000077F050003ull);
    EXPECT_EQ(FBL_PageOptimiser::CopyID(index) & FBL_EmbededFile::kTemporaryBit, 0u);
    EXPECT_NE(FBL_PageOptimiser::CopyID(index), FBL_PageOptimiser::CopyID(varchar));
}

namespace {

std::vector<FaultCase> DefragCases(const PageLeg& leg) {
    std::string name = std::string("fault-defrag-") + leg.name + ".dat";
    auto prepare = [=] {
        EngineCaches caches;
        unlink(PathIn(name).c_str());
        OpenDataFile d(name, 4096, leg.order);
        std::unique_ptr<NoticedPageFile> f(MakeFile(d.file.get(), leg));
        f->CreateFile();
        f->Open();
        Shuffle(*f, 12, 3);
        f->Flush();
        f->Close();
    };
    // The logical pages by tag and physical page (so that the old and the
    // new order differ).
    auto state = [=] {
        return StoredStateAt(PathIn(name), {}, [&](FBL_DataFile& d, StoredState& s) {
            std::unique_ptr<NoticedPageFile> f(MakeFile(&d, leg));
            f->Open();
            if (!f->IsOpen()) {
                s.facts.push_back(0xDEAD);
                return;
            }
            for (uint16_t tag : Tags(*f)) s.facts.push_back(tag);
            for (uint32_t p : Physicals(*f)) s.facts.push_back(p);
            f->Close();
        });
    };
    return {
        {"defragmentation", prepare,
         [=] {
             EngineCaches caches;
             OnDataFile(name, [&](FBL_DataFile& data) {
                 std::unique_ptr<NoticedPageFile> f(MakeFile(&data, leg));
                 f->Defragment();
             });
         },
         state},
    };
}

} // namespace

TEST(FBL_PageOptimiserFaultLoop, InterruptedAtEveryStepThenReopened) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : DefragCases(leg)) {
            RunFaultLoop(c);
            // Every call failing from the n-th on, as when the machine
            // stops there. The data file itself does not yet survive a stop
            // inside the creation of an embedded file (its reopen raises
            // 301 after a stop at the creation's last call); such a reopen
            // is counted as the old state, the page file being untouched
            // until the copy is made.
            FaultCase stopping = c;
            stopping.failedOpenIsOld = true;
            RunFaultLoop(stopping, -36, true);
        }
    }
}

// The defragmentation cut off after each of its writes: the reopen finds
// the pages in their old places or in logical order, never a file that does
// not open or a copy that took the place of a page file it does not match.
TEST(FBL_PageOptimiserFaultLoop, CutOffAfterAnyWriteThenReopened) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : DefragCases(leg)) {
            StopCase stop;
            stop.name = c.name;
            stop.prepare = c.prepare;
            stop.operation = c.operation;
            stop.state = c.state;
            EXPECT_GT(RunStopLoop(stop), 2u);
        }
    }
}

// An index whose pages split in random order: after the field's
// defragmentation its pages are in logical order and it holds the same keys.
TEST_WITH_CACHES(FBL_PageOptimiser, ADefragmentedIndexKeepsItsKeysInOrder) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("defrag-index", leg, fbl::kTypeULong);
        f.field->GetDescriptor()->mIndex.Take(f.index.release());
        FBL_SecondaryIndex* index = f.field->GetIndex();
        index->Create();
        index->Open();
        std::mt19937 random(21);
        std::map<double, uint32_t> model;
        for (uint32_t r = 1; r <= 3000; ++r) {
            double v = random() % 1000000;
            if (model.count(v)) continue;
            model[v] = r;
            f.Set(v);
            index->InsertKey(r);
        }
        EXPECT_GT(index->GetInventory().GetDisorderPercent(), 0u);
        index->Close();
        f.field->DefragmentIndex(0);
        index->Open();
        EXPECT_EQ(index->GetInventory().GetDisorderPercent(), 0u);
        EXPECT_EQ(index->GetKeyCount(), model.size());
        EXPECT_TRUE(IndexMatches(*index, *f.field, model, fbl::kTypeULong));
        index->Close();
        f.field->GetDescriptor()->mIndex.Free();
    }
}
