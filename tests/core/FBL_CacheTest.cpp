#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"
#include "tests/support/RecordingLocker.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;


TEST(FBL_Cache, PlacementOfNewBlocks) {
    struct Case {
        uint32_t cacheSize;
        bool forWriting;
        bool flushMode;
        uint32_t ioBlockSize;
        uint64_t position;
        uint32_t n;
        uint64_t start;
        uint32_t capacity;
    } cases[] = {
        // A write further on loads the read size (51,200), in whole kilobytes.
        {1048576, true, false, 0xFFFFFFFF, 1500, 10, 1024, 52224},
        // Up to 1,024 the block is sized to the data.
        {1048576, true, false, 0xFFFFFFFF, 100, 10, 0, 1024},
        {1048576, true, false, 0xFFFFFFFF, 1024, 10, 1024, 1024},
        // Flush mode, reads and the I/O block size keep blocks small.
        {1048576, true, true, 0xFFFFFFFF, 5000, 10, 4096, 1024},
        {1048576, false, false, 0xFFFFFFFF, 5000, 10, 4096, 1024},
        {1048576, true, false, 2048, 5000, 10, 4096, 3072},
        // A tenth of the cache caps the read size.
        {102400, true, false, 0xFFFFFFFF, 5000, 10, 4096, 11264},
        {102400, false, false, 0xFFFFFFFF, 0, 50000, 0, 10240},
    };
    for (const Case& c : cases) {
        FBL_Cache cache(c.cacheSize);
        FBL_FaultFile file(&cache);
        file.Open();
        file.SetIOBlockSize(c.ioBlockSize);
        file.SetFlushMode(c.flushMode);
        FBL_Block* b = cache.GetBlock(&file, c.position, c.n, c.forWriting);
        EXPECT_EQ(b->GetPosition(), c.start) << c.position;
        EXPECT_EQ(b->GetCapacity(), c.capacity) << c.position;
        EXPECT_EQ(b->GetValid(), 0u);
        EXPECT_EQ(file.readCount, 0u) << "nothing to read past the end";
    }
}

TEST(FBL_Cache, SmallCacheLoadsKilobytesForWriting) {
    FBL_Cache cache(kFBL_SmallCacheSize);
    cache.SetReadSize(1024);
    FBL_FaultFile file(&cache);
    file.Open();
    FBL_Block* b = cache.GetBlock(&file, 5000, 10, true);
    EXPECT_EQ(b->GetPosition(), 4096u);
    EXPECT_EQ(b->GetCapacity(), 2048u);
    EXPECT_EQ(cache.GetMasterCapacity(), 32u);
}

TEST(FBL_Cache, ABlockEndsWhereTheNextCachedBlockStarts) {
    FBL_Cache cache(1048576);
    FBL_FaultFile file(&cache);
    file.Open();
    FBL_Block* later = cache.GetBlock(&file, 8192, 10, false);
    FBL_Block* b = cache.GetBlock(&file, 4096, 10, true);
    EXPECT_EQ(b->GetPosition(), 4096u);
    EXPECT_EQ(b->GetCapacity(), 4096u);
    EXPECT_EQ(b->GetFileNext(), later);
    EXPECT_EQ(file.GetFirstBlock(), b);
    EXPECT_EQ(cache.GetBlock(&file, 8200, 1, false), later);
    EXPECT_EQ(cache.GetBlock(&file, 4100, 1, false), b);
}

TEST(FBL_Cache, NewBlocksNeverShowBytesOfEarlierBlocks) {
    FBL_Cache cache(102400);
    FBL_FaultFile secret(&cache);
    secret.Open();
    std::vector<uint8_t> bytes(5000, 0x5A);
    WriteAt(secret, 0, bytes);
    secret.Flush();
    cache.DropFileBlocks(&secret);
    FBL_FaultFile other(&cache);
    other.Open();
    std::vector<uint8_t> one{1};
    WriteAt(other, 1000, one);  // a block at 0 that is not read: the file is empty
    FBL_Block* b = cache.GetBlock(&other, 0, 1, false);
    for (uint32_t i = 0; i < b->GetCapacity(); ++i)
        ASSERT_EQ(b->GetData()[i], i == 1000 ? 1 : 0) << i;
    other.Flush();
    std::vector<uint8_t> expect(1001, 0);
    expect[1000] = 1;
    EXPECT_EQ(other.Bytes(), expect);
}

TEST(FBL_Cache, FreeBlocksMergeAndTheLastBlockLeavesNoFreeTail) {
    FBL_Cache cache(102400);
    FBL_FaultFile a(&cache), b(&cache), c(&cache), d(&cache);
    for (FBL_FaultFile* f : {&a, &b, &c, &d}) {
        f->Open();
        cache.GetBlock(f, 0, 1024, false);
    }
    EXPECT_EQ(cache.GetUsed(), 4 * 1092u);
    cache.DropFileBlocks(&b);
    cache.DropFileBlocks(&c);
    EXPECT_EQ(cache.GetFreeBlockCount(), 1u) << "neighbours merge";
    cache.DropFileBlocks(&a);
    EXPECT_EQ(cache.GetFreeBlockCount(), 1u);
    EXPECT_EQ(cache.GetBlock(&d, 0, 1, false)->GetPoolOffset(), 3 * 1092u);
    cache.DropFileBlocks(&d);
    EXPECT_EQ(cache.GetFreeBlockCount(), 0u) << "the free predecessor of the last block goes too";
    EXPECT_EQ(cache.GetLastPoolBlock(), nullptr);
    EXPECT_EQ(cache.GetPoolTail(), 102400u);
    EXPECT_EQ(cache.GetUsed(), 0u);
}

TEST(FBL_Cache, AFreeBlockIsTakenWholeOrSplitWithRoomForAnotherBlock) {
    FBL_Cache cache(102400);
    FBL_FaultFile a(&cache), b(&cache), c(&cache), d(&cache);
    for (FBL_FaultFile* f : {&a, &b, &c, &d}) f->Open();
    cache.GetBlock(&a, 0, 2048, false);  // 2,116 bytes of the pool
    cache.GetBlock(&b, 0, 1024, false);
    cache.DropFileBlocks(&a);
    ASSERT_EQ(cache.GetFreeBlockCount(), 1u);
    EXPECT_FALSE(cache.WouldFitFreeBlock(1024)) << "1,024 bytes would be left over: less than a block";
    FBL_Block* c1 = cache.GetBlock(&c, 0, 1024, false);
    EXPECT_EQ(c1->GetPoolOffset(), 2116u + 1092u) << "goes behind the last block";
    FBL_Block* d1 = cache.GetBlock(&d, 0, 2048, false);
    EXPECT_EQ(d1->GetPoolOffset(), 0u) << "an exact fit is taken whole";
    EXPECT_EQ(cache.GetFreeBlockCount(), 0u);
}

