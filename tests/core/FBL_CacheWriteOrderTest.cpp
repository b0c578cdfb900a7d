// The cache's write orders: the bytes of a file whose order waits reach the
// medium only after what they depend on, whichever way the cache writes them
// back; and a flush visits the file's modified blocks only.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"
#include "tests/support/RecordingLocker.h"

using namespace fbl_test;

namespace {

// Every raw write of the files of a test, in order: 'V' for the values
// file, 'C' for the counting file that depends on it, '.' for others.
std::string gWrites;
FBL_FaultFile* gValues = nullptr;
FBL_FaultFile* gCounts = nullptr;

void LogWrite(FBL_FaultFile* file, uint64_t, uint32_t) {
    gWrites += file == gValues ? 'V' : file == gCounts ? 'C' : '.';
}

// The counting file's bytes depend on the values file's while set.
class ValuesFirst : public FBL_WriteOrder {
public:
    explicit ValuesFirst(FBL_File* values) : mValues(values) {}
    bool Waiting() const override { return waiting; }
    void WriteFirst() override {
        ++runs;
        mValues->Flush();
        waiting = false;
    }
    bool waiting = false;
    uint32_t runs = 0;

private:
    FBL_File* mValues;
};

struct Pair {
    explicit Pair(FBL_Cache* cache) : values(cache), counts(cache), order(&values) {
        gWrites.clear();
        gValues = &values;
        gCounts = &counts;
        for (FBL_FaultFile* f : {&values, &counts}) {
            f->Open();
            f->SetIOBlockSize(1024);
            f->onWriteHook = LogWrite;
        }
        counts.AddWriteOrder(&order);
    }
    ~Pair() {
        counts.RemoveWriteOrder(&order);
        gValues = gCounts = nullptr;
    }
    // A value, then the count that names it, as an add makes them.
    void Add(uint8_t value) {
        WriteAt(values, 0, std::vector<uint8_t>(1024, value));
        order.waiting = true;
        WriteAt(counts, 0, std::vector<uint8_t>(8, value));
    }
    FBL_FaultFile values;
    FBL_FaultFile counts;
    ValuesFirst order;
};

} // namespace

