// Test helpers for data files and embedded files: words of the bytes on
// disk, and a database stand-in that owns data files (the engine caches,
// the test folder and the data file of a test are in tests/support/).
#ifndef OSTROVANE_TESTS_CORE_FBL_DATAFILESUPPORT_H
#define OSTROVANE_TESTS_CORE_FBL_DATAFILESUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/platform/FBL_File_MacPaths.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCipher.h"

namespace fbl_test {

// A u32 of the file's bytes at the offset, in the order the file records.
inline uint32_t DiskWord(const std::vector<uint8_t>& bytes, size_t offset) {
    bool swap = fbl::NeedsSwap(bytes.at(1));
    return fbl::Load32(bytes.data() + offset, swap);
}

inline void PutDiskWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    bool swap = fbl::NeedsSwap(bytes.at(1));
    fbl::Store32(bytes.data() + offset, value, swap);
}

inline std::vector<uint8_t> ReadAt(FBL_File& f, uint64_t position, uint32_t n) { return ReadAll(f, position, n); }

// A new embedded file of the id holding the bytes, flushed (a destructor
// cannot report the failure of a write-back).
inline void PutFile(FBL_DataFile& data, uint64_t id, const std::vector<uint8_t>& bytes) {
    FBL_EmbededFile f(&data, id);
    f.Create();
    f.Open();
    WriteAt(f, 0, bytes);
    f.Flush();
    f.Close();
}

// Owns data files the way the database does, and hands out a second file as
// its temporary file.
class TestOwner : public FBL_DataFileOwner {
public:
    bool IsReadOnly() const override { return readOnly; }
    FBL_DataFile* GetDescriptionFile() override { return description; }
    FBL_DataFile* GetDataFile() override { return description; }
    FBL_DataFile* CreateTempFile(bool temporary) override {
        ++tempCalls;
        return temporary && description && description->IsReadOnly() && temp ? temp : description;
    }
    void Flush() override { ++flushes; }

    bool readOnly = false;
    FBL_DataFile* description = nullptr;
    FBL_DataFile* temp = nullptr;
    int tempCalls = 0;
    int flushes = 0;
};

} // namespace fbl_test

#endif
