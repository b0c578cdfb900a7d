// The data file on the Mac build: new files carry the creator code current
// at their creation and the type of their kind (Windows files carry neither).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_FileTypes.h"
#include "core/FBL_EmbededFile.h"
#include "standins/mac/MacFiles.h"
#include "standins/mac/MacFolders.h"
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

namespace {

// The path of a file of the record (the temporary file's folder included).
std::string PathOfSpec(const FSSpec& spec) {
    FSRef ref;
    if (FSpMakeFSRef(&spec, &ref) != noErr) return std::string();
    uint8_t path[1024];
    if (FSRefMakePath(&ref, path, sizeof path) != noErr) return std::string();
    return reinterpret_cast<const char*>(path);
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs work in a forked child, which writes what it returns to the parent
// and then dies by SIGKILL, as a process killed in the middle of a join
// does (no destructor, no exit handler runs); returns what it wrote.
template <typename Work>
std::string InChildThatDies(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string said;
        try {
            said = work();
        } catch (...) {
        }
        ssize_t ignored = write(fds[1], said.data(), said.size());
        (void)ignored;
        close(fds[1]);
        raise(SIGKILL);
        _exit(1);
    }
    close(fds[1]);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);  // reaped: the process no longer exists
    return got;
}

} // namespace

// A process killed while it holds a temporary data file (a join's stages, a
// database's temporary file) leaves the file in its private folder; the
// next process that makes a temporary data file removes the folders of
// processes that no longer exist, and nothing of a live process.
TEST_WITH_CACHES(FBL_DataFile, TemporaryFilesOfAKilledProcessGoWhenTheNextProcessMakesOne) {
    // This process's own temporary file stays open throughout.
    std::unique_ptr<FBL_DataFile> own(FBL_CreateTemporaryDataFile(nullptr, 0, nullptr));
    const std::string ownPath = PathOfSpec(own->GetSpec());
    ASSERT_FALSE(ownPath.empty());

    // A live process other than this one, holding a temporary file until
    // told to go.
    int hold[2];
    int said[2];
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(said), 0);
    const pid_t live = fork();
    if (live == 0) {
        close(hold[1]);
        close(said[0]);
        std::string path;
        try {
            FBL_DataFile* file = FBL_CreateTemporaryDataFile(nullptr, 0, nullptr);
            path = PathOfSpec(file->GetSpec());
        } catch (...) {
        }
        path += "\n";
        ssize_t ignored = write(said[1], path.data(), path.size());
        (void)ignored;
        char c;
        ignored = read(hold[0], &c, 1);
        _exit(0);
    }
    close(hold[0]);
    close(said[1]);
    std::string livePath;
    char c;
    while (read(said[0], &c, 1) == 1 && c != '\n') livePath += c;
    close(said[0]);

    const std::string deadPath = InChildThatDies([] {
        FBL_DataFile* file = FBL_CreateTemporaryDataFile(nullptr, 0, nullptr);
        const std::vector<uint8_t> bytes(4000, 0x5A);
        FBL_EmbededFile stage(file, 0x80000000FFFB0001ull);
        stage.Create();
        stage.Open();
        stage.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        stage.Flush();
        return PathOfSpec(file->GetSpec());
    });
    ASSERT_FALSE(deadPath.empty());
    ASSERT_FALSE(livePath.empty());
    const std::string deadFolder = deadPath.substr(0, deadPath.rfind('/'));
    const std::string liveFolder = livePath.substr(0, livePath.rfind('/'));
    EXPECT_NE(deadFolder, ownPath.substr(0, ownPath.rfind('/')));
    EXPECT_NE(deadFolder, liveFolder);
    EXPECT_TRUE(Exists(deadPath)) << "the killed process left its file";

    // The next process that makes a temporary file clears up.
    const std::string nextPath = InChildThatDies([] {
        std::unique_ptr<FBL_DataFile> file(FBL_CreateTemporaryDataFile(nullptr, 0, nullptr));
        return PathOfSpec(file->GetSpec());
    });
    EXPECT_FALSE(nextPath.empty());
    EXPECT_FALSE(Exists(deadPath));
    EXPECT_FALSE(Exists(deadFolder));
    EXPECT_TRUE(Exists(ownPath)) << "this process's file stays";
    EXPECT_TRUE(Exists(livePath)) << "a live process's file stays";

    // The live process goes: its file would go with the next sweep too, once
    // it no longer exists (the last child above left its own behind).
    close(hold[1]);
    int status = 0;
    waitpid(live, &status, 0);
    EXPECT_GE(RemoveFoldersOfEndedProcesses(), 2u);
    EXPECT_FALSE(Exists(livePath));
    EXPECT_FALSE(Exists(nextPath.substr(0, nextPath.rfind('/'))));
    EXPECT_TRUE(Exists(ownPath));
    own->Close();
    own->Delete();
}
