// What tests need of the build's platform beyond the contract, under one
// name on every build: whether files carry codes, the engine's resource file,
// files with two forks, the languages of sort resources, the description
// file's name. CMake links TestPlatformMac.cpp on the Mac build and
// TestPlatformWin.cpp on the Windows build, so that no test switches on the
// platform itself.
#ifndef OSTROVANE_TESTS_SUPPORT_TESTPLATFORM_H
#define OSTROVANE_TESTS_SUPPORT_TESTPLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/FBL_Platform.h"

namespace fbl_test {

// Whether the platform's files carry a creator and a type code (the Mac
// build's do, the Windows build's carry neither).
extern const bool kFilesCarryCodes;

struct FileCodes {
    uint32_t creator = 0;
    uint32_t type = 0;
};
// The codes of a file; throws std::runtime_error when the file cannot be
// asked, or the platform's files carry none.
FileCodes FileCodesOf(const FBL_FileSpec& spec);
FileCodes FileCodesOf(const std::string& path);

// The engine's string lists (FBL_InstallEngineResources) made searchable
// while this lives: the Mac build reads a resource file only while it is
// open, the Windows build's installed lists are always searched.
class EngineResourcesOpen {
public:
    EngineResourcesOpen();
    ~EngineResourcesOpen();
    EngineResourcesOpen(const EngineResourcesOpen&) = delete;
    EngineResourcesOpen& operator=(const EngineResourcesOpen&) = delete;
    // False when the resource file could not be opened.
    bool IsOpen() const { return mOpen; }

private:
    bool mOpen = false;
    int16_t mRef = 0;
};

// Whether the platform imports whole files with their two forks
// (FBL_OpenImportFile; the Windows build's import is not built).
extern const bool kImportsForkedFiles;
// Makes a file of the name in the test folder (an old one deleted first),
// of creator 'ttxt' and type 'TEXT', with the data fork and, when resource is
// given, a resource fork. Throws std::runtime_error where files have no
// forks or the file cannot be made.
FBL_FileSpec MakeForkedFile(const std::string& name, const std::vector<uint8_t>& data,
                            const std::vector<uint8_t>* resource);

// Whether the languages of sort tables are the Mac build's sort resources
// (Latin languages with their tables, languages by resource number).
extern const bool kSortResourceLanguages;

// Whether a database's description file is always named its base name plus
// ".oxd" (the Windows build) or keeps the given name (the Mac build).
extern const bool kDescriptionTakesExtension;

// Lets the tests read the bytes of files the engine holds open for writing:
// the Windows build's writable files share nothing otherwise; the Mac
// build's never keep readers out.
void LetTestsReadOpenFiles();

// Runs a command line of the POSIX shell of the machine that runs the tests
// (under wine, the machine outside it), as tools such as djpeg are reached;
// true when it exits with 0. REQUIRES: no double quote in the command.
bool RunHostShell(const std::string& command);
// A path of the test folder as that shell names it.
std::string HostPath(const std::string& path);

} // namespace fbl_test

#endif
