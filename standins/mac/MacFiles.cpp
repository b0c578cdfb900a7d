/*
 * Carries out Mac File Manager calls on POSIX files. Directory IDs and volume numbers are handed
 * out as paths are first looked up, and later calls turn them back into paths. A resource fork
 * lives in a hidden sibling file, and Finder information in an extended attribute or, failing
 * that, in memory. Open forks sit in a table that the read, write, size, flush and close calls
 * reach by reference number. One non-recursive mutex guards these tables: the entry points that
 * use them take it, so the helpers must run with it held and must not lock it again.
 */
#include "standins/mac/MacFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kInfoAttribute[] = "user.ostrovane.finderinfo";
const uint16_t kResourceForkName[] = {'R', 'E', 'S', 'O', 'U', 'R', 'C', 'E', '_', 'F', 'O', 'R', 'K'};
// Counts UTF-16 units, not bytes: 13 units make the 26 bytes that FSOpenFork compares.
constexpr uint16_t kResourceForkNameLength = 13;

struct Volume {
    int16_t refNum;
    std::string path;  // a directory on the volume, for statvfs
    bool softwareLock;
};

struct Fork {
    int fd;           // -1: an empty resource fork that is not on disk
    bool writable;
    // Device and inode are those of the data file even when this is its resource fork, so that
    // ForkOpenOn finds both kinds.
    dev_t device;
    ino_t inode;
    bool open;
};

// Finder information kept where the file system has no extended attributes.
struct Info {
    OSType type = 0;
    OSType creator = 0;
    uint8_t flags = 0;  // bit 0: locked
};

struct State {
    std::mutex lock;
    // dirPaths and dirIds are inverses of each other and must gain entries together. Nothing is
    // removed, so an ID keeps meaning the same path for the life of the process.
    std::map<int32_t, std::string> dirPaths;
    std::map<std::string, int32_t> dirIds;
    int32_t nextDirId = 100;
    std::map<dev_t, Volume> volumes;
    // Volume numbers count down: the first device seen gets -1, the next -2.
    int16_t nextVolume = -1;
    std::vector<Fork> forks;  // index = reference number - 1
    std::map<std::pair<dev_t, ino_t>, Info> infos;
};

State& S() {
    // Allocated once and not freed, so it is still usable by code that runs during static
    // destruction.
    static State* state = new State;
    return *state;
}

// Pass errno straight from the failed call, before another call can change it. Codes not listed
// become ioErr.
OSErr FromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return fnfErr;
    case EACCES:
    case EPERM: return afpAccessDenied;
    case EROFS: return permErr;
    case ENOSPC:
    case EDQUOT: return dskFulErr;
    case EMFILE:
    case ENFILE: return tmfoErr;
    case EEXIST: return dupFNErr;
    case ENAMETOOLONG: return bdNamErr;
    default: return ioErr;
    }
}

// Callers hold the lock.
int16_t VolumeFor(dev_t device, const std::string& dirPath) {
    State& s = S();
    auto it = s.volumes.find(device);
    // A device keeps the number and the directory path from its first sighting; a later dirPath is
    // ignored.
    if (it != s.volumes.end()) return it->second.refNum;
    int16_t ref = s.nextVolume--;
    s.volumes[device] = Volume{ref, dirPath, false};
    return ref;
}

int32_t DirIdFor(const std::string& path) {
    State& s = S();
    auto it = s.dirIds.find(path);
    if (it != s.dirIds.end()) return it->second;
    // The root has its fixed ID; other paths get 100, 101 and so on in the order they are first
    // seen. Paths are compared as text, so two spellings of one directory get two IDs.
    int32_t id = path == "/" ? fsRtDirID : s.nextDirId++;
    s.dirIds[path] = id;
    s.dirPaths[id] = path;
    return id;
}