TEST(FBL_Cache, CompactionMovesBlocksAndTellsTheirLockers) {
    FBL_Cache cache(102400);
    FBL_FaultFile a(&cache), b(&cache), big(&cache);
    for (FBL_FaultFile* f : {&a, &b, &big}) f->Open();
    a.SetIOBlockSize(1024);
    b.SetIOBlockSize(1024);
    std::vector<uint8_t> kb(1024);
    for (uint32_t i = 0; i < 90; ++i) {
        FBL_FaultFile& f = (i % 2) ? b : a;
        kb.assign(1024, static_cast<uint8_t>(i));
        WriteAt(f, (i / 2) * 1024, kb);
    }
    ASSERT_EQ(cache.GetBlocksInUse(), 90u);
    RecordingLocker holder;
    FBL_Block* held = cache.GetBlock(&a, 44 * 1024, 1, false);
    FBL_Block::Lock(held, &holder);
    uint32_t before = held->GetPoolOffset();
    cache.DropFileBlocks(&b);
    EXPECT_EQ(cache.GetFreeBlockCount(), 44u);
    FBL_Block* large = cache.GetBlock(&big, 0, 8192, false);  // fits no hole nor the tail
    EXPECT_EQ(cache.GetFreeBlockCount(), 0u);
    EXPECT_LT(held->GetPoolOffset(), before);
    ASSERT_FALSE(holder.calls.empty());
    EXPECT_EQ(holder.calls.back().first, kFBL_BlockMoved);
    EXPECT_EQ(holder.calls.back().second, held);
    EXPECT_EQ(large->GetPoolOffset(), 45 * 1092u);
    for (uint32_t i = 0; i < 45; ++i) EXPECT_EQ(ReadAll(a, i * 1024, 1024), std::vector<uint8_t>(1024, 2 * i));
    FBL_Block::Unlock(held);
    a.Flush();
}

// A pool full but for scattered 1,024-byte holes and a small tail, and a
// load of 2,048 bytes that fits none of them. Blocks i = 0..89 take 1,092
// bytes each at i * 1,092 (file a at even i, file b at odd i); the least
// recently used are b1, b3, a4, b5 in that order, then b89, b87 and so on
// down, then the other blocks of a; a 3,072-byte block of file d fills the
// tail. When the next least recently used block (b5) lies beside the holes
// that making room left, taking it as well leaves a stretch that fits and
// nothing moves; when it is locked, the next ones leave holes apart from each
// other: once the free bytes reach what the cache may keep free beyond its
// reserve (b89 down to b79 gone), the pool is compacted.
TEST(FBL_Cache, AFullPoolEvictsInRecentOrderBeforeItCompacts) {
    struct Case {
        bool lockB5;
        bool compacted;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        FBL_Cache cache(102400);
        FBL_FaultFile a(&cache), b(&cache), d(&cache), e(&cache);
        for (FBL_FaultFile* f : {&a, &b, &d, &e}) {
            f->Open();
            f->SetIOBlockSize(1024);
        }
        d.SetIOBlockSize(4096);
        e.SetIOBlockSize(4096);
        std::vector<FBL_Block*> blocks;
        for (uint32_t i = 0; i < 90; ++i) blocks.push_back(cache.GetBlock((i % 2) ? &b : &a, (i / 2) * 1024, 1024, false));
        for (uint32_t i = 0; i < 90; ++i) ASSERT_EQ(blocks[i]->GetPoolOffset(), i * 1092u);
        for (uint32_t i = 89; i > 5; i -= 2) cache.GetBlock(&b, (i / 2) * 1024, 1, false);
        for (uint32_t i = 0; i < 90; i += 2)
            if (i != 4) cache.GetBlock(&a, (i / 2) * 1024, 1, false);
        RecordingLocker holder;
        FBL_Block* held = blocks[10];
        FBL_Block::Lock(held, &holder);
        if (c.lockB5) FBL_Block::Lock(blocks[5], &holder);
        FBL_Block* filler = cache.GetBlock(&d, 0, 3072, false);  // b1 leaves; the tail is taken
        ASSERT_EQ(filler->GetPoolOffset(), 90 * 1092u);
        ASSERT_EQ(cache.GetPoolTail(), 102400u - 90 * 1092u - 3140u);

        FBL_Block* loaded = cache.GetBlock(&e, 0, 2048, false);
        EXPECT_EQ(loaded->GetCapacity(), 2048u);
        EXPECT_EQ(held->GetPoolOffset(), c.compacted ? 7 * 1092u : 10 * 1092u) << "b1, b3 and a4 were below it";
        EXPECT_EQ(holder.calls.empty(), !c.compacted) << c.lockB5;
        if (c.compacted) {
            EXPECT_EQ(cache.GetFreeBlockCount(), 0u);
        } else {
            EXPECT_EQ(loaded->GetPoolOffset(), 3 * 1092u) << "where b3, a4 and b5 were";
            EXPECT_EQ(cache.GetFreeBlockCount(), 2u) << "the hole of b1 and the rest of the stretch";
        }
        // What left is what the recent order gives, and nothing else.
        std::vector<uint64_t> bLeft;
        for (FBL_Block* x = b.GetFirstBlock(); x; x = x->GetFileNext()) bLeft.push_back(x->GetPosition());
        ASSERT_EQ(bLeft.size(), c.compacted ? 37u : 42u) << c.lockB5;
        EXPECT_EQ(bLeft[0], c.lockB5 ? 2048u : 3072u) << "b1, b3, and b5 when unlocked, left";
        EXPECT_EQ(bLeft.back(), c.lockB5 ? 38 * 1024u : 44 * 1024u) << "b89 down to b79 left before compaction";
        FBL_Block::Unlock(held);
        if (c.lockB5) FBL_Block::Unlock(blocks[5]);
    }
}

TEST(FBL_Cache, EvictionWritesBackTheLeastRecentlyUsedUnlockedBlock) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    std::vector<uint8_t> kb(1024, 7);
    WriteAt(f, 0, kb);  // the oldest block, modified
    RecordingLocker holder;
    FBL_Block* locked = cache.GetBlock(&f, 0, 1, false);
    FBL_Block::Lock(locked, &holder);
    WriteAt(f, 1024, kb);  // the next oldest
    for (uint32_t i = 2; i < 200; ++i) cache.GetBlock(&f, i * 1024, 1, false);
    EXPECT_EQ(cache.GetBlock(&f, 0, 1, false), locked) << "a locked block is never evicted";
    EXPECT_GE(f.Bytes().size(), 2048u);
    EXPECT_TRUE(std::equal(kb.begin(), kb.end(), f.Bytes().begin() + 1024)) << "written back on eviction";
    EXPECT_EQ(f.Bytes()[0], 0) << "the locked block is still waiting";
    FBL_Block::Unlock(locked);
    f.Flush();
    EXPECT_EQ(f.Bytes()[0], 7);
}

