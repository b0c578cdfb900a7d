// How the leaf search and the condition parser address a text field: the
// bounds of LEFT(f, n) = text, bare words as prefixes, = as the value
// itself and == as a pattern search. A recording field of type String
// stands in for the text classes and answers from the bounds it is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/BF_Numeric.h"
#include "fields/FBL_BitSet.h"
#include "sql/OBL_ConditionNode.h"

namespace {

// The range searches and pattern searches it was asked for, as text.
class RecordingTextField : public BF_LONG {
public:
    RecordingTextField() : BF_LONG("t", 0) {}
    uint8_t GetType() const override { return fbl::kTypeString; }
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override {
        std::string call = "range ";
        call += low ? std::string(lowInclusive ? "[" : "(") + low->c_str() : "-";
        call += " ";
        call += high ? std::string(high->c_str()) + (highInclusive ? "]" : ")") : "-";
        calls.push_back(call);
        return new FBL_BitSet(8);
    }
    FBL_Set* FindLike(const FBL_String* pattern, bool caseSensitive) override {
        calls.push_back(std::string("like ") + pattern->c_str() + (caseSensitive ? "" : " nocase"));
        return new FBL_BitSet(8);
    }
    FBL_Set* FindRegEx(const FBL_String* pattern, bool caseSensitive) override {
        calls.push_back(std::string("regex ") + pattern->c_str() + (caseSensitive ? "" : " nocase"));
        return new FBL_BitSet(8);
    }
    std::vector<std::string> calls;
};

struct LeafCase {
    uint8_t kind;
    const char* value;
    uint32_t word;
    const char* call;  // none: no search, and no set
};

class TextLeaf : public ::testing::TestWithParam<LeafCase> {};

TEST_P(TextLeaf, AsksTheTextClassForTheRightSearch) {
    const LeafCase& c = GetParam();
    RecordingTextField f;
    ConditionNode node;
    node.mKind = c.kind;
    node.mValue = c.value;
    node.mWord = c.word;
    std::unique_ptr<FBL_Set> set(f.FindByConditionNode(&node));
    if (c.call) {
        ASSERT_EQ(f.calls.size(), 1u);
        EXPECT_EQ(f.calls[0], c.call);
    } else {
        EXPECT_TRUE(f.calls.empty());
    }
    if (c.kind == ConditionNode::kLeft) {
        EXPECT_NE(set, nullptr) << "LEFT on text always gives a set";
    }
}

const LeafCase kLeafCases[] = {
    {ConditionNode::kLeft, "abc", 3, "range [abc abc)"},  // n bytes of the value are the text: a prefix
    {ConditionNode::kLeft, "abc", 5, "range [abc abc]"},  // a value shorter than n: the whole value
    {ConditionNode::kLeft, "abcdef", 3, nullptr},         // n bytes never equal a longer text: empty
    {ConditionNode::kLeft, "", 0, "range [ )"},
    {ConditionNode::kLike, "a.c", 1, "like a.c"},
    {ConditionNode::kLike, "a.c", 0, "like a.c nocase"},
    {ConditionNode::kRegex, "^x", 0, "regex ^x nocase"},
    {ConditionNode::kEqual, "w", 0, "range [w w]"},
};

INSTANTIATE_TEST_SUITE_P(Leaves, TextLeaf, ::testing::ValuesIn(kLeafCases));

TEST(TextCondition, BareWordsArePrefixesAndDoubleEqualIsAPattern) {
    struct Case {
        const char* text;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"word", {"range [word word)"}},
        {"= word", {"range [word word]"}},
        {"'two words'", {"range [two words two words)"}},
        {"== ^w.*d", {"like ^w.*d"}},
        {"== x OR y", {"like x", "range [y y)"}},
        {">= a AND < c", {"range [a c)"}},
    };
    for (const Case& c : cases) {
        RecordingTextField f;
        f.SetCondition(c.text);
        std::unique_ptr<FBL_Set> set(f.FindByCondition());
        EXPECT_NE(set, nullptr) << c.text;
        EXPECT_EQ(f.calls, c.calls) << c.text;
    }
    RecordingTextField f;
    f.SetCondition("==");
    EXPECT_THROW(delete f.FindByCondition(), xFBL_NeedValue);
}

} // namespace
