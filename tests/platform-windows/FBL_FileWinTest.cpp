/*
 * Drives FBL_FileWin against real files and compares what the object reports with what is on disk.
 * Most tests write pattern bytes through raw or positioned calls, then read them back through the
 * file object or, once it is closed, straight from the disk. FreshFile leaves its file closed, so
 * each test opens it before any transfer. Failures are checked as numeric codes, some the engine's
 * own and some plain Windows errors. The sharing and path tests also use Windows calls directly,
 * so that the expected result does not rest on the class alone.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/FBL_Cache.h"
#include "platform-windows/FBL_FileWin.h"
#include "platform-windows/FBL_FileWinHook.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

// A file of the name in the test folder, made afresh (unlocked first).
struct FreshFile {
    // Unlocking comes before Create because Windows refuses to overwrite or delete a read-only
    // file, and one may be left under this name. The result is ignored, since on a first run there
    // may be nothing to unlock.
    explicit FreshFile(const std::string& name) : spec(SpecIn(name)), file(spec) {
        SetFileLocked(spec, false);
        file.Create();
    }
    // Must stay declared before file: members are initialised in declaration order, and file is
    // built from spec.
    FBL_FileSpec spec;
    FBL_FileWin file;
};

// Takes the path by value, so the caller's string keeps its own separators.
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

} // namespace

TEST_WITH_CACHES(FBL_FileWin, CreateReplacesAnExistingFileAndLeavesItClosedAndEmpty) {
    // The 500 bytes put there first make the later zero length prove a replacement, not just a new
    // file.
    PutDiskBytes(PathIn("replaced.dat"), Pattern(500, 1));
    FBL_FileWin file(SpecIn("replaced.dat"));
    EXPECT_TRUE(file.Exists());
    file.Create();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.HasHandle());
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_TRUE(DiskBytes(PathIn("replaced.dat")).empty());
}

TEST_WITH_CACHES(FBL_FileWin, CreateNewRefusesAnExistingFileAndKeepsIt) {
    PutDiskBytes(PathIn("kept.dat"), Pattern(300, 2));
    FBL_FileWin file(SpecIn("kept.dat"));
    EXPECT_EQ(CodeOf([&] { file.CreateNew(); }), kFBL_DuplicateFileName);
    // Comparing the bytes, not only the code, shows that the refusal came before any truncation.
    EXPECT_EQ(DiskBytes(PathIn("kept.dat")), Pattern(300, 2));
    file.Delete();
    file.CreateNew();
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(file.IsOpen());
}

TEST_WITH_CACHES(FBL_FileWin, OpensAndClosesAreCounted) {
    FreshFile f("counted.dat");
    f.file.Open();
    // The count goes 2, 1, 0 over the closes below; the handle goes only with the last of them,
    // and a third close leaves the count at 0.
    f.file.Open();
    EXPECT_EQ(f.file.GetOpenCount(), 2u);
    f.file.Close();
    EXPECT_TRUE(f.file.HasHandle()) << "one open is left";
    f.file.Close();
    EXPECT_FALSE(f.file.HasHandle());
    f.file.Close();
    EXPECT_EQ(f.file.GetOpenCount(), 0u) << "a close too many does nothing";
}

TEST_WITH_CACHES(FBL_FileWin, NoHandleOfAnOpenFileReachesAChildProcess) {
    FreshFile f("private.dat");
    f.file.Open();
    // Every handle of the process that a child would inherit: none of them
    // may name the open file.
    bool inheritedFound = false;
    // Handle values are multiples of 4, so the loop probes 4, 8 and so on up to 4092. Values that
    // are no open handle make GetHandleInformation fail and are skipped.
    for (uintptr_t v = 4; v < 4096; v += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(v);
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags) || !(flags & HANDLE_FLAG_INHERIT)) continue;
        char name[MAX_PATH] = {};
        // A handle that names no file gives 0 here. The search is for a substring because the call
        // returns a full path, not the bare name.
        if (GetFinalPathNameByHandleA(h, name, sizeof name, 0) && std::string(name).find("private.dat") != std::string::npos)
            inheritedFound = true;
    }
    EXPECT_FALSE(inheritedFound);
    f.file.Close();
}

TEST_WITH_CACHES(FBL_FileWin, WritesGrowTheFileAndShrinkingDropsCachedBlocks) {
    FreshFile f("grow.dat");
    f.file.Open();
    std::vector<uint8_t> ten = Pattern(10, 3);
    EXPECT_EQ(f.file.WriteRaw(ten.data(), 100, 10), 10u);
    EXPECT_EQ(f.file.GetLength(), 110u) << "10 bytes at 100 of an empty file";
    std::vector<uint8_t> data = Pattern(5000, 4);
    // Replaces the 110 bytes written so far and takes the length to 5000.
    WriteAt(f.file, 0, data);
    f.file.Flush();
    EXPECT_EQ(ReadAll(f.file, 4000, 1000), std::vector<uint8_t>(data.begin() + 4000, data.end()));
    // Cuts off offsets 2048 to 4999, part of which was just read. Growing back to 5000 then makes
    // the range readable again, so stale data would show up as pattern bytes at 3000.
    f.file.SetLength(2048);
    EXPECT_EQ(f.file.GetLength(), 2048u);
    f.file.SetLength(5000);
    // The bytes past the cut are gone, not served from the cache.
    EXPECT_EQ(ReadAll(f.file, 3000, 100), std::vector<uint8_t>(100, 0));
    f.file.Close();
    EXPECT_EQ(DiskBytes(PathIn("grow.dat")).size(), 5000u);
}

TEST_WITH_CACHES(FBL_FileWin, ShortRawReadsRaiseEndOfFile) {
    FreshFile f("short.dat");
    f.file.Open();
    std::vector<uint8_t> bytes = Pattern(100, 5);
    f.file.WriteRaw(bytes.data(), 0, 100);
    std::vector<uint8_t> back(200);
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(back.data(), 50, 100); }), kFBL_EndOfFileError);
    // The same request that raised above: 100 bytes from offset 50 of a 100-byte file, where only
    // 50 remain. This call returns the shorter count instead.
    EXPECT_EQ(f.file.ReadRawAvailable(back.data(), 50, 100), 50u);
    EXPECT_EQ(f.file.ReadRaw(back.data(), 0, 100), 100u);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 100), bytes);
    // A seek returns the new position, so moving 0 bytes from the end gives the length.
    EXPECT_EQ(f.file.Seek(0, FILE_END), 100u);
    f.file.Close();
}

TEST_WITH_CACHES(FBL_FileWin, LengthsOfClosedFiles) {
    FBL_FileWin missing(SpecIn("missing.dat"));
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.GetLength(), 0u);
    EXPECT_NE(CodeOf([&] { missing.Open(); }), 0);
    EXPECT_FALSE(missing.IsOpen());

    PutDiskBytes(PathIn("sized.dat"), Pattern(777, 6));
    FBL_FileWin sized(SpecIn("sized.dat"));
    // The length is asked for without any Open, so it has to come from the file on disk.
    EXPECT_EQ(sized.GetLength(), 777u);
}

TEST_WITH_CACHES(FBL_FileWin, AReadOnlyFileOpensReadOnlyAndSharesReads) {
    {
        FreshFile f("shared.dat");
        f.file.Open();
        WriteAt(f.file, 0, Pattern(3000, 7));
        f.file.Flush();
        f.file.Close();
        // Locked only after the close, because the writes above need a writable open.
        ASSERT_TRUE(SetFileLocked(f.spec, true));
    }
    FBL_FileWin first(SpecIn("shared.dat"));
    FBL_FileWin second(SpecIn("shared.dat"));
    first.Open();
    second.Open();
    EXPECT_TRUE(first.IsReadOnly());
    EXPECT_TRUE(second.IsReadOnly());
    EXPECT_EQ(ReadAll(first, 0, 3000), Pattern(3000, 7));
    std::vector<uint8_t> data = Pattern(3000, 7);
    EXPECT_EQ(ReadAll(second, 1000, 10), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 1010));
    // A change to a file opened read-only fails with the system's error.
    std::vector<uint8_t> one(1, 0);
    EXPECT_EQ(CodeOf([&] { first.WriteRaw(one.data(), 0, 1); }), int32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CodeOf([&] { WriteAt(first, 0, one); }), int32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CodeOf([&] { first.SetLength(10); }), int32_t(ERROR_ACCESS_DENIED));
    EXPECT_EQ(first.GetLength(), 3000u);
    first.Close();
    second.Close();
    // Unlocked again so that the file can be replaced or deleted later, which Windows refuses for
    // read-only files.
    ASSERT_TRUE(SetFileLocked(SpecIn("shared.dat"), false));
}

TEST_WITH_CACHES(FBL_FileWin, AWritableOpenKeepsOutsideReadersAndWritersOut) {
    FreshFile f("exclusive.dat");
    // As the engine runs outside the tests.
    struct NoReadSharing {
        // The initialiser switches read sharing off and keeps the previous setting, which the
        // destructor puts back even when an ASSERT leaves the test early. It has to run before
        // Open, since a handle's share mode is fixed when it is created.
        bool before = FBL_SetFileWinReadSharing(false);
        ~NoReadSharing() { FBL_SetFileWinReadSharing(before); }
    } noSharing;
    f.file.Open();
    WriteAt(f.file, 0, Pattern(100, 3));
    FBL_FileWin other(f.spec);
    EXPECT_EQ(CodeOf([&] { other.Open(); }), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(other.IsOpen());
    // Outside handles, however much they share themselves: no reader may
    // see the file while it is half written, no writer change it.
    const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // The casts give the list one element type; the Windows constants differ in signedness.
    for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
        HANDLE h = CreateFileA(f.spec.path, access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "access " << access;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << "access " << access;
        }
    }
    f.file.Close();
    HANDLE reader = CreateFileA(f.spec.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "closed, the file is free";
    // Closed before the next open: this handle shares reads only, so it would block a writable
    // open.
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    other.Open();
    other.Close();
}

TEST_WITH_CACHES(FBL_FileWin, TheDestructorFlushesAndClosesTheFile) {
    {
        FreshFile f("closed-at-end.dat");
        f.file.Open();
        // Neither Flush nor Close follows; the end of the scope has to do both.
        WriteAt(f.file, 0, Pattern(1500, 8));
    }
    EXPECT_EQ(DiskBytes(PathIn("closed-at-end.dat")), Pattern(1500, 8));
    // No handle is left: the file can be deleted at once.
    EXPECT_TRUE(DeleteFileA(SpecIn("closed-at-end.dat").path));
}

TEST_WITH_CACHES(FBL_FileWin, EitherSeparatorNamesTheSameFile) {
    std::string forward = PathIn("both-ways.dat");
    std::string backward = Backslashed(forward);
    FBL_FileSpec a;
    FBL_FileSpec b;
    ASSERT_EQ(PathToFileSpec(forward.c_str(), &a), 0);
    ASSERT_EQ(PathToFileSpec(backward.c_str(), &b), 0);
    {
        FBL_FileWin file(a);
        file.Create();
        file.Open();
        WriteAt(file, 0, Pattern(64, 9));
        file.Close();
    }
    // Built from the other spelling, so the 64 bytes written through the first one must be found
    // here.
    FBL_FileWin again(b);
    EXPECT_TRUE(again.Exists());
    EXPECT_EQ(again.GetLength(), 64u);
    EXPECT_EQ(std::string(again.GetFileName().c_str()), "both-ways.dat");
    // The name is length-prefixed: the first byte holds 13 and the 13 characters of
    // "both-ways.dat" follow it.
    const unsigned char* leaf = again.GetName();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf + 1), leaf[0]), "both-ways.dat");
    again.Delete();
    EXPECT_FALSE(again.Exists());
}

TEST(FBL_FileWin, ABareNameIsPutUnderTheCurrentFolder) {
    char current[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof current, current), 0u);
    std::string folder(current);
    // The current folder ends in a separator only at a drive root: "C:\" stays as it is, while
    // "C:\work" gains one.
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    FBL_FileWin bare("plain.oxd");
    EXPECT_EQ(std::string(bare.GetPath().c_str()), folder + "plain.oxd");
    FBL_FileSpec spec;
    ASSERT_EQ(PathToFileSpec("plain.oxd", &spec), 0);
    EXPECT_EQ(std::string(spec.path), folder + "plain.oxd");
    // Paths with a folder part are taken as they are.
    for (const char* path : {"C:/data/db.oxd", "C:\\data\\db.oxd", "data/db.oxd", "data\\db.oxd",
                             "\\\\server\\share\\db.oxd", "C:db.oxd"}) {
        FBL_FileWin file(path);
        EXPECT_EQ(std::string(file.GetPath().c_str()), path);
        // The colon counts as a separator too, so "C:db.oxd" yields "db.oxd".
        EXPECT_EQ(std::string(file.GetFileName().c_str()), "db.oxd");
    }
}

TEST(FBL_FileWin, PathsWhoseFolderIsMissingOrWhoseNameIsEmptyAreRefused) {
    FBL_FileSpec spec;
    EXPECT_EQ(PathToFileSpec((PathIn("no-such-folder") + "/x.dat").c_str(), &spec), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(PathToFileSpec((PathIn("x") + "/").c_str(), &spec), ERROR_INVALID_NAME);
    EXPECT_EQ(PathToFileSpec("", &spec), ERROR_INVALID_NAME);
    // 300 characters are more than the 255 Windows allows in one path component, so the name is
    // refused even though its folder exists.
    std::string longName(300, 'n');
    EXPECT_EQ(PathToFileSpec(PathIn(longName).c_str(), &spec), ERROR_INVALID_NAME);
}
