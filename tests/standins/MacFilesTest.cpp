#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/mac/MacFiles.h"
#include "standins/mac/MacGestalt.h"
#include "standins/mac/MacMemoryManager.h"

namespace {

// The static's initialiser runs once, on the first call, so the tests share one directory. An
// unset or empty variable falls back to a new directory under /tmp.
const std::string& Dir() {
    static std::string dir = [] {
        const char* env = std::getenv("OSTROVANE_TEST_TMP");
        std::string d = env && *env ? env : "";
        if (!d.empty()) {
            // Makes the parents first: for "/a/b" mkdir gets "/a" at i = 2 and "/a/b" at i = 4.
            // Starting at 1 passes over the leading slash, and a level that exists already only
            // makes mkdir fail, which is ignored.
            for (size_t i = 1; i <= d.size(); ++i)
                if (i == d.size() || d[i] == '/') mkdir(d.substr(0, i).c_str(), 0777);
        } else {
            // mkdtemp writes the unique suffix over the six X characters, so the template must be
            // a writable array.
            char tmpl[] = "/tmp/ostrovane-standins-XXXXXX";
            d = mkdtemp(tmpl);
        }
        // Symbolic links are resolved because PathsAndReferences compares this path as text with
        // the one FSRefMakePath gives back. When realpath fails, the path is kept as it was.
        char resolved[4096];
        return std::string(realpath(d.c_str(), resolved) ? resolved : d.c_str());
    }();
    return dir;
}

// The directory's volume and identifier.
void DirOf(int16_t* volume, int32_t* id) {
    FSRef ref;
    // ASSERT_EQ can only be used in a function returning void, hence the out parameters. A failure
    // returns from here alone, and the caller runs on with the zeros it put in beforehand.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const uint8_t*>(Dir().c_str()), &ref, nullptr), noErr);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, &info), noErr);
    *volume = info.volume;
    *id = info.nodeID;
}

// A Pascal string: the length in bytes[0], then the text without a closing NUL. One length byte
// limits the text to 255 characters.
struct Name {
    explicit Name(const std::string& s) {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char bytes[300];
};

// A missing file is no failure here: FSMakeFSSpec fills the spec along with fnfErr, and Fresh
// needs just such a spec to create the file.
FSSpec Spec(const std::string& name) {
    int16_t volume = 0;
    int32_t id = 0;
    DirOf(&volume, &id);
    FSSpec spec{};
    Name n(name);
    OSErr err = FSMakeFSSpec(volume, id, n.bytes, &spec);
    EXPECT_TRUE(err == noErr || err == fnfErr) << name;
    return spec;
}

// Unlocking comes before deleting, since a locked file answers fLckdErr and would then make
// FSpCreate fail with dupFNErr. Both results are ignored because on a first run there is no file
// to unlock or delete.
FSSpec Fresh(const std::string& name) {
    FSSpec spec = Spec(name);
    FSpRstFLock(&spec);
    FSpDelete(&spec);
    EXPECT_EQ(FSpCreate(&spec, MacFourCC("OSTR"), MacFourCC("Odat"), smSystemScript), noErr);
    return spec;
}

// Callers judge the outcome by err and not by the number returned. A spec whose file is missing
// stops at the first call, before any fork is opened.
int16_t OpenData(const FSSpec& spec, int8_t permission, OSErr* err) {
    FSRef ref;
    *err = FSpMakeFSRef(&spec, &ref);
    if (*err) return 0;
    HFSUniStr255 fork;
    FSGetDataForkName(&fork);
    int16_t refNum = 0;
    *err = FSOpenFork(&ref, fork.length, fork.unicode, permission, &refNum);
    return refNum;
}

} // namespace

TEST(MacFiles, MakeFSSpec) {
    Fresh("exists.dat");
    int16_t volume = 0;
    int32_t id = 0;
    DirOf(&volume, &id);
    // The rows at 63 and 64 characters mark the limit: the longer name is refused as a bad name,
    // while the shorter is valid and merely not found.
    struct Case {
        std::string name;
        int32_t dir;
        OSErr result;
    } cases[] = {
        {"exists.dat", id, noErr},
        {"absent.dat", id, fnfErr},
        {std::string(63, 'a'), id, fnfErr},
        {std::string(64, 'a'), id, bdNamErr},
        {"a/b", id, bdNamErr},
        {"..", id, bdNamErr},
        {"", id, bdNamErr},
        {"x", 99999, dirNFErr},
    };
    for (const Case& c : cases) {
        FSSpec spec{};
        Name n(c.name);
        EXPECT_EQ(FSMakeFSSpec(volume, c.dir, n.bytes, &spec), c.result) << c.name;
        // The spec is complete even though the file is absent: for "absent.dat" the parent is the
        // directory passed in and name[0] is 10.
        if (c.result == fnfErr) {
            EXPECT_EQ(spec.parID, id);
            EXPECT_EQ(spec.name[0], c.name.size());
        }
    }
}

TEST(MacFiles, CreateKeepsCreatorAndTypeAndDeleteRules) {
    FSSpec spec = Fresh("info.dat");
    FInfo info;
    ASSERT_EQ(FSpGetFInfo(&spec, &info), noErr);
    EXPECT_EQ(info.fdCreator, MacFourCC("OSTR"));
    EXPECT_EQ(info.fdType, MacFourCC("Odat"));
    EXPECT_EQ(FSpCreate(&spec, 1, 2, smSystemScript), dupFNErr);
    FSpSetFLock(&spec);
    EXPECT_EQ(FSpDelete(&spec), fLckdErr);
    // The lock must go before the next check, so that fBsyErr can come from the open fork alone.
    // Even a fork opened for reading keeps the file from being deleted.
    FSpRstFLock(&spec);
    OSErr err;
    int16_t fork = OpenData(spec, fsRdPerm, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(FSpDelete(&spec), fBsyErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    // No fork is opened between the two closes, so the number cannot have been given out again and
    // the second close must find it invalid.
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);
    EXPECT_EQ(FSpDelete(&spec), noErr);
    EXPECT_EQ(FSpDelete(&spec), fnfErr);
    EXPECT_EQ(FSpGetFInfo(&spec, &info), fnfErr);
}

TEST(MacFiles, ForkReadsWritesAndPermissions) {
    FSSpec spec = Fresh("fork.dat");
    OSErr err;
    int16_t fork = OpenData(spec, fsRdWrPerm, &err);
    ASSERT_EQ(err, noErr);
    uint32_t actual = 0;
    // Writing beyond the end extends the fork: 4 bytes at 1000 in an empty file give a size of
    // 1004.
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 1000, 4, "abcd", &actual), noErr);
    EXPECT_EQ(actual, 4u);
    int64_t size = 0;
    FSGetForkSize(fork, &size);
    EXPECT_EQ(size, 1004);
    char buffer[8] = {};
    // A read that meets the end still delivers what there is: from 1002 only 2 of the 8 bytes
    // exist, so the code is eofErr while actual is 2 and the buffer holds "cd".
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 1002, 8, buffer, &actual), eofErr);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 10), noErr);
    FSGetForkSize(fork, &size);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(FSReadFork(fork, 2, 0, 1, buffer, &actual), paramErr);
    FSCloseFork(fork);

    fork = OpenData(spec, fsRdPerm, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", &actual), wrPermErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 0), wrPermErr);
    FSCloseFork(fork);

    FSpSetFLock(&spec);
    OpenData(spec, fsRdWrPerm, &err);
    EXPECT_EQ(err, permErr);
    // Where fsRdWrPerm is refused on a locked file, fsCurPerm settles for less, so the refusal
    // shows only at the write.
    fork = OpenData(spec, fsCurPerm, &err);
    ASSERT_EQ(err, noErr) << "the best access: reading";
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 1, "x", &actual), wrPermErr);
    FSCloseFork(fork);
    FSpRstFLock(&spec);

    std::string path = Dir() + "/fork.dat";
    chmod(path.c_str(), 0444);
    OpenData(spec, fsWrPerm, &err);
    EXPECT_EQ(err, permErr) << "no owner write bit: no write access, for root too";
    chmod(path.c_str(), 0644);
}

