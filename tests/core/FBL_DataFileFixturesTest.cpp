// The committed data files in fixtures/: one written little-endian, one
// big-endian, each with a few embedded files of known content. Every build
// opens both, and rewrites both byte for byte, whatever its own byte order.
// The two "-logical" files were written by builds that stored the logical
// length of an enciphered file instead of the end of its last 1,024-byte
// unit: they are kept as they are and must open, read and grow right.
//
// To write them again (after a deliberate change of the format):
//   core_tests --gtest_also_run_disabled_tests
//       --gtest_filter='FBL_DataFileFixtures.DISABLED_RegenerateTheCommittedFiles'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/FBL_Blowfish.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

std::string FixtureDir() { return SourcePath("tests/core/fixtures"); }

struct FixtureFile {
    uint64_t id;
    std::vector<uint8_t> bytes;
    bool enciphered;
    bool deleted;
};

std::vector<uint8_t> Text(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// In the order they are made; the third is deleted again, which leaves its
// slot free in the middle of the table.
std::vector<FixtureFile> FixtureFiles() {
    return {
        {0x0000000300010001ull, Text("Ostrovane fixture: a plain text file.\n"), false, false},
        {0x0000000300020001ull, Pattern(2600, 7), false, false},
        {0x0000000300030001ull, Pattern(500, 8), false, true},
        {0x00000003FFFB0001ull, Text("A temporary file that a clean close keeps.\n"), false, false},
        {0x0000000300050001ull, Pattern(1500, 9), true, false},
    };
}

struct Cipher {
    FBL_EncryptionPtr encrypt;
    FBL_EncryptionPtr decrypt;
};

Cipher FixtureCipher() {
    FBL_EncryptionKeyPtr key(new FBL_EncryptionKey("fixture key"));
    return {CreateBlowfish(key, false), CreateBlowfish(key, true)};
}

struct Fixture {
    const char* name;
    uint8_t order;
    bool logicalLengths;  // written by the earlier builds
};
const Fixture kFixtures[] = {{"datafile-le.dat", fbl::kLittleEndianMark, false},
                             {"datafile-be.dat", fbl::kBigEndianMark, false}};
const Fixture kAllFixtures[] = {{"datafile-le.dat", fbl::kLittleEndianMark, false},
                                {"datafile-be.dat", fbl::kBigEndianMark, false},
                                {"datafile-le-logical.dat", fbl::kLittleEndianMark, true},
                                {"datafile-be-logical.dat", fbl::kBigEndianMark, true}};

// The length an enciphered file of n bytes is stored with.
uint64_t StoredLength(const FixtureFile& f, const Fixture& fixture) {
    if (!f.enciphered || fixture.logicalLengths) return f.bytes.size();
    return (f.bytes.size() + 1023) / 1024 * 1024;
}

void WriteFixture(const std::string& path, uint8_t order) {
    FBL_FileSpec spec;
    ASSERT_EQ(PathToFileSpec(path.c_str(), &spec), 0);
    Cipher cipher = FixtureCipher();
    FBL_DataFile data(spec, nullptr);
    data.Create(fbl::FourCharCode("Odat"), 1024, 4, order);
    data.Open();
    for (const FixtureFile& f : FixtureFiles()) {
        FBL_EmbededFile file(&data, f.id);
        if (f.enciphered) file.SetCiphers(cipher.encrypt, cipher.decrypt);
        file.Create();
        file.Open();
        WriteAt(file, 0, f.bytes);
        file.Close();
        file.Flush();
    }
    for (const FixtureFile& f : FixtureFiles()) {
        if (!f.deleted) continue;
        FBL_EmbededFile file(&data, f.id);
        file.Delete();
    }
    data.Close();
}

} // namespace

