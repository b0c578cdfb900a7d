// Windows system services beyond the platform contract
// (core/platform/FBL_Platform.h): the physical memory and the cache bound
// made from it, the date settings of a locale, the locale identifiers of the
// language names, the field type names.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_SYSTEMWIN_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_SYSTEMWIN_H

#include <cstdint>

#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

// The collation table of a Windows language: its locale identifier.
struct FBL_SortTableWin {
    uint32_t locale;
};

// The total physical memory in bytes, read in 64 bits and saturated at
// 0xFFFFFFFF.
uint32_t GetPhysicalMemory();
// The cache bound P of a physical memory size: the size saturated at
// 0xFFFFFFFF, divided by 8, and never below the smallest main cache
// (102,400 bytes), so that no machine gets an empty cache.
uint32_t FBL_CacheBoundOfMemory(uint64_t physicalBytes);

// The date order and separators of a locale, each value read with room for
// one character and its terminator; a query that fails (or answers more
// than one character) gives 0, "none given". True when any query answered.
bool FBL_DateSettingsOfLocale(uint32_t locale, FBL_SystemDateSettings* out);

// The Windows locale identifier of a language name of the map (47 names,
// byte-exact), 0 for "ASCII" and any other name.
uint32_t FBL_LocaleOfLanguage(const char* name);

// The name of a field type code ("" for a code without one) and the code of
// a name (fbl::kNoFieldType for a name that is none), the same names as the
// Mac build: 29 is named "Long Double" but read back from "LDouble", "ID"
// reads back as 30.
FBL_String GetFieldTypeName(int32_t typeCode);
int32_t GetFieldTypeByName(const FBL_String& name);

// Deletes the temporary data files ("Ost<process id>-<n>.tmp" in the
// system's temporary folder, FBL_TemporaryFileSpec) of processes that no
// longer run, as a process killed in the middle of a join leaves them;
// files of live processes, and any other file, stay. Returns the number
// deleted. The first temporary file a process makes calls it.
uint32_t FBL_RemoveTemporaryFilesOfEndedProcesses();

#endif
