// The fault loop over the stored files of this layer: data files (create,
// open with recovery, flush, compaction, map growth), embedded files, BLOB
// files and bit-set files. Each case fails the n-th I/O call for n = 1, 2,
// ... (see tests/support/FaultLoop.h).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_BitSetFile.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_FileTypes.h"
#include "tests/core/FBL_BLOBFileSupport.h"
#include "tests/core/FBL_BitSetFileSupport.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

constexpr uint64_t kA = 0x0000000100030001ull;
constexpr uint64_t kB = 0x0000000100030002ull;
constexpr uint64_t kC = 0x0000000100030003ull;
constexpr uint64_t kTemporary = 0x00000001FFFB0001ull;  // kind -5: bit 31 set
constexpr uint64_t kBlob = 0x0000000100070001ull;
constexpr uint64_t kBits = 0x00000001000A0001ull;

// A data file of the name made afresh with the files, closed.
void MakeDataFile(const std::string& name, uint8_t order, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& files,
                  uint32_t segmentSize = 1024) {
    EngineCaches caches;
    unlink(PathIn(name).c_str());
    OpenDataFile d(name, segmentSize, order);
    for (const auto& [id, bytes] : files) PutFile(*d.file, id, bytes);
    d.file->Close();
}

// The data file of the name, opened for an operation.
struct Opened {
    explicit Opened(const std::string& name) : data(SpecIn(name), nullptr) { data.Open(); }
    EngineCaches caches;
    FBL_DataFile data;
};

struct OrderCase {
    uint8_t order;
    const char* name;
};
constexpr OrderCase kOrders[] = {{fbl::kBigEndianMark, "be"}, {fbl::kLittleEndianMark, "le"}};