TEST(FBL_Cache, EvictionMovesTheLockedBlocksItPassesToTheFront) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    std::vector<FBL_Block*> blocks;
    while (cache.GetUsed() + 1092 + 2116 <= 102400) blocks.push_back(cache.GetBlock(&f, blocks.size() * 1024, 1, false));
    ASSERT_GE(blocks.size(), 20u);
    // The five least recent blocks are held, with one unlocked block
    // between the second and third.
    RecordingLocker holder;
    for (size_t i : {0, 1, 3, 4, 5}) FBL_Block::Lock(blocks[i], &holder);
    FBL_Block* fresh = cache.GetBlock(&f, 500 * 1024, 1, false);
    FBL_Block* second = cache.GetBlock(&f, 501 * 1024, 1, false);
    // The least recent unlocked blocks left, in recent order.
    std::vector<uint64_t> left;
    for (FBL_Block* x = f.GetFirstBlock(); x; x = x->GetFileNext())
        if (x->GetPosition() < 20 * 1024) left.push_back(x->GetPosition());
    EXPECT_EQ(left, (std::vector<uint64_t>{0, 1024, 3072, 4096, 5120, 7168, 8192, 9216, 10240, 11264, 12288, 13312,
                                           14336, 15360, 16384, 17408, 18432, 19456}))
        << "blocks 2 and 6 left";
    // The locked ones each eviction walked past went to the front, in their
    // order; the least recent end is unlocked.
    std::vector<FBL_Block*> front;
    for (FBL_Block* x = cache.GetRecentFirst(); x && front.size() < 7; x = x->GetRecentNext()) front.push_back(x);
    EXPECT_EQ(front, (std::vector<FBL_Block*>{second, blocks[5], blocks[4], blocks[3], fresh, blocks[1], blocks[0]}));
    EXPECT_EQ(cache.GetRecentLast()->GetLocker(), nullptr);
    EXPECT_TRUE(holder.calls.empty());
    for (size_t i : {0, 1, 3, 4, 5}) FBL_Block::Unlock(blocks[i]);
}

TEST(FBL_Cache, ANewPageBlockTakesAFreeStretchOfItsSizeRatherThanCompact) {
    struct Case {
        bool fragmented;
        uint32_t capacity;
    } cases[] = {
        // Free stretches of one block each: the page block for writing gets
        // the kilobyte asked for, where an evicted block was, and nothing
        // moves.
        {true, 1024},
        // A pool with room behind its last block still grows the block to
        // the read size.
        {false, 51200},
    };
    for (const Case& c : cases) {
        FBL_Cache cache(1048576);
        FBL_FaultFile r(&cache), w(&cache);
        r.Open();
        w.Open();
        r.SetIOBlockSize(1024);
        std::vector<FBL_Block*> blocks;
        uint32_t fill = c.fragmented ? 1048576 - 2116 : 524288;
        while (cache.GetUsed() + 1092 <= fill) blocks.push_back(cache.GetBlock(&r, blocks.size() * 1024, 1, false));
        // Every other block is the more recent, so that evictions leave
        // holes of one block between blocks in use.
        for (size_t i = 0; i < blocks.size(); i += 2) cache.GetBlock(&r, i * 1024, 1, false);
        RecordingLocker holder;
        FBL_Block* top = blocks[blocks.size() - 2];
        FBL_Block::Lock(top, &holder);
        const uint32_t topOffset = top->GetPoolOffset();
        FBL_Block* b = cache.GetPageBlock(&w, 5 * 1024, 1024, true);
        EXPECT_EQ(b->GetCapacity(), c.capacity) << c.fragmented;
        EXPECT_EQ(top->GetPoolOffset(), topOffset) << "no compaction";
        EXPECT_TRUE(holder.calls.empty());
        FBL_Block::Unlock(top);
    }
}

TEST(FBL_Cache, CheckedMarksLastWhileTheBytesAreTheHoldersOwn) {
    struct Case {
        const char* what;
        std::function<void(FBL_Cache&, FBL_FaultFile&, FBL_Block*)> act;
        bool unit1;  // units 1 and 2 ([1024, 3072)) still marked
        bool unit3;  // unit 3 ([3072, 4096))
    } cases[] = {
        {"nothing", [](FBL_Cache&, FBL_FaultFile&, FBL_Block*) {}, true, true},
        {"a holder's change", [](FBL_Cache& c, FBL_FaultFile&, FBL_Block* b) { c.MarkDirty(b, 1500, 100); }, true, true},
        {"a write", [](FBL_Cache&, FBL_FaultFile& f, FBL_Block*) { WriteAt(f, 3100, std::vector<uint8_t>(10, 1)); },
         true, false},
        {"a write across", [](FBL_Cache&, FBL_FaultFile& f, FBL_Block*) { WriteAt(f, 2000, std::vector<uint8_t>(2000, 1)); },
         false, false},
        {"a fill", [](FBL_Cache& c, FBL_FaultFile& f, FBL_Block*) { c.FillZero(&f, 1024, 1030); }, false, true},
        {"a cut", [](FBL_Cache& c, FBL_FaultFile& f, FBL_Block*) { c.TruncateFileBlocks(&f, 2048); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FBL_Cache cache(1048576);
        FBL_FaultFile f(&cache);
        f.Open();
        WriteAt(f, 0, std::vector<uint8_t>(8192, 5));
        f.Flush();
        FBL_Block* b = cache.GetBlock(&f, 0, 8192, false);
        ASSERT_GE(b->GetCapacity(), 4096u);
        EXPECT_FALSE(b->IsChecked(1024, 2048)) << "bytes from the medium are unchecked";
        b->SetChecked(1024, 3072);
        c.act(cache, f, b);
        EXPECT_EQ(b->IsChecked(1024, 2048), c.unit1);
        EXPECT_EQ(b->IsChecked(3072, 1024), c.unit3);
        EXPECT_FALSE(b->IsChecked(0, 1024)) << "never marked";
    }
    // Bytes that come from the medium again, and units past the 64th, are
    // unchecked.
    FBL_Cache cache(4194304);
    FBL_FaultFile f(&cache);
    f.Open();
    WriteAt(f, 0, std::vector<uint8_t>(100 * 1024, 5));
    f.Flush();
    cache.DropFileBlocks(&f);
    FBL_Block* b = cache.GetBlock(&f, 0, 100 * 1024, false);
    ASSERT_EQ(b->GetCapacity(), 100 * 1024u);
    b->SetChecked(62 * 1024, 3 * 1024);
    EXPECT_FALSE(b->IsChecked(62 * 1024, 3 * 1024));
    b->SetChecked(0, 1024);
    EXPECT_TRUE(b->IsChecked(0, 1024));
    cache.DropFileBlocks(&f);
    b = cache.GetBlock(&f, 0, 1024, false);
    EXPECT_FALSE(b->IsChecked(0, 1024));
}

TEST(FBL_Cache, WithEveryBlockLockedTheReadSizeHalvesAndNoBlockIsTaken) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    RecordingLocker holder;
    std::vector<FBL_Block*> blocks;
    for (uint32_t i = 0;; ++i) {
        if (cache.GetUsed() + 1092 + 2116 > 102400) break;
        FBL_Block* b = cache.GetBlock(&f, i * 1024, 1, false);
        FBL_Block::Lock(b, &holder);
        blocks.push_back(b);
    }
    uint32_t expected[] = {25600, 13312, 7168, 4096, 2048, 1024, 1024};
    for (uint32_t e : expected) {
        EXPECT_EQ(CodeOf([&] { cache.GetBlock(&f, 900 * 1024, 1, false); }), fbl::kCacheTooSmall);
        EXPECT_EQ(cache.GetReadSize(), e);
    }
    EXPECT_EQ(cache.GetBlocksInUse(), blocks.size());
    EXPECT_TRUE(holder.calls.empty()) << "no locked block was released";
    for (FBL_Block* b : blocks) FBL_Block::Unlock(b);
    EXPECT_NO_THROW(cache.GetBlock(&f, 900 * 1024, 1, false));
}

TEST(FBL_Cache, DropFileBlocksWritesNothing) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    WriteAt(f, 0, Pattern(30000, 1));
    cache.DropFileBlocks(&f);
    EXPECT_EQ(f.writeCount, 0u);
    EXPECT_EQ(f.GetCachedBlockCount(), 0u);
    EXPECT_TRUE(f.Bytes().empty());
}

