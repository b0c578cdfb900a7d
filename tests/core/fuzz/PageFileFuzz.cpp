// libFuzzer target: opens the page files of a damaged data file (plain and
// enciphered, a small page kind of the tests), reads every entry of the
// inventory and every page it names, measures the disorder, makes a few
// changes (pages inserted and removed, the last page moved out and back),
// reopens the data file and reads everything again. Whatever damage the
// pages reported, a page read whole before the changes (its items those of
// its tag) reads the same after them and after the reopen, at the place the
// changes give it, unless a change failed.
#include <cstdint>
#include <vector>

#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

constexpr int32_t kNotWhole = -1;

// The tag of each logical page (up to 512) read whole, kNotWhole for the
// others.
std::vector<int32_t> ReadAll(fbl_test::TestPageFile& file) {
    uint32_t logical = file.GetLogicalPageCount();
    if (uint64_t{file.GetPhysicalPageCount()} * file.GetPageSize() > (uint64_t{1} << 26))
        Fail("more pages than the data file holds");
    FBL_InventoryPage& inventory = file.GetInventory();
    std::vector<int32_t> tags;
    for (uint32_t n = 1; n <= logical && n <= 512; ++n) {
        int32_t tag = kNotWhole;
        Try([&] {
            file.LoadLogical(n);
            fbl_test::TestPage& page = *file.page;
            uint32_t count = std::min(page.Count(), page.Capacity());
            bool whole = count == fbl_test::CountFor(page.Tag(), page.Capacity());
            for (uint32_t i = 0; i < count && whole; ++i) whole = page.Item(i) == fbl_test::ItemFor(page.Tag(), i);
            if (whole) tag = page.Tag();
            inventory.FindRunEnd(n);
            inventory.FindRunStart(n);
        });
        tags.push_back(tag);
    }
    Try([&] { inventory.GetDisorderPercent(); });
    Try([&] { inventory.FindLogical(file.GetPhysicalPageCount()); });
    file.page->Release();
    return tags;
}

// Every page the model holds a tag for reads whole with that tag.
void RequireModel(fbl_test::TestPageFile& file, const std::vector<int32_t>& model) {
    std::vector<int32_t> now = ReadAll(file);
    for (size_t n = 0; n < model.size() && n < 512; ++n) {
        if (model[n] == kNotWhole) continue;
        if (n >= now.size() || now[n] != model[n]) {
            if (std::getenv("OSTROVANE_FUZZ_TRACE")) {
                std::fprintf(stderr, "storage fuzz: page %zu of", n + 1);
                for (int32_t t : model) std::fprintf(stderr, " %d", t);
                std::fprintf(stderr, " reads");
                for (int32_t t : now) std::fprintf(stderr, " %d", t);
                std::fprintf(stderr, "\n");
            }
            Fail("a page read whole before reads other items");
        }
    }
}

// With choose given, changes the file and keeps in model what its pages
// must read; without, checks the model.
void Visit(FBL_DataFile& data, uint64_t id, Choices* choose, std::vector<int32_t>* model) {
    fbl_test::TestPageFile file(&data, id);
    GiveCiphersFor(&file);
    if (!Try([&] { file.Open(); }) || !file.IsOpen()) {
        for (int32_t tag : *model)
            if (tag != kNotWhole) Fail("a page file whose pages were read no longer opens");
        return;
    }
    if (!choose) {
        RequireModel(file, *model);
    } else {
        *model = ReadAll(file);
        // Cleared when a change fails: what it did is not known.
        bool known = true;
        for (int step = 0; step < 4; ++step) {
            uint32_t logical = file.GetLogicalPageCount();
            bool done = Try([&] {
                switch (choose->Next(3)) {
                case 0: {
                    uint32_t at = 1 + choose->Next(logical + 1);
                    uint16_t tag = static_cast<uint16_t>(choose->Next(60000));
                    file.InsertLogical(at, tag);
                    if (at - 1 <= model->size()) model->insert(model->begin() + (at - 1), tag);
                    break;
                }
                case 1:
                    if (logical > 0) {
                        uint32_t at = 1 + choose->Next(logical);
                        file.RemoveLogical(at);
                        if (at - 1 < model->size()) model->erase(model->begin() + (at - 1));
                    }
                    break;
                default:
                    // The last page moves past the end and back, and the
                    // page it leaves is dropped: the logical pages stay.
                    if (file.GetPhysicalPageCount() > file.GetInventoryPageCount() + 1u) {
                        uint32_t from = file.GetPhysicalPageCount();
                        file.MovePage(from, from + 1, true);
                        file.MovePage(from + 1, from, false);
                        file.RemoveLastPage();
                    }
                    break;
                }
            });
            known = known && done;
            file.page->Release();
        }
        if (!known) model->clear();
        RequireModel(file, *model);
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
    const uint64_t ids[] = {kPagesPlain, kPagesEnciphered};
    std::vector<int32_t> models[2];
    for (int i = 0; i < 2; ++i) Visit(*run.Data(), ids[i], &choose, &models[i]);
    Try([&] { run.Data()->Flush(); });
    if (!run.Reopen()) return 0;
    for (int i = 0; i < 2; ++i) Visit(*run.Data(), ids[i], nullptr, &models[i]);
    return 0;
}
