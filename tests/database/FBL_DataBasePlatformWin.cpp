/*
 * Gives the Windows temporary directory without closing separators and checks by path text alone
 * that a temporary file stands directly in it.
 */
#include "tests/database/FBL_DataBasePlatform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/platform/FBL_PlatformFile.h"

namespace fbl_test {

const bool kTemporaryFileTakesDatabaseName = false;

std::string TemporaryFolder(int16_t* volume, int32_t* dirID) {
    std::string path = std::filesystem::temp_directory_path().string();
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    *volume = 0;
    *dirID = 0;
    return path;
}

void ExpectTemporaryFileIn(const FBL_FileSpec& spec, const std::string& folder, int16_t volume, int32_t dirID,
                           const std::string& leaf) {
    (void)volume;
    (void)dirID;
    const std::string path = spec.path;
    // The added 1 counts the separator: for the 7 characters of "C:\Temp" the first 8 must match,
    // and the leaf name starts at index 8.
    EXPECT_EQ(path.substr(0, folder.size() + 1), folder + "\\");
    (void)leaf;
    EXPECT_EQ(path.substr(folder.size() + 1, 3), "Ost");
    EXPECT_EQ(path.find_first_of("\\/", folder.size() + 1), std::string::npos);
}

} // namespace fbl_test