// "/a/b" gives "/a"; "/a" and "/" both give "/".
std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root is a special case because its path already ends in a slash: "/" and "f" must give "/f",
// not "//f".
std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The first byte is the count, which must be 1 to maxLength. Refusing ".", ".." and "/" keeps the
// joined path directly inside its directory, and refusing a zero byte keeps c_str() from cutting
// the name short.
bool ValidName(const unsigned char* name, size_t maxLength) {
    if (!name || name[0] == 0 || name[0] > maxLength) return false;
    std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
    if (n == "." || n == "..") return false;
    return n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// The directory of (vRefNum, dirID); callers hold the lock.
OSErr DirectoryPath(int16_t vRefNum, int32_t dirID, std::string* out) {
    State& s = S();
    auto it = s.dirPaths.find(dirID);
    if (it == s.dirPaths.end()) {
        // The root can be used before any lookup has registered it; other IDs must have been
        // handed out by DirIdFor earlier.
        if (dirID != fsRtDirID) return dirNFErr;
        DirIdFor("/");
        it = s.dirPaths.find(dirID);
    }
    struct stat st;
    // Checked on each call, since the directory may have been removed or replaced after its ID was
    // given out.
    if (stat(it->second.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
    // The volume must match the device the directory is on now. This lookup also registers a
    // device not seen before.
    if (VolumeFor(st.st_dev, it->second) != vRefNum) return nsvErr;
    *out = it->second;
    return noErr;
}

OSErr SpecPath(const FSSpec* spec, std::string* out) {
    if (!ValidName(spec->name, 63)) return bdNamErr;
    std::string dir;
    OSErr err = DirectoryPath(spec->vRefNum, spec->parID, &dir);
    if (err) return err;
    *out = Join(dir, std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]));
    return noErr;
}

// "/d/f" keeps its resource fork in "/d/.f.rsrc".
std::string ResourcePath(const std::string& path) { return Join(Parent(path), "." + Leaf(path) + ".rsrc"); }

// Stores the highest byte first whatever the host's byte order, so 0x54455854 becomes the bytes 54
// 45 58 54. DecodeCode reverses this.
void EncodeCode(char* out, OSType code) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(code >> (24 - 8 * i)));
}
OSType DecodeCode(const char* in) {
    OSType code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(in[i]);
    return code;
}

// Callers hold the lock.
bool LoadInfo(const std::string& path, const struct stat& st, Info* info) {
    char raw[9];
    // The attribute counts only if it is exactly nine bytes: type, creator, flags. A missing value
    // or one of another size falls through to the copy in memory.
    if (getxattr(path.c_str(), kInfoAttribute, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw)) {
        info->type = DecodeCode(raw);
        info->creator = DecodeCode(raw + 4);
        info->flags = static_cast<uint8_t>(raw[8]);
        return true;
    }
    auto it = S().infos.find({st.st_dev, st.st_ino});
    // On false, info is left as it was, so callers that ignore the result work with the defaults
    // they set up.
    if (it == S().infos.end()) return false;
    *info = it->second;
    return true;
}

void StoreInfo(const std::string& path, const struct stat& st, const Info& info) {
    char raw[9];
    EncodeCode(raw, info.type);
    EncodeCode(raw + 4, info.creator);
    raw[8] = static_cast<char>(info.flags);
    // Once the attribute holds the information, the copy in memory is dropped so that it cannot go
    // stale. If the attribute cannot be written, the copy in memory lasts until the process ends.
    if (setxattr(path.c_str(), kInfoAttribute, raw, sizeof raw, 0) == 0)
        S().infos.erase({st.st_dev, st.st_ino});
    else
        S().infos[{st.st_dev, st.st_ino}] = info;
}

// A file with no stored information counts as unlocked.
bool IsLocked(const std::string& path, const struct stat& st) {
    Info info;
    return LoadInfo(path, st, &info) && (info.flags & 1);
}

bool MayWrite(const std::string& path, const struct stat& st) {
    // Tests just the owner's write bit. Whether this process may really write shows when OpenPath
    // calls open.
    return !IsLocked(path, st) && (st.st_mode & S_IWUSR);
}

