// Character classification: the letters of both 8-bit character sets, the
// named classes, and the word-character table of the native set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "regex/RegexCharClass.h"
#include "regex/RegexPattern.h"

namespace {

// One character in both sets: its code in Mac OS Roman and in code page 1252
// (0 where the set lacks it), and whether it is a letter or digit.
struct CharCase {
    const char* name;
    // A zero here makes the loops skip the character for this set. Code 0 itself is not lost by
    // that, since both tests that use the table check it separately.
    uint8_t macRoman;
    uint8_t windows1252;
    bool letter;
};

const CharCase kChars[] = {
    {"e acute", 0x8E, 0xE9, true},      {"A grave", 0xCB, 0xC0, true},
    {"sharp s", 0xA7, 0xDF, true},      {"AE", 0xAE, 0xC6, true},
    {"o slash", 0xBF, 0xF8, true},      {"y diaeresis", 0xD8, 0xFF, true},
    {"Y diaeresis", 0xD9, 0x9F, true},  {"OE", 0xCE, 0x8C, true},
    {"f hook", 0xC4, 0x83, true},       {"micro", 0xB5, 0xB5, true},
    {"ordinal a", 0xBB, 0xAA, true},    {"S caron", 0, 0x8A, true},
    {"pi", 0xB9, 0, true},              {"dotless i", 0xF5, 0, true},
    {"divide", 0xD6, 0xF7, false},      {"times", 0, 0xD7, false},
    {"euro", 0xDB, 0x80, false},        {"copyright", 0xA9, 0xA9, false},
    {"degree", 0xA1, 0xB0, false},      {"nbsp", 0xCA, 0xA0, false},
    {"circumflex", 0xF6, 0x88, false},  {"superscript 2", 0, 0xB2, false},
    {"left quote", 0xD2, 0x93, false},  {"integral", 0xBA, 0, false},
};

// The table supplies samples from the upper half of each set, and the second loop covers the lower
// half completely.
TEST(RegexCharClass, LettersOfBothCharacterSets) {
    for (const CharCase& c : kChars) {
        if (c.macRoman) {
            EXPECT_EQ(RegexIsLetterOrDigit(RegexCharset::kMacRoman, c.macRoman), c.letter) << c.name;
        }
        if (c.windows1252) {
            EXPECT_EQ(RegexIsLetterOrDigit(RegexCharset::kWindows1252, c.windows1252), c.letter) << c.name;
        }
    }
    // Below 128 both sets are ASCII, so one expected value serves both. Underscore counts as false
    // here, although the syntax table below marks it.
    for (int32_t c = 0; c < 128; ++c) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(RegexIsLetterOrDigit(RegexCharset::kMacRoman, static_cast<uint8_t>(c)), alnum) << c;
        EXPECT_EQ(RegexIsLetterOrDigit(RegexCharset::kWindows1252, static_cast<uint8_t>(c)), alnum) << c;
    }
}

TEST(RegexCharClass, NativeSetFollowsByteOrder) {
    EXPECT_EQ(kRegexNativeCharset, fbl::kHostIsBigEndian ? RegexCharset::kMacRoman : RegexCharset::kWindows1252);
}

// Entries take three values: 1 for ASCII letters, digits and underscore, 2 for letters above 127,
// and 0 for the rest. A test for exactly 1 would therefore miss accented letters.
TEST(RegexCharClass, SyntaxTableOfTheNativeSet) {
    RegexInitSyntaxTable();
    RegexInitSyntaxTable();  // a second call changes nothing
    for (const CharCase& c : kChars) {
        // The table is built for one set only, so the expected codes must come from the matching
        // column.
        uint8_t code = kRegexNativeCharset == RegexCharset::kMacRoman ? c.macRoman : c.windows1252;
        if (code) {
            EXPECT_EQ(RegexSyntaxTable[code], c.letter ? 2 : 0) << c.name;
        }
    }
    EXPECT_EQ(RegexSyntaxTable[uint8_t{'_'}], 1);
    EXPECT_EQ(RegexSyntaxTable[uint8_t{'a'}], 1);
    EXPECT_EQ(RegexSyntaxTable[uint8_t{'Z'}], 1);
    EXPECT_EQ(RegexSyntaxTable[uint8_t{'5'}], 1);
    EXPECT_EQ(RegexSyntaxTable[uint8_t{' '}], 0);
    EXPECT_EQ(RegexSyntaxTable[uint8_t{'-'}], 0);
    EXPECT_EQ(RegexSyntaxTable[0], 0);
}

TEST(RegexCharClass, NamedClassesAreAscii) {
    const struct {
        const char* name;
        // Order means ascending code, because the scan below appends members that way: xdigit
        // lists 'A' before 'a'.
        const char* members;  // every member below 128, in order
    } cases[] = {
        {"digit", "0123456789"},
        {"xdigit", "0123456789ABCDEFabcdef"},
        {"upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"lower", "abcdefghijklmnopqrstuvwxyz"},
        {"blank", "\t "},
        {"space", "\t\n\v\f\r "},
        {"punct", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
    };
    for (const auto& c : cases) {
        RegexNamedClass cls;
        // A fatal assertion, since cls has no value of its own to fall back on if the lookup
        // fails.
        ASSERT_TRUE(RegexFindNamedClass(reinterpret_cast<const uint8_t*>(c.name),
                                        static_cast<int32_t>(std::strlen(c.name)), &cls));
        std::string members;
        // The scan runs on to 255 so that a wrongly accepted high code lengthens the string and
        // fails the comparison.
        for (int32_t ch = 0; ch < 256; ++ch)
            if (RegexInNamedClass(cls, static_cast<uint8_t>(ch))) members += static_cast<char>(ch);
        EXPECT_EQ(members, c.members) << c.name;
    }
    // Classes checked by size: alnum is 10 + 26 + 26 = 62, cntrl is codes 0 to 31 plus 127 = 33,
    // graph is 33 to 126 = 94, and print adds the space. A string could not hold cntrl, whose
    // first member is NUL.
    const struct {
        const char* name;
        int32_t count;
    } counts[] = {{"alnum", 62}, {"alpha", 52}, {"cntrl", 33}, {"graph", 94}, {"print", 95}};
    for (const auto& c : counts) {
        RegexNamedClass cls;
        ASSERT_TRUE(RegexFindNamedClass(reinterpret_cast<const uint8_t*>(c.name),
                                        static_cast<int32_t>(std::strlen(c.name)), &cls));
        int32_t n = 0;
        for (int32_t ch = 0; ch < 256; ++ch) n += RegexInNamedClass(cls, static_cast<uint8_t>(ch));
        EXPECT_EQ(n, c.count) << c.name;
    }
    RegexNamedClass cls;
    // The whole name must match: a prefix of "alpha", a longer word and an empty name are all
    // refused.
    EXPECT_FALSE(RegexFindNamedClass(reinterpret_cast<const uint8_t*>("alph"), 4, &cls));
    EXPECT_FALSE(RegexFindNamedClass(reinterpret_cast<const uint8_t*>("alphas"), 6, &cls));
    EXPECT_FALSE(RegexFindNamedClass(reinterpret_cast<const uint8_t*>(""), 0, &cls));
}

} // namespace
