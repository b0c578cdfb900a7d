// The Text field: key forms, the character-set translation of stored bytes
// in both byte orders (plain and compressed), searches by value, range,
// prefix, LIKE and REGEX against a brute-force filter with texts longer
// than a key, keys by words, uniqueness of whole texts, the language and
// its index, compression switches, properties and headers, a VarChar value
// copied whole, and a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_Item.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/fields/TextFieldTestSupport.h"
#include "tests/support/TestPlatform.h"

using namespace fbl_test;

namespace {

// The tests run a text field against a model held in plain containers. The TextTable helpers
// change the table and the expected texts together, and Filter works out from those texts what a
// search must return. TextSearch adds random data and compares searches with such filters, while
// ArrayRecords reduces an ordered result to a set of record numbers. Text, Update and Delete move
// the table's current record, and a test that writes through the field directly has to adjust the
// expected texts itself if it checks them later. Reopen puts language and flags back before the
// field is used again.
Records ArrayRecords(const FBL_ArraySet& set) {
    Records out;
    for (const uint32_t* p = set.GetBegin(); p != set.GetEnd(); ++p) out.insert(*p);
    return out;
}

TEST(TextField, MembersKeyFormsAndFactory) {
    BF_TEXT f("t", fbl::kFieldIndexed | fbl::kFieldNullable);
    EXPECT_EQ(f.GetType(), fbl::kTypeText);
    EXPECT_EQ(f.GetKeySize(), 255u);
    EXPECT_EQ(f.GetValueSize(), 4u);
    EXPECT_EQ(f.GetKeyDescriptor()->mReserved, 256);
    EXPECT_EQ(f.GetKeyDescriptor()->mBucketCount, 0);
    EXPECT_TRUE(f.HasFlag(fbl::kFieldIndexed)) << "a text may be indexed";
    EXPECT_FALSE(f.HasFlag(fbl::kFieldNullable)) << "NULL is a reference of 0";
    EXPECT_TRUE(f.HasFlag(fbl::kFieldStored));
    EXPECT_STREQ(f.GetLanguage()->GetName().c_str(), "ASCII");
    // A key is a length byte followed by its characters, so "abc" takes 4 bytes and a key of 255
    // characters needs a buffer of 256.
    const uint8_t key[] = {3, 'a', 'b', 'c'};
    f.PutValue(key);
    uint8_t out[256] = {};
    EXPECT_EQ(f.GetValue(out), 3u);
    EXPECT_EQ(std::memcmp(out, key, 4), 0);
    EXPECT_EQ(f.GetDataSize(), 4u);
    // The sign is that of the current value against the argument: "abc" is greater than "ab" and
    // less than "b". The length byte does not decide, since the shorter "b" still sorts last.
    const uint8_t less[] = {2, 'a', 'b'}, more[] = {1, 'b'};
    EXPECT_EQ(f.CompareWithCurrent(key), 0);
    EXPECT_EQ(f.CompareWithCurrent(less), 1);
    EXPECT_EQ(f.CompareWithCurrent(more), -1);
    // Parsing stops at the closing quote and leaves the pointer on it, so the caller can check and
    // skip it. The space inside the value is kept.
    const char* p = "Jo hn' rest";
    std::unique_ptr<FBL_String> parsed(f.ParseValueText(&p));
    EXPECT_STREQ(parsed->c_str(), "Jo hn");
    EXPECT_STREQ(p, "' rest");
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> made(CreateFieldByType("m", fbl::kTypeText));
    ASSERT_TRUE(dynamic_cast<BF_TEXT*>(made.get()));
    std::unique_ptr<FBL_BaseField> blob(CreateFieldByType("b", fbl::kTypeBLOB));
    // BF_TEXT derives from BF_BLOB, so the first cast alone would also accept a text field. The
    // second cast rules that out.
    EXPECT_TRUE(dynamic_cast<BF_BLOB*>(blob.get()) && !dynamic_cast<BF_TEXT*>(blob.get()));
}

// ---- a table with a Text field ----

class TextTable : public ::testing::TestWithParam<BLOBCase> {
protected:
    void SetUp() override {
        // The field starts without index flags. A test that needs an index sets them itself before
        // it adds records.
        t = std::make_unique<BLOBTable>(std::string("text-") + GetParam().name, GetParam(),
                                        [] { return new BF_TEXT("text"); });
    }
    // The field is looked up at each call because a new BLOBTable brings a new field object. A
    // pointer kept across such a change would be stale.
    BF_TEXT* F() { return static_cast<BF_TEXT*>(t->field); }

    // The field with its flags and language again after close and reopen.
    void Reopen() {
        // Flags and language are read before the table closes and set again afterwards, the
        // language first, as in Fill. The language pointer must therefore stay valid while the
        // table is closed.
        const uint16_t flags = F()->GetFlags();
        FBL_Language* language = F()->GetLanguage();
        t->Reopen();
        F()->SetLanguage(language, false);
        F()->SetFlags(flags, false);
    }