bool ForkOpenOn(const struct stat& st) {
    for (const Fork& f : S().forks)
        if (f.open && f.device == st.st_dev && f.inode == st.st_ino) return true;
    return false;
}

int16_t AddFork(const Fork& fork) {
    State& s = S();
    for (size_t i = 0; i < s.forks.size(); ++i) {
        // The first closed slot is reused, so a reference number kept after its fork was closed
        // may later name a different fork.
        if (!s.forks[i].open) {
            s.forks[i] = fork;
            return static_cast<int16_t>(i + 1);
        }
    }
    // Reference numbers must fit in int16_t. Valid ones start at 1, which leaves 0 to mean that
    // the table is full.
    if (s.forks.size() >= 32767) return 0;
    s.forks.push_back(fork);
    return static_cast<int16_t>(s.forks.size());
}

// The pointer leads into the vector, so use it before AddFork can grow the table and before the
// lock is released.
Fork* FindFork(int16_t ref) {
    State& s = S();
    if (ref < 1 || static_cast<size_t>(ref) > s.forks.size() || !s.forks[ref - 1].open) return nullptr;
    return &s.forks[ref - 1];
}

OSErr OpenPath(const std::string& path, bool resource, int8_t permission, int16_t* forkRef) {
    struct stat st;
    // The data file is examined even when the resource fork is wanted: it must exist, and its lock
    // and mode decide about writing for both forks.
    if (stat(path.c_str(), &st) != 0) return FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return fnfErr;
    bool allowed = MayWrite(path, st);
    bool wantWrite = permission == fsWrPerm || permission == fsRdWrPerm;
    if (wantWrite && !allowed) return permErr;
    // fsCurPerm takes what it can get: writing if the file allows it, otherwise reading. An
    // explicit request to write was already refused above when not allowed.
    bool write = wantWrite || (permission == fsCurPerm && allowed);
    std::string target = resource ? ResourcePath(path) : path;
    // Only a resource fork opened for writing is created on demand; a missing data file stays an
    // error.
    int fd = open(target.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | (resource && write ? O_CREAT : 0), 0666);
    // The mode bits allowed writing but the system did not, for example on a read-only volume, so
    // fsCurPerm settles for reading.
    if (fd < 0 && write && permission == fsCurPerm && (errno == EACCES || errno == EROFS)) {
        write = false;
        fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // A missing resource fork opened for reading is not an error: fd stays -1, and the fork reads
    // as empty with size 0.
    if (fd < 0 && !(resource && errno == ENOENT)) return FromErrno(errno);
    // One writer per fork, across forks of this process and other processes:
    // a fork open for writing holds an exclusive advisory lock on its file
    // (flock's lock belongs to the open file, so two forks of one process
    // exclude each other too, and closing one leaves the other's lock).
    // Readers take no lock. A file system without locks lets every writer in.
    if (write && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        if (permission != fsCurPerm) return opWrErr;
        // Another writer holds the fork, so fsCurPerm falls back to a reader, which needs no lock.
        write = false;
        fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return FromErrno(errno);
    }
    // The descriptor now belongs to the table and FSCloseFork closes it. If no slot is left, it
    // must be closed here.
    int16_t ref = AddFork(Fork{fd, write, st.st_dev, st.st_ino, true});
    if (ref == 0) {
        if (fd >= 0) close(fd);
        return tmfoErr;
    }
    *forkRef = ref;
    return noErr;
}

} // namespace

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, const unsigned char* name, FSSpec* spec) {
    if (!ValidName(name, 63)) return bdNamErr;
    std::lock_guard<std::mutex> guard(S().lock);
    std::string dir;
    OSErr err = DirectoryPath(vRefNum, dirID, &dir);
    if (err) return err;
    // The spec is filled in before the existence test, so a caller that gets fnfErr can pass it on
    // to FSpCreate.
    spec->vRefNum = vRefNum;
    spec->parID = dirID;
    std::memset(spec->name, 0, sizeof spec->name);
    std::memcpy(spec->name, name, name[0] + 1u);
    struct stat st;
    std::string path = Join(dir, std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    // lstat looks at a symbolic link itself, so a link whose target is missing still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0 ? noErr : fnfErr;
}

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, int16_t) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    // O_EXCL turns an existing file into dupFNErr instead of opening it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // With O_CREAT, ENOENT points to the directory, not the file, so FromErrno's fnfErr would
    // mislead.
    if (fd < 0) return errno == ENOENT ? dirNFErr : FromErrno(errno);
    close(fd);
    struct stat st;
    // StoreInfo needs the device and inode as its key in case the information has to stay in
    // memory.
    if (stat(path.c_str(), &st) != 0) return FromErrno(errno);
    Info info;
    info.type = fileType;
    info.creator = creator;
    StoreInfo(path, st, info);
    return noErr;
}

