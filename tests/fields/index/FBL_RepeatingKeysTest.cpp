// Indexes of repeating keys against a model: counted pages (FBL_SXNotUnique
// over numeric fields), string pages (FBL_SXString over a string key field
// of the tests with a non-ASCII language) and one-byte-key pages
// (FBL_SXOnBYTE over a Byte field). Random inserts and removes of
// (key, record) pairs with keys repeating from once to thousands of times
// (runs over several pages and back), FindFirst totals, equal and range
// selections as arrays and bit sets, first and last records and the
// collection by a set, the pages' structure checked, reopened in between,
// in both byte orders and enciphered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_AdressedPage.h"
#include "fields/index/FBL_CountedPage.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/index/FBL_StringPage.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"
#include "tests/support/StringKeyField.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

#ifdef OSTROVANE_SHORT_MODEL_RUNS
constexpr uint32_t kScale = 4;
#else
constexpr uint32_t kScale = 1;
#endif

enum class Kind { kCounted, kString, kByte };

// One index kind over one field type, and how its keys are drawn.
struct KindCase {
    const char* name;
    Kind kind;
    uint8_t type;
};

const KindCase kKinds[] = {
    {"counted-ULong", Kind::kCounted, fbl::kTypeULong},
    {"counted-Short", Kind::kCounted, fbl::kTypeShort},
    {"counted-Double", Kind::kCounted, fbl::kTypeDouble},
    {"string", Kind::kString, fbl::kTypeString},
    {"byte", Kind::kByte, fbl::kTypeByte},
};

using Key = std::vector<uint8_t>;

// The records of the model's keys from the ordered map.
struct Model {
    explicit Model(FBL_BaseField* field)
        : keys([field](const Key& a, const Key& b) { return field->CompareValues(a.data(), b.data()) < 0; }) {}

    void Insert(const Key& key, uint32_t record) {
        keys[key].insert(record);
        byRecord[record] = key;
    }
    void Remove(uint32_t record) {
        auto it = byRecord.find(record);
        auto k = keys.find(it->second);
        k->second.erase(record);
        if (k->second.empty()) keys.erase(k);
        byRecord.erase(it);
    }
    std::vector<uint32_t> Range(const Key* low, bool lowInclusive, const Key* high, bool highInclusive) const {
        std::vector<uint32_t> out;
        for (auto& [key, records] : keys) {
            if (low) {
                bool below = keys.key_comp()(key, *low);
                bool equal = !below && !keys.key_comp()(*low, key);
                if (below || (equal && !lowInclusive)) continue;
            }
            if (high) {
                bool above = keys.key_comp()(*high, key);
                bool equal = !above && !keys.key_comp()(key, *high);
                if (above || (equal && !highInclusive)) continue;
            }
            out.insert(out.end(), records.begin(), records.end());
        }
        return out;
    }

    std::map<Key, std::set<uint32_t>, std::function<bool(const Key&, const Key&)>> keys;
    std::map<uint32_t, Key> byRecord;
};

std::vector<uint32_t> Ids(const FBL_ArraySet& set) { return std::vector<uint32_t>(set.GetBegin(), set.GetEnd()); }

std::vector<uint32_t> Members(const FBL_BitSet& set) {
    FBL_ArraySet array(set);
    return Ids(array);
}

// A data file with an index of the case's kind, its field and the model.
class RepeatingFixture {
public:
    RepeatingFixture(const std::string& name, const IndexLeg& leg, const KindCase& c)
        : leg(leg), c(c), data(name + "-" + leg.name + ".dat", 65536, leg.order) {
        if (c.kind == Kind::kString)
            field.reset(new StringKeyField("Swedish"));
        else
            field.reset(CreateNumericField("f", c.type));
        Make();
    }
    ~RepeatingFixture() { index.reset(); }

    void Make() {
        const uint64_t id = FBL_SecondaryIndex::MakeFileID(9, 2);
        switch (c.kind) {
        case Kind::kCounted: index.reset(new FBL_SXNotUnique(data.file.get(), id, field.get())); break;
        case Kind::kString: index.reset(new FBL_SXString(data.file.get(), id, field.get())); break;
        case Kind::kByte: index.reset(new FBL_SXOnBYTE(data.file.get(), id, field.get())); break;
        }
        if (leg.enciphered) GiveCiphers(index.get(), kIndexTestKey);
    }
    void Reopen() {
        while (index->IsOpen()) index->Close();
        index.reset();
        data.Reopen();
        Make();
    }
    void Set(const Key& key) { field->PutValue(key.data()); }

