// Test helpers for BLOB files: a BLOB file in a fresh data file, plain or
// enciphered, reopened on demand, and the diagnose checks over all its values.
#ifndef OSTROVANE_TESTS_CORE_FBL_BLOBFILESUPPORT_H
#define OSTROVANE_TESTS_CORE_FBL_BLOBFILESUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_String.h"
#include "tests/core/FBL_DataFileSupport.h"

namespace fbl_test {

// Table 1, kind 7 (a user table's BLOB file), field 1.
constexpr uint64_t kBlobID = 0x0000000100070001ull;

struct BlobOrder {
    uint8_t order;
    const char* name;
};
inline const BlobOrder kBlobOrders[] = {{fbl::kBigEndianMark, "be"}, {fbl::kLittleEndianMark, "le"}};

// Owns a data file made afresh and a BLOB file in it, created and opened.
class BlobHarness {
public:
    BlobHarness(const std::string& name, uint8_t order, uint32_t blockSize, bool cipher = false)
        : data(name, 1024, order), mBlockSize(blockSize), mCipher(cipher) {
        Make(true);
    }
    BlobHarness(const BlobHarness&) = delete;
    BlobHarness& operator=(const BlobHarness&) = delete;
    ~BlobHarness() {
        try {
            Drop();
        } catch (...) {
        }
    }

    // A new object over the same file (and, with wholeDataFile, over a data
    // file closed and opened again), opened.
    void Reopen(bool wholeDataFile = false) {
        Drop();
        if (wholeDataFile) data.Reopen();
        Make(false);
    }

    FBL_BLOBFile& operator*() { return *file; }
    FBL_BLOBFile* operator->() { return file.get(); }

    OpenDataFile data;
    std::unique_ptr<FBL_BLOBFile> file;

private:
    void Make(bool create) {
        file.reset(new FBL_BLOBFile(data.file.get(), kBlobID, mBlockSize));
        if (mCipher) {
            file->SetCipher(FBL_EncryptionPtr(new TestCipher(77, false)), false);
            file->SetCipher(FBL_EncryptionPtr(new TestCipher(77, true)), true);
        }
        if (create) file->Create();
        file->Open();
    }
    void Drop() {
        if (!file) return;
        while (file->IsOpen()) file->Close();
        file->Flush();
        file.reset();
    }

    uint32_t mBlockSize;
    bool mCipher;
};

// The marks of a diagnosis for blocks 1 to maximum; blocks above it are
// never marked (as in the BLOB field's used set).
class TestBlockMarks : public FBL_BlockMarks {
public:
    explicit TestBlockMarks(uint32_t maximum) : mMarks(size_t{maximum} + 1, false) {}
    bool IsMarked(uint32_t block) const override { return block != 0 && block < mMarks.size() && mMarks[block]; }
    void Mark(uint32_t block) override {
        if (block != 0 && block < mMarks.size()) mMarks[block] = true;
    }
    uint32_t Count() const { return static_cast<uint32_t>(std::count(mMarks.begin(), mMarks.end(), true)); }

private:
    std::vector<bool> mMarks;
};

// The diagnose checks over the given values, then the deleted chain, with
// one used set, as the BLOB field runs them.
struct BlobDiagnosis {
    bool values = true;
    bool deleted = true;
    uint32_t marked = 0;     // blocks marked in the used set
    uint32_t blocks = 0;     // blocks in the file
    std::string report;
    bool Clean() const { return values && deleted && marked == blocks; }
};

inline BlobDiagnosis DiagnoseBlob(FBL_BLOBFile& f, const std::vector<uint32_t>& refs) {
    BlobDiagnosis d;
    d.blocks = f.GetBlockCount();
    TestBlockMarks used(d.blocks);
    FBL_String report;
    for (uint32_t ref : refs)
        if (!f.CheckValueChain(report, true, ref, used)) d.values = false;
    d.deleted = f.CheckDeletedChain(report, true, used);
    d.marked = used.Count();
    d.report = report.c_str();
    return d;
}

inline std::vector<uint8_t> ReadBlob(FBL_BLOBFile& f, uint32_t ref) {
    std::vector<uint8_t> out(f.ReadValueLength(ref));
    f.ReadValue(out.data(), static_cast<uint32_t>(out.size()), ref, 0);
    return out;
}

inline uint32_t WriteBlob(FBL_BLOBFile& f, const std::vector<uint8_t>& bytes, uint32_t ref = 0, uint32_t offset = 0) {
    return f.WriteValue(bytes.data(), static_cast<uint32_t>(bytes.size()), ref, offset);
}

// A stored u32 of the BLOB file's bytes, in the data file's order.
inline uint32_t StoredWord(FBL_BLOBFile& f, uint64_t position, uint8_t order) {
    std::vector<uint8_t> b = ReadAll(f, position, 4);
    return fbl::Load32(b.data(), fbl::NeedsSwap(order));
}

inline void PutStoredWord(FBL_BLOBFile& f, uint64_t position, uint32_t value, uint8_t order) {
    std::vector<uint8_t> b(4);
    fbl::Store32(b.data(), value, fbl::NeedsSwap(order));
    WriteAt(f, position, b);
}

inline uint64_t BlockAt(FBL_BLOBFile& f, uint32_t block) {
    return FBL_BLOBFile::kHeaderArea + uint64_t{block - 1} * f.GetBlockSize();
}

} // namespace fbl_test

#endif