    // A null pointer adds a NULL record, while a pointer to an empty string adds an empty text.
    // Searches treat the two differently, so rows keeps them apart as well. The key is inserted
    // here after the record exists, because its number goes into the index.
    uint32_t Add(const std::string* text) {
        std::vector<uint8_t> bytes;
        if (text) bytes = Bytes(*text);
        const uint32_t r = t->Add(text ? &bytes : nullptr);
        F()->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        // Record numbers start at 1 and rows at 0. If a number lies beyond the end, the entries in
        // between stay NULL.
        if (rows.size() < r) rows.resize(r);
        rows[r - 1] = text ? std::optional<std::string>(*text) : std::nullopt;
        return r;
    }
    // No index call is made here: UpdateRecord is expected to exchange the old keys for the new
    // ones. The write at offset 0 stands for the whole new value, so a shorter text must leave no
    // tail of the old one.
    void Update(uint32_t r, const std::string& text) {
        t->table->GoToRecord(r);
        F()->WriteData(text.data(), static_cast<uint32_t>(text.size()), 0);
        t->table->UpdateRecord(false);
        rows[r - 1] = text;
    }
    // The deletion is done by hand in steps. The key leaves the index first, while the record is
    // current, then the null bit and the record's own bit are cleared. The header is written after
    // the count has been lowered, so that it carries the new count.
    void Delete(uint32_t r) {
        t->table->GoToRecord(r);
        F()->RemoveKeyFromIndex(true, r);
        F()->ClearNullBit(r);
        FBL_DataBaseFile* records = t->table->GetRecordFile();
        records->EnsureBit(r, false);
        records->SetRecordCount(records->GetRecordCount() - 1);
        t->table->WriteHeader();
        // The old text stays in rows, so whoever walks rows must also look in deleted.
        deleted.insert(r);
    }
    // Reading makes r the current record, which later direct calls on the field will then use.
    std::string Text(uint32_t r) {
        t->table->GoToRecord(r);
        return F()->ReadText();
    }

    // Deleted and NULL records are left out, but empty texts do reach the predicate. Filters for
    // value searches therefore have to reject empty texts themselves.
    template <class Keep>
    Records Filter(Keep keep) const {
        Records out;
        for (uint32_t r = 1; r <= rows.size(); ++r)
            if (!deleted.count(r) && rows[r - 1] && keep(*rows[r - 1])) out.insert(r);
        return out;
    }
    // The comparison uses the language set on the field at the time of the call, so expected
    // results change together with it.
    int32_t Cmp(const std::string& a, const std::string& b) {
        return F()->GetLanguage()->Compare(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()));
    }

    std::unique_ptr<BLOBTable> t;
    // Entry r - 1 is the expected text of record r, and an empty optional means NULL.
    std::vector<std::optional<std::string>> rows;
    std::set<uint32_t> deleted;
};

