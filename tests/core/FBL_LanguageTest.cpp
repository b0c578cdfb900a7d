/*
 * Checks how languages are looked up by name or resource identifier and how each one orders text.
 * The fixture starts the language list before a test and frees it afterwards, so every fixture
 * test begins with ASCII as the only entry. Lookups change that shared list: a language that can
 * be served is appended on first use and the same object is returned from then on, while other
 * names give ASCII. The tests therefore count entries to tell creation from reuse. The last test
 * does without the fixture because it needs the state before the start and after the shut-down.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/FBL_Language.h"
#include "tests/standins/NativeText.h"

using test::Native;

namespace {

class Languages : public ::testing::Test {
protected:
    void SetUp() override { InitLanguages(); }
    void TearDown() override { FreeLanguages(); }

    // Reads through the list pointer, which is null outside InitLanguages and FreeLanguages, so it
    // may be called only between the two.
    static uint32_t Count() { return GetLanguageList()->GetCount(); }
};

// Reduces a comparison to -1, 0 or 1, for tests that fix the order of two texts but not the size
// of the result.
int Sign(int32_t v) { return (v > 0) - (v < 0); }

// Passes explicit lengths, so texts are compared by their size and not up to a terminator.
int32_t Compare(FBL_Language* language, const std::string& a, const std::string& b) {
    return language->Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()));
}

} // namespace

TEST_F(Languages, ListStartsWithASCIIAndTheMapHasItsRows) {
    ASSERT_NE(GetLanguageList(), nullptr);
    EXPECT_EQ(Count(), 1u);
    // Positions in the list and the map count from 1, so the 28 rows of the map run from Get(1) to
    // Get(28).
    EXPECT_EQ(GetLanguageList()->Get(1)->GetName(), "ASCII");
    ASSERT_EQ(GetLanguageMap()->GetCount(), 28u);
    EXPECT_EQ(GetLanguageMap()->Get(1)->mName, "English");
    EXPECT_EQ(GetLanguageMap()->Get(28)->mName, "Simplified Chinese");
    EXPECT_EQ(GetLanguageMap()->Get(28)->mIdentifier, 28672);
    EXPECT_EQ(LanguageIdentifier("Slovakian"), 30766);
    // Names match by exact case, and -1 stands for a name without a row. ASCII has none either: it
    // is in the list but not in the map.
    EXPECT_EQ(LanguageIdentifier("slovakian"), -1);
    EXPECT_EQ(LanguageIdentifier("ASCII"), -1);

    InitLanguages();  // a second start keeps the list
    EXPECT_EQ(Count(), 1u);
}

TEST_F(Languages, EmptyNullAndASCIINamesGiveTheFirstLanguage) {
    FBL_Language* ascii = GetLanguageList()->Get(1);
    // The cast picks the overload for C strings, since FindLanguage also takes an FBL_String and a
    // bare nullptr could be ambiguous.
    EXPECT_EQ(FindLanguage(static_cast<const char*>(nullptr)), ascii);
    EXPECT_EQ(FindLanguage(""), ascii);
    EXPECT_EQ(FindLanguage("ASCII"), ascii);
    EXPECT_EQ(FindLanguage(FBL_String()), ascii);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(Languages, AKnownNameIsCreatedOnceAndShared) {
    FBL_Language* english = FindLanguage("English");
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(english->GetName(), "English");
    EXPECT_TRUE(english->HasSortTable());
    EXPECT_EQ(english->GetComparator(), &CompareScript);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(FindLanguage(FBL_String("English")), english);
    EXPECT_EQ(Count(), 2u) << "the second lookup creates nothing";
    FBL_Language* swedish = FindLanguage("Swedish");
    // ASCII and English hold positions 1 and 2, so Swedish arrives at 3.
    EXPECT_EQ(swedish, GetLanguageList()->Get(3)) << "new languages are appended";
}

TEST_F(Languages, NamesThePlatformCannotServeFallBackToASCII) {
    FBL_Language* ascii = GetLanguageList()->Get(1);
    // A difference in case or a trailing space is enough to miss a name; the lookup neither trims
    // nor folds.
    for (const char* name : {"english", "Klingon", "Japanese", "Russian", "Czech", "English "}) {
        EXPECT_EQ(FindLanguage(name), ascii) << name;
    }
    EXPECT_EQ(Count(), 1u) << "fallbacks leave the list unchanged";
}

TEST_F(Languages, LookupByResourceIdentifier) {
    EXPECT_EQ(FindLanguageByResource(7), FindLanguage("Swedish"));
    EXPECT_EQ(FindLanguageByResource(16384), GetLanguageList()->Get(1)) << "no Japanese sort resource here";
    // -1 is also what LanguageIdentifier returns for an unknown name, so passing its result
    // straight on ends at ASCII.
    EXPECT_EQ(FindLanguageByResource(-1), GetLanguageList()->Get(1));
    EXPECT_EQ(FindLanguageByResource(100000), GetLanguageList()->Get(1));
}

TEST_F(Languages, GreatestCharacterIsTheLastByteOfTheOrder) {
    FBL_Language* ascii = FindLanguage("ASCII");
    EXPECT_EQ(ascii->GetGreatestChar(), 255);
    for (const char* name : {"English", "Swedish", "Danish", "Icelandic"}) {
        FBL_Language* language = FindLanguage(name);
        ASSERT_TRUE(language->HasSortTable()) << name;
        char greatest = static_cast<char>(language->GetGreatestChar());
        // Tries all 256 bytes against the reported one: none may sort after it, and among bytes
        // that rank equal to it the lowest value must have been reported.
        for (int c = 0; c < 256; ++c) {
            char other = static_cast<char>(c);
            int32_t r = language->Compare(&greatest, 1, &other, 1);
            EXPECT_GE(r, 0) << name << ": byte " << c << " sorts after the greatest";
            if (r == 0) {
                // The cast to unsigned matters where char is signed: a byte such as 0xE5 would
                // otherwise be negative and pass this check for any c.
                EXPECT_LE(static_cast<unsigned char>(greatest), c) << "the smallest of equals stays";
            }
        }
    }
    // Swedish and Danish end on letters after z that English ranks as a and o.
    unsigned char english = FindLanguage("English")->GetGreatestChar();
    unsigned char swedish = FindLanguage("Swedish")->GetGreatestChar();
    EXPECT_NE(english, swedish);
}

TEST_F(Languages, ByteComparatorOrdersPrefixesByLength) {
    // The expected values are exact, not just signs. The first differing byte decides before
    // length does, so "b" follows "abc"; only when one text is a prefix of the other does the
    // length difference count, as in 2 - 3 = -1.
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {
        {"ab", "abc", -1}, {"b", "abc", 1}, {"abc", "abc", 0}, {"", "", 0}, {"", "x", -1},
        {"a\x80", "a\x7F", 1},  // bytes compare unsigned
        {"abc", "a", 2},        // a prefix gives the length difference
    };
    FBL_Language* ascii = FindLanguage("ASCII");
    for (const Case& c : cases) EXPECT_EQ(Compare(ascii, c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST_F(Languages, PrefixesLongerThan32KiBKeepTheirSign) {
    // A length difference of 32,768 or more must not wrap into the opposite
    // sign, and texts beyond 65,535 bytes are compared whole.
    std::string shortText(10, 'q');
    // The lengths differ by 40,000, which a signed 16-bit result would turn into -25,536.
    std::string longText(10 + 40000, 'q');
    std::string huge(70000, 'q'), hugeLater(70000, 'q');
    // The only difference lies past byte 65,535. With lengths cut to 16 bits, 70,000 would become
    // 4,464 and the two texts would look equal.
    hugeLater[69990] = 'r';
    for (const char* name : {"ASCII", "English", "Swedish"}) {
        FBL_Language* language = FindLanguage(name);
        EXPECT_LT(Compare(language, shortText, longText), 0) << name;
        EXPECT_GT(Compare(language, longText, shortText), 0) << name;
        EXPECT_LT(Compare(language, huge, hugeLater), 0) << name;
        EXPECT_GT(Compare(language, hugeLater, huge), 0) << name;
        EXPECT_LT(Compare(language, std::string(65536, 'q'), std::string(65537, 'q')), 0) << name;
    }
}

TEST_F(Languages, ComparesByTheLanguagesOrder) {
    // Several pairs recur under different languages with opposite results, which shows that the
    // order comes from the language and not from the bytes alone.
    struct Case {
        const char* language;
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"ASCII", "Zebra", "apple", -1},  // bytes: upper case first
        {"English", "Zebra", "apple", 1},
        {"English", "ähnlich", "Zebra", -1},
        {"German", "ähnlich", "Zebra", -1},
        {"Swedish", "ähnlich", "Zebra", 1},
        {"Finnish", "ähnlich", "Zebra", 1},
        {"Danish", "ø", "å", -1},
        {"Swedish", "ø", "å", 1},
        {"Spanish", "ñu", "nz", 1},
        {"English", "ñu", "nz", -1},
        {"French", "côte", "coter", -1},
        {"English", "résumé", "resume", 1},
        {"English", "resume", "Resume", -1},
    };
    for (const Case& c : cases) {
        FBL_Language* language = FindLanguage(c.language);
        // Without this check a language that fell back to ASCII would have its row judged by byte
        // order, and some rows would still pass.
        ASSERT_EQ(language->GetName(), c.language);
        EXPECT_EQ(Sign(Compare(language, Native(c.a), Native(c.b))), c.expected)
            << c.language << ": " << c.a << " vs " << c.b;
    }
}

TEST(LanguagesLifecycle, NothingBeforeInitAndAfterFree) {
    EXPECT_EQ(GetLanguageList(), nullptr);
    // Before the start there is no ASCII entry to fall back to, so even a known name gives null.
    EXPECT_EQ(FindLanguage("English"), nullptr);
    InitLanguages();
    EXPECT_NE(FindLanguage("English"), nullptr);
    FreeLanguages();
    EXPECT_EQ(GetLanguageList(), nullptr);
    EXPECT_EQ(GetLanguageMap(), nullptr);
    EXPECT_EQ(FindLanguage(""), nullptr);
    FreeLanguages();  // a second shut-down does nothing
}
