// Shared parts of the storage fuzz targets (data files, BLOB files, page
// files): the input is the image of a whole data file, damaged by the fuzzer.
// Each run writes it to a file of its own process, opens it as a data file
// and works on the embedded files it lists. Every error the engine raises is
// an expected answer to a damaged file; a crash, a sanitizer report, a leak
// or a broken invariant checked here is a finding.
//
// Seeds: run with OSTROVANE_FUZZ_SEEDS=<folder> set, a target writes into
// that folder copies of the committed data-file fixtures (both byte orders,
// both length forms) to which a plain and an enciphered BLOB file and a plain
// and an enciphered page file (and a target's own files) are added, then
// exits.
#ifndef OSTROVANE_TESTS_CORE_FUZZ_STORAGEFUZZ_H
#define OSTROVANE_TESTS_CORE_FUZZ_STORAGEFUZZ_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_Blowfish.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileTypes.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/platform/FBL_Platform.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/TestPageFile.h"

namespace storage_fuzz {

// The files the seeds hold besides those of the fixtures; the enciphered
// ones (and the fixtures' enciphered file) use the fixtures' key.
constexpr uint64_t kFixtureEnciphered = 0x0000000300050001ull;
constexpr uint64_t kBlobPlain = 0x0000000300060001ull;
constexpr uint64_t kBlobEnciphered = 0x0000000300070001ull;
constexpr uint64_t kPagesPlain = 0x0000000300080001ull;
constexpr uint64_t kPagesEnciphered = 0x0000000300090001ull;
constexpr uint32_t kBlobBlockSize = 256;

inline bool IsEnciphered(uint64_t id) {
    return id == kFixtureEnciphered || id == kBlobEnciphered || id == kPagesEnciphered;
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "storage fuzz: %s\n", what);
    std::abort();
}

struct Ciphers {
    FBL_EncryptionPtr encrypt;
    FBL_EncryptionPtr decrypt;
};

inline const Ciphers& FixtureCiphers() {
    static const Ciphers ciphers = [] {
        FBL_EncryptionKeyPtr key(new FBL_EncryptionKey("fixture key"));
        return Ciphers{CreateBlowfish(key, false), CreateBlowfish(key, true)};
    }();
    return ciphers;
}

inline void GiveCiphersFor(FBL_EmbededFile* file) {
    if (IsEnciphered(file->GetID())) file->SetCiphers(FixtureCiphers().encrypt, FixtureCiphers().decrypt);
}

using fbl_test::Pattern;

// Inputs the targets take: at least the header area, at most a small file.
inline bool IsFuzzInput(size_t size) { return size >= 1024 && size <= (size_t{1} << 20); }

// One step; an error the engine raises (its answer to a damaged file) ends
// only that step. False when it raised.
// With OSTROVANE_FUZZ_TRACE set, each raised code is printed (to follow a
// finding through the steps).
template <typename Step>
bool Try(Step step) {
    try {
        step();
        return true;
    } catch (const xFBL_Exception& e) {
        static const bool trace = std::getenv("OSTROVANE_FUZZ_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "storage fuzz: a step raised %d\n", static_cast<int>(e.GetCode()));
        return false;
    }
}

// A small generator of choices from the input, the same for the same input.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
        mState = h | 1;
    }
    uint32_t Next(uint32_t bound) {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return bound ? static_cast<uint32_t>(mState % bound) : 0;
    }

private:
    uint64_t mState;
};

inline std::string ProcessPath(const char* kind) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/ostrovane-fuzz-" + kind + "-" + std::to_string(getpid()) +
           ".dat";
}

inline bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

inline FSSpec SpecOf(const std::string& path) {
    FSSpec spec;
    if (PathToFileSpec(path.c_str(), &spec) != 0) Fail("no file record for the fuzz file");
    return spec;
}

// The main and the small engine cache, the main one of the smallest size so
// that pressure on it is reached.
inline void StartEngine() {
    if (!GetMainEngineCache()) CreateEngineCaches(kFBL_MinCacheSize);
}

// After a run every block of the run's files must be gone from both caches.
inline void RequireEmptyCaches() {
    for (FBL_Cache* cache : {GetMainEngineCache(), GetSmallEngineCache()})
        if (cache && cache->GetLockedBlocks() != 0) Fail("a block is still locked after the run");
}

// Reads the whole file in pieces (its length was checked at open against
// its chain, which the data file holds). With out given, the bytes are kept
// there; true when every byte of the length was read.
inline bool ReadEverything(FBL_EmbededFile& file, std::vector<uint8_t>* out = nullptr) {
    uint64_t length = file.GetLength();
    if (length > (uint64_t{1} << 26)) Fail("an open file longer than its data file can hold");
    std::vector<uint8_t> piece(8192);
    if (out) out->clear();
    for (uint64_t at = 0; at < length;) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), length - at));
        file.SetPosition(at);
        uint32_t got = file.Read(piece.data(), n);
        if (got > n) Fail("a read returned more than asked");
        if (got == 0) return false;
        if (out) out->insert(out->end(), piece.begin(), piece.begin() + got);
        at += got;
    }
    return true;
}