// What a second opener of a data fork gets while another fork holds it for
// writing: the table's permissions in turn, the writer open all along.
TEST(MacFiles, OneWriterPerForkInTheProcess) {
    FSSpec spec = Fresh("one-writer.dat");
    OSErr err;
    int16_t writer = OpenData(spec, fsRdWrPerm, &err);
    ASSERT_EQ(err, noErr);
    struct Case {
        int8_t permission;
        OSErr open;
        OSErr write;  // a one-byte write through the second fork
    } cases[] = {
        {fsRdWrPerm, opWrErr, noErr},
        {fsWrPerm, opWrErr, noErr},
        {fsCurPerm, noErr, wrPermErr},  // the best access left: reading
        {fsRdPerm, noErr, wrPermErr},
    };
    uint32_t actual = 0;
    for (const Case& c : cases) {
        int16_t second = OpenData(spec, c.permission, &err);
        EXPECT_EQ(err, c.open) << int(c.permission);
        // A refused open leaves no second fork to write through, so the write column of the two
        // opWrErr rows is not used.
        if (err != noErr) continue;
        EXPECT_EQ(FSWriteFork(second, fsFromStart, 0, 1, "x", &actual), c.write) << int(c.permission);
        EXPECT_EQ(FSSetForkSize(second, fsFromStart, 0), wrPermErr) << int(c.permission);
        EXPECT_EQ(FSCloseFork(second), noErr);
    }
    // Closing a reader leaves the writer's hold; closing the writer frees it.
    int16_t reader = OpenData(spec, fsRdPerm, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(FSCloseFork(reader), noErr);
    OpenData(spec, fsRdWrPerm, &err);
    EXPECT_EQ(err, opWrErr);
    // The first writer must still work after refused openers and closed readers. Only its own
    // close lets the next fsRdWrPerm open succeed.
    EXPECT_EQ(FSWriteFork(writer, fsFromStart, 0, 2, "ok", &actual), noErr);
    EXPECT_EQ(FSCloseFork(writer), noErr);
    int16_t next = OpenData(spec, fsRdWrPerm, &err);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(FSWriteFork(next, fsFromStart, 0, 1, "y", &actual), noErr);
    EXPECT_EQ(FSCloseFork(next), noErr);
}

// A table in memory would be enough for the test within one process; here the hold must be visible
// to another process.
TEST(MacFiles, OneWriterPerForkAcrossProcesses) {
    FSSpec spec = Fresh("one-writer-processes.dat");
    OSErr err;
    int16_t writer = OpenData(spec, fsRdWrPerm, &err);
    ASSERT_EQ(err, noErr);
    // The child opens the fork anew (the writer's inherited descriptor shares
    // the parent's hold) and reports what it got through its exit status.
    auto child = [&](int8_t permission) {
        // This is the system call. Other tests name a local variable fork, which would hide it, so
        // the variable here is called writer.
        pid_t pid = fork();
        if (pid == 0) {
            OSErr e;
            int16_t f = OpenData(spec, permission, &e);
            // Exit status 1 means refused because of a writer, 9 any other open error, 2 opened
            // but not writable, and 0 none of these.
            int status = e == opWrErr ? 1 : e != noErr ? 9 : 0;
            uint32_t n = 0;
            if (e == noErr && FSWriteFork(f, fsFromStart, 0, 1, "c", &n) == wrPermErr) status = 2;
            // _exit skips the exit handlers and the flushing of stdio buffers copied from the
            // parent, and keeps the child from running on into the remaining tests.
            _exit(status);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1, which matches none of the expected statuses.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(child(fsRdWrPerm), 1) << "refused: the parent writes the fork";
    EXPECT_EQ(child(fsCurPerm), 2) << "opened for reading only";
    EXPECT_EQ(FSCloseFork(writer), noErr);
    EXPECT_EQ(child(fsRdWrPerm), 0) << "the fork is free again";
}

TEST(MacFiles, ResourceForkIsASeparateStream) {
    FSSpec spec = Fresh("rsrc.dat");
    int16_t fork = 0;
    // Opening for reading must succeed before anything has been written to the resource fork, with
    // a size of 0 and not an error.
    ASSERT_EQ(FSpOpenRF(&spec, fsRdPerm, &fork), noErr);
    int64_t size = -1;
    FSGetForkSize(fork, &size);
    EXPECT_EQ(size, 0) << "a file without a resource fork has an empty one";
    FSCloseFork(fork);
    ASSERT_EQ(FSpOpenRF(&spec, fsRdWrPerm, &fork), noErr);
    uint32_t actual;
    FSWriteFork(fork, fsFromStart, 0, 3, "rsc", &actual);
    FSCloseFork(fork);
    OSErr err;
    // The three bytes written above went to the resource fork, so the data fork must still be
    // empty.
    fork = OpenData(spec, fsRdPerm, &err);
    FSGetForkSize(fork, &size);
    EXPECT_EQ(size, 0);
    FSCloseFork(fork);
    EXPECT_EQ(FSpDelete(&spec), noErr);
    struct stat st;
    // A nonzero result from stat means that the resource fork's hidden companion file is not
    // there.
    EXPECT_NE(stat((Dir() + "/.rsrc.dat.rsrc").c_str(), &st), 0) << "deleted with the file";
}

TEST(MacFiles, CatalogueAndVolumeInformation) {
    FSSpec spec = Fresh("cat.dat");
    OSErr err;
    int16_t fork = OpenData(spec, fsRdWrPerm, &err);
    uint32_t actual;
    FSWriteFork(fork, fsFromStart, 0, 5, "12345", &actual);
    FSCloseFork(fork);
    // The zeroed block leaves ioFDirIndex at 0, which looks the entry up by its name in the
    // directory ioDirID.
    CInfoPBRec pb{};
    pb.ioVRefNum = spec.vRefNum;
    pb.ioDirID = spec.parID;
    pb.ioNamePtr = spec.name;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(pb.ioFlLgLen, 5);
    EXPECT_EQ(pb.ioFlAttrib & kioFlAttribDirMask, 0);
    EXPECT_EQ(pb.ioFlParID, spec.parID);
    FSpSetFLock(&spec);
    PBGetCatInfoSync(&pb);
    EXPECT_EQ(pb.ioFlAttrib & kioFlAttribLockedMask, kioFlAttribLockedMask);
    FSpRstFLock(&spec);
    // A negative index asks about the directory ioDirID itself and disregards the name, so the
    // answer now has the directory bit set.
    pb.ioFDirIndex = -1;
    ASSERT_EQ(PBGetCatInfoSync(&pb), noErr);
    EXPECT_EQ(pb.ioDrDirID, spec.parID);
    EXPECT_NE(pb.ioFlAttrib & kioFlAttribDirMask, 0);

    HVolumeParam vol{};
    vol.ioVRefNum = spec.vRefNum;
    ASSERT_EQ(PBHGetVInfoSync(&vol), noErr);
    EXPECT_EQ(vol.ioVAtrb & kVolumeSoftwareLockMask, 0);
    MacSetVolumeSoftwareLock(spec.vRefNum, true);
    // The block holds the answer of the earlier call, so it must be filled again before the lock
    // bit can show.
    PBHGetVInfoSync(&vol);
    EXPECT_EQ(vol.ioVAtrb & kVolumeSoftwareLockMask, kVolumeSoftwareLockMask);
    MacSetVolumeSoftwareLock(spec.vRefNum, false);
    vol.ioVRefNum = 12345;
    EXPECT_EQ(PBHGetVInfoSync(&vol), nsvErr);
}

TEST(MacFiles, PathsAndReferences) {
    Fresh("path.dat");
    std::string path = Dir() + "/path.dat";
    FSRef ref;
    // Starts as true so that the false expected below proves the call wrote it.
    bool isDirectory = true;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, &isDirectory), noErr);
    EXPECT_FALSE(isDirectory);
    uint8_t back[1024];
    ASSERT_EQ(FSRefMakePath(&ref, back, sizeof back), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), path);
    // Four bytes cannot hold the path, and the call must say so and not hand back a shortened one.
    EXPECT_EQ(FSRefMakePath(&ref, back, 4), kMacPathTooLong);
    std::string missing = Dir() + "/missing/x";
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const uint8_t*>(missing.c_str()), &ref, nullptr), fnfErr);
    FSSpec spec = Spec("path.dat");
    FSRefParam pb{};
    pb.ioVRefNum = spec.vRefNum;
    pb.ioDirID = spec.parID;
    pb.ioNamePtr = spec.name;
    // The block carries a pointer, so the call refills ref in place, and the path read from it
    // afterwards is the new answer.
    pb.newRef = &ref;
    ASSERT_EQ(PBMakeFSRefSync(&pb), noErr);
    FSRefMakePath(&ref, back, sizeof back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), path);
}

