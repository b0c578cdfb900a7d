// The search and its accelerators: results by feature, each checked against
// trying the matcher at every position in turn; the first-character map;
// the required-literal searches; what the search rejects without matching.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/regex/RegexLimitsSupport.h"
#include "tests/regex/RegexTestSupport.h"
#include "regex/RegexByteCode.h"
#include "regex/RegexSearch.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t kFold = kRegexIgnoreCase;

// The first position, in the order the range gives, at which the matcher
// alone succeeds; -2 when it reports its limit first.
int32_t SearchByMatching(const std::string& pattern, uint32_t options, const std::string& text, int32_t start,
                         int32_t range) {
    CompiledPattern p(pattern, options);
    const int32_t size = static_cast<int32_t>(text.size());
    if (start < 0 || start > size) return -1;
    if (range > size - start) range = size - start;
    if (range < -start) range = -start;
    const int32_t step = range >= 0 ? 1 : -1;
    for (int32_t pos = start;; pos += step) {
        const int32_t length = RegexMatch(&p.Record(), text.data(), size, pos, nullptr);
        if (length >= 0) return pos;
        if (length == kRegexMatchTooComplex) return length;
        if (pos == start + range) return -1;
    }
}

struct SearchCase {
    std::string pattern;
    std::string text;
    int32_t start;
    int32_t range;
    int32_t expected;
    uint32_t options = 0;
    bool upper = false;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << '"' << c.pattern << "\" in \"" << c.text << "\" from " << c.start << " by " << c.range;
}

class RegexSearchCases : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearchCases, FindsTheFirstMatch) {
    const SearchCase& c = GetParam();
    ScopedTranslate translate(c.upper ? UpperTable() : nullptr);
    CompiledPattern p(c.pattern, c.options);
    ASSERT_EQ(p.Error(), nullptr) << p.Error();
    const int32_t size = static_cast<int32_t>(c.text.size());
    EXPECT_EQ(RegexSearch(&p.Record(), c.text.data(), size, c.start, c.range, nullptr), c.expected);
    // Again, with the map computed and the code rewritten by the first search.
    EXPECT_EQ(RegexSearch(&p.Record(), c.text.data(), size, c.start, c.range, nullptr), c.expected);
    EXPECT_EQ(SearchByMatching(c.pattern, c.options, c.text, c.start, c.range), c.expected);
}

const SearchCase kRanges[] = {
    {"x*", "", 0, 0, 0},
    {"x", "", 0, 0, -1},
    {"x*", "", 1, 0, -1},
    {"", "ab", 2, 0, 2},
    {"", "ab", 3, 0, -1},
    {"", "ab", -1, 5, -1},
    // A range of 0 tries only the start.
    {"b", "ab", 0, 0, -1},
    {"b", "ab", 1, 0, 1},
    // Ranges are clipped to the text.
    {"b", "ab", 0, 100, 1},
    {"a", "ab", 1, -100, 0},
    {"b", "ab", 0, -100, -1},
    // Backward searches.
    {"a", "aba", 3, -3, 2},
    {"b", "abab", 4, -4, 3},
    {"^a", "a\na", 3, -3, 2},
    {"^a", "a\nxa", 4, -4, 0},
    {"a\\z", "aa", 2, -2, 1},
};
INSTANTIATE_TEST_SUITE_P(Ranges, RegexSearchCases, ::testing::ValuesIn(kRanges));

const SearchCase kAnchors[] = {
    {"^b", "a\nb", 0, 3, 2},
    {"^b", "a\nxb\nb", 0, 6, 5},
    {"^$", "a\n\nb", 0, 4, 2},
    {"^", "a\n", 1, 1, -1},
    {"\\Aab", "xab", 0, 3, -1},
    {"\\Aab", "abx", 0, 3, 0},
    {"\\Aab", "ab", 1, 1, -1},
    {"$", "ab\nc", 0, 4, 2},
    {"x?$", "ab", 0, 2, 2},
    {"(?p)a.b|$", "", 0, 0, 0},
    {"(?p)a.b|$", "ab", 0, 2, 2},
    {"\\bab", "cab ab", 0, 6, 4},
    // A leading loop to the end of the line is tried at line starts.
    {".*b", "aa\nab", 0, 5, 3},
    {"(.*)b", "aa\nab", 0, 5, 3},
    {".*b", "aa\naa", 0, 5, -1},
    // ...and at the end after a final newline, where it can match empty.
    {".*\\z", "ab\n", 0, 3, 3},
    {".*$", "ab\n", 0, 3, 0},
    // A leading alternative of one character is not a loop to the line's end.
    {"(.|xy)$", "abc", 0, 3, 2},
    {".|x", "\nab", 0, 3, 1},
    // A back reference to the leading group: a later start is no part of
    // an earlier one.
    {"(.*)\\1x", "zaax", 0, 4, 1},
};
INSTANTIATE_TEST_SUITE_P(Anchors, RegexSearchCases, ::testing::ValuesIn(kAnchors));

