// The String field: value buffer and key forms, the character-set
// translation between byte orders (stored bytes, round trips), searches by
// value, range, prefix, LIKE and REGEX against a brute-force filter in
// "ASCII" and a Latin-script language, keys by words, uniqueness of long
// values, flag rules, properties, old headers, the maximum length change
// with a fault loop, and a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/search/FBL_WordList.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sort/FBL_FieldSorter.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_Item.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/fields/TextFieldTestSupport.h"

using namespace fbl_test;

namespace {

TEST(StringField, ValueBufferKeyFormAndMembers) {
    BF_STRING f("s", 10, 0);
    EXPECT_EQ(f.GetType(), fbl::kTypeString);
    EXPECT_EQ(f.GetValueSize(), 11u);
    EXPECT_EQ(f.GetMaxTextLength(), 10u);
    EXPECT_EQ(f.GetKeySize(), 255u);
    EXPECT_EQ(f.GetKeyDescriptor()->mFirstByte, nullptr);
    EXPECT_EQ(f.GetKeyDescriptor()->mReserved, 256);
    EXPECT_EQ(f.GetKeyDescriptor()->mBucketCount, 0);
    EXPECT_EQ(f.GetFlags(), fbl::kFieldStored);
    EXPECT_STREQ(f.GetLanguage()->GetName().c_str(), "ASCII");
    f.SetString("abcdefghijklmno");
    EXPECT_STREQ(f.GetString(), "abcdefghij");
    const uint8_t* v = f.GetValuePointer();
    EXPECT_EQ(v[10], 0);
    f.SetString("xy");
    for (uint32_t i = 2; i < 11; ++i) EXPECT_EQ(v[i], 0) << i;
    uint8_t key[256];
    BF_STRING::MakeKey("hello", key, 3);
    EXPECT_EQ(key[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 1), 3), "hel");
    std::string longText(300, 'q');
    BF_STRING::MakeKey(longText.c_str(), key, 400);
    EXPECT_EQ(key[0], 255) << "keys are cut at 255 bytes";
    char text[32];
    f.SetValueFromText("value");
    EXPECT_EQ(f.GetValueAsText(text, sizeof text), text + 5) << "the position of the terminator";
    EXPECT_STREQ(text, "value");
    const char* p = "'Jo hn' rest";
    std::unique_ptr<FBL_String> parsed(f.ParseValueText(&p));
    EXPECT_STREQ(parsed->c_str(), "Jo hn");
    EXPECT_STREQ(p, " rest");
    std::unique_ptr<FBL_BaseField> made(CreateFieldByType("m", fbl::kTypeString));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetMaxTextLength(), 20u) << "the default maximum length";
}

// GetValue and GetDataSize read the key form, which is the value while the
// index has the value pointer switched to it. Called on the memory form
// (its first byte a character, not a length), they stay within the value
// buffer of GetValueSize bytes.
TEST(StringField, GetValueOnTheMemoryFormStaysWithinTheValueBuffer) {
    BF_STRING f("s", 5, 0);
    f.SetString("zzzzz");  // 'z' (122) read as a length
    std::vector<uint8_t> out(f.GetValueSize(), 0xEE);
    EXPECT_LE(f.GetValue(out.data()), 5u);
    EXPECT_LE(f.GetDataSize(), f.GetValueSize());
}