TEST_P(TextTable, StoredBytesAreTheFileCharacterSetAndReadBackAsWritten) {
    const uint8_t order = GetParam().order;
    std::string all;
    // All byte values except 0 occur once, so each entry of the translation from 1 to 255 is
    // exercised.
    for (uint32_t c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    // The text is 3009 bytes long, with accented characters at the start and one at the very end,
    // so a translation that covers only the first part of a long value would show.
    const std::string mixed = "caf\xE9 \x8E \xFC" + std::string(3000, 'x') + "\xC9";
    Add(&all);
    Add(&mixed);
    for (uint32_t r : {1u, 2u}) {
        const std::string text = *rows[r - 1];
        t->table->GoToRecord(r);
        // The bytes of the BLOB value, before translation.
        std::vector<uint8_t> stored(text.size());
        // The qualified call goes past the translation that BF_TEXT adds and delivers the bytes as
        // they lie in the file.
        ASSERT_EQ(F()->BF_BLOB::ReadData(stored.data(), uint32_t(stored.size()), 0), stored.size());
        for (size_t i = 0; i < text.size(); ++i)
            ASSERT_EQ(stored[i], StoredByte(uint8_t(text[i]), order)) << "byte " << i;
        EXPECT_EQ(F()->ReadText(), text);
        std::unique_ptr<FBL_String> s(F()->GetValueAsString(0xFFFFFFFFu));
        EXPECT_EQ(std::string(s->c_str(), s->Length()), text) << "the text form is what ReadData gives";
    }
    // An append at an offset is translated too.
    t->table->GoToRecord(2);
    // The offset equals the present length, 3009, so the two bytes are added at the end and the
    // text grows to 3011.
    F()->WriteData("\xE9\xE9", 2, static_cast<uint32_t>(mixed.size()));
    t->table->UpdateRecord(false);
    rows[1] = mixed + "\xE9\xE9";
    Reopen();
    EXPECT_EQ(Text(1), all);
    EXPECT_EQ(Text(2), *rows[1]);
    char part[4] = {};
    t->table->GoToRecord(2);
    // Three bytes from offset 3 begin in the middle of the value, at the first accented letter:
    // E9, a space, 8E.
    EXPECT_EQ(F()->ReadData(part, 3, 3), 3u);
    EXPECT_EQ(std::string(part, 3), "\xE9 \x8E");
    // The XML form is the dump of the stored bytes.
    std::unique_ptr<FBL_String> xml(F()->GetValueAsXMLString());
    EXPECT_EQ(xml->c_str()[0], '\n');
    EXPECT_EQ(t->Diagnosis(), "");
}

TEST_P(TextTable, AStoredByteOfTheOtherSetIsTranslatedOnce) {
    // 0x8E is e-acute in Mac OS Roman; 0xE9 in code page 1252.
    const bool bigFile = GetParam().order == fbl::kBigEndianMark;
    const std::string native = fbl::kHostIsBigEndian ? "\x8E" : "\xE9";
    const std::string inFile = bigFile ? "\x8E" : "\xE9";
    const std::string empty;
    // The empty text creates a record that is not NULL. The next steps then put one byte into it
    // without translation.
    Add(&empty);
    t->table->GoToRecord(1);
    F()->BF_BLOB::WriteData(inFile.data(), 1, 0);
    t->table->UpdateRecord(false);
    // On a little-endian host a big-endian file holds 8E and the read must give E9. A second
    // translation would take that E9 for a Mac byte and change it again. Where file and host
    // agree, the byte comes back as it is.
    EXPECT_EQ(Text(1), native);
    std::unique_ptr<FBL_String> s(F()->GetValueAsString(10));
    EXPECT_EQ(std::string(s->c_str()), native);
}

TEST_P(TextTable, AVarCharValueIsCopiedWhole) {
    auto* v = t->table->Add(new BF_VarChar("v", 2000), &t->object);
    std::string text;
    for (uint32_t i = 0; i < 2000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    // The accented letter sits at position 1500, well past the 255 bytes of a key, so both a copy
    // cut to key length and a missing translation would show.
    text[1500] = '\xE9';
    v->SetString(text.c_str());
    // The text field gets an empty value before the record is added. The copy from the VarChar
    // field then has to supply all 2000 bytes.
    F()->WriteData(nullptr, 0, 0);
    const uint32_t r = t->table->AddRecord();
    t->table->GoToRecord(r);
    F()->AssignFromField(v);
    t->table->UpdateRecord(false);
    EXPECT_EQ(Text(r).size(), 2000u);
    EXPECT_EQ(Text(r), text);
}

// Random texts over a small alphabet with upper-half letters, long texts
// that share their first 255 bytes, NULLs, empty texts, deleted records
// and updates.
class TextSearch : public TextTable {
protected:
    void Fill(const char* language) {
        F()->SetLanguageByName(language, false);
        F()->SetFlags(fbl::kFieldIndexed, false);
        // The seed depends only on the case and the length of the language name, so a failing run
        // can be repeated with the same texts.
        std::mt19937 rng(GetParam().order * 131u + std::strlen(language) + (GetParam().compressed ? 7 : 0));
        const char alphabet[] = "aAbBjJoO %\xE9\xC9\x8E\xFC";
        const std::string longHead(255, 'k');
        for (uint32_t r = 1; r <= 160; ++r) {
            // The draw for NULL comes first, so about one record in eleven is NULL whatever its
            // number, even where a later rule would have given it a special text.
            if (rng() % 11 == 0) {
                Add(nullptr);
                continue;
            }
            std::string text;
            // Later rules win over earlier ones: record 91 is divisible by 13 and by 7 and starts
            // with "Jo", not with the long head. Multiples of 29 are cleared last and become empty
            // texts.
            if (r % 13 == 0) text = longHead;
            if (r % 7 == 0) text = "Jo";
            const uint32_t n = rng() % 14;
            // The size less one leaves out the terminating zero, which would cut a text short
            // where it is passed as a C string.
            for (uint32_t i = 0; i < n; ++i) text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
            if (r % 29 == 0) text.clear();
            Add(&text);
        }
        // This deletes records 5, 28, 51, 74, 97, 120 and 143, none of which is updated below.
        for (uint32_t r = 5; r <= 160; r += 23) Delete(r);
        // The updates set up known neighbours. "John" lies inside the prefix "Jo" and "Jp" just
        // after it, while records 9 and 10 share their first 255 bytes and differ only in what
        // follows.
        Update(6, "John");
        Update(8, "Jp");
        Update(9, longHead + "zz");
        Update(10, longHead);
    }

    // The brute force answer: texts compared by their first 255 bytes,
    // or whole when the bound is as long as a key.
    void CheckSearches() {
        const std::string longHead(255, 'k');
        // The literal "\xC9" "a" is split because a hex escape takes in as many hex digits as
        // follow, and the letter a is one.
        const std::vector<std::string> probes = {"Jo", "a", "b %", "\xE9", "\xC9" "a", "zzzz",
                                                 longHead, longHead + "zz", longHead + "a", "JoJoJoJoJoJoJo"};
        for (const std::string& x : probes) {
            SCOPED_TRACE("probe '" + x.substr(0, 20) + "' of " + std::to_string(x.size()));
            // From 255 bytes on, the probe is compared with whole texts. In ASCII the probe of 255
            // k's must therefore find record 10 but not record 9, which goes on with "zz".
            const bool whole = x.size() >= 255;
            auto v255 = [&](const std::string& v) { return whole ? v : v.substr(0, 255); };
            // Value searches never return empty texts, not even with an open lower bound, although
            // an empty text sorts before the others.
            auto isText = [](const std::string& v) { return !v.empty(); };
            EXPECT_EQ(Take(F()->FindEqualText(x.c_str())),
                      Filter([&](const std::string& v) { return isText(v) && Cmp(v255(v), x) == 0; }));
            EXPECT_EQ(Take(F()->FindRangeText(x.c_str(), true, nullptr, false)),
                      Filter([&](const std::string& v) { return isText(v) && Cmp(v255(v), x) >= 0; }));
            EXPECT_EQ(Take(F()->FindRangeText(nullptr, false, x.c_str(), false)),
                      Filter([&](const std::string& v) { return isText(v) && Cmp(v255(v), x) < 0; }));
            // For a probe that sorts before "b", such as "a", the bounds are reversed and the
            // expected result is empty.
            EXPECT_EQ(Take(F()->FindRangeText("b", false, x.c_str(), true)),
                      Filter([&](const std::string& v) { return isText(v) && Cmp(v, "b") > 0 && Cmp(v255(v), x) <= 0; }));
            const FBL_String s(x.c_str());
            const Records prefixed = Filter([&](const std::string& v) { return isText(v) && v.compare(0, x.size(), x) == 0; });
            // The same string serves as both bounds, and the search is still expected to reach all
            // texts that begin with it, although the upper bound is exclusive.
            const Records found = Take(F()->FindRangeFromText(&s, true, &s, false));
            if (!F()->GetLanguage()->HasSortTable())
                EXPECT_EQ(found, prefixed);
            else
                EXPECT_TRUE(std::includes(found.begin(), found.end(), prefixed.begin(), prefixed.end()));
            std::unique_ptr<FBL_ArraySet> ordered(F()->FindRangeTextAsArray(x.c_str(), true, nullptr, false));
            std::vector<std::string> got;
            for (const uint32_t* p = ordered->GetBegin(); p != ordered->GetEnd(); ++p) got.push_back(*rows[*p - 1]);
            // Order is promised only for the first 255 bytes. Texts that share them may come in
            // either order, so the check cuts both sides.
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](const std::string& a, const std::string& b) {
                return Cmp(a.substr(0, 255), b.substr(0, 255)) < 0;
            }));
            EXPECT_EQ(ArrayRecords(*ordered),
                      Filter([&](const std::string& v) { return isText(v) && Cmp(v255(v), x) >= 0; }));
        }
        // Two empty bounds: the records without a value.
        EXPECT_EQ(Take(F()->FindRangeText("", true, "", true)), Records(NullRecords()));
        std::unique_ptr<FBL_ArraySet> nulls(F()->FindRangeTextAsArray("", true, "", true));
        EXPECT_EQ(ArrayRecords(*nulls), NullRecords());
        struct Pattern {
            const char* pattern;
            bool caseSensitive;
            const char* ecma;
            bool icase;
        };
        // "kz" can match only record 9: the alphabet has neither letter, and the match straddles
        // bytes 255 and 256. It fails if only the key is searched. "^$" expects the empty texts,
        // which value searches leave out.
        const Pattern patterns[] = {
            {"^Jo.*", true, "^Jo.*", false}, {"^jo", false, "^jo", true}, {"a b", true, "a b", false},
            {"kz", true, "kz", false},       {"^$", true, "^$", false},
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
    // Only records without a value count here. Empty texts have a value and are not among them.
    Records NullRecords() const {
        Records out;
        for (uint32_t r = 1; r <= rows.size(); ++r)
            if (!deleted.count(r) && !rows[r - 1]) out.insert(r);
        return out;
    }
};

TEST_P(TextSearch, AsciiSearchesGiveTheBruteForceAnswer) {
    Fill("ASCII");
    CheckSearches();
    const FBL_String jo("Jo");
    Records found = Take(F()->FindRangeFromText(&jo, true, &jo, false));
    EXPECT_TRUE(found.count(6)) << "John begins with Jo";
    EXPECT_FALSE(found.count(8)) << "Jp does not";
    // The index maintained by single inserts, updates and deletes is checked first, then the same
    // after a reopen, and at last one rebuilt from the records. All three must answer alike.
    Reopen();
    CheckSearches();
    F()->RebuildIndex();
    CheckSearches();
}

TEST_P(TextSearch, LatinLanguageSearchesGiveTheBruteForceAnswer) {
    if (!kSortResourceLanguages) GTEST_SKIP() << "the languages with sort tables are the Mac build's sort resources";
    Fill("French");
    CheckSearches();
    Reopen();
    CheckSearches();
}

// A prefix range ends past every text that begins with the prefix, also
// those whose next characters are the language's greatest character.
TEST_P(TextTable, PrefixSearchesFindTheGreatestCharacterWhereverItFollows) {
    for (const char* language : {"ASCII", "French"}) {
        SCOPED_TRACE(language);
        // The old table is closed before the next one is built. The model is emptied with it,
        // because the new table numbers its records from 1 again.
        t.reset();
        t = std::make_unique<BLOBTable>(std::string("text-prefix-") + language + "-" + GetParam().name, GetParam(),
                                        [] { return new BF_TEXT("text"); });
        rows.clear();
        deleted.clear();
        F()->SetLanguageByName(language, false);
        F()->SetFlags(fbl::kFieldIndexed, false);
        const std::string g(1, static_cast<char>(F()->GetLanguage()->GetGreatestChar()));
        // With 248 bytes of stem, the "ab" ends at byte 250 and leaves room for five more in a
        // key. The text with 20 greatest characters runs to 270 bytes and so beyond the key, while
        // the one with two stays inside at 252.
        const std::string stem(248, 'k');
        const std::vector<std::string> texts = {
            "ab",      "ab" + g,   "ab" + g + g, "ab" + g + "a", "aba" + g, "abz" + g + g,
            "ac",      g + "ab",   "a" + g,      "ab" + std::string(300, g[0]),
            stem + "ab" + g + g,   stem + "ab" + std::string(20, g[0]),  stem + "ac",
        };
        for (const std::string& text : texts) Add(&text);
        for (const std::string& probe :
             std::vector<std::string>{"ab", "ab" + g, "ab" + g + g, "a", stem + "ab", stem + "ab" + g + g}) {
            SCOPED_TRACE("probe of " + std::to_string(probe.size()) + " bytes");
            // For "ab" these are records 1 to 6 and 10. "ac" and "a" followed by the greatest
            // character are close neighbours that do not belong.
            const Records want = Filter([&](const std::string& v) { return v.compare(0, probe.size(), probe) == 0; });
            const FBL_String s(probe.c_str());
            const Records found = Take(F()->FindRangeFromText(&s, true, &s, false));
            if (!F()->GetLanguage()->HasSortTable())
                EXPECT_EQ(found, want);
            else
                EXPECT_TRUE(std::includes(found.begin(), found.end(), want.begin(), want.end()));
        }
    }
}

TEST_P(TextTable, WordsAreKeysAndARecordCountsOnce) {
    F()->SetFlags(fbl::kFieldIndexed | fbl::kFieldByWords, false);
    const std::string bab = "b a b", other = "blue, red! a", none = "...", empty;
    Add(&bab);
    FBL_SecondaryIndex* index = F()->GetIndex();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->GetKeyCount(), 1u) << "three words, one record";
    Add(&other);
    Add(&none);
    Add(&empty);
    // The text without words and the empty text count as well, so the count equals the number of
    // records added.
    EXPECT_EQ(index->GetKeyCount(), 4u);
    EXPECT_EQ(Take(F()->FindEqualText("a")), Records({1, 2}));
    // Equality is tested on whole words: "b" finds record 1 but not "blue" in record 2.
    EXPECT_EQ(Take(F()->FindEqualText("b")), Records({1}));
    EXPECT_EQ(Take(F()->FindEqualText("...")), Records({3})) << "a text without words is one key";
    const FBL_String bl("bl");
    EXPECT_EQ(Take(F()->FindRangeFromText(&bl, true, &bl, false)), Records({2}));
    // The update has to remove every word of the old text and not just one of them, or record 1
    // would still be found under "a".
    Update(1, "green only");
    EXPECT_EQ(Take(F()->FindEqualText("a")), Records({2}));
    EXPECT_EQ(Take(F()->FindEqualText("only")), Records({1}));
    EXPECT_EQ(index->GetKeyCount(), 4u);
    uint32_t count = 0;
    // With words as keys a record may stand at several places in the index, so it gives no single
    // order of records and both calls decline.
    EXPECT_FALSE(F()->FindFirst(&count));
    EXPECT_EQ(F()->GetFieldOrder(false), nullptr);
    F()->RebuildIndex();
    // The index is fetched again after the rebuild, since the earlier pointer may no longer be the
    // field's index.
    EXPECT_EQ(F()->GetIndex()->GetKeyCount(), 4u);
    EXPECT_EQ(Take(F()->FindEqualText("green")), Records({1}));
    Reopen();
    EXPECT_EQ(Take(F()->FindEqualText("blue")), Records({2}));
    EXPECT_EQ(Take(F()->FindEqualText("b")), Records());
}