TEST_WITH_CACHES(FBL_DataFileFixtures, BothCommittedFilesOpenWithTheirKnownContent) {
    Cipher cipher = FixtureCipher();
    for (const auto& fixture : kAllFixtures) {
        SCOPED_TRACE(fixture.name);
        std::vector<uint8_t> committed = DiskBytes(FixtureDir() + "/" + fixture.name);
        ASSERT_FALSE(committed.empty()) << "missing " << FixtureDir() << "/" << fixture.name;
        // The header as bytes: the order mark and the segment size 1,024 in
        // that order, whatever the machine.
        EXPECT_EQ(committed[1], fixture.order);
        std::vector<uint8_t> size = fixture.order == fbl::kLittleEndianMark ? std::vector<uint8_t>{0, 4, 0, 0}
                                                                           : std::vector<uint8_t>{0, 0, 4, 0};
        EXPECT_EQ(std::vector<uint8_t>(committed.begin() + 8, committed.begin() + 12), size);

        // Opening marks a file open on disk: a copy is opened.
        std::string copy = PathIn(std::string("copy-") + fixture.name);
        PutDiskBytes(copy, committed);
        FBL_DataFile data(SpecIn(std::string("copy-") + fixture.name), nullptr);
        data.Open();
        const FBL_DataFileHeader& h = data.GetHeader();
        EXPECT_EQ(h.mByteOrder, fixture.order);
        EXPECT_EQ(data.IsSwapped(), fbl::NeedsSwap(fixture.order));
        EXPECT_EQ(h.mVersion, 65936u);
        EXPECT_EQ(h.mSegmentSize, 1024u);
        EXPECT_EQ(h.mCreatorValue, 4u);
        EXPECT_EQ(h.mFileCount, 5u);
        EXPECT_FALSE(data.WasOpen());
        FBL_FilesTableEmb* table = data.GetFilesTable();
        EXPECT_EQ(table->GetSlotCount(), 6u);
        EXPECT_EQ(table->FindFreeEntry(), 3);
        for (const FixtureFile& f : FixtureFiles()) {
            SCOPED_TRACE(testing::Message() << std::hex << f.id);
            FBL_EmbededFile file(&data, f.id);
            if (f.deleted) {
                EXPECT_FALSE(file.Exists());
                continue;
            }
            ASSERT_TRUE(file.Exists());
            if (f.enciphered) {
                file.Open();
                std::vector<uint8_t> stored(f.bytes.size());
                data.ReadEmbedded(&file, stored.data(), 0, static_cast<uint32_t>(stored.size()));
                EXPECT_NE(stored, f.bytes);
                file.Close();
                file.SetCiphers(cipher.encrypt, cipher.decrypt);
            }
            file.Open();
            uint64_t length = StoredLength(f, fixture);
            EXPECT_EQ(file.GetLength(), length);
            std::vector<uint8_t> expected = f.bytes;
            expected.resize(length, 0);  // the last unit's zeros
            EXPECT_EQ(ReadAt(file, 0, static_cast<uint32_t>(length)), expected);
            file.Close();
        }
        data.Close();
        EXPECT_EQ(DiskBytes(copy), committed) << "a clean open and close leaves the bytes as they were";
    }
}

TEST_WITH_CACHES(FBL_DataFileFixtures, EncipheredFilesOfBothFormsGrowAndShrinkInWholeUnits) {
    // An enciphered file of either form is changed: it reads right, and
    // once written back its length is the end of its last unit.
    Cipher cipher = FixtureCipher();
    const FixtureFile f = FixtureFiles()[4];
    ASSERT_TRUE(f.enciphered);
    struct Change {
        const char* name;
        uint64_t at;       // bytes written here ...
        uint32_t count;    // ... this many
        uint64_t cutTo;    // then the length set to this (0: kept)
        uint64_t stored;   // the stored length after the close
    } changes[] = {
        {"append at the logical end", 1500, 10, 0, 2048},
        {"append past the unit", 2040, 100, 0, 3072},
        {"cut inside the first unit", 0, 0, 700, 1024},
        {"cut at a unit's end", 0, 0, 1024, 1024},
        {"grow by setting the length", 0, 0, 4000, 4096},
    };
    for (const auto& fixture : kAllFixtures) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(fixture.name) + ": " + c.name);
            std::string name = std::string("change-") + fixture.name;
            PutDiskBytes(PathIn(name), DiskBytes(FixtureDir() + "/" + fixture.name));
            std::vector<uint8_t> expected = f.bytes;
            {
                FBL_DataFile data(SpecIn(name), nullptr);
                data.Open();
                FBL_EmbededFile file(&data, f.id);
                file.SetCiphers(cipher.encrypt, cipher.decrypt);
                file.Open();
                expected.resize(file.GetLength(), 0);
                std::vector<uint8_t> bytes = Pattern(c.count, 77);
                if (c.count) {
                    WriteAt(file, c.at, bytes);
                    if (expected.size() < c.at + c.count) expected.resize(c.at + c.count, 0);
                    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.at));
                }
                if (c.cutTo) {
                    file.SetLength(c.cutTo);
                    expected.resize(c.cutTo, 0);
                }
                file.Close();
                data.Close();
            }
            expected.resize(c.stored, 0);
            FBL_DataFile data(SpecIn(name), nullptr);
            data.Open();
            FBL_EmbededFile file(&data, f.id);
            EXPECT_EQ(file.GetLength(), c.stored);
            file.SetCiphers(cipher.encrypt, cipher.decrypt);
            file.Open();
            EXPECT_EQ(ReadAt(file, 0, static_cast<uint32_t>(c.stored)), expected);
            file.Close();
            data.Close();
        }
    }
}

