// How the leaf search and the condition parser address a text field: the
// bounds of LEFT(f, n) = text, bare words as prefixes, = as the value
// itself and == as a pattern search. A recording field of type String
// stands in for the text classes and answers from the bounds it is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"
#include "sql/OBL_ConditionNode.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/fields/TextFieldTestSupport.h"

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

// ---- the condition language through the real text classes ----

// One table with every text class, indexed and not, and by words: the
// parser's bounds must reach each class as the class reads them (one text
// object as both bounds of a bare word).
class TextConditionOnFields : public ::testing::TestWithParam<fbl_test::ByteOrderCase> {
protected:
    void SetUp() override {
        db = std::make_unique<fbl_test::TestDataBase>(std::string("textcond-") + GetParam().name, GetParam().order);
        object = std::make_unique<fbl_test::TestObject>(60, 70, db.get());
        table = std::make_unique<fbl_test::TestTable>(db.get(), 61, fbl::kUserTable);
        table->Open();
        const struct {
            FBL_BaseField* field;
            uint16_t flags;
        } fields[] = {
            {new BF_STRING("s", 20), 0},
            {new BF_STRING("si", 20), fbl::kFieldIndexed},
            {new BF_STRING("sw", 40), fbl::kFieldIndexed | fbl::kFieldByWords},
            {new BF_VarChar("v", 40), 0},
            {new BF_VarChar("vi", 40), fbl::kFieldIndexed},
            {new BF_TEXT("t"), 0},
            {new BF_TEXT("ti"), fbl::kFieldIndexed},
            {new BF_TEXT("tw"), fbl::kFieldIndexed | fbl::kFieldByWords},
        };
        for (const auto& f : fields) {
            f.field->SetCatalogueItem(db->catalogue.AddItem(71, fbl::kCatalogueField));
            table->Add(f.field, object.get());
            f.field->SetFlags(f.flags, false);
        }
        for (const char* v : kValues) {
            for (uint32_t i = 1; i <= kFieldCount; ++i) table->Field(i)->SetValueFromText(v);
            const uint32_t r = table->AddRecord();
            for (uint32_t i = 1; i <= kFieldCount; ++i) table->Field(i)->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        }
    }
    void TearDown() override { table.reset(); }

    fbl_test::Records Condition(uint32_t i, const char* text) {
        table->Field(i)->SetCondition(text);
        return fbl_test::Take(table->Field(i)->FindByCondition());
    }

    static constexpr const char* kValues[] = {"abc", "abcd", "ab", "xabc", "abd", "abc zz", "q abcx"};
    static constexpr uint32_t kFieldCount = 8;
    fbl_test::EngineCaches caches;
    std::unique_ptr<fbl_test::TestDataBase> db;
    std::unique_ptr<fbl_test::TestObject> object;
    std::unique_ptr<fbl_test::TestTable> table;
};

TEST_P(TextConditionOnFields, BareWordsFindTheValuesThatBeginWithThem) {
    using fbl_test::Records;
    struct Case {
        const char* text;
        Records whole;    // fields keyed by whole values
        Records byWords;  // fields keyed by words
    };
    const Case cases[] = {
        {"abc", {1, 2, 6}, {1, 2, 6, 7}},
        {"'abc'", {1, 2, 6}, {1, 2, 6, 7}},
        {"ab", {1, 2, 3, 5, 6}, {1, 2, 3, 5, 6, 7}},
        {"zz", {}, {6}},
        {"= abc", {1}, {1, 6}},
        {"abd OR xabc", {4, 5}, {4, 5}},
        // An explicit range of one text stays a range: empty.
        {">= abc AND < abc", {}, {}},
        {">= abc AND <= abc", {1}, {1, 6}},
    };
    for (uint32_t i = 1; i <= kFieldCount; ++i) {
        const bool byWords = table->Field(i)->HasFlag(fbl::kFieldByWords);
        for (const Case& c : cases)
            EXPECT_EQ(Condition(i, c.text), byWords ? c.byWords : c.whole)
                << table->Field(i)->GetName().c_str() << ": " << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, TextConditionOnFields, ::testing::ValuesIn(fbl_test::kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
