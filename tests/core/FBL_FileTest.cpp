/*
 * Exercises reading, writing and caching of a file whose medium is a byte vector in memory, so a
 * test can compare what the caller sees with what has reached the medium. Calls pass through the
 * file's current position into a cache, and the fault file records the reads and writes that get
 * past it. Changes stay in the cache until something flushes them. Errors are compared as codes
 * caught by CodeOf, where 0 means that nothing was raised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// A file of the given bytes, open, in its own cache.
struct Fixture {
    // The bytes are copied into a new shared vector, so changes to the file do not reach the
    // caller's vector, which stays usable as the expected value.
    explicit Fixture(const std::vector<uint8_t>& bytes, uint32_t cacheSize = 102400)
        : cache(cacheSize), file(&cache, std::make_shared<std::vector<uint8_t>>(bytes)) {
        file.Open();
    }
    // Declared before the file because the file is constructed with its address; members are
    // destroyed in reverse order, so the cache also outlives the file.
    FBL_Cache cache;
    FBL_FaultFile file;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

} // namespace

TEST(FBL_File, ReadAtAndAroundTheEnd) {
    struct Case {
        uint64_t position;
        uint32_t n;
        int32_t code;  // 0: reads n bytes
    } cases[] = {
        {100, 0, 0},  {100, 1, -39}, {101, 0, -39}, {50, 50, 0},
        {50, 51, -39}, {0, 100, 0},  {99, 1, 0},    {0xFFFFFFFFFFull, 1, -39},
    };
    for (const Case& c : cases) {
        Fixture f(Pattern(100, 1));
        f.file.SetPosition(c.position);
        // The extra byte keeps the buffer non-empty, so there is a valid pointer to pass when n is
        // 0.
        std::vector<uint8_t> out(c.n + 1);
        uint32_t got = 0;
        int32_t code = CodeOf([&] { got = f.file.Read(out.data(), c.n); });
        EXPECT_EQ(code, c.code) << c.position << "+" << c.n;
        if (c.code == 0) {
            EXPECT_EQ(got, c.n);
            EXPECT_EQ(f.file.GetPosition(), c.position + c.n);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.n, Pattern(100, 1).begin() + c.position));
        } else {
            EXPECT_EQ(f.file.GetPosition(), c.position) << "a failed read leaves the position";
        }
    }
}

TEST(FBL_File, WriteMovesPositionAndLength) {
    struct Case {
        uint64_t position;
        uint32_t n;
        uint64_t length;  // after the write
    } cases[] = {{0, 0, 100}, {10, 0, 100}, {10, 20, 100}, {90, 20, 110}, {500, 3, 503}, {100, 1, 101}};
    for (const Case& c : cases) {
        Fixture f(Pattern(100, 2));
        std::vector<uint8_t> in = Pattern(c.n, 3);
        f.file.SetPosition(c.position);
        EXPECT_EQ(f.file.Write(in.data(), c.n), c.n);
        EXPECT_EQ(f.file.GetPosition(), c.position + c.n);
        EXPECT_EQ(f.file.GetLength(), c.length);
        // This has to come before the read back, which may load blocks itself.
        if (c.n == 0) {
            EXPECT_EQ(f.file.GetCachedBlockCount(), 0u) << "an empty write touches nothing";
        }
        std::vector<uint8_t> back(c.n);
        f.file.SetPosition(c.position);
        f.file.Read(back.data(), c.n);
        EXPECT_EQ(back, in);
    }
}

TEST(FBL_File, WriteInFlushModeReachesTheMediumAtOnce) {
    Fixture f(Pattern(3000, 4));
    std::vector<uint8_t> in = Pattern(2000, 5);
    f.file.SetPosition(0);
    f.file.Write(in.data(), 1000);
    EXPECT_EQ(f.file.writeCount, 0u) << "without flush mode the write stays in the cache";
    f.file.SetFlushMode(true);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 1000, f.file.Bytes().begin())) << "turning it on flushes";
    f.file.SetPosition(1500);
    // This range, 1500 to 2500, does not touch the first one, so its arrival in the medium can
    // only come from this write.
    f.file.Write(in.data() + 1000, 1000);
    EXPECT_TRUE(std::equal(in.begin() + 1000, in.end(), f.file.Bytes().begin() + 1500));
}

TEST(FBL_File, ReadLine) {
    // The result and the position can differ by one, because a line feed may be consumed without
    // being counted. In the first row "ab" and the carriage return make 3, while the position
    // moves on to 4.
    struct Case {
        const char* text;
        uint8_t delimiter;
        uint32_t n;
        uint32_t result;
        uint64_t position;  // after the call
    } cases[] = {
        {"ab\r\ncd", 13, 6, 3, 4},  // the line feed after the carriage return is taken too
        {"ab\ncd", 10, 6, 2, 3},    // a line feed taken last is not counted
        {"ab\rcd", 13, 6, 3, 3},
        {"abcd", 13, 2, 2, 2},      // the byte count bounds the line
        {"ab\r\n", 13, 3, 3, 3},    // no room left for the line feed
        {"ab", 13, 10, 2, 2},       // the end of the data is no error
        {"", 13, 10, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f(Bytes(c.text));
        char out[16] = {};
        EXPECT_EQ(f.file.ReadLine(out, c.n, c.delimiter), c.result) << c.text;
        EXPECT_EQ(f.file.GetPosition(), c.position) << c.text;
    }
}

TEST(FBL_File, ReadLineFindsTheLineFeedInTheNextBlock) {
    std::vector<uint8_t> bytes(1030, 'x');
    // The carriage return is the last byte of the first block and the line feed the first byte of
    // the second, so the look-ahead has to cross into another block. The result counts 1,024
    // bytes; the position is one further.
    bytes[1023] = 13;
    bytes[1024] = 10;
    Fixture f(bytes);
    f.file.SetIOBlockSize(1024);  // blocks end at 1,024
    std::vector<char> out(2000);
    EXPECT_EQ(f.file.ReadLine(out.data(), 2000, 13), 1024u);
    EXPECT_EQ(f.file.GetPosition(), 1025u);
}

TEST(FBL_File, FillZero) {
    // A count of 0 means up to the end, so 1000 with 0 clears 1000 to 3000. A count reaching past
    // the end is cut there and the file never grows; a start at or after the end changes nothing,
    // which the table writes as the empty range 0 to 0.
    struct Case {
        uint64_t from, count;
        uint64_t zeroFrom, zeroTo;  // the range that became zero
    } cases[] = {
        {1000, 0, 1000, 3000}, {0, 10, 0, 10},     {2990, 100, 2990, 3000},
        {3000, 5, 0, 0},       {3001, 5, 0, 0},    {1500, 1, 1500, 1501},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(3000, 0xAB);
        Fixture f(bytes);
        f.file.FillZero(c.from, c.count);
        EXPECT_EQ(f.file.GetLength(), 3000u);
        std::vector<uint8_t> expect = bytes;
        std::fill(expect.begin() + c.zeroFrom, expect.begin() + c.zeroTo, 0);
        EXPECT_EQ(f.file.Bytes(), expect) << "flushed to the medium: " << c.from << "+" << c.count;
    }
    Fixture empty({});
    // With count 0 the range runs to the end, which here is also 0, so no block may be made.
    empty.file.FillZero(0, 0);
    EXPECT_EQ(empty.file.GetCachedBlockCount(), 0u);
}

TEST(FBL_File, ReadAheadAndWindow) {
    Fixture f({}, 102400);
    uint64_t start = 5, end = 0;
    uint32_t readAhead = 0;
    f.file.GetCacheWindow(&start, &end, &readAhead);
    EXPECT_EQ(readAhead, 10240u) << "no stored size: a tenth of the cache";
    // The cache holds 102,400 bytes, so 200,000 cannot be honoured and the answer falls back to
    // 10,240.
    f.file.SetReadAheadSize(200000);
    f.file.GetCacheWindow(&start, &end, &readAhead);
    EXPECT_EQ(readAhead, 10240u) << "larger than the cache: a tenth of it";
    f.file.SetReadAheadSize(4096);
    f.file.SetCacheWindow(1024, 9000);
    f.file.GetCacheWindow(&start, &end, &readAhead);
    EXPECT_EQ(start, 1024u);
    EXPECT_EQ(end, 9000u);
    EXPECT_EQ(readAhead, 4096u);
}

TEST(FBL_File, ReadsInsideTheWindowLoadTheReadAheadSize) {
    Fixture f(Pattern(20000, 6));
    f.file.SetCacheWindow(0, 20000);
    f.file.SetReadAheadSize(8192);
    uint8_t b;
    f.file.SetPosition(2000);
    f.file.Read(&b, 1);
    ASSERT_EQ(f.file.reads.size(), 1u);
    // The start 2,000 is rounded down to 1,024, and the end 2,000 + 8,192 = 10,192 up to 10,240,
    // which makes 9,216 bytes. Position 9,000 below lies in that range and needs no second read.
    EXPECT_EQ(f.file.reads[0].position, 1024u);
    EXPECT_EQ(f.file.reads[0].n, 9216u) << "8,192 bytes from 2,000, in whole kilobytes";
    f.file.SetPosition(9000);
    f.file.Read(&b, 1);
    EXPECT_EQ(f.file.reads.size(), 1u) << "already loaded";
}

TEST(FBL_File, DestroyingWithUnflushedBlocksDiscardsThem) {
    FBL_Cache cache(102400);
    // The test keeps its own reference to the medium, so it can still inspect the bytes after the
    // file object is gone.
    auto medium = std::make_shared<std::vector<uint8_t>>(Pattern(100, 7));
    {
        FBL_FaultFile file(&cache, medium);
        file.Open();
        std::vector<uint8_t> in(50, 0xEE);
        file.Write(in.data(), 50);
    }
    EXPECT_EQ(*medium, Pattern(100, 7));
    EXPECT_EQ(cache.GetBlocksInUse(), 0u);
}

TEST(FBL_File, ReadOnlyFileRefusesChangesBeforeTheCache) {
    Fixture f(Pattern(3000, 8));
    f.file.readOnly = true;
    uint8_t b = 1;
    EXPECT_EQ(CodeOf([&] { f.file.Write(&b, 1); }), kFBL_NoWritePermission);
    EXPECT_EQ(CodeOf([&] { f.file.FillZero(0, 10); }), kFBL_NoWritePermission);
    // Asking the cache directly for a block to write must fail just as Write does. The block count
    // checked below shows that the refusal comes before a block is made.
    EXPECT_EQ(CodeOf([&] { f.cache.GetBlock(&f.file, 0, 10, true); }), kFBL_NoWritePermission);
    EXPECT_EQ(CodeOf([&] { f.cache.GetPageBlock(&f.file, 0, 1024, true); }), kFBL_NoWritePermission);
    EXPECT_EQ(f.file.GetCachedBlockCount(), 0u);
    EXPECT_EQ(f.file.GetPosition(), 0u);
    // A block fetched for reading is allowed, but it must not become a way round the check:
    // marking it dirty raises the same code and leaves it unmodified.
    FBL_Block* block = f.cache.GetBlock(&f.file, 0, 10, false);
    EXPECT_EQ(CodeOf([&] { f.cache.MarkDirty(block, 0, 1); }), kFBL_NoWritePermission);
    EXPECT_FALSE(block->IsModified());
    f.file.Read(&b, 1);
    EXPECT_EQ(b, Pattern(3000, 8)[0]);
}

TEST(FBL_File, NoCacheRaises306) {
    FBL_FaultFile file(nullptr);
    uint8_t b = 0;
    EXPECT_EQ(CodeOf([&] { file.Write(&b, 1); }), 306);
}