TEST(FBL_Cache, FlushOfACleanFileDoesNotOpenIt) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(5000, 2)));
    f.Open();
    ReadAll(f, 0, 5000);
    uint32_t opens = f.opens;
    cache.FlushFile(&f);
    EXPECT_EQ(f.opens, opens);
    EXPECT_EQ(f.writeCount, 0u);
}

TEST(FBL_Cache, EncipheredWriteBacksCoverWholeUnits) {
    struct Case {
        uint64_t position;
        uint32_t n;
        uint64_t from;
        uint32_t length;
    } cases[] = {{100, 10, 0, 1024}, {1020, 10, 0, 2048}, {2048, 1024, 2048, 1024}, {0, 1, 0, 1024}};
    for (const Case& c : cases) {
        FBL_Cache cache(1048576);
        FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Encipher(std::vector<uint8_t>(4096, 0), 9)));
        GiveCiphers(&f, 9);
        f.Open();
        WriteAt(f, c.position, Pattern(c.n, 3));
        f.Flush();
        ASSERT_EQ(f.writes.size(), 1u) << c.position;
        EXPECT_EQ(f.writes[0].position, c.from) << c.position;
        EXPECT_EQ(f.writes[0].n, c.length) << c.position;
    }
}

TEST(FBL_Cache, EncipheredFilesRoundTripInUnits) {
    FBL_Cache cache(102400);
    auto medium = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t> plain = Pattern(5 * 1024, 4);
    {
        FBL_FaultFile f(&cache, medium);
        GiveCiphers(&f, 77);
        f.Open();
        WriteAt(f, 0, plain);
        f.Flush();
    }
    ASSERT_EQ(medium->size(), plain.size());
    EXPECT_EQ(*medium, Encipher(plain, 77)) << "each unit enciphered by itself";
    FBL_FaultFile again(&cache, medium);
    GiveCiphers(&again, 77);
    again.Open();
    EXPECT_EQ(ReadAll(again, 0, 5 * 1024), plain);
    EXPECT_EQ(ReadAll(again, 3000, 100), std::vector<uint8_t>(plain.begin() + 3000, plain.begin() + 3100));
}

TEST(FBL_Cache, AFailedWriteBackKeepsTheBlockAndReportsTheError) {
    struct Case {
        FaultPlan plan;
        int32_t code;
    } cases[] = {
        {{0, -36, 1, -36, 0, 0, false}, -36},
        {{0, -36, 1, -61, 0, 0, false}, -61},
        {{0, -36, 0, -36, 1, 0, false}, fbl::kDataFileError},  // a short write
    };
    for (const Case& c : cases) {
        FBL_Cache cache(102400);
        FBL_FaultFile f(&cache);
        f.Open();
        WriteAt(f, 0, Pattern(3000, 5));
        f.plan = c.plan;
        EXPECT_EQ(CodeOf([&] { f.Flush(); }), c.code);
        ASSERT_EQ(f.GetCachedBlockCount(), 1u);
        EXPECT_TRUE(f.GetFirstBlock()->IsModified()) << "the block still holds unwritten data";
        f.plan = FaultPlan();
        f.Flush();
        EXPECT_FALSE(f.GetFirstBlock()->IsModified());
        EXPECT_EQ(f.Bytes(), Pattern(3000, 5));
    }
}

TEST(FBL_Cache, AFailedWriteBackOnEvictionLosesNothing) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    std::vector<uint8_t> kb = Pattern(1024, 6);
    WriteAt(f, 0, kb);
    f.plan.failWriteAt = 1;
    f.plan.failEveryWriteFromThen = true;
    int32_t code = 0;
    for (uint32_t i = 1; i < 200 && code == 0; ++i) code = CodeOf([&] { cache.GetBlock(&f, i * 1024, 1, false); });
    EXPECT_EQ(code, -36) << "the eviction's failure reaches the caller";
    EXPECT_EQ(ReadAll(f, 0, 1024), kb);
    f.plan = FaultPlan();
    for (uint32_t i = 200; i < 400; ++i) cache.GetBlock(&f, i * 1024, 1, false);
    f.Flush();
    EXPECT_TRUE(std::equal(kb.begin(), kb.end(), f.Bytes().begin()));
}

TEST(FBL_Cache, AFailedReadLeavesNoBlock) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(5000, 7)));
    f.Open();
    f.plan.failReadAt = 1;
    f.plan.readError = -36;
    uint8_t b;
    f.SetPosition(10);
    EXPECT_EQ(CodeOf([&] { f.Read(&b, 1); }), -36);
    EXPECT_EQ(f.GetCachedBlockCount(), 0u);
    EXPECT_EQ(f.GetPosition(), 10u);
    f.Read(&b, 1);
    EXPECT_EQ(b, Pattern(5000, 7)[10]);
}

