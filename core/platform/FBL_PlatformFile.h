// The platform file of the build, the base of the data file: FBL_FileMacOS
// (core/platform/FBL_File_Mac.h) on the Mac build, FBL_FileWin
// (platform-windows/FBL_FileWin.h) on the Windows build.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_PLATFORMFILE_H
#define OSTROVANE_CORE_PLATFORM_FBL_PLATFORMFILE_H

#include "core/platform/FBL_Platform.h"

#if defined(_WIN32)
#include "platform-windows/FBL_FileWin.h"
using FBL_PlatformFile = FBL_FileWin;
#else
#include "core/platform/FBL_File_Mac.h"
using FBL_PlatformFile = FBL_FileMacOS;
#endif

#endif
