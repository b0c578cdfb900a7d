// The Windows build's file records and path helpers: a record is a full
// path; both separators count; only a bare name goes under the current folder.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/FBL_Exception.h"
#include "platform-windows/FBL_FileWin.h"
#include "platform-windows/FBL_SystemWin.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where the file name starts: after the last separator, or after the colon
// of a drive-relative path such as "C:db.oxd".
size_t LeafStart(const char* path) {
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i)
        if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) start = i + 1;
    return start;
}

bool IsDirectory(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FBL_String CurrentFolder() {
    DWORD n = GetCurrentDirectoryA(0, nullptr);
    if (n == 0) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    std::vector<char> buffer(n + 1);
    DWORD got = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (got == 0 || got >= buffer.size()) throw xFBL_Exception(static_cast<int32_t>(got ? ERROR_INSUFFICIENT_BUFFER : GetLastError()));
    return FBL_String(buffer.data());
}

bool StoreSpec(const FBL_String& path, FBL_FileSpec* spec) {
    if (path.Length() >= FBL_FileSpecWin::kCapacity) return false;
    std::memcpy(spec->path, path.c_str(), path.Length() + 1);
    return true;
}

} // namespace

const char* FileNameOfPath(const char* path) { return path + LeafStart(path); }

const char* LeafName(const char* path) { return FileNameOfPath(path); }

// Windows files carry no creator code.
uint32_t FBL_FileCreatorOf(const FBL_FileSpec&, uint32_t fallback) { return fallback; }

FBL_String SiblingPath(const char* path, const char* name) {
    FBL_String result;
    result.Assign(path, static_cast<uint32_t>(LeafStart(path)));
    result.Append(name);
    return result;
}

FBL_String FullPathOf(const char* path) {
    if (LeafStart(path) != 0 || path[0] == 0) return FBL_String(path);
    FBL_String full = CurrentFolder();
    if (full.Length() == 0 || !IsSeparator(full[full.Length() - 1])) full.Append('\\');
    full.Append(path);
    return full;
}

int16_t PathToFileSpec(const char* path, FBL_FileSpec* spec) {
    size_t leaf = LeafStart(path);
    size_t leafLength = std::strlen(path + leaf);
    if (leafLength == 0 || leafLength > 255) return ERROR_INVALID_NAME;
    FBL_String full;
    try {
        full = FullPathOf(path);
    } catch (const xFBL_Exception& e) {
        return static_cast<int16_t>(e.GetCode());
    }
    // The folder must exist (the file need not): "C:\" and "\" stay whole,
    // other folders lose their closing separator.
    FBL_String folder;
    uint32_t folderLength = static_cast<uint32_t>(LeafStart(full.c_str()));
    folder.Assign(full.c_str(), folderLength);
    if (folderLength > 1 && IsSeparator(folder[folderLength - 1]) && folder[folderLength - 2] != ':' &&
        !IsSeparator(folder[folderLength - 2]))
        folder.Truncate(folderLength - 1);
    if (folderLength > 0 && !(folderLength == 2 && folder[1] == ':') && !IsDirectory(folder.c_str()))
        return ERROR_PATH_NOT_FOUND;
    if (!StoreSpec(full, spec)) return ERROR_FILENAME_EXCED_RANGE;
    return 0;
}

void FileSpecWithName(const FBL_FileSpec& spec, FBL_FileSpec* out, const char* name) {
    size_t n = std::strlen(name);
    // A name that holds a separator would name a file in another folder.
    if (n == 0 || n > 255 || LeafStart(name) != 0) throw xFBL_Exception(ERROR_INVALID_NAME);
    if (!StoreSpec(SiblingPath(spec.path, name), out)) throw xFBL_Exception(ERROR_FILENAME_EXCED_RANGE);
}

// The Windows build names a temporary data file (a database's temporary
// file, a join's stages) in the system's temporary folder, whatever the
// database is called: "Ost<process id>-<n>.tmp" (hex), n counting the
// process's names. The data file is made exclusively under the name (a name
// another process has taken meanwhile makes the caller ask again). The
// process id in the name tells the files that a process left behind when it
// died (killed, crashed) from those of live processes: the first name a
// process asks for first removes the former
// (FBL_RemoveTemporaryFilesOfEndedProcesses).
namespace {

FBL_String TemporaryFolder() {
    char folder[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    if (n >= sizeof folder) throw xFBL_Exception(ERROR_INSUFFICIENT_BUFFER);
    return FBL_String(folder);
}

// The process id of a leaf name of ours ("Ost<hex>-<hex>.tmp"), 0 when the
// name is not one.
DWORD ProcessOfTemporaryName(const char* leaf) {
    if (std::strncmp(leaf, "Ost", 3) != 0) return 0;
    const char* p = leaf + 3;
    uint64_t pid = 0;
    const char* digits = p;
    while (std::isxdigit(static_cast<unsigned char>(*p)) && pid <= 0xFFFFFFFFull) {
        pid = pid * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10);
        ++p;
    }
    if (p == digits || *p != '-' || pid == 0 || pid > 0xFFFFFFFFull) return 0;
    const char* counter = ++p;
    while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
    if (p == counter || _stricmp(p, ".tmp") != 0) return 0;
    return static_cast<DWORD>(pid);
}

// Whether the process no longer runs: no process of the id, or one that has
// ended (its object kept by a handle someone still holds). A process this
// one may not open runs.
bool HasEnded(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

} // namespace

uint32_t FBL_RemoveTemporaryFilesOfEndedProcesses() {
    FBL_String folder;
    try {
        folder = TemporaryFolder();
    } catch (const xFBL_Exception&) {
        return 0;
    }
    FBL_String pattern = folder;
    pattern.Append("Ost*-*.tmp");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    uint32_t removed = 0;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const DWORD pid = ProcessOfTemporaryName(found.cFileName);
        if (pid == 0 || pid == self || !HasEnded(pid)) continue;
        FBL_String path = folder;
        path.Append(found.cFileName);
        // A file still open somewhere refuses (the engine shares no delete).
        if (DeleteFileA(path.c_str())) ++removed;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return removed;
}

bool FBL_TemporaryFileSpec(const unsigned char*, FBL_FileSpec* spec) {
    static bool swept = false;
    static uint32_t counter = 0;
    FBL_String folder = TemporaryFolder();
    // The folder for temporary items is made when it is missing.
    if (!IsDirectory(folder.c_str()) && !CreateDirectoryA(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    if (!swept) {
        swept = true;
        FBL_RemoveTemporaryFilesOfEndedProcesses();
    }
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "Ost%lx-%x.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>(++counter));
    FBL_String path = folder;
    path.Append(leaf);
    if (!StoreSpec(path, spec)) throw xFBL_Exception(ERROR_FILENAME_EXCED_RANGE);
    return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Windows files are told apart by extension: the description file is always
// the base name plus ".oxd".
bool FBL_DescriptionFileTakesExtension() { return true; }
