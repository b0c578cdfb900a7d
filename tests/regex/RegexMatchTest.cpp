// The matcher: results and captures by feature, the state that survives
// backtracking, the limits of one match, and the small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/regex/RegexLimitsSupport.h"
#include "tests/regex/RegexTestSupport.h"
#include "regex/RegexByteCode.h"
#include "regex/RegexCharClass.h"
#include "regex/RegexMatch.h"
#include "core/platform/FBL_Platform.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t kFold = kRegexIgnoreCase;

struct MatchCase {
    std::string pattern;
    std::string text;
    int32_t pos;
    int32_t expected;      // bytes matched, -1 or -2
    const char* captures;  // registers 1.. as "start-end" or "-", blank-separated; nullptr: not checked
    uint32_t options = 0;
    bool upper = false;    // the upper-casing translate table is installed
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" at " << c.pos << " of \"" << c.text << '"';
}

std::string Captures(const RegexRegisters& regs, int32_t count) {
    std::string out;
    for (int32_t r = 1; r < count; ++r) {
        if (!out.empty()) out += ' ';
        if (regs.mStarts[r] < 0) out += '-';
        else out += std::to_string(regs.mStarts[r]) + '-' + std::to_string(regs.mEnds[r]);
    }
    return out;
}

class RegexMatchCases : public ::testing::TestWithParam<MatchCase> {};

// Every case is matched twice on the same record: the code the first match
// rewrote, and the counts it left, must give the same result again.
TEST_P(RegexMatchCases, MatchesAndCaptures) {
    const MatchCase& c = GetParam();
    ScopedTranslate translate(c.upper ? UpperTable() : nullptr);
    CompiledPattern p(c.pattern, c.options);
    ASSERT_EQ(p.Error(), nullptr) << p.Error();
    RegexRegisters regs{};
    const int32_t size = static_cast<int32_t>(c.text.size());
    EXPECT_EQ(RegexMatch(&p.Record(), c.text.data(), size, c.pos, &regs), c.expected);
    if (c.expected >= 0) {
        EXPECT_EQ(regs.mStarts[0], c.pos);
        EXPECT_EQ(regs.mEnds[0], c.pos + c.expected);
        if (c.captures) {
            EXPECT_EQ(Captures(regs, p->mRegisterCount), c.captures);
        }
    }
    EXPECT_EQ(RegexMatch(&p.Record(), c.text.data(), size, c.pos, nullptr), c.expected) << "second match";
    RegexFreeRegisters(&regs);
}

const MatchCase kLiteralsAndClasses[] = {
    {"abc", "abc", 0, 3, ""},
    {"abc", "abd", 0, -1, nullptr},
    {"abc", "ab", 0, -1, nullptr},
    {"abc", "xabc", 1, 3, ""},
    {"a\0b"s, "a\0b"s, 0, 3, ""},
    {"\\x41\\0101", "AA", 0, 2, ""},
    {"\xff"s, "\xff"s, 0, 1, ""},
    {"[a-c]x", "bx", 0, 2, ""},
    {"[^a-c]", "d", 0, 1, ""},
    {"[^a-c]", "a", 0, -1, nullptr},
    {"[^\\n]", "\n", 0, -1, nullptr},
    {"[]a]+", "]a]b", 0, 3, ""},
    {"\\d+", "123a", 0, 3, ""},
    {"\\D", "7", 0, -1, nullptr},
    {"\\s\\S", " x", 0, 2, ""},
    {"\\s", "\v", 0, -1, nullptr},
    {"\\w\\W", "_-", 0, 2, ""},
    {"\\w", "\xe9", 0, 1, ""},  // a letter in both native character sets
    {".", "\n", 0, -1, nullptr},
    {"(?p).", "\n", 0, 1, ""},
    {"(?p:.)(?-p).", "\n\n", 0, -1, nullptr},
    // The empty pattern matches empty anywhere in the text, and nowhere else.
    {"", "abc", 1, 0, ""},
    {"", "abc", 3, 0, ""},
    {"", "abc", 4, -1, nullptr},
    {"", "abc", -1, -1, nullptr},
    {"a", "", 0, -1, nullptr},
};
INSTANTIATE_TEST_SUITE_P(LiteralsAndClasses, RegexMatchCases, ::testing::ValuesIn(kLiteralsAndClasses));

