// The Windows file's fault hook (standins/windows/WinFaultHook.cpp, through
// the tests' portable FaultHook.h): which calls it counts and how each kind
// of fault shows, seen through the file's raw calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform-windows/FBL_FileWin.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

using namespace fbl_test;

namespace {

// The plan in force while the object lives.
struct Planned {
    explicit Planned(const FaultPlan& plan) { SetFaultPlan(&plan); }
    ~Planned() { SetFaultPlan(nullptr); }
};

// A file of 100 pattern bytes on disk, open.
struct OpenFile {
    explicit OpenFile(const std::string& name) : path(PathIn(name)), file(SpecIn(name)) {
        PutDiskBytes(path, Pattern(100, 3));
        file.Open();
    }
    ~OpenFile() {
        SetFaultPlan(nullptr);
        file.Close();
    }
    // The bytes on disk once the file is closed without faults (it is open
    // again afterwards).
    std::vector<uint8_t> DiskAfterClose() {
        SetFaultPlan(nullptr);
        file.Close();
        std::vector<uint8_t> bytes = DiskBytes(path);
        file.Open();
        return bytes;
    }
    std::string path;
    FBL_FileWin file;
};

} // namespace

// Each kind of call is counted as itself and in the total; the n-th call of
// any kind fails with the plan's code, changing nothing.
TEST_WITH_CACHES(FBL_FileWinFaults, TheNthCallOfAnyKindFailsWithThePlansCode) {
    struct Step {
        const char* name;
        void (*run)(FBL_FileWin&);
        FaultCounts counted;  // after this step alone
    };
    static const uint8_t kByte = 0xAB;
    const Step steps[] = {
        {"read", [](FBL_FileWin& f) { uint8_t b[10]; f.ReadRaw(b, 5, 10); }, {1, 0, 0, 0, 1}},
        {"write", [](FBL_FileWin& f) { f.WriteRaw(&kByte, 7, 1); }, {0, 1, 0, 0, 1}},
        {"size change", [](FBL_FileWin& f) { f.SetLength(90); }, {0, 0, 1, 0, 1}},
        {"flush", [](FBL_FileWin& f) { f.Flush(); }, {0, 0, 0, 1, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        {
            OpenFile f("fault-hook-count.dat");
            FaultPlan none;
            Planned planned(none);
            s.run(f.file);
            FaultCounts c = GetFaultCounts();
            EXPECT_EQ(c.reads, s.counted.reads);
            EXPECT_EQ(c.writes, s.counted.writes);
            EXPECT_EQ(c.sizeChanges, s.counted.sizeChanges);
            EXPECT_EQ(c.flushes, s.counted.flushes);
            EXPECT_EQ(c.calls, 1u);
        }
        for (int32_t error : {-36, -34, 1117}) {
            OpenFile f("fault-hook-fail.dat");
            FaultPlan plan;
            plan.failCallAt = 1;
            plan.callError = error;
            Planned planned(plan);
            EXPECT_EQ(CodeOf([&] { s.run(f.file); }), error);
            EXPECT_EQ(f.DiskAfterClose(), Pattern(100, 3)) << "a failed call changes nothing";
        }
    }
}

// Failing from the n-th call on fails every later call too; a cleared plan
// fails nothing and counts from 0 again.
TEST_WITH_CACHES(FBL_FileWinFaults, FailingFromThenOnAndClearing) {
    OpenFile f("fault-hook-stop.dat");
    FaultPlan plan;
    plan.failCallAt = 2;
    plan.failEveryCallFromThen = true;
    SetFaultPlan(&plan);
    uint8_t b[4];
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), -36);
    EXPECT_EQ(GetFaultCounts().calls, 4u);
    SetFaultPlan(nullptr);
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), 0);
    EXPECT_EQ(GetFaultCounts().calls, 0u) << "no plan, nothing counted";
}

// Reads and writes fail by their own counts; writes may keep failing.
TEST_WITH_CACHES(FBL_FileWinFaults, ReadsAndWritesByTheirOwnCounts) {
    OpenFile f("fault-hook-kinds.dat");
    FaultPlan plan;
    plan.failReadAt = 2;
    plan.readError = -39;
    plan.failWriteAt = 2;
    plan.writeError = -34;
    plan.failEveryWriteFromThen = true;
    Planned planned(plan);
    uint8_t b[4];
    const uint8_t w[2] = {1, 2};
    EXPECT_EQ(CodeOf([&] { f.file.WriteRaw(w, 0, 2); }), 0);
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), 0);
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), -39);
    EXPECT_EQ(CodeOf([&] { f.file.ReadRaw(b, 0, 4); }), 0);
    EXPECT_EQ(CodeOf([&] { f.file.WriteRaw(w, 0, 2); }), -34);
    EXPECT_EQ(CodeOf([&] { f.file.WriteRaw(w, 0, 2); }), -34);
    EXPECT_EQ(GetFaultCounts().reads, 3u);
    EXPECT_EQ(GetFaultCounts().writes, 3u);
}

// Once writes stop persisting, writes and size changes report success and
// leave the disk as it was; a short write stores one byte less and the file
// writes the rest with a further call.
TEST_WITH_CACHES(FBL_FileWinFaults, LostAndShortWrites) {
    const struct {
        const char* name;
        uint32_t stopPersistingAfter, shortWriteAt;
        uint32_t writes;  // counted
    } cases[] = {{"lost", 1, 0, 2}, {"short", 0, 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile f(std::string("fault-hook-") + c.name + ".dat");
        FaultPlan plan;
        plan.stopPersistingAfter = c.stopPersistingAfter;
        plan.shortWriteAt = c.shortWriteAt;
        Planned planned(plan);
        const std::vector<uint8_t> bytes = Pattern(20, 9);
        EXPECT_EQ(f.file.WriteRaw(bytes.data(), 0, 20), 20u);
        EXPECT_EQ(f.file.WriteRaw(bytes.data(), 40, 20), 20u);
        f.file.SetLength(c.stopPersistingAfter ? 10 : 100);
        EXPECT_EQ(GetFaultCounts().writes, c.writes);
        std::vector<uint8_t> want = Pattern(100, 3);
        std::copy(bytes.begin(), bytes.end(), want.begin());
        // Lost: only the first write reached the disk; short: both did.
        if (!c.stopPersistingAfter) std::copy(bytes.begin(), bytes.end(), want.begin() + 40);
        EXPECT_EQ(f.DiskAfterClose(), want);
    }
}