    IndexLeg leg;
    KindCase c;
    OpenDataFile data;
    std::unique_ptr<FBL_BaseField> field;
    std::unique_ptr<FBL_SecondaryIndex> index;
};

// Keys of the case: a few keys repeat many times, most a few times.
class KeyDraw {
public:
    KeyDraw(const KindCase& c, uint32_t seed) : c(c), rng(seed) {}

    Key Draw() {
        uint32_t pick = rng() % 100;
        if (c.kind == Kind::kByte) {
            // Values crowd on a few buckets, so that buckets span pages.
            uint32_t v = pick < 60 ? rng() % 4 : rng() % 256;
            return Key{static_cast<uint8_t>(v), 0, 0, 0, 0, 0, 0, 0};
        }
        // 0 .. 3 are heavy keys, the rest spread.
        uint32_t n = pick < 50 ? rng() % 4 : 4 + rng() % (c.kind == Kind::kString ? 3000 : 600);
        return Make(n);
    }
    Key Make(uint32_t n) {
        if (c.kind == Kind::kString) return StringKeyField::KeyForm(Text(n));
        Key key(8, 0);
        double v = 0;
        switch (c.type) {
        case fbl::kTypeShort: v = static_cast<double>(static_cast<int32_t>(n % 600) - 300) * 97; break;
        case fbl::kTypeDouble: v = (static_cast<double>(n) - 100.0) * 1.25; break;
        default: v = static_cast<double>((n * 2654435761u) >> (n % 2 ? 0 : 8)); break;
        }
        ValueBytes(c.type, v, key.data());
        return key;
    }
    // Texts of 0 to 255 bytes with characters 128 .. 255: a prefix that many
    // keys share, some long ones.
    static std::string Text(uint32_t n) {
        std::string s;
        uint32_t length = n % 7 == 0 ? 200 + n % 56 : n % 23;
        const char lead[] = {'\xC4', 'a', '\xE5', 'A', '\x8A', 'z', '\xF6'};
        s += lead[n % 7];
        for (uint32_t i = 1; i < length; ++i) s += static_cast<char>(i % 5 == 0 ? 0x80 + (n * 13 + i) % 128 : 'a' + (n + i) % 26);
        if (n % 11 == 0) s.clear();
        return s + std::to_string(n).substr(0, s.empty() ? 0 : 3);
    }

    KindCase c;
    std::mt19937 rng;
};

