// The Mac build's import reader: a file's Finder information and its two
// forks through the File Manager (a file without a resource fork reads as
// an empty one).
#include "core/platform/FBL_Platform.h"

#include <cstring>

#include "core/FBL_Exception.h"
#include "core/FBL_File.h"
#include "standins/mac/MacFiles.h"

namespace {

constexpr uint64_t kMaxU32 = 0xFFFFFFFFu;

void Check(OSErr err) {
    if (err != noErr) throw xFBL_Exception(err);
}

// Owns one open fork, with 0 for none, and closes it when destroyed. Copying is deleted because
// two readers would close the same fork.
class ForkReader {
public:
    ForkReader() = default;
    ForkReader(const ForkReader&) = delete;
    ForkReader& operator=(const ForkReader&) = delete;
    ~ForkReader() {
        if (mFork != 0) FSCloseFork(mFork);
    }

    void OpenData(const FSSpec& spec) {
        HFSUniStr255 name;
        Check(FSGetDataForkName(&name));
        FSRef ref;
        Check(FSpMakeFSRef(&spec, &ref));
        Check(FSOpenFork(&ref, name.length, name.unicode, fsRdPerm, &mFork));
        // The fork is already in mFork, so if taking the size raises, the destructor still closes
        // it.
        TakeSize();
    }
    void OpenResource(const FSSpec& spec) {
        Check(FSpOpenRF(&spec, fsRdPerm, &mFork));
        TakeSize();
    }
    uint32_t GetSize() const { return mSize; }
    // The range is not compared with mSize; a read past the end is left to the File Manager to
    // report.
    void Read(uint64_t offset, uint32_t n, void* buffer) {
        uint32_t got = 0;
        OSErr err = FSReadFork(mFork, fsFromStart, static_cast<int64_t>(offset), n, buffer, &got);
        if (err != noErr) throw xFBL_Exception(err);
        // A fork that shrank while it was read.
        if (got != n) throw xFBL_Exception(kFBL_EndOfFileError);
    }

private:
    // Sizes up to 4,294,967,295 bytes pass, and one byte more raises. The size is taken once at
    // open and not refreshed.
    void TakeSize() {
        int64_t size = 0;
        Check(FSGetForkSize(mFork, &size));
        // A value's length is a 32-bit count.
        if (size < 0 || static_cast<uint64_t>(size) > kMaxU32) FBL_RaiseDamagedFile();
        mSize = static_cast<uint32_t>(size);
    }

    int16_t mFork = 0;
    uint32_t mSize = 0;
};

class MacImportFileReader : public FBL_ImportFileReader {
public:
    explicit MacImportFileReader(const FSSpec& spec) {
        Check(FSpGetFInfo(&spec, &mInfo));
        // At most 63 characters are kept, which with the length byte fill the 64 bytes of mName.
        size_t n = spec.name[0] > 63 ? 63 : spec.name[0];
        mName[0] = static_cast<unsigned char>(n);
        std::memcpy(mName + 1, spec.name + 1, n);
        mForks[0].OpenData(spec);
        // If this open raises, the members already built are destroyed, which closes the data fork
        // opened just before.
        mForks[1].OpenResource(spec);
    }

    const unsigned char* GetName() const override { return mName; }
    uint32_t GetCreator() const override { return mInfo.fdCreator; }
    uint32_t GetType() const override { return mInfo.fdType; }
    uint16_t GetFlags() const override { return mInfo.fdFlags; }
    // Fork 0 is the data fork and 1 the resource fork. The index is not checked here or in
    // ReadFork, so callers must pass one of these two.
    uint32_t GetForkSize(int fork) const override { return mForks[fork].GetSize(); }
    void ReadFork(int fork, uint64_t offset, uint32_t n, void* buffer) override {
        mForks[fork].Read(offset, n, buffer);
    }

private:
    FInfo mInfo{};
    unsigned char mName[64] = {};
    ForkReader mForks[2];
};

} // namespace

// The reader is made with new and handed to the caller. A constructor that raises leaves no object
// behind.
FBL_ImportFileReader* FBL_OpenImportFile(const FSSpec& spec) { return new MacImportFileReader(spec); }