TEST(MacMemoryAndGestalt, AnswersAndTestHooks) {
    // Starts at a nonzero value to show that MaxMem writes the 0; the later call passes null,
    // which is accepted too.
    int32_t grow = 5;
    EXPECT_GT(MaxMem(&grow), 0);
    EXPECT_EQ(grow, 0);
    MacSetMaxMem(1 << 20);
    EXPECT_EQ(MaxMem(nullptr), 1 << 20);
    MacSetMaxMem(0);
    int32_t version = 0;
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &version), 0);
    // The version is binary-coded decimal, 0x0922 for 9.2.2 and 0x1040 for 10.4, so plain integer
    // comparison keeps the order of releases.
    EXPECT_GE(version, 0x1000);
    MacSetGestaltSystemVersion(0x0922);
    Gestalt(gestaltSystemVersion, &version);
    EXPECT_EQ(version, 0x0922);
    // Leaves a version that meets the 0x1000 check above if the tests are repeated in this
    // process.
    MacSetGestaltSystemVersion(0x1040);
    EXPECT_EQ(Gestalt(0x12345678, &version), gestaltUndefSelectorErr);
}

// The fault hook counts the four kinds of fork calls and fails as its plan
// says; a failing call changes nothing.
TEST(MacFiles, TheFaultHookFailsTheCallsItsPlanNames) {
    struct Case {
        const char* name;
        PlatformFaultPlan plan;
        // The results of: write "abcd" at 0, read 4 at 0, set size 8, flush,
        // write "xy" at 8; and the fork's bytes afterwards.
        OSErr results[5];
        std::string bytes;
    };
    // Starts from a default plan, so a row sets only the fields it is about. A failing call
    // without an error of its own gives ioErr, as the "second call" row shows.
    auto plan = [](auto set) {
        PlatformFaultPlan p;
        set(p);
        return p;
    };
    // failCallAt counts calls of every kind, failWriteAt and shortWriteAt only writes.
    // Undisturbed, "abcd" grows to 8 bytes with four zeros and "xy" makes 10. A failed size change
    // ends the same, because writing at 8 in a 4-byte fork leaves the same gap of zeros. A failed
    // first write leaves the fork empty, so the read gives eofErr and the size change makes eight
    // zeros. The short write and the plan that stops persisting still answer noErr; only the bytes
    // show the loss.
    const Case cases[] = {
        {"none", {}, {noErr, noErr, noErr, noErr, noErr}, "abcd" + std::string(4, '\0') + "xy"},
        {"second call", plan([](PlatformFaultPlan& p) { p.failCallAt = 2; }), {noErr, ioErr, noErr, noErr, noErr},
         "abcd" + std::string(4, '\0') + "xy"},
        {"size change, disk full", plan([](PlatformFaultPlan& p) { p.failCallAt = 3; p.callError = dskFulErr; }),
         {noErr, noErr, dskFulErr, noErr, noErr}, "abcd" + std::string(4, '\0') + "xy"},
        {"flush and every later call", plan([](PlatformFaultPlan& p) { p.failCallAt = 4; p.failEveryCallFromThen = true; }),
         {noErr, noErr, noErr, ioErr, ioErr}, "abcd" + std::string(4, '\0')},
        {"first write", plan([](PlatformFaultPlan& p) { p.failWriteAt = 1; p.writeError = dskFulErr; }),
         {dskFulErr, eofErr, noErr, noErr, noErr}, std::string(8, '\0') + "xy"},
        {"second write short", plan([](PlatformFaultPlan& p) { p.shortWriteAt = 2; }),
         {noErr, noErr, noErr, noErr, noErr}, "abcd" + std::string(4, '\0') + "x"},
        {"nothing persists after the first write", plan([](PlatformFaultPlan& p) { p.stopPersistingAfter = 1; }),
         {noErr, noErr, noErr, noErr, noErr}, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FSSpec spec = Fresh("fault-hook");
        OSErr err;
        int16_t fork = OpenData(spec, fsRdWrPerm, &err);
        ASSERT_EQ(err, noErr);
        // Set only once the file is made and open, so that call 1 of the plan is the write of
        // "abcd".
        SetPlatformFaultPlan(&c.plan);
        uint32_t actual = 0;
        char buffer[4];
        EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 4, "abcd", &actual), c.results[0]);
        EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, 4, buffer, &actual), c.results[1]);
        EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 8), c.results[2]);
        EXPECT_EQ(FSFlushFork(fork), c.results[3]);
        EXPECT_EQ(FSWriteFork(fork, fsFromStart, 8, 2, "xy", &actual), c.results[4]);
        PlatformFaultCounts counts = GetPlatformFaultCounts();
        // Failed calls are counted too, and the count starts again with each plan, so each row
        // reaches exactly 5.
        EXPECT_EQ(counts.calls, 5u);
        EXPECT_EQ(counts.writes + counts.reads + counts.sizeChanges + counts.flushes, counts.calls);
        // The plan must be gone before the bytes are read back, or the row that fails every later
        // call would fail this read as well.
        SetPlatformFaultPlan(nullptr);
        int64_t size = 0;
        ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
        std::string bytes(static_cast<size_t>(size), '\0');
        if (size) {
            ASSERT_EQ(FSReadFork(fork, fsFromStart, 0, static_cast<uint32_t>(size), bytes.data(), &actual), noErr);
        }
        EXPECT_EQ(bytes, c.bytes);
        FSCloseFork(fork);
    }
}
