#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "database/FBL_DataBase.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

// A database over a description file and an index file made read-only.
class ReadOnlyIndexDataBase : public FBL_DataBase {
public:
    explicit ReadOnlyIndexDataBase(const std::string& base) {
        for (const std::string& name : {base + ".oxd", base + ".ind"}) SetFileLocked(SpecIn(name), false);
        mDescription.reset(new FBL_DataFile(SpecIn(base + ".oxd"), this));
        mDescription->Create(fbl::kFileTypeDescription, 4096, 6, fbl::kLittleEndianMark);
        mDescription->Open();
        mIndex.reset(new FBL_DataFile(SpecIn(base + ".ind"), this));
        mIndex->Create(fbl::kFileTypeIndex, 4096, 6, fbl::kLittleEndianMark);
        EXPECT_TRUE(SetFileLocked(SpecIn(base + ".ind"), true));
        mIndex->Open();
        mDescriptionFile = mDescription.get();
        mDataFile = mDescription.get();
        mIndexFile = mIndex.get();
        UpdateReadOnly();
        mIndexName = base + ".ind";
    }
    ~ReadOnlyIndexDataBase() override {
        DeleteTempFile();
        mDescriptionFile = mDataFile = mIndexFile = nullptr;
        mIndex.reset();
        mDescription.reset();
        SetFileLocked(SpecIn(mIndexName), false);
    }
    using FBL_DataBase::DeleteTempFile;
    FBL_DataFile* Index() const { return mIndex.get(); }

    // No schema: the test only asks for the temporary file.
    void CreateSystemTables(bool) override {}
    void LoadSchema() override {}
    void StoreSchema() override {}

private:
    std::unique_ptr<FBL_DataFile> mDescription;
    std::unique_ptr<FBL_DataFile> mIndex;
    std::string mIndexName;
};

std::string TempFolder() {
    char folder[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof folder, folder);
    EXPECT_GT(n, 0u);
    return std::string(folder, n);
}

} // namespace

TEST_WITH_CACHES(FBL_TempFileWin, AReadOnlyDatabaseGetsAFreshTemporaryFileThatItsCloseDeletes) {
    ReadOnlyIndexDataBase db("winreadonly");
    ASSERT_TRUE(db.Index()->IsReadOnly());
    FBL_DataFile* temp = db.CreateTempFile(true);
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp, db.Index());
    EXPECT_EQ(db.CreateTempFile(true), temp) << "made once";
    EXPECT_TRUE(temp->IsOpen());
    EXPECT_FALSE(temp->IsReadOnly());
    EXPECT_EQ(temp->GetHeader().mSegmentSize, 32768u);
    EXPECT_EQ(temp->GetHeader().mCreatorValue, 6u);
    std::string path = temp->GetPath().c_str();
    std::string folder = TempFolder();
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0) << path << " is in " << folder;
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    {
        FBL_EmbededFile f(db.Index(), 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit);
        f.ReattachDataFile();
        EXPECT_EQ(f.GetDataFile(), temp);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(5000, 1));
        EXPECT_EQ(ReadAll(f, 0, 5000), Pattern(5000, 1));
        f.Close();
    }
    db.DeleteTempFile();
    EXPECT_EQ(db.GetTempFile(), nullptr);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "deleted from disk";
}

TEST_WITH_CACHES(FBL_TempFileWin, AFileStandingUnderTheTemporaryNameIsLeftAlone) {
    std::string planted = TempFolder() + "winplanted.oxd";
    PutDiskBytes(planted, Pattern(3000, 9));
    {
        ReadOnlyIndexDataBase db("winplanted");
        FBL_DataFile* temp = db.CreateTempFile(true);
        ASSERT_NE(temp, nullptr);
        EXPECT_NE(std::string(temp->GetPath().c_str()), planted);
        EXPECT_EQ(DiskBytes(planted), Pattern(3000, 9)) << "neither deleted nor opened";
    }
    EXPECT_EQ(DiskBytes(planted), Pattern(3000, 9));
    DeleteFileA(planted.c_str());
}

TEST(FBL_TempFileWin, TheNameComesFromTheSystemsUniqueNameService) {
    // The system's service names it in the temporary folder with the
    // three-letter prefix, whatever the database is called; two databases
    // get two names.
    EngineCaches caches;
    ReadOnlyIndexDataBase first("winunique1");
    ReadOnlyIndexDataBase second("winunique2");
    std::string a = first.CreateTempFile(true)->GetPath().c_str();
    std::string b = second.CreateTempFile(true)->GetPath().c_str();
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b}) {
        std::string folder = TempFolder();
        ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << path;
        std::string leaf = path.substr(folder.size());
        EXPECT_EQ(leaf.compare(0, 3, "Ost"), 0) << leaf;
        EXPECT_EQ(leaf.find("winunique"), std::string::npos) << leaf;
        EXPECT_EQ(_stricmp(leaf.substr(leaf.size() - 4).c_str(), ".tmp"), 0) << leaf;
    }
}