TEST(StringField, TranslationTablesArePermutationsAndInverse) {
    std::set<uint8_t> seen(BF_STRING::kWindowsToMac, BF_STRING::kWindowsToMac + 128);
    EXPECT_EQ(seen.size(), 128u);
    EXPECT_GE(*seen.begin(), 128);
    EXPECT_EQ(BF_STRING::kWindowsToMac[0xE9 - 128], 0x8E);
    uint8_t all[256], in[256], back[256];
    for (uint32_t i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    BF_STRING::TranslateTextIn(all, in, 256);
    BF_STRING::TranslateTextOut(in, back, 256);
    EXPECT_EQ(std::memcmp(all, back, 256), 0);
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(in[i], i) << "ASCII is never translated";
    // On a big-endian machine a little-endian file's E9 reads as 8E.
    uint8_t e9 = 0xE9;
    BF_STRING::TranslateTextIn(&e9, &e9, 1);
    EXPECT_EQ(e9, fbl::kHostIsBigEndian ? 0x8E : 0xC8);
}

// A method's text: the value it gives, or NULL.
class TextItem : public OBL_Item {
public:
    TextItem(const char* text, bool isNull) : mText(text), mNull(isNull) {}
    char* GetString(uint32_t, char* buffer, uint32_t size) override {
        mIsNull = mNull;
        const size_t n = std::min<size_t>(mText.size(), size - 1);
        std::memcpy(buffer, mText.data(), n);
        buffer[n] = 0;
        return buffer + n;
    }
    std::string mText;
    bool mNull;
};

TEST(StringField, ValuesFromOtherFieldsMethodsAndTheOldValue) {
    struct Case {
        uint8_t type;
        const char* value;  // none: NULL
        const char* text;
    };
    const Case cases[] = {
        {fbl::kTypeLong, "-1234567", "-1234"},
        {fbl::kTypeDouble, "0.5", "0.5"},
        {fbl::kTypeString, "abcdefghijkl", "abcde"},
        {fbl::kTypeString, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "NULL");
        std::unique_ptr<FBL_BaseField> source(CreateFieldByType("src", c.type));
        source->SetFlags(fbl::kFieldNullable, false);
        if (c.value)
            source->SetValueFromText(c.value);
        else
            source->SetNull();
        BF_STRING f("s", 5, fbl::kFieldNullable);
        f.AssignFromField(source.get());
        EXPECT_STREQ(f.GetString(), c.text);
        EXPECT_EQ(f.IsNull(), c.value == nullptr);
        EXPECT_TRUE(f.IsChanged());
    }
    BF_STRING m("m", 4, fbl::kFieldNullable);
    m.GetDescriptor()->mMethod = new TextItem("computed", false);
    m.CalculateValue(1, nullptr);
    EXPECT_STREQ(m.GetString(), "comp");
    EXPECT_FALSE(m.IsNull());
    delete m.GetDescriptor()->mMethod;
    m.GetDescriptor()->mMethod = new TextItem("x", true);
    m.CalculateValue(1, nullptr);
    EXPECT_TRUE(m.IsNull());
    delete m.GetDescriptor()->mMethod;
    m.GetDescriptor()->mMethod = nullptr;

    BF_STRING f("s", 6, fbl::kFieldNullable);
    f.SetString("same");
    f.AllocOldValueBuffer();
    f.RememberOldValue();
    EXPECT_FALSE(f.IsValueChanged());
    f.SetString("other");
    EXPECT_TRUE(f.IsValueChanged());
    f.SetNull();
    EXPECT_TRUE(f.IsValueChanged());
    BF_STRING copy("c", 2, 0);
    f.SetLanguageByName("German", false);
    copy.CopyTypeSettings(&f);
    EXPECT_EQ(copy.GetMaxLength(), 6);
    EXPECT_EQ(copy.GetLanguage(), f.GetLanguage());
    EXPECT_EQ(copy.GetValueSize(), 7u);
}

// ---- a table with a String field ----

struct Row {
    bool null = false;
    std::string text;
};

class StringTable : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    void SetUp() override {
        db = std::make_unique<TestDataBase>(std::string("string-") + GetParam().name, GetParam().order);
        object = std::make_unique<TestObject>(61, 71, db.get());
    }
    void TearDown() override { Close(); }

    // A fresh database, table and rows for one case of a test that makes
    // several.
    void NewDataBase(const std::string& name) {
        Close();
        rows.clear();
        deleted.clear();
        item = 0;
        db = std::make_unique<TestDataBase>(name + GetParam().name, GetParam().order);
        object = std::make_unique<TestObject>(61, 71, db.get());
    }

    BF_STRING* Attach(uint16_t maxLength, uint16_t flags, const char* language = "ASCII") {
        table = std::make_unique<TestTable>(db.get(), 61, fbl::kUserTable);
        table->Open();
        auto* f = new BF_STRING("s", maxLength, 0);
        if (!item) item = db->catalogue.AddItem(71, fbl::kCatalogueField);
        f->SetCatalogueItem(item);
        f->SetLanguageByName(language, false);
        table->Add(f, object.get());
        f->SetFlags(flags, false);
        return f;
    }
    BF_STRING* F() { return static_cast<BF_STRING*>(table->Field(1)); }

    void Close() {
        if (!table) return;
        table->Field(1)->CloseStorageFiles();
        table.reset();
    }
    // Closes, reopens the files and attaches a field loaded from the
    // catalogue.
    BF_STRING* Reopen() {
        F()->SaveProperties();
        const uint16_t flags = static_cast<uint16_t>(F()->GetFlags() & ~fbl::kFieldStored);
        Close();
        db->Reopen();
        table = std::make_unique<TestTable>(db.get(), 61, fbl::kUserTable);
        table->Open();
        auto* f = new BF_STRING("s", 1, 0);
        f->SetCatalogueItem(item);
        f->LoadProperties(&db->catalogue);
        table->Add(f, object.get());
        EXPECT_EQ(f->GetFlags() & ~fbl::kFieldStored, flags);
        return f;
    }

    uint32_t Add(const Row& row) {
        if (row.null)
            F()->SetNull();
        else
            F()->SetString(row.text.c_str());
        uint32_t r = table->AddRecord();
        F()->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        if (rows.size() < r) rows.resize(r);
        rows[r - 1] = row;
        return r;
    }
    void Update(uint32_t r, const std::string& text) {
        table->GoToRecord(r);
        F()->SetString(text.c_str());
        table->UpdateRecord(false);
        rows[r - 1] = {false, text.substr(0, F()->GetMaxLength())};
    }
    void Delete(uint32_t r) {
        table->GoToRecord(r);
        F()->RemoveKeyFromIndex(true, r);
        FBL_DataBaseFile* records = table->GetRecordFile();
        records->EnsureBit(r, false);
        records->SetRecordCount(records->GetRecordCount() - 1);
        table->WriteHeader();
        deleted.insert(r);
    }

    template <class Keep>
    Records Filter(Keep keep) const {
        Records out;
        for (uint32_t r = 1; r <= rows.size(); ++r)
            if (!deleted.count(r) && !rows[r - 1].null && keep(rows[r - 1].text)) out.insert(r);
        return out;
    }
    int32_t Cmp(const std::string& a, const std::string& b) {
        return F()->GetLanguage()->Compare(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()));
    }

    // The records of the index in key order (ties by record).
    std::vector<uint32_t> IndexOrder() {
        std::unique_ptr<FBL_ArraySet> all(F()->FindRangeAsArray(nullptr, false, nullptr, false));
        return std::vector<uint32_t>(static_cast<const uint32_t*>(all->GetBegin()), all->GetEnd());
    }
    // The live non-NULL records sorted by the language, ties by record.
    std::vector<uint32_t> BruteForceOrder() {
        const Records live = Filter([](const std::string&) { return true; });
        std::vector<uint32_t> order(live.begin(), live.end());
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return Cmp(rows[a - 1].text, rows[b - 1].text) < 0; });
        return order;
    }

    std::vector<uint8_t> StoredSlot(uint32_t r) {
        FBL_EmbededFile* values = F()->GetValueFile();
        return ReadAll(*values, uint64_t{r - 1} * F()->GetValueSize(), F()->GetValueSize());
    }

    EngineCaches caches;
    std::unique_ptr<TestDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<TestTable> table;
    uint32_t item = 0;
    std::vector<Row> rows;
    std::set<uint32_t> deleted;
};

