/*
 * Lays out values in the old block format by hand and reads them back through FBL_oldBLOBFile, in
 * both byte orders and with damaged words. A 1024-byte header area starts with the block size; the
 * blocks follow, numbered from 1. A value's first block holds its length, the count of further
 * blocks, their numbers and then data, while the further blocks hold data alone. OldFile writes
 * such a file, closes and flushes it and reopens the data file, so the tests read what was stored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_oldBLOBFile.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

constexpr uint64_t kOldID = 0x0000000100070002ull;

struct Order {
    uint8_t order;
    const char* name;
};
const Order kOrders[] = {{fbl::kBigEndianMark, "be"}, {fbl::kLittleEndianMark, "le"}};

// One value as the old format lays it out.
struct OldValue {
    uint32_t first;                 // its first block
    uint32_t length;                // L
    std::vector<uint32_t> further;  // the listed blocks, in order
};

std::vector<uint8_t> Word(uint32_t v, uint8_t order) {
    std::vector<uint8_t> b(4);
    fbl::Store32(b.data(), v, fbl::NeedsSwap(order));
    return b;
}

// Writes the value's words and bytes (Pattern(length, first)) into the file.
void PutOldValue(FBL_File& f, uint32_t B, uint8_t order, const OldValue& v) {
    // Block 1 starts right behind the header area, so with B = 1024 block 2 starts at 2048. The
    // 64-bit factor keeps the product from wrapping.
    auto at = [B](uint32_t block) { return 1024 + uint64_t{block - 1} * B; };
    std::vector<uint8_t> bytes = Pattern(v.length, v.first);
    uint64_t p = at(v.first);
    WriteAt(f, p, Word(v.length, order));
    WriteAt(f, p + 4, Word(static_cast<uint32_t>(v.further.size()), order));
    for (size_t i = 0; i < v.further.size(); ++i) WriteAt(f, p + 8 + 4 * i, Word(v.further[i], order));
    // The two words and the list take their room from the first block, so the list must fit into B
    // - 8 bytes.
    uint64_t inFirst = B - 8 - 4 * v.further.size();
    size_t done = std::min<size_t>(bytes.size(), inFirst);
    WriteAt(f, p + 8 + 4 * v.further.size(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + done));
    for (uint32_t b : v.further) {
        if (done >= bytes.size()) break;
        // Blocks fill in list order, not by number: of 25,000 bytes with 8 and 6 listed and B =
        // 10240, the first block takes 10,224, block 8 takes 10,240 and block 6 the last 4,536.
        size_t n = std::min<size_t>(bytes.size() - done, B);
        WriteAt(f, at(b), std::vector<uint8_t>(bytes.begin() + done, bytes.begin() + done + n));
        done += n;
    }
}

// A data file with an old BLOB file of blocks of B bytes, created, its
// values written, closed; then the data file is opened afresh.
struct OldFile {
    OldFile(const std::string& name, uint8_t order, uint32_t B, const std::vector<OldValue>& values, uint32_t blocks)
        : data(name, 1024, order) {
        {
            FBL_oldBLOBFile f(data.file.get(), kOldID, B);
            f.Create();
            f.Open();
            // Gives the file all its blocks before any value is written; the count must reach the
            // highest block number the values use.
            f.SetLength(1024 + uint64_t{blocks} * B);
            for (const OldValue& v : values) PutOldValue(f, B, order, v);
            f.Close();
            f.Flush();
        }
        data.Reopen();
        // Passes 10240 whatever B was: the stored block size replaces it on opening, which the
        // tests with 1024-byte blocks depend on.
        file.reset(new FBL_oldBLOBFile(data.file.get(), kOldID, 10240));
        file->Open();
    }
    // Undoes every open still held, then drops the file while the data file it was built on is
    // alive.
    ~OldFile() {
        if (file) {
            while (file->IsOpen()) file->Close();
            file.reset();
        }
    }
    OpenDataFile data;
    std::unique_ptr<FBL_oldBLOBFile> file;
};

} // namespace

TEST_WITH_CACHES(FBL_oldBLOBFile, ANewFileIsItsHeaderAreaAlone) {
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        OpenDataFile d(std::string("old-new-") + o.name + ".dat", 1024, o.order);
        {
            FBL_oldBLOBFile f(d.file.get(), kOldID, 10240);
            f.Create();
            EXPECT_FALSE(f.IsOpen());
            EXPECT_EQ(f.GetLength(), 1024u);
            // The header area does not count as content: a length of 1024 is still empty.
            EXPECT_TRUE(f.IsEmpty());
        }
        d.Reopen();
        // The 512 differs from the stored size on purpose, so the check below shows which of the
        // two wins.
        FBL_oldBLOBFile f(d.file.get(), kOldID, 512);
        f.Open();
        EXPECT_EQ(f.GetBlockSize(), 10240u) << "the stored block size";
        std::vector<uint8_t> header = Word(10240, o.order), zero = Word(0, o.order);
        header.insert(header.end(), zero.begin(), zero.end());
        EXPECT_EQ(ReadAll(f, 0, 8), header);
        f.Close();
    }
}

TEST_WITH_CACHES(FBL_oldBLOBFile, ValuesInTheOldLayoutReadBackInBothOrders) {
    const uint32_t B = 10240;
    struct Case {
        const char* what;
        OldValue value;
        uint32_t wanted;
        // The smaller of wanted and the value's length; it is also what ReadValue returns.
        uint32_t got;
    } cases[] = {
        // 10,228 bytes from the first block, 9,772 from the listed one.
        {"two blocks", {1, 20000, {2}}, 20000, 20000},
        {"first block only", {3, 500, {}}, 500, 500},
        {"a first block filled", {4, B - 8, {}}, B - 8, B - 8},
        {"blocks listed out of order", {5, 25000, {8, 6}}, 25000, 25000},
        {"less than the value", {1, 20000, {2}}, 12000, 12000},
        {"more than the value", {3, 500, {}}, 9000, 500},
        {"nothing", {1, 20000, {2}}, 0, 0},
    };
    for (const Order& o : kOrders) {
        std::vector<OldValue> values;
        // Some values appear in several cases; they are written again to the same blocks with the
        // same bytes, so one file of eight blocks serves the whole table.
        for (const Case& c : cases) values.push_back(c.value);
        OldFile old(std::string("old-values-") + o.name + ".dat", o.order, B, values, 8);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << o.name << " " << c.what);
            EXPECT_EQ(old.file->ReadBlockWord(c.value.first), c.value.length);
            std::vector<uint8_t> buffer(c.wanted, 0xEE);
            EXPECT_EQ(old.file->ReadValue(c.value.first, buffer.data(), c.wanted), c.got);
            std::vector<uint8_t> expected = Pattern(c.value.length, c.value.first);
            // Cut to the bytes delivered, then padded with the buffer's filler: 9000 wanted from a
            // value of 500 gives 500 pattern bytes and 8,500 of 0xEE.
            expected.resize(c.got);
            expected.resize(c.wanted, 0xEE);  // bytes past the value stay untouched
            EXPECT_EQ(buffer, expected);
        }
    }
}

TEST_WITH_CACHES(FBL_oldBLOBFile, CountsLengthsAndBlocksReadFromTheFileAreChecked) {
    const uint32_t B = 1024;
    struct Case {
        const char* what;
        // Overwrites one word of the value in block 1: its length is at 1024, its count at 1028
        // and its first listed block at 1032. The limits are passed by one: a block has room for
        // 254 list entries and 255 is written; one listed block allows 1012 + 1024 = 2036 bytes
        // and 2037 is written. The count 0x40000000 times four is 0 in 32 bits, so a check done in
        // that width would miss it.
        std::function<void(FBL_File&, uint8_t)> damage;
        uint32_t block;
        // Block 0 can never be valid and counts as damage, while a number beyond the three blocks
        // ends as an end-of-file error.
        int32_t code;
    } cases[] = {
        {"a block list longer than the block",
         [](FBL_File& f, uint8_t order) { WriteAt(f, 1024 + 4, Word((B - 8) / 4 + 1, order)); }, 1, fbl::kDataFileError},
        {"a length beyond the listed blocks",
         [](FBL_File& f, uint8_t order) { WriteAt(f, 1024, Word(B - 12 + B + 1, order)); }, 1, fbl::kDataFileError},
        {"a huge length", [](FBL_File& f, uint8_t order) { WriteAt(f, 1024, Word(0xFFFFFFF0u, order)); }, 1,
         fbl::kDataFileError},
        {"a huge count", [](FBL_File& f, uint8_t order) { WriteAt(f, 1024 + 4, Word(0x40000000u, order)); }, 1,
         fbl::kDataFileError},
        {"a listed block 0", [](FBL_File& f, uint8_t order) { WriteAt(f, 1024 + 8, Word(0, order)); }, 1,
         fbl::kDataFileError},
        {"a listed block past the file", [](FBL_File& f, uint8_t order) { WriteAt(f, 1024 + 8, Word(50, order)); }, 1,
         kFBL_EndOfFileError},
        {"block 0", [](FBL_File&, uint8_t) {}, 0, fbl::kDataFileError},
        {"a first block past the file", [](FBL_File&, uint8_t) {}, 9, kFBL_EndOfFileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t order = fbl::kLittleEndianMark;
        // Built anew for each case so that no damage carries over. Of the 1500 bytes only 1012 fit
        // into block 1, so reading them has to follow the list.
        OldFile old("old-damaged.dat", order, B, {{1, 1500, {2}}}, 3);
        c.damage(*old.file, order);
        std::vector<uint8_t> buffer(1500);
        EXPECT_EQ(CodeOf([&] { old.file->ReadValue(c.block, buffer.data(), 1500); }), c.code);
    }
}

TEST_WITH_CACHES(FBL_oldBLOBFile, AHeaderWithoutRoomForTheFirstWordsIsRefused) {
    OldFile old("old-badheader.dat", fbl::kBigEndianMark, 1024, {}, 1);
    // A block size of 8 is used up by the length and the count, leaving nothing for a list or
    // data.
    WriteAt(*old.file, 0, Word(8, fbl::kBigEndianMark));
    old.file->Close();
    old.file->Flush();
    FBL_oldBLOBFile other(old.data.file.get(), kOldID, 1024);
    // Opening accepts the bad header; the error comes with the first read of a value or a block
    // word.
    other.Open();
    uint8_t b[4];
    EXPECT_EQ(CodeOf([&] { other.ReadValue(1, b, 4); }), fbl::kDataFileError);
    EXPECT_EQ(CodeOf([&] { other.ReadBlockWord(1); }), fbl::kDataFileError);
    other.Close();
    // The same size handed in by the caller is a parameter error, not file damage. The next id
    // keeps this apart from the file already there.
    FBL_oldBLOBFile tiny(old.data.file.get(), kOldID + 1, 8);
    EXPECT_EQ(CodeOf([&] { tiny.Create(); }), fbl::kWrongParameterType);
}