const MatchCase kAnchorsAndLines[] = {
    {"$", "ab\n", 2, 0, ""},
    {"$", "ab\n", 3, -1, nullptr},
    {"$", "ab", 2, 0, ""},
    {"$", "", 0, 0, ""},
    {"a$", "a\nb", 0, 1, ""},
    {"^", "a\nb", 0, 0, ""},
    {"^", "a\nb", 2, 0, ""},
    {"^", "a\nb", 1, -1, nullptr},
    {"^", "a\n", 2, -1, nullptr},
    {"^", "", 0, 0, ""},
    {"a\\Z", "a", 0, 1, ""},
    {"a\\Z", "a\n", 0, 1, ""},
    {"a\\Z", "a\nb", 0, -1, nullptr},
    {"\\Z", "", 0, 0, ""},
    {"a\\z", "a", 0, 1, ""},
    {"a\\z", "a\n", 0, -1, nullptr},
    {"\\Aa", "aa", 0, 1, ""},
    {"\\Aa", "aa", 1, -1, nullptr},
    {"\\bfoo\\b", "a foo b", 2, 3, ""},
    {"\\bfoo\\b", "afoo", 1, -1, nullptr},
    {"\\bfoo", "foo", 0, 3, ""},
    // A byte of 0x80 or above before a position counts as a word character.
    {"\\bfoo", "\x80" "foo", 1, -1, nullptr},
    {"\\<foo", "\x80" "foo", 1, -1, nullptr},
    {"\\<foo\\>", "foo", 0, 3, ""},
    {"foo\\>", "foob", 0, -1, nullptr},
    {"foo\\>", "foo!", 0, 3, ""},
    {"\\B", "ab", 1, 0, ""},
    {"\\B", "a b", 1, -1, nullptr},
    {"\\b", "", 0, -1, nullptr},
    {"\\B", "", 0, 0, ""},
};
INSTANTIATE_TEST_SUITE_P(AnchorsAndLines, RegexMatchCases, ::testing::ValuesIn(kAnchorsAndLines));

const MatchCase kQuantifiers[] = {
    {"a*", "aaa", 0, 3, ""},
    {"a*?", "aaa", 0, 0, ""},
    {"a+?b", "aaab", 0, 4, ""},
    {"a+", "", 0, -1, nullptr},
    {"a?b", "b", 0, 1, ""},
    {"a??b", "ab", 0, 2, ""},
    {"x*", "", 0, 0, ""},
    {"x*y*z", "z", 0, 1, ""},
    {"a*a", "aaa", 0, 3, ""},
    {"a*b", "aaab", 0, 4, ""},
    // The loop may give back a byte that the escaped literal after it needs.
    {"a*\\x61", "aa", 0, 2, ""},
    {"(a|ab)c", "abc", 0, 3, "0-2"},
    {"(a*)*b", "aab", 0, 3, nullptr},
    {"(a*)+$", "aa", 0, 2, nullptr},
    {".*b", "aabab", 0, 5, ""},
    {".*?b", "aabab", 0, 3, ""},
    {"(.*)x", "axbx", 0, 4, "0-3"},
    {"a.*", "ab\ncd", 0, 2, ""},
    {"(?p)a.*", "ab\ncd", 0, 5, ""},
    {".+", "", 0, -1, nullptr},
    {"[a-z]*9", "abc9", 0, 4, ""},
    {"[a-z]*9", "abc 9", 0, -1, nullptr},
    {"(?:a|b)*c", "ababc", 0, 5, ""},
    {"(?:a|b)*?c", "ababc", 0, 5, ""},
    {"(?:a|)*b", "aab", 0, 3, ""},
    {"(?:ab|a)*b", "abab", 0, 4, ""},
    {"(?:ab|a)*?b", "aab", 0, 3, ""},
    // Empty alternatives side by side in a loop.
    {"(?:(?:a|)(?:b|))*c", "c", 0, 1, ""},
    {"(?:(?:a|)(?:b|))*c", "abbac", 0, 5, ""},
    {"((a)|b)+", "ab", 0, 2, "1-2 0-1"},
    // An alternative that matches empty ends an iteration that did not.
    {"(?:x(?:|a))*y", "xxy", 0, 3, ""},
    {"(?:x(?:|a))*?y", "xxy", 0, 3, ""},
    // Loops over alternatives at the end of the pattern.
    {"(?:a|)*", "aab", 0, 2, ""},
    {"(?:ab|a)*", "aab", 0, 3, ""},
    {"(?:a|)+", "b", 0, 0, ""},
    {"(?:(?:a|)(?:b|)){2,4}c", "abc", 0, 3, ""},
    {"(?:(?:a|)(?:b|)){2,4}?c", "abc", 0, 3, ""},
};
INSTANTIATE_TEST_SUITE_P(GreedyAndLazy, RegexMatchCases, ::testing::ValuesIn(kQuantifiers));