TEST_P(StringTable, SlotsHoldTheFileCharacterSetAndReadBackTheSameCharacters) {
    const uint8_t order = GetParam().order;
    BF_STRING* f = Attach(10, fbl::kFieldNullable);
    std::string high;
    for (uint32_t c = 0xF6; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));  // ten bytes past 127
    Add({false, "first"});
    Add({true, ""});
    Add({false, high});
    // Record 3 of a field of maximum length 10 lies at byte 22, 11 bytes.
    EXPECT_EQ(f->GetValueFile()->GetLength(), 33u);
    std::vector<uint8_t> slot = StoredSlot(3);
    ASSERT_EQ(slot.size(), 11u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(slot[i], StoredByte(uint8_t(high[i]), order)) << i;
    EXPECT_EQ(slot[10], 0);
    EXPECT_EQ(StoredSlot(2), std::vector<uint8_t>(11, 0)) << "a NULL slot holds an empty text";
    f = Reopen();
    f->LoadRecord(3);
    EXPECT_EQ(std::string(f->GetString()), high);
    // Saving it back writes the bytes it was read from.
    f->SaveRecord(3);
    EXPECT_EQ(StoredSlot(3), slot);
    f->LoadRecord(2);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->LoadRecordPart(1, nullptr, 3), 3u);
    EXPECT_STREQ(f->GetString(), "fir");
}

TEST_P(StringTable, EveryUpperHalfByteSurvivesBothWays) {
    BF_STRING* f = Attach(130, 0);
    std::string all;
    for (uint32_t c = 128; c < 256; ++c) all.push_back(static_cast<char>(c));
    Add({false, all});
    f = Reopen();
    f->LoadRecord(1);
    EXPECT_EQ(std::string(f->GetString()), all);
    std::vector<uint8_t> slot = StoredSlot(1);
    std::set<uint8_t> stored(slot.begin(), slot.begin() + 128);
    EXPECT_EQ(stored.size(), 128u) << "a permutation keeps every character apart";
    // Its index keys are stored in the file's set and found in the machine's.
    EXPECT_EQ(Take(f->FindEqual(all.c_str())), Records({1}));
}

// Random values of 0 to the maximum length over a small alphabet with
// upper-half letters, NULLs and deleted records.
class StringSearch : public StringTable {
protected:
    void Fill(const char* language) {
        Attach(12, fbl::kFieldNullable | fbl::kFieldIndexed, language);
        std::mt19937 rng(GetParam().order * 131u + std::strlen(language));
        const char alphabet[] = "aAbBjJoO %\xE9\xC9\x8E\xFC";
        for (uint32_t r = 1; r <= 300; ++r) {
            Row row;
            row.null = rng() % 9 == 0;
            if (!row.null) {
                uint32_t n = rng() % 13;
                if (r % 7 == 0) row.text = "Jo";
                for (uint32_t i = row.text.size(); i < n; ++i) row.text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
            }
            Add(row);
        }
        for (uint32_t r = 5; r <= 300; r += 17) Delete(r);
        Update(6, "John");
        Update(8, "Jp");
    }

    void CheckSearches() {
        const std::vector<std::string> probes = {"", "Jo", "a", "b %", "\xE9", "\xC9" "a", "zzzz", "JoJoJoJoJoJoJo"};
        for (const std::string& x : probes) {
            SCOPED_TRACE("probe '" + x + "'");
            const std::string k = x.substr(0, 12);
            EXPECT_EQ(Take(F()->FindEqual(x.c_str())), Filter([&](const std::string& v) { return Cmp(v, k) == 0; }));
            EXPECT_EQ(Take(F()->FindRange(x.c_str(), true, nullptr, false)),
                      Filter([&](const std::string& v) { return Cmp(v, k) >= 0; }));
            EXPECT_EQ(Take(F()->FindRange(nullptr, false, x.c_str(), false)),
                      Filter([&](const std::string& v) { return Cmp(v, k) < 0; }));
            EXPECT_EQ(Take(F()->FindRange("b", false, x.c_str(), true)),
                      Filter([&](const std::string& v) { return Cmp(v, "b") > 0 && Cmp(v, k) <= 0; }));
            // The same text as both bounds, low inclusive, high not: a prefix.
            const FBL_String s(x.c_str());
            const Records prefixed = Filter([&](const std::string& v) { return v.compare(0, x.size(), x) == 0; });
            const Records found = Take(F()->FindRangeFromText(&s, true, &s, false));
            if (!F()->GetLanguage()->HasSortTable()) {
                EXPECT_EQ(found, prefixed);
            } else {
                // A language's order puts every value that begins with the
                // text between it and the text closed by the greatest byte.
                EXPECT_TRUE(std::includes(found.begin(), found.end(), prefixed.begin(), prefixed.end()));
            }
            std::unique_ptr<FBL_ArraySet> ordered(F()->FindRangeAsArray(x.c_str(), true, nullptr, false));
            std::vector<std::string> got;
            for (const uint32_t* p = ordered->GetBegin(); p != ordered->GetEnd(); ++p) got.push_back(rows[*p - 1].text);
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                                       [&](const std::string& a, const std::string& b) { return Cmp(a, b) < 0; }));
            EXPECT_EQ(got.size(), Filter([&](const std::string& v) { return Cmp(v, k) >= 0; }).size());
        }
        struct Pattern {
            const char* pattern;
            bool caseSensitive;
            const char* ecma;
            bool icase;
        };
        const Pattern patterns[] = {
            {"^Jo.*", true, "^Jo.*", false},
            {"Jo%", true, "Jo%", false},
            {"^jo", false, "^jo", true},
            {"a b", true, "a b", false},
            {"^$", true, "^$", false},
        };
        for (const Pattern& p : patterns) {
            SCOPED_TRACE(p.pattern);
            std::regex re(p.ecma, p.icase ? std::regex::icase : std::regex::ECMAScript);
            const Records want = Filter([&](const std::string& v) { return std::regex_search(v, re); });
            const FBL_String pattern(p.pattern);
            EXPECT_EQ(Take(F()->FindLike(&pattern, p.caseSensitive)), want);
            EXPECT_EQ(Take(F()->FindRegEx(&pattern, p.caseSensitive)), want);
        }
    }
};

