// The unique secondary index: the new file, emptiness by length, keys in and
// out against a std::map model (splits, merges, page removals, the directory
// after every step, reopen in between) for every numeric key type in both
// byte orders and enciphered, range selections of every kind, duplicates and
// missing keys, and a large ULong index across close and reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

using Model = std::map<double, uint32_t>;

// Reads a count from the environment so that a run can be made longer or shorter without a
// rebuild. An unset or empty variable gives the fallback; text that is no decimal number gives 0,
// as strtoul does.
uint32_t EnvCount(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The records of the model's keys in [left, right] (bounds absent when
// null, exclusive when asked), in key order.
std::vector<uint32_t> ModelRange(const Model& model, const double* left, bool li, const double* right, bool ri) {
    std::vector<uint32_t> out;
    // lower_bound finds the first key not below the bound, upper_bound the first key above it,
    // which is the difference between an inclusive and an exclusive left end.
    auto it = left ? (li ? model.lower_bound(*left) : model.upper_bound(*left)) : model.begin();
    for (; it != model.end(); ++it) {
        // The right end is tested before the record is taken, so reversed bounds give an empty
        // list: for 500 to 400 the walk starts at 500 or later and stops at once.
        if (right && (ri ? it->first > *right : it->first >= *right)) break;
        out.push_back(it->second);
    }
    return out;
}

std::vector<uint32_t> Ids(const FBL_ArraySet& set) { return std::vector<uint32_t>(set.GetBegin(), set.GetEnd()); }

// Compares one range selection (array and bits) with the model.
::testing::AssertionResult RangeMatches(IndexFixture& f, const Model& model, const double* left, bool li,
                                        const double* right, bool ri, uint32_t maxRecord) {
    // The selections get plain pointers into these vectors, so both must live until the second
    // selection is done. An absent bound is passed as null, not as the data of an empty vector.
    std::vector<uint8_t> lb = left ? f.Bytes(*left) : std::vector<uint8_t>();
    std::vector<uint8_t> rb = right ? f.Bytes(*right) : std::vector<uint8_t>();
    std::unique_ptr<FBL_ArraySet> got(
        f.index->SelectRangeAsArray(left ? lb.data() : nullptr, li, right ? rb.data() : nullptr, ri));
    std::vector<uint32_t> want = ModelRange(model, left, li, right, ri);
    // Vectors compare element by element, so the array must hold the right records in key order,
    // not just the same set. In the message -1 stands for an absent bound.
    if (Ids(*got) != want)
        return ::testing::AssertionFailure() << "array of " << got->GetCount() << " ids, model " << want.size()
                                             << " (left " << (left ? *left : -1) << (li ? " incl" : " excl")
                                             << ", right " << (right ? *right : -1) << (ri ? " incl" : " excl")
                                             << ")";
    std::unique_ptr<FBL_BitSet> bits(
        f.index->SelectRangeAsBits(left ? lb.data() : nullptr, li, right ? rb.data() : nullptr, ri, maxRecord));
    // A bit set has no order to compare. An equal count together with every wanted record being
    // present proves that the two sets are equal.
    if (bits->GetCount() != want.size()) return ::testing::AssertionFailure() << "bit set count " << bits->GetCount();
    for (uint32_t r : want)
        if (!bits->Include(r)) return ::testing::AssertionFailure() << "bit set lacks " << r;
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_WITH_CACHES(FBL_SecondaryIndex, ANewIndexIsA3072ByteFileWithAnEmptyDirectory) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("new-index", leg, fbl::kTypeULong);
        EXPECT_TRUE(f.index->IsEmpty());  // no file yet: length 0
        f.index->Create();
        EXPECT_TRUE(f.index->Exists());
        // Three pages of 1,024 bytes come before the keys; the first key page starts at 3072.
        EXPECT_EQ(f.index->GetLength(), 3072u);
        EXPECT_TRUE(f.index->IsEmpty());
        // The checks below run after a reopen, so they cover what the file holds.
        f.Reopen();
        f.index->Open();
        EXPECT_EQ(f.index->GetInventoryPageCount(), 1u);
        EXPECT_EQ(f.index->GetLogicalPageCount(), 0u);
        EXPECT_EQ(f.index->GetKeyCount(), 0u);
        // Entry 0 means that the bucket has no page; logical pages are numbered from 1.
        for (uint16_t b = 0; b < 256; ++b) EXPECT_EQ(f.index->GetDirectory().GetEntry(b), 0u);
        f.index->Close();
        std::unique_ptr<FBL_ArraySet> all(f.index->SelectRangeAsArray(nullptr, true, nullptr, true));
        EXPECT_EQ(all->GetCount(), 0u);
        // Enciphered legs are left out because their stored bytes cannot be read as plain numbers.
        if (!leg.enciphered) {
            // Header and directory as stored: I = 1, key count 0, page size 1,024.
            std::vector<uint8_t> b = StoredIndexBytes(f.data.file.get(), f.ID(), 0, 3072);
            // The stored words are in the leg's order, so they are swapped when that differs from
            // the machine's.
            bool swap = fbl::NeedsSwap(leg.order);
            EXPECT_EQ(fbl::Load16(b.data(), swap), 1u);
            EXPECT_EQ(fbl::Load32(b.data() + 4, swap), 0u);
            EXPECT_EQ(fbl::Load32(b.data() + 8, swap), 1024u);
            for (size_t i = 12; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
        }
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, EmptinessFollowsTheFileLength) {
    struct Case {
        uint64_t length;
        bool empty;
        int32_t code;
    };
    // Length 0 and exactly 3072 count as empty, anything longer does not, even 5000, which is no
    // multiple of 1,024. A nonzero length below 3072 cannot hold the fixed pages and raises
    // kIndexCorrupted.
    const Case cases[] = {{0, true, 0}, {3072, true, 0}, {4096, false, 0}, {5000, false, 0},
                          {1000, false, fbl::kIndexCorrupted}, {3071, false, fbl::kIndexCorrupted},
                          {2048, false, fbl::kIndexCorrupted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        IndexFixture f("empty-by-length", IndexLegs()[1], fbl::kTypeULong);
        if (c.length != 0) {
            // The calls go to the base class so that the file gets the bare length, without the
            // pages that the index's own Create would write.
            f.index->FBL_EmbededFile::Create();
            f.index->FBL_EmbededFile::Open();
            f.index->SetLength(c.length);
            f.index->FBL_EmbededFile::Close();
        }
        bool empty = false;
        EXPECT_EQ(CodeOf([&] { empty = f.index->IsEmpty(); }), c.code);
        // When IsEmpty throws, empty keeps its initial value and says nothing, so it is checked
        // only for code 0.
        if (c.code == 0) {
            EXPECT_EQ(empty, c.empty);
        }
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, TheFirstKeyOfABucketMakesItsPageAndLaterBucketsShift) {
    IndexFixture f("first-key", IndexLegs()[0], fbl::kTypeByte);
    f.Set(7);
    f.index->InsertRecordKey(1);
    f.index->Open();
    EXPECT_EQ(f.index->GetLogicalPageCount(), 1u);
    // A Byte key is its own bucket number, so key 7 sets entry 7, here to logical page 1.
    EXPECT_EQ(f.index->GetDirectory().GetEntry(7), 1u);
    f.index->Close();
    f.Set(3);
    f.index->InsertRecordKey(2);
    f.index->Open();
    // Pages are numbered in bucket order: the page of bucket 3 comes before that of bucket 7,
    // which moves from 1 to 2 without a change to its own keys.
    EXPECT_EQ(f.index->GetDirectory().GetEntry(3), 1u);
    EXPECT_EQ(f.index->GetDirectory().GetEntry(7), 2u);
    f.index->Close();
    f.Set(3);
    f.index->RemoveRecordKey(2);
    f.index->Open();
    // Key 3 was the only one in its bucket, so its page goes, the entry returns to 0 and bucket 7
    // moves back to page 1.
    EXPECT_EQ(f.index->GetDirectory().GetEntry(3), 0u);
    EXPECT_EQ(f.index->GetDirectory().GetEntry(7), 1u);
    EXPECT_EQ(f.index->GetKeyCount(), 1u);
    f.index->Close();
}

TEST_WITH_CACHES(FBL_SecondaryIndex, DuplicatesAndMissingKeysChangeNothing) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("duplicates", leg, fbl::kTypeULong);
        Model model;
        // Ascending keys of one bucket fill whole pages: the last key of the
        // last page is the one a duplicate must meet.
        uint32_t record = 0;
        // Keys 1000 to 1380 get records 1 to 381. All are below 16777216, so their leading byte is
        // 0 and they share one bucket.
        for (uint32_t k = 0; k < 127 * 3; ++k) {
            f.Set(1000 + k);
            f.index->InsertRecordKey(++record);
            model[1000 + k] = record;
        }
        f.index->Open();
        uint32_t pages = f.index->GetLogicalPageCount();
        EXPECT_EQ(pages, 3u);
        f.index->Close();
        // With 127 keys a page these are the first key of page 1, the last of page 3 (1380), the
        // first of page 2 (1127) and the last of page 1 (1126), so a duplicate is met at page
        // edges.
        const double again[] = {1000, 1000 + 127 * 3 - 1, 1000 + 127, 1000 + 126};
        for (double v : again) {
            SCOPED_TRACE(v);
            f.Set(v);
            EXPECT_EQ(CodeOf([&] { f.index->InsertRecordKey(9999); }), fbl::kFieldIsUnique);
        }
        // A removal must match both key and record. 1001 and 1200 are present but belong to
        // records 2 and 201; 5, 999 and 1381 lie outside the stored keys; 268435456 has leading
        // byte 16, a bucket without a page.
        const struct {
            double value;
            uint32_t record;
        } missing[] = {{5, 1}, {999, 1}, {1001, 1}, {1200, 3}, {1000 + 127 * 3, 9}, {268435456, 1}};
        for (auto m : missing) {
            SCOPED_TRACE(m.value);
            f.Set(m.value);
            EXPECT_EQ(CodeOf([&] { f.index->RemoveRecordKey(m.record); }), fbl::kIndexCorrupted);
        }
        // Neither the refused insertions nor the failed removals may leave a trace: page count,
        // key count and contents are as before, and again after a reopen.
        f.index->Open();
        EXPECT_EQ(f.index->GetLogicalPageCount(), pages);
        EXPECT_EQ(f.index->GetKeyCount(), model.size());
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
        f.index->Close();
        f.Reopen();
        f.index->Open();
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
        f.index->Close();
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, KeysGoInAfterDroppedPagesAndAFreshObject) {
    IndexFixture f("dropped", IndexLegs()[1], fbl::kTypeLong);
    Model model;
    for (uint32_t r = 1; r <= 5; ++r) {
        f.Set(r * 10.0);
        f.index->InsertRecordKey(r);
        model[r * 10.0] = r;
    }
    // Without cached pages the next insertion has to read the index back from the file, so keys
    // lost or written badly by the earlier closes would show in the final comparison.
    f.index->DropCachedPages();
    f.Set(15);
    f.index->InsertRecordKey(6);
    model[15] = 6;
    // A new index object starts without any state from the old one and must still find the six
    // keys.
    f.Reopen();
    f.Set(25);
    f.index->InsertRecordKey(7);
    model[25] = 7;
    f.index->DropCachedPages();
    f.Set(30);
    f.index->RemoveRecordKey(3);
    model.erase(30);
    // Left are 10, 15, 20, 25, 40 and 50, six keys.
    f.index->Open();
    EXPECT_EQ(f.index->GetKeyCount(), model.size());
    EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
    f.index->Close();
}

TEST_WITH_CACHES(FBL_SecondaryIndex, AChangeCutOffLeavesAnIndexThatIsRebuilt) {
    IndexFixture f("cut-off", IndexLegs()[0], fbl::kTypeULong);
    f.Set(1);
    f.index->InsertRecordKey(1);
    f.index->Open();
    f.Set(2);
    // Unlike InsertRecordKey above, which ran on a closed index and finished its change, this key
    // goes in under an Open that the index never gets to close properly.
    f.index->InsertKey(2);
    // The process ends here: nothing more reaches the file.
    f.index->DropCachedPages();
    // The base class's Close is called on purpose: the index's own Close could complete the change
    // that this test has to leave unfinished.
    f.index->FBL_EmbededFile::Close();
    f.Reopen();
    f.index->Open();
    // Without a table the rebuilt index is empty, but never the half-made one.
    EXPECT_EQ(f.index->GetKeyCount(), 0u);
    EXPECT_EQ(f.index->GetLength(), 3072u);
    f.index->Close();
}

// The parameter is a position in KeyCases, so each key type runs as a test of its own.
class IndexModel : public ::testing::TestWithParam<size_t> {};

TEST_P(IndexModel, FollowsAMapThroughInsertsRemovesAndSearches) {
    const KeyCase& c = KeyCases()[GetParam()];
    const uint32_t steps = EnvCount("OSTROVANE_INDEX_STEPS", 2000);
    EngineCaches caches(1u << 20);
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f(std::string("model-") + c.name, leg, c.type);
        f.index->Create();
        // The seed depends only on the key type, the byte order and the enciphering, so a failing
        // step comes back in the next run with the same step count.
        std::mt19937_64 rng(GetParam() * 7919 + leg.order * 31 + leg.enciphered);
        Model model;
        uint32_t nextRecord = 0;
        uint32_t mostPages = 0;
        // Drawn values alone would seldom meet a stored key in the wide types. Reusing stored keys
        // makes duplicates, successful removals and hits frequent.
        auto pick = [&]() -> double {
            // An existing key half of the time.
            if (!model.empty() && rng() % 2 == 0) {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                return it->first;
            }
            return DrawValue(c, rng);
        };
        for (uint32_t step = 0; step < steps; ++step) {
            // Grow in the first half, shrink to nothing in the second, so
            // that pages split, merge and go.
            bool growing = step < steps / 2;
            uint32_t op = static_cast<uint32_t>(rng() % 100);
            // Of 100 draws the growing half spends 70 on insertions, 20 on removals, 5 on lookups
            // and 5 on ranges; the second half spends 25, 20, 5 and 50.
            uint32_t insertShare = growing ? 70 : 25;
            // In the second half, once the steps left are no more than the keys left, all keys are
            // removed in random order and the loop ends. With 2000 steps and 300 keys this happens
            // at step 1700 at the latest. The last step does the same whatever is left.
            if (step + 1 == steps || (!growing && steps - step <= model.size())) {
                // Empty the index by the end.
                while (!model.empty()) {
                    auto it = model.begin();
                    std::advance(it, static_cast<long>(rng() % model.size()));
                    f.Set(it->first);
                    ASSERT_EQ(CodeOf([&] { f.index->RemoveRecordKey(it->second); }), 0);
                    model.erase(it);
                }
                break;
            }
            if (op < insertShare) {
                double v = pick();
                f.Set(v);
                // The number is used up even when the insertion is refused, so the model's records
                // may have gaps, but nextRecord is never below any of them.
                uint32_t record = ++nextRecord;
                int32_t code = CodeOf([&] { f.index->InsertRecordKey(record); });
                if (model.count(v)) {
                    ASSERT_EQ(code, fbl::kFieldIsUnique) << v;
                } else {
                    ASSERT_EQ(code, 0) << v;
                    model[v] = record;
                }
            } else if (op < insertShare + 20) {
                double v = pick();
                f.Set(v);
                auto it = model.find(v);
                if (it != model.end()) {
                    ASSERT_EQ(CodeOf([&] { f.index->RemoveRecordKey(it->second); }), 0) << v;
                    model.erase(it);
                } else {
                    // An absent key must raise the error whatever record is named, and the
                    // comparison below shows that nothing was removed.
                    ASSERT_EQ(CodeOf([&] { f.index->RemoveRecordKey(1); }), fbl::kIndexCorrupted) << v;
                }
            } else if (op < insertShare + 25) {
                double v = pick();
                f.Set(v);
                // 7 is neither possible answer, so the check also proves that FindFirst writes 0
                // when it finds nothing.
                uint32_t count = 7;
                bool found = f.index->FindFirst(&count);
                ASSERT_EQ(found, model.count(v) == 1) << v;
                ASSERT_EQ(count, found ? 1u : 0u);
            } else {
                double a = pick();
                double b = pick();
                // Three of four reversed pairs are put in order; the rest stay reversed and must
                // select nothing in the index and in the model.
                if (rng() % 4 != 0 && a > b) std::swap(a, b);  // some empty ranges stay
                bool li = rng() % 2;
                bool ri = rng() % 2;
                // 1 drops the left bound, 2 the right one and 3 both; the other five values of 0
                // to 7 keep both bounds.
                uint32_t ends = static_cast<uint32_t>(rng() % 8);
                const double* left = ends == 1 || ends == 3 ? nullptr : &a;
                const double* right = ends == 2 || ends == 3 ? nullptr : &b;
                ASSERT_TRUE(RangeMatches(f, model, left, li, right, ri, nextRecord + 1)) << "step " << step;
            }
            // The whole index is compared after each step, so a failure points to the operation
            // that caused it and not to a later one.
            f.index->Open();
            ASSERT_EQ(f.index->GetKeyCount(), model.size());
            ASSERT_TRUE(IndexMatches(*f.index, *f.field, model, c.type)) << "step " << step;
            mostPages = std::max(mostPages, f.index->GetLogicalPageCount());
            f.index->Close();
            // At steps 96, 193 and so on the index is opened afresh, so that later steps work on
            // what was stored rather than on pages still in memory.
            if (step % 97 == 96) f.Reopen();
        }
        // Pages were split (a Byte index keeps one key a bucket).
        EXPECT_GE(mostPages, c.type == fbl::kTypeByte ? 1u : 2u);
        f.Reopen();
        f.index->Open();
        EXPECT_EQ(f.index->GetKeyCount(), 0u);
        EXPECT_EQ(f.index->GetLogicalPageCount(), 0u);
        f.index->Close();
        // Pages given up must also leave the file: it is back to the length of a new index, which
        // is also what IsEmpty goes by.
        EXPECT_EQ(f.index->GetLength(), 3072u);
        EXPECT_TRUE(f.index->IsEmpty());
    }
}

// Range excludes its end, so the parameters are the valid positions 0 to size - 1. The case names
// become parts of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(KeyTypes, IndexModel, ::testing::Range<size_t>(0, KeyCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(KeyCases()[info.param].name);
                         });

