#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "database/FBL_DataBase.h"
#include "platform-windows/FBL_SystemWin.h"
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

namespace {

constexpr char kChildVariable[] = "OSTROVANE_TEMP_CHILD";

// Runs this test program again, alone on the test of the name, with the
// variable naming where the child writes its answer; the shard variables
// of the test run are not passed on (they would leave the child no test).
// Returns the child's answer ("" when it wrote none).
std::string RunChildTest(const std::string& test, const std::string& answer) {
    char exe[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return std::string();
    DeleteFileA(answer.c_str());
    struct Variable {
        const char* name;
        std::string value;
        bool had;
    } saved[] = {{"GTEST_TOTAL_SHARDS", "", false}, {"GTEST_SHARD_INDEX", "", false}};
    for (Variable& v : saved) {
        char buffer[64];
        DWORD got = GetEnvironmentVariableA(v.name, buffer, sizeof buffer);
        v.had = got > 0 && got < sizeof buffer;
        if (v.had) v.value = buffer;
        SetEnvironmentVariableA(v.name, nullptr);
    }
    SetEnvironmentVariableA(kChildVariable, answer.c_str());
    std::string line = std::string("\"") + exe + "\" --gtest_filter=" + test;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    SetEnvironmentVariableA(kChildVariable, nullptr);
    for (const Variable& v : saved)
        if (v.had) SetEnvironmentVariableA(v.name, v.value.c_str());
    if (GetFileAttributesA(answer.c_str()) == INVALID_FILE_ATTRIBUTES) return std::string();
    std::vector<uint8_t> bytes = DiskBytes(answer);
    DeleteFileA(answer.c_str());
    return std::string(bytes.begin(), bytes.end());
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

// A process killed while it holds a temporary data file (a join's stages, a
// database's temporary file) leaves the file behind; the next process that
// makes one deletes the files of processes that no longer run, and nothing
// of a live one. The test runs itself again as the process that is killed
// (ended at once, nothing closed or deleted).
TEST_WITH_CACHES(FBL_TempFileWin, TemporaryFilesOfAnEndedProcessGoAtTheNextSweep) {
    if (const char* answer = std::getenv(kChildVariable)) {
        FBL_DataFile* file = FBL_CreateTemporaryDataFile(nullptr, 0, nullptr);
        FBL_EmbededFile stage(file, 0x80000000FFFB0001ull);
        stage.Create();
        stage.Open();
        WriteAt(stage, 0, Pattern(4000, 3));
        stage.Flush();
        const std::string path = file->GetPath().c_str();
        PutDiskBytes(answer, std::vector<uint8_t>(path.begin(), path.end()));
        TerminateProcess(GetCurrentProcess(), 0);
    }
    std::unique_ptr<FBL_DataFile> own(FBL_CreateTemporaryDataFile(nullptr, 0, nullptr));
    const std::string ownPath = own->GetPath().c_str();
    const std::string left =
        RunChildTest("FBL_TempFileWin.TemporaryFilesOfAnEndedProcessGoAtTheNextSweep", PathIn("temp-child-answer"));
    ASSERT_FALSE(left.empty()) << "the child named no file";
    EXPECT_NE(left, ownPath);
    EXPECT_TRUE(Exists(left)) << "the ended process left its file";
    EXPECT_GE(FBL_RemoveTemporaryFilesOfEndedProcesses(), 1u);
    EXPECT_FALSE(Exists(left));
    EXPECT_TRUE(Exists(ownPath)) << "this process's file stays";
    own->Close();
    own->Delete();
}
