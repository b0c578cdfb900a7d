// The platform file of the build, the base of the data file: FBL_FileMacOS
// (core/platform/FBL_File_Mac.h) on the Mac build, FBL_FileWin
// (platform-windows/FBL_FileWin.h) on the Windows build. The contract names
// the class (FBL_PlatformFile); this header gives its definition, from the
// header the build names in OSTROVANE_PLATFORM_FILE (core/CMakeLists.txt).
#ifndef OSTROVANE_CORE_PLATFORM_FBL_PLATFORMFILE_H
#define OSTROVANE_CORE_PLATFORM_FBL_PLATFORMFILE_H

#include "core/platform/FBL_Platform.h"

#include OSTROVANE_PLATFORM_FILE

#endif
