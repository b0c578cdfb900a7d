#include "platform-windows/FBL_FileWin.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "platform-windows/FBL_FileWinHook.h"

namespace {

[[noreturn]] void RaiseLastError() {
    DWORD error = GetLastError();
    // A failure that left no error number still must not pass for success.
    throw xFBL_Exception(static_cast<int32_t>(error ? error : ERROR_GEN_FAILURE));
}

HANDLE AsHandle(void* h) { return static_cast<HANDLE>(h); }

// Handles of database files stay in this process: a child process started
// by the host must not keep them open.
SECURITY_ATTRIBUTES NotInherited() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = nullptr;
    sa.bInheritHandle = FALSE;
    return sa;
}

OVERLAPPED At(uint64_t position) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(position >> 32);
    return o;
}

// The test seam (FBL_FileWinHook.h): the system calls below that move or
// keep bytes go through these, which ask the hook first when one is set.
std::atomic<FBL_FileWinHook> gHook{nullptr};
std::atomic<bool> gShareReads{false};

FBL_FileWinFault AskHook(FBL_FileWinCall call) {
    FBL_FileWinHook hook = gHook.load(std::memory_order_acquire);
    return hook ? hook(call) : FBL_FileWinFault{};
}

BOOL Failed(int32_t error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

BOOL ReadAt(HANDLE h, void* buffer, DWORD n, DWORD* got, OVERLAPPED* at) {
    FBL_FileWinFault f = AskHook(FBL_FileWinCall::kRead);
    if (f.error) {
        *got = 0;
        return Failed(f.error);
    }
    return ReadFile(h, buffer, n, got, at);
}

BOOL WriteAt(HANDLE h, const void* buffer, DWORD n, DWORD* put, OVERLAPPED* at) {
    FBL_FileWinFault f = AskHook(FBL_FileWinCall::kWrite);
    if (f.error) {
        *put = 0;
        return Failed(f.error);
    }
    if (f.dropChange) {
        *put = n;
        return TRUE;
    }
    if (f.shortWrite && n > 0) --n;
    return WriteFile(h, buffer, n, put, at);
}

BOOL SetEnd(HANDLE h) {
    FBL_FileWinFault f = AskHook(FBL_FileWinCall::kSizeChange);
    if (f.error) return Failed(f.error);
    if (f.dropChange) return TRUE;
    return SetEndOfFile(h);
}

BOOL FlushBuffers(HANDLE h) {
    FBL_FileWinFault f = AskHook(FBL_FileWinCall::kFlush);
    if (f.error) return Failed(f.error);
    return FlushFileBuffers(h);
}

} // namespace

void FBL_SetFileWinHook(FBL_FileWinHook hook) { gHook.store(hook, std::memory_order_release); }

bool FBL_SetFileWinReadSharing(bool shared) { return gShareReads.exchange(shared); }

FBL_FileWin::FBL_FileWin(const char* path) : mHandle(INVALID_HANDLE_VALUE) {
    FBL_String full = FullPathOf(path ? path : "");
    Init(full.c_str());
}

FBL_FileWin::FBL_FileWin(const FBL_FileSpec& spec) : mHandle(INVALID_HANDLE_VALUE) { Init(spec.path); }

void FBL_FileWin::Init(const char* path) {
    size_t n = std::strlen(path);
    if (n >= FBL_FileSpecWin::kCapacity) throw xFBL_Exception(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(mSpec.path, path, n + 1);
    mPath = path;
    mName = FileNameOfPath(path);
    uint32_t k = std::min<uint32_t>(mName.Length(), 255);
    mPascalName[0] = static_cast<unsigned char>(k);
    std::memcpy(mPascalName + 1, mName.c_str(), k);
}

FBL_FileWin::~FBL_FileWin() {
    try {
        Flush();
    } catch (...) {
    }
    if (HasHandle()) CloseHandle(AsHandle(mHandle));
    mHandle = INVALID_HANDLE_VALUE;
}

bool FBL_FileWin::HasHandle() const { return AsHandle(mHandle) != INVALID_HANDLE_VALUE; }

void FBL_FileWin::CloseHandleNow() {
    if (!HasHandle()) return;
    HANDLE h = AsHandle(mHandle);
    // The handle is gone whatever CloseHandle answers: it must not be
    // closed twice, and the file counts as closed.
    mHandle = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) RaiseLastError();
}

void FBL_FileWin::MakeFile(bool replace) {
    // Blocks cached for an earlier file of this object would otherwise be
    // written into the new one.
    if (HasHandle()) CloseHandle(AsHandle(mHandle));
    mHandle = INVALID_HANDLE_VALUE;
    InitFields();
    mReadOnly = 0;
    if (replace && Exists()) Delete();
    SECURITY_ATTRIBUTES sa = NotInherited();
    // CREATE_NEW makes and takes the name in one step: nothing that stands
    // under it is deleted or opened.
    HANDLE h = CreateFileA(mPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, replace ? CREATE_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (!replace && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS))
            throw xFBL_Exception(kFBL_DuplicateFileName);
        RaiseLastError();
    }
    if (!CloseHandle(h)) RaiseLastError();
}

