/*
 * Finds the Mac temporary-items folder and checks a temporary file in it: TemporaryFolder gives
 * the path, volume and folder id that ExpectTemporaryFileIn later holds against the file's record
 * and the folder's mode.
 */
#include "tests/database/FBL_DataBasePlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/platform/FBL_PlatformFile.h"
#include "standins/mac/MacFiles.h"
#include "standins/mac/MacFolders.h"

namespace fbl_test {

const bool kTemporaryFileTakesDatabaseName = true;

std::string TemporaryFolder(int16_t* volume, int32_t* dirID) {
    EXPECT_EQ(FindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, volume, dirID), noErr);
    FSRef ref;
    // Turns the volume and folder id into an FSRef, the form FSRefMakePath needs.
    FSRefParam pb{};
    pb.ioVRefNum = *volume;
    pb.ioDirID = *dirID;
    pb.newRef = &ref;
    EXPECT_EQ(PBMakeFSRefSync(&pb), noErr);
    uint8_t path[1024];
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    return reinterpret_cast<const char*>(path);
}

void ExpectTemporaryFileIn(const FBL_FileSpec& spec, const std::string& folder, int16_t volume, int32_t dirID,
                           const std::string& leaf) {
    // A Pascal string: byte 0 is the length and the text starts at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]), leaf);
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdType, MacFourCC("Otmp"));
    EXPECT_EQ(info.fdCreator, MacFourCC("OSTR"));
    EXPECT_EQ(spec.vRefNum, volume);
    EXPECT_EQ(spec.parID, dirID);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file-type bits: 040700 becomes 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace fbl_test