TEST_P(StringSearch, AsciiSearchesGiveTheBruteForceAnswer) {
    Fill("ASCII");
    CheckSearches();
    // Jo followed by the greatest byte closes the prefix: Jo, John, Joe, not Jp.
    const FBL_String jo("Jo");
    Records found = Take(F()->FindRangeFromText(&jo, true, &jo, false));
    EXPECT_TRUE(found.count(6));
    EXPECT_FALSE(found.count(8));
    Reopen();
    CheckSearches();
}

TEST_P(StringSearch, LatinLanguageSearchesGiveTheBruteForceAnswer) {
    Fill("French");
    CheckSearches();
    Reopen();
    EXPECT_STREQ(F()->GetLanguage()->GetName().c_str(), FindLanguage("French")->GetName().c_str());
    CheckSearches();
}

// The keys of a value as the index holds them: its words for a field
// indexed by words (the whole value when it has none), else the value.
std::vector<std::string> KeysOf(const std::string& value, bool byWords) {
    std::vector<std::string> words;
    if (byWords) {
        std::string word;
        for (char c : value + " ") {
            if (FBL_WordList::IsWordChar(static_cast<uint8_t>(c))) {
                word.push_back(c);
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
    }
    if (words.empty()) words.push_back(value);
    return words;
}

// A prefix search takes every value that begins with the text, also those
// whose next characters are the language's greatest character, wherever it
// stands after the prefix: in a plain field (also a prefix as long as the
// values), one indexed by words (values without words key on their whole
// text) and one whose values are longer than their keys (a prefix near the
// key length, and one longer than a key).
TEST_P(StringTable, PrefixSearchesFindTheGreatestCharacterWhereverItFollows) {
    struct Kind {
        const char* name;
        uint16_t maxLength;
        uint16_t flags;
        uint32_t stem;  // bytes of 'k' before every value and probe
    };
    const Kind kinds[] = {
        {"plain", 8, fbl::kFieldIndexed | fbl::kFieldNullable, 0},
        {"words", 24, fbl::kFieldIndexed | fbl::kFieldByWords, 0},
        {"long", 300, fbl::kFieldIndexed, 248},
    };
    for (const char* language : {"ASCII", "French"}) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(language) + " " + k.name);
            NewDataBase(std::string("prefix-") + language + k.name);
            BF_STRING* f = Attach(k.maxLength, k.flags, language);
            const std::string g(1, static_cast<char>(f->GetLanguage()->GetGreatestChar()));
            const std::string g2 = g + g, g6 = g2 + g2 + g2, g60(60, g[0]);
            const std::string stem(k.stem, 'k');
            const std::vector<std::string> tails = {
                "",         "ab",         "ab" + g2,  "ab" + g2 + g, "ab" + g + "a", "ab" + g + "c" + g,
                "aba" + g,  "aba" + g2,   "abz" + g2, "ab" + g,      "ab" + g60,     "abc",
                "aa" + g,   "a" + g,      "a" + g2,   "ac",          "b",            g + "ab",
                "%" + g2,   "%" + g,      "%a" + g2,  g2,            "x %" + g2,
            };
            for (const std::string& tail : tails) Add({false, (stem + tail).substr(0, k.maxLength)});
            if (k.flags & fbl::kFieldNullable) Add({true, ""});
            std::vector<std::string> probes = {"", "a", "ab", "ab" + g, "ab" + g2, "aba", "%", "%" + g, g};
            if (k.maxLength == 8) probes.push_back("ab" + g6);  // as long as a value
            if (k.stem) probes.push_back("ab" + g6);            // 256 bytes: longer than a key
            const bool byWords = (k.flags & fbl::kFieldByWords) != 0;
            for (const std::string& probeTail : probes) {
                const std::string probe = stem + probeTail;
                SCOPED_TRACE("probe of " + std::to_string(probe.size()) + " bytes ending '" + probeTail + "'");
                const Records want = Filter([&](const std::string& v) {
                    for (const std::string& key : KeysOf(v, byWords))
                        if (key.compare(0, probe.size(), probe) == 0) return true;
                    return false;
                });
                const FBL_String s(probe.c_str());
                const Records found = Take(f->FindRangeFromText(&s, true, &s, false));
                std::unique_ptr<FBL_ArraySet> ordered(f->FindRangeAsArray(probe.c_str(), true, probe.c_str(), false));
                EXPECT_EQ(Records(static_cast<const uint32_t*>(ordered->GetBegin()), ordered->GetEnd()), found);
                if (!f->GetLanguage()->HasSortTable()) {
                    EXPECT_EQ(found, want);
                } else {
                    // A language may rank other values between the text and
                    // its closed key too (a Z after the prefix weighs like
                    // the greatest character Z with caron, say); none that
                    // begins with the text is missing.
                    EXPECT_TRUE(std::includes(found.begin(), found.end(), want.begin(), want.end()));
                }
            }
        }
    }
}