OSErr FSpDelete(const FSSpec* spec) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    struct stat st;
    // lstat, because unlink removes a link itself and not its target.
    if (lstat(path.c_str(), &st) != 0) return fnfErr;
    if (IsLocked(path, st)) return fLckdErr;
    // A fork open in this process, data or resource, blocks the deletion; forks opened by other
    // processes are not seen here.
    if (ForkOpenOn(st)) return fBsyErr;
    if (unlink(path.c_str()) != 0) return FromErrno(errno);
    // The result is ignored because a file need not have a resource fork.
    unlink(ResourcePath(path).c_str());
    // The file system may give the inode number to a new file, which would otherwise inherit this
    // one's type, creator and lock.
    S().infos.erase({st.st_dev, st.st_ino});
    return noErr;
}

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fnfErr;
    Info kept;
    // Without stored information, type and creator are reported as 0 and the call still succeeds.
    LoadInfo(path, st, &kept);
    info->fdType = kept.type;
    info->fdCreator = kept.creator;
    info->fdFlags = 0;
    return noErr;
}

static OSErr SetLockBit(const FSSpec* spec, bool locked) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fnfErr;
    Info info;
    // Loaded first so that type, creator and the other flag bits survive the rewrite.
    LoadInfo(path, st, &info);
    info.flags = static_cast<uint8_t>(locked ? (info.flags | 1) : (info.flags & ~1));
    StoreInfo(path, st, info);
    return noErr;
}

OSErr FSpSetFLock(const FSSpec* spec) { return SetLockBit(spec, true); }
OSErr FSpRstFLock(const FSSpec* spec) { return SetLockBit(spec, false); }

OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return fnfErr;
    // A path as long as the buffer is refused too, since the terminating zero needs a byte.
    if (path.size() >= sizeof ref->path) return kMacPathTooLong;
    std::memcpy(ref->path, path.c_str(), path.size() + 1);
    return noErr;
}

// Takes no lock, as it touches none of the shared tables. realpath makes the path absolute and
// resolves links, whereas FSpMakeFSRef keeps a link's own path.
OSErr FSPathMakeRef(const uint8_t* path, FSRef* ref, bool* isDirectory) {
    if (!path || !*path) return fnfErr;
    char resolved[PATH_MAX];
    if (!realpath(reinterpret_cast<const char*>(path), resolved)) return FromErrno(errno);
    size_t n = std::strlen(resolved);
    if (n >= sizeof ref->path) return kMacPathTooLong;
    struct stat st;
    if (stat(resolved, &st) != 0) return FromErrno(errno);
    std::memcpy(ref->path, resolved, n + 1);
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return noErr;
}