// The ids of the files the table lists (slot 0, the table itself, left out).
inline std::vector<uint64_t> ListedIDs(FBL_DataFile& data) {
    std::vector<uint64_t> ids;
    FBL_FilesTableEmb* table = data.GetFilesTable();
    uint32_t slots = std::min<uint32_t>(table->GetSlotCount(), 256);
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        try {
            if (table->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0) ids.push_back(e.mID);
        } catch (const xFBL_Exception&) {
            break;
        }
    }
    return ids;
}

// The fuzzer's data file for one input: written to the process's path and
// opened; null when the damaged file does not open.
class Run {
public:
    Run(const char* kind, const uint8_t* data, size_t size) : mPath(ProcessPath(kind)) {
        StartEngine();
        if (!WriteBytes(mPath, data, size)) Fail("cannot write the fuzz file");
        mData.reset(new FBL_DataFile(SpecOf(mPath), nullptr));
        try {
            mData->Open();
        } catch (const xFBL_Exception&) {
            mData.reset();
        }
    }
    ~Run() {
        if (mData) {
            try {
                while (mData->IsOpen()) mData->Close();
            } catch (const xFBL_Exception&) {
            }
            mData.reset();
        }
        RequireEmptyCaches();
        std::remove(mPath.c_str());
    }
    FBL_DataFile* Data() const { return mData.get(); }
    // Closes and opens the data file again; false when it no longer opens.
    bool Reopen() {
        try {
            while (mData->IsOpen()) mData->Close();
            mData.reset(new FBL_DataFile(SpecOf(mPath), nullptr));
            mData->Open();
            return true;
        } catch (const xFBL_Exception&) {
            mData.reset();
            return false;
        }
    }

private:
    std::string mPath;
    std::unique_ptr<FBL_DataFile> mData;
};

// ---------------------------------------------------------------- seeds

inline void AddBlobFile(FBL_DataFile& data, uint64_t id) {
    FBL_BLOBFile blob(&data, id, kBlobBlockSize);
    GiveCiphersFor(&blob);
    blob.Create();
    blob.Open();
    uint32_t refs[6] = {};
    const uint32_t sizes[6] = {0, 10, 224, 225, 700, 1500};
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> bytes = Pattern(sizes[i], static_cast<uint32_t>(i));
        refs[i] = blob.WriteValue(bytes.data(), sizes[i], 0, 0);
    }
    std::vector<uint8_t> more = Pattern(300, 9);
    blob.WriteValue(more.data(), 300, refs[2], 224);  // an append
    blob.DeleteValue(refs[1]);                        // a deleted chain
    blob.DeleteValue(refs[3]);
    blob.Close();
    blob.Flush();
}

inline void AddPageFile(FBL_DataFile& data, uint64_t id) {
    fbl_test::TestPageFile pages(&data, id);
    GiveCiphersFor(&pages);
    pages.CreateFile();
    pages.Open();
    const uint32_t at[] = {1, 1, 2, 4, 3, 6, 2};
    for (uint32_t i = 0; i < sizeof at / sizeof at[0]; ++i) pages.InsertLogical(at[i], static_cast<uint16_t>(i + 1));
    pages.GetInventory().MarkRunStart(2);
    pages.GetInventory().MarkInRun(3);
    pages.RemoveLogical(5);
    pages.page->Release();
    pages.Close();
    pages.Flush();
}

// Files one target adds to each seed beside those above (set by the
// target's static initialisation, before the seeds are made).
inline void (*gExtraSeedFiles)(FBL_DataFile& data) = nullptr;

// Writes the seeds and exits the process.
inline void MakeSeedsWhenAsked() {
    const char* folder = std::getenv("OSTROVANE_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    StartEngine();
    const char* fixtures[] = {"datafile-le.dat", "datafile-be.dat", "datafile-le-logical.dat",
                              "datafile-be-logical.dat"};
    for (const char* name : fixtures) {
        std::vector<uint8_t> bytes = ReadBytes(std::string(OSTROVANE_SOURCE_DIR "/tests/core/fixtures/") + name);
        if (bytes.empty()) Fail("a committed fixture is missing");
        std::string seed = std::string(folder) + "/seed-" + name;
        if (!WriteBytes(seed, bytes.data(), bytes.size())) Fail("cannot write a seed");
        std::string grown = std::string(folder) + "/seed-files-" + name;
        if (!WriteBytes(grown, bytes.data(), bytes.size())) Fail("cannot write a seed");
        FBL_DataFile data(SpecOf(grown), nullptr);
        data.Open();
        AddBlobFile(data, kBlobPlain);
        AddBlobFile(data, kBlobEnciphered);
        AddPageFile(data, kPagesPlain);
        AddPageFile(data, kPagesEnciphered);
        if (gExtraSeedFiles) gExtraSeedFiles(data);
        data.Close();
    }
    DestroyEngineCaches();
    std::exit(0);
}

} // namespace storage_fuzz

// Each target includes this header once: the seeds are made here when asked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    storage_fuzz::MakeSeedsWhenAsked();
    return 0;
}

#endif
