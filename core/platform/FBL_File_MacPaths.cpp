/*
 * Converts between POSIX paths and FSSpec records, and answers lock and catalogue questions about
 * files. PathToFileSpec resolves the folder part to a volume and directory through GetDirectoryID,
 * then joins the leaf name to it; SpecToPath goes the other way through MakeFileRef. Functions
 * that return an OSErr leave the error to the caller, while IsVolumeLocked, FileSpecWithName and
 * FBL_TemporaryFileSpec raise it.
 */
#include "core/platform/FBL_File_MacPaths.h"

#include <cstring>

#include "core/FBL_Exception.h"
#include "standins/mac/MacFolders.h"

bool IsVolumeLocked(const FSSpec& spec) {
    HVolumeParam pb{};
    pb.ioVRefNum = spec.vRefNum;
    OSErr err = PBHGetVInfoSync(&pb);
    if (err) throw xFBL_Exception(err);
    return (pb.ioVAtrb & (kVolumeHardwareLockMask | kVolumeSoftwareLockMask)) != 0;
}

OSErr GetCatalogInfo(int16_t volume, int32_t dirID, const unsigned char* name, CInfoPBRec* record) {
    *record = CInfoPBRec{};
    record->ioVRefNum = volume;
    record->ioDirID = dirID;
    record->ioNamePtr = name;
    // Index -1 asks for the directory given by dirID itself, and 0 looks the item up by name. The
    // null test must come before the length byte is read.
    record->ioFDirIndex = (!name || name[0] == 0) ? -1 : 0;
    return PBGetCatInfoSync(record);
}

OSErr GetDirectoryID(int16_t volume, int32_t dirID, const unsigned char* name, int32_t* outID, bool* isDirectory) {
    CInfoPBRec pb;
    OSErr err = GetCatalogInfo(volume, dirID, name, &pb);
    if (err) return err;
    *isDirectory = (pb.ioFlAttrib & kioFlAttribDirMask) != 0;
    *outID = *isDirectory ? pb.ioDrDirID : pb.ioFlParID;
    return noErr;
}

OSErr IsFileLocked(int16_t volume, int32_t dirID, const unsigned char* name) {
    CInfoPBRec pb;
    OSErr err = GetCatalogInfo(volume, dirID, name, &pb);
    // Lookup errors share the return value with the lock state, so a caller that compares with
    // fLckdErr alone takes a failed lookup as not locked.
    if (err) return err;
    return (pb.ioFlAttrib & kioFlAttribLockedMask) ? fLckdErr : noErr;
}

OSErr IsFileLocked(const FSSpec& spec) { return IsFileLocked(spec.vRefNum, spec.parID, spec.name); }

OSErr MakeFileRef(int16_t volume, int32_t dirID, const unsigned char* name, FSRef* ref) {
    FSRefParam pb{};
    pb.ioVRefNum = volume;
    pb.ioDirID = dirID;
    pb.ioNamePtr = name;
    pb.newRef = ref;
    return PBMakeFSRefSync(&pb);
}

uint32_t FBL_FileCreatorOf(const FBL_FileSpec& spec, uint32_t fallback) {
    FInfo info;
    return FSpGetFInfo(&spec, &info) == noErr ? info.fdCreator : fallback;
}

// The result points into the path given and lives no longer than it. A path that ends in '/' gives
// an empty leaf.
const char* LeafName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

OSErr PathToFileSpec(const char* path, FSSpec* spec) {
    const char* leaf = LeafName(path);
    size_t leafLength = std::strlen(leaf);
    if (leafLength == 0 || leafLength > 63) return bdNamErr;
    // The folder part: before the last '/'; "/" for a path right under the
    // root; the current directory for a bare name.
    size_t folderLength = leaf == path ? 0 : static_cast<size_t>(leaf - path) - 1;
    // For "/a/b.txt" the leaf starts at offset 3, so the folder length is 2 and the folder "/a".
    // For "/b.txt" the length is 0, which would give an empty folder without the "/" case.
    FBL_String folder;
    if (leaf == path)
        folder = ".";
    else if (folderLength == 0)
        folder = "/";
    else
        folder.Assign(path, static_cast<uint32_t>(folderLength));

    FSRef folderRef;
    OSErr err = FSPathMakeRef(reinterpret_cast<const uint8_t*>(folder.c_str()), &folderRef, nullptr);
    if (err) return err;
    FSCatalogInfo info;
    err = FSGetCatalogInfo(&folderRef, &info);
    if (err) return err;
    int32_t dirID = 0;
    bool isDirectory = false;
    // The null name makes the lookup describe the node itself, so isDirectory tells whether the
    // folder part really is a folder.
    err = GetDirectoryID(info.volume, info.nodeID, nullptr, &dirID, &isDirectory);
    if (err) return err;
    // A folder part that names a file must not turn into its parent folder.
    if (!isDirectory) return dirNFErr;

    unsigned char name[256];
    name[0] = static_cast<unsigned char>(leafLength);
    std::memcpy(name + 1, leaf, leafLength);
    err = FSMakeFSSpec(info.volume, dirID, name, spec);
    // A file that does not exist yet is a valid FSSpec.
    return err == fnfErr ? noErr : err;
}

OSErr SpecToPath(int16_t volume, int32_t dirID, const unsigned char* name, char* buffer, uint32_t capacity) {
    FSRef ref;
    OSErr err = MakeFileRef(volume, dirID, name, &ref);
    if (err) return err;
    return FSRefMakePath(&ref, reinterpret_cast<uint8_t*>(buffer), capacity);
}

void FileSpecWithName(const FSSpec& spec, FSSpec* out, const char* name) {
    size_t n = std::strlen(name);
    // Checked before out is touched, so a name that is too long leaves it unchanged.
    if (n > 63) throw xFBL_Exception(bdNamErr);
    *out = spec;
    // Clears the copied name, so that no tail of a longer old name stays behind a shorter new one.
    std::memset(out->name, 0, sizeof out->name);
    out->name[0] = static_cast<unsigned char>(n);
    std::memcpy(out->name + 1, name, n);
}

bool FBL_TemporaryFileSpec(const unsigned char* name, FSSpec* spec) {
    int16_t volume = 0;
    int32_t folder = 0;
    OSErr err = FindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &volume, &folder);
    if (err != noErr) throw xFBL_Exception(err);
    err = FSMakeFSSpec(volume, folder, name, spec);
    if (err == noErr) return false;  // a file of the name exists
    // Not found is the wanted result here: the name is free, and spec can be used to create the
    // file.
    if (err != fnfErr) throw xFBL_Exception(err);
    return true;
}

// A Mac file is told by its type, not its name: the description file keeps
// the name it was given.
bool FBL_DescriptionFileTakesExtension() { return false; }