// Bounds of a key's length or more stand for values that may go on past the
// key: at an exclusive bound the values equal to it in their first 255 bytes
// but longer are kept or dropped by their whole text.
TEST_P(StringTable, LongExclusiveBoundsDecideByWholeValues) {
    BF_STRING* f = Attach(300, fbl::kFieldIndexed);
    const std::string stem(255, 'k');
    for (const std::string& v : {stem, stem + "a", stem + "b", stem + "c", std::string("j"), std::string("l")})
        Add({false, v});
    struct Case {
        std::string low;
        bool lowInclusive;
        std::string high;
        bool highInclusive;
    };
    const Case cases[] = {
        {stem + "a", false, "", false}, {stem + "a", true, "", false},   {stem, false, "", false},
        {"", false, stem + "c", false}, {"", false, stem + "b", true},    {"", false, stem, false},
        {stem + "a", false, stem + "c", false}, {stem, true, stem + "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("low " + std::to_string(c.low.size()) + (c.lowInclusive ? " in" : " ex") + ", high " +
                     std::to_string(c.high.size()) + (c.highInclusive ? " in" : " ex"));
        const Records want = Filter([&](const std::string& v) {
            if (!c.low.empty() && (c.lowInclusive ? v < c.low : v <= c.low)) return false;
            if (!c.high.empty() && (c.highInclusive ? v > c.high : v >= c.high)) return false;
            return true;
        });
        const FBL_String low(c.low.c_str()), high(c.high.c_str());
        EXPECT_EQ(Take(f->FindRangeFromText(c.low.empty() ? nullptr : &low, c.lowInclusive,
                                            c.high.empty() ? nullptr : &high, c.highInclusive)),
                  want);
        std::unique_ptr<FBL_ArraySet> ordered(f->FindRangeAsArray(c.low.empty() ? nullptr : c.low.c_str(),
                                                                  c.lowInclusive,
                                                                  c.high.empty() ? nullptr : c.high.c_str(),
                                                                  c.highInclusive));
        EXPECT_EQ(Records(static_cast<const uint32_t*>(ordered->GetBegin()), ordered->GetEnd()), want);
    }
}

TEST_P(StringTable, FindFirstCountsTheCurrentValue) {
    BF_STRING* f = Attach(8, 0);
    for (const char* t : {"x", "y", "x", "x"}) Add({false, t});
    f->SetString("x");
    uint32_t count = 0;
    EXPECT_TRUE(f->FindFirst(&count));
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(f->HasFlag(fbl::kFieldIndexed)) << "the first search makes the field Indexed";
    f->SetString("z");
    EXPECT_FALSE(f->FindFirst(&count));
}

TEST_P(StringTable, WordsAreKeysAndARecordCountsOnce) {
    BF_STRING* f = Attach(40, fbl::kFieldIndexed | fbl::kFieldByWords);
    Add({false, "red green red"});
    const uint32_t keys = f->GetIndex()->GetKeyCount();
    Add({false, "blue, red!"});
    Add({false, "..."});
    EXPECT_EQ(f->GetIndex()->GetKeyCount(), keys + 2) << "one per record however many words";
    EXPECT_EQ(Take(f->FindEqual("red")), Records({1, 2}));
    EXPECT_EQ(Take(f->FindEqual("green")), Records({1}));
    EXPECT_EQ(Take(f->FindEqual("...")), Records({3})) << "a value without words is one key";
    const FBL_String gr("gr");
    EXPECT_EQ(Take(f->FindRangeFromText(&gr, true, &gr, false)), Records({1}));
    Update(1, "green only");
    EXPECT_EQ(Take(f->FindEqual("red")), Records({2}));
    EXPECT_EQ(Take(f->FindEqual("only")), Records({1}));
    uint32_t count = 0;
    EXPECT_FALSE(f->FindFirst(&count)) << "a field indexed by words has no first value";
    EXPECT_EQ(f->GetFieldOrder(false), nullptr);
    // The rebuilt index gives the same answers.
    f->RebuildIndex();
    EXPECT_EQ(f->GetIndex()->GetKeyCount(), 3u);
    EXPECT_EQ(Take(f->FindEqual("green")), Records({1}));
    f = Reopen();
    EXPECT_EQ(Take(f->FindEqual("blue")), Records({2}));
}

TEST_P(StringTable, UniqueValuesAreWholeValues) {
    struct Case {
        uint16_t maxLength;
    };
    for (Case c : {Case{40}, Case{255}, Case{300}, Case{600}}) {
        SCOPED_TRACE(c.maxLength);
        NewDataBase("string-unique-" + std::to_string(c.maxLength));
        BF_STRING* f = Attach(c.maxLength, fbl::kFieldUnique);
        const uint32_t n = std::min<uint32_t>(c.maxLength, 280);
        const std::string a = std::string(n - 1, 'k') + "a";
        const std::string b = std::string(n - 1, 'k') + "b";
        Add({false, a});
        if (c.maxLength > 255) {
            // They share their first 255 bytes and differ later: both kept.
            EXPECT_NO_THROW(Add({false, b}));
            EXPECT_EQ(Take(f->FindEqual(b.c_str())), Records({2}));
            EXPECT_EQ(Take(f->FindEqual(a.c_str())), Records({1}));
            const std::string prefix = std::string(n - 1, 'k');
            const FBL_String p(prefix.c_str());
            EXPECT_EQ(Take(f->FindRangeFromText(&p, true, &p, false)), Records({1, 2}));
        } else {
            Add({false, b});
        }
        f->SetString(a.c_str());
        auto addEqual = [&] {
            uint32_t r = table->AddRecord();
            f->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        };
        EXPECT_THROW(addEqual(), xFBL_FieldIsUnique);
        // An update to its own value stays accepted; to another's is refused.
        Update(1, a);
        table->GoToRecord(2);
        f->SetString(a.c_str());
        f->LoadOldValue();
        EXPECT_THROW(f->InsertKeyIntoIndex(2, nullptr, nullptr, false), xFBL_FieldIsUnique);
        f->FreeOldValueBuffer();
        Close();
    }
}

