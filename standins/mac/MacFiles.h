// Stand-in for the Mac File Manager: FSSpec records, file references,
// data and resource forks, catalogue and volume information, over POSIX files.
//
// Model. A volume is one mounted POSIX file system (one per device number),
// numbered -1, -2, ... in the order they are first seen. A directory
// identifier names one directory by its absolute path; identifiers are handed
// out as directories are first seen (the root directory is 2) and stay valid
// for the process. An FSSpec is volume, parent directory
// identifier and a length-prefixed leaf name of at most 63 bytes; the name
// bytes are used unchanged as the POSIX name and may not hold '/' or NUL nor
// be "." or "..". A file reference (FSRef) names an existing item by path.
// Every call returns 0 (noErr) on success or one of the Mac error codes below.
//
// Creator and file type are kept in the extended attribute
// "user.ostrovane.finderinfo" (eight characters: type then creator, and one
// flag byte holding the locked bit); where the file system keeps no extended
// attributes they are kept for the life of the process instead. The resource
// fork of "name" is the sibling file ".name.rsrc".
//
// Permissions. A file may be written when it is not locked (FSpSetFLock) and
// its owner-write mode bit is set; this holds for every user, root included,
// so that the rule is the same on every machine.
//
// What the engine relies on, call by call:
// - FSMakeFSSpec(vol, dir, name, spec): fills spec from the directory and the
//   name; 0 when the item exists, fnfErr (-43) when it does not (spec filled
//   all the same), dirNFErr (-120) for an unknown directory, nsvErr (-35) for
//   a directory of another volume, bdNamErr (-37) for an empty name, a name
//   longer than 63 bytes or holding '/' (spec untouched).
// - FSpCreate(spec, creator, type, script): makes a new empty file with that
//   creator and type; dupFNErr (-48) when it exists, dirNFErr when the folder
//   is gone, afpAccessDenied (-5000) when the folder refuses.
// - FSpDelete(spec): deletes the file and its resource fork and Finder
//   information; fnfErr when absent, fLckdErr (-45) when locked, fBsyErr (-47)
//   while a fork of it is open.
// - FSpGetFInfo(spec, info): type and creator given at creation; fnfErr.
// - FSpSetFLock / FSpRstFLock(spec): sets or clears the locked attribute.
// - FSpMakeFSRef(spec, ref): fnfErr when the item does not exist.
// - FSPathMakeRef(path, ref, isDirectory): resolves a POSIX path (relative
//   paths from the current directory); fnfErr when it does not exist.
// - FSRefMakePath(ref, buffer, capacity): the absolute path, NUL-terminated;
//   kMacPathTooLong when it does not fit.
// - FSGetCatalogInfo(ref, info): volume, parent directory, node identifier
//   (the directory identifier of a directory, 0 for a file), node flags
//   (kFSNodeLockedMask, kFSNodeIsDirectoryMask) and the data fork's 64-bit
//   logical length.
// - PBGetCatInfoSync(pb): catalogue information of the item named by
//   (ioVRefNum, ioDirID, ioNamePtr), or of the directory ioDirID itself when
//   ioFDirIndex < 0: attributes (bit 0 locked, bit 4 directory), parent
//   identifier, own directory identifier (directories), data fork length as
//   a 32-bit signed value (files above 2 GB read as 0x7FFFFFFF).
// - PBMakeFSRefSync(pb): a reference from (volume, directory, name); an empty
//   name names the directory itself; fnfErr when the item does not exist.
// - PBHGetVInfoSync(pb): attributes of volume ioVRefNum: bit 15 (hardware
//   lock) when it is mounted read-only, bit 7 (software lock) when set with
//   MacSetVolumeSoftwareLock; nsvErr for an unknown volume.
// - FSGetDataForkName / FSGetResourceForkName: the names FSOpenFork takes.
// - FSOpenFork(ref, nameLength, name, permission, forkRef): opens a fork.
//   fsRdPerm reads only; fsWrPerm and fsRdWrPerm need write permission
//   (permErr (-54) without it) and a fork that no other fork, of this process
//   or another, holds open for writing (opWrErr (-49) otherwise: the writer
//   holds an advisory lock on the file); fsCurPerm opens for writing when
//   both allow it and for reading otherwise. Fork reference numbers are > 0.
// - FSpOpenRF(spec, permission, forkRef): the same for the resource fork; a
//   file without one has an empty resource fork.
// - FSReadFork(fork, fsFromStart, offset, count, buffer, actual): reads count
//   bytes; eofErr (-39) with *actual < count when the fork ends first.
// - FSWriteFork(fork, fsFromStart, offset, count, buffer, actual): writes all
//   count bytes, extending the fork; wrPermErr (-61) when the fork was opened
//   without write access (nothing written), dskFulErr (-34) when the disk is
//   full, ioErr (-36) for any other failure.
// - FSGetForkSize(fork, size), FSSetForkSize(fork, fsFromStart, size): the
//   fork's 64-bit length; setting it needs write access (wrPermErr).
// - FSFlushFork(fork): pushes the fork's data to the disk.
// - FSCloseFork(fork): rfNumErr (-51) for a reference that is not open.
// Calls taking a position mode accept fsFromStart only (paramErr otherwise).
#ifndef OSTROVANE_STANDINS_MAC_FILES_H
#define OSTROVANE_STANDINS_MAC_FILES_H

#include <cstdint>

#include "standins/PlatformFaultPlan.h"

using OSErr = int16_t;
using OSType = uint32_t;