// A key builder whose write position moves on with each key, as the field
// sorters' does: each key is taken from where the position was when it was
// added.
class MovingKeyCollector : public FBL_KeyCollector {
public:
    // The number of keys added so far selects the slot, so the address stays the same until AddKey
    // and then moves on. A builder that asks only once would write all words into slot 0, and the
    // later keys would be read from untouched slots. More than 16 keys make at() throw.
    uint8_t* GetKeyBuffer() override { return slots.at(keys.size()).data(); }
    void AddKey(uint32_t record) override {
        // The slot is taken before the key is appended, since appending changes keys.size() and
        // with it the slot.
        const std::array<uint8_t, 258>& slot = slots.at(keys.size());
        keys.emplace_back(reinterpret_cast<const char*>(slot.data() + 1), slot[0]);
        records.push_back(record);
    }

    // Each slot has room for the length byte and the 255 characters of the longest key.
    std::vector<std::array<uint8_t, 258>> slots = std::vector<std::array<uint8_t, 258>>(16);
    std::vector<std::string> keys;
    std::vector<uint32_t> records;
};

TEST_P(TextTable, AKeyBuilderGetsEachWordAtItsOwnWritePosition) {
    F()->SetFlags(fbl::kFieldIndexed | fbl::kFieldByWords, false);
    const std::string text = "pear apple fig apple";
    const uint32_t r = Add(&text);
    MovingKeyCollector collector;
    F()->InsertKeyIntoIndex(r, &collector, nullptr, false);
    // The words arrive sorted and without repeats: "apple" occurs twice in the text but gives one
    // key. Each key is handed over with the number of the same record.
    EXPECT_EQ(collector.keys, (std::vector<std::string>{"apple", "fig", "pear"}));
    EXPECT_EQ(collector.records, std::vector<uint32_t>(3, r));
}

