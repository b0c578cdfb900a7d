// The pattern compiler: code shapes, the facts recorded for the search, and
// every error text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/regex/RegexDisassembler.h"
#include "tests/regex/RegexTestSupport.h"
#include "regex/RegexByteCode.h"
#include "regex/RegexCharClass.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t kCompilerBits = kRegexLineStartOnly | kRegexMustAtStart | kRegexMustEscaped;

// The text of the required literal, as the disassembler shows a run.
std::string MustText(const RegexPattern& r) {
    if (!r.mMust) return "<none>";
    std::string d = RegexDisassemble(r.mMust - 1, r.mMust[0] + 2);
    return d.substr(std::strlen("0 exactn \""), d.size() - std::strlen("0 exactn \"") - 1);
}

struct ShapeCase {
    std::string pattern;
    uint32_t options;
    bool upper;  // the upper-casing translate table is installed
    const char* code;
    uint32_t flags;  // compiler bits of mOptions
    const char* must;
    int32_t startClass;  // position of mStartClass, or -1
    int32_t registers;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class RegexCompileShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RegexCompileShape, CodeAndSearchFacts) {
    const ShapeCase& c = GetParam();
    ScopedTranslate translate(c.upper ? UpperTable() : nullptr);
    CompiledPattern p(c.pattern, c.options);
    ASSERT_EQ(p.Error(), nullptr) << p.Error();
    EXPECT_EQ(RegexVerify(p.Record()), "");
    EXPECT_EQ(RegexDisassemble(p->mBuffer, p->mUsed), c.code);
    EXPECT_EQ(p->mOptions & kCompilerBits, c.flags);
    EXPECT_EQ(MustText(p.Record()), c.must);
    EXPECT_EQ(p->mStartClass ? p->mStartClass - p->mBuffer : -1, c.startClass);
    EXPECT_EQ(p->mRegisterCount, c.registers);
    // The first-character map is the search's to fill.
    EXPECT_EQ(p->mFastmapAccurate, 0);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(p->mFastmap[i], 0);
}

constexpr uint32_t kFold = kRegexIgnoreCase;
constexpr uint32_t kLine = kRegexLineStartOnly;
constexpr uint32_t kAtStart = kRegexMustAtStart;
constexpr uint32_t kEscaped = kRegexMustEscaped;

