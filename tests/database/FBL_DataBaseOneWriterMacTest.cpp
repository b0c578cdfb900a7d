// One writer per database on the Mac build: the File Manager's stand-in
// refuses a second write open of a fork, in this process or another.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

// The Mac build opens every file with the best access it can have: a
// database another object or process holds open for writing opens
// read-only, and every change through it is refused at once with the
// read-only error, none left for the cache's write-backs to lose. (The
// Windows build shares no writable file: such an open fails.)
namespace {

const uint64_t kDataID = 0x0000000100030001ull;
const uint64_t kNewID = 0x0000000100050001ull;

// What the second opener sees and may do: 0 when everything is as it must
// be, else the number of the first check that failed.
int SecondOpener(const DataBasePaths& paths) {
    RecordingDataBase second;
    second.Open(paths.Spec(), nullptr);
    if (!second.IsReadOnly()) return 1;
    if (!second.GetDescriptionFile()->IsReadOnly() || !second.GetDataFile()->IsReadOnly()) return 2;
    if (GetEmbedded(second.GetDataFile(), kDataID) != Pattern(3000, 1)) return 3;
    if (CodeOf([&] { PutEmbedded(second.GetDataFile(), kNewID, Pattern(500, 7)); }) != kFBL_NoWritePermission)
        return 4;
    if (CodeOf([&] { second.StoreKeyHash(nullptr, "taken"); }) != kFBL_NoWritePermission) return 5;
    second.Flush();
    second.Close();
    return 0;
}

} // namespace

TEST(FBL_DataBaseOneWriter, ASecondObjectOpensADatabaseHeldForWritingReadOnly) {
    EngineCaches caches;
    DataBasePaths paths("onewriter.oxd");
    MakeDataBase(paths, 0, nullptr);
    RecordingDataBase first;
    first.Open(paths.Spec(), nullptr);
    EXPECT_FALSE(first.IsReadOnly());
    first.Flush();
    Snapshot before = TakeSnapshot(paths);
    EXPECT_EQ(SecondOpener(paths), 0);
    ExpectSameFiles(before, TakeSnapshot(paths));
    // The writer goes on writing; once it has closed, a new opener writes.
    PutEmbedded(first.GetDataFile(), kNewID, Pattern(800, 4));
    first.Close();
    RecordingDataBase third;
    third.Open(paths.Spec(), nullptr);
    EXPECT_FALSE(third.IsReadOnly());
    EXPECT_EQ(GetEmbedded(third.GetDataFile(), kNewID), Pattern(800, 4));
    third.Close();
    paths.RemoveAll();
}

TEST(FBL_DataBaseOneWriter, AnotherProcessOpensADatabaseHeldForWritingReadOnly) {
    EngineCaches caches;
    DataBasePaths paths("onewriterproc.oxd");
    MakeDataBase(paths, 0, nullptr);
    RecordingDataBase first;
    first.Open(paths.Spec(), nullptr);
    // Nothing of the writer's left in the cache that the child inherits.
    first.Flush();
    Snapshot before = TakeSnapshot(paths);
    pid_t pid = fork();
    if (pid == 0) {
        int status = 90;
        try {
            status = SecondOpener(paths);
        } catch (...) {
        }
        _exit(status);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed in the other process";
    ExpectSameFiles(before, TakeSnapshot(paths));
    first.Close();
    paths.RemoveAll();
}
