// Test helpers for data files and embedded files: the engine caches for the
// length of a test, FSSpec records in the test directory, the bytes on disk,
// and a database stand-in that owns data files.
#ifndef OSTROVANE_TESTS_CORE_FBL_DATAFILESUPPORT_H
#define OSTROVANE_TESTS_CORE_FBL_DATAFILESUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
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
#include "tests/core/FBL_TestFiles.h"

namespace fbl_test {

// The two engine caches from construction to destruction; the main one as
// small as the engine allows, so that larger files leave it.
class EngineCaches {
public:
    explicit EngineCaches(uint32_t mainSize = kFBL_MinCacheSize) { CreateEngineCaches(mainSize); }
    EngineCaches(const EngineCaches&) = delete;
    EngineCaches& operator=(const EngineCaches&) = delete;
    ~EngineCaches() {
        try {
            DestroyEngineCaches();
        } catch (...) {
        }
    }
};

inline std::string PathIn(const std::string& name) { return TestDir() + "/" + name; }

inline FSSpec SpecIn(const std::string& name) {
    FSSpec spec;
    OSErr err = PathToFileSpec(PathIn(name).c_str(), &spec);
    EXPECT_EQ(err, noErr) << name;
    return spec;
}

inline std::vector<uint8_t> DiskBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutDiskBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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

// A data file made afresh in the test directory and opened.
struct OpenDataFile {
    OpenDataFile(const std::string& name, uint32_t segmentSize, uint8_t order, FBL_DataFileOwner* owner = nullptr)
        : path(PathIn(name)), file(new FBL_DataFile(SpecIn(name), owner)) {
        file->Create(MacFourCC("Odat"), segmentSize, 4, order);
        file->Open();
    }
    // Closes (a clean close) and opens a new object over the same file.
    void Reopen(FBL_DataFileOwner* owner = nullptr) {
        FSSpec spec = file->GetSpec();
        file.reset();
        file.reset(new FBL_DataFile(spec, owner));
        file->Open();
    }
    std::string path;
    std::unique_ptr<FBL_DataFile> file;
};

} // namespace fbl_test

#endif
