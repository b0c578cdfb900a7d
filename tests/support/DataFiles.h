// The engine caches for the length of a test or benchmark, and a data file
// made afresh in the test folder.
#ifndef OSTROVANE_TESTS_SUPPORT_DATAFILES_H
#define OSTROVANE_TESTS_SUPPORT_DATAFILES_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"

namespace fbl_test {

// The two engine caches from construction to destruction; by default the
// main one as small as the engine allows, so that larger files leave it.
class EngineCaches {
public:
    explicit EngineCaches(uint32_t mainSize = kFBL_MinCacheSize) { CreateEngineCaches(mainSize); }
    EngineCaches(const EngineCaches&) = delete;
    EngineCaches& operator=(const EngineCaches&) = delete;
    ~EngineCaches();
};

// A data file of the name made afresh in the test folder (creator code
// "Odat", four files-table slots to begin with) and opened. The engine
// caches must outlive it.
struct OpenDataFile {
    OpenDataFile(const std::string& name, uint32_t segmentSize, uint8_t order, FBL_DataFileOwner* owner = nullptr);
    // Closes (a clean close) and opens a new object over the same file.
    void Reopen(FBL_DataFileOwner* owner = nullptr);

    std::string path;
    std::unique_ptr<FBL_DataFile> file;
};

} // namespace fbl_test

#endif
