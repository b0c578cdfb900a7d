// The kernel database when the process dies: create, open and close, flush
// and a password change, each with nothing persisting after the n-th write
// (see tests/support/FaultLoop.h). The reopen must find the old state or the
// new one, never a database that no password opens or a value that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

constexpr uint64_t kDataID = 0x0000000100030001ull;
constexpr uint64_t kIndexID = 0x0000000100040001ull;
constexpr uint64_t kBLOBID = 0x0000000100070001ull;
constexpr uint64_t kNewDataID = 0x0000000100030002ull;
constexpr uint64_t kNewBLOBID = 0x0000000100070002ull;
constexpr uint64_t kTemporaryID = 0x00000001FFFD0001ull;  // kind -3: removed after an unclean close

// The database as a reopen finds it: each embedded file of interest by its
// id (absent ones left out), the password that opens it among the facts
// (0 none, 1 "old", 2 "new"), or the code the open raised.
// The database is opened as a copy, so that what the open itself repairs
// (a recovery, say) leaves the files of the case as the operation left them.
StoredState DataBaseState(const DataBasePaths& original) {
    DataBasePaths paths("stop-reopened.oxd");
    paths.RemoveAll();
    std::vector<std::string> from = original.All(), to = paths.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    StoredState s;
    const char* passwords[] = {nullptr, "old", "new"};
    int32_t code = 0;
    for (uint64_t i = 0; i < 3; ++i) {
        RecordingDataBase db;
        code = CodeOf([&] { db.Open(paths.Spec(), passwords[i]); });
        if (code == fbl::kWrongPassword) continue;
        if (code != 0) break;
        s.facts.push_back(i);
        code = CodeOf([&] {
            for (auto [file, id] : {std::pair{db.GetDataFile(), kDataID}, {db.GetIndexFile(), kIndexID},
                                   {db.GetBLOBFile(), kBLOBID}, {db.GetDataFile(), kNewDataID},
                                   {db.GetBLOBFile(), kNewBLOBID}, {db.GetIndexFile(), kTemporaryID}}) {
                FBL_EmbededFile f(file, id);
                if (f.Exists()) s.files[id] = GetEmbedded(file, id);
            }
            db.Close();
        });
        break;
    }
    s.openCode = code;
    if (code != 0) s.files.clear();
    return s;
}

// A file written through an embedded file's write-back is a store of bytes:
// cut short, each byte is old or new and the length between the two (the
// stored length never runs ahead of the bytes), a new file absent or
// partly there. Every fact is the old one or the new one.
bool OldOrNewBytes(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0 || now.facts.size() != before.facts.size()) return false;
    for (size_t i = 0; i < now.facts.size(); ++i)
        if (now.facts[i] != before.facts[i] && now.facts[i] != after.facts[i]) return false;
    static const std::vector<uint8_t> kNone;
    for (const auto& [id, bytes] : now.files) {
        auto b = before.files.find(id);
        auto a = after.files.find(id);
        if (b == before.files.end() && a == after.files.end()) return false;
        const std::vector<uint8_t>& old = b != before.files.end() ? b->second : kNone;
        const std::vector<uint8_t>& fresh = a != after.files.end() ? a->second : kNone;
        if (bytes.size() < std::min(old.size(), fresh.size()) || bytes.size() > std::max(old.size(), fresh.size()))
            return false;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!((i < old.size() && bytes[i] == old[i]) || (i < fresh.size() && bytes[i] == fresh[i]) ||
                  (i >= old.size() && bytes[i] == 0)))
                return false;
    }
    for (const auto& [id, bytes] : before.files)
        if (!now.files.count(id) && after.files.count(id)) return false;
    return true;
}

} // namespace

