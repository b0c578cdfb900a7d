/*
 * Checks the temporary items folder lookup against the real file system: the volume and directory
 * ID that FindFolder returns are turned into a path and inspected with stat. The first test needs
 * a process in which nothing has yet made the folder, since its opening lookup must fail before
 * the creating one succeeds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "standins/mac/MacFiles.h"
#include "standins/mac/MacFolders.h"

namespace {

std::string FolderPath(int16_t volume, int32_t dirID) {
    FSRef ref;
    FSRefParam pb{};
    pb.ioVRefNum = volume;
    pb.ioDirID = dirID;
    // With no name given, the volume and directory ID alone identify the folder.
    pb.ioNamePtr = nullptr;
    pb.newRef = &ref;
    EXPECT_EQ(PBMakeFSRefSync(&pb), noErr);
    uint8_t path[1024];
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    return reinterpret_cast<const char*>(path);
}

} // namespace

TEST(MacFolders, TheTemporaryItemsFolderIsMadeOnceAndIsPrivate) {
    int16_t volume = 0, again = 0;
    int32_t dirID = 0, againID = 0;
    // Nothing has asked for it yet in this program.
    EXPECT_EQ(FindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &volume, &dirID), fnfErr);
    EXPECT_EQ(dirID, 0) << "outputs untouched on failure";
    ASSERT_EQ(FindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &volume, &dirID), noErr);
    // Asking without the create flag shows that the folder persists and keeps its ID.
    ASSERT_EQ(FindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &again, &againID), noErr);
    EXPECT_EQ(again, volume);
    EXPECT_EQ(againID, dirID);

    std::string path = FolderPath(volume, dirID);
    EXPECT_NE(path.find("/ostrovane-items-"), std::string::npos) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the nine permission bits, so group and others must have none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // Files are made in it through the File Manager like anywhere else.
    const unsigned char name[] = "\x04item";
    FSSpec spec;
    // The spec is filled in even when the file is absent, and FSpCreate uses it next.
    EXPECT_EQ(FSMakeFSSpec(volume, dirID, name, &spec), fnfErr);
    ASSERT_EQ(FSpCreate(&spec, MacFourCC("OSTR"), MacFourCC("Otmp"), smSystemScript), noErr);
    EXPECT_EQ(FSpCreate(&spec, MacFourCC("OSTR"), MacFourCC("Otmp"), smSystemScript), dupFNErr);
    EXPECT_EQ(FSpDelete(&spec), noErr);
}

TEST(MacFolders, OnlyTheTemporaryFolderOfTheSystemDiskIsKnown) {
    struct Case {
        int16_t volume;
        OSType type;
        OSErr result;
    } cases[] = {{-1, kTemporaryFolderType, nsvErr}, {kOnSystemDisk, MacFourCC("extn"), fnfErr}};
    for (const Case& c : cases) {
        // 7 is a marker: a failed lookup must leave both outputs as they were.
        int16_t volume = 7;
        int32_t dirID = 7;
        EXPECT_EQ(FindFolder(c.volume, c.type, kCreateFolder, &volume, &dirID), c.result);
        EXPECT_EQ(volume, 7);
        EXPECT_EQ(dirID, 7);
    }
}
