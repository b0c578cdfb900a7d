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
#include "fields/BF_Numeric.h"
#include "fields/FBL_AdressedPage.h"
#include "fields/FBL_ArraySet.h"
#include "fields/FBL_BaseField.h"
#include "fields/FBL_BitSet.h"
#include "fields/FBL_CountedPage.h"
#include "fields/FBL_SXKinds.h"
#include "fields/FBL_StringPage.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

#ifdef OSTROVANE_SHORT_MODEL_RUNS
// Divides the step count and the check interval alike: 6000 / 4 = 1500 steps with a check every
// 1000 / 4 = 250, so a short run makes six full checks, as a long one does.
constexpr uint32_t kScale = 4;
#else
constexpr uint32_t kScale = 1;
#endif

// A string field as an index sees it: the value buffer holds the key form
// (a length byte and at most 255 characters), compared in its language.
class StringKeyField : public FBL_BaseField {
public:
    explicit StringKeyField(const char* language) : FBL_BaseField("s", fbl::kTypeString, 0) {
        // The value lives in the object's own array, so the base's pointer is set here and cleared
        // in the destructor before the base part is destroyed.
        mValue = mBuffer;
        // The result is not tested for null, so the languages have to be set up before a field is
        // made; the test calls InitLanguages ahead of its fixture.
        mLanguage = FindLanguage(language);
    }
    ~StringKeyField() override { mValue = nullptr; }

    // The key form of a text: longer texts key on their first 255 bytes.
    static std::vector<uint8_t> KeyForm(const std::string& text) {
        std::vector<uint8_t> key(256, 0);
        // The cap keeps the length within its one byte: a text of 300 bytes gives key[0] = 255 and
        // fills the 256-byte key exactly, while an empty text gives a key of zeros.
        size_t n = std::min<size_t>(text.size(), 255);
        key[0] = static_cast<uint8_t>(n);
        std::memcpy(key.data() + 1, text.data(), n);
        return key;
    }

    // No table stands behind this field, so the overrides for records, field assignment and text
    // parsing do nothing or return nothing; only the value and comparison methods carry behaviour.
    void AssignFromField(FBL_BaseField*) override {}
    uint32_t GetValueSize() const override { return 256; }
    uint32_t GetMaxTextLength() const override { return 255; }
    uint32_t GetKeySize() const override { return 255; }
    uint32_t GetDataSize() const override { return uint32_t{mBuffer[0]} + 1; }
    const KeyDescriptor* GetKeyDescriptor() const override {
        static const KeyDescriptor descriptor{nullptr, 256, 0};
        return &descriptor;
    }
    FBL_Set* FindRangeFromText(const FBL_String*, bool, const FBL_String*, bool) override { return nullptr; }
    FBL_String* ParseValueText(const char**) override { return nullptr; }
    // Reads just the length byte and the characters it announces, so a key may be shorter than 256
    // bytes. Clearing the buffer first removes the tail of a longer former value.
    void PutValue(const void* key) override {
        std::memset(mBuffer, 0, sizeof(mBuffer));
        std::memcpy(mBuffer, key, uint32_t{static_cast<const uint8_t*>(key)[0]} + 1);
        mIsNull = 0;
        mChanged = 1;
    }
    // Copies the length byte as well but returns only the character count, so the destination
    // needs one byte more than the result, 256 at the most.
    uint32_t GetValue(void* destination) override {
        std::memcpy(destination, mBuffer, uint32_t{mBuffer[0]} + 1);
        return mBuffer[0];
    }
    int32_t CompareWithCurrent(const void* key) override { return CompareValues(mBuffer, key); }
    // Both arguments are key forms, so each length comes from the first byte and the characters
    // start one byte later. The result is reduced to -1, 0 or 1. Keys with different bytes are
    // equal if the language says so.
    int32_t CompareValues(const void* a, const void* b) override {
        const uint8_t* x = static_cast<const uint8_t*>(a);
        const uint8_t* y = static_cast<const uint8_t*>(b);
        int32_t r = mLanguage->Compare(reinterpret_cast<const char*>(x + 1), x[0],
                                       reinterpret_cast<const char*>(y + 1), y[0]);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    uint32_t LoadRecord(uint32_t, void*) override { return 0; }
    void SaveRecord(uint32_t) override {}

private:
    uint8_t mBuffer[256] = {};
    FBL_Language* mLanguage;
};

enum class Kind { kCounted, kString, kByte };

// One index kind over one field type, and how its keys are drawn.
struct KindCase {
    const char* name;
    Kind kind;
    // Chooses the numeric field and the form of its values. The string case takes neither from
    // here, since StringKeyField passes its own type to the base.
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