TEST_P(StringTable, FlagRulesKeepByWordsAndUniqueApart) {
    BF_STRING* f = Attach(20, fbl::kFieldNullable | fbl::kFieldUnique);
    Add({false, "one two"});
    Add({true, ""});
    f->SetFlags(fbl::kFieldByWords, true);
    EXPECT_TRUE(f->HasFlag(fbl::kFieldByWords));
    EXPECT_FALSE(f->HasFlag(fbl::kFieldUnique)) << "ByWords clears Unique";
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyUnique), "0");
    EXPECT_EQ(Take(f->FindEqual("two")), Records({1}));
    const int writes = db->catalogue.writes;
    EXPECT_THROW(f->SetFlags(fbl::kFieldUnique, true), xFBL_Exception);
    EXPECT_FALSE(f->HasFlag(fbl::kFieldUnique)) << "refused, not stored";
    EXPECT_EQ(db->catalogue.writes, writes);
    // Clearing Nullable gives the NULL record an empty value and a key.
    f->ClearFlags(fbl::kFieldByWords, false);
    f->ClearFlags(fbl::kFieldNullable, false);
    EXPECT_FALSE(f->GetIndex()->Exists()) << "the index is built again on its next use";
    EXPECT_EQ(Take(f->FindEqual("")), Records({2}));
    EXPECT_EQ(Take(f->FindEqual("one two")), Records({1}));
    // A new language drops the index; the next search builds it in the new order.
    f->SetLanguageByName("German", true);
    EXPECT_FALSE(f->GetIndex()->Exists());
    EXPECT_EQ(Take(f->FindEqual("one two")), Records({1}));
}

TEST_P(StringTable, PropertiesAndOldHeaders) {
    BF_STRING* f = Attach(33, 0, "Swedish");
    f->SaveProperties();
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyMaxLength), "33");
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyLanguage), FindLanguage("Swedish")->GetName().c_str());
    BF_STRING loaded("t", 1, 0);
    loaded.SetCatalogueItem(item);
    // A language given by its sort-table number (the platform's own).
    const int32_t swedish = LanguageIdentifier("Swedish");
    ASSERT_GT(swedish, 0);
    ASSERT_LT(swedish, 0xFFFF);
    db->catalogue.SetValue(item, fbl::kPropertyLanguage, std::to_string(swedish).c_str());
    loaded.LoadProperties(&db->catalogue);
    EXPECT_EQ(loaded.GetMaxLength(), 33);
    EXPECT_EQ(loaded.GetLanguage(), FindLanguage("Swedish"));

    FBL_FileStream stream(db->data.file.get(), 0x0000000900080000ull);
    stream.Create();
    stream.Open();
    f->SaveHeader(&stream);
    const bool big = GetParam().order == fbl::kBigEndianMark;
    const uint8_t hi = static_cast<uint8_t>(swedish >> 8), lo = static_cast<uint8_t>(swedish);
    const std::vector<uint8_t> want = big ? std::vector<uint8_t>{0, 0, 0, 1, 's', 10, 0x01, 0x00, 0, 33, hi, lo}
                                          : std::vector<uint8_t>{1, 0, 0, 0, 's', 10, 0x00, 0x01, 33, 0, lo, hi};
    EXPECT_EQ(ReadAll(stream, 0, 12), want);
    struct Format {
        uint32_t format;
        std::vector<uint8_t> tail;  // after the flags
        uint16_t maxLength;
        const char* language;
    };
    const Format formats[] = {
        {400, big ? std::vector<uint8_t>{0, 33, hi, lo} : std::vector<uint8_t>{33, 0, lo, hi}, 33, "Swedish"},
        {291, big ? std::vector<uint8_t>{200, hi, lo} : std::vector<uint8_t>{200, lo, hi}, 200, "Swedish"},
        {1, {44}, 44, "ASCII"},
    };
    for (const Format& c : formats) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> bytes(want.begin(), want.begin() + 8);
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        stream.SetPosition(0);
        stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        SetSchemaFormatVersion(c.format);
        stream.SetPosition(0);
        std::unique_ptr<FBL_BaseField> g(FBL_BaseField::LoadFieldFromStream(&stream));
        SetSchemaFormatVersion(fbl::kCurrentSchemaFormat);
        auto* s = dynamic_cast<BF_STRING*>(g.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->GetMaxLength(), c.maxLength);
        EXPECT_EQ(s->GetLanguage(), FindLanguage(c.language));
        EXPECT_EQ(stream.GetPosition(), bytes.size());
    }
    stream.Close();
}

TEST_P(StringTable, ShorterMaximumCutsValuesAndKeepsRecords) {
    BF_STRING* f = Attach(12, fbl::kFieldNullable | fbl::kFieldIndexed);
    Add({false, "abcdefghijkl"});
    Add({true, ""});
    Add({false, "\xE9\xE9\xE9\xE9\xE9z"});
    f->SetMaxLength(4, true);
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyMaxLength), "4");
    EXPECT_EQ(f->GetValueFile()->GetLength(), 15u);
    f->LoadRecord(1);
    EXPECT_STREQ(f->GetString(), "abcd");
    f->LoadRecord(3);
    EXPECT_STREQ(f->GetString(), "\xE9\xE9\xE9\xE9");
    f->LoadRecord(2);
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(Take(f->FindEqual("abcd")), Records({1}));
    f->SetMaxLength(9, true);
    f->LoadRecord(1);
    EXPECT_STREQ(f->GetString(), "abcd");
    f = Reopen();
    EXPECT_EQ(f->GetMaxLength(), 9);
    f->LoadRecord(3);
    EXPECT_STREQ(f->GetString(), "\xE9\xE9\xE9\xE9");
}