OSErr FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t capacity) {
    size_t n = strnlen(ref->path, sizeof ref->path);
    // The capacity includes the terminating zero: a path of 4 bytes needs 5.
    if (n + 1 > capacity) return kMacPathTooLong;
    std::memcpy(path, ref->path, n + 1);
    return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfo* info) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path(ref->path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fnfErr;
    bool dir = S_ISDIR(st.st_mode);
    std::string parent = Parent(path);
    // This lookup can be what first registers a volume and its directories, whose numbers an
    // FSSpec then uses. A file passes its parent because Volume keeps a directory path.
    info->volume = VolumeFor(st.st_dev, dir ? path : parent);
    // Parent("/") is "/" again, so without this case the root would be its own parent.
    info->parentDirID = path == "/" ? 1 : DirIdFor(parent);
    info->nodeID = dir ? DirIdFor(path) : 0;
    info->nodeFlags = static_cast<uint16_t>((dir ? kFSNodeIsDirectoryMask : 0) |
                                            (!dir && IsLocked(path, st) ? kFSNodeLockedMask : 0));
    info->dataLogicalSize = dir ? 0 : static_cast<uint64_t>(st.st_size);
    return noErr;
}

// The path of a directory, joined with a leaf name. Without mustBeValid a
// missing or empty name means the directory itself; with it the name must be
// a valid leaf. The caller holds the stand-in's lock.
static OSErr PathInDirectory(int16_t vRefNum, int32_t dirID, const unsigned char* name, bool mustBeValid,
                             std::string* path) {
    OSErr err = DirectoryPath(vRefNum, dirID, path);
    if (err) return err;
    if (!mustBeValid && !(name && name[0])) return noErr;
    // Allows names up to 255 bytes, where an FSSpec's name stops at 63.
    if (!ValidName(name, 255)) return bdNamErr;
    *path = Join(*path, std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    return noErr;
}

OSErr PBGetCatInfoSync(CInfoPBRec* pb) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    // A negative index asks about the directory ioDirID itself and ignores the name; zero or more
    // requires a valid name inside it.
    bool named = pb->ioFDirIndex >= 0;
    OSErr err = PathInDirectory(pb->ioVRefNum, pb->ioDirID, named ? pb->ioNamePtr : nullptr, named, &path);
    struct stat st;
    if (!err && stat(path.c_str(), &st) != 0) err = fnfErr;
    // Set on failure as well as success. The output fields below change only on success.
    pb->ioResult = err;
    if (err) return err;
    bool isDir = S_ISDIR(st.st_mode);
    pb->ioFlAttrib = static_cast<uint8_t>((isDir ? kioFlAttribDirMask : 0) |
                                          (!isDir && IsLocked(path, st) ? kioFlAttribLockedMask : 0));
    pb->ioFlParID = path == "/" ? 1 : DirIdFor(Parent(path));
    pb->ioDrDirID = isDir ? DirIdFor(path) : 0;
    // The field has 32 bits, so a file of 3,000,000,000 bytes is reported as 2,147,483,647.
    pb->ioFlLgLen = isDir ? 0 : static_cast<int32_t>(st.st_size > INT32_MAX ? INT32_MAX : st.st_size);
    return noErr;
}

OSErr PBMakeFSRefSync(FSRefParam* pb) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    // The name is optional here; without one the reference is to the directory itself.
    OSErr err = PathInDirectory(pb->ioVRefNum, pb->ioDirID, pb->ioNamePtr, false, &path);
    struct stat st;
    if (!err && lstat(path.c_str(), &st) != 0) err = fnfErr;
    if (!err && path.size() >= sizeof pb->newRef->path) err = kMacPathTooLong;
    if (!err) std::memcpy(pb->newRef->path, path.c_str(), path.size() + 1);
    pb->ioResult = err;
    return err;
}

