// Search and value formulas: the constant value, the regular-expression
// test with the case-folding table, and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/FBL_Exception.h"
#include "core/platform/FBL_Platform.h"
#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_BitSet.h"
#include "regex/RegexMatch.h"
#include "regex/RegexPattern.h"

namespace {

// A field that takes a value gets all four bytes and a cleared null flag, while a formula built
// from a null pointer reports null and leaves the output buffer alone. Both calls return true, so
// callers must read the flag to tell the two apart.
TEST(FBL_ReplaceFormula, WritesItsBytesOrNull) {
    const uint8_t value[4] = {1, 2, 3, 4};
    FBL_ReplaceFormula some(value, 4);
    uint8_t out[4] = {};
    // Starts as true so that the false checked below can only have been written by Apply.
    bool isNull = true;
    EXPECT_TRUE(some.Apply(7, out, &isNull));
    EXPECT_FALSE(isNull);
    EXPECT_EQ(0, std::memcmp(out, value, 4));

    FBL_ReplaceFormula none(nullptr, 4);
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_TRUE(none.Apply(7, untouched, &isNull));
    EXPECT_TRUE(isNull);
    EXPECT_EQ(untouched[0], 9);
}

TEST(FBL_CaseFolding, TableIsThePlatformsUpperCaseWithZeroKept) {
    const uint8_t* table = FBL_InstallCaseFoldingTable();
    // The installer hands back the very table the regex code translates through, so checking its
    // bytes here checks what NO_CASE matching uses.
    EXPECT_EQ(RegexGetTranslateTable(), table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[255], 255);
    for (int i = 1; i < 255; ++i) {
        char c = static_cast<char>(i);
        FBL_UppercaseText(&c, 1);
        // When the platform maps a non-zero byte to 0, the table must keep the byte itself. A zero
        // would otherwise turn a character into the end mark of a C string.
        const uint8_t expected = static_cast<uint8_t>(c) ? static_cast<uint8_t>(c) : static_cast<uint8_t>(i);
        ASSERT_EQ(table[i], expected) << i;
    }
    EXPECT_EQ(table['a'], 'A');
    EXPECT_EQ(table['Z'], 'Z');
    EXPECT_EQ(table['\n'], '\n');
}

struct RegexCase {
    const char* pattern;
    bool caseSensitive;
    const char* text;
    bool matches;
};

class RegExprFormulaCases : public ::testing::TestWithParam<RegexCase> {};

TEST_P(RegExprFormulaCases, MarksMatchingRecords) {
    const RegexCase& c = GetParam();
    FBL_BitSet result(10);
    FBL_RegExprFormula formula(&result, FBL_String(c.pattern), c.caseSensitive, nullptr);
    EXPECT_EQ(formula.Apply(3, c.text, false), c.matches);
    EXPECT_EQ(result.Include(3), c.matches);
    // The count shows that a match marks record 3 and no other, and that a miss leaves the set
    // empty.
    EXPECT_EQ(result.GetCount(), c.matches ? 1u : 0u);
}

const RegexCase kRegexCases[] = {
    {"abc", true, "xxabcxx", true},       // unanchored
    {"abc", true, "xxABCxx", false},
    {"abc", false, "xxABCxx", true},      // NO_CASE folds both sides
    {"ABC", false, "xxabcxx", true},
    {"^ab", true, "cab", false},
    {"b.d$", true, "abcd", true},
    {"%", true, "100%", true},            // % and _ are plain characters
    {"a_c", true, "abc", false},
    {"[0-9]+", true, "no digits", false},
    {"", true, "anything", true},
};

INSTANTIATE_TEST_SUITE_P(Patterns, RegExprFormulaCases, ::testing::ValuesIn(kRegexCases));

TEST(FBL_RegExprFormula, NullOrMissingValuesNeverMatch) {
    FBL_BitSet result(10);
    // The empty pattern matches any text, as the last row of kRegexCases shows, so a false here
    // can only come from the null flag or the null pointer.
    FBL_RegExprFormula formula(&result, FBL_String(""), true, nullptr);
    EXPECT_FALSE(formula.Apply(2, "text", true));
    EXPECT_FALSE(formula.Apply(2, nullptr, false));
    EXPECT_TRUE(result.IsEmpty());
}

TEST(FBL_RegExprFormula, RecordsOutsideTheSetAreNotMarked) {
    // The set covers records 1 to 4, so 0 and 5 lie just outside either end. Apply still answers
    // true for the text, but nothing may be marked.
    FBL_BitSet result(4);
    FBL_RegExprFormula formula(&result, FBL_String("a"), true, nullptr);
    EXPECT_TRUE(formula.Apply(0, "a", false));
    EXPECT_TRUE(formula.Apply(5, "a", false));
    EXPECT_TRUE(result.IsEmpty());
}

TEST(FBL_RegExprFormula, APatternThatDoesNotCompileRaisesWithTheCompilersMessage) {
    FBL_BitSet result(4);
    try {
        FBL_RegExprFormula formula(&result, FBL_String("(ab"), true, nullptr);
        FAIL() << "no error";
    } catch (const xFBL_ParserError& e) {
        EXPECT_EQ(e.GetCode(), fbl::kParserError);
        EXPECT_STREQ(e.GetMessage(), "unmatched (");
    }
}

TEST(FBL_RegExprFormula, AMatchPastTheMatchersLimitsRaisesInsteadOfAnsweringNo) {
    FBL_BitSet result(4);
    FBL_RegExprFormula formula(&result, FBL_String("(a|a)*b"), true, nullptr);
    // The old limits are kept and put back below, because they outlive this formula and would
    // reach later tests. EXPECT_THROW lets the test go on after a failure, so the restore is still
    // reached.
    const RegexMatchLimits old = RegexSetMatchLimits({1 << 20, 20000});
    // The b is there but out of reach, so the search cannot rule the text
    // out before matching.
    const std::string text = std::string(40, 'a') + "!b";
    // Each of the 40 a's can go through either branch of (a|a), which gives a backtracking matcher
    // up to 2^40 paths before the "!" defeats them all.
    EXPECT_THROW(formula.Apply(1, text.c_str(), false), xFBL_ParserError);
    RegexSetMatchLimits(old);
    EXPECT_TRUE(result.IsEmpty());
}

} // namespace

namespace {

TEST(FBL_RegExprFormula, NoCaseFoldsTheUpperHalfOfTheNativeCharacterSet) {
    int folded = 0;
    // Byte 255 keeps itself in the folding table.
    for (int i = 128; i < 255; ++i) {
        char upper = static_cast<char>(i);
        FBL_UppercaseText(&upper, 1);
        // Only bytes the platform really changes can show folding. The cast matters where char is
        // signed, since upper would then be negative and never equal i.
        if (static_cast<uint8_t>(upper) == i || upper == 0) continue;
        const char lower[2] = {static_cast<char>(i), 0};
        const char text[4] = {'x', upper, 'y', 0};
        FBL_BitSet result(2);
        FBL_RegExprFormula blind(&result, FBL_String(lower), false, nullptr);
        EXPECT_TRUE(blind.Apply(1, text, false)) << i;
        FBL_RegExprFormula exact(&result, FBL_String(lower), true, nullptr);
        EXPECT_FALSE(exact.Apply(2, text, false)) << i;
        ++folded;
    }
    // Without this count the loop would also pass on a platform table that folds nothing, having
    // skipped every byte.
    EXPECT_GT(folded, 20);
}

} // namespace