const MatchCase kCountedLoops[] = {
    // A repeated atom of two anychars is a loop over pairs, not a run of ".".
    {".{2}*", "aaa", 0, 2, ""},
    {".{2}*x", "aaax", 0, -1, nullptr},
    {"(.)*", "abc", 0, 3, "2-3"},
    {"a{2,3}", "aaaa", 0, 3, ""},
    {"a{2,3}", "a", 0, -1, nullptr},
    {"a{2,3}?", "aaaa", 0, 2, ""},
    {"a{1,3}?b", "aaab", 0, 4, ""},
    {"a{2,}", "aaaaa", 0, 5, ""},
    {"a{0,2}b", "aab", 0, 3, ""},
    {"a{0}b", "ab", 0, -1, nullptr},
    {"a{0}b", "ab", 1, 1, ""},
    {"(ab){3}", "abababab", 0, 6, "4-6"},
    {"(ab){3}", "abab", 0, -1, nullptr},
    {"(a{2}){2}", "aaaa", 0, 4, "2-4"},
    {"(a|b){2,3}c", "abbc", 0, 4, "2-3"},
    {"(?:a{1,2}){2}b", "aaab", 0, 4, ""},
    // Backtracking into an earlier iteration restores the loop's counts:
    // 'ab' then 'a' is found after 'a' then 'a' failed to reach the 'c'.
    {"(?:a|ab){2}c", "abac", 0, 4, ""},
    {"(?:a|ab){2,3}?c", "abac", 0, 4, ""},
    {"(?:x(?:a|ab){2}y|xa)", "xaby", 0, 2, ""},
    {"(?:(?:a|ab){2}z){2}", "aabzabaz", 0, 8, ""},
    // An inner loop that ends at the end of a counted loop: a point that
    // resumes there goes on with the counted loop.
    {"c*{1,2}", "ccb", 0, 2, ""},
    {"a?{2,}", "a", 0, 1, ""},
    {"(?:a|b)*{2}c", "abc", 0, 3, ""},
};
INSTANTIATE_TEST_SUITE_P(CountedLoops, RegexMatchCases, ::testing::ValuesIn(kCountedLoops));

