/*
 * Pins down the string class by its text, its length and its exact capacity, which counts the
 * terminator. Growth goes to just the size needed, so many tests check capacities to tell an edit
 * in place from a new buffer. A string without a buffer is a state of its own, distinct from an
 * empty one, and recurs as an edge case throughout. Some calls hand their old buffer to the
 * caller, and those tests free it themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/FBL_String.h"

namespace {

// Takes the length from the string itself, so a wrong Length() shows up as wrong text.
std::string Text(const FBL_String& s) { return std::string(s.c_str(), s.Length()); }

} // namespace

TEST(FBL_String, ConstructorsGiveExactSizes) {
    FBL_String none;
    EXPECT_FALSE(none.HasBuffer());
    EXPECT_EQ(none.Capacity(), 0u);

    // A null pointer still allocates one byte for the terminator, unlike the default constructor,
    // which allocates nothing.
    FBL_String fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.HasBuffer());
    EXPECT_EQ(fromNull.Capacity(), 1u);
    EXPECT_EQ(fromNull.Length(), 0u);

    FBL_String withCapacity(5u);
    EXPECT_EQ(withCapacity.Capacity(), 6u);
    EXPECT_EQ(withCapacity.Length(), 0u);

    FBL_String repeated(3u, 'x');
    EXPECT_EQ(Text(repeated), "xxx");
    EXPECT_EQ(repeated.Capacity(), 4u);

    FBL_String counted("abcdef", 4);
    EXPECT_EQ(Text(counted), "abcd");
    // The count is an upper limit: copying ends at the terminator after two characters, not at
    // ten.
    FBL_String countedShort("ab", 10);
    EXPECT_EQ(Text(countedShort), "ab");

    // The first byte is the length, 3, so the 'w' behind the text must not be taken.
    const unsigned char pascal[] = {3, 'x', 'y', 'z', 'w'};
    EXPECT_EQ(Text(FBL_String::FromPascal(pascal)), "xyz");

    FBL_String copy(repeated);
    EXPECT_EQ(copy.Capacity(), 4u);
    EXPECT_EQ(Text(copy), "xxx");
}

TEST(FBL_String, AppendGrowsToExactlyTheNeededSize) {
    FBL_String s;
    s.Append("abc", 3);
    EXPECT_EQ(s.Capacity(), 4u);
    EXPECT_EQ(Text(s), "abc");

    FBL_String roomy(6u);  // capacity 7
    roomy.Append("abcdef", 6);  // length + n + 1 == capacity: in place
    EXPECT_EQ(roomy.Capacity(), 7u);
    const char* before = roomy.Buffer();
    roomy.Append("g", 1);  // one more regrows, to exactly 8
    EXPECT_EQ(roomy.Capacity(), 8u);
    // Growth moves the text, so a pointer obtained from Buffer() earlier is no longer the string's
    // buffer.
    EXPECT_NE(roomy.Buffer(), before);
    EXPECT_EQ(Text(roomy), "abcdefg");
}

TEST(FBL_String, AppendOfItsOwnTextIsSafe) {
    FBL_String s("abc");
    // The source lies in the very buffer that has to grow from 4 to 7 bytes, so the old text must
    // stay readable until it has been copied.
    s.Append(s.Buffer(), s.Length());
    EXPECT_EQ(Text(s), "abcabc");
}

TEST(FBL_String, InsertCases) {
    struct Case {
        const char* start;
        const char* text;
        uint32_t position;
        const char* expected;
    } cases[] = {
        {"world", "hello ", 0, "hello world"},
        {"held", "llo wor", 2, "hello world"},
        {"abc", "XY", 99, "abcXY"},   // beyond the length appends
        {"abc", "", 1, "abc"},
        {"abc", nullptr, 1, "abc"},
    };
    for (const Case& c : cases) {
        FBL_String s(c.start);
        s.Insert(c.text, c.position);
        EXPECT_EQ(Text(s), c.expected) << c.start;
        EXPECT_EQ(s.Buffer()[s.Length()], 0);
        // The length stays below the capacity because the terminator checked above needs a byte of
        // its own.
        EXPECT_LT(s.Length(), s.Capacity());
    }
}

TEST(FBL_String, InsertRegrowsWhenFull) {
    FBL_String s("abcd");  // capacity 5, length 4
    // 4 + 1 characters and the terminator need 6 bytes, one more than there are. The roomy string
    // below needs 3 + 2 + 1 = 6 of its 11 and keeps its buffer.
    s.Insert("Z", 2);
    EXPECT_EQ(s.Capacity(), 6u);
    EXPECT_EQ(Text(s), "abZcd");
    FBL_String roomy(10u);
    roomy.Append("abc", 3);
    roomy.Insert("XY", 1);
    EXPECT_EQ(roomy.Capacity(), 11u);
    EXPECT_EQ(Text(roomy), "aXYbc");
}

TEST(FBL_String, EraseTruncateLeftRight) {
    // A count of zero, or a position at or past the end, changes nothing. A count that reaches
    // beyond the end is cut there, so {2, 99} leaves "ab".
    struct Case {
        uint32_t position, count;
        const char* expected;
    } cases[] = {
        {0, 0, "abcdef"}, {6, 2, "abcdef"}, {9, 1, "abcdef"}, {1, 2, "adef"},
        {4, 2, "abcd"},   // position + count == length cuts
        {2, 99, "ab"},
    };
    for (const Case& c : cases) {
        FBL_String s("abcdef");
        s.Erase(c.position, c.count);
        EXPECT_EQ(Text(s), c.expected) << c.position << "," << c.count;
    }
    FBL_String s("abcdef");
    s.Truncate(10);
    EXPECT_EQ(Text(s), "abcdef");
    s.Truncate(3);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(Text(s.Left(2)), "ab");
    EXPECT_EQ(Text(s.Left(9)), "abc");
    EXPECT_EQ(Text(s.Right(2)), "bc");
    EXPECT_EQ(Text(s.Right(9)), "abc");
    FBL_String none;
    none.Erase(0, 1);
    EXPECT_EQ(none.Length(), 0u);
}

TEST(FBL_String, Find) {
    // Results are zero-based, with -1 for no match. An empty or null pattern matches at the start
    // position, which is limited to the length: 99 becomes 6.
    FBL_String s("abcabc");
    EXPECT_EQ(s.Find("bc"), 1);
    EXPECT_EQ(s.Find("bc", 2), 4);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.Find("", 3), 3);
    EXPECT_EQ(s.Find(nullptr, 99), 6);
    EXPECT_EQ(FBL_String().Find("a"), -1);
}

TEST(FBL_String, CompareOrdersNoBufferFirst) {
    // Having no buffer equals a null pointer and sorts before an empty text, so the two states
    // must not be treated as one.
    FBL_String none;
    FBL_String empty("");
    EXPECT_LT(none.Compare(""), 0);
    EXPECT_EQ(none.Compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(empty.Compare(""), 0);
    EXPECT_GT(empty.Compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_LT(FBL_String("abc").Compare("abd"), 0);
    EXPECT_GT(FBL_String("abc").Compare("ab"), 0);
    // Bytes compare unsigned.
    EXPECT_GT(FBL_String("\xE9").Compare("z"), 0);
}

TEST(FBL_String, AssignReusesOrReplacesTheBuffer) {
    FBL_String s(10u);
    s.Assign("abc", 3);
    EXPECT_EQ(s.Capacity(), 11u);
    EXPECT_EQ(Text(s), "abc");
    // Thirteen characters and the terminator need 14 bytes, more than the 11 at hand, so the
    // buffer is replaced.
    s.Assign("0123456789ABC", 13);
    EXPECT_EQ(s.Capacity(), 14u);
    // A null source leaves the text as it was, even with a count.
    s.Assign(nullptr, 3);
    EXPECT_EQ(Text(s), "0123456789ABC");
    s.Assign(s.Buffer() + 2, 3);  // overlapping source
    EXPECT_EQ(Text(s), "234");
}

TEST(FBL_String, AllocateAndConcatHandBackTheOldBuffer) {
    FBL_String s("old");
    // The former buffer comes back with its text intact and now belongs to the caller, who must
    // release it with delete[].
    char* old = s.Allocate(4, true);
    EXPECT_STREQ(old, "old");
    EXPECT_EQ(s.Capacity(), 5u);
    EXPECT_EQ(s.Length(), 0u);
    delete[] old;

    FBL_String t("left");
    // The string's own buffer can serve as a source here because it is handed back, not freed, by
    // the call.
    old = t.AssignConcat(t.Buffer(), t.Length(), "right", 5);
    EXPECT_EQ(Text(t), "leftright");
    delete[] old;

    FBL_String u;
    u.AssignRange(FBL_String("abcdef"), 3, 2, 4);
    EXPECT_EQ(Text(u), "cde");
    // The text takes three characters and the terminator one byte, which leaves room for four
    // more.
    EXPECT_EQ(u.Capacity(), 8u);
}

TEST(FBL_String, NumberForms) {
    struct Case {
        void (*set)(FBL_String&);
        const char* expected;
    } cases[] = {
        {[](FBL_String& s) { s.SetLong(-2147483647 - 1); }, "-2147483648"},
        {[](FBL_String& s) { s.SetULong(4294967295u); }, "4294967295"},
        {[](FBL_String& s) { s.SetLLong(INT64_MIN); }, "-9223372036854775808"},
        {[](FBL_String& s) { s.SetULLong(UINT64_MAX); }, "18446744073709551615"},
        {[](FBL_String& s) { s.SetDouble(0.5); }, "0.5"},
        {[](FBL_String& s) { s.SetDouble(1e20); }, "1e+20"},
        {[](FBL_String& s) { s.SetDouble(123456789.0); }, "1.23457e+08"},
    };
    for (const Case& c : cases) {
        // Starts with some text to show that the setters replace it, whereas the Append forms
        // further down add to it.
        FBL_String s("x");
        c.set(s);
        EXPECT_EQ(Text(s), c.expected);
    }
    FBL_String s("n=");
    s.AppendLong(-5);
    s.AppendULong(7);
    s.AppendULLong(10000000000ull);
    EXPECT_EQ(Text(s), "n=-5710000000000");
}

TEST(FBL_String, FromUTF8) {
    // A count of 0 means the text runs to its terminator. 0xC3 0xA9 folds to one byte: the low
    // five bits of the lead, 3, times 64 plus the low six of the follower, 41, make 233 or 0xE9.
    // Of a three-byte form only the lead byte is lost.
    struct Case {
        const char* in;
        uint32_t n;
        const char* out;
    } cases[] = {
        {"\xC3\xA9", 0, "\xE9"},
        {"plain ascii", 0, "plain ascii"},
        {"a\xC3\xBC" "b", 4, "a\xFC" "b"},
        {"\xE2\x82\xAC", 3, "\x82\xAC"},  // three-byte forms are not decoded
    };
    for (const Case& c : cases) {
        FBL_String s;
        s.FromUTF8(c.in, c.n);
        EXPECT_EQ(Text(s), c.out);
    }
    // A lead byte at the end combines with a zero follower.
    FBL_String tail;
    // With a follower of zero, 3 * 64 + 0 gives 0xC0.
    tail.FromUTF8("a\xC3", 2);
    EXPECT_EQ(Text(tail), std::string("a\xC0"));
    // Without a source the string folds itself.
    FBL_String self("x\xC3\xA9y");
    self.FromUTF8(nullptr, 0);
    EXPECT_EQ(Text(self), "x\xE9y");
}

TEST(FBL_String, EscapeXML) {
    FBL_String s("a<b&c>");
    s.EscapeXML();
    EXPECT_EQ(Text(s), "a&lt;b&amp;c&gt;");
    FBL_String q("\"'");
    q.EscapeXML();
    EXPECT_EQ(Text(q), "\"'");
    // Each ampersand becomes five characters, so 4 grow to 20, and a buffer of twice the length
    // would be too small.
    FBL_String amps("&&&&");  // outgrows twice the length
    amps.EscapeXML();
    EXPECT_EQ(Text(amps), "&amp;&amp;&amp;&amp;");
}

TEST(FBL_String, CaseAndFreeFunctions) {
    FBL_String s("MiXed 1");
    s.MakeUpper();
    EXPECT_EQ(Text(s), "MIXED 1");
    s.MakeLower();
    EXPECT_EQ(Text(s), "mixed 1");
    EXPECT_EQ(CompareNoCase("Person", "PERSON"), 0);
    EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
    EXPECT_EQ(Text(ConcatString(FBL_String("ab"), "cd")), "abcd");
    // Joining a string without a buffer and a null pointer gives an empty text.
    EXPECT_EQ(Text(ConcatString(FBL_String(), nullptr)), "");
}