void FBL_FileWin::Create(uint32_t, uint32_t) { MakeFile(true); }

void FBL_FileWin::CreateNew(uint32_t, uint32_t) { MakeFile(false); }

bool FBL_FileWin::Exists() {
    DWORD attributes = GetFileAttributesA(mPath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void FBL_FileWin::Delete() {
    if (!DeleteFileA(mPath.c_str())) RaiseLastError();
    FBL_File::Delete();
}

void FBL_FileWin::Open() {
    if (mOpenCount == 0) {
        DWORD attributes = GetFileAttributesA(mPath.c_str());
        // Attributes that cannot be read count as read-only; the open below
        // then fails with the system's error.
        bool readOnly = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        // A writable file is not shared at all: no other handle may write
        // it, nor read a database that is half written. A read-only file
        // shares reads with other readers (and, in the tests, a writable one).
        SECURITY_ATTRIBUTES sa = NotInherited();
        DWORD share = readOnly || gShareReads.load() ? FILE_SHARE_READ : 0;
        HANDLE h = CreateFileA(mPath.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, share, &sa,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) RaiseLastError();
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(h, &size)) {
            DWORD error = GetLastError();
            CloseHandle(h);
            throw xFBL_Exception(static_cast<int32_t>(error));
        }
        mHandle = h;
        mReadOnly = readOnly ? 1 : 0;
        // Cached growth not yet written back still belongs to the file.
        mLength = std::max<uint64_t>(static_cast<uint64_t>(size.QuadPart), GetCachedDataEnd());
        mPosition = 0;
    }
    ++mOpenCount;
}

void FBL_FileWin::Close() {
    if (mOpenCount == 0) return;
    if (mOpenCount == 1) {
        if (GetFlushMode()) Flush();
        mOpenCount = 0;
        CloseHandleNow();
        return;
    }
    --mOpenCount;
}

uint64_t FBL_FileWin::Seek(int64_t offset, uint32_t method) {
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER now{};
    if (!SetFilePointerEx(AsHandle(mHandle), distance, &now, method)) RaiseLastError();
    return static_cast<uint64_t>(now.QuadPart);
}

uint32_t FBL_FileWin::ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) {
    if (!HasHandle()) throw xFBL_Exception(ERROR_INVALID_HANDLE);
    uint32_t done = 0;
    while (done < n) {
        OVERLAPPED at = At(position + done);
        DWORD got = 0;
        if (!ReadAt(AsHandle(mHandle), static_cast<char*>(buffer) + done, n - done, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            RaiseLastError();
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

uint32_t FBL_FileWin::ReadRaw(void* buffer, uint64_t position, uint32_t n) {
    if (ReadRawAvailable(buffer, position, n) != n) throw xFBL_Exception(kFBL_EndOfFileError);
    return n;
}

uint32_t FBL_FileWin::WriteRaw(const void* buffer, uint64_t position, uint32_t n) {
    if (mReadOnly) throw xFBL_Exception(kFBL_NoWritePermission);
    if (!HasHandle()) throw xFBL_Exception(ERROR_INVALID_HANDLE);
    if (position + n > mLength) SetLength(position + n);
    uint32_t done = 0;
    while (done < n) {
        OVERLAPPED at = At(position + done);
        DWORD put = 0;
        if (!WriteAt(AsHandle(mHandle), static_cast<const char*>(buffer) + done, n - done, &put, &at))
            RaiseLastError();
        // A write that stores nothing would loop for ever; the disk is full.
        if (put == 0) throw xFBL_Exception(ERROR_HANDLE_DISK_FULL);
        done += put;
    }
    return n;
}

void FBL_FileWin::SetLength(uint64_t length) {
    if (mReadOnly) throw xFBL_Exception(kFBL_NoWritePermission);
    if (!HasHandle()) throw xFBL_Exception(ERROR_INVALID_HANDLE);
    Seek(static_cast<int64_t>(length), FILE_BEGIN);
    if (!SetEnd(AsHandle(mHandle))) RaiseLastError();
    uint64_t old = mLength;
    mLength = length;
    if (length < old && GetFirstBlock()) TheCache().TruncateFileBlocks(this, length);
}

uint64_t FBL_FileWin::GetLength() {
    if (mOpenCount != 0) return mLength;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    uint64_t size = 0;
    if (GetFileAttributesExA(mPath.c_str(), GetFileExInfoStandard, &data)) {
        size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    } else {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) throw xFBL_Exception(static_cast<int32_t>(error));
    }
    return std::max<uint64_t>(size, GetCachedDataEnd());
}

void FBL_FileWin::Flush() {
    FBL_File::Flush();
    // The system's buffers too, so that the bytes are on the disk when the
    // call returns; a handle opened for reading has nothing to flush.
    if (HasHandle() && !mReadOnly && !FlushBuffers(AsHandle(mHandle))) RaiseLastError();
}
