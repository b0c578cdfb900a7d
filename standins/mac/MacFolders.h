// Stand-in for the Mac Folder Manager: FindFolder for the temporary-items
// folder, over POSIX.
//
// Model. The temporary-items folder of the system disk is a folder private to
// this process: the first call that may create it makes a new directory with
// mkdtemp, mode 0700, named "ostrovane-items-XXXXXX" in $TMPDIR (when it
// names a directory) or else in /tmp. Nobody else can have chosen its name or
// put anything in it beforehand, and only its owner can reach it, so files
// made in it under names the engine picks cannot be planted or read by
// others. It stays the same folder for the life of the process and is
// removed at exit when it is empty. It is reached through the File Manager
// stand-in (MacFiles.h) like any other folder.
// Its name carries the process id ("ostrovane-items-<pid>-XXXXXX"): a
// process that died (killed, crashed) could not remove its folder and the
// temporary files in it, so whenever a folder is made, the folders of this
// name of processes that no longer exist, owned by this user, go with the
// files in them (RemoveFoldersOfEndedProcesses). A forked child is a process
// of its own: it makes a folder of its own rather than use (or remove at its
// exit) its parent's.
//
// What the engine relies on, call by call:
// - FindFolder(vRefNum, folderType, createFolder, foundVRefNum, foundDirID):
//   vRefNum must be kOnSystemDisk (nsvErr (-35) otherwise) and folderType
//   kTemporaryFolderType (fnfErr (-43) for any other type: the engine asks
//   for no other folder). Fills the volume and directory identifier of the
//   folder, for FSMakeFSSpec. With kDontCreateFolder, fnfErr when the folder
//   has not been made yet (or was removed); with kCreateFolder it is made
//   when missing. A folder that cannot be made gives the File Manager's code
//   for the cause (afpAccessDenied (-5000) for refused permission, dskFulErr
//   (-34), ioErr (-36) otherwise). The outputs are untouched on failure.
#ifndef OSTROVANE_STANDINS_MAC_FOLDERS_H
#define OSTROVANE_STANDINS_MAC_FOLDERS_H

#include <cstdint>

#include "standins/mac/MacFiles.h"

constexpr int16_t kOnSystemDisk = -32768;
constexpr OSType kTemporaryFolderType = MacFourCC("temp");
constexpr bool kCreateFolder = true;
constexpr bool kDontCreateFolder = false;

OSErr FindFolder(int16_t vRefNum, OSType folderType, bool createFolder, int16_t* foundVRefNum,
                 int32_t* foundDirID);

// Removes, from the folder in which temporary-items folders are made, every
// "ostrovane-items-<pid>-XXXXXX" directory of this user whose process no
// longer exists, with the plain files in it (a folder that holds anything
// else stays, as do links and folders of other users or of live processes).
// Returns the number of folders removed. FindFolder calls it when it makes a
// folder.
uint32_t RemoveFoldersOfEndedProcesses();

#endif