// Runs op once to count its I/O calls, then again failing the n-th call for
// n = 1, 2, ... until a run makes fewer calls; check(failed) follows every
// run (it may put the old state back): the field must be in the old state
// or, when the error did not reach op's caller (a failure that only leaves
// garbage behind after the change is complete), in the new one.
template <class Op, class Check>
void FailEachCall(Op op, Check check) {
    bool completed = false;
    ASSERT_EQ(CodeWithFailingCall(UINT32_MAX, &completed, op), 0);
    check(false);
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        const int32_t code = CodeWithFailingCall(n, &completed, op);
        check(code != 0);
        if (::testing::Test::HasFatalFailure()) return;
        if (completed) {
            EXPECT_EQ(code, 0) << "a run without a failing call succeeds";
            return;
        }
    }
}

TEST_P(StringTable, AFailedMaximumChangeKeepsTheOldValues) {
    BF_STRING* f = Attach(30, 0);
    for (uint32_t r = 0; r < 60; ++r) Add({false, "value number " + std::to_string(r) + " \xFC"});
    db->Flush();
    FailEachCall(
        [&] {
            f->SetMaxLength(8, false);
            db->Flush();
        },
        [&](bool failed) {
            const uint16_t length = f->GetMaxLength();
            ASSERT_TRUE(length == 30 || length == 8);
            if (!failed) {
                ASSERT_EQ(length, 8);
            }
            for (uint32_t r = 1; r <= 60; ++r) {
                f->LoadRecord(r);
                const std::string want = rows[r - 1].text.substr(0, length);
                ASSERT_EQ(std::string(f->GetString()), want) << r;
            }
            if (length == 8) {
                // Back to the old maximum: the values were cut.
                f->SetMaxLength(30, false);
                for (uint32_t r = 1; r <= 60; ++r) rows[r - 1].text = rows[r - 1].text.substr(0, 8);
            }
        });
    f = Reopen();
    f->LoadRecord(60);
    EXPECT_EQ(std::string(f->GetString()), rows[59].text);
}

TEST_P(StringTable, AFileWrittenOnEitherOrderReadsAsTheSameCharacters) {
    // "café" and "Ærø" as the machine of the file's order wrote them: Mac
    // OS Roman in a big-endian file, code page 1252 in a little-endian one.
    const bool bigFile = GetParam().order == fbl::kBigEndianMark;
    const std::string fileCafe = bigFile ? "caf\x8E" : "caf\xE9";
    const std::string fileAero = bigFile ? "\xAEr\xBF" : "\xC6r\xF8";
    const std::string nativeCafe = fbl::kHostIsBigEndian ? "caf\x8E" : "caf\xE9";
    const std::string nativeAero = fbl::kHostIsBigEndian ? "\xAEr\xBF" : "\xC6r\xF8";
    BF_STRING* f = Attach(8, 0);
    Add({false, ""});
    Add({false, ""});
    FBL_EmbededFile* values = f->GetValueFile();
    for (auto [r, text] : {std::pair<uint32_t, std::string>{1, fileCafe}, {2, fileAero}}) {
        std::vector<uint8_t> slot(9, 0);
        std::memcpy(slot.data(), text.data(), text.size());
        values->SetPosition(uint64_t{r - 1} * 9);
        values->Write(slot.data(), 9);
    }
    f->RebuildIndex();
    f->LoadRecord(1);
    EXPECT_EQ(std::string(f->GetString()), nativeCafe);
    f->LoadRecord(2);
    EXPECT_EQ(std::string(f->GetString()), nativeAero);
    f->SetFlags(fbl::kFieldIndexed, false);
    EXPECT_EQ(Take(f->FindEqual(nativeCafe.c_str())), Records({1}));
    EXPECT_EQ(Take(f->FindEqual(nativeAero.c_str())), Records({2}));
    f = Reopen();
    EXPECT_EQ(Take(f->FindEqual(nativeAero.c_str())), Records({2}));
    f->LoadRecord(1);
    f->SaveRecord(1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(StoredSlot(1).data())), fileCafe);
}

TEST_P(StringTable, ATypeChangeIntoStringWritesTheFileCharacterSet) {
    Attach(BF_STRING::kDefaultMaxLength, 0);
    const std::string text = "caf\xE9 \x8E\xFC";
    Add({false, text});
    const std::vector<uint8_t> slot = StoredSlot(1);
    FBL_BaseField* changed = table->ChangeType(1, fbl::kTypeString);
    changed->LoadRecord(1);
    EXPECT_EQ(std::string(static_cast<BF_STRING*>(changed)->GetString()), text);
    EXPECT_EQ(StoredSlot(1), slot) << "the copy stores the bytes the original stored";
}

