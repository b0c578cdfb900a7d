// A small page kind of the tests' own and a page file over it, for the page
// tests and the page benchmark.
//
// TestPage layout (multi-byte values in the database's byte order):
//   0   u32 item count (at most the capacity)
//   4   u16 tag
//   6   u16 zero
//   8   u32 items, (page size - 8) / 4 of them
// TestPageFile header (offset 0): u16 inventory page count, u16 zero, u32
// page size; the rest of the header area is zero.
#ifndef OSTROVANE_TESTS_SUPPORT_TESTPAGEFILE_H
#define OSTROVANE_TESTS_SUPPORT_TESTPAGEFILE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Guards.h"
#include "fields/pages/FBL_InventoryPage.h"
#include "fields/pages/FBL_PageFile.h"
#include "fields/pages/FBL_PhysicalPage.h"

namespace fbl_test {

class TestPage : public FBL_PhysicalPage {
public:
    static constexpr uint32_t kHeader = 8;

    explicit TestPage(FBL_PageFile* file) : FBL_PhysicalPage(file, kHeader) {}
    ~TestPage() override { Release(); }

    uint32_t Capacity() const { return (GetPageSize() - kHeader) / 4; }
    // Accessors of the held page in the machine's order.
    uint32_t Count() const { return fbl::Load32(Bytes()); }
    void SetCount(uint32_t n) { fbl::Store32(Bytes(), n); }
    uint16_t Tag() const { return fbl::Load16(Bytes() + 4); }
    void SetTag(uint16_t t) { fbl::Store16(Bytes() + 4, t); }
    uint32_t Item(uint32_t i) const { return fbl::Load32(Bytes() + kHeader + 4 * i); }
    void SetItem(uint32_t i, uint32_t v) { fbl::Store32(Bytes() + kHeader + 4 * i, v); }

    void Parse() override { ++parses; }
    void SwapToNative() override {
        uint8_t* d = GetData();
        fbl::Store32(d, fbl::Swap32(fbl::Load32(d)));
        SwapFields(d, fbl::Load32(d));
        ++swapsToNative;
        FBL_PhysicalPage::SwapToNative();
    }
    void SwapToFile() override {
        uint8_t* d = GetData();
        uint32_t count = fbl::Load32(d);
        SwapFields(d, count);
        fbl::Store32(d, fbl::Swap32(count));
        ++swapsToFile;
        FBL_PhysicalPage::SwapToFile();
    }

    int parses = 0;
    int swapsToNative = 0;
    int swapsToFile = 0;

private:
    // Only a held page in the machine's order may be read or changed.
    uint8_t* Bytes() const {
        if (!GetData() || !IsInMachineOrder()) throw std::logic_error("test page not held in the machine's order");
        return GetData();
    }
    void SwapFields(uint8_t* d, uint32_t count) {
        // The count comes from the page: whatever it says, only the page's
        // own items are touched.
        count = std::min(count, Capacity());
        fbl::Store16(d + 4, fbl::Swap16(fbl::Load16(d + 4)));
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* p = d + kHeader + 4 * i;
            fbl::Store32(p, fbl::Swap32(fbl::Load32(p)));
        }
    }
};

// The page contents the tests write: a tag and `count` items derived from it.
inline uint32_t ItemFor(uint16_t tag, uint32_t i) { return (uint32_t{tag} << 16) ^ (i * 2654435761u); }
inline uint32_t CountFor(uint16_t tag, uint32_t capacity) { return 1 + (tag * 7u) % capacity; }

class TestPageFile : public FBL_PageFile {
public:
    TestPageFile(FBL_DataFile* dataFile, uint64_t id, uint8_t ownerKind = FBL_InventoryPage::kOwnerIndex,
                 uint32_t pageSize = 1024)
        : FBL_PageFile(dataFile, id, ownerKind), page(new TestPage(this)) {
        SetPageSize(pageSize);
        SetHeaderChanged(false);
    }
    ~TestPageFile() override { page.reset(); }

    void LoadHeader() override {
        uint8_t b[8];
        SetPosition(0);
        Read(b, 8);
        SetInventoryPageCount(fbl::Load16(b, NeedsSwap()));
        SetPageSize(fbl::Load32(b + 4, NeedsSwap()));
        SetHeaderChanged(false);
    }
    void SaveHeader() override {
        uint8_t b[8] = {};
        fbl::Store16(b, GetInventoryPageCount(), NeedsSwap());
        fbl::Store32(b + 4, GetPageSize(), NeedsSwap());
        SetPosition(0);
        Write(b, 8);
        SetHeaderChanged(false);
        ++headerSaves;
    }
    FBL_PhysicalPage* GetCurrentPage() override { return page.get(); }
    void DropCachedPages() override {
        SetInventoryPageCount(0);
        SetHeaderChanged(false);
        GetInventory().Release();
        page->Release();
        if (GetCache()) GetCache()->DropFileBlocks(this);
    }

    // The header, I = 1 and one zeroed inventory page; the file is left
    // closed.
    void CreateFile() {
        SetInventoryPageCount(1);
        SetPhysicalPageCount(1);
        FBL_EmbededFile::Create();
        FBL_EmbededFile::Open();
        SaveHeader();
        SetLength(uint64_t{GetFirstPageOffset()} + GetPageSize());
        Flush();
        Close();
    }

    // A new logical page n holding the contents of the tag; returns its
    // physical page.
    uint32_t InsertLogical(uint32_t n, uint16_t tag) {
        uint32_t p = page->AppendPage();
        // A failed insertion leaves the inventory as it was: the page goes
        // again, as the page kinds drop theirs.
        FBL_CleanUpOnFailure([&] { GetInventory().InsertEntry(n, p); },
                             [&] {
                                 FBL_DropFailure([&] {
                                     page->Release();
                                     if (GetPhysicalPageCount() == p) RemoveLastPage();
                                 });
                             });
        if (page->GetPhysicalPage() != p) throw std::logic_error("appended page not held");
        Fill(tag);
        return p;
    }
    // Removes logical page n in the page file's order: the entry goes back
    // as 0 first, then the last physical page moves into its place, the file
    // is shortened and the entry removed.
    void RemoveLogical(uint32_t n) {
        RemovePageInOrder(n);
        page->Release();
    }
    void LoadLogical(uint32_t n) { page->Load(GetInventory().GetPhysical(n)); }
    void Fill(uint16_t tag) {
        uint32_t count = CountFor(tag, page->Capacity());
        page->SetCount(count);
        page->SetTag(tag);
        for (uint32_t i = 0; i < count; ++i) page->SetItem(i, ItemFor(tag, i));
        page->MarkDirty();
    }
    std::unique_ptr<TestPage> page;
    int headerSaves = 0;
};

} // namespace fbl_test

#endif