const MatchCase kGroupsAndReferences[] = {
    {"(a)\\1", "aa", 0, 2, "0-1"},
    {"(a)\\1", "ab", 0, -1, nullptr},
    {"(a)\\1", "aA", 0, -1, nullptr},
    // A reference to a group still open matches empty.
    {"(a\\1)", "a", 0, 1, "0-1"},
    {"(a)|b", "b", 0, 1, "-"},
    {"(a)|(b)", "b", 0, 1, "- 0-1"},
    // A group that closed inside an abandoned alternative is unset again.
    {"(a)x|ay", "ay", 0, 2, "-"},
    {"(a)(b)?", "a", 0, 1, "0-1 -"},
    {"(a*)b\\1", "aabaa", 0, 5, "0-2"},
    {"(a*)b\\1", "aaba", 0, -1, nullptr},
    {"(a*)b\\1", "aaba", 1, 3, "1-2"},
    {"(?:(a)(?:b))+", "abab", 0, 4, "2-3"},
    {"((a)(b))", "ab", 0, 2, "0-2 0-1 1-2"},
    // A reference to a group that has not matched matches empty.
    {"(a)?\\1b", "b", 0, 1, "-"},
};
INSTANTIATE_TEST_SUITE_P(GroupsAndReferences, RegexMatchCases, ::testing::ValuesIn(kGroupsAndReferences));

const MatchCase kLookAhead[] = {
    {"(?=ab)a", "ab", 0, 1, ""},
    {"(?=ab)a", "ac", 0, -1, nullptr},
    {"(?!ab)a", "ac", 0, 1, ""},
    {"(?!ab)a", "ab", 0, -1, nullptr},
    {"(?!)", "", 0, -1, nullptr},
    {"(?=)", "", 0, 0, ""},
    // Well past the 255 words a fixed look-ahead stack would allow.
    {"a*(?=b)", std::string(70, 'a') + "b", 0, 70, ""},
    {"a*(?!b)", std::string(70, 'a') + "b", 0, 69, ""},
    {"(?:a|b)*(?=c)", std::string(2000, 'a') + "c", 0, 2000, ""},
    {"(?=.*z)a", "a" + std::string(1000, 'x') + "z", 0, 1, ""},
    {"(?=(a+))", "aaa", 0, 0, "0-3"},
    {"(?!(a))b", "b", 0, 1, "-"},
    {"(?=a(?=b))ab", "ab", 0, 2, ""},
    {"(?=a(?!b))a", "ab", 0, -1, nullptr},
    {"(?:(?=a)a)*b", "aaab", 0, 4, ""},
    {"(?:(?!b).)*", "aab", 0, 2, ""},
    {"(?:x|(?=y))y", "y", 0, 1, ""},
};
INSTANTIATE_TEST_SUITE_P(LookAhead, RegexMatchCases, ::testing::ValuesIn(kLookAhead));

const MatchCase kCaseFolding[] = {
    {"abc", "ABC", 0, 3, "", kFold, true},
    {"abc", "aBc", 0, 3, "", kFold, true},
    {"abc", "ABC", 0, -1, nullptr, 0, true},
    // An escaped byte is compared exactly.
    {"\\x61", "A", 0, -1, nullptr, kFold, true},
    {"\\x61", "a", 0, 1, "", kFold, true},
    {"[a-z]+", "ABC", 0, 3, "", kFold, true},
    {"(?i)[^a]", "A", 0, -1, nullptr, 0, true},
    {"(a)\\1", "aA", 0, 2, "0-1", kFold, true},
    {"(?i)a(?-i)b", "Ab", 0, 2, "", 0, true},
    {"(?i)a(?-i)b", "AB", 0, -1, nullptr, 0, true},
    {"(?i:a)b", "AB", 0, -1, nullptr, 0, true},
    // Backtracking out of a group restores the flags its options set.
    {"(?:(?i)a)?b", "b", 0, 1, "", 0, true},
    {"(?:(?i)a)?b", "B", 0, -1, nullptr, 0, true},
    {"(?:(?i)a)?b", "Ab", 0, 2, "", 0, true},
    {"(?:(?p)a)?.", "\n", 0, -1, nullptr},
    {"(?:(?p)a)?.", "a\n", 0, 1, ""},
    {"(?:(?i)a|x)b", "xB", 0, -1, nullptr, 0, true},
    // The loop gives back an exact 'a' for the folded 'A' after it.
    {"(?i)\\x61*A", "aa", 0, 2, "", 0, true},
    {"(?i)a*\\x41", "AA", 0, 2, "", 0, true},
    // Without a table, folding changes nothing.
    {"abc", "ABC", 0, -1, nullptr, kFold, false},
};
INSTANTIATE_TEST_SUITE_P(CaseFolding, RegexMatchCases, ::testing::ValuesIn(kCaseFolding));