const ShapeCase kShapes[] = {
    // Literals and runs.
    {"", 0, false, "", 0, "<none>", -1, 1},
    {"abc", 0, false, "0 exactn \"abc\"", kAtStart, "abc", -1, 1},
    {"a\0b"s, 0, false, "0 exactn \"a\\x00b\"", kAtStart, "a\\x00b", -1, 1},
    {"ab*c", 0, false,
     "0 exactn \"a\"; 3 on_failure_jump 12; 6 exactn \"b\"; 9 maybe_finalize_jump 3; 12 exactn \"c\"",
     kAtStart, "a", -1, 1},
    {"a{x", 0, false, "0 exactn \"a{x\"", kAtStart, "a{x", -1, 1},
    {"\\x41", 0, false, "0 exactn \"\\xffA\"", kAtStart | kEscaped, "\\xffA", -1, 1},
    {"\\101", 0, false, "0 exactn \"\\xffA\"", kAtStart | kEscaped, "\\xffA", -1, 1},
    {"\\0777", 0, false, "0 exactn \"\\xff\\xff\"", kAtStart | kEscaped, "\\xff\\xff", -1, 1},
    {"\\8", 0, false, "0 exactn \"\\xff\\x008\"", kAtStart | kEscaped, "\\xff\\x008", -1, 1},
    {"\\12", 0, false, "0 exactn \"\\xff\\x0a\"", kAtStart | kEscaped, "\\xff\\x0a", -1, 1},
    {"\\xzz", 0, false, "0 exactn \"\\xff\\x00zz\"", kAtStart | kEscaped, "\\xff\\x00zz", -1, 1},
    {"\xff"s, 0, false, "0 exactn \"\\xff\\xff\"", kAtStart | kEscaped, "\\xff\\xff", -1, 1},
    // A marker that is the literal's last byte but one still counts; only
    // the very last byte is not looked at.
    {"ab\\x41", 0, false, "0 exactn \"ab\\xffA\"", kAtStart | kEscaped, "ab\\xffA", -1, 1},
    {"\\n\\.\\q", 0, false, "0 exactn \"\\x0a.q\"", kAtStart, "\\x0a.q", -1, 1},
    // An escape's plain literal is folded like any other literal.
    {"\\q", kFold, true, "0 exactn \"Q\"", kAtStart, "Q", -1, 1},
    {"abc", kFold, true, "0 exactn \"ABC\"", kAtStart, "ABC", -1, 1},
    {"\\x61", kFold, true, "0 exactn \"\\xffa\"", kAtStart | kEscaped, "\\xffa", -1, 1},
    {"a^b$", 0, false, "0 exactn \"a\"; 3 begline; 4 exactn \"b\"; 7 endline", kAtStart, "a", -1, 1},
    {"(?#note)a", 0, false, "0 exactn \"a\"", kAtStart, "a", -1, 1},
    {"(?x) a b # note\n c", 0, false, "0 exactn \"abc\"", kAtStart, "abc", -1, 1},
    {"(?x)a \\ b", 0, false, "0 exactn \"a b\"", kAtStart, "a b", -1, 1},
    {"# not a comment", 0, false, "0 exactn \"# not a comment\"", kAtStart, "# not a comment", -1, 1},
    // In extended mode a quantifier after space still takes the last character alone.
    {"(?x)a b *", 0, false,
     "0 exactn \"a\"; 3 on_failure_jump 12; 6 exactn \"b\"; 9 maybe_finalize_jump 3", kAtStart, "a", -1, 1},

    // Quantifiers.
    {"a*", 0, false, "0 on_failure_jump 9; 3 exactn \"a\"; 6 maybe_finalize_jump 0", 0, "<none>", -1, 1},
    {"a+", 0, false,
     "0 dummy_failure_jump 6; 3 on_failure_jump 12; 6 exactn \"a\"; 9 maybe_finalize_jump 3", 0,
     "<none>", -1, 1},
    {"a?", 0, false, "0 on_failure_jump 6; 3 exactn \"a\"", 0, "<none>", -1, 1},
    {"a*?", 0, false, "0 try_next 12; 3 on_failure_jump 12; 6 exactn \"a\"; 9 finalize_push 3", 0,
     "<none>", -1, 1},
    {"a+?", 0, false,
     "0 dummy_failure_jump 6; 3 on_failure_jump 12; 6 exactn \"a\"; 9 finalize_push 3", 0, "<none>", -1, 1},
    {"a??", 0, false, "0 try_next 9; 3 on_failure_jump 9; 6 exactn \"a\"", 0, "<none>", -1, 1},
    {"ab?c", 0, false, "0 exactn \"a\"; 3 on_failure_jump 9; 6 exactn \"b\"; 9 exactn \"c\"", kAtStart,
     "a", -1, 1},
    {".*", 0, false, "0 anychar_repeat", kLine, "<none>", -1, 1},
    {".+", 0, false, "0 anychar; 1 anychar_repeat", 0, "<none>", -1, 1},
    {"(.*)", 0, false, "0 start_memory 1 1; 3 anychar_repeat; 4 stop_memory 1 1", kLine, "<none>", -1, 2},
    {".*?", 0, false, "0 try_next 10; 3 on_failure_jump 10; 6 anychar; 7 finalize_push 3", 0, "<none>", -1, 1},
    {".|x", 0, false, "0 on_failure_jump 7; 3 anychar; 4 jump 10; 7 exactn \"x\"", kLine, "<none>", -1, 1},
    {"[a-z]*9", 0, false,
     "0 on_failure_jump 26; 3 charset 16 [a-z]; 23 maybe_finalize_jump 0; 26 exactn \"9\"", 0, "<none>", 3, 1},
    {"[a-z]+", 0, false,
     "0 dummy_failure_jump 6; 3 on_failure_jump 29; 6 charset 16 [a-z]; 26 maybe_finalize_jump 3", 0,
     "<none>", 6, 1},
    // A quantifier after an anchor repeats the atom before it together with it.
    {"a^*", 0, false, "0 on_failure_jump 10; 3 exactn \"a\"; 6 begline; 7 maybe_finalize_jump 0", 0,
     "<none>", -1, 1},
    {"(?=a)*", 0, false,
     "0 start_nowidth 7; 3 exactn \"a\"; 6 stop_nowidth 0; 9 on_failure_jump 15; 12 maybe_finalize_jump 9",
     0, "<none>", -1, 1},

    // Intervals.
    {"a{3}", 0, false, "0 exactn \"aaa\"", kAtStart, "aaa", -1, 1},
    {"\\x41{2}", 0, false, "0 exactn \"\\xffA\\xffA\"", kAtStart | kEscaped, "\\xffA\\xffA", -1, 1},
    {"(a){3}", 0, false,
     "0 start_memory 1 1; 3 exactn \"a\"; 6 stop_memory 1 1; 9 start_memory 1 1; 12 exactn \"a\"; "
     "15 stop_memory 1 1; 18 start_memory 1 1; 21 exactn \"a\"; 24 stop_memory 1 1",
     kAtStart, "a", -1, 2},
    {"(ab){3}", 0, false,
     "0 set_number_at 28 2; 5 set_number_at 13 3; 10 succeed_n 30 3; 15 start_memory 1 1; "
     "18 exactn \"ab\"; 22 stop_memory 1 1; 25 jump_n 10 2",
     0, "<none>", -1, 2},
    {"(?:ab){3}", 0, false,
     "0 start_paren; 1 exactn \"ab\"; 5 start_paren; 6 exactn \"ab\"; 10 start_paren; 11 exactn \"ab\"; "
     "15 stop_paren",
     0, "<none>", -1, 1},
    {"a{2,}", 0, false,
     "0 set_number_at 21 254; 5 set_number_at 13 2; 10 succeed_n 23 2; 15 exactn \"a\"; 18 jump_n 10 254",
     0, "<none>", -1, 1},
    {"a{2,3}?", 0, false,
     "0 set_number_at 21 2; 5 set_number_at 13 2; 10 succeed_n 23 2; 15 exactn \"a\"; "
     "18 finalize_push_n 10 2",
     0, "<none>", -1, 1},
    {"a{0,3}", 0, false,
     "0 set_number_at 21 2; 5 set_number_at 13 0; 10 succeed_n 23 0; 15 exactn \"a\"; 18 jump_n 10 2",
     0, "<none>", -1, 1},
    {"a{0}", 0, false, "0 jump 6; 3 exactn \"a\"", 0, "<none>", -1, 1},
    {"a{0,0}b", 0, false, "0 jump 6; 3 exactn \"a\"; 6 exactn \"b\"", 0, "<none>", -1, 1},
    {"a{1}", 0, false, "0 exactn \"a\"", kAtStart, "a", -1, 1},
    {"a{1,1}b", 0, false, "0 exactn \"a\"; 3 exactn \"b\"", kAtStart, "a", -1, 1},
    {"a{0,1}", 0, false, "0 on_failure_jump 6; 3 exactn \"a\"", 0, "<none>", -1, 1},
    // An atom that jumps to its own end is copied whole, stop_paren and all.
    {"(?:a)?{2}", 0, false,
     "0 on_failure_jump 8; 3 start_paren; 4 exactn \"a\"; 7 stop_paren; 8 on_failure_jump 16; "
     "11 start_paren; 12 exactn \"a\"; 15 stop_paren",
     0, "<none>", -1, 1},
    {"a{0,}", 0, false, "0 on_failure_jump 9; 3 exactn \"a\"; 6 maybe_finalize_jump 0", 0, "<none>", -1, 1},
    {"a{1,}?", 0, false,
     "0 dummy_failure_jump 6; 3 on_failure_jump 12; 6 exactn \"a\"; 9 finalize_push 3", 0, "<none>", -1, 1},
    {".{0,}", 0, false, "0 anychar_repeat", kLine, "<none>", -1, 1},
    {"a{,3}", 0, false, "0 exactn \"a{,3}\"", kAtStart, "a{,3}", -1, 1},
    {"a{2x}", 0, false, "0 exactn \"a{2x}\"", kAtStart, "a{2x}", -1, 1},
    {"a{2", 0, false, "0 exactn \"a{2\"", kAtStart, "a{2", -1, 1},
    // {n} on a one-byte escape run of 2 bytes: the run grows in place.
    {"\\e{3}", 0, false, "0 exactn \"\\x1b\\x1b\\x1b\"", kAtStart, "\\x1b\\x1b\\x1b", -1, 1},

    // Alternation.
    {"a|b", 0, false, "0 on_failure_jump 9; 3 exactn \"a\"; 6 jump 12; 9 exactn \"b\"", 0, "<none>", -1, 1},
    {"a|b|c", 0, false,
     "0 on_failure_jump 9; 3 exactn \"a\"; 6 jump_past_alt 15; 9 on_failure_jump 18; 12 exactn \"b\"; "
     "15 jump 21; 18 exactn \"c\"",
     0, "<none>", -1, 1},
    {"(a|b)", 0, false,
     "0 start_memory 1 1; 3 on_failure_jump 12; 6 exactn \"a\"; 9 jump 16; 12 exactn \"b\"; "
     "15 push_dummy_failure; 16 stop_memory 1 1",
     0, "<none>", -1, 2},
    {"a|", 0, false, "0 on_failure_jump 9; 3 exactn \"a\"; 6 jump 9", 0, "<none>", -1, 1},

    // Groups.
    {"(a)b", 0, false, "0 start_memory 1 1; 3 exactn \"a\"; 6 stop_memory 1 1; 9 exactn \"b\"", kAtStart,
     "a", -1, 2},
    {"((a)(b))", 0, false,
     "0 start_memory 1 3; 3 start_memory 2 1; 6 exactn \"a\"; 9 stop_memory 2 1; 12 start_memory 3 1; "
     "15 exactn \"b\"; 18 stop_memory 3 1; 21 stop_memory 1 3",
     0, "<none>", -1, 4},
    {"(?:a)", 0, false, "0 start_paren; 1 exactn \"a\"; 4 stop_paren", 0, "<none>", -1, 1},
    {"(a)\\1", 0, false, "0 start_memory 1 1; 3 exactn \"a\"; 6 stop_memory 1 1; 9 duplicate 1", kAtStart,
     "a", -1, 2},
    // A reference to a group still open is a reference (it matches empty).
    {"(a\\1)", 0, false, "0 start_memory 1 1; 3 exactn \"a\"; 6 duplicate 1; 8 stop_memory 1 1", kAtStart,
     "a", -1, 2},
    // Digits beyond any group saturate and fall back to an octal escape.
    {"(a)\\99999999999", 0, false,
     "0 start_memory 1 1; 3 exactn \"a\"; 6 stop_memory 1 1; 9 exactn \"\\xff\\x0099999999999\"",
     kAtStart, "a", -1, 2},
    {"(?=ab)a", 0, false, "0 start_nowidth 8; 3 exactn \"ab\"; 7 stop_nowidth 0; 10 exactn \"a\"", 0,
     "<none>", -1, 1},
    {"(?!ab)a", 0, false,
     "0 start_nowidth 12; 3 on_failure_jump 11; 6 exactn \"ab\"; 10 pop_and_fail; 11 stop_nowidth 0; "
     "14 exactn \"a\"",
     0, "<none>", -1, 1},

    // Inline options.
    {"((?i)a)b", 0, true,
     "0 start_memory 1 1; 3 casefold_on; 4 exactn \"A\"; 7 casefold_off; 8 stop_memory 1 1; 11 exactn \"b\"",
     0, "<none>", -1, 2},
    {"(?i)a(?-i)b", 0, true, "0 casefold_on; 1 exactn \"A\"; 4 casefold_off; 5 exactn \"b\"", 0, "<none>", -1,
     1},
    {"(?i-i)a", 0, true, "0 casefold_on; 1 casefold_off; 2 exactn \"a\"", 0, "<none>", -1, 1},
    {"(?ii)a", 0, true, "0 casefold_on; 1 exactn \"A\"", 0, "<none>", -1, 1},
    {"(?p).", 0, false, "0 posix_on; 1 anychar", 0, "<none>", -1, 1},
    {"(?x)", 0, false, "", 0, "<none>", -1, 1},
    {"(?i)a", kFold, true, "0 exactn \"A\"", kAtStart, "A", -1, 1},
    // (?i:...) folds only inside its group.
    {"(?i:a)b", 0, true,
     "0 casefold_on; 1 start_paren; 2 exactn \"A\"; 5 casefold_off; 6 stop_paren; 7 exactn \"b\"", 0,
     "<none>", -1, 1},
    {"(?i:a)*", 0, true,
     "0 on_failure_jump 13; 3 casefold_on; 4 start_paren; 5 exactn \"A\"; 8 casefold_off; 9 stop_paren; "
     "10 maybe_finalize_jump 0",
     0, "<none>", -1, 1},
    // Every alternative starts with the options in force and leaves the
    // matcher's flags as they are after its group.
    {"a(?i)|b", 0, true,
     "0 on_failure_jump 10; 3 exactn \"a\"; 6 casefold_on; 7 jump 14; 10 casefold_on; 11 exactn \"B\"", 0,
     "<none>", -1, 1},
    {"(a(?i)|b)c", 0, true,
     "0 start_memory 1 1; 3 on_failure_jump 14; 6 exactn \"a\"; 9 casefold_on; 10 casefold_off; 11 jump 20; "
     "14 casefold_on; 15 exactn \"B\"; 18 casefold_off; 19 push_dummy_failure; 20 stop_memory 1 1; "
     "23 exactn \"c\"",
     0, "<none>", -1, 2},

    // Classes.
    {"[]a]", 0, false, "0 charset 13 [\\]a]", 0, "<none>", -1, 1},
    {"[^]a]", 0, false, "0 charset_not 13 [\\]a]", 0, "<none>", -1, 1},
    {"[^\\n]", 0, false, "0 charset_not 2 [\\x0a]", 0, "<none>", -1, 1},
    {"[[:alpha:]_]", 0, false, "0 charset 16 [A-Z_a-z]", 0, "<none>", -1, 1},
    {"[[:digit:][:space:]]", 0, false, "0 charset 8 [\\x09-\\x0d\\x200-9]", 0, "<none>", -1, 1},
    {"[[:xdigit:]]", 0, false, "0 charset 13 [0-9A-Fa-f]", 0, "<none>", -1, 1},
    {"[[:blank:][:cntrl:]]", 0, false, "0 charset 16 [\\x00-\\x20\\x7f]", 0, "<none>", -1, 1},
    {"[[:punct:]]", 0, false, "0 charset 16 [!-/:-@[-`{-~]", 0, "<none>", -1, 1},
    {"[[:alpha:]-]", 0, false, "0 charset 16 [\\-A-Za-z]", 0, "<none>", -1, 1},
    // "[:" that does not make a class name adds '[' and ':'.
    {"[[:]", 0, false, "0 charset 12 [:[]", 0, "<none>", -1, 1},
    {"[[:abcdefg:]]", 0, false, "0 charset 13 [:[a-g]; 17 exactn \"]\"", 0, "<none>", -1, 1},
    {"[a-]", 0, false, "0 charset 13 [\\-a]", 0, "<none>", -1, 1},
    {"[--/]", 0, false, "0 charset 6 [\\--/]", 0, "<none>", -1, 1},
    {"[\\d-z]", 0, false, "0 charset 16 [\\-0-9z]", 0, "<none>", -1, 1},
    {"[\\x41-\\x43\\101]", 0, false, "0 charset 9 [A-C]", 0, "<none>", -1, 1},
    {"[\\777]", 0, false, "0 charset 32 [\\xff]", 0, "<none>", -1, 1},
    {"[\\8]", 0, false, "0 charset 8 [\\x008]", 0, "<none>", -1, 1},
    {"[\\s]", 0, false, "0 charset 5 [\\x09-\\x0d\\x20]", 0, "<none>", -1, 1},
    {"[\\b\\e]", 0, false, "0 charset 4 [\\x08\\x1b]", 0, "<none>", -1, 1},
    {"\\s\\S", 0, false, "0 charset 5 [\\x09\\x0a\\x0c\\x0d\\x20]; 9 charset_not 5 [\\x09\\x0a\\x0c\\x0d\\x20]",
     0, "<none>", -1, 1},
    {"\\d\\D", 0, false, "0 charset 8 [0-9]; 12 charset_not 8 [0-9]", 0, "<none>", -1, 1},
    // Under folding the stored members are the folded ones, whatever they came from.
    {"[a-z]", kFold, true, "0 charset 12 [A-Z]", 0, "<none>", -1, 1},
    {"(?i)[[:lower:]]", 0, true, "0 casefold_on; 1 charset 12 [A-Z]", 0, "<none>", -1, 1},
    {"(?i)[\\x61]", 0, true, "0 casefold_on; 1 charset 9 [A]", 0, "<none>", -1, 1},
    {"(?i)[Z-a]", 0, true, "0 casefold_on; 1 charset 13 [AZ-`]", 0, "<none>", -1, 1},
    {"(?i)[^a]", 0, true, "0 casefold_on; 1 charset_not 9 [A]", 0, "<none>", -1, 1},

    // Escapes that are ops.
    {"\\w\\W\\b\\B\\<\\>\\A\\z\\Z", 0, false,
     "0 wordchar; 1 notwordchar; 2 wordbound; 3 notwordbound; 4 wordbeg; 5 wordend; 6 begbuf; 7 endbuf; "
     "8 endbuf2",
     0, "<none>", -1, 1},
    {"\\w*", 0, false, "0 on_failure_jump 7; 3 wordchar; 4 maybe_finalize_jump 0", 0, "<none>", -1, 1},
};

