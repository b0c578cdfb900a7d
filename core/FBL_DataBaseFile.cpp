/*
 * Constructs the record file and replaces or frees the lock file it owns.
 */
#include "core/FBL_DataBaseFile.h"

#include "core/FBL_ULongFile.h"

FBL_DataBaseFile::FBL_DataBaseFile(FBL_DataFileOwner* owner, FBL_DataFile* dataFile, uint64_t id)
    : FBL_BitSetFile(dataFile, id, kHeaderSize), mOwner(owner) {}

FBL_DataBaseFile::~FBL_DataBaseFile() { delete mLockFile; }

void FBL_DataBaseFile::SetLockFile(FBL_ULongFile* lockFile) {
    // Without this, passing the file already held would delete it and keep a dangling pointer.
    if (lockFile == mLockFile) return;
    delete mLockFile;
    mLockFile = lockFile;
}