const SearchCase kAccelerators[] = {
    // The required literal.
    {"abc", "xxabc", 0, 5, 2},
    {"abc", "xxabd", 0, 5, -1},
    {"abc", "xxabc", 0, 1000, 2},
    {"abc", "xxabc", 2, 0, 2},
    {"abc", "ab", 0, 2, -1},
    // Found past the end of the range: no match in the range.
    {"abc", "xxabc", 0, 1, -1},
    {"abc", "abcxxabc", 1, 3, -1},
    {"abc", "abcxxabc", 1, 4, 5},
    {"abcab", "abcaabcab", 0, 9, 4},
    {"(ab)c", "xabababc", 0, 8, 5},
    {"ab*c", "xabbbc", 0, 6, 1},
    {"abc", "xxABC", 0, 5, 2, kFold, true},
    {"\\x61b", "xxab", 0, 4, 2},
    {"\\x61b", "xAB ab", 0, 6, 4, kFold, true},
    {"a\\x62c", "abx abc", 0, 7, 4},
    // The first-character map.
    {"a|b|c", "xxc", 0, 3, 2},
    {"[0-9]+", "ab 12", 0, 5, 3},
    {"(?i)abc", "xABc", 0, 4, 1, 0, true},
    {"b|(?i:a)", "b", 0, 1, 0, 0, true},
    {"b|(?i:a)", "xA", 0, 2, 1, 0, true},
    {"b|(?i:a)", "xa", 0, 2, 1, 0, true},
    {"(?i:a)|b", "xb", 0, 2, 1, 0, true},
    {"(?i:a)|b", "xB", 0, 2, -1, 0, true},
    {"[^a]", "aaAb", 0, 4, 3, kFold, true},
    // A required literal whose search translates once a casefold_on is seen.
    {"ab(?i)c", "xabc", 0, 4, 1, 0, true},
    {"ab(?i)c", "xabC", 0, 4, 1, 0, true},
    {"ab(?i)c", "xABc", 0, 4, -1, 0, true},
    // The leading class loop is not retried inside the run it consumed.
    {"[a-z]*9", "abc9", 0, 4, 0},
    {"[a-z]*9", "abc 9", 0, 5, 4},
    {"[a-z]+9", "ab-b9", 0, 5, 3},
    {"[^ ]*x", "ab cx", 0, 5, 3},
    {"[A-Z]*(?i:x)?a", "Qzab", 0, 4, 2, 0, true},
    {"([a-z]*)\\1x", "abbx", 0, 4, 1},
};
INSTANTIATE_TEST_SUITE_P(Accelerators, RegexSearchCases, ::testing::ValuesIn(kAccelerators));

std::string Members(const uint8_t* map) {
    std::string out;
    for (int32_t c = 0; c < 256; ++c)
        if (map[c]) out += static_cast<char>(c);
    return out;
}

std::string AllBut(const std::string& excluded) {
    std::string out;
    for (int32_t c = 0; c < 256; ++c)
        if (excluded.find(static_cast<char>(c)) == std::string::npos) out += static_cast<char>(c);
    return out;
}

