// FBL_FileMacOS: the platform file of the Mac build, the data fork (or, for
// whole Mac files kept as BLOB values, the resource fork) of a file named by
// an FSSpec, reached through the File Manager.
//
// Every examined File Manager failure is raised as an xFBL_Exception whose
// code is the Mac result and which has no text; the object then keeps its
// state from before the failing step. A locked file (or a file on a locked
// volume, or one whose write access is refused at open, also because another
// object or process holds it open for writing) opens read-only, and a
// read-only file refuses every change with -61 before it reaches the cache.
//
// Ownership: the file owns its path string. Threads: the host's only.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_FILE_MAC_H
#define OSTROVANE_CORE_PLATFORM_FBL_FILE_MAC_H

#include <cstdint>

#include "core/FBL_File.h"
#include "core/FBL_String.h"
#include "standins/mac/MacFiles.h"

class FBL_FileMacOS : public FBL_File {
public:
    explicit FBL_FileMacOS(const FSSpec& spec);
    // Flushes (a failure cannot be reported here: flush first to see it),
    // closes a fork left open, then the base drops the blocks.
    ~FBL_FileMacOS() override;

    // Deletes the disk file, then drops its cached blocks unwritten.
    void Delete() override;
    // The first call opens the data fork and takes its length; every call counts.
    void Open() override;
    // The last call flushes in flush mode, then closes the fork.
    void Close() override;
    // Exactly n bytes at the position; any shortfall raises (-39 at the end).
    uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) override;
    uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) override;
    // Extends the fork first when the range runs past the length. A refusal
    // for lack of permission marks the file read-only and raises -61; a
    // write that stores fewer bytes than asked raises ioErr (-36).
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override;
    // Sets the fork's size; a shorter file drops and cuts its cached blocks.
    void SetLength(uint64_t length) override;
    // While open the length field; closed, the data fork's 64-bit length from
    // the catalogue (or the end of cached data not yet written, if longer).
    uint64_t GetLength() override;
    // Writes the modified blocks back, then flushes the fork; a failing fork
    // flush is raised.
    void Flush() override;
    bool IsReadOnly() const override { return mReadOnly != 0; }

    // Deletes an existing file first, then makes a new empty one with the
    // creator and type; the file is not opened.
    virtual void Create(uint32_t creator, uint32_t fileType);
    // Makes a new empty file only when nothing stands under the name
    // (dupFNErr otherwise, nothing changed); the file is not opened.
    void CreateNew(uint32_t creator, uint32_t fileType);
    virtual bool Exists();
    // The length-prefixed name of the FSSpec.
    virtual const unsigned char* GetName() const { return mSpec.name; }
    // The full POSIX path, built on the first call and kept.
    virtual const FBL_String& GetPath();

    // Open for the resource fork instead of the data fork.
    void OpenResourceFork();

    const FSSpec& GetSpec() const { return mSpec; }
    int16_t GetForkRef() const { return mFork; }

private:
    void OpenFork(bool resource);
    void CloseFork();

    FSSpec mSpec;
    int16_t mFork = 0;
    uint8_t mReadOnly = 0;
    FBL_String* mPath = nullptr;
};

#endif