// A large ULong index (a million keys natively; fewer where the build runs
// under an emulator or sanitizers) survives close and reopen in both byte
// orders and answers point and range queries like the model.
TEST(FBL_SecondaryIndex, ALargeULongIndexAnswersLikeTheModelAfterReopen) {
#ifdef OSTROVANE_INDEX_LARGE_KEYS
    const uint32_t defaultKeys = OSTROVANE_INDEX_LARGE_KEYS;
#else
    const uint32_t defaultKeys = 1000000;
#endif
    // The environment variable wins over the build's default, which in turn replaces the million.
    const uint32_t keys = EnvCount("OSTROVANE_INDEX_LARGE_KEYS", defaultKeys);
    EngineCaches caches(32u << 20);
    for (const IndexLeg& leg : {IndexLegs()[0], IndexLegs()[1]}) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("large", leg, fbl::kTypeULong);
        std::mt19937 rng(leg.order);
        std::vector<uint32_t> values;
        values.reserve(keys);
        Model model;
        f.index->Create();
        f.index->Open();
        while (model.size() < keys) {
            uint32_t v = static_cast<uint32_t>(rng());
            // A repeated draw is skipped, since the index is unique and would refuse it; the loop
            // runs until the model has the full number of distinct keys.
            if (model.count(v)) continue;
            // In C++17 the right side of an assignment is evaluated before the left, so size()
            // does not yet count the new entry and the records run from 1 to keys without a gap.
            model[v] = static_cast<uint32_t>(model.size() + 1);
            values.push_back(v);
            f.Set(v);
            // The index stays open over the whole fill, so InsertKey is used here instead of
            // InsertRecordKey, which the other tests call on a closed index.
            f.index->InsertKey(model[v]);
        }
        f.index->Close();
        f.Reopen();
        f.index->Open();
        ASSERT_EQ(f.index->GetKeyCount(), keys);
        for (uint32_t v : values) {
            f.Set(v);
            uint32_t count = 0;
            ASSERT_TRUE(f.index->FindFirst(&count)) << v;
        }
        // Nearly all of these draws are absent keys: a million keys among 4294967296 values means
        // about one hit in 4295. The loop above covers the keys that are present.
        for (int i = 0; i < 10000; ++i) {
            uint32_t v = static_cast<uint32_t>(rng());
            f.Set(v);
            uint32_t count = 7;
            ASSERT_EQ(f.index->FindFirst(&count), model.count(v) == 1) << v;
        }
        for (int i = 0; i < 200; ++i) {
            double a = static_cast<uint32_t>(rng());
            // Each range spans a hundredth of the value space, about 10,000 of a million evenly
            // drawn keys. The floor keeps the bound a whole number and the minimum keeps it within
            // 32 bits.
            double b = std::min(std::floor(a + 4294967295.0 / 100), 4294967295.0);
            ASSERT_TRUE(RangeMatches(f, model, &a, true, &b, false, keys + 1)) << i;
        }
        ASSERT_TRUE(RangeMatches(f, model, nullptr, true, nullptr, true, keys + 1));
        f.index->Close();
    }
}