std::vector<FaultCase> DataFileCases(const OrderCase& o) {
    std::string tag = std::string("-") + o.name + ".dat";
    std::vector<FaultCase> cases;

    std::string create = "fault-create" + tag;
    cases.push_back({"data file create",
                     [=] { unlink(PathIn(create).c_str()); },
                     [=] {
                         EngineCaches caches;
                         FBL_DataFile d(SpecIn(create), nullptr);
                         d.Create(fbl::kFileTypeData, 1024, 4, o.order);
                         d.Open();
                         d.Close();
                     },
                     [=] {
                         return StoredStateAt(PathIn(create), {}, [](FBL_DataFile& d, StoredState& s) {
                             s.facts.push_back(d.GetSegmentCount());
                         });
                     },
                     true});

    std::string recover = "fault-recover" + tag;
    cases.push_back({"data file open with recovery",
                     [=] {
                         MakeDataFile(recover, o.order, {{kA, Pattern(3000, 2)}, {kTemporary, Pattern(3000, 3)}, {kB, Pattern(100, 4)}});
                         std::vector<uint8_t> disk = DiskBytes(PathIn(recover));
                         PutDiskWord(disk, 36, 1);  // as a session that did not end leaves it
                         PutDiskBytes(PathIn(recover), disk);
                     },
                     [=] {
                         Opened d(recover);
                         d.data.Close();
                     },
                     [=] {
                         return StoredStateAt(PathIn(recover), {kA, kTemporary, kB}, [](FBL_DataFile& d, StoredState& s) {
                             s.facts.push_back(d.WasOpen());
                         });
                     }});

    std::string flush = "fault-flush" + tag;
    cases.push_back({"data file flush of an embedded file",
                     [=] { MakeDataFile(flush, o.order, {{kA, Pattern(3000, 5)}, {kB, Pattern(2000, 6)}}); },
                     [=] {
                         Opened d(flush);
                         FBL_EmbededFile f(&d.data, kA);
                         f.Open();
                         WriteAt(f, 1000, Pattern(6000, 7));
                         f.Flush();
                         f.Close();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(flush), {kA, kB}); }});

    std::string compact = "fault-compact" + tag;
    cases.push_back({"data file compaction",
                     [=] {
                         MakeDataFile(compact, o.order, {{kA, Pattern(3000, 8)}, {kB, Pattern(5000, 9)}, {kC, Pattern(3000, 10)}});
                         Opened d(compact);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Delete();
                         d.data.Close();
                     },
                     [=] {
                         Opened d(compact);
                         d.data.Compact();
                         d.data.Close();
                     },
                     // A compaction stopped half way holds the same files in
                     // another layout: the files are what a reopen compares.
                     [=] { return StoredStateAt(PathIn(compact), {kA, kB, kC}); },
                     false, true});

    std::string grow = "fault-growmap" + tag;
    cases.push_back({"data file map growth",
                     [=] { MakeDataFile(grow, o.order, {{kA, Pattern(250 * 1024, 11)}}); },
                     [=] {
                         Opened d(grow);
                         FBL_EmbededFile f(&d.data, kA);
                         f.Open();
                         WriteAt(f, 250 * 1024, Pattern(20 * 1024, 12));
                         f.Flush();
                         f.Close();
                         d.data.Close();
                     },
                     [=] {
                         // The map describes every segment (the file needs a
                         // second map segment): a map grown for an append
                         // that did not happen is the old state too.
                         return StoredStateAt(PathIn(grow), {kA}, [](FBL_DataFile& d, StoredState& s) {
                             s.facts.push_back(d.GetMapCapacity() >= d.GetSegmentCount());
                         });
                     }});

    // The second growth moves a segment of a file's chain (the first moved
    // the files table): its predecessor's word is switched.
    std::string grow2 = "fault-growmap2" + tag;
    cases.push_back({"data file second map growth",
                     [=] { MakeDataFile(grow2, o.order, {{kA, Pattern(500 * 1024, 31)}}); },
                     [=] {
                         Opened d(grow2);
                         FBL_EmbededFile f(&d.data, kA);
                         f.Open();
                         WriteAt(f, 500 * 1024, Pattern(20 * 1024, 32));
                         f.Flush();
                         f.Close();
                         d.data.Close();
                     },
                     [=] {
                         return StoredStateAt(PathIn(grow2), {kA}, [](FBL_DataFile& d, StoredState& s) {
                             s.facts.push_back(d.GetMapCapacity() >= d.GetSegmentCount());
                         });
                     }});

    std::string embedded = "fault-embedded" + tag;
    cases.push_back({"embedded file create",
                     [=] { MakeDataFile(embedded, o.order, {{kA, Pattern(1500, 13)}}); },
                     [=] {
                         Opened d(embedded);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Create();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(embedded), {kA, kB}); }});
    cases.push_back({"embedded file write",
                     [=] { MakeDataFile(embedded, o.order, {{kA, Pattern(1500, 13)}, {kB, {}}}); },
                     [=] {
                         Opened d(embedded);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Open();
                         WriteAt(f, 0, Pattern(4000, 14));
                         f.Flush();
                         f.Close();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(embedded), {kA, kB}); }});

    // Neighbouring modified blocks go out in one write-back, a read larger
    // than a block straight from the segments.
    std::string run = "fault-run" + tag;
    cases.push_back({"embedded file write-back of neighbouring blocks",
                     [=] { MakeDataFile(run, o.order, {{kA, Pattern(20000, 30)}, {kB, {}}}); },
                     [=] {
                         Opened d(run);
                         FBL_EmbededFile a(&d.data, kA);
                         a.Open();
                         std::vector<uint8_t> bytes = ReadAll(a, 0, 20000);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Open();
                         f.SetIOBlockSize(1024);
                         for (uint32_t at = 0; at < 6 * 1024; at += 1024)
                             WriteAt(f, at, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 1024));
                         f.Flush();
                         f.Close();
                         a.Close();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(run), {kA, kB}); }});

    std::string del = "fault-delete" + tag;
    cases.push_back({"embedded file delete",
                     [=] { MakeDataFile(del, o.order, {{kA, Pattern(1500, 15)}, {kB, Pattern(4000, 16)}}); },
                     [=] {
                         Opened d(del);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Delete();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(del), {kA, kB}); }});

    std::string cut = "fault-cut" + tag;
    cases.push_back({"embedded file cut short",
                     [=] { MakeDataFile(cut, o.order, {{kA, Pattern(1500, 17)}, {kB, Pattern(5000, 18)}}); },
                     [=] {
                         Opened d(cut);
                         FBL_EmbededFile f(&d.data, kB);
                         f.Open();
                         f.SetLength(1200);
                         f.Flush();
                         f.Close();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(cut), {kA, kB}); }});
    return cases;
}

