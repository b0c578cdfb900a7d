// The Windows build's file records and path helpers: a record is a full
// path; both separators count; only a bare name goes under the current folder.
#include <windows.h>

#include <cstring>
#include <vector>

#include "core/FBL_Exception.h"
#include "platform-windows/FBL_FileWin.h"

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

// The Windows build names a database's temporary file through the system's
// unique-name service, in the temporary folder and with a three-letter
// prefix; the database's name is not used. The service makes the file
// empty, and it is deleted again here: the data file is made exclusively
// under the name (by then another process may have taken it, and the caller
// asks again).
bool FBL_TemporaryFileSpec(const unsigned char*, FBL_FileSpec* spec) {
    static const char kPrefix[] = "Ost";
    char folder[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    if (n >= sizeof folder) throw xFBL_Exception(ERROR_INSUFFICIENT_BUFFER);
    char unique[MAX_PATH + 1];
    if (!GetTempFileNameA(folder, kPrefix, 0, unique)) {
        DWORD error = GetLastError();
        if (error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY) throw xFBL_Exception(static_cast<int32_t>(error));
        // The folder for temporary items is made when it is missing.
        if (!CreateDirectoryA(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
        if (!GetTempFileNameA(folder, kPrefix, 0, unique)) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    }
    if (!DeleteFileA(unique)) throw xFBL_Exception(static_cast<int32_t>(GetLastError()));
    if (!StoreSpec(FBL_String(unique), spec)) throw xFBL_Exception(ERROR_FILENAME_EXCED_RANGE);
    return true;
}

// Windows files are told apart by extension: the description file is always
// the base name plus ".oxd".
bool FBL_DescriptionFileTakesExtension() { return true; }
