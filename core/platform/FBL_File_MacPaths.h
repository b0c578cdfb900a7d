// File-system queries and POSIX path helpers of the Mac build. The command
// layer and the public API turn the paths they receive into file
// FSSpec records with these; the platform file uses the queries at open.
#ifndef OSTROVANE_CORE_PLATFORM_FBL_FILE_MACPATHS_H
#define OSTROVANE_CORE_PLATFORM_FBL_FILE_MACPATHS_H

#include <cstdint>

#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"
#include "standins/mac/MacFiles.h"

// True when the file's volume is locked in hardware (bit 15) or software
// (bit 7); failures of the volume query are raised.
bool IsVolumeLocked(const FSSpec& spec);
// Catalogue information of the named item, or of the directory itself when
// the name is empty or null.
OSErr GetCatalogInfo(int16_t volume, int32_t dirID, const unsigned char* name, CInfoPBRec* record);
// Whether the item is a directory, and its own identifier (a directory) or
// its parent's (a file).
OSErr GetDirectoryID(int16_t volume, int32_t dirID, const unsigned char* name, int32_t* outID, bool* isDirectory);
// The catalogue error, else -45 when the item is locked, else 0.
OSErr IsFileLocked(int16_t volume, int32_t dirID, const unsigned char* name);
OSErr IsFileLocked(const FSSpec& spec);
OSErr MakeFileRef(int16_t volume, int32_t dirID, const unsigned char* name, FSRef* ref);

// PathToFileSpec (dirNFErr -120 when the folder part names a file, bdNamErr
// -37 for a bad leaf name), FileSpecWithName (-37), LeafName and
// FBL_TemporaryFileSpec are declared in core/platform/FBL_Platform.h.
// The POSIX path of an existing item into the buffer.
OSErr SpecToPath(int16_t volume, int32_t dirID, const unsigned char* name, char* buffer, uint32_t capacity);

#endif