std::vector<FaultCase> ValueFileCases(const OrderCase& o) {
    std::string tag = std::string("-") + o.name + ".dat";
    std::vector<FaultCase> cases;

    std::string blob = "fault-blob" + tag;
    auto makeBlob = [=] {
        MakeDataFile(blob, o.order, {});
        Opened d(blob);
        FBL_BLOBFile f(&d.data, kBlob, 1024);
        f.Create();
        f.Open();
        WriteBlob(f, Pattern(100, 20));    // ref 1
        WriteBlob(f, Pattern(5000, 21));   // refs 2 to 7
        WriteBlob(f, Pattern(2000, 22));   // refs 8 and 9
        f.Close();
        d.data.Close();
    };
    auto blobState = [=] { return StoredStateAt(PathIn(blob), {kBlob}); };
    cases.push_back({"BLOB value write",
                     makeBlob,
                     [=] {
                         Opened d(blob);
                         FBL_BLOBFile f(&d.data, kBlob, 1024);
                         f.Open();
                         WriteBlob(f, Pattern(3000, 23));
                         f.Close();
                         d.data.Close();
                     },
                     blobState});
    cases.push_back({"BLOB large value replaced",
                     makeBlob,
                     [=] {
                         Opened d(blob);
                         FBL_BLOBFile f(&d.data, kBlob, 1024);
                         f.Open();
                         std::vector<uint8_t> old = ReadBlob(f, 2);
                         std::vector<uint8_t> bytes = Pattern(60000, 24);
                         std::copy(old.begin(), old.end(), bytes.begin() + 100);
                         WriteBlob(f, bytes);
                         f.DeleteValue(2);
                         f.Close();
                         d.data.Close();
                     },
                     blobState});
    cases.push_back({"BLOB value delete",
                     makeBlob,
                     [=] {
                         Opened d(blob);
                         FBL_BLOBFile f(&d.data, kBlob, 1024);
                         f.Open();
                         f.DeleteValue(2);
                         f.Close();
                         d.data.Close();
                     },
                     blobState});

    // An import reads both forks of a platform file into a new value; a
    // failing read of either (the resource fork after the data fork was
    // stored) must leave no value behind. Only Mac files have two forks.
    std::string source = std::string("fault-import-") + o.name + ".txt";
    if (kImportsForkedFiles)
        cases.push_back({"BLOB platform-file import",
                         [=] {
                             makeBlob();
                             std::vector<uint8_t> resource = Pattern(1200, 27);
                             MakeForkedFile(source, Pattern(3000, 26), &resource);
                         },
                         [=] {
                             Opened d(blob);
                             FBL_BLOBFile f(&d.data, kBlob, 1024);
                             f.Open();
                             f.ImportFile(SpecIn(source), 0);
                             f.Close();
                             d.data.Close();
                         },
                         blobState});

    std::string bits = "fault-bits" + tag;
    cases.push_back({"bit-set file change and growth",
                     [=] {
                         MakeDataFile(bits, o.order, {});
                         Opened d(bits);
                         OpenBitSetFile f(&d.data, kBits, 8);
                         std::vector<uint8_t> area = Pattern(1000, 25);
                         f.file.WriteBitArea(area.data(), static_cast<uint32_t>(area.size()));
                         f.file.Close();
                         d.data.Close();
                     },
                     [=] {
                         Opened d(bits);
                         FBL_BitSetFile f(&d.data, kBits, 8);
                         f.Open();
                         for (uint32_t r = 1; r <= 8000; r += 97) f.EnsureBit(r, (r & 2) != 0);
                         f.EnsureBit(20000, true);
                         f.Close();
                         d.data.Close();
                     },
                     [=] { return StoredStateAt(PathIn(bits), {kBits}); }});
    return cases;
}

} // namespace

TEST(FBL_FaultLoop, DataFilesAndEmbeddedFiles) {
    for (const OrderCase& o : kOrders) {
        SCOPED_TRACE(o.name);
        for (const FaultCase& c : DataFileCases(o)) RunFaultLoop(c);
    }
}