OSErr PBHGetVInfoSync(HVolumeParam* pb) {
    std::lock_guard<std::mutex> guard(S().lock);
    // Volumes are keyed by device, so finding one by number takes a scan. A volume is known only
    // after some path on it has been looked up.
    for (auto& entry : S().volumes) {
        const Volume& v = entry.second;
        if (v.refNum != pb->ioVRefNum) continue;
        struct statvfs fs;
        uint16_t attributes = 0;
        // The read-only state is asked of the system anew on each call; if statvfs fails, the
        // hardware lock is reported as off.
        if (statvfs(v.path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) attributes |= kVolumeHardwareLockMask;
        if (v.softwareLock) attributes |= kVolumeSoftwareLockMask;
        pb->ioVAtrb = attributes;
        pb->ioResult = noErr;
        return noErr;
    }
    pb->ioResult = nsvErr;
    return nsvErr;
}

// Changes what PBHGetVInfoSync reports and nothing else: opens and writes here do not consult it.
// An unknown volume number is ignored.
void MacSetVolumeSoftwareLock(int16_t vRefNum, bool locked) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto& entry : S().volumes)
        if (entry.second.refNum == vRefNum) entry.second.softwareLock = locked;
}

OSErr FSGetDataForkName(HFSUniStr255* name) {
    // The empty name stands for the data fork, and FSOpenFork reads a length of 0 the same way.
    name->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* name) {
    name->length = kResourceForkNameLength;
    std::memcpy(name->unicode, kResourceForkName, sizeof kResourceForkName);
    return noErr;
}

OSErr FSOpenFork(const FSRef* ref, uint16_t nameLength, const uint16_t* name, int8_t permission, int16_t* forkRef) {
    bool resource = false;
    // The length is tested first so that memcmp reads no further than the caller's 13 units.
    if (nameLength == kResourceForkNameLength && name &&
        std::memcmp(name, kResourceForkName, sizeof kResourceForkName) == 0)
        resource = true;
    else if (nameLength != 0)
        return errFSBadForkName;
    std::lock_guard<std::mutex> guard(S().lock);
    return OpenPath(ref->path, resource, permission, forkRef);
}

OSErr FSpOpenRF(const FSSpec* spec, int8_t permission, int16_t* forkRef) {
    std::lock_guard<std::mutex> guard(S().lock);
    std::string path;
    OSErr err = SpecPath(spec, &path);
    if (err) return err;
    return OpenPath(path, true, permission, forkRef);
}

namespace {

// The fault hook's plan and counts, under the stand-in's lock.
PlatformFaultPlan gFaultPlan;
PlatformFaultCounts gFaultCounts;

// Counts one call; the error it must fail with, or noErr.
OSErr CountFaultCall(PlatformFaultCall kind) {
    return static_cast<OSErr>(CountPlatformFaultCall(gFaultPlan, gFaultCounts, kind));
}

// counted is true for a write, which is already in the counts by then, and false for a size
// change.
bool ChangeDropped(bool counted) { return PlatformFaultDropsChange(gFaultPlan, gFaultCounts, counted); }

} // namespace

void SetPlatformFaultPlan(const PlatformFaultPlan* plan) {
    std::lock_guard<std::mutex> guard(S().lock);
    // A null plan restores the defaults, which inject no faults. The counts restart either way,
    // since a plan's call numbers are relative to this moment.
    gFaultPlan = plan ? *plan : PlatformFaultPlan{};
    gFaultCounts = PlatformFaultCounts{};
}

PlatformFaultCounts GetPlatformFaultCounts() {
    std::lock_guard<std::mutex> guard(S().lock);
    return gFaultCounts;
}

OSErr FSReadFork(int16_t forkRef, uint16_t positionMode, int64_t offset, uint32_t count, void* buffer,
                 uint32_t* actualCount) {
    if (actualCount) *actualCount = 0;
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    if (positionMode != fsFromStart) return paramErr;
    if (offset < 0) return posErr;
    // Comes after the argument checks, so a call refused by them does not use up a number in the
    // plan.
    if (OSErr fault = CountFaultCall(PlatformFaultCall::kRead)) return fault;
    uint32_t done = 0;
    // An empty fork with no file skips the loop: asking for 0 bytes succeeds, asking for more
    // gives eofErr.
    while (done < count && f->fd >= 0) {
        ssize_t got = pread(f->fd, static_cast<char*>(buffer) + done, count - done, offset + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (actualCount) *actualCount = done;
            return ioErr;
        }
        if (got == 0) break;
        done += static_cast<uint32_t>(got);
    }
    if (actualCount) *actualCount = done;
    // Running out of data still delivers what there was: 10 bytes asked of a 4-byte file give an
    // actual count of 4 and eofErr.
    return done == count ? noErr : eofErr;
}