// However the cache comes to write the counting file back, the values are
// on the medium first: its own flush, a flush of everything, an eviction
// that finds nothing else to take.
TEST(FBL_CacheWriteOrder, WaitingBytesFollowWhatTheyDependOn) {
    struct Case {
        const char* how;
        void (*writeBack)(FBL_Cache&, Pair&);
    } cases[] = {
        {"the counting file's flush", [](FBL_Cache&, Pair& p) { p.counts.Flush(); }},
        {"a flush of the whole cache", [](FBL_Cache& cache, Pair&) { cache.FlushAll(); }},
        {"an eviction with every other block locked",
         [](FBL_Cache& cache, Pair& p) {
             // The values' block is locked: the counting file's block is the
             // only one the cache can take, and its order runs first.
             RecordingLocker holder;
             FBL_Block* v = cache.GetBlock(&p.values, 0, 1, false);
             FBL_Block::Lock(v, &holder);
             FBL_FaultFile other(&cache);
             other.Open();
             other.SetIOBlockSize(1024);
             std::vector<FBL_Block*> held;
             while (p.counts.GetCachedBlockCount() > 0) {
                 FBL_Block* b = cache.GetBlock(&other, held.size() * 1024, 1, false);
                 FBL_Block::Lock(b, &holder);
                 held.push_back(b);
             }
             for (FBL_Block* b : held) FBL_Block::Unlock(b);
             FBL_Block::Unlock(v);
             cache.DropFileBlocks(&other);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        FBL_Cache cache(102400);
        Pair p(&cache);
        p.Add(5);
        c.writeBack(cache, p);
        EXPECT_EQ(gWrites, "VC");
        EXPECT_EQ(p.order.runs, 1u);
        EXPECT_EQ(p.values.Bytes()[0], 5);
        EXPECT_EQ(p.counts.Bytes()[0], 5);
        // Nothing waits now: a later change of the counts alone goes out
        // without the order.
        WriteAt(p.counts, 0, std::vector<uint8_t>(8, 6));
        p.counts.Flush();
        EXPECT_EQ(gWrites, "VCC");
        EXPECT_EQ(p.order.runs, 1u);
    }
}

// While the order waits, eviction passes the counting file's block over
// (the values' blocks go, in their recent order) and the counts stay off
// the medium.
TEST(FBL_CacheWriteOrder, EvictionPassesOverWaitingBlocks) {
    FBL_Cache cache(102400);
    Pair p(&cache);
    p.Add(9);
    // The counting block is now the least recent but one.
    FBL_FaultFile other(&cache);
    other.Open();
    other.SetIOBlockSize(1024);
    for (uint32_t i = 0; i < 300; ++i) cache.GetBlock(&other, i * 1024, 1, false);
    EXPECT_EQ(p.counts.GetCachedBlockCount(), 1u) << "kept while it waits";
    EXPECT_EQ(p.values.GetCachedBlockCount(), 0u) << "the values' block was evicted";
    EXPECT_EQ(gWrites, "V");
    EXPECT_TRUE(p.counts.Bytes().empty());
    EXPECT_EQ(p.order.runs, 0u) << "an eviction that has other blocks to take runs no order";
    cache.DropFileBlocks(&other);
    p.counts.Flush();
    EXPECT_EQ(gWrites, "VC");
}

// A failure while the order writes reaches the caller, and the waiting
// bytes stay unwritten until the order succeeds.
TEST(FBL_CacheWriteOrder, AFailedOrderLeavesTheWaitingBytesUnwritten) {
    FBL_Cache cache(102400);
    Pair p(&cache);
    p.Add(3);
    p.values.plan.failWriteAt = 1;
    p.values.plan.writeError = -36;
    EXPECT_EQ(CodeOf([&] { p.counts.Flush(); }), -36);
    EXPECT_TRUE(p.counts.Bytes().empty());
    EXPECT_TRUE(p.order.waiting);
    EXPECT_EQ(CodeOf([&] { cache.FlushAll(); }), 0);
    EXPECT_EQ(p.values.Bytes()[0], 3);
    EXPECT_EQ(p.counts.Bytes()[0], 3);
}

// The file's list of modified blocks follows every way a block stops being
// modified: a flush finds exactly those left (a stale entry would make it
// raise, a lost one would leave bytes unwritten).
TEST(FBL_CacheWriteOrder, TheModifiedBlocksFollowEveryChange) {
    struct Case {
        const char* how;
        void (*change)(FBL_Cache&, FBL_FaultFile&);
        uint32_t modifiedAfter;
        uint64_t writtenLength;  // of the medium after the final flush
    } cases[] = {
        {"nothing", [](FBL_Cache&, FBL_FaultFile&) {}, 4, 4096},
        {"a truncation inside the third block",
         [](FBL_Cache&, FBL_FaultFile& f) { f.SetLength(2500); }, 3, 2500},
        {"a flush of the first block alone",
         [](FBL_Cache& cache, FBL_FaultFile& f) { cache.FlushFile(&f, f.GetFirstBlock(), f.GetFirstBlock()->GetFileNext()); },
         3, 4096},
        {"a larger load over the first two blocks",
         [](FBL_Cache& cache, FBL_FaultFile& f) { cache.LoadBlocks(&f, 0, 2048, true); }, 3, 4096},
        {"dropped", [](FBL_Cache& cache, FBL_FaultFile& f) { cache.DropFileBlocks(&f); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        FBL_Cache cache(102400);
        FBL_FaultFile f(&cache);
        f.Open();
        f.SetIOBlockSize(1024);
        for (uint32_t i = 0; i < 4; ++i) WriteAt(f, i * 1024, Pattern(1024, static_cast<uint8_t>(i + 1)));
        ASSERT_EQ(f.GetModifiedBlockCount(), 4u);
        c.change(cache, f);
        EXPECT_EQ(f.GetModifiedBlockCount(), c.modifiedAfter);
        f.Flush();
        EXPECT_EQ(f.GetModifiedBlockCount(), 0u);
        EXPECT_EQ(f.Bytes().size(), c.writtenLength);
        for (uint64_t at = 0; at < c.writtenLength; at += 1024)
            EXPECT_EQ(f.Bytes()[at], Pattern(1024, static_cast<uint8_t>(at / 1024 + 1))[0]) << at;
    }
}

// The list of modified blocks is put in order lazily and forgets cleaned
// blocks lazily: beside a plain set of the modified units, through writes in
// every order, writes again after a write-back, range flushes, truncations
// and evictions that reuse block records (a cache far smaller than the
// file), the count, the answer of HasModifiedBlockFrom and what each range
// flush writes (exactly the modified units of its range) agree with it.
TEST(FBL_CacheWriteOrder, TheModifiedBlocksAgreeWithAPlainSet) {
    constexpr uint32_t kUnits = 160;
    FBL_Cache cache(65536);
    FBL_FaultFile f(&cache);
    f.Open();
    f.SetIOBlockSize(1024);
    std::set<uint32_t> modified;
    std::mt19937 random(37);
    auto units = [](const RawCall& w, std::set<uint32_t>& into) {
        for (uint64_t u = w.position / 1024; u * 1024 < w.position + w.n; ++u) into.insert(static_cast<uint32_t>(u));
    };
    for (uint32_t step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        uint32_t what = random() % 20;
        f.writes.clear();
        if (what < 15) {
            // Mostly near one place, so that some blocks stay modified long.
            uint32_t u = what < 10 ? random() % 24 : random() % kUnits;
            WriteAt(f, uint64_t{u} * 1024, Pattern(1024, u + step));
            // A write that made room wrote others back.
            std::set<uint32_t> evicted;
            for (const RawCall& w : f.writes) units(w, evicted);
            ASSERT_EQ(evicted.count(u), 0u);
            for (uint32_t e : evicted) modified.erase(e);
            modified.insert(u);
        } else if (what < 19) {
            uint32_t a = random() % kUnits, b = a + random() % 40;
            std::set<uint32_t> expected(modified.lower_bound(a), modified.lower_bound(b));
            cache.FlushFileRange(&f, uint64_t{a} * 1024, uint64_t{b} * 1024);
            std::set<uint32_t> written;
            for (const RawCall& w : f.writes) units(w, written);
            ASSERT_EQ(written, expected) << a << ".." << b;
            for (uint32_t e : expected) modified.erase(e);
        } else {
            uint32_t t = random() % kUnits;
            if (uint64_t{t} * 1024 < f.GetLength()) {
                f.SetLength(uint64_t{t} * 1024);
                modified.erase(modified.lower_bound(t), modified.end());
            }
        }
        ASSERT_EQ(f.GetModifiedBlockCount(), modified.size());
        uint32_t p = random() % kUnits;
        ASSERT_EQ(f.HasModifiedBlockFrom(uint64_t{p} * 1024), modified.lower_bound(p) != modified.end()) << p;
    }
    f.writes.clear();
    f.Flush();
    std::set<uint32_t> written;
    for (const RawCall& w : f.writes) units(w, written);
    EXPECT_EQ(written, modified);
    EXPECT_EQ(f.GetModifiedBlockCount(), 0u);
}

// A block's header record that goes back to the pool as a free stretch and
// comes out again for another file's block at the same position is a new
// block: the first file's list, which still remembers the old one, must not
// take it for its own (its range flush would write and clean the other
// file's bytes).
TEST(FBL_CacheWriteOrder, AReusedBlockRecordIsNoLongerTheOldBlock) {
    FBL_Cache cache(102400);
    FBL_FaultFile a(&cache), b(&cache);
    a.Open();
    b.Open();
    a.SetIOBlockSize(1024);
    b.SetIOBlockSize(1024);
    WriteAt(a, 0, Pattern(1024, 1));
    WriteAt(a, 5 * 1024, Pattern(1024, 2));
    cache.FlushFileRange(&a, 0, 1024);
    FBL_Block* first = a.GetFirstBlock();
    cache.DropFileBlocks(&a, first->GetFileNext());
    WriteAt(b, 0, Pattern(1024, 3));
    ASSERT_EQ(b.GetFirstBlock(), first);  // the same header record
    b.writes.clear();
    cache.FlushFileRange(&a, 0, 1024);
    EXPECT_TRUE(b.writes.empty());
    EXPECT_EQ(b.GetModifiedBlockCount(), 1u);
    EXPECT_EQ(a.GetModifiedBlockCount(), 1u);
    b.Flush();
    EXPECT_EQ(b.Bytes(), Pattern(1024, 3));
}