TEST(FBL_Cache, AFileThatGrewBesideTheCacheReadsItsNewBytes) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(10, 8)));
    f.Open();
    ReadAll(f, 0, 10);  // a block of capacity 1,024 with 10 valid bytes
    std::vector<uint8_t> more = Pattern(3000, 9);
    f.WriteRaw(more.data(), 10, 3000);  // grows on the medium, not through the cache
    EXPECT_EQ(ReadAll(f, 10, 3000), more);
    std::vector<uint8_t> one{0x42};
    WriteAt(f, 900, one);  // a write beyond the old valid count keeps the new bytes around it
    std::vector<uint8_t> expect = Pattern(10, 8);
    expect.insert(expect.end(), more.begin(), more.end());
    expect[900] = 0x42;
    EXPECT_EQ(ReadAll(f, 0, 3010), expect);
    f.Flush();
    EXPECT_EQ(f.Bytes(), expect);
}

TEST(FBL_Cache, HolesReadAsZerosWhileLaterBlocksWait) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache);
    f.Open();
    WriteAt(f, 0, Pattern(10, 1));
    WriteAt(f, 100000, Pattern(10, 2));
    EXPECT_EQ(ReadAll(f, 50000, 100), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(ReadAll(f, 5, 10), std::vector<uint8_t>({Pattern(10, 1)[5], Pattern(10, 1)[6], Pattern(10, 1)[7],
                                                       Pattern(10, 1)[8], Pattern(10, 1)[9], 0, 0, 0, 0, 0}));
}

TEST(FBL_Cache, LoadBlocksMergesAContiguousRun) {
    FBL_Cache cache(1048576);
    std::vector<uint8_t> bytes = Pattern(6144, 10);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(bytes));
    f.Open();
    f.SetIOBlockSize(1024);
    ReadAll(f, 0, 3072);  // three blocks of 1,024
    ASSERT_EQ(f.GetCachedBlockCount(), 3u);
    std::vector<uint8_t> change{1, 2, 3};
    WriteAt(f, 1500, change);
    std::copy(change.begin(), change.end(), bytes.begin() + 1500);
    FBL_Block* b = cache.LoadBlocks(&f, 100, 2900, false);
    EXPECT_EQ(f.GetCachedBlockCount(), 1u);
    EXPECT_EQ(b->GetPosition(), 0u);
    EXPECT_EQ(b->GetCapacity(), 3072u);
    EXPECT_EQ(b->GetValid(), 3072u);
    EXPECT_TRUE(std::equal(b->GetData(), b->GetData() + 3072, bytes.begin()));
    f.Flush();
    EXPECT_EQ(f.Bytes(), bytes);
}

TEST(FBL_Cache, LoadBlocksKeepsEveryByteInPlaceWhenAMiddleBlockIsShort) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(1100, 11)));
    f.Open();
    f.SetIOBlockSize(1024);
    ReadAll(f, 0, 1100);  // [0,1024) full and [1024,2048) with 76 valid bytes
    std::vector<uint8_t> tail = Pattern(1024, 12);
    WriteAt(f, 2048, tail);
    std::vector<uint8_t> expect = Pattern(1100, 11);
    expect.resize(2048, 0);
    expect.insert(expect.end(), tail.begin(), tail.end());
    FBL_Block* b = cache.LoadBlocks(&f, 0, 3072, false);
    EXPECT_EQ(b->GetCapacity(), 3072u);
    EXPECT_EQ(b->GetValid(), 3072u);
    EXPECT_TRUE(std::equal(b->GetData(), b->GetData() + 3072, expect.begin()));
}

TEST(FBL_Cache, LoadBlocksOverAGapGivesOneBlockForTheWholeRange) {
    FBL_Cache cache(1048576);
    std::vector<uint8_t> bytes = Pattern(4096, 13);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(bytes));
    f.Open();
    f.SetIOBlockSize(1024);
    ReadAll(f, 0, 10);
    ReadAll(f, 2048, 10);
    f.SetIOBlockSize(4096);  // the range must fit one block
    FBL_Block* b = cache.LoadBlocks(&f, 0, 3072, false);
    EXPECT_EQ(b->GetPosition(), 0u);
    EXPECT_GE(b->GetCapacity(), 3072u);
    EXPECT_TRUE(std::equal(b->GetData(), b->GetData() + 3072, bytes.begin()));
}

TEST(FBL_Cache, PageBlocksStartAtThePage) {
    FBL_Cache cache(1048576);
    std::vector<uint8_t> bytes = Pattern(8192, 14);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(bytes));
    f.Open();
    ReadAll(f, 0, 4096);  // one block [0, 4096)
    f.SetIOBlockSize(1024);
    FBL_Block* page = cache.GetPageBlock(&f, 1024, 1024, true);
    EXPECT_EQ(page->GetPosition(), 1024u);
    EXPECT_EQ(page->GetCapacity(), 1024u);
    EXPECT_TRUE(std::equal(page->GetData(), page->GetData() + 1024, bytes.begin() + 1024));
    RecordingLocker pager;
    FBL_Block::Lock(page, &pager);
    page->GetData()[5] = 0x99;
    cache.MarkDirty(page, 1029, 1);
    EXPECT_EQ(CodeOf([&] { cache.MarkDirty(page, 2047, 2); }), fbl::kAssertionFail);
    f.Flush();
    ASSERT_FALSE(pager.calls.empty());
    EXPECT_EQ(pager.calls.back().first, kFBL_BlockWriting);
    EXPECT_EQ(f.Bytes()[1029], 0x99);
    EXPECT_EQ(cache.GetPageBlock(&f, 1024, 1024, false), page) << "a page-sized block at the page stays";
    cache.DropFileBlocks(&f);
    EXPECT_EQ(pager.calls.back().first, kFBL_BlockReleased);
    EXPECT_EQ(cache.GetLockedBlocks(), 0u);
}

TEST(FBL_Cache, TruncationDropsAndCutsBlocks) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(8192, 15)));
    f.Open();
    f.SetIOBlockSize(2048);
    ReadAll(f, 0, 8192);
    ASSERT_EQ(f.GetCachedBlockCount(), 4u);
    WriteAt(f, 3000, Pattern(2000, 16));
    f.SetLength(3500);
    EXPECT_EQ(f.GetCachedBlockCount(), 2u);
    EXPECT_EQ(f.GetLastBlock()->GetValid(), 3500u - 2048u);
    EXPECT_EQ(f.GetLastBlock()->GetModifiedEnd(), 3500u - 2048u);
    f.SetLength(5000);
    std::vector<uint8_t> back = ReadAll(f, 3400, 1600);
    EXPECT_TRUE(std::all_of(back.begin() + 100, back.end(), [](uint8_t v) { return v == 0; }))
        << "bytes cut off do not come back";
}