namespace {

// A table of the tests' own: the records' values, and a build that puts a
// key for every record into the index (leaving out `skip` of them, to make
// a build that is never current).
class TestTable : public FBL_IndexTable {
public:
    explicit TestTable(IndexFixture& f) : f(f) {}
    uint32_t GetRecordCount() override { return static_cast<uint32_t>(records.size()); }
    // The map is sorted by record, so its last entry has the highest number. After a record is
    // erased this can be larger than the record count.
    uint32_t GetMaxRecord() override { return records.empty() ? 0 : records.rbegin()->first; }
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        // Counted before the result is looked at, so failed builds count too.
        ++builds;
        if (result != 0) return result;
        // The index's own Open can call this build, so the Open and Close here form a pair inside
        // it and must stay balanced.
        index.Open();
        // Leaves out the lowest records first. With skip 1 and ten records, nine keys go in, which
        // never equals the record count.
        uint32_t left = skip;
        for (auto& [record, value] : records) {
            if (left != 0) {
                --left;
                continue;
            }
            // InsertKey takes the key from the fixture's value, so a build overwrites whatever the
            // caller had set before and leaves the last record's value there.
            f.Set(value);
            index.InsertKey(record);
        }
        index.Close();
        return 0;
    }

    IndexFixture& f;
    // Record number to value; the order of the map is the order in which a build inserts.
    std::map<uint32_t, double> records;
    uint32_t skip = 0;
    // Any value other than 0 makes BuildIndex return it at once, with the index untouched.
    int32_t result = 0;
    int builds = 0;
};

