// Test helpers for page files: a small page kind of the tests' own, a page
// file over it, and the legs every page test runs (both byte orders, plain
// and enciphered).
//
// TestPage layout (multi-byte values in the database's byte order):
//   0   u32 item count (at most the capacity)
//   4   u16 tag
//   6   u16 zero
//   8   u32 items, (page size - 8) / 4 of them
// TestPageFile header (offset 0): u16 inventory page count, u16 zero, u32
// page size; the rest of the header area is zero.
#ifndef OSTROVANE_TESTS_FIELDS_PAGETESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_PAGETESTSUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_EmbededFile.h"
#include "fields/FBL_InventoryPage.h"
#include "fields/FBL_PageFile.h"
#include "fields/FBL_PhysicalPage.h"
#include "tests/core/FBL_DataFileSupport.h"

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
    uint8_t* Bytes() const {
        EXPECT_TRUE(GetData() != nullptr);
        EXPECT_TRUE(IsInMachineOrder());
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
        GetInventory().InsertEntry(n, p);
        EXPECT_EQ(page->GetPhysicalPage(), p);
        Fill(tag);
        return p;
    }
    // Removes logical page n the way the page kinds do: the last physical
    // page moves into its place, the file is shortened, the entry removed.
    void RemoveLogical(uint32_t n) {
        uint32_t p = GetInventory().GetPhysical(n);
        uint32_t last = GetPhysicalPageCount();
        if (p != last) {
            MovePage(last, p, false);
            OnPageMoved(last, p);
        }
        RemoveLastPage();
        GetInventory().RemoveEntry(n);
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
    // True when the held page holds the tag's contents.
    ::testing::AssertionResult Holds(uint16_t tag) {
        if (page->Tag() != tag) return ::testing::AssertionFailure() << "tag " << page->Tag() << " not " << tag;
        uint32_t count = CountFor(tag, page->Capacity());
        if (page->Count() != count) return ::testing::AssertionFailure() << "count " << page->Count();
        for (uint32_t i = 0; i < count; ++i)
            if (page->Item(i) != ItemFor(tag, i)) return ::testing::AssertionFailure() << "item " << i;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<TestPage> page;
    int headerSaves = 0;
};

// One run of a page test: a byte order, with or without ciphers, a page size.
struct PageLeg {
    const char* name;
    uint8_t order;
    bool enciphered;
    uint32_t pageSize;
};

inline const std::vector<PageLeg>& PageLegs() {
    static const std::vector<PageLeg> legs = {
        {"big", fbl::kBigEndianMark, false, 1024},
        {"little", fbl::kLittleEndianMark, false, 1024},
        {"big-enciphered", fbl::kBigEndianMark, true, 1024},
        {"little-enciphered", fbl::kLittleEndianMark, true, 1024},
        {"big-2048", fbl::kBigEndianMark, false, 2048},
        {"little-enciphered-2048", fbl::kLittleEndianMark, true, 2048},
    };
    return legs;
}

constexpr uint64_t kTestPageFileID = 0x0000000700050003ull;
constexpr uint8_t kTestKey = 0x5C;

// A data file of the leg's order with one page file in it.
class PageFixture {
public:
    PageFixture(const std::string& name, const PageLeg& leg, uint8_t ownerKind = FBL_InventoryPage::kOwnerIndex)
        : leg(leg), ownerKind(ownerKind), data(name + "-" + leg.name + ".dat", 4096, leg.order) {
        Make();
    }
    ~PageFixture() {
        if (file) {
            try {
                while (file->IsOpen()) file->Close();
            } catch (...) {
            }
        }
        file.reset();
    }

    void Make() {
        file.reset(new TestPageFile(data.file.get(), kTestPageFileID, ownerKind, leg.pageSize));
        if (leg.enciphered) GiveCiphers(file.get(), kTestKey);
    }
    void CreateAndOpen() {
        file->CreateFile();
        file->Open();
    }
    // Closes the page file and the data file and opens both again.
    void Reopen() {
        while (file->IsOpen()) file->Close();
        file.reset();
        data.Reopen();
        Make();
        file->Open();
    }

    PageLeg leg;
    uint8_t ownerKind;
    OpenDataFile data;
    std::unique_ptr<TestPageFile> file;
};

// The bytes the data file holds for the page file, read through a second,
// plain embedded file of the same id (so that nothing cached for the page
// file is seen). Meant for files without ciphers.
inline std::vector<uint8_t> StoredBytes(FBL_DataFile* data, uint64_t from, uint32_t n) {
    FBL_EmbededFile plain(data, kTestPageFileID);
    plain.Open();
    std::vector<uint8_t> out(n);
    plain.ReadRaw(out.data(), from, n);
    plain.Close();
    return out;
}

} // namespace fbl_test

#endif
