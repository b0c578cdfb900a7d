/*
 * Manages the lifetime of the engine caches and of a freshly created data file.
 */
#include "tests/support/DataFiles.h"

#include "core/platform/FBL_File_MacPaths.h"
#include "tests/support/TempFolder.h"

namespace fbl_test {

EngineCaches::~EngineCaches() {
    try {
        // An exception leaving a destructor would terminate the program, so it is swallowed.
        DestroyEngineCaches();
    } catch (...) {
    }
}

OpenDataFile::OpenDataFile(const std::string& name, uint32_t segmentSize, uint8_t order, FBL_DataFileOwner* owner)
    : path(PathIn(name)), file(new FBL_DataFile(SpecIn(name), owner)) {
    file->Create(MacFourCC("Odat"), segmentSize, 4, order);
    file->Open();
}

void OpenDataFile::Reopen(FBL_DataFileOwner* owner) {
    // The spec is copied first because the reset destroys its source, and the old object must be
    // gone before the file is opened again.
    FSSpec spec = file->GetSpec();
    file.reset();
    file.reset(new FBL_DataFile(spec, owner));
    file->Open();
}

} // namespace fbl_test