// Walks every page of an open index: pages are non-empty, the key order
// and the records are the model's, a run's pages hold one key, the byte
// pages' bucket totals are right, the string pages' header words agree.
::testing::AssertionResult PagesMatch(RepeatingFixture& f, const Model& model) {
    FBL_SecondaryIndex& index = *f.index;
    const uint32_t logical = index.GetLogicalPageCount();
    FBL_InventoryPage& inventory = index.GetInventory();
    std::vector<std::pair<Key, uint32_t>> pairs;
    for (auto& [key, records] : model.keys)
        for (uint32_t r : records) pairs.emplace_back(key, r);
    size_t at = 0;
    if (f.c.kind == Kind::kByte) {
        auto* page = static_cast<FBL_AdressedPage*>(index.GetKeyPage());
        FirstByteDirectory& directory = index.GetDirectory();
        for (uint16_t b = 0; b < 256; ++b) {
            uint32_t first = directory.GetEntry(b);
            Key key{static_cast<uint8_t>(b), 0, 0, 0, 0, 0, 0, 0};
            auto it = model.keys.find(key);
            if (first == 0) {
                if (it != model.keys.end()) return ::testing::AssertionFailure() << "bucket " << b << " missing";
                continue;
            }
            if (it == model.keys.end()) return ::testing::AssertionFailure() << "bucket " << b << " is extra";
            uint32_t next = directory.NextFirstPageAbove(b);
            uint32_t last = next ? next - 1 : logical;
            std::vector<uint32_t> records;
            for (uint32_t p = first; p <= last; ++p) {
                page->Load(p);
                if (page->GetCount() == 0) return ::testing::AssertionFailure() << "empty page " << p;
                uint32_t total = page->GetTotal();
                if (p == first && total != it->second.size())
                    return ::testing::AssertionFailure() << "bucket " << b << " total " << total;
                if (p != first && total != 0) return ::testing::AssertionFailure() << "total on page " << p;
                for (uint32_t j = 0; j < page->GetCount(); ++j) records.push_back(page->GetPageRecord(j));
            }
            if (records != std::vector<uint32_t>(it->second.begin(), it->second.end()))
                return ::testing::AssertionFailure() << "records of bucket " << b;
            at += records.size();
        }
        if (at != pairs.size()) return ::testing::AssertionFailure() << "record count";
        return ::testing::AssertionSuccess();
    }
    auto* page = static_cast<FBL_CountedPage*>(index.GetKeyPage());
    Key previousLast;
    for (uint32_t p = 1; p <= logical; ++p) {
        page->Load(p);
        uint32_t k = page->GetKeyCount();
        if (k == 0) return ::testing::AssertionFailure() << "empty page " << p << " of " << logical;
        bool inRun = inventory.IsInRun(p);
        if (inRun && k != 1) return ::testing::AssertionFailure() << "run page " << p << " holds " << k << " keys";
        if (inventory.IsInRun(p) && !inventory.IsRunStart(p) && (p == 1 || !inventory.IsInRun(p - 1)))
            return ::testing::AssertionFailure() << "run page " << p << " without a start";
        if (inventory.IsRunStart(p) && (p == logical || !inventory.IsInRun(p + 1) || inventory.IsRunStart(p + 1)))
            return ::testing::AssertionFailure() << "run of one page at " << p;
        uint32_t offset = 0;
        uint32_t j = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t* key = page->GetKey(offset);
            uint32_t n = page->GetItemCount(offset);
            if (n == 0) return ::testing::AssertionFailure() << "key without records on page " << p;
            for (uint32_t m = 0; m < n; ++m, ++j) {
                if (at >= pairs.size()) return ::testing::AssertionFailure() << "more records than the model";
                if (f.field->CompareValues(pairs[at].first.data(), key) != 0)
                    return ::testing::AssertionFailure() << "page " << p << " key " << i << " out of place";
                if (page->GetPageRecord(j) != pairs[at].second)
                    return ::testing::AssertionFailure() << "page " << p << " record " << j << " is "
                                                         << page->GetPageRecord(j) << " not " << pairs[at].second;
                ++at;
            }
            offset = page->NextItem(offset);
        }
        if (j != page->GetRecordCount()) return ::testing::AssertionFailure() << "record count of page " << p;
        // A key continues on the next page only within a run.
        if (!previousLast.empty() && f.field->CompareValues(previousLast.data(), page->GetKey(0)) == 0 &&
            (!inRun || inventory.IsRunStart(p)))
            return ::testing::AssertionFailure() << "key of page " << p << " continues outside a run";
        uint32_t lastOffset = 0;
        for (uint32_t i = 0, o = 0; i < k; ++i, o = page->NextItem(o)) lastOffset = o;
        const uint8_t* lastKey = page->GetKey(lastOffset);
        previousLast.assign(lastKey, lastKey + (f.c.kind == Kind::kString ? lastKey[0] + 1u : 8u));
        if (f.c.kind == Kind::kString) {
            auto* s = static_cast<FBL_StringPage*>(page);
            if (s->GetKeyBytes() != offset) return ::testing::AssertionFailure() << "key bytes word of page " << p;
        }
    }
    if (at != pairs.size()) return ::testing::AssertionFailure() << "fewer records than the model";
    return ::testing::AssertionSuccess();
}