// The folding table the search formula installs: every byte but 255
// upper-cased with the system's text upper-casing for the native set.
const uint8_t* NativeFoldTable() {
    static uint8_t table[256];
    static bool built = false;
    if (!built) {
        char upper[256];
        for (int32_t i = 0; i < 256; ++i) upper[i] = static_cast<char>(i);
        FBL_UppercaseText(upper, 255);
        for (int32_t i = 0; i < 256; ++i) {
            const uint8_t u = static_cast<uint8_t>(upper[i]);
            table[i] = i == 0 ? 0 : (u == 0 ? static_cast<uint8_t>(i) : u);
        }
        built = true;
    }
    return table;
}

// Alternatives and loop bodies whose first op fails at once are passed over
// without a failure point: the result and the groups are those of trying
// them.
const MatchCase kPassedOver[] = {
    {"(ab|ac)d", "acd", 0, 3, "0-2"},
    {"(ab)x|(ac)y", "acy", 0, 3, "- 0-2"},
    {"(ab)x|(ab)y", "aby", 0, 3, "- 0-2"},
    {"(a)x|ay", "ay", 0, 2, "-"},
    {"(apple|banana|cherry)", "banana", 0, 6, "0-6"},
    {"(apple|banana|cherry)", "bananx", 0, -1, nullptr},
    {"(apple|apples)s", "apples", 0, 6, "0-5"},
    {"(abc|ab)", "ab", 0, 2, "0-2"},
    {"x(abc)*y", "xabcaby", 0, -1, nullptr},
    {"x(abc)*y", "xabcy", 0, 5, "1-4"},
    {"([ab]|c)+d", "abcd", 0, 4, "2-3"},
    {"(.|\\n)b", "\nb", 0, 2, "0-1"},
    {"(?i:ab|ac)", "AC", 0, 2, nullptr, 0, true},
    {"(AB|AC)", "ac", 0, 2, "0-2", kFold, true},
    {"(\\x61b|ac)", "Ab", 0, -1, nullptr, kFold, true},
    {"(\\x61b|ac)", "ab", 0, 2, "0-2", kFold, true},
};
INSTANTIATE_TEST_SUITE_P(PassedOver, RegexMatchCases, ::testing::ValuesIn(kPassedOver));

// Accented letters fold through the native character set of the machine:
// e acute and E acute are 0xE9 and 0xC9 in code page 1252, 0x8E and 0x83
// in Mac OS Roman.
TEST(RegexMatchFolding, NativeLettersFold) {
    const bool mac = kRegexNativeCharset == RegexCharset::kMacRoman;
    const std::string lower = mac ? "\x8e" : "\xe9";
    const std::string upper = mac ? "\x83" : "\xc9";
    ScopedTranslate translate(NativeFoldTable());
    CompiledPattern folded("caf" + lower, kFold);
    ASSERT_EQ(folded.Error(), nullptr);
    EXPECT_EQ(RegexMatch(&folded.Record(), ("CAF" + upper).data(), 4, 0, nullptr), 4);
    EXPECT_EQ(RegexMatch(&folded.Record(), ("caf" + lower).data(), 4, 0, nullptr), 4);
    CompiledPattern exact("caf" + lower);
    ASSERT_EQ(exact.Error(), nullptr);
    EXPECT_EQ(RegexMatch(&exact.Record(), ("caf" + upper).data(), 4, 0, nullptr), -1);
}

struct LimitCase {
    const char* name;
    std::string pattern;
    std::string text;
    RegexMatchLimits limits;
    int32_t expected;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class RegexMatchLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RegexMatchLimitCases, ReachedLimitIsAnError) {
    const LimitCase& c = GetParam();
    ScopedLimits limits(c.limits);
    CompiledPattern p(c.pattern);
    ASSERT_EQ(p.Error(), nullptr);
    EXPECT_EQ(RegexMatch(&p.Record(), c.text.data(), static_cast<int32_t>(c.text.size()), 0, nullptr), c.expected);
}