// Turns record to value into value to record. Two records of equal value would fall into one
// entry, so tests must give distinct values.
Model ModelOf(const TestTable& t) {
    Model m;
    for (auto& [record, value] : t.records) m[value] = record;
    return m;
}

} // namespace

TEST_WITH_CACHES(FBL_SecondaryIndex, AStaleIndexIsBuiltFromItsTableAndTheKeyIsNotAddedTwice) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("stale", leg, fbl::kTypeShort);
        TestTable table(f);
        f.index->SetTable(&table);
        // Values -149 to 150, so the Short keys lie on both sides of zero.
        for (uint32_t r = 1; r <= 300; ++r) table.records[r] = -150.0 + r;
        // No file yet: the first insertion builds the index from the table,
        // which already holds the new record.
        f.Set(table.records[300]);
        // The build has already put in the key of record 300. Adding it again would raise
        // kFieldIsUnique, so the insertion must notice that its open rebuilt the index.
        f.index->InsertRecordKey(300);
        EXPECT_EQ(table.builds, 1);
        f.index->Open();
        EXPECT_EQ(f.index->GetKeyCount(), 300u);
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, ModelOf(table), f.type));
        f.index->Close();
        // Records added behind the index's back make it stale: the next open
        // rebuilds it; the insertion of the newest record does not repeat it.
        table.records[301] = 500;
        table.records[302] = 600;
        f.Reopen();
        // Reopen brings a new index object, which does not know the table until it is set again.
        f.index->SetTable(&table);
        f.Set(600);
        f.index->InsertRecordKey(302);
        EXPECT_EQ(table.builds, 2);
        // A removal whose open rebuilds the index (the table already lost
        // the record) finds nothing more to remove.
        table.records.erase(301);
        // The index still has 302 keys while the table now has 301 records, and the next open
        // finds that mismatch.
        f.index->DropCachedPages();
        f.Set(500);
        f.index->RemoveRecordKey(301);
        EXPECT_EQ(table.builds, 3);
        f.index->Open();
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, ModelOf(table), f.type));
        f.index->Close();
        // A maximum of 0 lets the set take its size from the table: the highest record is 302,
        // although only 301 records are left.
        std::unique_ptr<FBL_BitSet> bits(f.index->SelectRangeAsBits(nullptr, true, nullptr, true, 0));
        EXPECT_EQ(bits->GetMaxRecord(), 302u);
        EXPECT_EQ(bits->GetCount(), 301u);
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, AnIndexThatStaysStaleRaises371OnTheThirdAttempt) {
    IndexFixture f("never-current", IndexLegs()[1], fbl::kTypeULong);
    TestTable table(f);
    f.index->SetTable(&table);
    for (uint32_t r = 1; r <= 10; ++r) table.records[r] = r * 3.0;
    table.skip = 1;
    EXPECT_EQ(CodeOf([&] { f.index->Open(); }), fbl::kFailToBuildIndex);
    // One build for each attempt; the third one that leaves the index stale ends in the error.
    EXPECT_EQ(table.builds, 3);
    // The attempt count belongs to the class and not to one index, so it must be back at 0 or the
    // next open of any index would start with fewer attempts.
    EXPECT_EQ(FBL_SecondaryIndex::GetOpenAttempts(), 0u);
    EXPECT_FALSE(f.index->IsOpen());
    // A build that fails raises its code.
    table.skip = 0;
    table.result = 1234;
    EXPECT_EQ(CodeOf([&] { f.index->Open(); }), 1234);
    table.result = 0;
    // Once the table builds properly the same object opens normally, so the earlier failures left
    // nothing behind that blocks it.
    f.index->Open();
    EXPECT_TRUE(IndexMatches(*f.index, *f.field, ModelOf(table), f.type));
    f.index->Close();
}