// Every query the index answers, against the model.
void CheckQueries(RepeatingFixture& f, const Model& model, KeyDraw& draw, uint32_t maxRecord) {
    FBL_SecondaryIndex& index = *f.index;
    // Totals of heavy, light and absent keys.
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 77u, 599u, 601u, 2999u}) {
        Key key = draw.Make(n);
        if (f.c.kind == Kind::kByte) key = Key{static_cast<uint8_t>(n), 0, 0, 0, 0, 0, 0, 0};
        f.Set(key);
        uint32_t count = 99;
        bool found = index.FindFirst(&count);
        auto it = model.keys.find(key);
        ASSERT_EQ(found, it != model.keys.end()) << n;
        ASSERT_EQ(count, it == model.keys.end() ? 0u : it->second.size()) << n;
        // The equal selection, as an array and as bits.
        std::unique_ptr<FBL_ArraySet> equal(index.SelectRangeAsArray(key.data(), true, key.data(), true));
        ASSERT_EQ(Ids(*equal), model.Range(&key, true, &key, true)) << n;
        std::unique_ptr<FBL_BitSet> bits(index.SelectRangeAsBits(key.data(), true, key.data(), true, maxRecord));
        auto want = model.Range(&key, true, &key, true);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(Members(*bits), want) << n;
    }
    // Ranges of every bound kind.
    for (int i = 0; i < 12; ++i) {
        Key a = draw.Draw();
        Key b = draw.Draw();
        if (f.field->CompareValues(a.data(), b.data()) > 0) std::swap(a, b);
        bool ai = i % 2 == 0;
        bool bi = i % 3 != 0;
        const Key* low = i % 5 == 4 ? nullptr : &a;
        const Key* high = i % 7 == 6 ? nullptr : &b;
        std::unique_ptr<FBL_ArraySet> got(
            index.SelectRangeAsArray(low ? low->data() : nullptr, ai, high ? high->data() : nullptr, bi));
        ASSERT_EQ(Ids(*got), model.Range(low, ai, high, bi)) << i;
        std::unique_ptr<FBL_BitSet> bits(
            index.SelectRangeAsBits(low ? low->data() : nullptr, ai, high ? high->data() : nullptr, bi, maxRecord));
        auto want = model.Range(low, ai, high, bi);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(Members(*bits), want) << i;
        // An empty range the other way round.
        std::unique_ptr<FBL_ArraySet> none(index.SelectRangeAsArray(b.data(), false, a.data(), false));
        if (f.field->CompareValues(a.data(), b.data()) != 0) {
            ASSERT_EQ(none->GetCount(), 0u) << i;
        }
    }
    // The walks in key order.
    auto all = model.Range(nullptr, true, nullptr, true);
    index.Open();
    FBL_LogicalPage* page = index.GetKeyPage();
    std::unique_ptr<FBL_ArraySet> first(page->FirstRecords(300));
    std::unique_ptr<FBL_ArraySet> last(page->LastRecords(300));
    uint32_t one = 0;
    bool any = page->FirstRecord(&one);
    uint32_t end = 0;
    page->LastRecord(&end);
    index.Close();
    ASSERT_EQ(any, !all.empty());
    std::vector<uint32_t> wantFirst(all.begin(), all.begin() + std::min<size_t>(300, all.size()));
    std::vector<uint32_t> wantLast(all.rbegin(), all.rbegin() + std::min<size_t>(300, all.size()));
    ASSERT_EQ(Ids(*first), wantFirst);
    ASSERT_EQ(Ids(*last), wantLast);
    if (!all.empty()) {
        ASSERT_EQ(one, all.front());
        ASSERT_EQ(end, all.back());
    }
}

uint32_t Steps() { return 6000 / kScale; }

} // namespace

class FBL_RepeatingKeys : public ::testing::TestWithParam<std::tuple<KindCase, IndexLeg>> {};

