// The folder test programs and benchmarks keep their files in, names in it,
// and whole files read and written as bytes.
#ifndef OSTROVANE_TESTS_SUPPORT_TEMPFOLDER_H
#define OSTROVANE_TESTS_SUPPORT_TEMPFOLDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/FBL_PlatformFile.h"

namespace fbl_test {

// The folder: OSTROVANE_TEST_TMP (created with its parents), else a fresh
// folder under the system's temporary folder made on first use.
const std::string& TestDir();

// The path of a file of the name in the folder.
std::string PathIn(const std::string& name);

// The file record of a path in the folder; throws std::runtime_error when
// the path cannot be named.
FBL_FileSpec SpecIn(const std::string& name);

// Locks the file of the record (it then opens read-only) or unlocks it: the
// Mac build's file lock, the Windows build's read-only attribute
// (tests/support/TestPlatformMac.cpp, TestPlatformWin.cpp). True on success.
bool SetFileLocked(const FBL_FileSpec& spec, bool locked);

// The path of a file of the source tree, from its root ("tests/core/...").
std::string SourcePath(const std::string& relative);

// The whole content of a file (empty when it cannot be read).
std::vector<uint8_t> DiskBytes(const std::string& path);
// Replaces the whole content of a file.
void PutDiskBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace fbl_test

#endif
