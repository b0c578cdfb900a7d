// libFuzzer target: opens the page files of a damaged data file (plain and
// enciphered, a small page kind of the tests), reads every entry of the
// inventory and every page it names, measures the disorder, makes a few
// changes (pages inserted and removed, a page moved), reopens the data file
// and reads everything again.
#include <cstdint>

#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

void ReadAll(fbl_test::TestPageFile& file) {
    uint32_t logical = file.GetLogicalPageCount();
    if (uint64_t{file.GetPhysicalPageCount()} * file.GetPageSize() > (uint64_t{1} << 26))
        Fail("more pages than the data file holds");
    FBL_InventoryPage& inventory = file.GetInventory();
    for (uint32_t n = 1; n <= logical && n <= 512; ++n) {
        Try([&] {
            file.LoadLogical(n);
            fbl_test::TestPage& page = *file.page;
            uint32_t count = std::min(page.Count(), page.Capacity());
            uint32_t sum = page.Tag();
            for (uint32_t i = 0; i < count; ++i) sum += page.Item(i);
            (void)sum;
            inventory.FindRunEnd(n);
            inventory.FindRunStart(n);
        });
    }
    Try([&] { inventory.GetDisorderPercent(); });
    Try([&] { inventory.FindLogical(file.GetPhysicalPageCount()); });
    file.page->Release();
}

void Visit(FBL_DataFile& data, uint64_t id, Choices* choose) {
    fbl_test::TestPageFile file(&data, id);
    GiveCiphersFor(&file);
    if (!Try([&] { file.Open(); }) || !file.IsOpen()) return;
    ReadAll(file);
    if (choose) {
        for (int step = 0; step < 4; ++step) {
            uint32_t logical = file.GetLogicalPageCount();
            Try([&] {
                switch (choose->Next(3)) {
                case 0:
                    file.InsertLogical(1 + choose->Next(logical + 1), static_cast<uint16_t>(choose->Next(60000)));
                    break;
                case 1:
                    if (logical > 0) file.RemoveLogical(1 + choose->Next(logical));
                    break;
                default:
                    if (file.GetPhysicalPageCount() > file.GetInventoryPageCount() + 1u) {
                        uint32_t from = file.GetPhysicalPageCount();
                        file.MovePage(from, from + 1, true);
                    }
                    break;
                }
            });
            file.page->Release();
        }
        ReadAll(file);
    }
    Try([&] {
        file.page->Release();
        while (file.IsOpen()) file.Close();
        file.Flush();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (!IsFuzzInput(size)) return 0;
    Choices choose(bytes, size);
    Run run("pages", bytes, size);
    if (!run.Data()) return 0;
    for (uint64_t id : {kPagesPlain, kPagesEnciphered}) Visit(*run.Data(), id, &choose);
    Try([&] { run.Data()->Flush(); });
    if (!run.Reopen()) return 0;
    for (uint64_t id : {kPagesPlain, kPagesEnciphered}) Visit(*run.Data(), id, nullptr);
    return 0;
}