// The index build gives every key to the field's key builder, which
// inserts them in the language's order over one batch or several; the
// index, the values and the order survive a close and a reopen.
TEST_P(StringSearch, BuiltIndexesHoldTheLanguageOrderAcrossAReopen) {
    for (const char* language : {"ASCII", "French"}) {
        SCOPED_TRACE(language);
        NewDataBase(std::string("sorted-") + language);
        Fill(language);
        std::unique_ptr<FBL_FieldSorter> made(F()->MakeSorter(10, nullptr));
        ASSERT_NE(dynamic_cast<FBL_FieldSorterStr*>(made.get()), nullptr);
        EXPECT_GT(made->GetBufferSize(), 0u) << "made started";
        const std::vector<uint32_t> want = BruteForceOrder();
        ASSERT_GT(want.size(), 200u);
        EXPECT_EQ(IndexOrder(), want) << "keys inserted one by one";
        F()->RebuildIndex();
        EXPECT_EQ(IndexOrder(), want) << "keys built through the sorter";
        EXPECT_EQ(F()->GetIndex()->GetKeyCount(), table->GetRecordCount()) << "NULL values counted";
        CheckSearches();

        // A small budget: the build runs in several batches.
        F()->DropIndex(true);
        F()->CreateIndexStorage();
        FBL_SecondaryIndex* index = F()->GetIndex();
        index->Open();
        FBL_FieldSorterStr sorter(F(), table->GetRecordCount(), nullptr, F()->GetMaxLength());
        sorter.SetBudget(64 * 3);
        sorter.SetIndex(index);
        sorter.Init();
        EXPECT_LT(sorter.GetBufferSize(), 200u);
        for (uint32_t r = 1; r <= rows.size(); ++r)
            if (!deleted.count(r) && !rows[r - 1].null)
                F()->InsertKeyIntoIndex(r, &sorter, rows[r - 1].text.c_str(), false);
        sorter.Flush();
        EXPECT_EQ(sorter.GetDone(), want.size());
        index->SetKeyCount(table->GetRecordCount());
        index->Close();
        EXPECT_EQ(IndexOrder(), want);

        const std::string language0 = F()->GetLanguage()->GetName().c_str();
        Reopen();
        EXPECT_EQ(std::string(F()->GetLanguage()->GetName().c_str()), language0);
        EXPECT_EQ(IndexOrder(), want);
        for (uint32_t r = 1; r <= rows.size(); ++r) {
            if (deleted.count(r)) continue;
            F()->LoadRecord(r);
            ASSERT_EQ(F()->IsNull(), rows[r - 1].null) << r;
            if (!rows[r - 1].null) {
                ASSERT_EQ(std::string(F()->GetString()), rows[r - 1].text) << r;
            }
        }
        CheckSearches();
    }
}

// The rewritten value file of an enciphered field is enciphered too: its
// stored bytes never show the values, and they read back after a reopen.
TEST_P(StringTable, AMaximumChangeKeepsTheValuesEnciphered) {
    BF_STRING* f = Attach(30, 0);
    for (uint32_t r = 0; r < 40; ++r) Add({false, "secret value " + std::to_string(r)});
    f->Encrypt(FBL_EncryptionKeyPtr(), FBL_EncryptionKeyPtr(new FBL_EncryptionKey("opensesame")));
    f->SetMaxLength(20, false);
    ASSERT_NE(f->GetValueFile()->GetEncryption().get(), nullptr);
    f->Flush();
    db->Flush();
    const std::vector<uint8_t> stored = FileBytes(*db->GetDataFile(), TableFileID(61, fbl::kUserTable, 1));
    ASSERT_GE(stored.size(), 40u * 21);
    const std::string bytes(stored.begin(), stored.end());
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << "no value is stored in the clear";
    for (uint32_t r = 1; r <= 40; ++r) {
        f->LoadRecord(r);
        ASSERT_EQ(std::string(f->GetString()), rows[r - 1].text.substr(0, 20)) << r;
    }
    f = Reopen();
    f->CheckEncryptionKey(FBL_EncryptionKeyPtr(new FBL_EncryptionKey("opensesame")));
    f->LoadRecord(40);
    EXPECT_EQ(std::string(f->GetString()), rows[39].text.substr(0, 20));
}

// Keys by words reach a key builder one per distinct word, each in its own
// item.
TEST_P(StringTable, WordKeysThroughTheSorter) {
    BF_STRING* f = Attach(40, fbl::kFieldIndexed | fbl::kFieldByWords | fbl::kFieldNullable);
    Add({false, "red green red"});
    Add({false, "blue, red!"});
    Add({true, ""});
    Add({false, "..."});
    f->RebuildIndex();
    EXPECT_EQ(f->GetIndex()->GetKeyCount(), 4u) << "one per record however many words";
    EXPECT_EQ(Take(f->FindEqual("red")), Records({1, 2}));
    EXPECT_EQ(Take(f->FindEqual("green")), Records({1}));
    EXPECT_EQ(Take(f->FindEqual("blue")), Records({2}));
    EXPECT_EQ(Take(f->FindEqual("...")), Records({4}));
    std::unique_ptr<FBL_ArraySet> all(f->FindRangeAsArray(nullptr, false, nullptr, false));
    EXPECT_EQ(std::vector<uint32_t>(static_cast<const uint32_t*>(all->GetBegin()), all->GetEnd()), (std::vector<uint32_t>{4, 2, 1, 1, 2}))
        << "..., blue, green, red, red";
}

// A build that fails at any I/O call reaches the caller; the next use
// builds the whole index again.
TEST_P(StringTable, AFailedIndexBuildIsBuiltAgain) {
    BF_STRING* f = Attach(16, fbl::kFieldIndexed | fbl::kFieldNullable, "French");
    std::mt19937 rng(GetParam().order);
    for (uint32_t r = 1; r <= 400; ++r) {
        Row row;
        row.null = r % 11 == 0;
        if (!row.null)
            for (uint32_t i = 0, n = rng() % 17; i < n; ++i) row.text.push_back("aZ\xE9\xFC" "b "[rng() % 6]);
        Add(row);
    }
    const std::vector<uint32_t> want = BruteForceOrder();
    db->Flush();
    FailEachCall(
        [&] {
            f->RebuildIndex();
            db->Flush();
        },
        [&](bool failed) {
            if (failed) f->RebuildIndex();
            ASSERT_EQ(IndexOrder(), want);
        });
    f = Reopen();
    EXPECT_EQ(IndexOrder(), want);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StringTable, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ByteOrders, StringSearch, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
