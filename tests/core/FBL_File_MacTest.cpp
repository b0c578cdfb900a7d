/*
 * Runs the Mac OS file class and its path helpers against real files in a test folder. A name
 * becomes an FSSpec, the file object gets a cache, creates the file and opens it; Open also
 * decides whether the file is read-only. Closing does not discard cached changes, so a length or
 * content check may be answered from the cache unless the test flushes, or uses a second file
 * object with a cache of its own. Locks, permissions and the current directory are changed outside
 * the file object, so the tests put them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/FBL_Cache.h"
#include "core/platform/FBL_File_Mac.h"
#include "core/platform/FBL_File_MacPaths.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

FSSpec SpecOf(const std::string& name) {
    FSSpec spec;
    // The file itself need not exist, only its folder. EXPECT is used because the ASSERT macros
    // return without a value and cannot stand in a function that returns one.
    OSErr err = PathToFileSpec((TestDir() + "/" + name).c_str(), &spec);
    EXPECT_EQ(err, noErr) << name;
    return spec;
}

// A new empty file of that name, in its own cache.
struct PlatformFixture {
    // Create leaves the file closed, so each test opens it itself. The cache member comes before
    // the file, so it is still there when the file's destructor flushes.
    explicit PlatformFixture(const std::string& name) : cache(1048576), file(SpecOf(name)) {
        file.SetCache(&cache);
        file.Create(MacFourCC("OSTR"), MacFourCC("Odat"));
    }
    // Opens are counted, so a test that stops early may leave more than one to undo.
    ~PlatformFixture() {
        while (file.IsOpen()) file.Close();
    }
    FBL_Cache cache;
    FBL_FileMacOS file;
};

} // namespace

TEST(FBL_FileMacOS, CreateReplacesAnExistingFileAndLeavesItClosed) {
    PlatformFixture f("create.dat");
    f.file.Open();
    WriteAt(f.file, 0, Pattern(5000, 1));
    f.file.Close();
    // The second Create uses another type code, so the catalogue check below shows that the file
    // was really made anew and not merely emptied.
    f.file.Create(MacFourCC("OSTR"), MacFourCC("Oblb"));
    EXPECT_FALSE(f.file.IsOpen());
    EXPECT_EQ(f.file.GetCachedBlockCount(), 0u) << "blocks of the old file are gone";
    EXPECT_EQ(f.file.GetLength(), 0u);
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&f.file.GetSpec(), &info), noErr);
    EXPECT_EQ(info.fdCreator, MacFourCC("OSTR"));
    EXPECT_EQ(info.fdType, MacFourCC("Oblb"));
}

TEST(FBL_FileMacOS, OpenAndCloseAreCounted) {
    PlatformFixture f("count.dat");
    f.file.Open();
    f.file.Open();
    f.file.Close();
    EXPECT_TRUE(f.file.IsOpen());
    EXPECT_NE(f.file.GetForkRef(), 0);
    f.file.Close();
    EXPECT_FALSE(f.file.IsOpen());
    EXPECT_EQ(f.file.GetForkRef(), 0);
    f.file.Close();  // nothing when closed
    EXPECT_EQ(f.file.GetOpenCount(), 0u);
}

TEST(FBL_FileMacOS, SixtyFourBitPositionsThroughTheCache) {
    // Cut to 32 bits this position would become 1 GB + 100, so any narrowing on the way shows up
    // as a wrong length or wrong bytes.
    const uint64_t far = (5ull << 30) + 100;  // past 4 GB
    std::vector<uint8_t> bytes = Pattern(3000, 2);
    {
        PlatformFixture f("far.dat");
        f.file.Open();
        WriteAt(f.file, far, bytes);
        EXPECT_EQ(f.file.GetLength(), far + 3000);
        f.file.Flush();
        f.file.Close();
        EXPECT_EQ(f.file.GetLength(), far + 3000) << "closed: the 64-bit length from the catalogue";
    }
    // A new cache and a new file object force the bytes to come from the disk instead of from
    // blocks left by the first half.
    FBL_Cache cache(1048576);
    FBL_FileMacOS again(SpecOf("far.dat"));
    again.SetCache(&cache);
    again.Open();
    EXPECT_EQ(again.GetLength(), far + 3000);
    EXPECT_EQ(ReadAll(again, far, 3000), bytes);
    // The ten bytes just before the written range were never written, and the gap must read as
    // zeros.
    EXPECT_EQ(ReadAll(again, far - 10, 10), std::vector<uint8_t>(10, 0));
    again.Close();
    again.Delete();
    EXPECT_FALSE(again.Exists());
}

TEST(FBL_FileMacOS, RawWritesExtendAndShortReadsRaise) {
    PlatformFixture f("raw.dat");
    f.file.Open();
    std::vector<uint8_t> bytes = Pattern(100, 3);
    EXPECT_EQ(f.file.WriteRaw(bytes.data(), 1000, 100), 100u);
    EXPECT_EQ(f.file.GetLength(), 1100u);
    std::vector<uint8_t> out(200);
    // Only 100 bytes exist from 1000 on. Asking for 200 raises an error instead of returning a
    // short count, and the cached read of 51 bytes at 1050 below misses the end by one.
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(out.data(), 1000, 200); }), -39);
    EXPECT_EQ(f.file.ReadRaw(out.data(), 1000, 100), 100u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
    f.file.SetPosition(1050);
    EXPECT_EQ(CodeOf([&] { f.file.Read(out.data(), 51); }), -39);
}

TEST(FBL_FileMacOS, ALockedFileOpensReadOnlyAndRefusesChanges) {
    PlatformFixture f("locked.dat");
    f.file.Open();
    WriteAt(f.file, 0, Pattern(2000, 4));
    // Without this flush the first block could still be marked modified from this write, and the
    // check for an unmodified block further down would prove nothing.
    f.file.Flush();
    f.file.Close();
    ASSERT_EQ(FSpSetFLock(&f.file.GetSpec()), noErr);
    // The lock is noticed when the file is opened, so it is set while the file is closed; the same
    // holds for removing it below.
    f.file.Open();
    EXPECT_TRUE(f.file.IsReadOnly());
    EXPECT_EQ(ReadAll(f.file, 0, 2000), Pattern(2000, 4));
    std::vector<uint8_t> b{1};
    EXPECT_EQ(CodeOf([&] { WriteAt(f.file, 0, b); }), -61);
    EXPECT_EQ(CodeOf([&] { f.file.WriteRaw(b.data(), 0, 1); }), -61);
    EXPECT_FALSE(f.file.GetFirstBlock()->IsModified());
    f.file.Close();
    ASSERT_EQ(FSpRstFLock(&f.file.GetSpec()), noErr);
    f.file.Open();
    EXPECT_FALSE(f.file.IsReadOnly());
}

TEST(FBL_FileMacOS, AFileWithoutWritePermissionOpensReadOnly) {
    PlatformFixture f("nowrite.dat");
    f.file.Open();
    WriteAt(f.file, 0, Pattern(10, 5));
    f.file.Close();
    std::string path = f.file.GetPath().c_str();
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    f.file.Open();
    EXPECT_TRUE(f.file.IsReadOnly());
    std::vector<uint8_t> b{1};
    EXPECT_EQ(CodeOf([&] { WriteAt(f.file, 0, b); }), -61);
    f.file.Close();
    // Write permission returns before the fixture is destroyed, since the file object flushes
    // then.
    chmod(path.c_str(), 0644);
}

TEST(FBL_FileMacOS, ALockedVolumeOpensReadOnly) {
    PlatformFixture f("volume.dat");
    // The lock belongs to the volume and not to this file, so it has to be lifted again before
    // other files there can be written.
    MacSetVolumeSoftwareLock(f.file.GetSpec().vRefNum, true);
    f.file.Open();
    EXPECT_TRUE(f.file.IsReadOnly());
    f.file.Close();
    MacSetVolumeSoftwareLock(f.file.GetSpec().vRefNum, false);
    f.file.Open();
    EXPECT_FALSE(f.file.IsReadOnly());
}

TEST(FBL_FileMacOS, SetLengthShorterDropsAndCutsCachedBlocks) {
    PlatformFixture f("shrink.dat");
    f.file.Open();
    // Set before the write, so that 8,192 bytes fill exactly four blocks. Cutting to 3,000 drops
    // the last two and leaves the second, which starts at 2,048, with 952 valid bytes.
    f.file.SetIOBlockSize(2048);
    WriteAt(f.file, 0, Pattern(8192, 6));
    ASSERT_EQ(f.file.GetCachedBlockCount(), 4u);
    f.file.SetLength(3000);
    EXPECT_EQ(f.file.GetLength(), 3000u);
    EXPECT_EQ(f.file.GetCachedBlockCount(), 2u);
    EXPECT_EQ(f.file.GetLastBlock()->GetValid(), 3000u - 2048u);
    f.file.Flush();
    f.file.Close();
    EXPECT_EQ(f.file.GetLength(), 3000u);
    f.file.Open();
    std::vector<uint8_t> expect = Pattern(8192, 6);
    expect.resize(3000);
    EXPECT_EQ(ReadAll(f.file, 0, 3000), expect);
}

TEST(FBL_FileMacOS, UnflushedGrowthOutlivesACloseAndReopen) {
    PlatformFixture f("grow.dat");
    f.file.Open();
    WriteAt(f.file, 0, Pattern(4000, 7));
    // Closed without a flush: the blocks stay in the cache with the file object and must be found
    // again by the next Open.
    f.file.Close();
    EXPECT_EQ(f.file.GetLength(), 4000u) << "closed, the cached data still counts";
    f.file.Open();
    EXPECT_EQ(f.file.GetLength(), 4000u);
    EXPECT_EQ(ReadAll(f.file, 0, 4000), Pattern(4000, 7));
}

TEST(FBL_FileMacOS, DestructorFlushes) {
    // The cache is declared outside the inner scope because both file objects use it. The first
    // file is closed without a flush, so its destructor has to write the data for the second
    // object to find it.
    FBL_Cache cache(1048576);
    {
        FBL_FileMacOS file(SpecOf("flushed.dat"));
        file.SetCache(&cache);
        file.Create(MacFourCC("OSTR"), MacFourCC("Odat"));
        file.Open();
        WriteAt(file, 0, Pattern(3000, 8));
        file.Close();
    }
    FBL_FileMacOS again(SpecOf("flushed.dat"));
    again.SetCache(&cache);
    EXPECT_EQ(again.GetLength(), 3000u);
    again.Open();
    EXPECT_EQ(ReadAll(again, 0, 3000), Pattern(3000, 8));
}

TEST(FBL_FileMacOS, ResourceForkIsSeparate) {
    PlatformFixture f("forks.dat");
    f.file.Open();
    WriteAt(f.file, 0, Pattern(100, 9));
    f.file.Close();
    f.file.OpenResourceFork();
    // The data fork already has 100 bytes, so a length of 0 shows that the other fork is being
    // measured. Writing 50 bytes there must not change the 100 seen after reopening the data fork.
    EXPECT_EQ(f.file.GetLength(), 0u);
    std::vector<uint8_t> r = Pattern(50, 10);
    f.file.WriteRaw(r.data(), 0, 50);
    std::vector<uint8_t> out(50);
    f.file.ReadRaw(out.data(), 0, 50);
    EXPECT_EQ(out, r);
    f.file.Close();
    f.file.Open();
    EXPECT_EQ(f.file.GetLength(), 100u);
}

TEST(FBL_FileMacOS, PathOfAFileNotOnDiskYet) {
    FBL_FileMacOS file(SpecOf("not-yet.dat"));
    EXPECT_FALSE(file.Exists());
    char resolved[4096];
    // The expected folder is resolved first, because GetPath gives the path with symbolic links
    // followed.
    ASSERT_NE(realpath(TestDir().c_str(), resolved), nullptr);
    EXPECT_EQ(std::string(file.GetPath().c_str()), std::string(resolved) + "/not-yet.dat");
    EXPECT_EQ(&file.GetPath(), &file.GetPath()) << "built once and kept";
}

TEST(FBL_FilePaths, PathToFileSpec) {
    std::string dir = TestDir();
    {
        // The fixture is gone at once, but its file stays on disk. The table needs it as an
        // existing file and as a file wrongly used as a folder, and realpath below needs it to
        // exist.
        PlatformFixture made("plain.dat");
    }
    struct Case {
        std::string path;
        OSErr result;
    } cases[] = {
        {dir + "/plain.dat", noErr},
        {dir + "/absent.dat", noErr},  // the folder exists: a valid FSSpec
        {dir + "/no-such-folder/x.dat", fnfErr},
        {dir + "/plain.dat/x.dat", dirNFErr},  // the folder part is a file
        {dir + "/" + std::string(64, 'n'), bdNamErr},
        {dir + "/" + std::string(63, 'n'), noErr},
        {dir + "/", bdNamErr},
    };
    for (const Case& c : cases) {
        FSSpec spec;
        EXPECT_EQ(PathToFileSpec(c.path.c_str(), &spec), c.result) << c.path;
    }
    FSSpec spec;
    ASSERT_EQ(PathToFileSpec((dir + "/plain.dat").c_str(), &spec), noErr);
    char back[1024];
    ASSERT_EQ(SpecToPath(spec.vRefNum, spec.parID, spec.name, back, sizeof back), noErr);
    char resolved[4096];
    ASSERT_NE(realpath((dir + "/plain.dat").c_str(), resolved), nullptr);
    EXPECT_STREQ(back, resolved);
    EXPECT_STREQ(LeafName("a/b/c.dat"), "c.dat");
    EXPECT_STREQ(LeafName("c.dat"), "c.dat");
}

TEST(FBL_FilePaths, ABareNameIsInTheCurrentDirectory) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The current directory belongs to the whole process, so it is saved first and restored at the
    // end.
    ASSERT_EQ(chdir(TestDir().c_str()), 0);
    FSSpec spec;
    EXPECT_EQ(PathToFileSpec("bare.dat", &spec), noErr);
    FBL_FileMacOS file(spec);
    char resolved[4096];
    ASSERT_NE(realpath(".", resolved), nullptr);
    EXPECT_EQ(std::string(file.GetPath().c_str()), std::string(resolved) + "/bare.dat");
    ASSERT_EQ(chdir(here), 0);
}

TEST(FBL_FilePaths, FileSpecWithName) {
    FSSpec spec = SpecOf("base.oxd");
    FSSpec other;
    FileSpecWithName(spec, &other, "base.dat");
    EXPECT_EQ(other.vRefNum, spec.vRefNum);
    EXPECT_EQ(other.parID, spec.parID);
    // The name is a Pascal string: byte 0 holds the length and the characters start at byte 1,
    // without relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.name + 1), other.name[0]), "base.dat");
    EXPECT_EQ(CodeOf([&] { FileSpecWithName(spec, &other, std::string(64, 'x').c_str()); }), bdNamErr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.name + 1), other.name[0]), "base.dat")
        << "a name that does not fit changes nothing";
}

TEST(FBL_FilePaths, CatalogueQueries) {
    PlatformFixture f("query.dat");
    const FSSpec& spec = f.file.GetSpec();
    EXPECT_EQ(IsFileLocked(spec), noErr);
    FSpSetFLock(&spec);
    EXPECT_EQ(IsFileLocked(spec), fLckdErr);
    FSpRstFLock(&spec);
    int32_t id = 0;
    // Starts as the opposite of the expected answer, so the check fails if the call does not set
    // it.
    bool isDirectory = true;
    EXPECT_EQ(GetDirectoryID(spec.vRefNum, spec.parID, spec.name, &id, &isDirectory), noErr);
    EXPECT_FALSE(isDirectory);
    // For a file the ID is that of the folder holding it; with a null name the call describes the
    // folder itself, so both give the same ID and only the flag differs.
    EXPECT_EQ(id, spec.parID);
    EXPECT_EQ(GetDirectoryID(spec.vRefNum, spec.parID, nullptr, &id, &isDirectory), noErr);
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(id, spec.parID);
    // The first byte is the Pascal length, 7 for the seven letters of "missing".
    unsigned char missing[] = "\x07missing";
    EXPECT_EQ(IsFileLocked(spec.vRefNum, spec.parID, missing), fnfErr);
    EXPECT_FALSE(IsVolumeLocked(spec));
}