TEST(FBL_FaultLoop, BLOBAndBitSetFiles) {
    for (const OrderCase& o : kOrders) {
        SCOPED_TRACE(o.name);
        for (const FaultCase& c : ValueFileCases(o)) RunFaultLoop(c);
    }
}

// A full disk reaches the caller as such.
TEST(FBL_FaultLoop, AFullDiskIsReportedAsSuch) {
    for (const FaultCase& c : DataFileCases(kOrders[0]))
        if (std::string(c.name) == "data file flush of an embedded file") RunFaultLoop(c, -34);
}

namespace {

// Segments in use (past the map) that no entry's chain of its count
// reaches: space a change cut short left taken. They are harmless to read,
// but a later free of the chain their link names would find one link too
// many and call the file damaged.
uint64_t UnreachedSegments(FBL_DataFile& d) {
    uint32_t m = d.GetHeader().mMapSegments;
    uint64_t capacity = d.GetMapCapacity();
    std::vector<bool> reached(static_cast<size_t>(capacity) + 1, false);
    FBL_FilesTableEmb* table = d.GetFilesTable();
    for (uint32_t slot = 0; slot < table->GetSlotCount(); ++slot) {
        FBL_FilesTableEntry e;
        if (!table->ReadEntry(static_cast<int32_t>(slot), &e) || e.mID == 0) continue;
        uint32_t segment = e.mFirstSegment;
        for (uint32_t k = 0; k < std::max<uint32_t>(1, e.mSegmentCount); ++k) {
            if (segment <= m || segment > capacity) break;
            reached[segment] = true;
            segment = d.ReadMapWord(segment);
        }
    }
    uint64_t unreached = 0;
    for (uint64_t n = m + 1; n <= capacity; ++n)
        if (!reached[static_cast<size_t>(n)] && d.ReadMapWord(static_cast<uint32_t>(n)) != 0) ++unreached;
    return unreached;
}

// An embedded file is a store of bytes: a write cut short may leave any of
// its bytes old or new (without a journal an overwrite in place is never
// whole), but its stored length never runs ahead of the bytes written (the
// bytes past the old end read as the new ones or as zeros, never as
// anything else), and it lies between the old and the new length. Each
// fact is the old one or the new one.
bool BytesOldOrNew(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0 || now.facts.size() != before.facts.size()) return false;
    for (size_t i = 0; i < now.facts.size(); ++i)
        if (now.facts[i] != before.facts[i] && now.facts[i] != after.facts[i]) return false;
    for (const auto& [id, bytes] : now.files) {
        auto b = before.files.find(id);
        auto a = after.files.find(id);
        if (b == before.files.end() && a == after.files.end()) return false;
        static const std::vector<uint8_t> kNone;
        const std::vector<uint8_t>& old = b != before.files.end() ? b->second : kNone;
        const std::vector<uint8_t>& gone = a != after.files.end() ? a->second : kNone;
        if (bytes.size() < std::min(old.size(), gone.size()) || bytes.size() > std::max(old.size(), gone.size()))
            return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            bool fine = (i < old.size() && bytes[i] == old[i]) || (i < gone.size() && bytes[i] == gone[i]) ||
                        (i >= old.size() && bytes[i] == 0);
            if (!fine) return false;
        }
    }
    for (const auto& [id, bytes] : before.files)
        if (!now.files.count(id) && after.files.count(id)) return false;
    return true;
}

// Marks of used blocks in a plain vector.
struct Marks : FBL_BlockMarks {
    std::vector<bool> marked = std::vector<bool>(1 << 16);
    bool IsMarked(uint32_t b) const override { return b < marked.size() && marked[b]; }
    void Mark(uint32_t b) override {
        if (b < marked.size()) marked[b] = true;
    }
};

