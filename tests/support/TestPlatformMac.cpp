// The Mac build's side of tests/support/TestPlatform.h and of the file lock
// of TempFolder.h, over the stand-ins of standins/mac/.
#include "tests/support/TestPlatform.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "standins/mac/MacFiles.h"
#include "standins/mac/MacResources.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

// The header's extern declarations give these constants external linkage; without them a
// namespace-scope const would stay local to this file and the tests would not link.
const bool kFilesCarryCodes = true;
const bool kImportsForkedFiles = true;
const bool kSortResourceLanguages = true;
const bool kDescriptionTakesExtension = false;

// A failed call comes back as false, not as an exception.
bool SetFileLocked(const FBL_FileSpec& spec, bool locked) {
    return (locked ? FSpSetFLock(&spec) : FSpRstFLock(&spec)) == noErr;
}

FileCodes FileCodesOf(const FBL_FileSpec& spec) {
    FInfo info{};
    OSErr err = FSpGetFInfo(&spec, &info);
    if (err != noErr) throw std::runtime_error("FSpGetFInfo failed: " + std::to_string(err));
    return FileCodes{info.fdCreator, info.fdType};
}

// Resolves the path to a file record first, so a bad path and a failed FSpGetFInfo throw different
// messages.
FileCodes FileCodesOf(const std::string& path) {
    FSSpec spec;
    OSErr err = PathToFileSpec(path.c_str(), &spec);
    if (err != noErr) throw std::runtime_error("no file record for " + path + ": " + std::to_string(err));
    return FileCodesOf(spec);
}

EngineResourcesOpen::EngineResourcesOpen() {
    mRef = MacOpenResFile("Ostrovane Engine");
    // A reference of 0 or below, such as -1, counts as not opened, and the destructor then closes
    // nothing.
    mOpen = mRef > 0;
}

EngineResourcesOpen::~EngineResourcesOpen() {
    if (mOpen) MacCloseResFile(mRef);
}

FBL_FileSpec MakeForkedFile(const std::string& name, const std::vector<uint8_t>& data,
                            const std::vector<uint8_t>* resource) {
    FSSpec spec = SpecIn(name);
    // The result is ignored since there may be no old file; one that remains makes FSpCreate fail
    // and throw.
    FSpDelete(&spec);
    OSErr err = FSpCreate(&spec, MacFourCC("ttxt"), MacFourCC("TEXT"), smSystemScript);
    if (err != noErr) throw std::runtime_error("FSpCreate failed: " + std::to_string(err));
    PutDiskBytes(PathIn(name), data);
    // The stand-in keeps a resource fork beside the file.
    if (resource) PutDiskBytes(TestDir() + "/." + name + ".rsrc", *resource);
    return spec;
}

void LetTestsReadOpenFiles() {}

// A nonzero exit or a shell that cannot start (-1) both give false.
bool RunHostShell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string HostPath(const std::string& path) { return path; }

} // namespace fbl_test
