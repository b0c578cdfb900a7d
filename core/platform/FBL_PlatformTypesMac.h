// The Mac build's names for the platform types of the contract
// (core/platform/FBL_Platform.h). The build chooses this header through
// OSTROVANE_PLATFORM_TYPES (core/CMakeLists.txt); portable code includes the
// contract, never this file.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_PLATFORMTYPESMAC_H
#define OSTROVANE_CORE_PLATFORM_FBL_PLATFORMTYPESMAC_H

#include <cstdint>

// The platform's record of a file: a folder and a length-prefixed leaf name
// of at most 63 bytes (the File Manager's FSSpec).
struct FSSpec;
using FBL_FileSpec = FSSpec;

// One collation table of a language: plain data, copied by value (the
// International Utilities' 'itl2' sort resource).
struct MacSortTable;
using FBL_SortTable = MacSortTable;

// The platform file, base of the data file (core/platform/FBL_File_Mac.h).
class FBL_FileMacOS;
using FBL_PlatformFile = FBL_FileMacOS;

// The platform's error number when a file to be made exclusively exists
// already (the File Manager's dupFNErr).
constexpr int32_t kFBL_DuplicateFileName = -48;
// The platform's error number for a file that does not exist (the File
// Manager's fnfErr).
constexpr int32_t kFBL_FileNotFound = -43;
// The platform's error number for a change to a read-only file (the File
// Manager's wrPermErr).
constexpr int32_t kFBL_NoWritePermission = -61;

#endif