INSTANTIATE_TEST_SUITE_P(Patterns, RegexCompileShape, ::testing::ValuesIn(kShapes));

struct ErrorCase {
    std::string pattern;
    const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class RegexCompileError : public ::testing::TestWithParam<ErrorCase> {};

// A failed compile leaves a record that reads as the empty pattern.
TEST_P(RegexCompileError, ReportsItsText) {
    const ErrorCase& c = GetParam();
    CompiledPattern p(c.pattern);
    ASSERT_NE(p.Error(), nullptr);
    EXPECT_STREQ(p.Error(), c.error);
    EXPECT_EQ(p->mUsed, 0);
    EXPECT_EQ(p->mRegisterCount, 0);
    EXPECT_EQ(p->mMust, nullptr);
    EXPECT_EQ(p->mMustSkip, nullptr);
    EXPECT_EQ(p->mStartClass, nullptr);
    EXPECT_EQ(p->mRegStart, nullptr);
    EXPECT_EQ(p->mOptions & kCompilerBits, 0u);
    EXPECT_EQ(RegexVerify(p.Record()), "");
}

const char kInlineOption[] = "undefined (?...) inline option";
const char kSequence[] = "undefined (?...) sequence";
const char kUnmatchedClose[] = "unmatched )";
const char kUnmatchedOpen[] = "unmatched (";
const char kBigQuantifier[] = "too big quantifier in {,}";
const char kBounds[] = "can't do {n,m} with n > m";
const char kInvalid[] = "invalid regular expression";
const char kPremature[] = "premature end of regular expression";
const char kTooBig[] = "regular expression too big";
const char kNested[] = "nested *?+ in regexp";

const ErrorCase kErrors[] = {
    {"(?iq)", kInlineOption},
    {"(?i-q:a)", kInlineOption},
    {"(?q)", kSequence},
    {"(?<a>)", kSequence},
    {"a)", kUnmatchedClose},
    {")", kUnmatchedClose},
    {"(a", kUnmatchedOpen},
    {"((a)|b", kUnmatchedOpen},
    {"a{255}", kBigQuantifier},
    {"a{2,255}", kBigQuantifier},
    {"a{255,}", kBigQuantifier},
    {"a{99999999999}", kBigQuantifier},
    {"a{1,99999999999999}", kBigQuantifier},
    {"a{3,2}", kBounds},
    {"*a", kInvalid},
    {"(*a)", kInvalid},
    {"a|*b", kInvalid},
    {"+", kInvalid},
    {"?", kInvalid},
    {"^*", kInvalid},
    {"\\b+", kInvalid},
    {"(?i)*", kInvalid},
    {"{1}", kInvalid},
    {"a{", kInvalid},
    {"\\", kInvalid},
    {"a\\", kInvalid},
    {"[", kInvalid},
    {"[]", kInvalid},
    {"[^]", kInvalid},
    {"[z-a]", kInvalid},
    {"[[:foo:]]", kInvalid},
    {"[[::]]", kInvalid},
    {"[[:alpha:]-z]", kInvalid},
    {"[a-\\d]", kInvalid},
    {"(", kPremature},
    {"a(", kPremature},
    {"(?", kPremature},
    {"(?i", kPremature},
    {"(?#note", kPremature},
    {"[^", kPremature},
    {"[a", kPremature},
    {"[a-", kPremature},
    {"[a\\", kPremature},
    {"[]a", kPremature},
    {"[[:alpha:]", kPremature},
    {"a**", kNested},
    {"a*+", kNested},
    {"a+*", kNested},
    {"a?*", kNested},
    {"a?+", kNested},
};

INSTANTIATE_TEST_SUITE_P(Patterns, RegexCompileError, ::testing::ValuesIn(kErrors));

std::string Groups(int32_t n) {
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += "(a)";
    return s;
}

TEST(RegexCompileLimits, AtMost253CaptureGroups) {
    CompiledPattern ok(Groups(253));
    ASSERT_EQ(ok.Error(), nullptr);
    EXPECT_EQ(ok->mRegisterCount, 254);
    EXPECT_EQ(RegexVerify(ok.Record()), "");
    CompiledPattern tooMany(Groups(254));
    EXPECT_STREQ(tooMany.Error(), kTooBig);
}

// A loop over a body of L bytes, X*, is on_failure_jump, X, maybe_finalize_jump:
// the loop-back offset is -(L + 6), which fits in 16 signed bits up to
// L = 32762. The body (?:aaa...) of k characters is start_paren, runs of 127
// (129 bytes each) and stop_paren.
std::string LoopOver(int32_t chars) { return "(?:" + std::string(static_cast<size_t>(chars), 'a') + ")*"; }

TEST(RegexCompileLimits, LoopsLongerThanAnOffsetAreTooBig) {
    const int32_t fits = 253 * 127 + 121;  // body of 32762 bytes
    CompiledPattern ok(LoopOver(fits));
    ASSERT_EQ(ok.Error(), nullptr);
    EXPECT_EQ(ok->mUsed, 32762 + 6);
    EXPECT_EQ(RegexVerify(ok.Record()), "");
    EXPECT_EQ(RegexJumpTarget(ok->mBuffer, ok->mUsed - 3), 0);
    CompiledPattern over(LoopOver(fits + 1));
    EXPECT_STREQ(over.Error(), kTooBig);
}

TEST(RegexCompileLimits, FarJumpsOfEveryKindAreTooBig) {
    const std::string big(33000, 'a');
    const std::string cases[] = {
        big + "|b",            // on_failure_jump over the first alternative
        "a|" + big + "|b",     // on_failure_jump over the second alternative
        "(?:" + big + "){2,3}",  // set_number_at and jump_n around the body
        "(?=" + big + ")",     // start_nowidth to its stop_nowidth
        "(?:" + big + ")?",    // on_failure_jump over the body
        "(?:" + big + "){0}",  // jump over the body
    };
    for (const std::string& pattern : cases) {
        CompiledPattern p(pattern);
        EXPECT_STREQ(p.Error(), kTooBig) << pattern.substr(0, 8);
    }
    // The same length without a jump across it compiles.
    CompiledPattern plain(big + "b");
    EXPECT_EQ(plain.Error(), nullptr);
    EXPECT_EQ(RegexVerify(plain.Record()), "");
}

TEST(RegexCompileLimits, CodeBeyond64KiBIsTooBig) {
    // 65,000 characters in runs of 127 take 511 * 129 + 105 = 66,024 bytes.
    CompiledPattern p(std::string(65000, 'a'));
    EXPECT_STREQ(p.Error(), kTooBig);
    // One byte per begline: exactly the limit compiles, one more does not.
    CompiledPattern fits(std::string(65536, '^'));
    ASSERT_EQ(fits.Error(), nullptr);
    EXPECT_EQ(fits->mUsed, 65536);
    EXPECT_EQ(fits->mAllocated, kRegexMaxCode);
    CompiledPattern over(std::string(65537, '^'));
    EXPECT_STREQ(over.Error(), kTooBig);
}

// Runs repeated by {n} grow past 127 bytes; their count byte is unsigned.
TEST(RegexCompileRuns, RepeatedRunsReach254Bytes) {
    CompiledPattern p("a{254}b");
    ASSERT_EQ(p.Error(), nullptr);
    ASSERT_EQ(p->mBuffer[0], RegexOp::exactn);
    EXPECT_EQ(p->mBuffer[1], 254);
    // 'b' starts a run of its own: the long run is not joined.
    EXPECT_EQ(p->mBuffer[256], RegexOp::exactn);
    EXPECT_EQ(p->mBuffer[257], 1);
    EXPECT_EQ(p->mBuffer[258], 'b');
    EXPECT_EQ(p->mUsed, 259);
    ASSERT_NE(p->mMustSkip, nullptr);
    EXPECT_EQ(p->mMust[0], 254);
    EXPECT_EQ(p->mMustSkip[uint8_t{'a'}], 1);
    EXPECT_EQ(p->mMustSkip[uint8_t{'b'}], 254);
    EXPECT_EQ(RegexVerify(p.Record()), "");

    CompiledPattern escaped("\\x41{127}");
    ASSERT_EQ(escaped.Error(), nullptr);
    EXPECT_EQ(escaped->mBuffer[1], 254);
    EXPECT_NE(escaped->mOptions & kRegexMustEscaped, 0u);
    // 128 copies of two bytes would pass 255: the counted loop is used.
    CompiledPattern loop("\\x41{128}");
    ASSERT_EQ(loop.Error(), nullptr);
    EXPECT_EQ(loop->mBuffer[0], RegexOp::set_number_at);
}

TEST(RegexCompileRuns, RunsJoinUpTo127Bytes) {
    // 127 characters fill a run; the 128th starts another.
    CompiledPattern p(std::string(128, 'a'));
    ASSERT_EQ(p.Error(), nullptr);
    EXPECT_EQ(p->mBuffer[1], 127);
    EXPECT_EQ(p->mBuffer[129], RegexOp::exactn);
    EXPECT_EQ(p->mBuffer[130], 1);
    // An escaped byte joining a run of 126 takes it to 128.
    CompiledPattern marked(std::string(126, 'a') + "\\x41");
    ASSERT_EQ(marked.Error(), nullptr);
    EXPECT_EQ(marked->mBuffer[1], 128);
    EXPECT_EQ(marked->mUsed, 130);
}

// The skip table of the required literal is built through the translate
// table under folding.
TEST(RegexCompileMust, SkipTableOfTheLeadingRun) {
    CompiledPattern p("abcab");
    ASSERT_EQ(p.Error(), nullptr);
    ASSERT_NE(p->mMustSkip, nullptr);
    EXPECT_EQ(p->mMustSkip[uint8_t{'a'}], 1);
    EXPECT_EQ(p->mMustSkip[uint8_t{'b'}], 3);
    EXPECT_EQ(p->mMustSkip[uint8_t{'c'}], 2);
    EXPECT_EQ(p->mMustSkip[uint8_t{'z'}], 5);

    ScopedTranslate translate(UpperTable());
    CompiledPattern folded("ab", kRegexIgnoreCase);
    ASSERT_EQ(folded.Error(), nullptr);
    EXPECT_EQ(MustText(folded.Record()), "AB");
    EXPECT_EQ(folded->mMustSkip[uint8_t{'A'}], 1);
    EXPECT_EQ(folded->mMustSkip[uint8_t{'a'}], 2);
}

// Folding asked for without a translate table compiles as exact text.
TEST(RegexCompileFolding, NoTableMeansNoTranslation) {
    CompiledPattern p("ab[c-d]", kRegexIgnoreCase);
    ASSERT_EQ(p.Error(), nullptr);
    EXPECT_EQ(RegexDisassemble(p->mBuffer, p->mUsed), "0 exactn \"ab\"; 4 charset 13 [cd]");
}

// Syntax characters are recognised before translation: a table that folds a
// letter onto '(' does not open a group.
TEST(RegexCompileFolding, TranslationDoesNotMakeSyntax) {
    uint8_t odd[256];
    for (int32_t i = 0; i < 256; ++i) odd[i] = static_cast<uint8_t>(i);
    odd[uint8_t{'z'}] = '(';
    odd[uint8_t{'q'}] = 0xFF;
    ScopedTranslate translate(odd);
    CompiledPattern p("zq", kRegexIgnoreCase);
    ASSERT_EQ(p.Error(), nullptr);
    // A literal that folds to 0xFF is written with its marker.
    EXPECT_EQ(RegexDisassemble(p->mBuffer, p->mUsed), "0 exactn \"(\\xff\\xff\"");
    EXPECT_EQ(RegexVerify(p.Record()), "");
}

// A record compiled again reuses its buffer and replaces what it derived; an
// error after a success leaves the empty pattern. (Leaks show under ASan.)
TEST(RegexCompileRecord, CompilingAgainReplacesEverything) {
    RegexPattern* r = CompiledPattern::NewRecord(0);
    ASSERT_EQ(RegexCompile("abc(d)", 6, r), nullptr);
    EXPECT_EQ(r->mRegisterCount, 2);
    // As a search of the old code would leave it.
    r->mOptions |= kRegexCaseFoldSeen;
    r->mFastmapAccurate = 1;
    uint8_t* buffer = r->mBuffer;
    ASSERT_EQ(RegexCompile("[x-z]*", 6, r), nullptr);
    EXPECT_EQ(r->mBuffer, buffer);
    EXPECT_EQ(r->mRegisterCount, 1);
    EXPECT_EQ(r->mMust, nullptr);
    EXPECT_EQ(r->mOptions & (kCompilerBits | kRegexCaseFoldSeen), 0u);
    EXPECT_EQ(r->mFastmapAccurate, 0);
    EXPECT_NE(r->mStartClass, nullptr);
    EXPECT_EQ(RegexVerify(*r), "");
    EXPECT_STREQ(RegexCompile("(", 1, r), kPremature);
    EXPECT_EQ(r->mUsed, 0);
    EXPECT_EQ(r->mStartClass, nullptr);
    EXPECT_EQ(RegexVerify(*r), "");
    RegexFree(r);
    RegexFree(nullptr);
}

TEST(RegexCompileRecord, WorkArraysHoldEveryRegisterUnset) {
    CompiledPattern p("(a)(b)");
    ASSERT_EQ(p.Error(), nullptr);
    ASSERT_EQ(p->mRegisterCount, 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p->mRegStart[i], -1);
        EXPECT_EQ(p->mRegEnd[i], -1);
        EXPECT_EQ(p->mRegInfo[i], 0u);
    }
}

