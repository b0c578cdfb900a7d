/*
 * Pins down the edges of the name and quoted-text scanners and of the length-prefixed string
 * helpers. Both scanners take the position by reference plus an end pointer, so the tables check
 * the returned text together with the offset where the next scan would go on. The Pascal helpers
 * keep the length in the first byte, which caps such a string at 255 characters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/FBL_TextScan.h"

namespace {

// Goes by Length(), not by the terminator, so a NUL inside a result takes part in the comparison.
std::string Text(const FBL_String& s) { return std::string(s.c_str(), s.Length()); }

} // namespace

// The position stops on a delimiter but steps over a closing bracket: in the first case two
// spaces, the opening bracket and 13 characters make 16, and passing the bracket there gives 17.
// Inside brackets a NUL cuts the token to "ab", yet the walk goes on to the closing bracket and
// leaves 7.
TEST(ScanIdentifier, CutsNamesAndLeavesThePosition) {
    struct Case {
        std::string text;
        std::string token;
        size_t rest;  // offset where the position is left
    } cases[] = {
        {"  [Order Details].Qty", "Order Details", 17},
        {"Name, Other", "Name", 4},
        {"Name", "Name", 4},
        {"\t\r\n x=1", "x", 5},
        {"a.b", "a", 1},
        {"Name]+1", "Name", 5},           // a closing bracket at the end is dropped
        {"].x", "", 1},                   // a delimiter right behind a bracket: empty
        {"(", "", 0},
        {"", "", 0},
        {"   ", "", 3},
        {"[unclosed", "unclosed", 9},
        {"[]", "", 2},
        {"[a.b c]d", "a.b c", 7},
        {std::string("ab\0cd", 5), "ab", 2},  // a NUL ends the walk
        {std::string("[ab\0cd]x", 8), "ab", 7},  // a NUL ends the token
        {"tab\x01name", "tab\x01name", 8},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that the cases with an empty token show the old content being
        // replaced.
        FBL_String out("previous");
        const char* position = c.text.data();
        ScanIdentifier(out, position, c.text.data() + c.text.size());
        EXPECT_EQ(Text(out), c.token) << c.text;
        EXPECT_EQ(static_cast<size_t>(position - c.text.data()), c.rest) << c.text;
    }
}

TEST(ScanIdentifier, StopsAtTheTextEndWithoutATerminator) {
    // The text is not NUL-terminated: the scan must not read past end.
    auto buffer = std::make_unique<char[]>(5);
    // Leaves the terminator out and fills the block exactly, so only the end pointer can stop the
    // scan.
    std::memcpy(buffer.get(), "Field", 5);
    const char* position = buffer.get();
    FBL_String out;
    ScanIdentifier(out, position, buffer.get() + 5);
    EXPECT_EQ(Text(out), "Field");
    EXPECT_EQ(position, buffer.get() + 5);
}

TEST(ScanIdentifier, CutsTokensToTheLimitButWalksThemWhole) {
    // The comma is at index 70,000, so the position reaches it only if the walk goes on after the
    // token is full.
    std::string text(70000, 'n');
    text += ",";
    const char* position = text.data();
    FBL_String out;
    ScanIdentifier(out, position, text.data() + text.size());
    EXPECT_EQ(out.Length(), kMaxIdentifierLength);
    EXPECT_EQ(*position, ',');
}

TEST(ScanQuotedString, ReadsQuotedTextWithEscapes) {
    struct Case {
        std::string text;
        std::string result;
        size_t rest;
        bool closed;
    } cases[] = {
        {"'it\\'s' rest", "it's", 7, true},
        {"'plain' x", "plain", 7, true},
        {"''", "", 2, true},
        {"'a\\b'", "a\\b", 5, true},           // other backslashes stay
        {"'\\'\\''", "''", 6, true},
        {"'abc", "abc", 4, false},              // no closing quote: nothing is dropped
        {"'ab\\'", "ab'", 5, false},
        {"'", "", 1, false},
        {std::string("'a\0b'", 5), std::string("a\0b", 3), 5, true},
    };
    for (const Case& c : cases) {
        const char* position = c.text.data();
        // Starts as the opposite of the expected flag, so the scan has to set it for closed and
        // unclosed text alike.
        bool closed = !c.closed;
        std::unique_ptr<FBL_String> result(ScanQuotedString(position, c.text.data() + c.text.size(), &closed));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Text(*result), c.result) << c.text;
        EXPECT_EQ(result->Length(), c.result.size()) << c.text;
        EXPECT_EQ(static_cast<size_t>(position - c.text.data()), c.rest) << c.text;
        EXPECT_EQ(closed, c.closed) << c.text;
    }
    const char* empty = "";
    // Even with nothing to read the result is an empty string object owned by the caller, and the
    // flag argument may be left out.
    std::unique_ptr<FBL_String> none(ScanQuotedString(empty, empty));
    EXPECT_EQ(none->Length(), 0u);
}

TEST(PascalStrings, CopyBetweenTheTwoForms) {
    unsigned char pascal[256];
    std::memset(pascal, 0xAA, sizeof pascal);
    CToPascal("hello", pascal, 255);
    EXPECT_EQ(pascal[0], 5);
    EXPECT_EQ(std::memcmp(pascal + 1, "hello", 5), 0);
    CToPascal("hello", pascal, 3);
    EXPECT_EQ(pascal[0], 3);
    std::string longText(300, 'x');
    // 255 characters and the length byte fill the 256-byte array exactly, whatever larger limit is
    // passed.
    CToPascal(longText.c_str(), pascal, 1000);
    EXPECT_EQ(pascal[0], 255) << "at most 255 bytes";
    CToPascal(nullptr, pascal, 10);
    EXPECT_EQ(pascal[0], 255) << "a null source does nothing";
    CToPascal("x", nullptr, 10);

    unsigned char source[] = {5, 'w', 'o', 'r', 'l', 'd'};
    char c[16];
    std::memset(c, 'z', sizeof c);
    // The limit leaves out the terminator, so 15 is the most a 16-byte array can take.
    PascalToC(source, c, 15);
    EXPECT_STREQ(c, "world");
    PascalToC(source, c, 2);
    EXPECT_STREQ(c, "wo");
    PascalToC(source, c, 0);
    EXPECT_STREQ(c, "");
}

TEST(PascalStrings, AppendKeepsTheTargetWithinItsSize) {
    struct Case {
        uint32_t targetLength;
        uint32_t sourceLength;
        // Size of the whole target, length byte included: 6 leaves room for five characters, so 3
        // + 4 ends at 5. A size of 0 must not wrap round to a huge room.
        uint32_t size;
        uint32_t expected;
    } cases[] = {
        {250, 20, 256, 255},  // a 256-byte target holding 250 takes 5 more
        {3, 4, 256, 7},
        {3, 4, 6, 5},
        {10, 4, 8, 10},       // already over: nothing is appended
        {0, 200, 1000, 200},
        {100, 200, 1000, 255},  // the length byte holds at most 255
        {3, 4, 0, 3},
    };
    for (const Case& c : cases) {
        unsigned char target[1000];
        unsigned char source[256];
        target[0] = static_cast<unsigned char>(c.targetLength);
        std::memset(target + 1, 't', c.targetLength);
        source[0] = static_cast<unsigned char>(c.sourceLength);
        std::memset(source + 1, 's', c.sourceLength);
        AppendPascal(target, source, c.size);
        EXPECT_EQ(target[0], c.expected) << c.targetLength << "+" << c.sourceLength << " in " << c.size;
        for (uint32_t i = c.targetLength; i < target[0]; ++i) EXPECT_EQ(target[1 + i], 's');
    }
}
