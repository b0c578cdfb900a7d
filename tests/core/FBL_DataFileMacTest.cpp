// The data file on the Mac build: new files carry the creator code current
// at their creation and the type of their kind (Windows files carry neither).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/FBL_FileTypes.h"
#include "standins/mac/MacFiles.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

// Only Mac files carry a creator and a type.
TEST_WITH_CACHES(FBL_DataFile, NewFilesCarryTheCreatorCodeCurrentAtTheirCreation) {
    struct Restore {
        uint32_t code = FBL_GetCreatorCode();
        ~Restore() { FBL_SetCreatorCode(code); }
    } restore;
    EXPECT_EQ(FBL_GetCreatorCode(), fbl::kDefaultCreator);
    const struct {
        const char* name;
        uint32_t creator;
        uint32_t type;
        bool exclusive;
    } cases[] = {
        {"default creator", fbl::kDefaultCreator, fbl::kFileTypeData, false},
        {"changed creator", MacFourCC("Abcd"), fbl::kFileTypeDescription, false},
        {"changed creator, fresh name", MacFourCC("Wxyz"), fbl::kFileTypeBLOB, true},
        {"index type", MacFourCC("Ostr"), fbl::kFileTypeIndex, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FBL_SetCreatorCode(c.creator);
        std::remove(PathIn("creator.dat").c_str());
        FBL_DataFile file(SpecIn("creator.dat"), nullptr);
        if (c.exclusive)
            file.CreateExclusive(c.type, 1024, 0, 0);
        else
            file.Create(c.type, 1024, 0, 0);
        FInfo info;
        ASSERT_EQ(FSpGetFInfo(&file.GetSpec(), &info), noErr);
        EXPECT_EQ(info.fdCreator, c.creator);
        EXPECT_EQ(info.fdType, c.type);
    }
    // The temporary data file too.
    FBL_SetCreatorCode(MacFourCC("Tmpc"));
    std::unique_ptr<FBL_DataFile> temp(FBL_CreateTemporaryDataFile(nullptr, 0, nullptr));
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&temp->GetSpec(), &info), noErr);
    EXPECT_EQ(info.fdCreator, MacFourCC("Tmpc"));
    EXPECT_EQ(info.fdType, fbl::kFileTypeTemporary);
    temp->Close();
    temp->Delete();
}