namespace {

// A raw write that reaches the same cache, as an embedded file lengthening
// itself would: it loads another block, which may evict and compact, and
// flushes the file, which reaches the block being written.
void TouchTheCache(FBL_FaultFile* file, uint64_t position, uint32_t n) {
    static int depth = 0;
    ASSERT_LT(depth, 64) << "write-backs must not recurse without end";
    ++depth;
    file->GetCache()->GetBlock(file, position + n + 200 * 1024, 5000, false);
    file->Flush();
    --depth;
}

} // namespace

TEST(FBL_Cache, AWriteBackThatReentersTheCacheKeepsItsBlock) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    GiveCiphers(&f, 3);
    f.Open();
    std::vector<uint8_t> plain = Pattern(40000, 17);
    WriteAt(f, 0, plain);
    f.onWriteHook = &TouchTheCache;
    for (int i = 0; i < 30; ++i) cache.GetBlock(&f, 300000 + i * 6000, 5000, false);  // pressure
    f.Flush();
    f.onWriteHook = nullptr;
    f.Flush();
    EXPECT_EQ(ReadAll(f, 0, 40000), plain);
    FBL_FaultFile again(&cache, f.GetMedium());
    GiveCiphers(&again, 3);
    again.Open();
    EXPECT_EQ(ReadAll(again, 0, 40000), plain);
}

TEST(FBL_Cache, AFlushIsOnTheMediumBeforeItReturns) {
    // The medium stops keeping writes after the flush: what the flush wrote
    // is all a reopened file finds.
    FBL_Cache cache(102400);
    std::vector<uint8_t> first = Pattern(20000, 20);
    FBL_FaultFile f(&cache);
    f.Open();
    WriteAt(f, 0, first);
    f.Flush();
    f.plan.stopPersistingAfter = f.writeCount;
    WriteAt(f, 5000, Pattern(9000, 21));
    f.Flush();
    cache.DropFileBlocks(&f);
    FBL_FaultFile reopened(&cache, f.GetMedium());
    reopened.Open();
    EXPECT_EQ(ReadAll(reopened, 0, 20000), first);
}

namespace {

// A holder that gives its blocks up under pressure when it is idle.
class IdleLocker : public RecordingLocker {
public:
    bool AgreesToRelease(FBL_Block*) override { return idle; }
    void OnLockChange(uint32_t code, FBL_Block* block) override {
        RecordingLocker::OnLockChange(code, block);
        if (code == kFBL_BlockReleased) FBL_Block::Unlock(block);
    }
    bool idle = true;
};

} // namespace

TEST(FBL_Cache, UnderPressureIdleHoldersGiveUpTheirBlocksAndBusyOnesKeepThem) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    RecordingLocker busy;
    IdleLocker idle;
    // Every block locked: the even ones by a holder that uses them in
    // place, the odd ones by one that can load them again.
    std::vector<FBL_Block*> blocks;
    for (uint32_t i = 0; cache.GetUsed() + 1092 + 2116 <= 102400; ++i) {
        FBL_Block* b = cache.GetBlock(&f, i * 1024, 1, false);
        FBL_Block::Lock(b, i % 2 == 0 ? static_cast<FBL_BlockLocker*>(&busy) : &idle);
        blocks.push_back(b);
    }
    ASSERT_GE(blocks.size(), 4u);
    uint32_t locked = cache.GetLockedBlocks();

    // The least recently used idle block goes, with the notice, and the read
    // size halves as with every block locked.
    FBL_Block* fresh = cache.GetBlock(&f, 900 * 1024, 1, false);
    ASSERT_EQ(idle.calls.size(), 1u);
    EXPECT_EQ(idle.calls[0].first, kFBL_BlockReleased);
    EXPECT_EQ(idle.calls[0].second, blocks[1]);
    EXPECT_EQ(cache.GetReadSize(), 25600u);
    EXPECT_EQ(cache.GetLockedBlocks(), locked - 1);
    EXPECT_TRUE(busy.calls.empty());
    FBL_Block::Lock(fresh, &busy);

    // When the idle holder is busy too, nothing is taken and 309 is raised.
    idle.idle = false;
    EXPECT_EQ(CodeOf([&] { cache.GetBlock(&f, 901 * 1024, 1, false); }), fbl::kCacheTooSmall);
    EXPECT_EQ(idle.calls.size(), 1u);
    EXPECT_TRUE(busy.calls.empty());
    for (uint32_t i = 0; i < blocks.size(); i += 2) EXPECT_EQ(cache.GetBlock(&f, i * 1024, 1, false), blocks[i]);
    for (FBL_Block* b : blocks) FBL_Block::Unlock(b);
    FBL_Block::Unlock(fresh);
}

TEST(FBL_Cache, PageBlocksNeverTakeABlockAnotherHolderUses) {
    // A locked block that holds the whole page serves it (pages smaller
    // than a unit, or pages read ahead together); one that holds only the
    // page's start gives up its tail at a unit boundary, and refuses when the
    // page starts inside a unit. The holder keeps its block and bytes.
    struct Case {
        const char* name;
        uint32_t pageSize;
        uint32_t held;      // offset of the held page
        uint32_t heldSize;  // the held block's size (a read-ahead block may hold more)
        uint32_t asked;     // offset of the page asked for
        bool shared;        // served by the held block
        int32_t code;       // 0, or the code raised
    } cases[] = {
        {"64-byte pages in one unit", 64, 1024, 64, 1088, true, 0},
        {"64-byte pages, the last of the unit", 64, 1024, 64, 2048 - 64, true, 0},
        {"pages read ahead together", 2048, 1024, 8192, 5120, true, 0},
        {"a page across the end of a read-ahead block", 3072, 1024, 8192, 7168, false, 0},
        {"1,536-byte pages", 1536, 1024, 1536, 2560, false, fbl::kAssertionFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FBL_Cache cache(1048576);
        std::vector<uint8_t> bytes = Pattern(65536, 21);
        FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(bytes));
        f.Open();
        RecordingLocker pager;
        FBL_Block* held = cache.GetPageBlock(&f, c.held, c.heldSize, false);
        FBL_Block::Lock(held, &pager);
        uint64_t heldStart = held->GetPosition();
        held->GetData()[c.held - heldStart] ^= 0xFF;  // changed in place
        cache.MarkDirty(held, c.held, 1);

        FBL_Block* got = nullptr;
        int32_t code = CodeOf([&] { got = cache.GetPageBlock(&f, c.asked, c.pageSize, false); });
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(pager.calls.empty() || pager.calls.back().first == kFBL_BlockWriting)
            << "the holder's block never leaves";
        ASSERT_EQ(f.GetCachedBlockCount() >= 1, true);
        EXPECT_EQ(held->GetPosition(), heldStart);
        EXPECT_EQ(held->GetLocker(), &pager);
        EXPECT_EQ(held->GetData()[c.held - heldStart], static_cast<uint8_t>(bytes[c.held] ^ 0xFF));
        EXPECT_GE(held->GetPosition() + held->GetCapacity(), uint64_t{c.held} + c.pageSize);
        if (code == 0) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got == held, c.shared);
            EXPECT_LE(got->GetPosition(), c.asked);
            EXPECT_GE(got->GetPosition() + got->GetCapacity(), uint64_t{c.asked} + c.pageSize);
            const uint8_t* page = got->GetData() + (c.asked - got->GetPosition());
            EXPECT_TRUE(std::equal(page, page + c.pageSize, bytes.begin() + c.asked));
        }
        f.Flush();
        EXPECT_EQ(f.Bytes()[c.held], static_cast<uint8_t>(bytes[c.held] ^ 0xFF));
        FBL_Block::Unlock(held);
    }
}