TEST(RegexCompileRecord, BufferGrowsFrom28ByDoubling) {
    CompiledPattern small("a");
    EXPECT_EQ(small->mAllocated, 28);
    CompiledPattern larger(std::string(100, '^'));
    EXPECT_EQ(larger->mAllocated, 112);
}

// A record without a first-character map compiles the same.
TEST(RegexCompileRecord, MapIsOptional) {
    RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    EXPECT_EQ(RegexCompile("a|b", 3, r), nullptr);
    EXPECT_EQ(RegexVerify(*r), "");
    RegexFree(r);
}

// Word characters in classes follow the native character set's letters.
TEST(RegexCompileClasses, WordClassHoldsNativeLetters) {
    const uint8_t eAcute = kRegexNativeCharset == RegexCharset::kMacRoman ? 0x8E : 0xE9;
    const uint8_t times = 0xD7;  // × in code page 1252, ◊ in Mac OS Roman: neither a letter
    CompiledPattern p("[\\w]");
    ASSERT_EQ(p.Error(), nullptr);
    const uint8_t* op = p->mBuffer;
    auto has = [&](uint8_t c) { return c / 8 < op[1] && ((op[2 + c / 8] >> (c % 8)) & 1); };
    EXPECT_TRUE(has(eAcute));
    EXPECT_TRUE(has('_'));
    EXPECT_TRUE(has('7'));
    EXPECT_FALSE(has(times));
    EXPECT_FALSE(has(' '));
    CompiledPattern notWord("[\\W]");
    ASSERT_EQ(notWord.Error(), nullptr);
    EXPECT_EQ(RegexClassMembers(notWord->mBuffer).find("_"), std::string::npos);
}

} // namespace