    // The record must not be in the model yet: a second insert under another key would leave the
    // number behind in the first key's set.
    void Insert(const Key& key, uint32_t record) {
        keys[key].insert(record);
        byRecord[record] = key;
    }
    // The record must be present, as neither lookup is tested.
    void Remove(uint32_t record) {
        auto it = byRecord.find(record);
        auto k = keys.find(it->second);
        k->second.erase(record);
        // A key without records is dropped, so finding a key in the map means that it has at least
        // one record. The bucket checks and the FindFirst comparison rely on this.
        if (k->second.empty()) keys.erase(k);
        byRecord.erase(it);
    }
    // Gives records in key order and ascending within a key, not ascending overall: key 5 with
    // records 2 and 9 and key 7 with record 4 give 2, 9, 4. A null bound leaves that side open and
    // its inclusive flag has no effect.
    std::vector<uint32_t> Range(const Key* low, bool lowInclusive, const Key* high, bool highInclusive) const {
        std::vector<uint32_t> out;
        for (auto& [key, records] : keys) {
            if (low) {
                bool below = keys.key_comp()(key, *low);
                // The map offers only "less than", so two keys are equal when neither is less than
                // the other.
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

// Goes through an array set to list the bits. Callers compare the result with a sorted list,
// because a bit set keeps no key order.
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

    // Runs at construction and after each reopening. The file id is the same every time, so a new
    // index object finds the pages its predecessor wrote, and ciphers are given again because they
    // belong to the object.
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
    // InsertRecordKey, RemoveRecordKey and FindFirst are given no key, so they work on the field's
    // current value and this must be called before each of them.
    void Set(const Key& key) { field->PutValue(key.data()); }

    IndexLeg leg;
    KindCase c;
    OpenDataFile data;
    // Declared before the index, which holds its raw pointer, so the field is destroyed after it.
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
    // The same number gives the same key each time, so the queries can ask for a heavy key by its
    // number. Different numbers may still meet in one key.
    Key Make(uint32_t n) {
        if (c.kind == Kind::kString) return StringKeyField::KeyForm(Text(n));
        Key key(8, 0);
        double v = 0;
        switch (c.type) {
        // Stays within 16 bits: 0 gives -300 * 97 = -29100 and 599 gives 299 * 97 = 29003. Numbers
        // from 600 wrap, so 601 is the same key as 1.
        case fbl::kTypeShort: v = static_cast<double>(static_cast<int32_t>(n % 600) - 300) * 97; break;
        case fbl::kTypeDouble: v = (static_cast<double>(n) - 100.0) * 1.25; break;
        // The product wraps at 32 bits. Odd numbers keep all 32 bits, so 1 gives 2654435761, above
        // the signed range; even numbers are shifted down below 2^24.
        default: v = static_cast<double>((n * 2654435761u) >> (n % 2 ? 0 : 8)); break;
        }
        ValueBytes(c.type, v, key.data());
        return key;
    }
    // Texts of 0 to 255 bytes with characters 128 .. 255: a prefix that many
    // keys share, some long ones.
    static std::string Text(uint32_t n) {
        std::string s;
        // Every seventh number gets a long text of 200 to 255 bytes, the others at most 22 before
        // the digits. For 23 the length is 0, yet the lead character is still added.
        uint32_t length = n % 7 == 0 ? 200 + n % 56 : n % 23;
        const char lead[] = {'\xC4', 'a', '\xE5', 'A', '\x8A', 'z', '\xF6'};
        s += lead[n % 7];
        for (uint32_t i = 1; i < length; ++i) s += static_cast<char>(i % 5 == 0 ? 0x80 + (n * 13 + i) % 128 : 'a' + (n + i) % 26);
        // Multiples of 11 become the empty text and get no digits either, so the heavy number 0
        // and the number 77 are the same key.
        if (n % 11 == 0) s.clear();
        // Up to three leading digits are added, which can take a text of 255 bytes to 258; KeyForm
        // then cuts the digits off.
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
    // The model laid out flat in the order the pages should hold it. The position "at" runs on
    // across pages, so a missing, extra or misplaced record shows at the first place where the two
    // differ.
    std::vector<std::pair<Key, uint32_t>> pairs;
    for (auto& [key, records] : model.keys)
        for (uint32_t r : records) pairs.emplace_back(key, r);
    size_t at = 0;
    if (f.c.kind == Kind::kByte) {
        auto* page = static_cast<FBL_AdressedPage*>(index.GetKeyPage());
        FirstByteDirectory& directory = index.GetDirectory();
        // The counter is wider than a byte because it has to reach 256 for the loop to end.
        for (uint16_t b = 0; b < 256; ++b) {
            uint32_t first = directory.GetEntry(b);
            Key key{static_cast<uint8_t>(b), 0, 0, 0, 0, 0, 0, 0};
            auto it = model.keys.find(key);
            // Pages count from 1, so an entry of 0 means that the bucket has no pages, and the
            // model must have no such key.
            if (first == 0) {
                if (it != model.keys.end()) return ::testing::AssertionFailure() << "bucket " << b << " missing";
                continue;
            }
            if (it == model.keys.end()) return ::testing::AssertionFailure() << "bucket " << b << " is extra";
            uint32_t next = directory.NextFirstPageAbove(b);
            // A bucket ends just before the next bucket's first page: with first pages 5 and 8 it
            // covers 5 to 7. When no later bucket exists the result is 0 and the bucket reaches to
            // the last logical page.
            uint32_t last = next ? next - 1 : logical;
            std::vector<uint32_t> records;
            for (uint32_t p = first; p <= last; ++p) {
                page->Load(p);
                if (page->GetCount() == 0) return ::testing::AssertionFailure() << "empty page " << p;
                uint32_t total = page->GetTotal();
                // The first page carries the record count of the whole bucket; its further pages
                // must hold 0.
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
    // String pages are read through the counted page type too, so one walk serves both kinds and
    // only the length of a key differs.
    auto* page = static_cast<FBL_CountedPage*>(index.GetKeyPage());
    Key previousLast;
    for (uint32_t p = 1; p <= logical; ++p) {
        page->Load(p);
        uint32_t k = page->GetKeyCount();
        if (k == 0) return ::testing::AssertionFailure() << "empty page " << p << " of " << logical;
        bool inRun = inventory.IsInRun(p);
        if (inRun && k != 1) return ::testing::AssertionFailure() << "run page " << p << " holds " << k << " keys";
        // A run page that is not a start must follow another run page. Testing for page 1 first
        // avoids asking about page 0.
        if (inventory.IsInRun(p) && !inventory.IsRunStart(p) && (p == 1 || !inventory.IsInRun(p - 1)))
            return ::testing::AssertionFailure() << "run page " << p << " without a start";
        // A run has at least two pages, so its start must be followed by a run page that is not
        // itself a start. Two runs may still be neighbours, the second opening with its own start.
        if (inventory.IsRunStart(p) && (p == logical || !inventory.IsInRun(p + 1) || inventory.IsRunStart(p + 1)))
            return ::testing::AssertionFailure() << "run of one page at " << p;
        // The offset moves from key to key, while j counts records over the whole page: with
        // counts 3 and 2, records 0 to 2 belong to the first key and 3 and 4 to the second.
        uint32_t offset = 0;
        uint32_t j = 0;
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t* key = page->GetKey(offset);
            uint32_t n = page->GetItemCount(offset);
            if (n == 0) return ::testing::AssertionFailure() << "key without records on page " << p;
            for (uint32_t m = 0; m < n; ++m, ++j) {
                // Has to come before the comparisons below, which read the model at this position.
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
        // The walk above has left the offset behind the last key, so a second walk finds where
        // that key starts. A page with one key gives 0.
        uint32_t lastOffset = 0;
        for (uint32_t i = 0, o = 0; i < k; ++i, o = page->NextItem(o)) lastOffset = o;
        const uint8_t* lastKey = page->GetKey(lastOffset);
        // Copied because the next Load reuses the same page object. A string key takes its length
        // byte plus the characters, a numeric key the 8 bytes that KeyDraw gives it.
        previousLast.assign(lastKey, lastKey + (f.c.kind == Kind::kString ? lastKey[0] + 1u : 8u));
        if (f.c.kind == Kind::kString) {
            auto* s = static_cast<FBL_StringPage*>(page);
            // After the walk the offset equals the bytes taken by all keys, which the page also
            // keeps in its header.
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
        // Byte keys use the low eight bits of the number: 599 asks for 87, 601 for 89 and 2999 for
        // 183.
        if (f.c.kind == Kind::kByte) key = Key{static_cast<uint8_t>(n), 0, 0, 0, 0, 0, 0, 0};
        f.Set(key);
        // Starts at a value other than 0, so an absent key passes only if FindFirst writes the 0
        // itself.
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
        // Bits come out by record number, so the model's list is sorted before it is compared.
        std::sort(want.begin(), want.end());
        ASSERT_EQ(Members(*bits), want) << n;
    }
    // Ranges of every bound kind.
    for (int i = 0; i < 12; ++i) {
        Key a = draw.Draw();
        Key b = draw.Draw();
        if (f.field->CompareValues(a.data(), b.data()) > 0) std::swap(a, b);
        // The two remainders give all four combinations of open and closed ends within the first
        // four rounds. The low bound is left out in rounds 4 and 9, the high bound in round 6.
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
    // The walks below call the key page directly, so the index is opened around them, whereas the
    // selections above were called on the index itself.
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
    // LastRecords runs backwards from the end of the key order: records 2, 9, 4 are expected as 4,
    // 9, 2. With fewer than 300 records the whole list is expected.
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
    // Declared first so that it outlives the fixture, whose index and data file are destroyed
    // before it.
    EngineCaches caches;
    InitLanguages();
    const KindCase c = std::get<0>(GetParam());
    const IndexLeg leg = std::get<1>(GetParam());
    RepeatingFixture f(std::string("repeat-") + c.name, leg, c);
    Model model(f.field.get());
    // Fixed seeds make a failing step repeatable. CheckQueries draws from this same generator, so
    // changing how often or how much it draws changes the keys inserted afterwards.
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
            // The key must be read before model.Remove erases the record's entry.
            f.Set(model.byRecord[record]);
            f.index->RemoveRecordKey(record);
            model.Remove(record);
            // The last record fills the gap, which removes one in constant time; the order of the
            // list does not matter.
            live[at] = live.back();
            live.pop_back();
        } else {
            Key key = draw.Draw();
            // Records come in no order, some far above the others.
            uint32_t record = rng() % 3 == 0 ? nextRecord + rng() % 50 : nextRecord;
            // A record is never below nextRecord, so numbers rise with gaps and never repeat: from
            // 10, a draw of 7 gives record 17 and the next is at least 18. This also keeps
            // nextRecord above every used record, as the bit selections' limit.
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
            // The steps that follow, and the final removal, thus work on pages read back from the
            // file.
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
        // Test names may hold only letters, digits and underscores, so "counted-ULong" becomes
        // "counted_ULong".
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });
