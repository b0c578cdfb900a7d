// The fault loop over page files: appending a page, with the n-th I/O call
// failing for n = 1, 2, ... (see tests/support/FaultLoop.h). Removing a page
// takes several steps (move the last page, cut the file, drop the entry)
// that a failure can separate; it is not in the loop until the page kinds
// make it one step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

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

std::vector<FaultCase> PageCases(const PageLeg& leg) {
    std::string name = std::string("fault-pages-") + leg.name + ".dat";
    auto prepare = [=] {
        EngineCaches caches;
        unlink(PathIn(name).c_str());
        {
            OpenDataFile d(name, 4096, leg.order);
            TestPageFile f(d.file.get(), kTestPageFileID, FBL_InventoryPage::kOwnerIndex, leg.pageSize);
            if (leg.enciphered) GiveCiphers(&f, kTestKey);
            f.CreateFile();
            f.Open();
            for (uint16_t tag = 1; tag <= 5; ++tag) f.InsertLogical(tag, tag);
            f.Flush();
            f.Close();
        }
    };
    // The logical pages in order, each by its tag (0 when the page does not
    // hold its tag's contents): a physical page that no entry names yet (an
    // append cut short) is not part of the state.
    auto state = [=] {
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
    return {
        {"page file append", prepare,
         [=] {
             OpenedPages p(name, leg);
             p.file->InsertLogical(6, 6);
             p.Close();
         },
         state},
    };
}

} // namespace

TEST(FBL_PageFileFaultLoop, AppendInEveryLeg) {
    for (const PageLeg& leg : PageLegs()) {
        if (leg.pageSize != 1024) continue;  // the page size changes no I/O path
        SCOPED_TRACE(leg.name);
        for (const FaultCase& c : PageCases(leg)) RunFaultLoop(c);
    }
}
