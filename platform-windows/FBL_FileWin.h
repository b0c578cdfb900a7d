// FBL_FileWin: the platform file of the Windows build, a disk file named by
// its path and reached through the Win32 file calls. The data file derives
// from it as it derives from the Mac build's file class.
//
// Paths: "C:\data\db.oxd", "C:/data/db.oxd", relative paths with either
// separator and UNC paths are taken as they are; only a bare name (no
// separator, no drive) is put under the current folder. The file name is the
// text after the last separator of either kind.
//
// Every failed Win32 call raises an xFBL_Exception whose code is the thread's
// last error (GetLastError) and which has no text; a short read raises the
// engine's end-of-file code and a change to a file opened read-only raises
// its no-write-permission code, as on the Mac build. Handles are never
// inherited by child processes.
//
// Ownership: the file owns its handle and its strings. Threads: one at a
// time.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_FILEWIN_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_FILEWIN_H

#include <cstdint>

#include "core/FBL_File.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

// The Windows build's file record: the file's full path (as PathToFileSpec
// makes it), NUL-terminated.
struct FBL_FileSpecWin {
    static constexpr uint32_t kCapacity = 1024;
    char path[kCapacity];
};

class FBL_FileWin : public FBL_File {
public:
    // The file of a path text; a bare name is put under the current folder.
    // Touches nothing on disk.
    explicit FBL_FileWin(const char* path);
    explicit FBL_FileWin(const FBL_FileSpec& spec);
    // Flushes (a failure cannot be reported here: flush first to see it),
    // closes a handle still held, then the base drops the blocks.
    ~FBL_FileWin() override;

    // Deletes the disk file, then drops its cached blocks unwritten.
    void Delete() override;
    // The first call opens the file (read-only when its
    // read-only attribute is set) and takes its length; every call counts.
    void Open() override;
    // The last call flushes in flush mode, then closes the handle. A failed
    // close still leaves the file closed (no handle, count 0) and raises.
    void Close() override;
    // Exactly n bytes at the position; a shorter file raises -39.
    uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) override;
    uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) override;
    // Extends the file first when the range runs past the length.
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override;
    // Sets the end of file; a shorter file drops and cuts its cached blocks.
    void SetLength(uint64_t length) override;
    // While open the length field; closed, the size on disk (0 when there is
    // no file), or the end of cached data not yet written, if longer.
    uint64_t GetLength() override;
    // Writes the modified blocks back, then flushes the system's buffers of
    // a file open for writing; failures raise.
    void Flush() override;
    bool IsReadOnly() const override { return mReadOnly != 0; }

    // Deletes an existing file first, then makes a new empty one; the file
    // is left closed. The Mac creator and type codes have no place here.
    virtual void Create(uint32_t creator = 0, uint32_t fileType = 0);
    // Makes a new empty file only when nothing stands under the path
    // (kFBL_DuplicateFileName otherwise, nothing changed); left closed.
    void CreateNew(uint32_t creator = 0, uint32_t fileType = 0);
    virtual bool Exists();
    // The file name as a length-prefixed string (cut to 255 bytes).
    virtual const unsigned char* GetName() const { return mPascalName; }
    virtual const FBL_String& GetPath() { return mPath; }
    // The file name as a text.
    const FBL_String& GetFileName() const { return mName; }
    // Moves the system's file pointer (method 0 from the start, 1 from the
    // current position, 2 from the end) and returns the new position.
    uint64_t Seek(int64_t offset, uint32_t method);

    const FBL_FileSpec& GetSpec() const { return mSpec; }
    bool HasHandle() const;

private:
    void Init(const char* path);
    // Create (replace: an existing file is deleted first) and CreateNew.
    void MakeFile(bool replace);
    void CloseHandleNow();

    FBL_FileSpec mSpec;
    FBL_String mPath;
    FBL_String mName;
    unsigned char mPascalName[256];
    void* mHandle;  // the Win32 HANDLE; INVALID_HANDLE_VALUE when none is held
    uint8_t mReadOnly = 0;
};

// Path helpers of the Windows build. Both separators, "/" and "\", count
// everywhere, so that FileNameOfPath and SiblingPath always agree.

// The text after the last separator, or the whole path when it has none.
const char* FileNameOfPath(const char* path);
// The path up to and including its last separator, followed by the new name;
// without any separator, the new name alone.
FBL_String SiblingPath(const char* path, const char* name);
// The full path of a path text: a bare name (no separator, no drive) is put
// under the current folder, any other path is taken as it is. Raises the
// last error when the current folder cannot be read.
FBL_String FullPathOf(const char* path);

#endif
