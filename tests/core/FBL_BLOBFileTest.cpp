/*
 * Checks how a BLOB file spreads values over chained blocks, puts freed blocks on the deleted
 * chain, reuses or trims them, and answers damaged headers and refused calls. A test builds a
 * fresh file, mostly through BlobHarness, writes with WriteBlob, and compares block numbers,
 * lengths, bytes and the diagnose report. Block numbers can be literal because a fresh file hands
 * out blocks from 1 upward, one for each 992 bytes begun at block size 1,024. Damage is written
 * straight into stored words: edits of a block header are often read back through the same object,
 * while edits of the file header are followed by a reopen or a second object before the file is
 * used again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/core/FBL_BLOBFileSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Words of a block header, for raw edits.
enum Word : uint32_t { kNext = 0, kFirst = 1, kPrev = 1, kIndex = 2, kBytes = 3, kLength = 4, kUncompressed = 5 };

// Overwrites one stored word and nothing else, so neighbouring links, counts and the file header
// keep their old values and the chain becomes inconsistent on purpose. With 1,024-byte blocks,
// kIndex of block 3 lies at 1024 + 2 * 1024 + 4 * 2 = 3080. Word 1 has two names because it holds
// the first block of the value in a block in use, and the back link in a deleted one.
void PutHeaderWord(FBL_BLOBFile& f, uint32_t block, Word word, uint32_t value, uint8_t order) {
    PutStoredWord(f, BlockAt(f, block) + 4u * word, value, order);
}

// The deleted chain from its head, as block numbers (at most the file's
// block count, so that a damaged chain cannot hold the test).
std::vector<uint32_t> DeletedChain(FBL_BLOBFile& f) {
    std::vector<uint32_t> chain;
    // A circle ends the loop by size: in a file of 4 blocks the walk stops at 5 entries, a list
    // longer than a sound chain can give, so a comparison with the expected blocks fails instead
    // of hanging.
    for (uint32_t b = f.GetDeletedHead(); b != 0 && chain.size() <= f.GetBlockCount(); b = f.ReadBlockHeader(b).mNextBlock)
        chain.push_back(b);
    return chain;
}

} // namespace

// Block counts at the edges of the capacity, which is the block size less a 32-byte header: 992
// bytes of 1,024, 96 of 128, 968 of 1,000. So 960 bytes fill ten 128-byte blocks exactly, and 969
// bytes just spill into a second 1,000-byte block. A value of 0 bytes still takes one block,
// because its reference is a block number.
TEST_WITH_CACHES(FBL_BLOBFile, ValuesTakeTheBlocksTheirLengthNeeds) {
    struct Case {
        uint32_t blockSize;
        uint32_t length;
        uint32_t blocks;
    } cases[] = {{1024, 0, 1},   {1024, 1, 1},  {1024, 992, 1}, {1024, 993, 2}, {1024, 1984, 2},
                 {1024, 1985, 3}, {128, 96, 1}, {128, 97, 2},   {128, 960, 10}, {1000, 969, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << " " << c.length);
        BlobHarness f("blob-sizes.dat", 0, c.blockSize);
        EXPECT_EQ(f->BlocksForLength(c.length), c.blocks);
        uint32_t ref = WriteBlob(*f, Pattern(c.length, c.length));
        EXPECT_EQ(ref, 1u);
        // The blocks follow the 1,024-byte header area without gaps, and a plain file is not
        // rounded up: ten blocks of 128 bytes give 1024 + 1280 = 2304.
        EXPECT_EQ(f->GetLength(), 1024u + uint64_t{c.blocks} * c.blockSize);
        EXPECT_EQ(ReadBlob(*f, ref), Pattern(c.length, c.length));
        EXPECT_TRUE(DiagnoseBlob(*f, {ref}).Clean());
    }
}

// Follows the stored words of a file from creation through one value and back to nothing, in both
// byte orders. Word 0 of the file is the block size and word 1 the head of the deleted chain.
TEST_WITH_CACHES(FBL_BLOBFile, ANewFileIsItsHeaderAloneAndShrinksBackToIt) {
    for (const BlobOrder& o : kBlobOrders) {
        SCOPED_TRACE(o.name);
        BlobHarness f(std::string("blob-new-") + o.name + ".dat", o.order, 1024);
        EXPECT_EQ(f->GetLength(), 1024u);
        EXPECT_TRUE(f->IsEmpty());
        EXPECT_EQ(StoredWord(*f, 0, o.order), 1024u);
        EXPECT_EQ(StoredWord(*f, 4, o.order), 0u);

        uint32_t ref = WriteBlob(*f, Pattern(10, 1));
        EXPECT_EQ(ref, 1u);
        EXPECT_EQ(f->GetLength(), 2048u);
        EXPECT_FALSE(f->IsEmpty());
        // The block header in the file's order: next, first, index, bytes, length.
        const uint32_t expected[] = {0, 1, 1, 10, 10, 0};
        // Block 1 starts directly behind the header area, so its word w is at 1024 + 4 * w. A lone
        // block names itself as first block and counts its index from 1. The sixth word is the one
        // RewriteHeader sets, and it stays 0 after a plain write.
        for (uint32_t w = 0; w < 6; ++w) EXPECT_EQ(StoredWord(*f, 1024 + 4 * w, o.order), expected[w]) << w;

        f.Reopen(true);
        EXPECT_EQ(f->GetBlockSize(), 1024u);
        EXPECT_EQ(ReadBlob(*f, ref), Pattern(10, 1));
        // The only block is also the last of the file, so freeing it shortens the file instead of
        // leaving it on the deleted chain; that is why the head is 0 afterwards. The reopen that
        // follows shows that both facts were stored, not just held by the object.
        f->DeleteValue(ref);
        EXPECT_EQ(f->GetLength(), 1024u);
        EXPECT_EQ(f->GetDeletedHead(), 0u);
        f.Reopen(true);
        EXPECT_TRUE(f->IsEmpty());
        EXPECT_EQ(StoredWord(*f, 4, o.order), 0u);
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, CreateKeepsAnExistingFileAndRefusesBlocksWithoutRoom) {
    BlobHarness f("blob-create.dat", 0, 1024);
    uint32_t ref = WriteBlob(*f, Pattern(3000, 2));
    // Each object caches its own blocks: the first one's reach the file here.
    f->Flush();
    f->Close();
    // Asks for 2,048-byte blocks over a file stored with 1,024. The value of 3,000 bytes lies in
    // four blocks, so reading it back also proves that block positions are computed from the
    // stored size and not from the constructor's argument.
    FBL_BLOBFile again(f.data.file.get(), kBlobID, 2048);
    again.Create();
    again.Open();
    EXPECT_EQ(again.GetBlockSize(), 1024u) << "an opened file reads with its stored block size";
    EXPECT_EQ(ReadBlob(again, ref), Pattern(3000, 2));
    again.Close();
    f->Open();

    const uint32_t limit = f->GetMaxBlockSize();
    EXPECT_EQ(limit, kFBL_MinCacheSize / 10) << "a tenth of the cache";
    uint64_t id = kBlobID + 1;
    // Sizes just outside the accepted range, 127 below and limit + 1 above, and two far outside.
    // Each attempt uses an id of its own, so Exists() speaks of that attempt alone: a refused
    // Create must not leave an entry behind.
    for (uint32_t size : {32u, 127u, limit + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        FBL_BLOBFile refused(f.data.file.get(), id++, size);
        EXPECT_EQ(CodeOf([&] { refused.Create(); }), fbl::kWrongParameterType);
        EXPECT_FALSE(refused.Exists());
    }
    // Both ends of the range must work. Two times the block size does not fit in two blocks, as
    // each loses 32 bytes to its header, so the value takes three: 256 bytes at 96 a block for the
    // smallest size.
    for (uint32_t size : {128u, limit}) {
        SCOPED_TRACE(size);
        FBL_BLOBFile made(f.data.file.get(), id++, size);
        made.Create();
        made.Open();
        EXPECT_EQ(ReadBlob(made, WriteBlob(made, Pattern(2 * size, 3))), Pattern(2 * size, 3));
        made.Close();
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, AStoredBlockSizeOutOfBoundsIsRefusedAtFirstUse) {
    // Too small for data, or larger than one cache block holds (a damaged
    // size must not size allocations or reads).
    for (uint32_t size : {0u, 16u, 32u, 127u, kFBL_MinCacheSize / 10 + 1, 0x40000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        BlobHarness f("blob-badheader.dat", 0, 1024);
        PutStoredWord(*f, 0, size, fbl::kHostByteOrder);
        // The cache opens the closed file to write its blocks back: that open
        // reads nothing.
        f->Close();
        EXPECT_EQ(CodeOf([&] { f->Flush(); }), 0);
        // A second object is needed because the damaged word has to be met by one that has not yet
        // worked with the file. Its Open must succeed; the stored size is refused by the first
        // call that depends on it, and the read, the write and the release must each report the
        // error in turn.
        FBL_BLOBFile other(f.data.file.get(), kBlobID, 1024);
        other.Open();
        EXPECT_EQ(CodeOf([&] { other.ReadValueLength(1); }), fbl::kDataFileError);
        EXPECT_EQ(CodeOf([&] { WriteBlob(other, {1}); }), fbl::kDataFileError);
        EXPECT_EQ(CodeOf([&] { other.ReleaseFreeTail(); }), fbl::kDataFileError);
        other.Close();
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, ADeletedValueIsReusedHeadFirst) {
    BlobHarness f("blob-reuse.dat", 0, 1024);
    uint32_t a = WriteBlob(*f, Pattern(100, 1));
    uint32_t b = WriteBlob(*f, Pattern(1500, 2));
    uint32_t c = WriteBlob(*f, Pattern(100, 3));
    ASSERT_EQ(a, 1u);
    ASSERT_EQ(b, 2u);
    ASSERT_EQ(c, 4u);
    // The 1,500 bytes took blocks 2 and 3, which is why the next value got block 4. That live
    // block is now the last of the file, so the freed pair cannot be cut off and stays on the
    // deleted chain in its old order.
    f->DeleteValue(b);
    EXPECT_EQ(DeletedChain(*f), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(f->ReadBlockHeader(2).GetPrevBlock(), 0u);
    EXPECT_EQ(f->ReadBlockHeader(3).GetPrevBlock(), 2u);
    EXPECT_EQ(f->GetLength(), 1024u + 4 * 1024);

    // Fifty bytes need one block, so only the head is taken and the chain moves on to block 3. The
    // old back link of block 3 has to be cleared, since it would otherwise name block 2, which now
    // holds a value.
    uint32_t d = WriteBlob(*f, Pattern(50, 4));
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(f->GetDeletedHead(), 3u);
    EXPECT_EQ(f->ReadBlockHeader(3).GetPrevBlock(), 0u) << "the new head has no back link";
    EXPECT_EQ(f->GetLength(), 1024u + 4 * 1024) << "no block was appended";
    EXPECT_TRUE(DiagnoseBlob(*f, {a, c, d}).Clean());
}

// Appends at the points where the last block's fill matters: 992 + 1 starts a new block, 991 + 2
// splits the piece over two, 0 + 5 fills the block an empty value already owns, and 2000 + 0 must
// change nothing.
TEST_WITH_CACHES(FBL_BLOBFile, PiecesWrittenAtTheEndJoinIntoOneValue) {
    struct Case {
        uint32_t a, b;
    } cases[] = {{10, 20}, {992, 1}, {991, 2}, {500, 1500}, {0, 5}, {2000, 0}, {3 * 992, 992}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        BlobHarness f("blob-append.dat", fbl::kBigEndianMark, 1024);
        std::vector<uint8_t> first = Pattern(c.a, 1), second = Pattern(c.b, 2);
        uint32_t ref = WriteBlob(*f, first);
        // An offset equal to the length is the last one allowed and makes the write an append; the
        // reference must not change, because callers hold it.
        EXPECT_EQ(WriteBlob(*f, second, ref, c.a), ref);
        std::vector<uint8_t> joined = first;
        joined.insert(joined.end(), second.begin(), second.end());
        EXPECT_EQ(f->ReadValueLength(ref), c.a + c.b);
        EXPECT_EQ(ReadBlob(*f, ref), joined);
        // The joined value may not use more blocks than one written at once: 500 + 1500 bytes must
        // end in 3 blocks, which requires the second piece to fill the rest of block 1 first.
        EXPECT_EQ(f->GetBlockCount(), f->BlocksForLength(c.a + c.b));
        EXPECT_TRUE(DiagnoseBlob(*f, {ref}).Clean());
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, AnOverwriteInsideAValueFollowsItsChain) {
    struct Case {
        uint32_t offset, n;
    } cases[] = {{10, 2 * 992},  // across three blocks, ending inside the value
                 {992, 992},     // exactly the second block
                 {991, 2},       // across one boundary
                 {0, 4 * 992},   // the whole value
                 {2500, 3000},   // from inside past the end
                 {3968, 10}};    // at the end: an append
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.n);
        BlobHarness f("blob-overwrite.dat", fbl::kLittleEndianMark, 1024);
        std::vector<uint8_t> model = Pattern(4 * 992, 1);
        uint32_t ref = WriteBlob(*f, model);
        // The value fills blocks 1 to 4, so this neighbour is block 5 and a value that grows has
        // to continue behind it. Writing 3,000 bytes at 2,500 ends at 5,500, which needs six
        // blocks: 1 to 4, then 6 and 7.
        uint32_t after = WriteBlob(*f, Pattern(100, 9));  // a neighbour that must stay whole
        std::vector<uint8_t> data = Pattern(c.n, 2);
        EXPECT_EQ(WriteBlob(*f, data, ref, c.offset), ref);
        if (model.size() < c.offset + c.n) model.resize(c.offset + c.n);
        std::copy(data.begin(), data.end(), model.begin() + c.offset);
        EXPECT_EQ(ReadBlob(*f, ref), model);
        EXPECT_EQ(ReadBlob(*f, after), Pattern(100, 9));
        BlobDiagnosis d = DiagnoseBlob(*f, {ref, after});
        EXPECT_TRUE(d.Clean()) << d.report;
        // The value's blocks and the neighbour's one must account for the whole file: 6 + 1 = 7 in
        // the case from 2,500. A higher count would mean that the overwrite took new blocks
        // instead of following the old ones.
        EXPECT_EQ(d.blocks, f->BlocksForLength(static_cast<uint32_t>(model.size())) + 1) << "no block orphaned";
    }
}

// Lengths are chosen around block edges. Cutting to 0 keeps the first block, as it is the
// reference; 2000 to 1999 keeps all three blocks; 992 to 993 adds one for a single byte.
TEST_WITH_CACHES(FBL_BLOBFile, SetValueLengthCutsAndExtendsTheChain) {
    struct Case {
        uint32_t from, to;
        uint32_t blocksAfter;
    } cases[] = {{3 * 992, 0, 1}, {3 * 992, 992, 1}, {3 * 992, 993, 2}, {2000, 1999, 3},
                 {10, 3 * 992, 3}, {992, 993, 2},    {0, 5, 1},         {500, 600, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        BlobHarness f("blob-setlength.dat", 0, 1024);
        uint32_t ref = WriteBlob(*f, Pattern(c.from, 1));
        f->SetValueLength(ref, c.to);
        EXPECT_EQ(f->ReadValueLength(ref), c.to) << "the reference stays valid";
        EXPECT_EQ(f->GetBlockCount(), c.blocksAfter) << "freed blocks at the end are given back";
        std::vector<uint8_t> got = ReadBlob(*f, ref);
        std::vector<uint8_t> kept = Pattern(c.from, 1);
        // Only the bytes both lengths share are compared, because growing a value does not define
        // the content of the added ones.
        kept.resize(std::min(c.from, c.to));
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), got.begin()));
        // The last block of the chain ends it and holds the rest.
        uint32_t b = ref;
        FBL_BLOBBlockHeader h = f->ReadBlockHeader(b);
        for (uint32_t i = 1; i < c.blocksAfter; ++i) h = f->ReadBlockHeader(b = h.mNextBlock);
        EXPECT_EQ(h.mNextBlock, 0u);
        // The blocks before the last are full, so the last holds what remains: 1999 - 2 * 992 = 15
        // bytes, and 0 for a value cut to nothing.
        EXPECT_EQ(h.mBytesInBlock, c.to - (c.blocksAfter - 1) * 992);
        EXPECT_TRUE(DiagnoseBlob(*f, {ref}).Clean());
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, ShrinkingAValueInTheMiddleFreesItsBlocksToTheChain) {
    BlobHarness f("blob-shrink-middle.dat", 0, 1024);
    uint32_t ref = WriteBlob(*f, Pattern(3 * 992, 1));
    uint32_t tail = WriteBlob(*f, Pattern(10, 2));
    // The value shrinks from blocks 1 to 3 to block 1 alone. Block 4 belongs to the other value
    // and ends the file, so blocks 2 and 3 go to the deleted chain and the file keeps its length.
    f->SetValueLength(ref, 100);
    EXPECT_EQ(f->ReadBlockHeader(ref).mNextBlock, 0u);
    EXPECT_EQ(DeletedChain(*f), (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(DiagnoseBlob(*f, {ref, tail}).Clean());
}

// A refused call has to fail before it changes anything. Each case runs on a new file and is
// followed by a comparison of the length, the deleted chain, both remaining values and the
// diagnosis with the state before the call.
TEST_WITH_CACHES(FBL_BLOBFile, RefusedCallsChangeNothing) {
    struct Case {
        const char* what;
        int32_t code;
        std::function<void(FBL_BLOBFile&, uint32_t live, uint32_t gone)> call;
    } cases[] = {
        {"read from past the end", kFBL_EndOfFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) {
             uint8_t b[1];
             f.ReadValue(b, 1, live, 2001);
         }},
        {"read running past the end", kFBL_EndOfFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) {
             // The offset 1995 is inside the value of 2,000 bytes, but ten bytes from there end at
             // 2005. The read must be refused as a whole instead of returning the five bytes that
             // exist.
             std::vector<uint8_t> b(10);
             f.ReadValue(b.data(), 10, live, 1995);
         }},
        {"write past the end", kFBL_EndOfFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) { WriteBlob(f, {1}, live, 2001); }},
        {"new value at an offset", kFBL_EndOfFileError,
         [](FBL_BLOBFile& f, uint32_t, uint32_t) { WriteBlob(f, {1}, 0, 5); }},
        {"length past 32 bits", kFBL_EndOfFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) { f.WriteValue("ab", 2, live, 0xFFFFFFFFu); }},
        {"repeated delete", fbl::kDataFileError, [](FBL_BLOBFile& f, uint32_t, uint32_t gone) { f.DeleteValue(gone); }},
        {"delete of a block inside a value", fbl::kDataFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) { f.DeleteValue(live + 1); }},
        {"delete past the file", fbl::kDataFileError, [](FBL_BLOBFile& f, uint32_t, uint32_t) { f.DeleteValue(99); }},
        {"write to a freed value", fbl::kDataFileError,
         [](FBL_BLOBFile& f, uint32_t, uint32_t gone) { WriteBlob(f, {1}, gone, 0); }},
        {"read of a freed value", fbl::kDataFileError,
         [](FBL_BLOBFile& f, uint32_t, uint32_t gone) { f.ReadValueLength(gone); }},
        {"length of a block inside a value", fbl::kDataFileError,
         [](FBL_BLOBFile& f, uint32_t live, uint32_t) { f.SetValueLength(live + 1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-refused.dat", 0, 1024);
        // The freed value leaves blocks 1 to 4 on the deleted chain, the live one has blocks 5 to
        // 7 and the last one block 8. So live + 1 is block 6, a block in use that does not lead a
        // value, and 99 is far past the end. In the 32-bit case, 0xFFFFFFFF + 2 would wrap to 1,
        // so a check of that sum alone would let the write through.
        uint32_t gone = WriteBlob(*f, Pattern(3000, 1));
        uint32_t live = WriteBlob(*f, Pattern(2000, 2));
        uint32_t last = WriteBlob(*f, Pattern(10, 3));
        f->DeleteValue(gone);
        uint64_t length = f->GetLength();
        std::vector<uint32_t> chain = DeletedChain(*f);
        EXPECT_EQ(CodeOf([&] { c.call(*f, live, gone); }), c.code);
        EXPECT_EQ(f->GetLength(), length);
        EXPECT_EQ(DeletedChain(*f), chain);
        EXPECT_EQ(ReadBlob(*f, live), Pattern(2000, 2));
        EXPECT_EQ(ReadBlob(*f, last), Pattern(10, 3));
        BlobDiagnosis d = DiagnoseBlob(*f, {live, last});
        EXPECT_TRUE(d.Clean()) << d.report;
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, FilesOfEitherOrderReadTheSameAndKeepReservedWordsAsStored) {
    // Compared as raw bytes rather than as words, so that a byte swap on the way in or out shows
    // in either file order.
    const std::vector<uint8_t> reserved = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    for (const BlobOrder& o : kBlobOrders) {
        SCOPED_TRACE(o.name);
        BlobHarness f(std::string("blob-orders-") + o.name + ".dat", o.order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(2500, 1));
        uint32_t b = WriteBlob(*f, Pattern(700, 2));
        f->RewriteHeader(a, 0x01020304u);
        WriteAt(*f, 8, reserved);                     // file header words 2 and 3
        WriteAt(*f, BlockAt(*f, a) + 24, reserved);   // first block words 6 and 7
        // The new object has to load the edited headers, since the two writes below put whole
        // headers back and the reserved words can survive only if they were read first.
        f.Reopen();
        // Both headers are written again: the first block by the append, the
        // file header by the delete.
        WriteBlob(*f, Pattern(300, 3), a, 2500);
        f->DeleteValue(b);
        // From here on the file is read after a full close and open. The append took the value
        // from 2,500 to 2,800 bytes inside its three blocks, so in the first block the length word
        // changes while word 5 must still hold what RewriteHeader stored.
        f.Reopen(true);
        EXPECT_EQ(ReadAll(*f, 8, 8), reserved);
        EXPECT_EQ(ReadAll(*f, BlockAt(*f, a) + 24, 8), reserved);
        EXPECT_EQ(StoredWord(*f, BlockAt(*f, a) + 16, o.order), 2800u);
        EXPECT_EQ(StoredWord(*f, BlockAt(*f, a) + 20, o.order), 0x01020304u);
        EXPECT_EQ(f->ReadValueInfo(a), 0x01020304u);
        std::vector<uint8_t> joined = Pattern(2500, 1);
        std::vector<uint8_t> more = Pattern(300, 3);
        joined.insert(joined.end(), more.begin(), more.end());
        EXPECT_EQ(ReadBlob(*f, a), joined);
        EXPECT_TRUE(DiagnoseBlob(*f, {a}).Clean());
    }
}

// Pins the exact report text for one damage at a time. When block 3 is linked to block 2, the walk
// of value 1 has already marked block 2, so the walk from 3 reports it as taken and as naming the
// wrong first block; its index 2 happens to fit the second place, so no index line appears. Block
// 9 would begin at 1024 + 8 * 1024 = 9216, past the length of 5120.
TEST_WITH_CACHES(FBL_BLOBFile, DiagnoseLinesAreTheEnginesOwn) {
    const uint8_t order = fbl::kHostByteOrder;
    struct Case {
        const char* what;
        std::function<void(FBL_BLOBFile&)> damage;
        std::string report;
    } cases[] = {
        {"a block of two records",
         [](FBL_BLOBFile& f) { PutHeaderWord(f, 3, kNext, 2, fbl::kHostByteOrder); },
         "\t\t\t\t\tBlock 2 already belong to OTHER record.Probably developer forget call SetBlank() before "
         "AddRecord().\n"
         "\t\t\t\t\tBlock 2 has wrong mFirstBlock must be 3 in fact 1\n"},
        {"bytes in block",
         [](FBL_BLOBFile& f) { PutHeaderWord(f, 1, kBytes, 2000, fbl::kHostByteOrder); },
         "\t\t\t\t\tBlock 1 has wrong mBytesInBlock must be <= 992 in fact 2000\n"},
        {"index", [](FBL_BLOBFile& f) { PutHeaderWord(f, 2, kIndex, 5, fbl::kHostByteOrder); },
         "\t\t\t\t\tBlock 2 has wrong mIndex must be 2 in fact 5\n"},
        {"first block", [](FBL_BLOBFile& f) { PutHeaderWord(f, 2, kFirst, 7, fbl::kHostByteOrder); },
         "\t\t\t\t\tBlock 2 has wrong mFirstBlock must be 1 in fact 7\n"},
        {"block past the end", [](FBL_BLOBFile& f) { PutHeaderWord(f, 2, kNext, 9, fbl::kHostByteOrder); },
         "\t\t\t\t\tBlock 9 has beging after EOF file length is 5120 but block beging is 9216\n"
         "\t\t\t\t\tBlock 9 has end after EOF file length is 5120 but block end is 10239\n"},
        {"deleted back link",
         [](FBL_BLOBFile& f) {
             // Value 4 is the last block and is trimmed away, leaving three blocks. Value 1 then
             // frees blocks 1 and 2, which stay because block 3 is in use, so block 1 is the head
             // and its back link has to be 0.
             f.DeleteValue(4);
             f.DeleteValue(1);
             PutHeaderWord(f, 1, kPrev, 3, fbl::kHostByteOrder);
         },
         "\t\t\t\t\tDeleted block 1 has wrong mPrevBlock must be 0 in fact 3\n"},
    };
    (void)order;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-diagnose.dat", fbl::kHostByteOrder, 1024);
        // Value 1 in blocks 1 and 2, value 3 in block 3, value 4 in block 4.
        ASSERT_EQ(WriteBlob(*f, Pattern(1500, 1)), 1u);
        ASSERT_EQ(WriteBlob(*f, Pattern(900, 2)), 3u);
        ASSERT_EQ(WriteBlob(*f, Pattern(10, 3)), 4u);
        c.damage(*f);
        std::vector<uint32_t> refs;
        // Picks the blocks that still lead a value. The bound has to be tested before the header
        // is read, as block 4 may have been cut off; a deleted block has index 0 and drops out,
        // which leaves only value 3 in the last case.
        for (uint32_t r : {1u, 3u, 4u})
            if (r <= f->GetBlockCount() && f->ReadBlockHeader(r).mIndex == 1) refs.push_back(r);
        BlobDiagnosis d = DiagnoseBlob(*f, refs);
        EXPECT_FALSE(d.values && d.deleted);
        EXPECT_EQ(d.report, c.report);
        // Without verbose the answer is the same and the report stays empty.
        TestBlockMarks used(f->GetBlockCount());
        FBL_String quiet;
        bool all = true;
        // The call stands before "&& all" so that later chains are still walked after a failure
        // and their blocks marked. The marks have to be a new set: with those of the first run,
        // sound blocks would be reported as already taken.
        for (uint32_t r : refs) all = f->CheckValueChain(quiet, false, r, used) && all;
        all = f->CheckDeletedChain(quiet, false, used) && all;
        EXPECT_FALSE(all);
        EXPECT_EQ(quiet.Length(), 0u);
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, ABlockThatEndsOneByteShortOfTheFileIsReported) {
    BlobHarness f("blob-short.dat", 0, 1024);
    uint32_t ref = WriteBlob(*f, Pattern(1000, 1));
    // The value takes two blocks and the file 3,072 bytes. Block 2 runs from 2048 to 3071, its
    // last byte, so a length of 3071 is one short although the report shows the same number twice.
    // The set of marks is sized by hand for two blocks, independent of the shortened length.
    f->SetLength(f->GetLength() - 1);
    TestBlockMarks used(2);
    FBL_String report;
    EXPECT_FALSE(f->CheckValueChain(report, true, ref, used));
    EXPECT_STREQ(report.c_str(), "\t\t\t\t\tBlock 2 has end after EOF file length is 3071 but block end is 3071\n");
}

TEST_WITH_CACHES(FBL_BLOBFile, ACircleInAChainEndsTheWalks) {
    const uint8_t order = fbl::kHostByteOrder;
    BlobHarness f("blob-circle.dat", order, 1024);
    uint32_t ref = WriteBlob(*f, Pattern(2900, 1));   // blocks 1 to 3
    uint32_t gone = WriteBlob(*f, Pattern(2900, 2));  // blocks 4 to 6
    WriteBlob(*f, Pattern(10, 3));
    f->DeleteValue(gone);
    // Both chains now close on their own first block. The diagnosis ends because a block met a
    // second time is already marked, and that is also what it reports.
    PutHeaderWord(*f, 3, kNext, 1, order);  // value: 1 -> 2 -> 3 -> 1
    PutHeaderWord(*f, 6, kNext, 4, order);  // deleted: 4 -> 5 -> 6 -> 4
    BlobDiagnosis d = DiagnoseBlob(*f, {ref});
    EXPECT_FALSE(d.values);
    EXPECT_FALSE(d.deleted);
    EXPECT_NE(d.report.find("Block 1 already belong to OTHER record."), std::string::npos) << d.report;
    EXPECT_NE(d.report.find("Block 4 already belong to OTHER record."), std::string::npos) << d.report;
    // Reads follow only the blocks that belong to the value.
    EXPECT_EQ(ReadBlob(*f, ref), Pattern(2900, 1));
    // The release cuts the circle where it would return to block 4. Nothing is trimmed, since
    // block 7 still holds a value at the end of the file.
    f->ReleaseFreeTail();
    EXPECT_EQ(DeletedChain(*f), (std::vector<uint32_t>{4, 5, 6}));
}

TEST_WITH_CACHES(FBL_BLOBFile, TheTailIsTrimmedOnlyByBlocksOfTheDeletedChain) {
    const uint8_t order = fbl::kHostByteOrder;
    struct Case {
        const char* what;
        // Leaves one block past the last value that no chain holds.
        std::function<void(BlobHarness&)> leave;
    } cases[] = {
        {"a zeroed block (a crash)",
         [](BlobHarness& f) { f->SetLength(f->GetLength() + 1024); }},
        {"a stale block past an old end, linking into a value",
         [](BlobHarness& f) {
             // Block 5 was freed and cut off; its old header (next 3, a block
             // now in use) is still there when the length is padded again.
             std::vector<uint8_t> stale(1024, 0);
             // Word 0 is the next link, written without a swap because the file is in host order.
             // The index stays 0, so the block looks deleted although the chain does not hold it.
             // The length must grow first, so that the last 1,024 bytes are block 5 and not the
             // live block 4.
             fbl::Store32(stale.data(), 3, false);
             f->SetLength(f->GetLength() + 1024);
             WriteAt(*f, f->GetLength() - 1024, stale);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-trim.dat", order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(100, 1));
        uint32_t b = WriteBlob(*f, Pattern(100, 2));
        uint32_t c3 = WriteBlob(*f, Pattern(100, 3));
        uint32_t d = WriteBlob(*f, Pattern(100, 4));
        f->DeleteValue(b);       // chain: 2
        c.leave(f);              // block 5 no chain holds
        // Block 5 must go without being unlinked like a member of the chain. Following its next
        // link would lead to block 3, which is in use, and could put it at the head to be handed
        // out; the two writes at the end must therefore get exactly blocks 1 and 2.
        f->DeleteValue(a);       // chain: 1, 2; trimming meets block 5 first
        EXPECT_EQ(f->GetBlockCount(), 4u) << "the block no chain holds is given back";
        EXPECT_EQ(DeletedChain(*f), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(ReadBlob(*f, c3), Pattern(100, 3));
        EXPECT_EQ(ReadBlob(*f, d), Pattern(100, 4));
        BlobDiagnosis diag = DiagnoseBlob(*f, {c3, d});
        EXPECT_TRUE(diag.Clean()) << diag.report;
        // Reuse takes the chain's blocks, not a live one.
        uint32_t e = WriteBlob(*f, Pattern(100, 5));
        uint32_t g = WriteBlob(*f, Pattern(100, 6));
        EXPECT_EQ(e, 1u);
        EXPECT_EQ(g, 2u);
        EXPECT_TRUE(DiagnoseBlob(*f, {c3, d, e, g}).Clean());
    }
}

// Works on an enciphered file whose tail holds blocks that no chain owns and whose links point at
// live ones, for block sizes that fit the cipher unit and one that does not. Values are then
// written, deleted and trimmed in rounds against a map of what must be readable.
TEST_WITH_CACHES(FBL_BLOBFile, APaddedEncipheredFileKeepsEveryBlockInOnePlace) {
    // Files written by earlier builds in whole 1,024-byte cipher units keep
    // a padded length: the blocks past the last one in use hold stale
    // headers of blocks freed long ago.
    for (uint32_t blockSize : {128u, 1000u, 1024u}) {
        for (const BlobOrder& o : kBlobOrders) {
            SCOPED_TRACE(testing::Message() << blockSize << " " << o.name);
            BlobHarness f("blob-padded.dat", o.order, blockSize, true);
            uint32_t cap = blockSize - 32;
            std::vector<uint32_t> refs;
            // One byte over the capacity gives each value two blocks, so the six take blocks 1 to
            // 12 and the first two hold 1 to 4. With 1,000-byte blocks, block 4 ends at 1024 +
            // 4000 = 5024, and the file is cut at 5120, the next full unit.
            for (uint32_t i = 0; i < 6; ++i) refs.push_back(WriteBlob(*f, Pattern(cap + 1, i)));
            // The last four values go; the file is cut behind block 4, at
            // the end of the unit that block ends in.
            for (uint32_t i = 2; i < 6; ++i) f->DeleteValue(refs[i]);
            ASSERT_EQ(f->GetLength(), (BlockAt(*f, 5) + 1023) / 1024 * 1024);
            uint64_t length = f->GetLength();
            // Pad as those builds did, to the next unit, with the stale
            // headers of deleted blocks whose links lead into live ones.
            uint64_t padded = (length / 1024 + 1) * 1024;
            f->SetLength(padded);
            // Covers just the blocks that fit whole into the padded length: 5 to 16 for 128-byte
            // blocks, only block 5 for the two larger sizes. The next links run through 2, 3, 4
            // and 1, so each leads into one of the two kept values.
            for (uint32_t j = 5; BlockAt(*f, j) + blockSize <= padded; ++j) {
                PutHeaderWord(*f, j, kNext, 1 + j % 4, o.order);
                PutHeaderWord(*f, j, kPrev, j - 1, o.order);
            }
            f.Reopen(true);
            std::map<uint32_t, std::vector<uint8_t>> model = {{refs[0], Pattern(cap + 1, 0)},
                                                              {refs[1], Pattern(cap + 1, 1)}};
            // Create, delete, trim and reuse.
            for (uint32_t round = 0; round < 12; ++round) {
                SCOPED_TRACE(round);
                uint32_t size = (round * 37) % (3 * cap);
                uint32_t r = WriteBlob(*f, Pattern(size, 100 + round));
                ASSERT_EQ(model.count(r), 0u) << "a live block handed out again";
                model[r] = Pattern(size, 100 + round);
                // Every third round deletes the lowest reference, which opens gaps in front of
                // live blocks, and every fourth round trims explicitly. Round 11 does both.
                if (round % 3 == 2) {
                    f->DeleteValue(model.begin()->first);
                    model.erase(model.begin());
                }
                if (round % 4 == 3) f->ReleaseFreeTail();
                std::vector<uint32_t> now;
                for (auto& [ref, bytes] : model) {
                    now.push_back(ref);
                    ASSERT_EQ(ReadBlob(*f, ref), bytes) << ref;
                }
                BlobDiagnosis d = DiagnoseBlob(*f, now);
                // The marked blocks may be fewer than the file has, because padding belongs to no
                // chain; equality is therefore not asked for here.
                ASSERT_TRUE(d.values && d.deleted) << d.report;
                ASSERT_LE(d.marked, d.blocks);
            }
            // Once the last value is gone nothing may hold the tail, so the padding has to go too
            // and the file ends at its header area, which is one full cipher unit.
            for (auto& [ref, bytes] : model) f->DeleteValue(ref);
            EXPECT_EQ(f->GetLength(), 1024u);
            EXPECT_EQ(f->GetDeletedHead(), 0u);
        }
    }
}

// Damages the start of the deleted chain while blocks 1 and 3 hold values and block 2 is free. New
// values may take block 2 or be appended, but must not land on the live ones.
TEST_WITH_CACHES(FBL_BLOBFile, AHeadThatIsNotAFreeBlockIsNeverHandedOut) {
    const uint8_t order = fbl::kHostByteOrder;
    struct Case {
        const char* what;
        std::function<void(FBL_BLOBFile&)> damage;
    } cases[] = {
        {"head names a live block", [](FBL_BLOBFile& f) { PutStoredWord(f, 4, 1, fbl::kHostByteOrder); }},
        {"head past the file", [](FBL_BLOBFile& f) { PutStoredWord(f, 4, 40, fbl::kHostByteOrder); }},
        {"the head's next is a live block", [](FBL_BLOBFile& f) { PutHeaderWord(f, 2, kNext, 1, fbl::kHostByteOrder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-badhead.dat", order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(100, 1));
        uint32_t gone = WriteBlob(*f, Pattern(100, 2));
        uint32_t last = WriteBlob(*f, Pattern(100, 3));
        f->DeleteValue(gone);  // chain: 2
        c.damage(*f);
        f.Reopen();
        uint32_t x = WriteBlob(*f, Pattern(100, 4));
        // The second write is what tests the damaged next link: the first may rightly take block
        // 2, and only then would block 1 become the head and be offered.
        uint32_t y = WriteBlob(*f, Pattern(100, 5));
        EXPECT_NE(x, a);
        EXPECT_NE(y, a);
        EXPECT_NE(x, last);
        EXPECT_NE(y, last);
        EXPECT_NE(x, y);
        EXPECT_EQ(ReadBlob(*f, a), Pattern(100, 1));
        EXPECT_EQ(ReadBlob(*f, last), Pattern(100, 3));
        EXPECT_EQ(ReadBlob(*f, x), Pattern(100, 4));
        EXPECT_EQ(ReadBlob(*f, y), Pattern(100, 5));
        // Word 1 is the first block in a value but the back link in a free block, and a new head
        // gets its back link cleared. Had block 1 been treated as a free head, this word would no
        // longer name the block itself.
        EXPECT_EQ(f->ReadBlockHeader(a).mFirstBlock, a);
        BlobDiagnosis d = DiagnoseBlob(*f, {a, last, x, y});
        // The number of marked blocks is left out, since a lost head can leave block 2 in no
        // chain.
        EXPECT_TRUE(d.values && d.deleted) << d.report;
    }
}

// The release rebuilds the deleted chain from what can still be used. A bad head or back link
// loses nothing and the four blocks come back in order. A bad next link ends the chain where it
// stands: with 3 linked to the live block 6, only 2 and 3 remain and blocks 4 and 5 are held by no
// chain, so the checks below do not compare the marked count with the block count.
TEST_WITH_CACHES(FBL_BLOBFile, ReleaseFreeTailRepairsTheDeletedChain) {
    const uint8_t order = fbl::kHostByteOrder;
    struct Case {
        const char* what;
        std::function<void(FBL_BLOBFile&)> damage;
        std::vector<uint32_t> chain;  // after the repair
    } cases[] = {
        {"back links", [](FBL_BLOBFile& f) {
             PutHeaderWord(f, 3, kPrev, 7, fbl::kHostByteOrder);
             PutHeaderWord(f, 5, kPrev, 0, fbl::kHostByteOrder);
         }, {2, 3, 4, 5}},
        {"head past the file", [](FBL_BLOBFile& f) { PutStoredWord(f, 4, 90, fbl::kHostByteOrder); }, {2, 3, 4, 5}},
        {"head on a live block", [](FBL_BLOBFile& f) { PutStoredWord(f, 4, 1, fbl::kHostByteOrder); }, {2, 3, 4, 5}},
        {"a circle", [](FBL_BLOBFile& f) { PutHeaderWord(f, 5, kNext, 3, fbl::kHostByteOrder); }, {2, 3, 4, 5}},
        {"a link to a live block", [](FBL_BLOBFile& f) { PutHeaderWord(f, 3, kNext, 6, fbl::kHostByteOrder); }, {2, 3}},
        {"a link past the file", [](FBL_BLOBFile& f) { PutHeaderWord(f, 4, kNext, 77, fbl::kHostByteOrder); }, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlobHarness f("blob-release.dat", order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(100, 1));
        uint32_t gone = WriteBlob(*f, Pattern(4 * 992, 2));  // blocks 2 to 5
        uint32_t last = WriteBlob(*f, Pattern(100, 3));      // block 6
        f->DeleteValue(gone);
        c.damage(*f);
        f.Reopen();
        f->ReleaseFreeTail();
        EXPECT_EQ(DeletedChain(*f), c.chain);
        TestBlockMarks used(f->GetBlockCount());
        FBL_String report;
        EXPECT_TRUE(f->CheckValueChain(report, true, a, used));
        EXPECT_TRUE(f->CheckValueChain(report, true, last, used));
        EXPECT_TRUE(f->CheckDeletedChain(report, true, used)) << report.c_str();
        EXPECT_EQ(ReadBlob(*f, a), Pattern(100, 1));
        EXPECT_EQ(ReadBlob(*f, last), Pattern(100, 3));
    }
}

TEST_WITH_CACHES(FBL_BLOBFile, ReleaseFreeTailGivesTheFreeTailBack) {
    BlobHarness f("blob-release-tail.dat", 0, 1024);
    uint32_t a = WriteBlob(*f, Pattern(100, 1));
    WriteBlob(*f, Pattern(100, 2));
    // Block 2 freed by an earlier build that did not trim: its header says
    // deleted and the chain holds it.
    PutHeaderWord(*f, 2, kIndex, 0, fbl::kHostByteOrder);
    // Word 1 still held 2, the first block of the former value, and would now be read as a back
    // link from the block to itself. The next link is already 0, as the value had a single block.
    PutHeaderWord(*f, 2, kPrev, 0, fbl::kHostByteOrder);
    PutStoredWord(*f, 4, 2, fbl::kHostByteOrder);
    f.Reopen();
    f->ReleaseFreeTail();
    EXPECT_EQ(f->GetBlockCount(), 1u);
    EXPECT_EQ(f->GetDeletedHead(), 0u);
    EXPECT_TRUE(DiagnoseBlob(*f, {a}).Clean());
}

// Create is never called, so the data file has no entry for this id. The write, the delete and the
// release must then fail the open check instead of making the file on the way.
TEST_WITH_CACHES(FBL_BLOBFile, ANotOpenFileRefusesItsOperations) {
    OpenDataFile d("blob-closed.dat", 1024, 0);
    FBL_BLOBFile f(d.file.get(), kBlobID, 1024);
    f.Open();  // no entry: does not count as open
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(CodeOf([&] { WriteBlob(f, {1, 2, 3}); }), fbl::kAssertionFail);
    EXPECT_EQ(CodeOf([&] { f.DeleteValue(1); }), fbl::kAssertionFail);
    EXPECT_EQ(CodeOf([&] { f.ReleaseFreeTail(); }), fbl::kAssertionFail);
}

// The stored length of a value is checked against what the whole file could hold, because a reader
// sizes its buffer by it. The values take 4 + 1 blocks, so 5 * 992 = 4960 bytes is accepted, even
// for a value of one block, and 4961 is refused. For 0xFFFFFFF0, rounding up to blocks in 32 bits
// would wrap to a small number, so the check has to survive that too.
TEST_WITH_CACHES(FBL_BLOBFile, AValueLengthItsFileCannotHoldIsReportedBeforeItSizesABuffer) {
    for (const BlobOrder& o : kBlobOrders) {
        SCOPED_TRACE(o.name);
        BlobHarness f(std::string("blob-value-length-") + o.name + ".dat", o.order, 1024);
        uint32_t a = WriteBlob(*f, Pattern(3000, 1));
        uint32_t b = WriteBlob(*f, Pattern(10, 2));
        const uint32_t cap = f->GetCapacity();
        const struct {
            uint32_t length;
            int32_t code;
        } cases[] = {
            {f->GetBlockCount() * cap, 0},  // all the file's blocks
            {f->GetBlockCount() * cap + 1, fbl::kDataFileError},
            {0xFFFFFFF0u, fbl::kDataFileError},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.length);
            PutHeaderWord(*f, b, kLength, c.length, o.order);
            f.Reopen(true);
            EXPECT_EQ(CodeOf([&] { f->ReadValueLength(b); }), c.code);
            EXPECT_EQ(ReadBlob(*f, a), Pattern(3000, 1)) << "other values read on";
        }
    }
}