TEST_P(FBL_RepeatingKeys, AnswerLikeTheModelOverReopens) {
    EngineCaches caches;
    InitLanguages();
    const KindCase c = std::get<0>(GetParam());
    const IndexLeg leg = std::get<1>(GetParam());
    RepeatingFixture f(std::string("repeat-") + c.name, leg, c);
    Model model(f.field.get());
    KeyDraw draw(c, 17 + static_cast<uint32_t>(c.kind) * 31 + leg.order);
    std::mt19937 rng(5);
    uint32_t nextRecord = 1;
    std::vector<uint32_t> live;
    const uint32_t steps = Steps();
    for (uint32_t step = 1; step <= steps; ++step) {
        // Grow for the first two thirds, then shrink mostly, so that runs
        // form and go back.
        uint32_t removeShare = step < steps * 2 / 3 ? 25 : 70;
        if (!live.empty() && rng() % 100 < removeShare) {
            size_t at = rng() % live.size();
            uint32_t record = live[at];
            f.Set(model.byRecord[record]);
            f.index->RemoveRecordKey(record);
            model.Remove(record);
            live[at] = live.back();
            live.pop_back();
        } else {
            Key key = draw.Draw();
            // Records come in no order, some far above the others.
            uint32_t record = rng() % 3 == 0 ? nextRecord + rng() % 50 : nextRecord;
            nextRecord = std::max(nextRecord, record) + 1;
            f.Set(key);
            f.index->InsertRecordKey(record);
            model.Insert(key, record);
            live.push_back(record);
        }
        if (step % (1000 / kScale) == 0 || step == steps) {
            f.index->Open();
            ASSERT_TRUE(PagesMatch(f, model)) << "step " << step;
            ASSERT_EQ(f.index->GetKeyCount(), model.byRecord.size());
            f.index->Close();
            CheckQueries(f, model, draw, nextRecord);
            if (HasFatalFailure()) return;
            f.Reopen();
        }
    }
    // Everything out again: the index has no pages left.
    for (uint32_t record : live) {
        f.Set(model.byRecord[record]);
        f.index->RemoveRecordKey(record);
        model.Remove(record);
    }
    f.index->Open();
    EXPECT_EQ(f.index->GetLogicalPageCount(), 0u);
    EXPECT_EQ(f.index->GetKeyCount(), 0u);
    f.index->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FBL_RepeatingKeys, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(IndexLegs())),
    [](const ::testing::TestParamInfo<FBL_RepeatingKeys::ParamType>& info) {
        std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

namespace {

uint32_t RunPages(FBL_SecondaryIndex& index) {
    index.Open();
    uint32_t n = 0;
    for (uint32_t p = 1; p <= index.GetLogicalPageCount(); ++p)
        if (index.GetInventory().IsInRun(p)) ++n;
    index.Close();
    return n;
}

const KindCase kHeavyKinds[] = {
    {"counted-ULong", Kind::kCounted, fbl::kTypeULong},
    {"string", Kind::kString, fbl::kTypeString},
    {"byte", Kind::kByte, fbl::kTypeByte},
};

const IndexLeg kTwoLegs[] = {{"big", fbl::kBigEndianMark, false}, {"little-enciphered", fbl::kLittleEndianMark, true}};

void Insert(RepeatingFixture& f, Model& model, const Key& key, uint32_t record) {
    f.Set(key);
    f.index->InsertRecordKey(record);
    model.Insert(key, record);
}

void Remove(RepeatingFixture& f, Model& model, uint32_t record) {
    f.Set(model.byRecord[record]);
    f.index->RemoveRecordKey(record);
    model.Remove(record);
}

::testing::AssertionResult Matches(RepeatingFixture& f, const Model& model) {
    f.index->Open();
    auto result = PagesMatch(f, model);
    f.index->Close();
    return result;
}

uint32_t Total(RepeatingFixture& f, const Key& key) {
    f.Set(key);
    uint32_t count = 0;
    f.index->FindFirst(&count);
    return count;
}

} // namespace

// One key with ten thousand records (in no order) between lighter keys:
// its run spans many pages, FindFirst counts them all, a key between two
// runs gets a page of its own, and the run goes back page by page as its
// records are removed.
TEST_WITH_CACHES(FBL_RepeatingKeysRuns, AKeyOfTenThousandRecordsRunsOverPagesAndBack) {
    InitLanguages();
    for (const KindCase& c : kHeavyKinds) {
        for (const IndexLeg& leg : kTwoLegs) {
            SCOPED_TRACE(std::string(c.name) + " " + leg.name);
            RepeatingFixture f(std::string("runs-") + c.name, leg, c);
            Model model(f.field.get());
            KeyDraw draw(c, 3);
            const uint32_t heavy = 10000 / kScale;
            Key a = c.kind == Kind::kByte ? Key{7, 0, 0, 0, 0, 0, 0, 0} : draw.Make(10);
            Key b = c.kind == Kind::kByte ? Key{9, 0, 0, 0, 0, 0, 0, 0} : draw.Make(20);
            if (f.field->CompareValues(a.data(), b.data()) > 0) std::swap(a, b);
            std::vector<uint32_t> records(heavy);
            for (uint32_t i = 0; i < heavy; ++i) records[i] = 2 * i + 1;
            std::shuffle(records.begin(), records.end(), std::mt19937(4));
            for (uint32_t r : records) Insert(f, model, a, r);
            for (uint32_t i = 0; i < heavy / 4; ++i) Insert(f, model, b, 2 * i + 2);
            ASSERT_TRUE(Matches(f, model));
            if (c.kind != Kind::kByte) {
                EXPECT_GT(RunPages(*f.index), 10u / kScale);
            }
            EXPECT_EQ(Total(f, a), heavy);
            EXPECT_EQ(Total(f, b), heavy / 4);
            // A key between the two runs gets a page of its own.
            if (c.kind == Kind::kCounted) {
                uint32_t va = fbl::Load32(a.data());
                uint32_t vb = fbl::Load32(b.data());
                Key mid(8, 0);
                fbl::Store32(mid.data(), va + (vb - va) / 2);
                Insert(f, model, mid, 90000);
                ASSERT_TRUE(Matches(f, model));
                EXPECT_EQ(Total(f, mid), 1u);
            }
            // Keys between, below and above the runs.
            std::vector<Key> others;
            for (uint32_t n = 30; n < 60; ++n) {
                Key k = c.kind == Kind::kByte ? Key{static_cast<uint8_t>(n % 3 == 0 ? 3 : (n % 3 == 1 ? 8 : 200)), 0, 0, 0, 0, 0, 0, 0} : draw.Make(n);
                Insert(f, model, k, 100000 + n);
            }
            ASSERT_TRUE(Matches(f, model));
            f.Reopen();
            std::vector<uint32_t> want = model.Range(&a, true, &b, true);
            f.Set(a);
            std::unique_ptr<FBL_ArraySet> got(f.index->SelectRangeAsArray(a.data(), true, b.data(), true));
            EXPECT_EQ(Ids(*got), want);
            // Back down to a few records: the runs go, the index stays whole.
            std::shuffle(records.begin(), records.end(), std::mt19937(8));
            for (uint32_t i = 0; i + 3 < heavy; ++i) {
                Remove(f, model, records[i]);
                if (i % (heavy / 4) == 0) {
                    ASSERT_TRUE(Matches(f, model)) << i;
                }
            }
            for (uint32_t i = 0; i < heavy / 4; ++i) Remove(f, model, 2 * i + 2);
            ASSERT_TRUE(Matches(f, model));
            EXPECT_EQ(RunPages(*f.index), 0u);
            EXPECT_EQ(Total(f, a), 3u);
            EXPECT_EQ(Total(f, b), 0u);
        }
    }
}

// Removing a key that is not there, or a record its key does not hold,
// raises 370 and changes nothing; a record stored twice under its key is
// stored and counted once.
TEST_WITH_CACHES(FBL_RepeatingKeysRemoval, AbsentKeysAndRecordsRaise370) {
    InitLanguages();
    for (const KindCase& c : kHeavyKinds) {
        SCOPED_TRACE(c.name);
        RepeatingFixture f(std::string("absent-") + c.name, IndexLegs()[1], c);
        Model model(f.field.get());
        KeyDraw draw(c, 3);
        Key key = c.kind == Kind::kByte ? Key{5, 0, 0, 0, 0, 0, 0, 0} : draw.Make(5);
        Key other = c.kind == Kind::kByte ? Key{6, 0, 0, 0, 0, 0, 0, 0} : draw.Make(6);
        // Enough records for a run, so that a run page is asked too.
        for (uint32_t r = 1; r <= 600; ++r) Insert(f, model, key, 2 * r);
        Insert(f, model, key, 2);  // again: stored once
        model.Remove(2);
        model.Insert(key, 2);
        const struct {
            const char* name;
            const Key* key;
            uint32_t record;
        } absent[] = {
            {"record below every record", &key, 1},
            {"record between records", &key, 301},
            {"record above every record", &key, 5000},
            {"key not in the index", &other, 2},
        };
        for (const auto& a : absent) {
            SCOPED_TRACE(a.name);
            f.Set(*a.key);
            try {
                f.index->RemoveRecordKey(a.record);
                ADD_FAILURE() << "no error";
            } catch (const xFBL_SXCorrupted& e) {
                EXPECT_EQ(e.GetCode(), fbl::kIndexCorrupted);
            }
            EXPECT_TRUE(Matches(f, model));
        }
        f.index->Open();
        EXPECT_EQ(f.index->GetKeyCount(), 600u);
        f.index->Close();
        EXPECT_EQ(Total(f, key), 600u);
    }
}

// String keys are key forms of at most 255 characters: texts that share
// their first 255 bytes are one key; keys of 255 bytes split pages.
TEST_WITH_CACHES(FBL_RepeatingKeysStrings, TextsLongerThan255BytesKeyOnTheirFirst255) {
    InitLanguages();
    const KindCase c{"string", Kind::kString, fbl::kTypeString};
    RepeatingFixture f("strings-cut", IndexLegs()[0], c);
    Model model(f.field.get());
    std::string common(255, '\xE4');
    for (uint32_t r = 1; r <= 40; ++r) {
        std::string text = common + std::to_string(r) + std::string(r, 'x');
        Insert(f, model, StringKeyField::KeyForm(text), r);
    }
    // Other long keys of every length around it.
    for (uint32_t r = 41; r <= 300; ++r) {
        std::string text(r % 256, static_cast<char>('a' + r % 26));
        if (!text.empty()) text[0] = static_cast<char>(0x80 + r % 128);
        Insert(f, model, StringKeyField::KeyForm(text), r);
    }
    EXPECT_TRUE(Matches(f, model));
    EXPECT_EQ(Total(f, StringKeyField::KeyForm(common + "anything else")), 40u);
    f.Reopen();
    EXPECT_EQ(Total(f, StringKeyField::KeyForm(common)), 40u);
    EXPECT_EQ(Total(f, StringKeyField::KeyForm("")), model.keys[StringKeyField::KeyForm("")].size());
}

// Byte pages hold 254 records; a bucket's first page keeps its total, which
// moves to the next page when the first page goes.
TEST_WITH_CACHES(FBL_RepeatingKeysBytes, BucketTotalsAndPagesOf254Records) {
    const KindCase c{"byte", Kind::kByte, fbl::kTypeByte};
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        RepeatingFixture f("byte-totals", leg, c);
        Model model(f.field.get());
        const Key seven{7, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t r = 1; r <= 300; ++r) Insert(f, model, seven, r);
        for (uint8_t v : {3, 4, 5, 6}) Insert(f, model, Key{v, 0, 0, 0, 0, 0, 0, 0}, 1000u + v);
        ASSERT_TRUE(Matches(f, model));
        f.index->Open();
        auto* page = static_cast<FBL_AdressedPage*>(f.index->GetKeyPage());
        EXPECT_EQ(page->GetCapacity(), 254u);
        uint32_t first = f.index->GetDirectory().GetEntry(7);
        page->Load(first);
        EXPECT_EQ(page->GetTotal(), 300u);
        EXPECT_EQ(page->GetCount(), 254u);
        page->Load(first + 1);
        EXPECT_EQ(page->GetTotal(), 0u);
        f.index->Close();
        // Values 3 to 5 select buckets 3, 4 and 5.
        const Key three{3, 0, 0, 0, 0, 0, 0, 0}, five{5, 0, 0, 0, 0, 0, 0, 0};
        std::unique_ptr<FBL_ArraySet> range(f.index->SelectRangeAsArray(three.data(), true, five.data(), true));
        EXPECT_EQ(Ids(*range), (std::vector<uint32_t>{1003, 1004, 1005}));
        Key absent{200, 0, 0, 0, 0, 0, 0, 0};
        f.Set(absent);
        uint32_t count = 9;
        EXPECT_FALSE(f.index->FindFirst(&count));
        EXPECT_EQ(count, 0u);
        // The first page's records go: the second page carries the total.
        for (uint32_t r = 1; r <= 254; ++r) Remove(f, model, r);
        ASSERT_TRUE(Matches(f, model));
        EXPECT_EQ(Total(f, seven), 46u);
        f.Reopen();
        EXPECT_EQ(Total(f, seven), 46u);
        f.index->Open();
        page = static_cast<FBL_AdressedPage*>(f.index->GetKeyPage());
        page->Load(f.index->GetDirectory().GetEntry(7));
        EXPECT_EQ(page->GetTotal(), 46u);
        // Not a kind of keys to match a set against.
        FBL_ArraySet set;
        EXPECT_EQ(page->CollectBySet(set, FBL_RangePosition(FBL_RangePosition::kBegin),
                                     FBL_RangePosition(FBL_RangePosition::kEnd)),
                  nullptr);
        f.index->Close();
    }
}