namespace {

// Changes the first byte of the block while its write-back is on its way.
uint8_t gChangedByte = 0;
void ChangeDuringWriteBack(FBL_FaultFile* file, uint64_t position, uint32_t) {
    file->onWriteHook = nullptr;
    FBL_Block* b = file->GetCache()->GetBlock(file, position, 1, true);
    b->GetData()[position - b->GetPosition()] = gChangedByte;
    file->GetCache()->MarkDirty(b, position, 1);
}

} // namespace

TEST(FBL_Cache, AChangeMadeWhileTheBlockIsWrittenBackStaysToBeWritten) {
    FBL_Cache cache(102400);
    FBL_FaultFile f(&cache);
    f.Open();
    WriteAt(f, 0, std::vector<uint8_t>(100, 1));
    gChangedByte = 2;
    f.onWriteHook = &ChangeDuringWriteBack;
    f.Flush();
    EXPECT_EQ(f.Bytes()[0], 1) << "the bytes on their way were those before the change";
    FBL_Block* b = cache.GetBlock(&f, 0, 1, false);
    EXPECT_TRUE(b->IsModified()) << "the change is still to be written";
    EXPECT_EQ(b->GetData()[0], 2);
    f.Flush();
    EXPECT_EQ(f.Bytes()[0], 2);
    EXPECT_FALSE(b->IsModified());
}

// A test file over the plain bytes, enciphered with the key on its medium
// (key 0: plain).
namespace {
std::unique_ptr<FBL_FaultFile> FileOver(FBL_Cache& cache, const std::vector<uint8_t>& plain, uint8_t key) {
    auto f = std::make_unique<FBL_FaultFile>(&cache, std::make_shared<std::vector<uint8_t>>(key ? Encipher(plain, key) : plain));
    if (key) GiveCiphers(f.get(), key);
    f->Open();
    return f;
}
} // namespace

// Neighbouring modified blocks whose written ranges meet go out with one
// write; a gap, or a block modified only in part, ends the run (an
// enciphered file writes whole units, so there the part reaches the end).
TEST(FBL_Cache, NeighbouringModifiedBlocksAreWrittenBackTogether) {
    struct Case {
        const char* name;
        bool enciphered;
        bool middlePartly;  // the middle block modified in its first 10 bytes only
        bool middleMissing;
        std::vector<RawCall> writes;
    } cases[] = {
        {"three whole blocks", false, false, false, {{0, 3072}}},
        {"a gap", false, false, true, {{0, 1024}, {2048, 1024}}},
        {"a middle block modified in part", false, true, false, {{0, 1034}, {2048, 1024}}},
        {"enciphered, in part", true, true, false, {{0, 3072}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FBL_Cache cache(1048576);
        std::vector<uint8_t> old = Pattern(3072, 40);
        std::unique_ptr<FBL_FaultFile> file = FileOver(cache, old, c.enciphered ? 5 : 0);
        FBL_FaultFile& f = *file;
        f.SetIOBlockSize(1024);
        std::vector<uint8_t> expected = old;
        for (uint64_t at : {0u, 1024u, 2048u}) {
            if (at == 1024 && c.middleMissing) continue;
            uint32_t n = at == 1024 && c.middlePartly ? 10 : 1024;
            std::vector<uint8_t> bytes = Pattern(n, static_cast<uint8_t>(41 + at / 1024));
            WriteAt(f, at, bytes);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
        }
        f.writes.clear();
        f.Flush();
        ASSERT_EQ(f.writes.size(), c.writes.size());
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(f.writes[i].position, c.writes[i].position) << i;
            EXPECT_EQ(f.writes[i].n, c.writes[i].n) << i;
        }
        EXPECT_EQ(f.Bytes(), c.enciphered ? Encipher(expected, 5) : expected);
        for (FBL_Block* b = f.GetFirstBlock(); b; b = b->GetFileNext()) EXPECT_FALSE(b->IsModified());
    }
}

// A failing write of a run leaves every block of it modified; the next flush
// writes them all.
TEST(FBL_Cache, AFailedRunWriteKeepsEveryBlockOfIt) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    std::vector<uint8_t> bytes = Pattern(4096, 44);
    for (uint32_t at = 0; at < 4096; at += 1024)
        WriteAt(f, at, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 1024));
    ASSERT_EQ(f.GetCachedBlockCount(), 4u);
    f.plan.failWriteAt = 1;
    EXPECT_EQ(CodeOf([&] { f.Flush(); }), -36);
    for (FBL_Block* b = f.GetFirstBlock(); b; b = b->GetFileNext()) EXPECT_TRUE(b->IsModified()) << b->GetPosition();
    f.plan = FaultPlan();
    f.Flush();
    EXPECT_EQ(f.writeCount, 2u);
    EXPECT_EQ(f.Bytes(), bytes);
}

namespace {

// A holder that, told its block is about to be written back, writes that
// block back itself (once), which takes it out of the run being written.
class SelfFlushingHolder : public RecordingLocker {
public:
    SelfFlushingHolder(FBL_Cache* cache, FBL_File* file) : mCache(cache), mFile(file) {}
    void OnLockChange(uint32_t code, FBL_Block* block) override {
        RecordingLocker::OnLockChange(code, block);
        if (code != kFBL_BlockWriting || mDone) return;
        mDone = true;
        mCache->FlushFile(mFile, block, block->GetFileNext());
    }

private:
    FBL_Cache* mCache;
    FBL_File* mFile;
    bool mDone = false;
};

} // namespace