OSErr FSWriteFork(int16_t forkRef, uint16_t positionMode, int64_t offset, uint32_t count, const void* buffer,
                  uint32_t* actualCount) {
    if (actualCount) *actualCount = 0;
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    if (positionMode != fsFromStart) return paramErr;
    if (offset < 0) return posErr;
    // Whether a fork may write was settled when it was opened, so locking the file afterwards does
    // not stop a fork already open.
    if (!f->writable || f->fd < 0) return wrPermErr;
    if (OSErr fault = CountFaultCall(PlatformFaultCall::kWrite)) return fault;
    // Must follow the counting above, which the test relies on. The caller is told that all bytes
    // were written.
    if (ChangeDropped(true)) {
        if (actualCount) *actualCount = count;
        return noErr;
    }
    // A shortened write still returns noErr: of 8 bytes, 7 are stored and reported, so just
    // actualCount reveals it.
    if (PlatformFaultShortensWrite(gFaultPlan, gFaultCounts) && count > 0) --count;
    uint32_t done = 0;
    while (done < count) {
        ssize_t put = pwrite(f->fd, static_cast<const char*>(buffer) + done, count - done, offset + done);
        if (put < 0) {
            if (errno == EINTR) continue;
            // Bytes stored before the error stay in the file and are reported.
            if (actualCount) *actualCount = done;
            return (errno == ENOSPC || errno == EDQUOT) ? dskFulErr : ioErr;
        }
        done += static_cast<uint32_t>(put);
    }
    if (actualCount) *actualCount = done;
    return noErr;
}

OSErr FSGetForkSize(int16_t forkRef, int64_t* size) {
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    if (f->fd < 0) {
        *size = 0;
        return noErr;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) return ioErr;
    *size = st.st_size;
    return noErr;
}

OSErr FSSetForkSize(int16_t forkRef, uint16_t positionMode, int64_t size) {
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    if (positionMode != fsFromStart) return paramErr;
    if (size < 0) return posErr;
    if (!f->writable || f->fd < 0) return wrPermErr;
    if (OSErr fault = CountFaultCall(PlatformFaultCall::kSizeChange)) return fault;
    if (ChangeDropped(false)) return noErr;
    // Growing the file fills the new part with zeros. A size beyond what the system allows is
    // reported as a full disk.
    if (ftruncate(f->fd, size) != 0) return (errno == ENOSPC || errno == EFBIG) ? dskFulErr : ioErr;
    return noErr;
}

OSErr FSFlushFork(int16_t forkRef) {
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    if (OSErr fault = CountFaultCall(PlatformFaultCall::kFlush)) return fault;
    // A fork opened for reading has nothing to flush, yet the call still counts in the fault plan.
    if (f->fd >= 0 && f->writable && fdatasync(f->fd) != 0) return ioErr;
    return noErr;
}

OSErr FSCloseFork(int16_t forkRef) {
    std::lock_guard<std::mutex> guard(S().lock);
    Fork* f = FindFork(forkRef);
    if (!f) return rfNumErr;
    // Closing the descriptor also gives up the writer's lock taken in OpenPath.
    if (f->fd >= 0) close(f->fd);
    // The slot stays in the table so that other reference numbers keep their meaning. Until
    // AddFork reuses it, this number gives rfNumErr.
    f->open = false;
    f->fd = -1;
    return noErr;
}