TEST_WITH_CACHES(FBL_SecondaryIndex, ADamagedHeaderOrDirectoryIsRebuilt) {
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"directory entry past the pages", 1024 + 4 * 200, 99},
        {"directory entries out of order", 1024 + 4 * 2, 1},
        {"inventory count past the pages", 0, 0x00630000},
        {"change mark", 4, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexFixture f("damaged", IndexLegs()[0], fbl::kTypeULong);
        TestTable table(f);
        f.index->SetTable(&table);
        // Multiplying by 16777216 puts r into the leading byte, so the 200 keys fall into 200
        // different buckets and each bucket has a page of its own.
        for (uint32_t r = 1; r <= 200; ++r) table.records[r] = r * 16777216.0 + r;
        f.index->Open();
        f.index->Close();
        EXPECT_EQ(table.builds, 1);
        // The index object is gone before its file is changed, so it can neither hold old pages in
        // memory nor write over the damage.
        f.index.reset();
        {
            // The same file is opened as a plain embedded file, which writes the bytes without any
            // of the index's checks.
            FBL_EmbededFile plain(f.data.file.get(), f.ID());
            plain.Open();
            uint8_t word[4];
            // The word is stored in the file's order, so that the index reads back exactly
            // c.value.
            fbl::Store32(word, c.value, fbl::NeedsSwap(f.leg.order));
            plain.SetPosition(c.offset);
            plain.Write(word, 4);
            plain.Close();
        }
        f.Make();
        f.index->SetTable(&table);
        f.index->Open();
        // One build made the index and the second shows that Open noticed the damage and went back
        // to the table.
        EXPECT_EQ(table.builds, 2);
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, ModelOf(table), f.type));
        f.index->Close();
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, RangePositionsOfEveryKind) {
    IndexFixture f("positions", IndexLegs()[1], fbl::kTypeLong);
    f.index->Create();
    Model model;
    // Three buckets (leading bytes 127, 128, 129), several pages in the
    // middle one.
    uint32_t record = 0;
    // Signed keys sort by their value moved up by 2147483648: -1 gets leading byte 127, 0 gets 128
    // and 16777216 gets 129. The buckets hold 20, 500 and 10 keys.
    for (double v = -20; v < 0; v += 1) model[v] = ++record;
    for (double v = 0; v < 1000; v += 2) model[v] = ++record;
    for (double v = 16777216; v < 16777226; v += 1) model[v] = ++record;
    for (auto& [v, r] : model) {
        f.Set(v);
        f.index->InsertRecordKey(r);
    }
    // Pages of 127 keys put 0 to 252 on the first page of the middle bucket, so 254 starts the
    // second one. The last range therefore selects that single key.
    const struct {
        double left;
        bool li;
        double right;
        bool ri;
    } ranges[] = {
        {-100, true, -50, true},           // before every key: empty
        {2000, true, 3000, true},          // between buckets: empty
        {30000000, true, 40000000, true},  // after every key: empty
        {-20, true, -20, true},            // the first key alone
        {-20, false, 0, false},            // exclusive at both ends
        {998, true, 16777216, true},       // across a bucket boundary
        {997, false, 16777216, false},
        {500, true, 400, true},            // reversed: empty
        {-21, true, 16777230, true},       // everything
        {7, true, 7, true},                // an absent key alone
        {254, true, 256, false},           // at page boundaries of the middle bucket
    };
    // Each range also runs with its right and then its left end left open, so every bound is tried
    // as the only one.
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.left);
        EXPECT_TRUE(RangeMatches(f, model, &r.left, r.li, &r.right, r.ri, record + 1));
        EXPECT_TRUE(RangeMatches(f, model, &r.left, r.li, nullptr, true, record + 1));
        EXPECT_TRUE(RangeMatches(f, model, nullptr, true, &r.right, r.ri, record + 1));
    }
    f.index->Open();
    // The 500 even keys need four pages at 127 keys each, and the two outer buckets add at least
    // one each.
    EXPECT_GT(f.index->GetLogicalPageCount(), 4u);
    f.index->Close();
}