// A holder's notice that cuts a run of neighbouring modified blocks short:
// the flush still writes every block of the file, the ones after the cut
// included, and leaves none modified.
TEST(FBL_Cache, ARunCutShortByAHoldersNoticeStillWritesEveryBlock) {
    for (uint32_t held : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(held);
        FBL_Cache cache(1048576);
        FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(4096, 50)));
        f.Open();
        f.SetIOBlockSize(1024);
        std::vector<uint8_t> bytes = Pattern(4096, 51);
        for (uint32_t at = 0; at < 4096; at += 1024)
            WriteAt(f, at, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 1024));
        ASSERT_EQ(f.GetCachedBlockCount(), 4u);
        FBL_Block* block = f.GetFirstBlock();
        for (uint32_t i = 0; i < held; ++i) block = block->GetFileNext();
        SelfFlushingHolder holder(&cache, &f);
        FBL_Block::Lock(block, &holder);
        f.writes.clear();
        f.Flush();
        EXPECT_EQ(f.Bytes(), bytes);
        for (FBL_Block* b = f.GetFirstBlock(); b; b = b->GetFileNext())
            EXPECT_FALSE(b->IsModified()) << b->GetPosition();
        // Each byte went out once.
        uint64_t written = 0;
        for (const RawCall& w : f.writes) written += w.n;
        EXPECT_EQ(written, 4096u);
        ASSERT_FALSE(holder.calls.empty());
        EXPECT_EQ(holder.calls.front().first, kFBL_BlockWriting);
        FBL_Block::Unlock(block);
    }
}

// A read of many bytes that no block holds goes from the medium straight
// into the caller's buffer; cached blocks in its range (modified ones
// above all) serve their own bytes, and an enciphered file is read that way
// only in whole units from a unit's start.
TEST(FBL_Cache, LargeReadsOfUncachedBytesGoStraightToTheCaller) {
    struct Case {
        const char* name;
        bool enciphered;
        uint64_t from;
        uint32_t n;
        bool dirtyMiddle;  // a modified block at 20,480 first
        size_t cachedAfter;
    } cases[] = {
        {"plain", false, 0, 40000, false, 0},
        {"plain, not aligned", false, 100, 40000, false, 0},
        {"past a modified block", false, 0, 50000, true, 1},
        {"enciphered", true, 0, 40000, false, 1},  // the tail's unit through a block
        {"enciphered, not aligned", true, 100, 40000, false, 1},
        {"enciphered, past a modified block", true, 1024, 50000, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FBL_Cache cache(1048576);
        std::vector<uint8_t> plain = Pattern(65536, 45);
        std::unique_ptr<FBL_FaultFile> file = FileOver(cache, plain, c.enciphered ? 6 : 0);
        FBL_FaultFile& f = *file;
        if (c.dirtyMiddle) {
            f.SetIOBlockSize(1024);
            std::vector<uint8_t> change = Pattern(1024, 46);
            WriteAt(f, 20480, change);
            std::copy(change.begin(), change.end(), plain.begin() + 20480);
            f.SetIOBlockSize(0xFFFFFFFFu);
        }
        f.reads.clear();
        EXPECT_EQ(ReadAll(f, c.from, c.n), std::vector<uint8_t>(plain.begin() + c.from, plain.begin() + c.from + c.n));
        EXPECT_EQ(f.GetCachedBlockCount(), c.cachedAfter);
        if (c.dirtyMiddle) {
            FBL_Block* b = f.GetFirstBlock();
            while (b && b->GetPosition() != 20480) b = b->GetFileNext();
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(b->IsModified());
        }
        if (!c.enciphered && !c.dirtyMiddle) {
            ASSERT_EQ(f.reads.size(), 1u);
            EXPECT_EQ(f.reads[0].n, c.n);
        }
    }
}

// Reads that go on where the last one ended load blocks of the read size, not
// one small block per read; blocks wanted by GetBlock itself stay as asked.
TEST(FBL_Cache, SequentialReadsLoadTheReadSize) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(200 * 1024, 47)));
    f.Open();
    std::vector<uint8_t> all = Pattern(200 * 1024, 47);
    for (uint32_t at = 0; at < 200 * 1024; at += 1000)
        ASSERT_EQ(ReadAll(f, at, std::min<uint32_t>(1000, 200 * 1024 - at)),
                  std::vector<uint8_t>(all.begin() + at, all.begin() + std::min<uint32_t>(at + 1000, 200 * 1024)));
    EXPECT_LE(f.readCount, 6u) << "one raw read per 51,200 bytes, and the first";
    EXPECT_EQ(f.GetLastBlock()->GetPosition() + f.GetLastBlock()->GetValid(), 200u * 1024);

    FBL_FaultFile g(&cache, std::make_shared<std::vector<uint8_t>>(Pattern(8 * 1024, 48)));
    g.Open();
    cache.GetBlock(&g, 0, 1024, false);
    EXPECT_EQ(cache.GetBlock(&g, 1024, 1024, false)->GetCapacity(), 1024u);
}

// Blocks are found by position near the start of a file and far beyond it
// (past the positions the unit table covers), also after a neighbour left.
TEST(FBL_Cache, BlocksAreFoundByPositionNearAndFar) {
    FBL_Cache cache(1048576);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(4096);
    for (uint64_t base : {uint64_t{0}, uint64_t{1} << 40}) {
        SCOPED_TRACE(base);
        FBL_Block* a = cache.GetBlock(&f, base + 8192, 4096, true);
        FBL_Block* b = cache.GetBlock(&f, base + 12288, 4096, true);
        ASSERT_NE(a, b);
        for (uint64_t at : {base + 8192, base + 9000, base + 12287})
            EXPECT_EQ(cache.GetBlock(&f, at, 1, false), a) << at;
        for (uint64_t at : {base + 12288, base + 16383}) EXPECT_EQ(cache.GetBlock(&f, at, 1, false), b) << at;
        uint32_t count = f.GetCachedBlockCount();
        cache.GetBlock(&f, base + 16384, 1, true);
        EXPECT_EQ(f.GetCachedBlockCount(), count + 1) << "the position past b is not b's";
    }
    // Nothing of these blocks may reach the medium.
    cache.DropFileBlocks(&f);
    EXPECT_EQ(f.GetCachedBlockCount(), 0u);
    cache.GetBlock(&f, 8192, 1, true);
    EXPECT_EQ(f.GetCachedBlockCount(), 1u);
    cache.DropFileBlocks(&f);
}
