// The Windows build's names for the platform types of the contract
// (core/platform/FBL_Platform.h). The build chooses this header through
// OSTROVANE_PLATFORM_TYPES (core/CMakeLists.txt); portable code includes the
// contract, never this file.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_PLATFORMTYPESWIN_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_PLATFORMTYPESWIN_H

#include <cstdint>

// The record of a file is its path (platform-windows/FBL_FileWin.h).
struct FBL_FileSpecWin;
using FBL_FileSpec = FBL_FileSpecWin;

// The collation table is a locale identifier (platform-windows/FBL_SystemWin.h).
struct FBL_SortTableWin;
using FBL_SortTable = FBL_SortTableWin;

// The platform file, base of the data file (platform-windows/FBL_FileWin.h).
class FBL_FileWin;
using FBL_PlatformFile = FBL_FileWin;

// A file made exclusively that exists already fails with ERROR_FILE_EXISTS;
// a missing file is ERROR_FILE_NOT_FOUND.
constexpr int32_t kFBL_DuplicateFileName = 80;
constexpr int32_t kFBL_FileNotFound = 2;
// A change to a file opened read-only fails with ERROR_ACCESS_DENIED.
constexpr int32_t kFBL_NoWritePermission = 5;

#endif