// The index of a Unique Byte field has the same pages: a file written by a
// plain one is read as it stands, and a record whose value's bucket holds
// records already (a total above 0, also when the bucket spans pages and
// its last page is the one the insertion lands on) is refused with 344,
// leaving the pages as they were.
TEST(FBL_RepeatingKeysBytes, AUniqueIndexRefusesASecondRecordByTheBucketsTotal) {
    EngineCaches caches;
    const KindCase c{"byte", Kind::kByte, fbl::kTypeByte};
    for (const IndexLeg& leg : IndexLegs()) {
        SCOPED_TRACE(leg.name);
        RepeatingFixture f("byte-unique", leg, c);
        Model model(f.field.get());
        auto key = [](uint8_t v) { return Key{v, 0, 0, 0, 0, 0, 0, 0}; };
        for (uint32_t r = 1; r <= 300; ++r) Insert(f, model, key(7), r);
        Insert(f, model, key(0), 400);
        Insert(f, model, key(255), 401);
        // The same file through a unique object.
        while (f.index->IsOpen()) f.index->Close();
        f.index.reset(new FBL_SXOnBYTE(f.data.file.get(), FBL_SecondaryIndex::MakeFileID(9, 2), f.field.get(), true));
        if (leg.enciphered) GiveCiphers(f.index.get(), kIndexTestKey);
        EXPECT_EQ(Total(f, key(7)), 300u);
        for (uint8_t v : {uint8_t{7}, uint8_t{0}, uint8_t{255}}) {
            for (uint32_t record : {1u, 299u, 300u, 301u, 500u}) {
                SCOPED_TRACE(std::to_string(v) + " " + std::to_string(record));
                f.Set(key(v));
                EXPECT_EQ(CodeOf([&] { f.index->InsertRecordKey(record); }), fbl::kFieldIsUnique);
            }
        }
        EXPECT_TRUE(Matches(f, model));
        // Values of empty buckets go in once each.
        for (uint8_t v : {uint8_t{1}, uint8_t{6}, uint8_t{8}, uint8_t{254}}) {
            Insert(f, model, key(v), 600u + v);
            f.Set(key(v));
            EXPECT_EQ(CodeOf([&] { f.index->InsertRecordKey(700u + v); }), fbl::kFieldIsUnique) << int{v};
        }
        EXPECT_TRUE(Matches(f, model));
        // A value whose records all left is free again.
        Remove(f, model, 400);
        Insert(f, model, key(0), 402);
        EXPECT_TRUE(Matches(f, model));
        f.Reopen();
        EXPECT_TRUE(Matches(f, model));
    }
}