TEST_WITH_CACHES(FBL_SecondaryIndex, ANearlyEmptyPageMergesIntoAPredecessorWithRoom) {
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("merge", leg, fbl::kTypeULong);
        f.index->Create();
        f.index->Open();
        Model model;
        // Three full pages of 127 keys (ascending keys fill whole pages).
        for (uint32_t k = 0; k < 127 * 3; ++k) {
            f.Set(k);
            f.index->InsertKey(k + 1);
            model[k] = k + 1;
        }
        ASSERT_EQ(f.index->GetLogicalPageCount(), 3u);
        // RemoveKey takes the key from the fixture's value, so Set comes first. at() throws if the
        // test names a key that is not in the model, and the entry is erased only after its record
        // was read.
        auto remove = [&](double v) {
            f.Set(v);
            f.index->RemoveKey(model.at(v));
            model.erase(v);
        };
        // Page 3 down to 25 keys (under 20 % used): page 2 is full, so it
        // stays a page of its own.
        for (uint32_t k = 254; k < 254 + 102; ++k) remove(k);
        EXPECT_EQ(f.index->GetLogicalPageCount(), 3u);
        // Page 2 down to 77 keys: 404 bytes free, below 40 %.
        for (uint32_t k = 127; k < 127 + 50; ++k) remove(k);
        // This removal from page 3 tries the merge again, and the missing 6 bytes on page 2 still
        // prevent it.
        remove(356);
        EXPECT_EQ(f.index->GetLogicalPageCount(), 3u);
        // One more key off page 2 (76 keys, 412 bytes free): the next removal
        // from page 3 merges it into page 2.
        remove(177);
        // The removal was on page 2, which is itself well filled, so nothing merges yet although
        // there is now room.
        EXPECT_EQ(f.index->GetLogicalPageCount(), 3u);
        // Page 3 falls to 23 keys and page 2 has 76; together they make 99, which fits into one
        // page of 127.
        remove(357);
        EXPECT_EQ(f.index->GetLogicalPageCount(), 2u);
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
        f.index->Close();
        f.Reopen();
        f.index->Open();
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
        f.index->Close();
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, AHeldPageIsWrittenInTheFilesOrder) {
    for (const IndexLeg& leg : {IndexLegs()[0], IndexLegs()[1]}) {
        SCOPED_TRACE(leg.name);
        IndexFixture f("held-page", leg, fbl::kTypeULong);
        f.index->Create();
        f.index->Open();
        Model model;
        for (uint32_t k = 1; k <= 40; ++k) {
            f.Set(k * 1000.0);
            f.index->InsertKey(k);
            model[k * 1000.0] = k;
        }
        // The key page stays held in the machine's order while its block is
        // written back: what reaches the file is in the file's order.
        ASSERT_NE(f.index->GetKeyPage()->GetBlock(), nullptr);
        // Flushing through the base class writes the blocks while the index stays open and keeps
        // its key page.
        f.index->FBL_EmbededFile::Flush();
        // The first key page follows the 3072 bytes of fixed pages. It starts with its key count,
        // then the first key (1000) and that key's record (1).
        std::vector<uint8_t> page = StoredIndexBytes(f.data.file.get(), f.ID(), 3072, 1024);
        bool swap = fbl::NeedsSwap(leg.order);
        EXPECT_EQ(fbl::Load32(page.data(), swap), 40u);
        EXPECT_EQ(fbl::Load32(page.data() + 4, swap), 1000u);
        EXPECT_EQ(fbl::Load32(page.data() + 8, swap), 1u);
        // And the page goes on in the machine's order.
        f.Set(500);
        // 500 goes in front of all stored keys. If the flush had left the held page in the file's
        // order, this insertion would misread the count and the keys wherever the two orders
        // differ.
        f.index->InsertKey(41);
        model[500] = 41;
        EXPECT_TRUE(IndexMatches(*f.index, *f.field, model, f.type));
        f.index->Close();
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndex, TheDisorderFollowsThePagesAndBitSetsKeepToTheirMaximum) {
    IndexFixture f("disorder", IndexLegs()[1], fbl::kTypeUShort);
    f.index->Create();
    f.index->Open();
    std::mt19937 rng(17);
    uint32_t record = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 300; ++i) {
            f.Set(static_cast<double>(rng() % 65536));
            // Draws from 65536 values repeat now and then. CodeOf catches the refusal and the
            // record number moves on, so some records have no key.
            record += 1;
            CodeOf([&] { f.index->InsertKey(record); });
        }
        // Measured again after pages came in, once.
        EXPECT_EQ(f.index->GetDisorder(), f.index->GetInventory().GetDisorderPercent());
    }
    // Random keys open and split pages in no particular order, so the pages' places in the file do
    // not follow the key order.
    EXPECT_GT(f.index->GetDisorder(), 0u);
    f.index->Close();
    std::unique_ptr<FBL_ArraySet> all(f.index->SelectRangeAsArray(nullptr, true, nullptr, true));
    std::unique_ptr<FBL_BitSet> some(f.index->SelectRangeAsBits(nullptr, true, nullptr, true, 100));
    uint32_t low = 0;
    // Counts the selected records up to 100 instead of assuming 100, because a refused duplicate
    // among the first records would leave one without a key.
    for (const uint32_t* p = all->GetBegin(); p != all->GetEnd(); ++p) low += *p <= 100 ? 1 : 0;
    EXPECT_EQ(some->GetMaxRecord(), 100u);
    EXPECT_EQ(some->GetCount(), low);
}