TEST_WITH_CACHES(FBL_DataBaseStops, ACreateCutShortLeavesNoDatabaseOrTheNewOne) {
    for (uint8_t mode : {uint8_t{1}, uint8_t{4}}) {
        SCOPED_TRACE(int(mode));
        DataBasePaths paths("stop-create.oxd");
        StopCase c;
        c.name = "database create";
        c.prepare = [&] { paths.RemoveAll(); };
        c.operation = [&] {
            RecordingDataBase db;
            db.Create(paths.Spec(), 1024, mode, 0);
            PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
            PutEmbedded(db.GetBLOBFile(), kBLOBID, Pattern(2000, 2));
            db.Close();
        };
        c.state = [&] { return DataBaseState(paths); };
        // No database was there: one whose creation did not end may not
        // open (it was never made); one that opens holds what was written.
        c.acceptable = [](const StoredState& now, const StoredState& before, const StoredState& after) {
            return now.openCode != 0 || OldOrNewBytes(now, after, after) ||
                   (now.facts == after.facts && std::all_of(now.files.begin(), now.files.end(), [&](const auto& f) {
                        auto a = after.files.find(f.first);
                        return a != after.files.end() && a->second.size() >= f.second.size() &&
                               std::equal(f.second.begin(), f.second.end(), a->second.begin());
                    })) ||
                   now == before;
        };
        RunStopLoop(c);
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBaseStops, AnOpenAndCloseCutShortLoseNothing) {
    DataBasePaths paths("stop-open.oxd");
    StopCase c;
    c.name = "database open and close";
    c.prepare = [&] { MakeDataBase(paths, fbl::kLittleEndianMark, nullptr); };
    c.operation = [&] {
        RecordingDataBase db;
        db.Open(paths.Spec(), nullptr);
        db.Close();
    };
    c.state = [&] { return DataBaseState(paths); };
    c.keepsState = true;
    RunStopLoop(c);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseStops, AnOpenAfterAnUncleanCloseRecoversOnce) {
    // A temporary file of the session that did not end: the open removes it.
    DataBasePaths paths("stop-recover.oxd");
    StopCase c;
    c.name = "database open after an unclean close";
    // Every reopen recovers as well: the state it finds is the same before
    // and after, and must stay so wherever the recovery was cut.
    c.keepsState = true;
    c.prepare = [&] {
        MakeDataBase(paths, fbl::kBigEndianMark, nullptr);
        {
            RecordingDataBase db;
            db.Open(paths.Spec(), nullptr);
            PutEmbedded(db.GetIndexFile(), kTemporaryID, Pattern(5000, 9));
            db.Close();
        }
        for (const std::string& p : {paths.description, paths.data, paths.index, paths.blob}) {
            std::vector<uint8_t> disk = DiskBytes(p);
            fbl::Store32(disk.data() + 36, 1, fbl::NeedsSwap(disk[1]));
            PutDiskBytes(p, disk);
        }
    };
    c.operation = [&] {
        RecordingDataBase db;
        db.Open(paths.Spec(), nullptr);
        db.Close();
    };
    c.state = [&] { return DataBaseState(paths); };
    RunStopLoop(c);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseStops, AFlushCutShortKeepsWhatAnEarlierFlushWrote) {
    DataBasePaths paths("stop-flush.oxd");
    StopCase c;
    c.name = "database flush";
    c.prepare = [&] { MakeDataBase(paths, fbl::kBigEndianMark, nullptr); };
    c.operation = [&] {
        RecordingDataBase db;
        db.Open(paths.Spec(), nullptr);
        for (auto [file, id, bytes] : {std::tuple{db.GetDataFile(), kNewDataID, Pattern(7000, 5)},
                                       {db.GetBLOBFile(), kNewBLOBID, Pattern(9000, 6)},
                                       {db.GetDataFile(), kDataID, Pattern(5000, 7)}}) {
            FBL_EmbededFile f(file, id);
            if (!f.Exists()) f.Create();
            f.Open();
            WriteAt(f, 0, bytes);
            f.Close();
        }
        db.Flush();
        db.Close();
    };
    c.state = [&] { return DataBaseState(paths); };
    c.acceptable = OldOrNewBytes;
    RunStopLoop(c);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseStops, APasswordChangeCutShortOpensWithOneOfThePasswords) {
    DataBasePaths paths("stop-password.oxd");
    StopCase c;
    c.name = "database password change";
    c.prepare = [&] { MakeDataBase(paths, fbl::kLittleEndianMark, "old"); };
    c.operation = [&] {
        RecordingDataBase db;
        db.Open(paths.Spec(), "old");
        db.StoreKeyHash("old", "new");
        db.Close();
    };
    c.state = [&] { return DataBaseState(paths); };
    RunStopLoop(c);
    paths.RemoveAll();
}

namespace {

// The open code of a database that refuses to open for its separate index
// file alone: without that file (derived data, made again by the open) the
// other files open.
constexpr int32_t kRefusedForItsIndexFile = -424242;

StoredState StateTellingIndexRefusals(const DataBasePaths& paths) {
    StoredState s = DataBaseState(paths);
    if (s.openCode == 0 || !FileExists(paths.index)) return s;
    DataBasePaths without("stop-noindex.oxd");
    without.RemoveAll();
    std::vector<std::string> from = paths.All(), to = without.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (from[i] != paths.index && FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    RecordingDataBase db;
    if (CodeOf([&] {
            db.Open(without.Spec(), nullptr);
            db.Close();
        }) == 0)
        s.openCode = kRefusedForItsIndexFile;
    without.RemoveAll();
    return s;
}

const uint8_t kSeparateIndexModes[] = {3, 4, 5, 6};

} // namespace

// A separate index file cut off while it is made (by the create, or by an
// open that makes a missing one again) has no header: the next open makes
// it again rather than refuse a database whose other files are whole.
TEST_WITH_CACHES(FBL_DataBaseStops, ACreateCutShortNeverRefusesTheOpenForItsIndexFile) {
    for (uint8_t mode : kSeparateIndexModes) {
        SCOPED_TRACE(int(mode));
        DataBasePaths paths("stop-create-index.oxd");
        StopCase c;
        c.name = "database create with a separate index file";
        c.prepare = [&] { paths.RemoveAll(); };
        c.operation = [&] {
            RecordingDataBase db;
            db.Create(paths.Spec(), 1024, mode, 0);
            PutEmbedded(db.GetDataFile(), kDataID, Pattern(3000, 1));
            PutEmbedded(db.GetIndexFile(), kIndexID, Pattern(2000, 2));
            db.Close();
        };
        c.state = [&] { return StateTellingIndexRefusals(paths); };
        // A creation that did not end may leave no database; one that opens
        // holds what was written, each file of it whole or cut short.
        c.acceptable = [](const StoredState& now, const StoredState& before, const StoredState& after) {
            if (now.openCode == kRefusedForItsIndexFile) return false;
            if (now.openCode != 0 || now == before) return true;
            return now.facts == after.facts && std::all_of(now.files.begin(), now.files.end(), [&](const auto& f) {
                       auto a = after.files.find(f.first);
                       return a != after.files.end() && a->second.size() >= f.second.size() &&
                              std::equal(f.second.begin(), f.second.end(), a->second.begin());
                   });
        };
        RunStopLoop(c);
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBaseStops, AnIndexFileMadeAgainByAnOpenCutShortIsMadeAgain) {
    for (uint8_t mode : kSeparateIndexModes) {
        SCOPED_TRACE(int(mode));
        DataBasePaths paths("stop-remade-index.oxd");
        StopCase c;
        c.name = "database open that makes its index file again";
        c.prepare = [&] {
            MakeDataBase(paths, fbl::kBigEndianMark, nullptr, nullptr, mode);
            unlink(paths.index.c_str());
        };
        c.operation = [&] {
            RecordingDataBase db;
            db.Open(paths.Spec(), nullptr);
            PutEmbedded(db.GetIndexFile(), kIndexID, Pattern(2000, 5));
            db.Close();
        };
        c.state = [&] { return StateTellingIndexRefusals(paths); };
        // The other files as they were; the index file's content old (none)
        // or new, or cut short.
        c.acceptable = OldOrNewBytes;
        RunStopLoop(c);
        paths.RemoveAll();
    }
}