struct MapCase {
    std::string pattern;
    uint32_t options;
    bool upper;
    std::string members;  // in byte order
    uint8_t canBeNull;
    bool foldSeen;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class RegexFastmapCases : public ::testing::TestWithParam<MapCase> {};

TEST_P(RegexFastmapCases, MapAndEmptyMatches) {
    const MapCase& c = GetParam();
    ScopedTranslate translate(c.upper ? UpperTable() : nullptr);
    CompiledPattern p(c.pattern, c.options);
    ASSERT_EQ(p.Error(), nullptr) << p.Error();
    RegexCompileFastmap(&p.Record());
    EXPECT_EQ(p->mFastmapAccurate, 1);
    if (c.canBeNull != 1) {
        EXPECT_EQ(Members(p->mFastmap), c.members);
    }
    EXPECT_EQ(p->mCanBeNull, c.canBeNull);
    EXPECT_EQ((p->mOptions & kRegexCaseFoldSeen) != 0, c.foldSeen);
}

const MapCase kMaps[] = {
    {"abc", 0, false, "a", 0, false},
    {"a|b", 0, false, "ab", 0, false},
    {"a*b", 0, false, "ab", 0, false},
    {"a+b", 0, false, "a", 0, false},
    {"a*", 0, false, "", 1, false},
    {"", 0, false, "", 1, false},
    {"[a-c]x", 0, false, "abc", 0, false},
    {"[^a]", 0, false, AllBut("a"), 0, false},
    {".", 0, false, AllBut("\n"), 0, false},
    {".*", 0, false, "", 1, false},
    {"(?p).", 0, false, AllBut(""), 0, false},
    {"$", 0, false, "\n", 2, false},
    {"x?$", 0, false, "\nx", 2, false},
    {"(?p)$", 0, false, "\n", 2, false},
    {"\\d|-", 0, false, "-0123456789", 0, false},
    {"(?=a)b", 0, false, "a", 0, false},
    {"(?!a)b", 0, false, "ab", 0, false},
    {"\\Bx|^y", 0, false, "xy", 0, false},
    {"a{0,2}b", 0, false, "ab", 0, false},
    {"(ab){2}", 0, false, "a", 0, false},
    {"x?\\z", 0, false, "", 1, false},
    {"(a*)\\1b", 0, false, "", 1, false},
    {"\\x61|\\n", 0, false, "\na", 0, false},
    // Under folding the map is keyed by folded bytes.
    {"abc", kFold, true, "A", 0, false},
    {"\\x61", kFold, true, "A", 0, false},
    {"[^a]", kFold, true, AllBut("Aabcdefghijklmnopqrstuvwxyz"), 0, false},
    {"(?i)abc", 0, true, "A", 0, true},
    {"b|(?i:a)", 0, true, "AB", 0, true},
    // A casefold_on after the first character does not make the search translate.
    {"x(?i)a", 0, true, "x", 0, false},
    // Without a table nothing is translated.
    {"(?i)abc", 0, false, "a", 0, true},
};
INSTANTIATE_TEST_SUITE_P(Patterns, RegexFastmapCases, ::testing::ValuesIn(kMaps));

// Empty groups side by side join their paths again and again; the map is
// found in one pass over them, and skips to the one place worth matching
// (matching at the others, with every way through the groups, would reach
// the limit).
TEST(RegexSearchFastmap, MapWalkIsLinear) {
    std::string pattern;
    for (int32_t i = 0; i < 40; ++i) pattern += "(?:|)";
    CompiledPattern p(pattern + "z");
    ASSERT_EQ(p.Error(), nullptr);
    ScopedLimits limits({1 << 20, 100000});
    EXPECT_EQ(RegexMatch(&p.Record(), "xxz", 3, 0, nullptr), -2);
    EXPECT_EQ(RegexSearch(&p.Record(), "xxz", 3, 0, 3, nullptr), 2);
    EXPECT_EQ(Members(p->mFastmap), "z");
}

// The map is computed at the first search and kept; the bit that says the
// search translates stays set.
TEST(RegexSearchFastmap, ComputedOnceAtTheFirstSearch) {
    ScopedTranslate translate(UpperTable());
    CompiledPattern p("(?i)abc");
    ASSERT_EQ(p.Error(), nullptr);
    EXPECT_EQ(p->mOptions & kRegexCaseFoldSeen, 0u);
    EXPECT_EQ(RegexSearch(&p.Record(), "xaBc", 4, 0, 4, nullptr), 1);
    EXPECT_EQ(p->mFastmapAccurate, 1);
    EXPECT_NE(p->mOptions & kRegexCaseFoldSeen, 0u);
    p->mFastmap['A'] = 0;  // a map the search reads, not recomputes
    EXPECT_EQ(RegexSearch(&p.Record(), "xaBc", 4, 0, 4, nullptr), -1);
    EXPECT_NE(p->mOptions & kRegexCaseFoldSeen, 0u);
}

// A record without a map searches every position.
TEST(RegexSearchFastmap, MapIsOptional) {
    RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    ASSERT_EQ(RegexCompile("[a-z]*9", 7, r), nullptr);
    EXPECT_EQ(RegexSearch(r, "abc 9", 5, 0, 5, nullptr), 4);
    EXPECT_EQ(r->mFastmapAccurate, 0);
    RegexFree(r);
}

// What the search rules out before running the matcher: with no step for
// the matcher, any attempt would report its limit.
TEST(RegexSearchAccelerators, RejectsWithoutMatching) {
    ScopedLimits limits({1 << 20, 0});
    const SearchCase cases[] = {
        {"abc", "xxabd", 0, 5, -1},
        {"abc", "xxabc", 0, 1, -1},
        {"abc", "xxABC", 0, 5, -1},
        {"\\x61bc", "xxAbc", 0, 5, -1, kFold, true},
        {"\\Aab", "ab", 1, 1, -1},
        {"[0-9]", "abcdef", 0, 6, -1},
        {"(?i)x", "abc", 0, 3, -1, 0, true},
    };
    for (const SearchCase& c : cases) {
        ScopedTranslate translate(c.upper ? UpperTable() : nullptr);
        CompiledPattern p(c.pattern, c.options);
        ASSERT_EQ(p.Error(), nullptr);
        EXPECT_EQ(RegexSearch(&p.Record(), c.text.data(), static_cast<int32_t>(c.text.size()), c.start, c.range,
                              nullptr),
                  -1)
            << c.pattern;
    }
}

// A match that reaches the matcher's limits is reported as such, never as
// "no match", however the search is anchored.
TEST(RegexSearchAccelerators, LimitReachedIsReported) {
    ScopedLimits limits({1 << 20, 20000});
    const std::string text(40, 'a');
    const char* patterns[] = {"(a|a)*b", "\\A(a|a)*b", "^(a|a)*b", "a(a|a)*b", "[a-z]*(a|a)*b"};
    for (const char* pattern : patterns) {
        CompiledPattern p(pattern);
        ASSERT_EQ(p.Error(), nullptr);
        EXPECT_EQ(RegexSearch(&p.Record(), text.data(), 40, 0, 40, nullptr), -2) << pattern;
    }
}

TEST(RegexSearchRecord, RegistersReportTheMatchFound) {
    CompiledPattern p("(a+)(b)");
    ASSERT_EQ(p.Error(), nullptr);
    RegexRegisters regs{};
    ASSERT_EQ(RegexSearch(&p.Record(), "xaab", 4, 0, 4, &regs), 1);
    EXPECT_EQ(regs.mStarts[0], 1);
    EXPECT_EQ(regs.mEnds[0], 4);
    EXPECT_EQ(regs.mStarts[1], 1);
    EXPECT_EQ(regs.mEnds[1], 3);
    EXPECT_EQ(regs.mStarts[2], 3);
    EXPECT_EQ(regs.mEnds[2], 4);
    RegexFreeRegisters(&regs);
}

// A pattern that failed to compile searches as the empty pattern.
TEST(RegexSearchRecord, FailedCompileMatchesAtTheStart) {
    CompiledPattern p("ab(");
    ASSERT_NE(p.Error(), nullptr);
    EXPECT_EQ(RegexSearch(&p.Record(), "xyz", 3, 2, 1, nullptr), 2);
    EXPECT_EQ(RegexSearch(&p.Record(), "xyz", 3, 4, 1, nullptr), -1);
}

struct SkipCase {
    std::string literal;
    std::string text;
    bool upper;
    int32_t expected;
};

TEST(RegexSearchLiterals, SkipSearch) {
    const SkipCase cases[] = {
        {"abc", "xxabc", false, 2},   {"abc", "abcabc", false, 0}, {"abc", "ab", false, -1},
        {"abc", "", false, -1},       {"a", "bba", false, 2},      {"aba", "abbaba", false, 3},
        {"ab", "xab", false, 1},      {"abc", "xxab", false, -1},  {"ABC", "xxabc", true, 2},
        {"ABC", "xxaBc", true, 2},    {"abc", "xxABC", false, -1}, {"a\0b"s, "xa\0b"s, false, 1},
        {"\xe9\xe9"s, "\xe9x\xe9\xe9"s, false, 2},
    };
    for (const SkipCase& c : cases) {
        const uint8_t* translate = c.upper ? UpperTable() : nullptr;
        int32_t skip[256];
        const auto* literal = reinterpret_cast<const uint8_t*>(c.literal.data());
        const int32_t length = static_cast<int32_t>(c.literal.size());
        RegexBuildSkipTable(skip, literal, length, translate);
        EXPECT_EQ(RegexSkipSearch(literal, length, reinterpret_cast<const uint8_t*>(c.text.data()),
                                  static_cast<int32_t>(c.text.size()), skip, translate),
                  c.expected)
            << c.literal << " in " << c.text;
    }
}

TEST(RegexSearchLiterals, ScanSearchAndLiteralAt) {
    const SkipCase cases[] = {
        {"\xff" "ab", "xxab", false, 2},
        {"\xff" "aB", "xAB ab", true, 4},
        {"a\xff" "b", "aab", false, 1},
        {"\xff" "a", "", false, -1},
        {"\xff\xff", "a\xff", false, 1},
        {"ab\xff" "c", "abC abc", true, 0},
        {"ab\xff" "c", "abC abc", false, 4},
        {"\xff" "a\xff" "b", "aa ab", false, 3},
    };
    for (const SkipCase& c : cases) {
        const uint8_t* translate = c.upper ? UpperTable() : nullptr;
        EXPECT_EQ(RegexScanSearch(reinterpret_cast<const uint8_t*>(c.literal.data()),
                                  static_cast<int32_t>(c.literal.size()),
                                  reinterpret_cast<const uint8_t*>(c.text.data()),
                                  static_cast<int32_t>(c.text.size()), translate),
                  c.expected)
            << c.literal << " in " << c.text;
    }
    const uint8_t literal[] = {0xFF, 'a', 'b'};
    const uint8_t text[] = {'a', 'b'};
    EXPECT_TRUE(RegexLiteralAt(literal, literal + 3, text, text + 2, nullptr));
    EXPECT_FALSE(RegexLiteralAt(literal, literal + 3, text, text + 1, nullptr));
    EXPECT_TRUE(RegexLiteralAt(literal, literal, text, text, nullptr));
}

// Patterns put together from pieces and texts from a small alphabet: the
// accelerated search agrees with trying the matcher at every position, in
// both directions and under folding.
TEST(RegexSearchAccelerators, AgreeWithMatchingEveryPosition) {
    const char* const pieces[] = {"a",  "b",   "c",   ".",    "[ab]", "[^a]", "\\w", "\\b", "^",   "$",
                                  "(",  ")",   "|",   "*",    "+",    "?",    "*?",  "{1,2}", "(?:", "(?i)",
                                  "\\1", "(?=", "(?!", "\\n", "\\x61", "ab",  "\\Z", ".*",  "\\B", "(?p)"};
    const char alphabet[] = "abcAB\n ";
    std::mt19937 random(20240611);
    int32_t compared = 0;
    for (int32_t round = 0; round < 3000; ++round) {
        std::string pattern;
        const int32_t count = 1 + static_cast<int32_t>(random() % 6);
        for (int32_t i = 0; i < count; ++i) pattern += pieces[random() % (sizeof pieces / sizeof *pieces)];
        std::string text;
        const int32_t length = static_cast<int32_t>(random() % 12);
        for (int32_t i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
        const bool folded = random() % 3 == 0;
        const uint32_t options = folded && random() % 2 ? kFold : 0;
        ScopedTranslate translate(folded ? UpperTable() : nullptr);
        CompiledPattern p(pattern, options);
        if (p.Error()) continue;
        const bool backward = random() % 4 == 0;
        const int32_t start = backward ? length : 0;
        const int32_t range = backward ? -length : length;
        const int32_t expected = SearchByMatching(pattern, options, text, start, range);
        if (expected == kRegexMatchTooComplex) continue;
        ASSERT_EQ(RegexSearch(&p.Record(), text.data(), length, start, range, nullptr), expected)
            << '"' << pattern << "\" in \"" << text << "\" " << (backward ? "backward" : "forward")
            << (folded ? " folded" : "");
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

} // namespace
