// The database on the Mac build, whose files carry a creator: the open of
// another program's database stamps the files it makes with that program's
// creator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "standins/mac/MacFiles.h"
#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

uint32_t Creator(const std::string& path) { return FileCodesOf(path).creator; }

} // namespace

// Only Mac files carry a creator.
TEST_WITH_CACHES(FBL_DataBase, TheDescriptionFilesCreatorIsCurrentWhileTheDatabaseOpens) {
    DataBasePaths paths("creator.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 3, 0);
    }
    // Another program's database: its creator stamps the files its open makes.
    FSSpec spec = paths.Spec();
    std::vector<uint8_t> bytes = DiskBytes(paths.description);
    ASSERT_EQ(unlink(paths.description.c_str()), 0);
    ASSERT_EQ(FSpCreate(&spec, MacFourCC("ABCD"), MacFourCC("Odsc"), smSystemScript), noErr);
    PutDiskBytes(paths.description, bytes);
    ASSERT_EQ(Creator(paths.description), MacFourCC("ABCD"));

    RecordingDataBase db;
    db.Open(paths.Spec(), nullptr);
    EXPECT_EQ(db.creatorDuringOpen, MacFourCC("ABCD"));
    EXPECT_EQ(FBL_GetCreatorCode(), MacFourCC("OSTR")) << "restored after the open";
    db.Close();
    paths.RemoveAll();
}