TEST_P(TextTable, UniqueTextsAreWholeTexts) {
    F()->SetFlags(fbl::kFieldUnique, false);
    EXPECT_TRUE(F()->HasFlag(fbl::kFieldIndexed));
    // Both long texts have 300 bytes and differ only in the last one, so their keys are equal and
    // only a comparison of the whole texts can tell them apart.
    const std::string a = std::string(299, 'k') + "a", b = std::string(299, 'k') + "b", s = "short";
    Add(&a);
    EXPECT_NO_THROW(Add(&b)) << "they differ after their first 255 bytes";
    Add(&s);
    EXPECT_EQ(Take(F()->FindEqualText(b.c_str())), Records({2}));
    // The duplicate is stored as a record first, and only the index insertion refuses it. Record r
    // therefore remains in the table and is used again below.
    F()->WriteData(a.data(), uint32_t(a.size()), 0);
    const uint32_t r = t->table->AddRecord();
    EXPECT_THROW(F()->InsertKeyIntoIndex(r, nullptr, nullptr, true), xFBL_FieldIsUnique);
    F()->WriteData(s.data(), uint32_t(s.size()), 0);
    EXPECT_THROW(F()->InsertKeyIntoIndex(r, nullptr, nullptr, true), xFBL_FieldIsUnique);
    // The record's own text stays accepted.
    t->table->GoToRecord(1);
    // A record must not be counted as a duplicate of itself, or indexing it again would fail.
    EXPECT_NO_THROW(F()->InsertKeyIntoIndex(1, nullptr, nullptr, false));
    // A build over two equal texts refuses.
    t->table->GoToRecord(r);
    F()->WriteData(a.data(), uint32_t(a.size()), 0);
    // Records 1 and r now both hold text a, which the rebuild meets when it reads the records.
    F()->SaveRecord(r);
    EXPECT_THROW(F()->RebuildIndex(), xFBL_Exception);
    // ByWords takes Unique out; Unique on a ByWords field is refused.
    F()->SetFlags(fbl::kFieldByWords, false);
    EXPECT_FALSE(F()->HasFlag(fbl::kFieldUnique));
    EXPECT_THROW(F()->SetFlags(fbl::kFieldUnique, false), xFBL_Exception);
}

