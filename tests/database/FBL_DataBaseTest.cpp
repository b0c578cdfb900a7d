#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "database/FBL_DataBase.h"
#include "standins/mac/MacFolders.h"
#include "tests/core/FBL_DataFileSupport.h"

using namespace fbl_test;

namespace {

// Sets the file roles as the database's Create and Open will.
class TestDataBase : public FBL_DataBase {
public:
    void SetFiles(FBL_DataFile* description, FBL_DataFile* index) {
        mDescriptionFile = description;
        mDataFile = description;
        mIndexFile = index;
        UpdateReadOnly();
    }
    void ForceReadOnly(bool on) { mReadOnly = on ? 1 : 0; }
    using FBL_DataBase::DeleteTempFile;
};

void SetLocked(const std::string& name, bool locked) {
    FSSpec spec = SpecIn(name);
    if (locked)
        ASSERT_EQ(FSpSetFLock(&spec), noErr);
    else
        FSpRstFLock(&spec);
}

// A database of two data files: the description file (creator's value 6)
// and a separate index file, read-only when asked.
struct TwoFiles {
    TwoFiles(const std::string& base, bool readOnlyIndex)
        : descriptionName(base + ".oxd"), indexName(base + ".ind") {
        SetLocked(indexName, false);
        description.reset(new FBL_DataFile(SpecIn(descriptionName), &db));
        description->Create(MacFourCC("Odsc"), 4096, 6, fbl::kBigEndianMark);
        description->Open();
        index.reset(new FBL_DataFile(SpecIn(indexName), &db));
        index->Create(MacFourCC("Otmp"), 4096, 6, fbl::kBigEndianMark);
        if (readOnlyIndex) SetLocked(indexName, true);
        index->Open();
        db.SetFiles(description.get(), index.get());
    }
    ~TwoFiles() {
        db.DeleteTempFile();
        index.reset();
        description.reset();
        SetLocked(indexName, false);
    }
    std::string descriptionName;
    std::string indexName;
    TestDataBase db;
    std::unique_ptr<FBL_DataFile> description;
    std::unique_ptr<FBL_DataFile> index;
};

std::string TemporaryFolder(int16_t* volume, int32_t* dirID) {
    EXPECT_EQ(FindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, volume, dirID), noErr);
    FSRef ref;
    FSRefParam pb{};
    pb.ioVRefNum = *volume;
    pb.ioDirID = *dirID;
    pb.newRef = &ref;
    EXPECT_EQ(PBMakeFSRefSync(&pb), noErr);
    uint8_t path[1024];
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    return reinterpret_cast<const char*>(path);
}

std::string NameOf(const FBL_DataFile& file) {
    const unsigned char* name = file.GetSpec().name;
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

} // namespace

TEST(FBL_DataBase, TheIndexFileOfAWritableDatabaseHoldsTheTemporaryFiles) {
    EngineCaches caches;
    TwoFiles files("writable", false);
    EXPECT_TRUE(files.db.IsOpen());
    EXPECT_FALSE(files.db.IsReadOnly());
    EXPECT_EQ(files.db.CreateTempFile(false), files.index.get());
    EXPECT_EQ(files.db.CreateTempFile(true), files.index.get());
    EXPECT_EQ(files.db.GetTempFile(), nullptr);
}

TEST(FBL_DataBase, AReadOnlyIndexFileGivesAFreshFileInThePrivateTemporaryFolder) {
    EngineCaches caches;
    TwoFiles files("readonly", true);
    ASSERT_TRUE(files.index->IsReadOnly());
    EXPECT_EQ(files.db.CreateTempFile(false), files.index.get()) << "index structures stay in the index file";
    FBL_DataFile* temp = files.db.CreateTempFile(true);
    ASSERT_NE(temp, nullptr);
    EXPECT_NE(temp, files.index.get());
    EXPECT_EQ(files.db.CreateTempFile(true), temp) << "made once";
    EXPECT_TRUE(temp->IsOpen());
    EXPECT_FALSE(temp->IsReadOnly());
    EXPECT_EQ(temp->GetOwner(), &files.db);
    const FBL_DataFileHeader& h = temp->GetHeader();
    EXPECT_EQ(h.mSegmentSize, 32768u);
    EXPECT_EQ(h.mCreatorValue, 6u);
    EXPECT_EQ(h.mByteOrder, fbl::kHostByteOrder);
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&temp->GetSpec(), &info), noErr);
    EXPECT_EQ(info.fdType, MacFourCC("Otmp"));
    EXPECT_EQ(info.fdCreator, MacFourCC("OSTR"));

    int16_t volume = 0;
    int32_t dirID = 0;
    std::string folder = TemporaryFolder(&volume, &dirID);
    EXPECT_EQ(temp->GetSpec().vRefNum, volume);
    EXPECT_EQ(temp->GetSpec().parID, dirID);
    EXPECT_EQ(NameOf(*temp), "readonly.oxd");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Temporary embedded files live there.
    {
        FBL_EmbededFile f(files.index.get(), 0x0000000100030001ull | FBL_EmbededFile::kTemporaryBit);
        f.ReattachDataFile();
        EXPECT_EQ(f.GetDataFile(), temp);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(5000, 1));
        EXPECT_EQ(ReadAt(f, 0, 5000), Pattern(5000, 1));
        f.Close();
    }
    FSSpec spec = temp->GetSpec();
    files.db.DeleteTempFile();
    EXPECT_EQ(files.db.GetTempFile(), nullptr);
    EXPECT_EQ(FSpGetFInfo(&spec, &info), fnfErr) << "deleted from disk";
}

TEST(FBL_DataBase, AFileStandingUnderTheTemporaryNameIsNeitherDeletedNorOpened) {
    EngineCaches caches;
    int16_t volume = 0;
    int32_t dirID = 0;
    std::string folder = TemporaryFolder(&volume, &dirID);
    std::string planted = folder + "/planted.oxd";
    std::vector<uint8_t> bytes = Pattern(3000, 9);
    PutDiskBytes(planted, bytes);
    {
        TwoFiles files("planted", true);
        FBL_DataFile* temp = files.db.CreateTempFile(true);
        ASSERT_NE(temp, nullptr);
        EXPECT_EQ(NameOf(*temp), "planted.oxd 1");
        EXPECT_EQ(DiskBytes(planted), bytes);
    }
    EXPECT_EQ(DiskBytes(planted), bytes) << "still there after the temporary file went";
    unlink(planted.c_str());
}

TEST(FBL_DataBase, FlushWritesEverythingBackUnlessTheDatabaseIsReadOnly) {
    EngineCaches caches;
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        TwoFiles files(readOnly ? "flush-ro" : "flush", false);
        FBL_EmbededFile f(files.description.get(), 0x0000000100030001ull);
        f.Create();
        f.Open();
        WriteAt(f, 0, Pattern(3000, 2));
        ASSERT_TRUE(f.GetFirstBlock()->IsModified());
        files.db.ForceReadOnly(readOnly);
        files.db.Flush();
        bool anyModified = false;
        for (FBL_Block* b = f.GetFirstBlock(); b; b = b->GetFileNext()) anyModified = anyModified || b->IsModified();
        for (FBL_Block* b = files.description->GetFilesTable()->GetFirstBlock(); b; b = b->GetFileNext())
            anyModified = anyModified || b->IsModified();
        EXPECT_EQ(anyModified, readOnly);
        files.db.ForceReadOnly(false);
        f.Close();
    }
}
