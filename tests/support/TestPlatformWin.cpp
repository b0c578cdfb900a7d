// The Windows build's side of tests/support/TestPlatform.h and of the file
// lock of TempFolder.h.
#include "tests/support/TestPlatform.h"

#include <windows.h>

#include <stdexcept>

#include "platform-windows/FBL_FileWin.h"
#include "platform-windows/FBL_FileWinHook.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

const bool kFilesCarryCodes = false;
const bool kImportsForkedFiles = false;
const bool kSortResourceLanguages = false;
const bool kDescriptionTakesExtension = true;

bool SetFileLocked(const FBL_FileSpec& spec, bool locked) {
    DWORD attributes = GetFileAttributesA(spec.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes = locked ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    return SetFileAttributesA(spec.path, attributes) != 0;
}

FileCodes FileCodesOf(const FBL_FileSpec& spec) {
    (void)spec;
    throw std::runtime_error("Windows files carry no creator or type");
}

FileCodes FileCodesOf(const std::string& path) {
    (void)path;
    throw std::runtime_error("Windows files carry no creator or type");
}

EngineResourcesOpen::EngineResourcesOpen() : mOpen(true) {}

EngineResourcesOpen::~EngineResourcesOpen() = default;

FBL_FileSpec MakeForkedFile(const std::string& name, const std::vector<uint8_t>& data,
                            const std::vector<uint8_t>* resource) {
    (void)data;
    (void)resource;
    throw std::runtime_error("Windows files have no forks: " + name);
}

void LetTestsReadOpenFiles() { FBL_SetFileWinReadSharing(true); }

} // namespace fbl_test