TEST_P(TextTable, ALongTextKeysOnItsFirst255Bytes) {
    F()->SetFlags(fbl::kFieldIndexed, false);
    const std::string a = std::string(255, 'q') + std::string(45, 'a'), b = std::string(255, 'q') + std::string(45, 'b');
    Add(&a);
    Add(&b);
    uint8_t ka[256], kb[256];
    // MakeKey cuts at 255 characters, so neither of the differing tails reaches the key.
    BF_STRING::MakeKey(a.c_str(), ka, 255);
    BF_STRING::MakeKey(b.c_str(), kb, 255);
    EXPECT_EQ(F()->CompareValues(ka, kb), 0) << "the keys are the same";
    EXPECT_EQ(Take(F()->FindEqual(ka)), Records({1, 2})) << "a key form finds both";
    EXPECT_EQ(Take(F()->FindEqualText(a.c_str())), Records({1})) << "a whole text finds its own";
    t->table->GoToRecord(2);
    // The current value is now a key and no longer the whole text of record 2, so FindFirst counts
    // both records that share it.
    F()->PutValue(kb);
    uint32_t count = 0;
    EXPECT_TRUE(F()->FindFirst(&count));
    EXPECT_EQ(count, 2u);
}

TEST_P(TextTable, ANewLanguageDropsTheIndexAndTheNextSearchRebuildsIt) {
    F()->SetFlags(fbl::kFieldIndexed, false);
    for (const char* s : {"Bach", "bach", "Ärger", "arg"}) {
        const std::string text = s;
        Add(&text);
    }
    EXPECT_EQ(Take(F()->FindEqualText("bach")), Records({2}));
    ASSERT_TRUE(F()->GetIndex()->Exists());
    // The existing keys are ordered by the old language, so a search by the new rules could not
    // rely on them.
    F()->SetLanguageByName("German", true);
    EXPECT_FALSE(F()->GetIndex()->Exists());
    const std::set<uint32_t> found = Take(F()->FindRangeText("a", true, "c", false));
    // The expected set is computed with the new language, so an answer taken from keys in the old
    // order would differ wherever the two languages do.
    EXPECT_EQ(found, Filter([&](const std::string& v) { return Cmp(v, "a") >= 0 && Cmp(v, "c") < 0; }));
    EXPECT_TRUE(F()->GetIndex()->Exists());
}