TEST_WITH_CACHES(FBL_DataFileFixtures, DamagedCopiesReportTheDamageAndLoseNoIntactFile) {
    // Copies of the committed files with a few words changed, each making
    // two chains share a segment, a word or an entry name one it should not,
    // or a chain run in a circle. A file the damage reaches raises 301 when
    // it opens; the operation that would free, move or give out a segment
    // wrongly raises 301 before anything changes; after a reopen every file
    // the damage does not reach still reads its known content, and a file
    // written meanwhile reads back.
    // The fixtures' files: A (segment 3), B (4 5 6), the temporary file C
    // (8) and the enciphered D (9 10); segment 7 is free, the files table is
    // segment 2.
    Cipher cipher = FixtureCipher();
    constexpr size_t kMap = 1024;
    constexpr size_t kTable = 2048;
    auto map = [](uint32_t segment) { return kMap + 4 * size_t{segment - 1}; };
    auto slotCount = [](uint32_t slot) { return kTable + 24 * size_t{slot} + 4; };
    const uint64_t a = 0x0000000300010001ull, b = 0x0000000300020001ull, c = 0x00000003FFFB0001ull,
                   d = 0x0000000300050001ull;
    const uint64_t fresh = 0x0000000300090001ull;
    auto slotWord = [](uint32_t slot, size_t at) { return kTable + 24 * size_t{slot} + at; };
    enum Action { kCompact, kNewFileCompact, kNewFileAppend, kAppend, kDeleteC, kCutB, kOpenAfterAnUncleanClose };
    struct Patch {
        size_t offset;
        uint32_t word;
        int size = 4;  // or a u16
    };
    struct Case {
        const char* what;
        std::vector<Patch> patches;
        Action action;
        int32_t code;                  // of the action
        std::vector<uint64_t> intact;  // read their known content afterwards
        uint64_t appendTo = 0x0000000300020001ull;  // B
        std::vector<uint64_t> damaged = {};          // raise 301 when they open afterwards
    } cases[] = {
        // The free segment 7 names D's last segment, and comes before D's
        // own 9: moving 10 must not relink 7 instead of 9. A segment in use
        // that no chain reaches is what a move cut short leaves: the open
        // frees it, and the compaction then runs.
        {"a compaction moves a segment two words name", {{map(7), 10}}, kCompact, 0, {b, c, d}},
        // Past the end of the file the map names segment 14: a new file of
        // four segments is not given it, and the compaction keeps it whole.
        {"a stale word past the end names a free segment", {{map(12), 14}}, kNewFileCompact, 0, {b, c, d}},
        // B counts four segments and runs into the free 7: it is damaged,
        // and stays so when a new file is made (7 is not given out).
        {"a damaged chain runs into a free segment", {{map(6), 7}, {slotCount(2), 4}}, kNewFileAppend,
         fbl::kDataFileError, {a, c, d}},
        // C's entry names the free 7: the new file is not given it.
        {"an entry names a free segment", {{slotWord(4, 0), 7}}, kNewFileAppend, fbl::kDataFileError, {a, b, d}, c},
        // D runs on past the end of the file: 9 10 11 (the map describes
        // 256 segments).
        {"a chain past the end of the file", {{map(10), 11}, {map(11), 0xFFFFFFFFu}, {slotCount(5), 3}}, kAppend,
         fbl::kDataFileError, {a, b, c}, d},
        // B runs 4 5 4 inside its count of three.
        {"a chain round in a circle inside its count", {{map(5), 4}}, kAppend, fbl::kDataFileError, {a, c, d}},
        // The free slot 3 names the files table's segment: the file does
        // not open, and nothing is written over the table.
        {"a file over the files table's segment",
         {{slotWord(3, 0), 2}, {slotCount(3), 1}, {slotWord(3, 20), 7, 2}},
         kAppend, fbl::kDataFileError, {a, b, c, d}, 0x0000000000070000ull},
        // So does a slot of the files table's own id once slot 0's id is
        // damaged: slot 0 is the table whatever its id.
        {"a slot of the files table's id",
         {{slotWord(0, 16), 10}, {slotWord(3, 0), 2}, {slotCount(3), 1}, {slotWord(3, 20), 1, 2}},
         kAppend, 0, {a, b, c, d}, FBL_EmbededFile::kFilesTableID},
        // Two files whose chains share a segment are both damage (which one
        // holds its own bytes there is not known): neither opens, so neither
        // is written, cut or deleted. C runs on into D's last segment.
        {"a deleted file's chain runs into another's", {{map(8), 10}, {slotCount(4), 2}}, kDeleteC,
         fbl::kDataFileError, {a, b}, b, {c, d}},
        {"a deleted file's first segment is another's second", {{map(9), 8}, {slotCount(5), 3}}, kDeleteC,
         fbl::kDataFileError, {a, b}, b, {c, d}},
        // B's second segment leads into D's last.
        {"a cut file's tail is another's", {{map(5), 10}}, kCutB, fbl::kDataFileError, {a, c}, b, {b, d}},
        // The free slot 3 names A's segment as its first.
        {"two entries with one first segment", {{slotWord(3, 0), 3}, {slotCount(3), 1}, {slotWord(3, 20), 7, 2}},
         kAppend, fbl::kDataFileError, {b, c, d}, 0x0000000000070000ull, {a}},
        // The recovery after an unclean close deletes the temporary C; its
        // damaged chain keeps it, and everything else opens.
        {"a temporary file to recover shares a segment", {{map(8), 10}, {slotCount(4), 2}, {36, 1}},
         kOpenAfterAnUncleanClose, 0, {a, b}, b, {c, d}},
    };
    for (const auto& fixture : kFixtures) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(fixture.name) + ": " + k.what);
            std::string name = std::string("damaged-") + fixture.name;
            std::vector<uint8_t> disk = DiskBytes(FixtureDir() + "/" + fixture.name);
            for (const Patch& p : k.patches) {
                if (p.size == 2)
                    fbl::Store16(disk.data() + p.offset, static_cast<uint16_t>(p.word), fbl::NeedsSwap(disk[1]));
                else
                    PutDiskWord(disk, p.offset, p.word);
            }
            PutDiskBytes(PathIn(name), disk);
            const std::vector<uint8_t> written = Pattern(4000, 31);
            {
                FBL_DataFile data(SpecIn(name), nullptr);
                data.Open();
                int32_t code = 0;
                bool madeFresh = k.action == kNewFileCompact || k.action == kNewFileAppend;
                if (madeFresh) PutFile(data, fresh, written);
                switch (k.action) {
                case kCompact:
                case kNewFileCompact: {
                    FBL_EmbededFile gone(&data, a);
                    gone.Delete();
                    code = CodeOf([&] { data.Compact(); });
                    break;
                }
                case kNewFileAppend:
                case kAppend: {
                    FBL_EmbededFile f(&data, k.appendTo);
                    code = CodeOf([&] {
                        f.Open();
                        EXPECT_FALSE(f.IsOpen()) << "the damaged file does not open";
                        if (!f.IsOpen()) return;
                        WriteAt(f, f.GetLength(), Pattern(3000, 5));
                        f.Close();
                        f.Flush();
                    });
                    break;
                }
                case kDeleteC: {
                    FBL_EmbededFile f(&data, c);
                    code = CodeOf([&] { f.Delete(); });
                    EXPECT_TRUE(f.Exists()) << "a refused delete keeps the entry";
                    break;
                }
                case kCutB: {
                    FBL_EmbededFile f(&data, b);
                    code = CodeOf([&] {
                        f.Open();
                        f.SetLength(100);
                        f.Close();
                    });
                    break;
                }
                case kOpenAfterAnUncleanClose:
                    EXPECT_TRUE(data.WasOpen());
                    break;
                }
                EXPECT_EQ(code, k.code);
                if (!madeFresh) PutFile(data, fresh, written);
                data.Close();
            }
            FBL_DataFile data(SpecIn(name), nullptr);
            data.Open();
            for (const FixtureFile& f : FixtureFiles()) {
                if (std::find(k.intact.begin(), k.intact.end(), f.id) == k.intact.end()) continue;
                SCOPED_TRACE(testing::Message() << std::hex << f.id);
                FBL_EmbededFile file(&data, f.id);
                if (f.enciphered) file.SetCiphers(cipher.encrypt, cipher.decrypt);
                file.Open();
                ASSERT_TRUE(file.IsOpen());
                EXPECT_EQ(ReadAt(file, 0, static_cast<uint32_t>(f.bytes.size())), f.bytes);
                file.Close();
            }
            for (uint64_t id : k.damaged) {
                FBL_EmbededFile file(&data, id);
                EXPECT_EQ(CodeOf([&] { file.Open(); }), fbl::kDataFileError) << std::hex << id;
                EXPECT_FALSE(file.IsOpen());
            }
            FBL_EmbededFile file(&data, fresh);
            file.Open();
            ASSERT_TRUE(file.IsOpen());
            EXPECT_EQ(ReadAt(file, 0, static_cast<uint32_t>(written.size())), written);
            file.Close();
            data.Close();
        }
    }
}

TEST_WITH_CACHES(FBL_DataFileFixtures, TheWriterReproducesTheCommittedFilesByteForByte) {
    for (const auto& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        std::string path = PathIn(std::string("new-") + fixture.name);
        WriteFixture(path, fixture.order);
        EXPECT_EQ(DiskBytes(path), DiskBytes(FixtureDir() + "/" + fixture.name));
    }
}

TEST_WITH_CACHES(FBL_DataFileFixtures, DISABLED_RegenerateTheCommittedFiles) {
    for (const auto& fixture : kFixtures) WriteFixture(FixtureDir() + "/" + fixture.name, fixture.order);
}
