/*
 * Drives the engine's data-file layer through real files on disk and checks both what the API
 * returns and the raw bytes it leaves. A typical test opens a data file, stores patterned embedded
 * files, closes it so that the bytes are settled, alters or compares the disk image, and opens it
 * again. Damage is planted while the data file is closed, because the header mark and the map are
 * read back at the next open. Many tests run once per byte order, so that swapped and unswapped
 * paths are both taken on any host. The later tests count disk operations through a fault plan
 * that injects nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_FileTypes.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultHook.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

// The map word of a chain's last segment. A word of 0 means a free segment, a map segment's word
// is its own number, and other words name the next segment of a chain.
constexpr uint32_t kEnd = FBL_DataFile::kEndOfChain;

// One byte order to run a test in: the mark given to the data file when it is made, and a short
// name that keeps file names and failure traces of the two runs apart.
struct Orders {
    uint8_t order;
    const char* name;
};
// One of the two marks is foreign to whatever host runs the tests, so looping over both covers the
// swapping code without knowing the host's own order.
const Orders kBothOrders[] = {{fbl::kBigEndianMark, "be"}, {fbl::kLittleEndianMark, "le"}};

// Makes a file, writes the bytes into it and closes it again.
std::vector<uint8_t> GetFile(FBL_DataFile& data, uint64_t id) {
    FBL_EmbededFile f(&data, id);
    f.Open();
    EXPECT_TRUE(f.IsOpen()) << std::hex << id;
    // EXPECT_TRUE records a failure but does not stop, so the function leaves here by hand. The
    // empty result then fails the caller's comparison as well, unless the expected file is itself
    // empty.
    if (!f.IsOpen()) return {};
    // The 64-bit length is narrowed to 32 bits, which holds as long as the tests keep their files
    // below 4 GB.
    std::vector<uint8_t> out = ReadAt(f, 0, static_cast<uint32_t>(f.GetLength()));
    f.Close();
    return out;
}

// Asks through a fresh, unopened object, so the answer comes from the files table and works just
// as well for an id that has no entry.
bool Exists(FBL_DataFile& data, uint64_t id) {
    FBL_EmbededFile f(&data, id);
    return f.Exists();
}

// Clears a lock that an interrupted run may have left on the file, since a locked file could not
// be made anew. The result is dropped on purpose of the callers' flow: on a first run there may be
// no file to unlock.
void Unlock(const std::string& name) {
    FBL_FileSpec spec = SpecIn(name);
    fbl_test::SetFileLocked(spec, false);
}

} // namespace

// The size is cut to a multiple of 1,024 and then held between 1,024 and 65,536. So 5,000 becomes
// 4 * 1,024 = 4,096, while 500 and 0 are raised to 1,024 and 100,000 is lowered to 65,536. That
// 3,072 stays as it is shows that a power of two is not required.
TEST_WITH_CACHES(FBL_DataFile, SegmentSizeIsRoundedDownAndKeptInRange) {
    struct Case {
        uint32_t asked;
        uint32_t size;
    } cases[] = {{5000, 4096}, {500, 1024}, {100000, 65536}, {1024, 1024}, {65536, 65536}, {3072, 3072}, {0, 1024}};
    for (const Case& c : cases) {
        OpenDataFile d("sizes.dat", c.asked, 0);
        EXPECT_EQ(d.file->GetSegmentSize(), c.size) << c.asked;
        d.file->Close();
        // A new file is the 1,024-byte header area and two segments, one for the map and one for
        // the files table. For 5,000 asked that makes 2 * 4,096 + 1,024 = 9,216 bytes.
        EXPECT_EQ(DiskBytes(d.path).size(), 2u * c.size + 1024) << c.asked;
    }
}

TEST_WITH_CACHES(FBL_DataFile, ANewFileHoldsItsHeaderMapAndFilesTableInTheChosenOrder) {
    // An asked order of 0 means the host's own. The mark stored on disk is a real order in each
    // case, so a reader can tell how to load the words after it.
    struct Case {
        uint8_t asked;
        uint8_t stored;
    } cases[] = {{0, fbl::kHostByteOrder}, {fbl::kBigEndianMark, fbl::kBigEndianMark},
                 {fbl::kLittleEndianMark, fbl::kLittleEndianMark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.asked));
        const uint32_t s = 4096;
        FBL_DataFile file(SpecIn("layout.dat"), nullptr);
        file.Create(fbl::FourCharCode("Odsc"), s, 7, c.asked);
        EXPECT_FALSE(file.IsOpen()) << "left closed";
        std::vector<uint8_t> disk = DiskBytes(PathIn("layout.dat"));
        ASSERT_EQ(disk.size(), 2u * s + 1024);
        bool swap = fbl::NeedsSwap(c.stored);
        EXPECT_EQ(disk[0], 0);
        EXPECT_EQ(disk[1], c.stored);
        EXPECT_EQ(fbl::Load16(disk.data() + 2, swap), 32);
        // Header and map words by byte offset. 65,936 is 65,536 + 400, the format 400 below a high
        // half of 1. The file count at 16 is 1 because the files table counts itself, and 20 names
        // segment 2 as its place. In the map, the word at 1024 is segment 1 naming itself, and the
        // word at 1028 ends the one-segment chain of the table.
        struct Word {
            size_t offset;
            uint32_t value;
        } words[] = {{4, 65936}, {8, s},  {12, 1},  {16, 1}, {20, 2},    {24, 7},
                     {28, 0},    {32, 0}, {36, 0},  {40, 0}, {1024, 1},  {1028, kEnd}};
        for (const Word& w : words) EXPECT_EQ(DiskWord(disk, w.offset), w.value) << w.offset;
        for (size_t i = 44; i < 1024; ++i) ASSERT_EQ(disk[i], 0) << i;
        // The map's remaining words are 0, which means free, including words for segments that lie
        // past the end of the file so far.
        for (size_t i = 1032; i < 1024 + s; ++i) ASSERT_EQ(disk[i], 0) << "map word at " << i;
        // Slot 0 of the files table: first segment 2, one segment, 24 bytes, id 65,536.
        const uint8_t* slot0 = disk.data() + 1024 + s;
        EXPECT_EQ(fbl::Load32(slot0, swap), 2u);
        EXPECT_EQ(fbl::Load32(slot0 + 4, swap), 1u);
        EXPECT_EQ(fbl::Load64(slot0 + 8, swap), 24u);
        // The 64-bit id is stored in three parts: a 32-bit high half, then two 16-bit pieces. Here
        // 0, 1 and 0 give 1 * 65,536 = 65,536, the table's own id.
        EXPECT_EQ(fbl::Load32(slot0 + 16, swap), 0u);
        EXPECT_EQ(fbl::Load16(slot0 + 20, swap), 1u);
        EXPECT_EQ(fbl::Load16(slot0 + 22, swap), 0u);

        file.Open();
        EXPECT_EQ(file.IsSwapped(), swap);
        const FBL_DataFileHeader& h = file.GetHeader();
        EXPECT_EQ(h.mByteOrder, c.stored);
        EXPECT_EQ(h.mVersion, 65936u);
        EXPECT_EQ(h.mSegmentSize, s);
        EXPECT_EQ(h.mFileCount, 1u);
        EXPECT_EQ(h.mCreatorValue, 7u);
        EXPECT_FALSE(file.WasOpen());
        // The mark is read from disk while the file is still open. It has to be there already at
        // this point, because a session that dies later has no chance to write it.
        EXPECT_EQ(DiskWord(DiskBytes(PathIn("layout.dat")), 36), 1u) << "marked open on disk";
        file.Close();
        EXPECT_EQ(DiskWord(DiskBytes(PathIn("layout.dat")), 36), 0u) << "marked closed";
        // Only Mac files carry a creator and a type.
        if (kFilesCarryCodes) {
            FileCodes codes = FileCodesOf(file.GetSpec());
            EXPECT_EQ(codes.type, fbl::FourCharCode("Odsc"));
            EXPECT_EQ(codes.creator, fbl::FourCharCode("OSTR"));
        }
    }
}

// Opens are counted: the second Open and one Close leave the file open, and its mark on disk stays
// 1. The mark goes back to 0 at the Close that matches the first Open, and until then Create is
// refused with an assertion code.
TEST_WITH_CACHES(FBL_DataFile, OpenIsCountedAndCreateRefusesAnOpenFile) {
    OpenDataFile d("counted.dat", 1024, 0);
    d.file->Open();
    d.file->Close();
    EXPECT_TRUE(d.file->IsOpen());
    EXPECT_EQ(DiskWord(DiskBytes(d.path), 36), 1u);
    EXPECT_EQ(CodeOf([&] { d.file->Create(fbl::FourCharCode("Odat"), 1024, 0, 0); }), fbl::kAssertionFail);
    d.file->Close();
    EXPECT_FALSE(d.file->IsOpen());
    EXPECT_EQ(DiskWord(DiskBytes(d.path), 36), 0u);
}

TEST_WITH_CACHES(FBL_DataFile, DataRoundTripsInBothOrdersThroughCloseAndReopen) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("roundtrip-") + o.name + ".dat", 1024, o.order);
        // The ids and lengths cover the edges: a file shorter than a segment, one of five
        // segments, an empty one, and one that fills a segment exactly. The last id has its high
        // half full and 7FFF below it, the largest value there that leaves bit 31 clear, so it is
        // not taken for a temporary file.
        std::map<uint64_t, std::vector<uint8_t>> files = {
            {0x0000000100030001ull, Pattern(10, 1)},
            {0x0000000100030002ull, Pattern(5000, 2)},
            {0x0000000200FF0010ull, Pattern(0, 3)},
            {0xFFFFFFFF7FFF0001ull, Pattern(1024, 4)},
        };
        for (auto& [id, bytes] : files) PutFile(*d.file, id, bytes);
        d.Reopen();
        EXPECT_EQ(d.file->GetHeader().mByteOrder, o.order);
        // The files table has an entry for itself in slot 0, hence one more than the files stored.
        EXPECT_EQ(d.file->GetHeader().mFileCount, files.size() + 1);
        for (auto& [id, bytes] : files) EXPECT_EQ(GetFile(*d.file, id), bytes) << std::hex << id;
    }
}

// The temporary file is placed between two kept ones, so that removing it must free segments in
// the middle without touching its neighbours. Setting the header word at 36 to 1 on the closed
// file is what makes the next open run the recovery.
TEST_WITH_CACHES(FBL_DataFile, AnUncleanCloseRemovesTheTemporaryFilesAtTheNextOpen) {
    const uint64_t kept1 = 0x0000000500030001ull;
    const uint64_t temporary = 0x00000005FFFB0001ull;  // kind -5: bit 31 set
    const uint64_t kept2 = 0x0000000500030002ull;
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        std::string name = std::string("unclean-") + o.name + ".dat";
        OpenDataFile d(name, 1024, o.order);
        PutFile(*d.file, kept1, Pattern(3000, 1));
        PutFile(*d.file, temporary, Pattern(3000, 2));
        PutFile(*d.file, kept2, Pattern(100, 3));
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        uint64_t lengthBefore = disk.size();
        PutDiskWord(disk, 36, 1);  // as a session that did not end leaves it
        PutDiskBytes(d.path, disk);

        d.file->Open();
        EXPECT_TRUE(d.file->WasOpen());
        EXPECT_FALSE(Exists(*d.file, temporary));
        EXPECT_EQ(GetFile(*d.file, kept1), Pattern(3000, 1));
        EXPECT_EQ(GetFile(*d.file, kept2), Pattern(100, 3));
        // The two kept files and the table's own entry.
        EXPECT_EQ(d.file->GetHeader().mFileCount, 3u);
        // FindMapEntry looks for a map word of 0 from segment 1 on. A result within the segment
        // count is a free segment inside the file; a result past it would mean that nothing was
        // freed.
        EXPECT_LE(d.file->FindMapEntry(0, 1), d.file->GetSegmentCount()) << "its segments were freed";
        d.file->Close();
        // Freed segments shorten the file when they are at its end. Here the segment of the last
        // kept file follows them, so the length stays the same.
        EXPECT_EQ(DiskBytes(d.path).size(), lengthBefore) << "they lie before the kept file's";
        d.file->Open();
        EXPECT_FALSE(d.file->WasOpen()) << "the close after recovery was clean";
        d.file->Close();
    }
}

// Recovery has to hide the temporary file although it can write nothing. The test compares the
// whole disk image afterwards, which covers the open mark too: it stays 1, so the next writable
// open still has the recovery to do.
TEST_WITH_CACHES(FBL_DataFile, ARecoveryOnAReadOnlyFileChangesMemoryOnly) {
    const uint64_t kept = 0x0000000500030001ull;
    const uint64_t temporary = 0x00000005FFFB0001ull;
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        std::string name = std::string("unclean-ro-") + o.name + ".dat";
        Unlock(name);
        // The file is made writable and filled first; the lock comes after the disk image has been
        // altered, since both steps need write access.
        OpenDataFile d(name, 1024, o.order);
        PutFile(*d.file, temporary, Pattern(2000, 2));
        PutFile(*d.file, kept, Pattern(2000, 1));
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        PutDiskWord(disk, 36, 1);
        PutDiskBytes(d.path, disk);
        FBL_FileSpec spec = d.file->GetSpec();
        ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));

        d.file->Open();
        EXPECT_TRUE(d.file->IsReadOnly());
        EXPECT_TRUE(d.file->WasOpen());
        EXPECT_FALSE(Exists(*d.file, temporary)) << "hidden in memory";
        EXPECT_EQ(GetFile(*d.file, kept), Pattern(2000, 1));
        // The kept file and the table's own entry; the count in memory leaves out the hidden
        // temporary file, while the one on disk still has it.
        EXPECT_EQ(d.file->GetHeader().mFileCount, 2u);
        {
            FBL_EmbededFile f(d.file.get(), 0x0000000500030009ull);
            EXPECT_EQ(CodeOf([&] { f.Create(); }), kFBL_NoWritePermission);
        }
        d.file->Close();
        EXPECT_EQ(DiskBytes(d.path), disk) << "nothing was written";
        // The lock has to go before the next use of the name, and a failure here stops the test
        // rather than leave a locked file unnoticed.
        ASSERT_TRUE(fbl_test::SetFileLocked(spec, false));
    }
}

TEST_WITH_CACHES(FBL_DataFile, ANewerFormatOrAMalformedHeaderIsRefusedAndTheFileLeftAlone) {
    // One header field spoiled at a time, with the code that Open must give. Format 401 is one
    // above the current 400 and has a code of its own. The segment sizes break the multiple of
    // 1,024 or the range up to 65,536. The last two put the files table into segment 1, which
    // belongs to the map, and into segment 3 of a file that has two.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;  // a word, or the byte at offset 1
        int32_t code;
    } cases[] = {
        {"format 401", 4, (1u << 16) | 401, fbl::kCantOpenNewVersion},
        {"byte order 0", 1, 0, fbl::kDataFileError},
        {"byte order 3", 1, 3, fbl::kDataFileError},
        {"segment size 1000", 8, 1000, fbl::kDataFileError},
        {"segment size 0", 8, 0, fbl::kDataFileError},
        {"segment size 128 KB", 8, 131072, fbl::kDataFileError},
        {"no map segment", 12, 0, fbl::kDataFileError},
        {"no file", 16, 0, fbl::kDataFileError},
        {"table in the map", 20, 1, fbl::kDataFileError},
        {"table past the end", 20, 3, fbl::kDataFileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDataFile d("refused.dat", 1024, 0);
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        // The byte order is a single byte, so it is set directly. PutDiskWord would write four
        // bytes and would also consult the very mark being changed.
        if (c.offset == 1)
            disk[1] = static_cast<uint8_t>(c.value);
        else
            PutDiskWord(disk, c.offset, c.value);
        PutDiskBytes(d.path, disk);
        EXPECT_EQ(CodeOf([&] { d.file->Open(); }), c.code);
        EXPECT_FALSE(d.file->IsOpen());
        // A refused open must not even set the open mark, so the image has to match byte for byte.
        EXPECT_EQ(DiskBytes(d.path), disk);
    }
    // A file shorter than the header area.
    PutDiskBytes(PathIn("short.dat"), std::vector<uint8_t>(500, 0));
    FBL_DataFile file(SpecIn("short.dat"), nullptr);
    // 500 bytes cannot hold the 1,024-byte header area, so the length has to be caught before the
    // fields are relied on.
    EXPECT_EQ(CodeOf([&] { file.Open(); }), fbl::kDataFileError);
    EXPECT_FALSE(file.IsOpen());
}

namespace {

// Rewrites a closed file of the current format (whose files table fits its
// first segment) as a format-393 file with 20-byte slots.
void MakeOldFormat(const std::string& path) {
    std::vector<uint8_t> disk = DiskBytes(path);
    bool swap = fbl::NeedsSwap(disk[1]);
    uint32_t s = DiskWord(disk, 8);
    uint32_t tableSegment = DiskWord(disk, 20);
    // Segments are numbered from 1 and follow the header area. With 1,024-byte segments and the
    // table in segment 2 the offset is 1,024 + 1 * 1,024 = 2,048.
    size_t table = 1024 + size_t{tableSegment - 1} * s;
    FBL_FilesTableEntry own;
    own.Load(disk.data() + table, swap);
    // Slot 0 describes the table itself. The rewriting below works on one stretch of bytes, so a
    // table of several segments would be misread. The assertion leaves this helper, not the test
    // that called it.
    ASSERT_EQ(own.mSegmentCount, 1u);
    uint32_t slots = static_cast<uint32_t>(own.mLength / 24);
    std::vector<FBL_FilesTableEntry> entries(slots);
    // The entries are loaded in full before anything is stored, because the 20-byte slots are
    // written over the same bytes that the 24-byte slots are read from.
    for (uint32_t i = 0; i < slots; ++i) entries[i].Load(disk.data() + table + 24 * i, swap);
    // The table's own length must match the narrower slots, or the slot count taken from it would
    // be wrong: 31 slots go from 744 bytes to 620.
    entries[0].mLength = uint64_t{slots} * 20;
    // The old layout is shorter, so without the clearing the tail of the former table would remain
    // after the last slot.
    std::fill(disk.begin() + table, disk.begin() + table + s, 0);
    for (uint32_t i = 0; i < slots; ++i) entries[i].StoreOld(disk.data() + table + 20 * i, swap);
    // The 16-bit mark at offset 2 is left at the 32 of a new file. A table that has been converted
    // carries 64 there.
    PutDiskWord(disk, 4, (1u << 16) | 393);
    PutDiskBytes(path, disk);
}

} // namespace

TEST_WITH_CACHES(FBL_DataFile, AnOldFilesTableIsConvertedOnceAndKeepsEveryFile) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        std::string name = std::string("old-") + o.name + ".dat";
        OpenDataFile d(name, 1024, o.order);
        std::map<uint64_t, std::vector<uint8_t>> files;
        // Thirty files of 100 to 3,000 bytes. With the table's own entry that is 31 slots, or 744
        // bytes, which still fits the single 1,024-byte segment that MakeOldFormat needs.
        for (uint32_t i = 1; i <= 30; ++i) files[(uint64_t{i} << 32) | 0x00030001u] = Pattern(100 * i, i);
        for (auto& [id, bytes] : files) PutFile(*d.file, id, bytes);
        d.file->Close();
        MakeOldFormat(d.path);

        d.file->Open();
        // The conversion leaves two signs: the mark becomes 64 and the slots number 31 as before.
        // The format stays 393, so the mark is what tells a converted table from an old one.
        EXPECT_EQ(d.file->GetHeader().mTableMark, 64);
        EXPECT_EQ(d.file->GetFilesTable()->GetSlotCount(), 31u);
        for (auto& [id, bytes] : files) EXPECT_EQ(GetFile(*d.file, id), bytes);
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        EXPECT_EQ(fbl::Load16(disk.data() + 2, fbl::NeedsSwap(disk[1])), 64);
        EXPECT_EQ(DiskWord(disk, 4) & 0xFFFF, 393u) << "the format number is the database's to raise";

        // Opened again before the database raised the format: the table is
        // already in the new form and must not be converted a second time.
        d.file->Open();
        for (auto& [id, bytes] : files) EXPECT_EQ(GetFile(*d.file, id), bytes);
        // Adding a file after the second open shows that the converted table can take new slots,
        // not just be read.
        PutFile(*d.file, 0x0000009900030001ull, Pattern(2000, 99));
        d.file->Close();
        d.file->Open();
        EXPECT_EQ(GetFile(*d.file, 0x0000009900030001ull), Pattern(2000, 99));
        d.file->Close();
    }
}

TEST_WITH_CACHES(FBL_DataFile, AReadOnlyOldFileIsReadInPlaceWithoutWriting) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        std::string name = std::string("old-ro-") + o.name + ".dat";
        Unlock(name);
        OpenDataFile d(name, 1024, o.order);
        PutFile(*d.file, 0x0000000100030001ull, Pattern(1500, 1));
        PutFile(*d.file, 0x0000000200030001ull, Pattern(40, 2));
        d.file->Close();
        MakeOldFormat(d.path);
        std::vector<uint8_t> disk = DiskBytes(d.path);
        FBL_FileSpec spec = d.file->GetSpec();
        ASSERT_TRUE(fbl_test::SetFileLocked(spec, true));
        d.file->Open();
        EXPECT_TRUE(d.file->IsReadOnly());
        // The slots keep their old width of 20 bytes, since a conversion would have to write to
        // the locked file. Lookups must go by this entry size.
        EXPECT_EQ(d.file->GetFilesTable()->GetEntrySize(), 20u);
        EXPECT_EQ(GetFile(*d.file, 0x0000000100030001ull), Pattern(1500, 1));
        EXPECT_EQ(GetFile(*d.file, 0x0000000200030001ull), Pattern(40, 2));
        d.file->Close();
        EXPECT_EQ(DiskBytes(d.path), disk);
        ASSERT_TRUE(fbl_test::SetFileLocked(spec, false));
    }
}

// A map word takes 4 bytes, so a 1,024-byte map segment describes 1,024 / 4 = 256 segments. The
// file of 300 * 1,024 + 17 bytes needs 301 on top of the map and the table, which forces a second
// map segment. Map segments lie together from segment 1, so segment 2 has to be vacated.
TEST_WITH_CACHES(FBL_DataFile, TheMapGrowsAndTheSegmentItDisplacesMovesToTheEnd) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        // 1,024-byte segments: one map segment describes 256 segments.
        OpenDataFile d(std::string("growmap-") + o.name + ".dat", 1024, o.order);
        const uint64_t id = 0x0000000100030001ull;
        std::vector<uint8_t> bytes = Pattern(300 * 1024 + 17, 5);
        PutFile(*d.file, id, bytes);
        const FBL_DataFileHeader& h = d.file->GetHeader();
        EXPECT_EQ(h.mMapSegments, 2u);
        // Segment 2 held the files table; it went to segment 257, the first
        // one the single map segment could not describe.
        EXPECT_EQ(h.mTableSegment, 257u);
        EXPECT_EQ(d.file->ReadMapWord(2), 2u) << "segment 2 is a map segment now";
        d.Reopen();
        EXPECT_EQ(d.file->GetHeader().mMapSegments, 2u);
        EXPECT_EQ(GetFile(*d.file, id), bytes);
        // A further file is added after the reopen, so that segments are also given out from a map
        // of two segments read back from disk.
        PutFile(*d.file, id + 1, Pattern(5000, 6));
        d.Reopen();
        EXPECT_EQ(GetFile(*d.file, id), bytes);
        EXPECT_EQ(GetFile(*d.file, id + 1), Pattern(5000, 6));
    }
}

// Three files of three segments each follow the map and the table, 11 segments in all. Deleting
// the middle one leaves a gap that Compact fills from the end, so the count falls to 8 and c,
// whose segments moved, must still read the same.
TEST_WITH_CACHES(FBL_DataFile, CompactMovesTheLastSegmentsIntoTheLowestFreeOnes) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("compact-") + o.name + ".dat", 1024, o.order);
        const uint64_t a = 0x0000000100030001ull, b = a + 1, c = a + 2;
        PutFile(*d.file, a, Pattern(3000, 1));
        PutFile(*d.file, b, Pattern(3000, 2));
        PutFile(*d.file, c, Pattern(3000, 3));
        uint32_t before = d.file->GetSegmentCount();
        {
            FBL_EmbededFile f(d.file.get(), b);
            f.Delete();
        }
        EXPECT_EQ(d.file->GetSegmentCount(), before) << "b's segments are in the middle";
        d.file->Compact();
        EXPECT_EQ(d.file->GetSegmentCount(), before - 3);
        // With no word of 0 among the segments in use, the search runs on to the first word past
        // them: 9 when 8 segments are left.
        EXPECT_EQ(d.file->FindMapEntry(0, 1), d.file->GetSegmentCount() + 1) << "no free segment left inside";
        EXPECT_EQ(GetFile(*d.file, a), Pattern(3000, 1));
        EXPECT_EQ(GetFile(*d.file, c), Pattern(3000, 3));
        uint32_t compacted = d.file->GetSegmentCount();
        d.file->Compact();
        EXPECT_EQ(d.file->GetSegmentCount(), compacted) << "nothing to move";
        d.Reopen();
        EXPECT_EQ(GetFile(*d.file, a), Pattern(3000, 1));
        EXPECT_EQ(GetFile(*d.file, c), Pattern(3000, 3));
        EXPECT_EQ(DiskBytes(d.path).size(), 1024u + 1024u * compacted);
    }
}

// The embedded file is open while Compact moves its segments. Its object must follow the move, for
// blocks it has cached and for the segments it finds through the chain.
TEST_WITH_CACHES(FBL_DataFile, CompactKeepsAnOpenFileAndItsCachedBlocksRight) {
    OpenDataFile d("compact-open.dat", 1024, 0);
    const uint64_t a = 0x0000000100030001ull;
    // Stored before the open file, so that its four segments lie lower. Deleting it later gives
    // Compact free places to move the open file's last segments into.
    PutFile(*d.file, a + 1, Pattern(4000, 1));
    FBL_EmbededFile f(d.file.get(), a);
    f.Create();
    f.Open();
    WriteAt(f, 0, Pattern(6000, 2));
    f.Flush();
    {
        FBL_EmbededFile gone(d.file.get(), a + 1);
        gone.Delete();
    }
    d.file->Compact();
    // Read after the move, from the cache and from the segments.
    EXPECT_EQ(ReadAt(f, 0, 6000), Pattern(6000, 2));
    // With its blocks dropped, the next read must come from the segments at their new places. The
    // read before it could have been met from the cache.
    f.SetCipher(FBL_EncryptionPtr(), true);  // writes back and drops its blocks
    EXPECT_EQ(f.GetCachedBlockCount(), 0u);
    EXPECT_EQ(ReadAt(f, 0, 6000), Pattern(6000, 2));
    WriteAt(f, 6000, Pattern(3000, 3));
    f.Close();
    f.Flush();
    // The 3,000 bytes appended at 6,000 make 9,000. The length is read through another object, so
    // it shows what reached the files table rather than what f holds.
    EXPECT_EQ(GetFile(*d.file, a).size(), 9000u);
}

// The deleted and the shortened file are filled with A5 bytes, so any old content that shows
// through a hole is visible. Both ways of gaining bytes are covered: segments taken over from
// another file, and the rest of a segment that the file kept.
TEST_WITH_CACHES(FBL_DataFile, HolesAndReusedSegmentsReadAsZeros) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("holes-") + o.name + ".dat", 1024, o.order);
        const uint64_t old = 0x0000000100030001ull, fresh = old + 1, shrunk = old + 2;
        std::vector<uint8_t> secret(8000, 0xA5);
        PutFile(*d.file, old, secret);
        PutFile(*d.file, shrunk, secret);
        {
            FBL_EmbededFile f(d.file.get(), old);
            f.Delete();
        }
        {
            // Takes the deleted file's segments: a length set and a write far
            // past the end leave holes.
            FBL_EmbededFile f(d.file.get(), fresh);
            f.Create();
            f.Open();
            f.SetLength(3000);
            // Bytes 3,000 to 6,999 are a hole that no call wrote. The file ends at 7,010 and needs
            // 7 segments, which the 8 freed ones can supply.
            WriteAt(f, 7000, Pattern(10, 1));
            f.Close();
        }
        {
            FBL_EmbededFile f(d.file.get(), shrunk);
            f.Open();
            f.SetLength(100);
            // The short length is written back before the file grows again. Bytes 100 to 1,023
            // stay in the first segment, which the file keeps, so clearing newly given segments
            // alone would not blank them.
            f.Flush();
            f.SetLength(5000);
            f.Close();
        }
        d.Reopen();
        std::vector<uint8_t> expected(7010, 0);
        // The temporary vector lives until the end of the full expression, so its iterator stays
        // valid for the whole copy.
        std::copy_n(Pattern(10, 1).begin(), 10, expected.begin() + 7000);
        EXPECT_EQ(GetFile(*d.file, fresh), expected);
        std::vector<uint8_t> regrown(5000, 0);
        std::fill_n(regrown.begin(), 100, 0xA5);
        EXPECT_EQ(GetFile(*d.file, shrunk), regrown);
    }
}

TEST_WITH_CACHES(FBL_DataFile, AWriteFarPastTheEndAppendsFromTheSegmentsTheChainHas) {
    OpenDataFile d("farwrite.dat", 1024, 0);
    const uint64_t id = 0x0000000100030001ull;
    {
        FBL_EmbededFile f(d.file.get(), id);
        f.Create();
        f.Open();
        // The working length is raised by the cached write before the block
        // reaches the segments.
        WriteAt(f, 10 * 1024 + 5, Pattern(10, 7));
        f.Close();
        f.Flush();
        // The write ends at 10,255, which is 15 bytes into the eleventh segment. The growth must
        // start from the one segment the chain really has, not from the length already raised in
        // memory.
        EXPECT_EQ(f.GetEntry().mSegmentCount, 11u);
        EXPECT_EQ(f.GetEntry().mLength, 10u * 1024 + 15);
    }
    {
        FBL_EmbededFile f(d.file.get(), id);
        f.Open();
        f.SetLength(20 * 1024);
        // 20 * 1,024 bytes fill 20 segments exactly; a length on the boundary takes no extra one.
        EXPECT_EQ(f.GetEntry().mSegmentCount, 20u);
        f.SetLength(0);
        EXPECT_EQ(f.GetEntry().mSegmentCount, 1u) << "a file keeps its first segment";
        EXPECT_NE(f.GetEntry().mFirstSegment, 0u);
        f.Close();
    }
    d.Reopen();
    EXPECT_TRUE(Exists(*d.file, id));
    EXPECT_EQ(GetFile(*d.file, id).size(), 0u);
}

TEST_WITH_CACHES(FBL_DataFile, DamagedChainsAreReportedNotFollowed) {
    // Each case overwrites the map word of the first segment in a chain of three. 0 says free, 1
    // is the map's own segment, 0x7FFFFFFF lies far past what the map describes, and the end mark
    // leaves one segment where the entry counts three.
    struct Case {
        const char* what;
        uint32_t secondWord;  // the map word of the file's first segment
        int32_t code;
    } cases[] = {
        {"a free segment in the chain", 0, fbl::kDataFileError},
        {"a map segment in the chain", 1, fbl::kDataFileError},
        {"a segment past the map", 0x7FFFFFFF, fbl::kDataFileError},
        {"a chain that ends early", kEnd, fbl::kDataFileError},
    };
    const uint64_t id = 0x0000000100030001ull;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDataFile d("damaged.dat", 1024, 0);
        PutFile(*d.file, id, Pattern(3000, 1));
        uint32_t first;
        {
            FBL_EmbededFile f(d.file.get(), id);
            ASSERT_TRUE(f.Exists());
            first = f.GetEntry().mFirstSegment;
        }
        d.file->Close();
        std::vector<uint8_t> disk = DiskBytes(d.path);
        // The map starts at 1,024 and has one 4-byte word per segment, counted from 1, so segment
        // 3 has its word at 1,024 + 4 * 2 = 1,032.
        PutDiskWord(disk, 1024 + 4 * size_t{first - 1}, c.secondWord);
        PutDiskBytes(d.path, disk);
        // The data file itself opens: a chain that belongs to an embedded file is not followed
        // until that file is opened.
        d.file->Open();
        // The chain is walked to its count when the file opens.
        FBL_EmbededFile f(d.file.get(), id);
        EXPECT_EQ(CodeOf([&] { f.Open(); }), c.code);
        EXPECT_FALSE(f.IsOpen());
        std::vector<uint8_t> out(3000);
        f.SetPosition(0);
        // The failed Open left f closed, and reading from it must fail too instead of following
        // the chain. The exact code is left free.
        EXPECT_NE(CodeOf([&] { f.Read(out.data(), 3000); }), 0);
    }
}

TEST_WITH_CACHES(FBL_DataFile, EmbeddedOperationsNeedTheFilesOpen) {
    OpenDataFile d("needopen.dat", 1024, 0);
    FBL_EmbededFile f(d.file.get(), 0x0000000100030001ull);
    f.Create();
    uint8_t byte = 0;
    EXPECT_EQ(CodeOf([&] { f.ReadRaw(&byte, 0, 1); }), fbl::kAssertionFail) << "the embedded file is closed";
    EXPECT_EQ(CodeOf([&] { f.SetLength(10); }), fbl::kAssertionFail);
    EXPECT_EQ(CodeOf([&] { d.file->GetNthSegment(&f, 0); }), fbl::kAssertionFail);
    f.Open();
    // Closes the data file under an embedded file that is still open, so the next call tests the
    // data file's state and not the embedded file's. The Close of f after it must also cope with
    // that order.
    d.file->Close();
    EXPECT_EQ(CodeOf([&] { f.ReadRaw(&byte, 0, 1); }), fbl::kAssertionFail) << "the data file is closed";
    f.Close();
}

namespace {

// Random operations on several files against a model in memory, compared
// after every step and in full after every reopen.
void RunModel(uint8_t order, uint32_t segmentSize, uint32_t seed) {
    OpenDataFile d("model.dat", segmentSize, order);
    std::mt19937 random(seed);
    // The bound must not be 0, as it is a divisor. The callers add at least 1 or one segment to a
    // size, or have made sure that the model is not empty.
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::map<uint64_t, std::vector<uint8_t>> model;
    std::map<uint64_t, std::unique_ptr<FBL_EmbededFile>> open;
    uint64_t nextId = 1;
    // Opens a file the first time it is needed and keeps it. Code that deletes or renames a file
    // drops its object from the map first, so that no second object works on the old id.
    auto fileFor = [&](uint64_t id) -> FBL_EmbededFile& {
        auto& f = open[id];
        if (!f) {
            f.reset(new FBL_EmbededFile(d.file.get(), id));
            f->Open();
        }
        return *f;
    };
    // A failed ASSERT leaves this lambda and not RunModel, so the steps go on after it; the caller
    // of RunModel looks for the failure at the end.
    auto check = [&](uint64_t id) {
        FBL_EmbededFile& f = fileFor(id);
        ASSERT_EQ(f.GetLength(), model[id].size()) << std::hex << id;
        ASSERT_EQ(ReadAt(f, 0, static_cast<uint32_t>(model[id].size())), model[id]) << std::hex << id;
    };
    for (int step = 0; step < 250; ++step) {
        SCOPED_TRACE(step);
        // One draw out of 100 picks the operation: 10 create, 45 write, 15 set a length, 8 delete,
        // 4 change an id, 4 compact, 6 reopen and 8 flush. An empty model turns any draw into a
        // create.
        uint32_t op = below(100);
        if (model.empty() || op < 10) {
            uint64_t id = (nextId++ << 32) | 0x00030001u;
            FBL_EmbededFile f(d.file.get(), id);
            f.Create();
            // Indexing puts an empty vector under the new id, which matches a file just created.
            model[id];
            continue;
        }
        auto it = model.begin();
        std::advance(it, below(static_cast<uint32_t>(model.size())));
        uint64_t id = it->first;
        std::vector<uint8_t>& bytes = it->second;
        if (op < 55) {
            // The start may lie up to three segments less a byte past the end, so many writes
            // leave a hole. The model fills it with zeros by the resize below.
            uint32_t at = below(static_cast<uint32_t>(bytes.size()) + 3 * segmentSize);
            std::vector<uint8_t> data = Pattern(1 + below(4 * segmentSize), step);
            WriteAt(fileFor(id), at, data);
            if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), 0);
            std::copy(data.begin(), data.end(), bytes.begin() + at);
        } else if (op < 70) {
            uint32_t length = below(static_cast<uint32_t>(bytes.size()) + 2 * segmentSize + 1);
            fileFor(id).SetLength(length);
            bytes.resize(length, 0);
        } else if (op < 78) {
            // The object goes before the file does, so blocks it still holds cannot be written
            // back after the segments have been freed.
            open.erase(id);
            FBL_EmbededFile f(d.file.get(), id);
            f.Delete();
            model.erase(id);
            ASSERT_FALSE(Exists(*d.file, id));
            continue;
        } else if (op < 82) {
            uint64_t newId = (nextId++ << 32) | 0x00030001u;
            open.erase(id);
            FBL_EmbededFile f(d.file.get(), id);
            ASSERT_TRUE(f.ChangeID(newId));
            // Inserting into a std::map leaves references valid, so bytes can still be copied from
            // here. The erase after it ends that reference, and id is changed so that the check at
            // the end of the step looks at the new name.
            model[newId] = bytes;
            model.erase(id);
            id = newId;
        } else if (op < 86) {
            // Cached writes go to their segments before Compact moves them.
            for (auto& [k, f] : open) f->Flush();
            d.file->Compact();
        } else if (op < 92) {
            // The objects hold a pointer to the data file, so they are destroyed before it is
            // closed and opened again. Every file is then read back from disk, not just the one
            // picked.
            open.clear();
            d.Reopen();
            for (auto& [k, v] : model) check(k);
            continue;
        } else {
            fileFor(id).Flush();
        }
        check(id);
    }
    open.clear();
    d.Reopen();
    for (auto& [k, v] : model) check(k);
    open.clear();
}

} // namespace

TEST_WITH_CACHES(FBL_DataFile, RandomOperationsAgreeWithAModelInBothOrders) {
    struct Case {
        uint8_t order;
        uint32_t segmentSize;
        uint32_t seed;
    } cases[] = {{fbl::kBigEndianMark, 1024, 1}, {fbl::kLittleEndianMark, 1024, 2},
                 {fbl::kBigEndianMark, 4096, 3}, {fbl::kLittleEndianMark, 4096, 4}};
    for (const Case& c : cases) {
        // The order is a byte and would be printed as a character without the cast.
        SCOPED_TRACE(testing::Message() << int(c.order) << " " << c.segmentSize);
        RunModel(c.order, c.segmentSize, c.seed);
        // A fatal failure ends RunModel alone, so the remaining cases are given up here.
        if (HasFatalFailure()) return;
    }
}

TEST_WITH_CACHES(FBL_DataFile, APartialSegmentAtTheEndIsNotGivenOutWithItsBytes) {
    OpenDataFile d("partial.dat", 1024, 0);
    PutFile(*d.file, 0x0000000100030001ull, Pattern(100, 1));
    d.file->Close();
    // A lengthening that stopped half way leaves bytes past the last whole segment.
    std::vector<uint8_t> disk = DiskBytes(d.path);
    size_t whole = disk.size();
    // Three whole segments after the header area make 4,096 bytes, and 500 bytes of EE follow
    // them. The segment count must stay (4,096 - 1,024) / 1,024 = 3.
    disk.resize(whole + 500, 0xEE);
    PutDiskBytes(d.path, disk);
    d.file->Open();
    EXPECT_EQ(d.file->GetSegmentCount(), (whole - 1024) / 1024);
    {
        FBL_EmbededFile f(d.file.get(), 0x0000000100030002ull);
        f.Create();
        f.Open();
        // The 3,000 bytes need segments from the place where the EE bytes lie, so the leftover has
        // to be cleared or cut off before they are given out.
        f.SetLength(3000);
        f.Close();
    }
    d.Reopen();
    EXPECT_EQ(GetFile(*d.file, 0x0000000100030002ull), std::vector<uint8_t>(3000, 0));
    EXPECT_EQ(GetFile(*d.file, 0x0000000100030001ull), Pattern(100, 1));
}

TEST_WITH_CACHES(FBL_DataFile, DamagedEntriesAreReportedAtOpenBeforeTheyAreTrusted) {
    // Each changes a few bytes of a sound entry; the file's stored length
    // is checked against what its chain can hold when it opens.
    struct Case {
        const char* what;
        size_t offset;   // in the slot
        uint64_t value;
        bool wide;       // the 64-bit length
        bool enciphered;
        bool opens;
    } cases[] = {
        {"a huge segment count", 4, 0xFFFFFFF0u, false, false, false},
        {"no segment counted", 4, 0, false, false, false},
        {"a huge length", 8, uint64_t{1} << 40, true, false, false},
        {"a length near 2^64", 8, ~uint64_t{0} - 5, true, false, false},
        {"a length near 2^64, enciphered", 8, ~uint64_t{0} - 5, true, true, false},
        {"one byte past the chain", 8, 3 * 1024 + 1, true, false, false},
        {"one byte past the chain, enciphered", 8, 3 * 1024 + 1, true, true, false},
        {"the whole chain", 8, 3 * 1024, true, false, true},
        {"the whole chain, enciphered", 8, 3 * 1024, true, true, true},
        {"a first segment past the map", 0, 0x00FFFFFF, false, false, false},
        {"a first segment in the map", 0, 1, false, false, false},
    };
    const uint64_t id = 0x0000000100030001ull;
    for (const Orders& o : kBothOrders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.what);
            OpenDataFile d("damaged-entry.dat", 1024, o.order);
            PutFile(*d.file, id, Pattern(3000, 1));
            d.file->Close();
            std::vector<uint8_t> disk = DiskBytes(d.path);
            // The file's entry is slot 1, after the table's own: 1,024 + 1 * 1,024 + 24 = 2,072
            // with the table in segment 2.
            size_t slot = 1024 + size_t{DiskWord(disk, 20) - 1} * 1024 + 24;
            if (c.wide)
                fbl::Store64(disk.data() + slot + c.offset, c.value, fbl::NeedsSwap(disk[1]));
            else
                PutDiskWord(disk, slot + c.offset, static_cast<uint32_t>(c.value));
            PutDiskBytes(d.path, disk);
            d.file->Open();
            FBL_EmbededFile f(d.file.get(), id);
            // The ciphers are given before Open, so that the length check runs for an enciphered
            // file as well.
            if (c.enciphered) GiveCiphers(&f, 9);
            if (c.opens) {
                EXPECT_EQ(CodeOf([&] { f.Open(); }), 0);
                EXPECT_TRUE(f.IsOpen());
                f.Close();
                continue;
            }
            EXPECT_EQ(CodeOf([&] { f.Open(); }), fbl::kDataFileError);
            EXPECT_FALSE(f.IsOpen());
            // Nothing reaches the file: no read, write or growth.
            uint8_t byte = 0;
            EXPECT_NE(CodeOf([&] { f.WriteRaw(&byte, 0, 1); }), 0);
            EXPECT_EQ(CodeOf([&] { f.Delete(); }), fbl::kDataFileError);
            d.file->Close();
            // The open mark was set and cleared again in between, so equality also shows that the
            // close ended in the state the image was taken in.
            EXPECT_EQ(DiskBytes(d.path), disk) << "the damaged file is left as it was";
            // Opened again so that f, which is destroyed before d, goes away while the data file
            // is open.
            d.file->Open();
        }
    }
}

TEST_WITH_CACHES(FBL_DataFile, AMapThatFreesItsOwnOrTheTablesSegmentsDoesNotOpen) {
    // Segments the map calls free are given out: a map segment or the files
    // table's segment marked free (or as another's) is damage found at open.
    const struct {
        const char* what;
        uint32_t segment;
        uint32_t word;
    } cases[] = {
        {"the map segment marked free", 1, 0},
        {"the map segment naming another", 1, 16},
        {"the files table's segment marked free", 2, 0},
    };
    for (const Orders& o : kBothOrders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.what);
            OpenDataFile d("map-damage.dat", 1024, o.order);
            d.file->Close();
            std::vector<uint8_t> disk = DiskBytes(d.path);
            PutDiskWord(disk, 1024 + 4 * size_t{c.segment - 1}, c.word);
            PutDiskBytes(d.path, disk);
            EXPECT_EQ(CodeOf([&] { d.file->Open(); }), fbl::kDataFileError);
            EXPECT_FALSE(d.file->IsOpen());
            EXPECT_EQ(DiskBytes(d.path), disk) << "nothing written";
        }
    }
}

// The stored count is set below the four slots in use, and once above them to 9. The open must
// arrive at 4 in each case, the table's entry and three files, by looking at the slots and not at
// the header.
TEST_WITH_CACHES(FBL_DataFile, AFileCountBelowTheSlotsInUseHidesNoFile) {
    const uint64_t ids[] = {0x0000000100030001ull, 0x0000000100030002ull, 0x0000000100030003ull};
    for (const Orders& o : kBothOrders) {
        for (uint32_t count : {1u, 2u, 9u}) {
            SCOPED_TRACE(std::string(o.name) + " count " + std::to_string(count));
            OpenDataFile d("file-count.dat", 1024, o.order);
            for (uint64_t id : ids) PutFile(*d.file, id, Pattern(1500, static_cast<uint32_t>(id)));
            d.file->Close();
            std::vector<uint8_t> disk = DiskBytes(d.path);
            PutDiskWord(disk, 16, count);
            PutDiskBytes(d.path, disk);
            d.file->Open();
            EXPECT_EQ(d.file->GetHeader().mFileCount, 4u);
            const uint64_t fresh = 0x0000000100030009ull;
            // The new file must find a slot that is really unused. The reopen after it shows that
            // none of the three older entries was overwritten.
            PutFile(*d.file, fresh, Pattern(700, 9));
            d.Reopen();
            for (uint64_t id : ids) EXPECT_EQ(GetFile(*d.file, id), Pattern(1500, static_cast<uint32_t>(id)));
            EXPECT_EQ(GetFile(*d.file, fresh), Pattern(700, 9));
            EXPECT_EQ(d.file->GetHeader().mFileCount, 5u);
        }
    }
}

// The files on either side of the damaged one are there to show harm: segments freed or given out
// twice would spoil their bytes.
TEST_WITH_CACHES(FBL_DataFile, AChainRoundInACircleIsReportedAndDeletingItChangesNothing) {
    // A circle inside the entry's count is damage; a link from the last
    // segment back into the chain lies past the count and is no part of it.
    struct Case {
        const char* what;
        uint32_t linkFrom;  // the k-th segment of the chain (1-based) ...
        uint32_t linkTo;    // ... names the j-th as its next
        bool damaged;
    } cases[] = {
        {"the first segment names itself", 1, 1, true},
        {"the second segment names the first", 2, 1, true},
        {"the last segment names the first", 3, 1, false},
        {"the last segment names the second", 3, 2, false},
    };
    const uint64_t id = 0x0000000100030001ull;
    const uint64_t before = 0x0000000100030000ull;
    const uint64_t after = 0x0000000100030002ull;
    for (const Orders& o : kBothOrders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.what);
            OpenDataFile d("circle.dat", 1024, o.order);
            PutFile(*d.file, before, Pattern(1500, 2));
            PutFile(*d.file, id, Pattern(3000, 1));
            PutFile(*d.file, after, Pattern(2500, 3));
            std::vector<uint32_t> chain;
            {
                FBL_EmbededFile f(d.file.get(), id);
                f.Open();
                ASSERT_TRUE(f.IsOpen());
                // Positions in a chain count from 1, and GetNthSegment needs the embedded file
                // open, so the numbers are collected before the map is altered.
                for (uint32_t k = 1; k <= 3; ++k) chain.push_back(d.file->GetNthSegment(&f, k));
                f.Close();
            }
            d.file->Close();
            std::vector<uint8_t> disk = DiskBytes(d.path);
            // Sets one link of the chain. Were the chain 5, 6, 7, the second case would put 5 into
            // the word of segment 6, at 1,024 + 4 * 5 = 1,044.
            PutDiskWord(disk, 1024 + 4 * size_t{chain[c.linkFrom - 1] - 1}, chain[c.linkTo - 1]);
            PutDiskBytes(d.path, disk);
            d.file->Open();
            // The entry counts three segments, so the walk stops at the third and does not use its
            // link. The delete therefore succeeds and frees just those three.
            if (!c.damaged) {
                FBL_EmbededFile f(d.file.get(), id);
                EXPECT_EQ(CodeOf([&] { f.Delete(); }), 0);
                EXPECT_FALSE(f.Exists());
                d.Reopen();
                EXPECT_EQ(GetFile(*d.file, before), Pattern(1500, 2));
                EXPECT_EQ(GetFile(*d.file, after), Pattern(2500, 3));
                continue;
            }
            {
                // The chain is walked whole before anything is freed (the
                // walk at open meets the circle too).
                FBL_EmbededFile f(d.file.get(), id);
                // The first call that fails ends the lambda, so the test asks that one of the
                // three reports the damage and does not fix which.
                EXPECT_NE(CodeOf([&] { f.Open(); f.Close(); f.Delete(); }), 0);
                EXPECT_TRUE(f.Exists());
            }
            d.file->Close();
            EXPECT_EQ(DiskBytes(d.path), disk) << "nothing changed";
            d.Reopen();
            EXPECT_EQ(d.file->GetHeader().mFileCount, 4u);
            EXPECT_EQ(GetFile(*d.file, before), Pattern(1500, 2));
            EXPECT_EQ(GetFile(*d.file, after), Pattern(2500, 3));
            // New files take none of the damaged file's segments.
            const uint64_t fresh = 0x0000000100030005ull;
            PutFile(*d.file, fresh, Pattern(5000, 4));
            {
                FBL_EmbededFile f(d.file.get(), fresh);
                f.Open();
                for (uint32_t k = 1; k <= 5; ++k) {
                    uint32_t segment = d.file->GetNthSegment(&f, k);
                    // The words of the damaged chain are not 0, so its segments still count as
                    // taken. Five segments are needed for 5,000 bytes, and none may be one of
                    // them.
                    EXPECT_EQ(std::count(chain.begin(), chain.end(), segment), 0) << segment;
                }
                f.Close();
            }
            EXPECT_EQ(GetFile(*d.file, after), Pattern(2500, 3));
            EXPECT_EQ(GetFile(*d.file, fresh), Pattern(5000, 4));
        }
    }
}

// A file that grows by many segments in one call takes the free segments
// inside the data file first, each cleared, then the rest from the end; a
// length set does that with one size change of the data file, not one per
// segment. Every byte gained reads as zero (or as written), and the data
// file ends with the last segment given out.
TEST_WITH_CACHES(FBL_DataFile, AFileGrowsByManySegmentsWithFewSizeChanges) {
    // The two ways to grow. SetLength must bring the segments and clear them, while the write puts
    // 10 bytes at the very end and leaves everything before them as a hole.
    struct Case {
        const char* name;
        bool byLength;  // SetLength (zero-filled growth) or a write
    } cases[] = {{"length", true}, {"write", false}};
    for (const Orders& o : kBothOrders)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.name) + " " + c.name);
            OpenDataFile d(std::string("grow-") + o.name + "-" + c.name + ".dat", 1024, o.order);
            const uint64_t gone = 0x0000000100030001ull, kept = gone + 1, grown = gone + 2;
            // A hole of three segments that still hold old bytes.
            PutFile(*d.file, gone, std::vector<uint8_t>(3000, 0xA5));
            PutFile(*d.file, kept, std::vector<uint8_t>(1000, 0x5A));
            {
                FBL_EmbededFile f(d.file.get(), gone);
                f.Delete();
            }
            // 300 segments less 10 bytes. Three come from the gap and 297 from the end, which also
            // takes the file past the 256 segments that one map segment describes.
            const uint32_t bytes = 300 * 1024 - 10;
            std::vector<uint8_t> expected(bytes, 0);
            {
                FBL_EmbededFile f(d.file.get(), grown);
                f.Create();
                f.Open();
                const FaultPlan counting{};
                // An empty plan injects no fault and is there for its counters. The hook is given
                // a pointer to a local, so it is set back to null before the plan goes out of
                // scope, and the counts are taken before that.
                SetFaultPlan(&counting);
                if (c.byLength) {
                    f.SetLength(bytes);
                } else {
                    WriteAt(f, bytes - 10, Pattern(10, 3));
                    std::copy_n(Pattern(10, 3).begin(), 10, expected.end() - 10);
                }
                const uint32_t sizeChanges = GetFaultCounts().sizeChanges;
                SetFaultPlan(nullptr);
                // One growth, and one more where the map itself grows.
                if (c.byLength) {
                    // One size change per segment would give about 297 here, so a bound of 4
                    // leaves room for the map's growth and still catches that.
                    EXPECT_LE(sizeChanges, 4u);
                }
                f.Close();
            }
            // The table segment, the map, the kept file and the grown one:
            // nothing reserved beyond them.
            const uint32_t segments = d.file->GetSegmentCount();
            d.Reopen();
            // The reopened file takes its count from what is on disk, so an equal number shows
            // that no spare segments were left at the end.
            EXPECT_EQ(d.file->GetSegmentCount(), segments);
            EXPECT_EQ(GetFile(*d.file, grown), expected);
            EXPECT_EQ(GetFile(*d.file, kept), std::vector<uint8_t>(1000, 0x5A));
            // A new file after it comes from the end and reads as written.
            PutFile(*d.file, gone, Pattern(5000, 9));
            EXPECT_EQ(GetFile(*d.file, gone), Pattern(5000, 9));
            EXPECT_EQ(GetFile(*d.file, grown), expected);
        }
}

// A map larger than the small cache (32 KB segments: a map segment of 32
// units in a cache of 32 blocks) is read in long reads when a chain is freed
// and checked against the whole map, not a unit at a time through blocks
// that push each other out: a freed value then costs a handful of reads, not
// one per unit of the map.
TEST_WITH_CACHES(FBL_DataFile, FreeingAChainReadsALargeMapInFewReads) {
    for (const Orders& o : kBothOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("large-map-") + o.name + ".dat", 32768, o.order);
        const uint64_t gone = 0x0000000100030001ull, kept = gone + 1;
        // 100,000 bytes take four segments of 32,768. The chain is short, so the reads counted
        // below are due to the map and not to the length of the file.
        PutFile(*d.file, gone, Pattern(100000, 1));
        PutFile(*d.file, kept, Pattern(1000, 2));
        const FaultPlan counting{};
        SetFaultPlan(&counting);
        {
            FBL_EmbededFile f(d.file.get(), gone);
            f.Delete();
        }
        const uint32_t reads = GetFaultCounts().reads;
        SetFaultPlan(nullptr);
        // A map segment of 32,768 bytes is 32 units of 1,024. Reading it unit by unit would take
        // 32 reads or more, well over the bound of 8.
        EXPECT_LE(reads, 8u);
        d.Reopen();
        EXPECT_EQ(GetFile(*d.file, kept), Pattern(1000, 2));
    }
}