TEST_P(TextTable, CompressionSwitchesKeepTextsAndKeys) {
    F()->SetFlags(fbl::kFieldIndexed, false);
    for (uint32_t i = 0; i < 12; ++i) {
        // Lengths grow by 500 bytes from record to record, from a few bytes to over 5500, so the
        // switches meet short and long values. Record 6 is NULL.
        std::string text = "caf\xE9 number " + std::to_string(i) + std::string(i * 500, '\xFC');
        if (i == 5) {
            Add(nullptr);
        } else {
            Add(&text);
        }
    }
    // Another record's copy takes the bytes into a chain of its own.
    t->table->GoToRecord(2);
    BF_TEXT copy;
    copy.InitFromField(F(), nullptr);
    copy.AttachToTable(t->table.get(), false);
    // The copy loads record 1 on its own while the table stays on record 2, so the assignment
    // below crosses from one record to another.
    copy.LoadRecord(1);
    F()->AssignFromField(&copy);
    t->table->UpdateRecord(false);
    rows[1] = rows[0];
    // Two rounds switch to the other form and back again, whichever form the case starts with, so
    // both directions are covered.
    for (int round = 0; round < 2; ++round) {
        if (F()->HasFlag(fbl::kFieldCompressed)) {
            F()->ClearFlags(fbl::kFieldCompressed, false);
        } else {
            F()->SetFlags(fbl::kFieldCompressed, false);
        }
        for (uint32_t r = 1; r <= rows.size(); ++r) {
            t->table->GoToRecord(r);
            EXPECT_EQ(F()->IsNull(), !rows[r - 1]) << r;
            if (rows[r - 1]) {
                EXPECT_EQ(F()->ReadText(), *rows[r - 1]) << r;
            }
        }
        EXPECT_EQ(Take(F()->FindEqualText(rows[3]->c_str())), Records({4}));
        // Records 1 and 2 hold equal texts since the copy above, so the search must return both.
        EXPECT_EQ(Take(F()->FindEqualText(rows[0]->c_str())), Records({1, 2}));
        EXPECT_EQ(t->Diagnosis(), "") << "round " << round;
    }
}