// Keys that are record numbers: the records whose key is a member of a set,
// in key order, from counted pages as from unique pages.
TEST_WITH_CACHES(FBL_RepeatingKeysBySet, CollectBySetGivesTheRecordsOfTheMembersInKeyOrder) {
    const KindCase c{"counted-ULong", Kind::kCounted, fbl::kTypeULong};
    RepeatingFixture f("by-set", IndexLegs()[2], c);
    Model model(f.field.get());
    OpenDataFile uniqueData("by-set-unique.dat", 65536, fbl::kLittleEndianMark);
    std::unique_ptr<FBL_BaseField> uniqueField(CreateNumericField("u", fbl::kTypeULong));
    FBL_SXUnique unique(uniqueData.file.get(), FBL_SecondaryIndex::MakeFileID(9, 3), uniqueField.get());
    std::mt19937 rng(2);
    std::map<uint32_t, uint32_t> uniqueModel;
    for (uint32_t r = 1; r <= 3000; ++r) {
        Key key(8, 0);
        fbl::Store32(key.data(), 1 + rng() % 400);
        Insert(f, model, key, r);
        uint32_t u = 1 + rng() % 100000;
        if (uniqueModel.count(u)) continue;
        uniqueModel[u] = r;
        Key ukey(8, 0);
        fbl::Store32(ukey.data(), u);
        uniqueField->PutValue(ukey.data());
        unique.InsertRecordKey(r);
    }
    FBL_ArraySet members;
    for (uint32_t m = 3; m <= 100000; m += 7 + m % 13) members.AppendItems(&m, 1);
    members.Sort();
    const FBL_RangePosition begin(FBL_RangePosition::kBegin), end(FBL_RangePosition::kEnd);
    f.index->Open();
    std::unique_ptr<FBL_ArraySet> got(f.index->GetKeyPage()->CollectBySet(members, begin, end));
    f.index->Close();
    std::vector<uint32_t> want;
    const FBL_ArraySet& constMembers = members;
    std::set<uint32_t> in(constMembers.GetBegin(), constMembers.GetEnd());
    for (auto& [key, records] : model.keys)
        if (in.count(fbl::Load32(key.data()))) want.insert(want.end(), records.begin(), records.end());
    EXPECT_EQ(Ids(*got), want);
    unique.Open();
    std::unique_ptr<FBL_ArraySet> gotUnique(unique.GetKeyPage()->CollectBySet(members, begin, end));
    std::unique_ptr<FBL_ArraySet> firsts(unique.GetKeyPage()->FirstRecords(5));
    unique.Close();
    std::vector<uint32_t> wantUnique, wantFirsts;
    for (auto& [key, record] : uniqueModel) {
        if (in.count(key)) wantUnique.push_back(record);
        if (wantFirsts.size() < 5) wantFirsts.push_back(record);
    }
    EXPECT_EQ(Ids(*gotUnique), wantUnique);
    EXPECT_EQ(Ids(*firsts), wantFirsts);
}

// A string page whose chain of key items no longer holds together (a
// damaged length byte) raises 370 when a search walks it; nothing is read
// outside the page.
TEST_WITH_CACHES(FBL_RepeatingKeysStrings, ADamagedKeyChainRaises370) {
    InitLanguages();
    const KindCase c{"string", Kind::kString, fbl::kTypeString};
    RepeatingFixture f("strings-damaged", IndexLegs()[0], c);
    Model model(f.field.get());
    for (uint32_t r = 1; r <= 5; ++r) Insert(f, model, StringKeyField::KeyForm("key" + std::to_string(r)), r);
    f.Reopen();
    {
        // Logical page 1 is physical page 2; its first item's length byte.
        FBL_EmbededFile plain(f.data.file.get(), FBL_SecondaryIndex::MakeFileID(9, 2));
        plain.Open();
        WriteAt(plain, FBL_SecondaryIndex::kFirstPageOffset + 1024 + FBL_StringPage::kHeaderSize,
                std::vector<uint8_t>{200});
        plain.Close();
    }
    f.Set(StringKeyField::KeyForm("key3"));
    EXPECT_EQ(CodeOf([&] { f.index->FindFirst(nullptr); }), fbl::kIndexCorrupted);
}