// A four-character code from its text, first character in the high byte.
constexpr OSType MacFourCC(const char (&code)[5]) {
    return (OSType{static_cast<uint8_t>(code[0])} << 24) | (OSType{static_cast<uint8_t>(code[1])} << 16) |
           (OSType{static_cast<uint8_t>(code[2])} << 8) | OSType{static_cast<uint8_t>(code[3])};
}

constexpr OSErr noErr = 0;
constexpr OSErr dskFulErr = -34;
constexpr OSErr nsvErr = -35;
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;
constexpr OSErr eofErr = -39;
constexpr OSErr posErr = -40;
constexpr OSErr tmfoErr = -42;
constexpr OSErr fnfErr = -43;
constexpr OSErr fLckdErr = -45;
constexpr OSErr fBsyErr = -47;
constexpr OSErr opWrErr = -49;
constexpr OSErr dupFNErr = -48;
constexpr OSErr paramErr = -50;
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr wrPermErr = -61;
constexpr OSErr dirNFErr = -120;
constexpr OSErr errFSBadForkName = -1401;
constexpr OSErr kMacPathTooLong = -2110;
constexpr OSErr afpAccessDenied = -5000;

// Fork permissions and position mode.
enum : int8_t { fsCurPerm = 0, fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };
enum : uint16_t { fsFromStart = 1 };

constexpr int32_t fsRtDirID = 2;      // the root directory
constexpr int16_t smSystemScript = -1;

// Catalogue attribute bits (PBGetCatInfoSync) and node flags (FSGetCatalogInfo).
constexpr uint8_t kioFlAttribLockedMask = 0x01;
constexpr uint8_t kioFlAttribDirMask = 0x10;
constexpr uint16_t kFSNodeLockedMask = 0x0001;
constexpr uint16_t kFSNodeIsDirectoryMask = 0x0010;
// Volume attribute bits (PBHGetVInfoSync).
constexpr uint16_t kVolumeHardwareLockMask = 0x8000;
constexpr uint16_t kVolumeSoftwareLockMask = 0x0080;

struct FSSpec {
    int16_t vRefNum;
    int32_t parID;
    unsigned char name[64];  // length byte, then at most 63 bytes
};

// Opaque to the engine.
struct FSRef {
    char path[1024];
};

struct HFSUniStr255 {
    uint16_t length;
    uint16_t unicode[255];
};

struct FInfo {
    OSType fdType;
    OSType fdCreator;
    uint16_t fdFlags;
};

struct FSCatalogInfo {
    int16_t volume;
    int32_t parentDirID;
    int32_t nodeID;
    uint16_t nodeFlags;
    uint64_t dataLogicalSize;
};

struct CInfoPBRec {
    int16_t ioVRefNum;                 // in
    int32_t ioDirID;                   // in: the parent directory (or the directory itself)
    const unsigned char* ioNamePtr;    // in: length-prefixed name; null or empty with ioFDirIndex < 0
    int16_t ioFDirIndex;               // in: 0 by name, < 0 the directory ioDirID itself
    uint8_t ioFlAttrib;                // out
    int32_t ioFlParID;                 // out
    int32_t ioDrDirID;                 // out: a directory's own identifier
    int32_t ioFlLgLen;                 // out: data fork length of a file
    OSErr ioResult;                    // out
};

struct FSRefParam {
    int16_t ioVRefNum;                 // in
    int32_t ioDirID;                   // in
    const unsigned char* ioNamePtr;    // in: length-prefixed name, may be empty
    FSRef* newRef;                     // out
    OSErr ioResult;                    // out
};

struct HVolumeParam {
    int16_t ioVRefNum;                 // in
    uint16_t ioVAtrb;                  // out
    OSErr ioResult;                    // out
};

OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, const unsigned char* name, FSSpec* spec);
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, int16_t scriptTag);
OSErr FSpDelete(const FSSpec* spec);
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
OSErr FSpSetFLock(const FSSpec* spec);
OSErr FSpRstFLock(const FSSpec* spec);
OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref);
OSErr FSPathMakeRef(const uint8_t* path, FSRef* ref, bool* isDirectory);
OSErr FSRefMakePath(const FSRef* ref, uint8_t* path, uint32_t capacity);
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfo* info);
OSErr PBGetCatInfoSync(CInfoPBRec* pb);
OSErr PBMakeFSRefSync(FSRefParam* pb);
OSErr PBHGetVInfoSync(HVolumeParam* pb);

OSErr FSGetDataForkName(HFSUniStr255* name);
OSErr FSGetResourceForkName(HFSUniStr255* name);
OSErr FSOpenFork(const FSRef* ref, uint16_t nameLength, const uint16_t* name, int8_t permission, int16_t* forkRef);
OSErr FSpOpenRF(const FSSpec* spec, int8_t permission, int16_t* forkRef);
OSErr FSReadFork(int16_t forkRef, uint16_t positionMode, int64_t offset, uint32_t count, void* buffer,
                 uint32_t* actualCount);
OSErr FSWriteFork(int16_t forkRef, uint16_t positionMode, int64_t offset, uint32_t count, const void* buffer,
                  uint32_t* actualCount);
OSErr FSGetForkSize(int16_t forkRef, int64_t* size);
OSErr FSSetForkSize(int16_t forkRef, uint16_t positionMode, int64_t size);
OSErr FSFlushFork(int16_t forkRef);
OSErr FSCloseFork(int16_t forkRef);

// Test hook: sets or clears the software-lock attribute of a volume.
void MacSetVolumeSoftwareLock(int16_t vRefNum, bool locked);

// Test hook: fault injection under every fork of the process is the
// stand-in's SetPlatformFaultPlan (standins/PlatformFaultPlan.h).

#endif