TEST_P(TextTable, PropertiesAndHeader) {
    if (!kSortResourceLanguages) GTEST_SKIP() << "languages by sort-resource number are the Mac build's";
    F()->SetLanguageByName("Swedish", false);
    F()->SetCatalogueItem(t->db.catalogue.AddItem(70, fbl::kCatalogueField));
    const uint32_t item = F()->SaveProperties();
    ASSERT_NE(item, 0u);
    EXPECT_EQ(t->db.catalogue.Value(item, fbl::kPropertyLanguage), FindLanguage("Swedish")->GetName().c_str());
    struct Case {
        const char* stored;
        const char* language;
    };
    // The stored property may be a sort-resource number or a name: "7" leads to Swedish and
    // "German" to German. A new field is loaded each time, so no language is left over from the
    // round before.
    for (const Case& c : {Case{"7", "Swedish"}, Case{"German", "German"}}) {
        t->db.catalogue.SetValue(item, fbl::kPropertyLanguage, c.stored);
        BF_TEXT loaded("l");
        loaded.SetCatalogueItem(item);
        loaded.LoadProperties(&t->db.catalogue);
        EXPECT_EQ(loaded.GetLanguage(), FindLanguage(c.language)) << c.stored;
    }
    FBL_FileStream stream(t->db.data.file.get(), 0x0000000900090000ull);
    stream.Create();
    stream.Open();
    F()->SaveHeader(&stream);
    const uint64_t end = stream.GetPosition();
    stream.SetPosition(0);
    // The classes are registered before loading, because the loader has to create a field of the
    // type named in the stream.
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> back(FBL_BaseField::LoadFieldFromStream(&stream));
    auto* text = dynamic_cast<BF_TEXT*>(back.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetLanguage(), FindLanguage("Swedish"));
    // Loading has to stop exactly where saving stopped. Otherwise whatever follows a field header
    // in a stream would be read from the wrong position.
    EXPECT_EQ(stream.GetPosition(), end);
    // The language word is the last two bytes, in the stream's order.
    const std::vector<uint8_t> tail = ReadAll(stream, end - 2, 2);
    const uint16_t id = static_cast<uint16_t>(LanguageIdentifier(FindLanguage("Swedish")->GetName().c_str()));
    // An identifier of 0x0102, for example, is expected as the bytes 01 02 in a big-endian file
    // and as 02 01 in the other.
    const std::vector<uint8_t> want = GetParam().order == fbl::kBigEndianMark
                                          ? std::vector<uint8_t>{uint8_t(id >> 8), uint8_t(id)}
                                          : std::vector<uint8_t>{uint8_t(id), uint8_t(id >> 8)};
    EXPECT_EQ(tail, want);
    stream.Close();
}

// A formula of variable length that counts each time it is computed (for
// its length or for its text).
class CountingFormula : public OBL_Item {
public:
    explicit CountingFormula(const char* text) : mText(text) {}
    // Asking for the length counts as a computation too, so a reader that first asks for the
    // length and then for the text arrives at 2.
    uint32_t GetMaxLength(uint32_t) override {
        ++computed;
        return static_cast<uint32_t>(mText.size());
    }
    char* GetString(uint32_t, char* buffer, uint32_t size) override {
        ++computed;
        mIsNull = 0;
        // The size includes the terminating zero: with a size of 5, "computed text" is cut to
        // "comp" plus the zero. A size of 0 writes nothing. The returned pointer stands at the end
        // of the copied text.
        const size_t n = size ? std::min<size_t>(mText.size(), size - 1) : 0;
        std::memcpy(buffer, mText.data(), n);
        if (size) buffer[n] = 0;
        return buffer + n;
    }
    FBL_String GetTextUpTo(uint32_t, uint32_t maxLength) override {
        ++computed;
        mIsNull = 0;
        return FBL_String(mText.c_str(), std::min<uint32_t>(maxLength, static_cast<uint32_t>(mText.size())));
    }
    int computed = 0;

private:
    std::string mText;
};

TEST(TextField, ACalculatedTextComputesOncePerRead) {
    BF_TEXT calc("calc");
    auto* formula = new CountingFormula("computed text");
    calc.GetDescriptor()->mMethod = formula;
    struct Read {
        const char* what;
        std::function<std::string()> read;
        const char* expected;
    };
    const Read reads[] = {
        {"ReadText", [&] { return calc.ReadText(); }, "computed text"},
        {"ReadAll",
         [&] {
             const std::vector<uint8_t> all = calc.ReadAll();
             return std::string(all.begin(), all.end());
         },
         "computed text"},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        // The count starts at 0 for each way of reading, so computations left over from setting up
        // or from the previous read do not matter.
        formula->computed = 0;
        const std::string text = r.read();
        EXPECT_EQ(formula->computed, 1);
        EXPECT_EQ(text, r.expected);
    }
    // The formula is detached before it is deleted, since the field outlives it and would
    // otherwise keep a dangling pointer until the end of the test.
    calc.GetDescriptor()->mMethod = nullptr;
    delete formula;
}

// Each parameterized suite needs its own instantiation to run. TextSearch derives from TextTable
// but does not repeat its tests, since tests belong to the suite they are declared with.
INSTANTIATE_TEST_SUITE_P(Cases, TextTable, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);
INSTANTIATE_TEST_SUITE_P(Cases, TextSearch, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);


} // namespace
