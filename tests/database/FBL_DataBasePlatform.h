// The database tests' checks that differ by platform: the folder temporary
// files go to and where a temporary file stands in it. CMake builds
// FBL_DataBasePlatformMac.cpp on the Mac build and FBL_DataBasePlatformWin.cpp
// on the Windows build into the database tests.
#ifndef OSTROVANE_TESTS_DATABASE_FBL_DATABASEPLATFORM_H
#define OSTROVANE_TESTS_DATABASE_FBL_DATABASEPLATFORM_H

#include <cstdint>
#include <string>

#include "core/platform/FBL_Platform.h"

namespace fbl_test {

// The folder temporary files go to: the Mac build's temporary-items folder
// (its volume and folder id too), the Windows build's temporary directory
// (without its closing separator; volume and folder id 0).
std::string TemporaryFolder(int16_t* volume, int32_t* dirID);

// Expects the temporary file of the record to stand in the folder (as
// TemporaryFolder gave it): on the Mac build under the leaf name (the
// database's), by its volume and folder id, with type 'Otmp' and creator
// 'OSTR' and the folder private to its owner (mode 0700); on the Windows
// build under a unique name from the system's temporary-file service, with
// its three-letter prefix "Ost".
void ExpectTemporaryFileIn(const FBL_FileSpec& spec, const std::string& folder, int16_t volume, int32_t dirID,
                           const std::string& leaf);

// Whether the temporary file bears the database's name, numbered when that
// name is taken (the Mac build), or a unique name from the system's service
// (the Windows build).
extern const bool kTemporaryFileTakesDatabaseName;

} // namespace fbl_test

#endif
