/*
 * Checks case conversion and language-dependent comparison of 8-bit text. Literals are written as
 * UTF-8 and go through Native first, so the same tables of cases serve both native character sets.
 * The case tests convert whole strings in place and also walk all 256 byte values; the sort tests
 * fetch a table by language id and compare through it, or compare plain bytes when the id is
 * negative. Comparison results are reduced to their sign, because only the order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standins/mac/MacIntl.h"
#include "tests/standins/NativeText.h"

using test::Native;

namespace {

// Takes its argument by value, so the in-place conversion changes a copy and the caller's text
// stays intact.
std::string Upper(std::string s) {
    MacUppercaseText(s.data(), static_cast<uint32_t>(s.size()));
    return s;
}
std::string Lower(std::string s) {
    MacLowercaseText(s.data(), static_cast<uint32_t>(s.size()));
    return s;
}

// The first byte holds the length and the text follows without a terminator, so the length is
// passed on explicitly.
std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Gives -1, 0 or 1: for v = -5 it is 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

// A negative id selects byte comparison by passing a null table. A missing table for any other id
// is recorded as a failure, and the comparison still runs with null.
int Compare(int16_t id, const std::string& a, const std::string& b) {
    const MacSortTable* table = id < 0 ? nullptr : MacGetSortResource(id);
    if (id >= 0 && !table) ADD_FAILURE() << "no sort resource " << id;
    return MacCompareText(a.data(), b.data(), static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size()), table);
}

} // namespace

TEST(MacIntlCase, ConvertsLettersOfTheNativeSetBothWays) {
    struct Case {
        const char* lower;
        const char* upper;
    } cases[] = {
        {"abcxyz", "ABCXYZ"},
        {"äöüéñçåæøœÿá", "ÄÖÜÉÑÇÅÆØŒŸÁ"},
        {"straße 12, µ!", "STRAßE 12, µ!"},  // sharp s and micro sign have no single-byte capital
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Upper(Native(c.lower)), Native(c.upper)) << c.lower;
        // Lowering the capitals must restore the original row; the sharp s passes both ways
        // unchanged.
        EXPECT_EQ(Lower(Native(c.upper)), Native(c.lower))
            << c.upper;
    }
}

TEST(MacIntlCase, TablesArePairedAndLengthPreservingOverAllBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Byte b sits at index b, so up and low double as the complete mapping tables.
    std::string up = Upper(all), low = Lower(all);
    ASSERT_EQ(up.size(), 256u);
    ASSERT_EQ(low.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        unsigned char u = static_cast<unsigned char>(up[b]);
        unsigned char l = static_cast<unsigned char>(low[b]);
        // A byte that changes must come back: 0x61 goes up to 0x41, and low[0x41] must be 0x61.
        // Two letters sharing one capital would fail here.
        if (u != b) {
            EXPECT_EQ(static_cast<unsigned char>(low[u]), b) << "upper of " << b << " lowers back";
        }
        if (l != b) {
            EXPECT_EQ(static_cast<unsigned char>(up[l]), b) << "lower of " << b << " uppers back";
        }
        // A byte may change in one direction at most, or it would count as both a capital and a
        // small letter.
        EXPECT_FALSE(u != b && l != b) << b << " is both cases";
    }
    // Digits, punctuation and controls never change.
    for (int b = 0; b < 0x41; ++b) EXPECT_EQ(static_cast<unsigned char>(up[b]), b);
    MacUppercaseText(nullptr, 5);  // a null text does nothing
}

TEST(MacIntlSort, ResourcesExistForTheLatinLanguagesOnly) {
    struct Case {
        int16_t id;
        const char* name;  // null: no resource
    } cases[] = {
        {0, "English"},  {3, "German"},     {7, "Swedish"},   {8, "Spanish"},   {9, "Danish"},
        {12, "Norwegian"}, {17, "Finnish"}, {21, "Icelandic"}, {47, "Faroese"}, {71, "Brazilian"},
        {2, nullptr},    {16384, nullptr},  {19456, nullptr}, {30762, nullptr}, {-1, nullptr},
    };
    for (const Case& c : cases) {
        unsigned char name[256];
        // The name is requested for unknown ids too, which must yield an empty Pascal string, with
        // length byte 0.
        MacGetSortResourceName(c.id, name);
        const MacSortTable* table = MacGetSortResource(c.id);
        if (c.name) {
            ASSERT_NE(table, nullptr) << c.id;
            EXPECT_EQ(table->id, c.id);
            EXPECT_EQ(Pascal(name), c.name);
        } else {
            EXPECT_EQ(table, nullptr) << c.id;
            EXPECT_EQ(name[0], 0) << c.id;
        }
    }
    // Compares addresses, so a second request must return the same table and not an equal copy.
    EXPECT_EQ(MacGetSortResource(7), MacGetSortResource(7)) << "one resource per id";
}

TEST(MacIntlSort, OrdersTextsByLanguage) {
    struct Case {
        int16_t id;  // -1: no table, bytes
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {-1, "a", "B", 1},
        {-1, "ab", "abc", -1},
        {0, "a", "B", -1},             // letters before case
        {0, "apple", "Banana", -1},
        {0, "a", "A", -1},             // then lower case before upper
        {0, "ab", "Ab", -1},
        {0, "Ab", "ac", -1},           // the letters decide before the case
        {0, "e", "é", -1},             // the accent after the letters
        {0, "éa", "eb", -1},
        {0, "é", "f", -1},
        {0, "ab", "abc", -1},
        {0, "abc", "ab", 1},
        {0, "", "", 0},
        {0, "same", "same", 0},
        {0, "!", "0", -1},             // other characters before digits
        {0, "9", "a", -1},             // digits before letters
        {0, "ss", "ß", -1},            // sharp s sorts as ss, after it
        {0, "ß", "st", -1},
        {0, "ae", "æ", -1},
        {0, "æ", "af", -1},
        {0, "ähnlich", "Zebra", -1},   // a-diaeresis is an a
        {3, "ähnlich", "Zebra", -1},
        {3, "Müller", "Mueller", 1},
        {7, "ähnlich", "Zebra", 1},    // Swedish: after z
        {7, "z", "å", -1},
        {7, "å", "ä", -1},
        {7, "ä", "ö", -1},
        {17, "å", "ä", -1},
        {9, "z", "æ", -1},             // Danish: æ, ø, å after z
        {9, "æ", "ø", -1},
        {9, "ø", "å", -1},
        {12, "å", "ø", 1},
        {8, "ña", "nz", 1},            // Spanish: ñ after n
        {0, "ña", "nz", -1},
        {8, "ña", "oa", -1},
        {21, "áb", "az", 1},           // Icelandic: á after a
        {21, "áb", "ba", -1},
        {47, "áb", "az", 1},
        {0, "áb", "az", -1},
    };
    // Each pair is compared in both directions, and swapping must flip the sign. Without a table a
    // (0x61) follows B (0x42), so that row expects 1 and then -1; equal texts expect 0 both times.
    for (const Case& c : cases) {
        std::string a = Native(c.a), b = Native(c.b);
        EXPECT_EQ(Sign(Compare(c.id, a, b)), c.expected) << c.id << ": " << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(Compare(c.id, b, a)), -c.expected) << c.id << ": " << c.b << " vs " << c.a;
    }
}

TEST(MacIntlSort, ComparesLongTextsWhole) {
    // 70000 exceeds what 16 bits hold: a length cut to 16 bits would be 4464, and the only
    // difference, at the last index, would be missed. The 40000-byte prefix exceeds the signed
    // 16-bit range as well.
    std::string a(70000, 'k'), b(70000, 'k');
    b[69999] = 'm';
    std::string prefix(40000, 'k');
    // Covers plain bytes, the English table and the Swedish table.
    for (int16_t id : {int16_t(-1), int16_t(0), int16_t(7)}) {
        EXPECT_EQ(Sign(Compare(id, a, b)), -1) << id;
        EXPECT_EQ(Sign(Compare(id, prefix, a)), -1) << id;
        EXPECT_EQ(Sign(Compare(id, a, prefix)), 1) << id;
        EXPECT_EQ(Compare(id, a, a), 0) << id;
    }
}
