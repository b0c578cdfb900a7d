#include "core/platform/FBL_File_Mac.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_File_MacPaths.h"

namespace {

void Check(OSErr err) {
    if (err != noErr) throw xFBL_Exception(err);
}

// An open for writing refused: no permission, or another writer has the fork.
bool WriteAccessRefused(OSErr err) { return err == permErr || err == afpAccessDenied || err == opWrErr; }

} // namespace

FBL_FileMacOS::FBL_FileMacOS(const FSSpec& spec) : mSpec(spec) {}

FBL_FileMacOS::~FBL_FileMacOS() {
    FBL_DropFailure([&] {
        Flush();
    });
    CloseFork();
    delete mPath;
}

void FBL_FileMacOS::CloseFork() {
    if (mFork != 0) {
        FSCloseFork(mFork);
        mFork = 0;
    }
}

void FBL_FileMacOS::Create(uint32_t creator, uint32_t fileType) {
    // Blocks cached for an earlier file of this object would otherwise be
    // written into the new one.
    CloseFork();
    InitFields();
    mReadOnly = 0;
    if (Exists()) Delete();
    Check(FSpCreate(&mSpec, creator, fileType, smSystemScript));
}

void FBL_FileMacOS::CreateNew(uint32_t creator, uint32_t fileType) {
    CloseFork();
    InitFields();
    mReadOnly = 0;
    Check(FSpCreate(&mSpec, creator, fileType, smSystemScript));
}

bool FBL_FileMacOS::Exists() {
    FInfo info;
    return FSpGetFInfo(&mSpec, &info) == noErr;
}

void FBL_FileMacOS::Delete() {
    Check(FSpDelete(&mSpec));
    FBL_File::Delete();
}

void FBL_FileMacOS::OpenFork(bool resource) {
    bool readOnly = IsFileLocked(mSpec) == fLckdErr || IsVolumeLocked(mSpec);
    int16_t fork = 0;
    OSErr err;
    if (resource) {
        err = FSpOpenRF(&mSpec, readOnly ? fsRdPerm : fsRdWrPerm, &fork);
        if (!readOnly && WriteAccessRefused(err)) {
            readOnly = true;
            err = FSpOpenRF(&mSpec, fsRdPerm, &fork);
        }
    } else {
        HFSUniStr255 forkName;
        Check(FSGetDataForkName(&forkName));
        FSRef ref;
        Check(FSpMakeFSRef(&mSpec, &ref));
        // The best access available: read-only when the file may not be
        // written or another object or process holds it open for writing
        // (one writer per file). A refused write access is known now, so
        // that no change enters the cache that could not be stored.
        err = FSOpenFork(&ref, forkName.length, forkName.unicode, readOnly ? fsRdPerm : fsRdWrPerm, &fork);
        if (!readOnly && WriteAccessRefused(err)) {
            readOnly = true;
            err = FSOpenFork(&ref, forkName.length, forkName.unicode, fsRdPerm, &fork);
        }
    }
    Check(err);
    int64_t size = 0;
    err = FSGetForkSize(fork, &size);
    if (err) {
        FSCloseFork(fork);
        throw xFBL_Exception(err);
    }
    mFork = fork;
    mReadOnly = readOnly ? 1 : 0;
    // Cached growth not yet written back still belongs to the file.
    mLength = std::max<uint64_t>(static_cast<uint64_t>(size), GetCachedDataEnd());
    mPosition = 0;
}

void FBL_FileMacOS::Open() {
    if (mOpenCount == 0) OpenFork(false);
    ++mOpenCount;
}

void FBL_FileMacOS::OpenResourceFork() {
    if (mOpenCount == 0) {
        // Cached blocks hold data-fork bytes: they must not be written into,
        // or read as, the resource fork.
        if (GetFirstBlock()) {
            FBL_File::Flush();
            TheCache().DropFileBlocks(this);
        }
        OpenFork(true);
    }
    ++mOpenCount;
}

void FBL_FileMacOS::Close() {
    if (mOpenCount == 0) return;
    if (mOpenCount == 1) {
        if (GetFlushMode()) Flush();
        if (mFork != 0) {
            Check(FSCloseFork(mFork));
            mFork = 0;
        }
    }
    --mOpenCount;
}

uint32_t FBL_FileMacOS::ReadRaw(void* buffer, uint64_t position, uint32_t n) {
    uint32_t actual = 0;
    Check(FSReadFork(mFork, fsFromStart, static_cast<int64_t>(position), n, buffer, &actual));
    return n;
}

uint32_t FBL_FileMacOS::ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) {
    uint32_t actual = 0;
    OSErr err = FSReadFork(mFork, fsFromStart, static_cast<int64_t>(position), n, buffer, &actual);
    if (err != noErr && err != eofErr) throw xFBL_Exception(err);
    return actual;
}

uint32_t FBL_FileMacOS::WriteRaw(const void* buffer, uint64_t position, uint32_t n) {
    if (mReadOnly) throw xFBL_Exception(kFBL_NoWritePermission);
    if (position + n > mLength) SetLength(position + n);
    uint32_t actual = 0;
    OSErr err = FSWriteFork(mFork, fsFromStart, static_cast<int64_t>(position), n, buffer, &actual);
    if (err == wrPermErr) {
        // Nothing was stored: the file is read-only from now on, and the
        // caller learns that its bytes did not reach the disk.
        mReadOnly = 1;
        throw xFBL_Exception(kFBL_NoWritePermission);
    }
    Check(err);
    // Fewer bytes than asked did not all reach the file: callers that write
    // segments directly would not look at the count.
    if (actual != n) throw xFBL_Exception(ioErr);
    return n;
}

void FBL_FileMacOS::SetLength(uint64_t length) {
    OSErr err = FSSetForkSize(mFork, fsFromStart, static_cast<int64_t>(length));
    if (err == wrPermErr) mReadOnly = 1;
    Check(err);
    uint64_t old = mLength;
    mLength = length;
    if (length < old && GetFirstBlock()) TheCache().TruncateFileBlocks(this, length);
}

uint64_t FBL_FileMacOS::GetLength() {
    if (mOpenCount != 0) return mLength;
    FSRef ref;
    Check(FSpMakeFSRef(&mSpec, &ref));
    FSCatalogInfo info;
    Check(FSGetCatalogInfo(&ref, &info));
    return std::max<uint64_t>(info.dataLogicalSize, GetCachedDataEnd());
}

void FBL_FileMacOS::Flush() {
    FBL_File::Flush();
    // The platform's buffers too: a failure here means the bytes may not be
    // on the disk, which the caller must learn.
    if (mFork != 0) Check(FSFlushFork(mFork));
}

const FBL_String& FBL_FileMacOS::GetPath() {
    if (mPath) return *mPath;
    // Built from the folder, so that a file not yet on disk has a path too.
    char buffer[1024];
    Check(SpecToPath(mSpec.vRefNum, mSpec.parID, nullptr, buffer, sizeof buffer));
    FBL_String* path = new FBL_String(buffer);
    if (!(path->Length() == 1 && buffer[0] == '/')) path->Append('/');
    path->Append(reinterpret_cast<const char*>(mSpec.name + 1), mSpec.name[0]);
    mPath = path;
    return *mPath;
}
