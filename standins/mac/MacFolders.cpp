#include "standins/mac/MacFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

struct FolderState {
    std::mutex lock;
    std::string temporary;  // empty until made
};

FolderState& F() {
    static FolderState* state = new FolderState;
    return *state;
}

void RemoveTemporaryFolder() {
    FolderState& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    // rmdir refuses a folder that still holds files: those stay for a look.
    if (!f.temporary.empty()) rmdir(f.temporary.c_str());
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OSErr FromErrno(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS: return afpAccessDenied;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    default: return ioErr;
    }
}

} // namespace

OSErr FindFolder(int16_t vRefNum, OSType folderType, bool createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID) {
    if (vRefNum != kOnSystemDisk) return nsvErr;
    if (folderType != kTemporaryFolderType) return fnfErr;
    std::string path;
    {
        FolderState& f = F();
        std::lock_guard<std::mutex> guard(f.lock);
        if (f.temporary.empty() || !IsDirectory(f.temporary)) {
            if (!createFolder) return fnfErr;
            const char* env = std::getenv("TMPDIR");
            std::string base = (env && *env && IsDirectory(env)) ? std::string(env) : std::string("/tmp");
            std::string pattern = base + "/ostrovane-items-XXXXXX";
            // mkdtemp makes the directory with mode 0700 under a name nobody
            // could have taken before.
            if (!mkdtemp(pattern.data())) return FromErrno(errno);
            static bool registered = false;
            if (!registered) {
                registered = true;
                std::atexit(RemoveTemporaryFolder);
            }
            f.temporary = pattern;
        }
        path = f.temporary;
    }
    FSRef ref;
    OSErr err = FSPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr);
    if (err) return err;
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&ref, &info);
    if (err) return err;
    *foundVRefNum = info.volume;
    *foundDirID = info.nodeID;
    return noErr;
}
