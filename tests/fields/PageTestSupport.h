// Test helpers for page files: the legs every page test runs (both byte
// orders, plain and enciphered), a data file with a test page file in it,
// and the checks of a held page (the page kind is tests/support/TestPageFile.h).
#ifndef OSTROVANE_TESTS_FIELDS_PAGETESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_PAGETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_EmbededFile.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/TestPageFile.h"

namespace fbl_test {

// True when the file's held page holds the tag's contents.
inline ::testing::AssertionResult Holds(TestPageFile& file, uint16_t tag) {
    TestPage* page = file.page.get();
    if (page->Tag() != tag) return ::testing::AssertionFailure() << "tag " << page->Tag() << " not " << tag;
    uint32_t count = CountFor(tag, page->Capacity());
    if (page->Count() != count) return ::testing::AssertionFailure() << "count " << page->Count();
    for (uint32_t i = 0; i < count; ++i)
        if (page->Item(i) != ItemFor(tag, i)) return ::testing::AssertionFailure() << "item " << i;
    return ::testing::AssertionSuccess();
}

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