constexpr int64_t kManySteps = int64_t{1} << 40;

const LimitCase kLimits[] = {
    // Exponential backtracking stops at the step limit...
    {"StepsExhausted", "(a|a)*b", std::string(40, 'a'), {1 << 20, 100000}, -2},
    // ...where a pattern that needs few steps still matches.
    {"StepsEnough", "(a|a)*b", "aab", {1 << 20, 100000}, 3},
    // One point per character: a long run fills a small stack.
    {"StackExhausted", ".*x", std::string(5000, 'a'), {4096, kManySteps}, -2},
    {"StackEnough", ".*x", std::string(500, 'a') + "x", {4096, kManySteps}, 501},
    {"LookAheadAtDepth", "a*(?=b)", std::string(5000, 'a'), {4096, kManySteps}, -2},
    // Counted loops write their counts through the trail, which the same
    // limit bounds.
    {"CountedLoopsExhausted", "(?:(?:a|b){2,3})*c", std::string(3000, 'a'), {2048, kManySteps}, -2},
    // The default limits let long texts through.
    {"LongLookAhead", "a*(?=b)", std::string(100000, 'a') + "b", kRegexDefaultMatchLimits, 100000},
    {"LongRun", "(.*)x", std::string(100000, 'a') + "x", kRegexDefaultMatchLimits, 100001},
};
INSTANTIATE_TEST_SUITE_P(Limits, RegexMatchLimitCases, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed compile leaves a record that matches as the empty pattern.
TEST(RegexMatchRecord, FailedCompileMatchesEmpty) {
    CompiledPattern p("a(");
    ASSERT_NE(p.Error(), nullptr);
    RegexRegisters regs{};
    EXPECT_EQ(RegexMatch(&p.Record(), "xyz", 3, 2, &regs), 0);
    EXPECT_EQ(regs.mStarts[0], 2);
    EXPECT_EQ(regs.mEnds[0], 2);
    RegexFreeRegisters(&regs);
}

// Registers of the last match stay in the record's work arrays; a new match
// starts with every register unset.
TEST(RegexMatchRecord, EachMatchStartsUnset) {
    CompiledPattern p("(a)?b");
    ASSERT_EQ(p.Error(), nullptr);
    RegexRegisters regs{};
    ASSERT_EQ(RegexMatch(&p.Record(), "ab", 2, 0, &regs), 2);
    EXPECT_EQ(Captures(regs, 2), "0-1");
    ASSERT_EQ(RegexMatch(&p.Record(), "ab", 2, 1, &regs), 1);
    EXPECT_EQ(Captures(regs, 2), "-");
    RegexFreeRegisters(&regs);
}

TEST(RegexMatchRecord, ManyGroups) {
    std::string pattern;
    for (int32_t i = 0; i < 253; ++i) pattern += "(a)";
    CompiledPattern p(pattern + "|b");
    ASSERT_EQ(p.Error(), nullptr);
    RegexRegisters regs{};
    const std::string text(253, 'a');
    ASSERT_EQ(RegexMatch(&p.Record(), text.data(), 253, 0, &regs), 253);
    EXPECT_EQ(regs.mCount, 254);
    EXPECT_EQ(regs.mStarts[253], 252);
    EXPECT_EQ(regs.mEnds[253], 253);
    ASSERT_EQ(RegexMatch(&p.Record(), "b", 1, 0, &regs), 1);
    EXPECT_EQ(regs.mStarts[1], -1);
    EXPECT_EQ(regs.mStarts[253], -1);
    RegexFreeRegisters(&regs);
}

struct AllocCase {
    int32_t capacityBefore;  // 0: a fresh record
    int32_t n;
    int32_t capacityAfter;
};

TEST(RegexMatchRegisters, AllocGrowsAndClears) {
    const AllocCase cases[] = {
        {0, 0, 10}, {0, 3, 10}, {0, 12, 12}, {10, 5, 10}, {10, 11, 11}, {20, 11, 20},
    };
    for (const AllocCase& c : cases) {
        RegexRegisters regs{};
        if (c.capacityBefore > 0) {
            ASSERT_TRUE(RegexAllocRegisters(&regs, c.capacityBefore));
            for (int32_t i = 0; i < regs.mCapacity; ++i) regs.mStarts[i] = regs.mEnds[i] = 7;
        }
        ASSERT_TRUE(RegexAllocRegisters(&regs, c.n));
        EXPECT_EQ(regs.mCount, c.n);
        EXPECT_EQ(regs.mCapacity, c.capacityAfter) << c.capacityBefore << " " << c.n;
        for (int32_t i = 0; i < (c.n > 10 ? c.n : 10); ++i) {
            EXPECT_EQ(regs.mStarts[i], -1);
            EXPECT_EQ(regs.mEnds[i], -1);
        }
        RegexFreeRegisters(&regs);
        EXPECT_EQ(regs.mCapacity, 0);
        EXPECT_EQ(regs.mStarts, nullptr);
    }
    RegexFreeRegisters(nullptr);
}

TEST(RegexMatchHelpers, ClassMemberReadsOnlyTheBitmap) {
    // Bitmap of 2 bytes: characters 0-15; bits set for 1 and 9.
    const uint8_t operand[] = {2, 0x02, 0x02, 0, 0};
    EXPECT_TRUE(RegexClassMember(1, operand));
    EXPECT_TRUE(RegexClassMember(9, operand));
    EXPECT_FALSE(RegexClassMember(0, operand));
    EXPECT_FALSE(RegexClassMember(17, operand));
    EXPECT_FALSE(RegexClassMember(255, operand));
    const uint8_t empty[] = {0, 0, 0};
    EXPECT_FALSE(RegexClassMember('a', empty));
}

TEST(RegexMatchHelpers, FoldCompare) {
    const uint8_t a[] = "abC";
    const uint8_t b[] = "ABc";
    EXPECT_EQ(RegexFoldCompare(a, b, 3), 1);
    EXPECT_EQ(RegexFoldCompare(a, a, 3), 0);
    ScopedTranslate translate(UpperTable());
    EXPECT_EQ(RegexFoldCompare(a, b, 3), 0);
    EXPECT_EQ(RegexFoldCompare(a, reinterpret_cast<const uint8_t*>("abd"), 3), 1);
    EXPECT_EQ(RegexFoldCompare(a, b, 0), 0);
}

// maybe_finalize_jump and push_dummy_failure rewrite themselves once; a
// second record compiled from the same pattern, matched in another order,
// ends with the same code.
TEST(RegexMatchRecord, RewritesDependOnlyOnTheCode) {
    const std::string pattern = "(?:(?:a|b)x*)*y";
    CompiledPattern first(pattern);
    CompiledPattern second(pattern);
    ASSERT_EQ(first.Error(), nullptr);
    ASSERT_EQ(first->mUsed, second->mUsed);
    const char* texts[] = {"y", "axbxxy", "bq", "abxy"};
    for (const char* t : texts) RegexMatch(&first.Record(), t, static_cast<int32_t>(std::strlen(t)), 0, nullptr);
    for (int32_t i = 3; i >= 0; --i)
        RegexMatch(&second.Record(), texts[i], static_cast<int32_t>(std::strlen(texts[i])), 0, nullptr);
    EXPECT_EQ(std::memcmp(first->mBuffer, second->mBuffer, static_cast<size_t>(first->mUsed)), 0);
    for (const char* t : texts) {
        const int32_t n = static_cast<int32_t>(std::strlen(t));
        EXPECT_EQ(RegexMatch(&first.Record(), t, n, 0, nullptr), RegexMatch(&second.Record(), t, n, 0, nullptr)) << t;
    }
}

} // namespace