// The BLOB file of the value cases as its user sees it: the values of the
// references the preparation made (a freed one absent), and whether every
// chain and the deleted chain are sound. Blocks that no value or chain holds
// (a write cut short, whose reference nobody kept) are not looked at.
StoredState BLOBValuesAt(const std::string& path) {
    return StoredStateAt(path, {}, [](FBL_DataFile& d, StoredState& s) {
        FBL_BLOBFile f(&d, kBlob, 1024);
        f.Open();
        Marks used;
        bool sound = true;
        for (uint32_t ref : {1u, 2u, 8u}) {
            std::vector<uint8_t> bytes;
            bool live = CodeOf([&] {
                            uint32_t n = f.ReadValueLength(ref);
                            bytes.resize(n);
                            f.ReadValue(bytes.data(), n, ref, 0);
                        }) == 0;
            if (!live) continue;
            s.files[ref] = bytes;
            FBL_String report;
            sound = f.CheckValueChain(report, false, ref, used) && sound;
        }
        FBL_String report;
        sound = f.CheckDeletedChain(report, false, used) && sound;
        s.facts.push_back(sound);
        f.Close();
    });
}

// The same case in stop mode: nothing persists after the n-th write.
StopCase StopCaseOf(const FaultCase& c, const OrderCase& o) {
    StopCase s{c.name, c.prepare, c.operation, c.state, nullptr, c.keepsState};
    std::string name = c.name;
    if (name.rfind("BLOB ", 0) == 0) {
        std::string path = PathIn(std::string("fault-blob-") + o.name + ".dat");
        s.state = [path] { return BLOBValuesAt(path); };
        // A new value whose reference nobody kept is not seen: the import
        // and the write change nothing a user reads.
        s.keepsState = name == "BLOB platform-file import" || name == "BLOB value write";
        return s;
    }
    if (name == "data file create") {
        // The file is made where none stood: a creation cut short before
        // its header leaves bytes that no open takes for a data file.
        std::string path = PathIn(std::string("fault-create-") + o.name + ".dat");
        s.acceptable = [path](const StoredState& now, const StoredState&, const StoredState&) {
            std::vector<uint8_t> disk = DiskBytes(path);
            return now.openCode == fbl::kDataFileError && disk.size() >= FBL_DataFileHeader::kSize &&
                   std::all_of(disk.begin(), disk.begin() + FBL_DataFileHeader::kSize, [](uint8_t b) { return b == 0; });
        };
    } else if (name != "embedded file create" && name != "embedded file delete") {
        s.acceptable = BytesOldOrNew;
    }
    return s;
}

// Every data file case once more, with the segments no chain reaches among
// the facts: a reopen must find none.
std::vector<FaultCase> DataFileStopCases(const OrderCase& o) {
    std::vector<FaultCase> cases = DataFileCases(o);
    for (FaultCase& c : cases) {
        std::function<StoredState()> state = c.state;
        std::string name = c.name;
        c.state = [state, name, o] {
            StoredState s = state();
            if (s.openCode != 0) return s;
            // The same file, opened once more for the count.
            std::string file;
            if (name == "data file create") file = "fault-create";
            else if (name == "data file open with recovery") file = "fault-recover";
            else if (name == "data file flush of an embedded file") file = "fault-flush";
            else if (name == "data file compaction") file = "fault-compact";
            else if (name == "data file map growth") file = "fault-growmap";
            else if (name == "data file second map growth") file = "fault-growmap2";
            else if (name == "embedded file write-back of neighbouring blocks") file = "fault-run";
            else if (name == "embedded file delete") file = "fault-delete";
            else if (name == "embedded file cut short") file = "fault-cut";
            else file = "fault-embedded";
            StoredState more = StoredStateAt(PathIn(file + "-" + o.name + ".dat"), {},
                                             [](FBL_DataFile& d, StoredState& t) { t.facts.push_back(UnreachedSegments(d)); });
            s.facts.push_back(more.openCode == 0 ? more.facts.at(0) : 1000000);
            return s;
        };
    }
    return cases;
}

} // namespace

TEST(FBL_FaultLoop, DataFilesAndEmbeddedFilesWhenTheProcessDies) {
    for (const OrderCase& o : kOrders) {
        SCOPED_TRACE(o.name);
        for (const FaultCase& c : DataFileStopCases(o)) RunStopLoop(StopCaseOf(c, o));
    }
}

TEST(FBL_FaultLoop, BLOBAndBitSetFilesWhenTheProcessDies) {
    for (const OrderCase& o : kOrders) {
        SCOPED_TRACE(o.name);
        for (const FaultCase& c : ValueFileCases(o)) RunStopLoop(StopCaseOf(c, o));
    }
}
