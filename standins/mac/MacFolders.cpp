/*
 * Gives the process a private temporary folder and clears away those that dead processes left
 * behind. FindFolder makes the folder on first demand, keeps its path and maker in one
 * mutex-guarded state, and turns the path into a volume and directory identifier through the File
 * Manager calls. Making a folder also starts the sweep, which reads the process id out of each
 * folder name, and registers an exit handler that removes the folder if it is empty.
 */
#include "standins/mac/MacFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kFolderPrefix[] = "ostrovane-items-";

struct FolderState {
    std::mutex lock;
    std::string temporary;  // empty until made
    pid_t maker = 0;        // the process that made it
};

// Never freed, so the exit handler can still lock and read it whatever the order of static
// destruction.
FolderState& F() {
    static FolderState* state = new FolderState;
    return *state;
}

void RemoveTemporaryFolder() {
    FolderState& f = F();
    std::lock_guard<std::mutex> guard(f.lock);
    // rmdir refuses a folder that still holds files: those stay for a look.
    // A forked child leaves its parent's folder alone.
    if (!f.temporary.empty() && f.maker == getpid()) rmdir(f.temporary.c_str());
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseFolder() {
    const char* env = std::getenv("TMPDIR");
    return (env && *env && IsDirectory(env)) ? std::string(env) : std::string("/tmp");
}

// The process id in a folder name of ours, 0 when the name is not one.
pid_t ProcessOfFolder(const char* name) {
    const size_t prefix = sizeof kFolderPrefix - 1;
    if (std::strncmp(name, kFolderPrefix, prefix) != 0) return 0;
    const char* p = name + prefix;
    // "ostrovane-items-412-a1B2c3" gives 412; a suffix that is not six characters long gives 0.
    // The loop stops once pid reaches 2^31, so it cannot overflow, and such a number is refused
    // below.
    long long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < (1LL << 31)) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || std::strlen(p + 1) != 6 || pid <= 0 || pid >= (1LL << 31)) return 0;
    return static_cast<pid_t>(pid);
}

// Whether the process no longer exists (a process of another user answers
// EPERM: it exists).
bool HasEnded(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the plain files of the folder (opened without following a link),
// then the folder; false when anything stays.
bool RemoveFolderOfFiles(int baseFd, const char* name) {
    int fd = openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    // Names are gathered first and unlinked after the loop, so the directory does not change while
    // readdir walks it.
    std::vector<std::string> files;
    bool other = false;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            files.push_back(e->d_name);
        else
            other = true;
    }
    for (const std::string& file : files)
        if (unlinkat(fd, file.c_str(), 0) != 0) other = true;
    // This also closes fd, so it must follow the last unlinkat made through it.
    closedir(dir);
    return !other && unlinkat(baseFd, name, AT_REMOVEDIR) == 0;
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
        // A forked child inherits the path with its parent's process id in maker, so it fails this
        // test and gets a folder of its own. A folder deleted in the meantime is replaced too.
        if (f.temporary.empty() || f.maker != getpid() || !IsDirectory(f.temporary)) {
            if (!createFolder) return fnfErr;
            std::string pattern = BaseFolder() + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
            // mkdtemp makes the directory with mode 0700 under a name nobody
            // could have taken before.
            if (!mkdtemp(pattern.data())) return FromErrno(errno);
            // Runs with f.lock held, so the sweep must not take that lock itself.
            RemoveFoldersOfEndedProcesses();
            // Guarded by f.lock. One registration is enough even if the folder is made again, as
            // the handler reads the current path at exit.
            static bool registered = false;
            if (!registered) {
                registered = true;
                std::atexit(RemoveTemporaryFolder);
            }
            f.temporary = pattern;
            f.maker = getpid();
        }
        // Copied out so that the File Manager calls below run without the lock.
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

uint32_t RemoveFoldersOfEndedProcesses() {
    const std::string base = BaseFolder();
    int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return 0;
    DIR* dir = fdopendir(baseFd);
    if (!dir) {
        close(baseFd);
        return 0;
    }
    std::vector<std::string> ended;
    while (dirent* e = readdir(dir)) {
        const pid_t pid = ProcessOfFolder(e->d_name);
        if (pid == 0 || pid == getpid()) continue;
        struct stat st;
        // A link is judged as itself, not by its target, so it is skipped like a plain file or
        // another user's folder.
        if (fstatat(baseFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (HasEnded(pid)) ended.push_back(e->d_name);
    }
    uint32_t removed = 0;
    for (const std::string& name : ended)
        if (RemoveFolderOfFiles(baseFd, name.c_str())) ++removed;
    closedir(dir);
    return removed;
}
