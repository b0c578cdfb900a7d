// The expression language over fields held in memory: values and NULL of
// formulas in every getter, precedence, the defined integer arithmetic, the
// typed comparisons, the parser's errors with their positions and the
// function factory's names and shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/FBL_ErrorTable.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_FunctionFactory.h"
#include "sql/OBL_ItemCompare.h"
#include "sql/OBL_ItemField.h"
#include "tests/support/ExpressionSupport.h"

using namespace fbl_test;

namespace {

// Fields with values in their current buffers: a = 7, n = NULL, d = 2.5,
// s = '42abc', p and q LLongs equal in their low 32 bits, u and v ULongs on
// both sides of 2^31, day a Date.
class Formulas : public ::testing::Test {
protected:
    // The fields are filled in place and no table or record is involved, so formulas later
    // evaluated for record 0 read these buffers. The literals spell out their width because Set
    // passes a pointer to exactly that type. w is 2^63 + 1, which would be negative if read as a
    // signed 64-bit number, so its comparisons with p show whether the unsigned value is
    // respected.
    Formulas() {
        Set(a, int32_t{7});
        n.SetNull();
        Set(d, 2.5);
        s.SetValueFromText("42abc");
        Set(p, int64_t{(int64_t{1} << 32) + 5});
        Set(q, int64_t{5});
        Set(u, uint32_t{0x80000001u});
        Set(v, uint32_t{5});
        day.SetValueFromText("05/06/2020");
        Set(w, uint64_t{0x8000000000000001ull});
        // Parse finds names through this object, so a field left out of the list would be an
        // unknown name in the formulas.
        for (FBL_BaseField* f : std::initializer_list<FBL_BaseField*>{&a, &n, &d, &s, &p, &q, &u, &v, &day, &w})
            object.Add(f);
    }
    // V is deduced from the argument and PutValue gets the address of the local copy, so the
    // argument's type has to match what the field stores: int32_t for a BF_LONG, int64_t for a
    // BF_LLong.
    template <class F, class V>
    static void Set(F& f, V value) {
        f.PutValue(&value);
    }
    std::unique_ptr<OBL_Item> P(const std::string& text) { return Parse(&object, text); }
    // Parses a text only for its error and drops the tree. It returns 0 when parsing succeeds and
    // then leaves *position untouched, so a caller sets a starting value that it can tell from a
    // real offset.
    int32_t CodeOf(const std::string& text, uint32_t* position = nullptr) {
        try {
            P(text);
        } catch (const xOBL_ParserErrorAt& e) {
            if (position) *position = e.GetPosition();
            return e.GetCode();
        } catch (const xFBL_Exception& e) {
            // This error carries no offset. The marker matches no position in the tables below, so
            // a test that expects a positioned error fails here even if the code agrees.
            if (position) *position = 0xFFFFFFFFu;
            return e.GetCode();
        }
        return 0;
    }

    BF_LONG a{"a", fbl::kFieldNullable};
    BF_LONG n{"n", fbl::kFieldNullable};
    BF_DOUBLE d{"d", fbl::kFieldNullable};
    BF_STRING s{"s", 20, fbl::kFieldNullable};
    BF_LLong p{"p"};
    BF_LLong q{"q"};
    BF_ULONG u{"u"};
    BF_ULONG v{"v"};
    BF_DATE day{"day"};
    BF_ULLong w{"w"};
    // Declared after the fields, so it is destroyed before the fields that were added to it.
    FieldsObject object;
};

// One formula with its result in both kinds of arithmetic. The two numbers may differ beyond
// rounding: 7 / 2 is 3 for the integer getters and 3.5 for the double one.
struct ValueCase {
    const char* text;
    int64_t integer;  // GetLong and GetLLong
    double real;      // GetDouble
    bool isNull;
};

TEST_F(Formulas, ValuesAndNullInEveryNumericGetter) {
    // Some results that are easy to misread: 1 << 2 + 1 is 8 because + binds tighter than the
    // shift, giving 1 << 3. IF(0.5, 1, 2) takes the last branch because the condition is read as
    // an integer, 0. n AND 1 is 0 and not NULL, while n OR 1 is 1. 1 << 64 is 1, as if the count
    // were taken modulo 64.
    const ValueCase cases[] = {
        // precedence and associativity
        {"1 + 2 * 3", 7, 7, false},
        {"(1 + 2) * 3", 9, 9, false},
        {"8 - 2 - 1", 5, 5, false},
        {"16 / 4 / 2", 2, 2, false},
        {"1 << 2 + 1", 8, 8, false},
        {"1 << 2 >> 1", 2, 2, false},
        {"-a * 2", -14, -14, false},
        {"- -a", 7, 7, false},
        {"2 * -3", -6, -6, false},
        // the getter decides the arithmetic
        {"7 / 2", 3, 3.5, false},
        {"-7 % 2", -1, -1, false},
        {"7.5 % 2", 1, 1.5, false},
        {"a / 0", 0, 0, false},
        {"a % 0", 0, 0, false},
        {"a + n", 0, 0, true},
        {"n * 0", 0, 0, true},
        {"d * 2", 4, 5, false},  // the integer getters read d as 2
        // a number is the whole literal, exponent included
        {"1e3 + 2", 1002, 1002, false},
        {"2.5e-1 * 4", 0, 1, false},
        {".5 + .5", 0, 1, false},
        // IF and IFNULL
        {"IF(n, 1, 2)", 0, 0, true},
        {"IF(a > 1, 10, 20)", 10, 10, false},
        {"IF(0.5, 1, 2)", 2, 2, false},
        {"IFNULL(n, 9)", 9, 9, false},
        {"IFNULL(a, 9)", 7, 7, false},
        {"IFNULL(n, n)", 0, 0, true},
        {"if(1, 2, 3)", 2, 2, false},
        // comparisons and logic
        {"a = 7", 1, 1, false},
        {"a <> 7", 0, 0, false},
        {"a != 7", 0, 0, false},
        {"NOT a = 0", 1, 1, false},
        {"NOT (a = 7)", 0, 0, false},
        {"NOT 0.5", 0, 0, false},
        {"n = 1", 0, 0, true},
        {"NOT n", 0, 0, true},
        {"n IS NULL", 1, 1, false},
        {"a IS NULL", 0, 0, false},
        {"a IS NOT NULL", 1, 1, false},
        {"n AND 1", 0, 0, false},
        {"n OR 1", 1, 1, false},
        {"0 OR 0 OR a", 1, 1, false},
        {"1 AND 1 AND 0", 0, 0, false},
        {"a = 7 and d = 2.5", 1, 1, false},
        {"a = 1 OR a = 7 AND d = 2.5", 1, 1, false},
        {"'abc' < 'abd'", 1, 1, false},
        {"'ABC' = 'abc'", 0, 0, false},
        {"'ab' < 'abc'", 1, 1, false},
        {"'10' = 10", 1, 1, false},
        {"'10' = '10.0'", 0, 0, false},
        {"s = 42", 1, 1, false},
        {"s = '42abc'", 1, 1, false},
        // 64-bit integer comparisons
        {"p = q", 0, 0, false},
        {"p > q", 1, 1, false},
        {"u > v", 1, 1, false},
        {"w > p", 1, 1, false},  // above 2^63
        {"p < w", 1, 1, false},
        {"w = w", 1, 1, false},
        {"w <= p", 0, 0, false},
        // field reads
        {"p", (int64_t{1} << 32) + 5, 4294967301.0, false},
        {"u", 0x80000001u, 2147483649.0, false},
        {"s", 42, 42, false},
        {"n", 0, 0, true},
        // text constants read as decimal numbers in every getter
        {"'010'", 10, 10, false},
        {"'12abc'", 12, 12, false},
        {"'0x10'", 0, 0, false},
        {"' -3'", -3, -3, false},
        // shifts
        {"1 << 3", 8, 8, false},
        {"-8 >> 1", -4, -4, false},
        {"1 << 64", 1, 1, false},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.text);
        // One tree serves the three getters in turn, so the row also shows that an evaluation
        // leaves nothing behind that changes the next one.
        auto item = P(c.text);
        ASSERT_TRUE(item);
        // The 64-bit getter; the 32-bit one for values that fit.
        EXPECT_EQ(item->GetLLong(0), c.integer);
        // NULL is checked again after each getter because it belongs to the evaluation just made.
        // The number alone cannot tell: a + n and a / 0 both give 0, but only the first is NULL.
        EXPECT_EQ(item->IsNull(), c.isNull);
        // Rows such as p, 4294967301, and u, 2147483649, do not fit in 32 bits and are left out
        // here; the next test states what GetLong makes of them.
        if (c.integer >= INT32_MIN && c.integer <= INT32_MAX) {
            EXPECT_EQ(item->GetLong(0), c.integer);
            EXPECT_EQ(item->IsNull(), c.isNull);
        }
        EXPECT_DOUBLE_EQ(item->GetDouble(0), c.real);
        EXPECT_EQ(item->IsNull(), c.isNull);
    }
}

TEST_F(Formulas, ThirtyTwoBitGetterOfWideValues) {
    // Shifts follow 64-bit arithmetic and are then cut to the low half: 1 << 32 is 4294967296,
    // whose low 32 bits are 0. A count taken modulo 32 would have given 1 instead. -1 >> 40 stays
    // -1 because the sign is shifted in.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"p", 5},  // the low 32 bits
        {"u", static_cast<int32_t>(0x80000001u)},
        {"1 << 32", 0},
        {"-1 >> 40", -1},
        {"1 << 33", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(P(c.text)->GetLong(0), c.value);
    }
}

TEST_F(Formulas, IntegerArithmeticIsDefinedAtTheLimits) {
    const int32_t min32 = std::numeric_limits<int32_t>::min();
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    // In GetLong, 4294967296 * 4294967296 first saturates both operands to 2147483647; the square
    // is 2^62 - 2^32 + 1, whose low 32 bits are 1. GetLLong multiplies the full values and 2^64
    // wraps to 0. For -(1e999) the expected result is the minimum, so the sign is applied before
    // the conversion: negating a saturated 2147483647 would give -2147483647.
    const struct {
        const char* text;
        int32_t long32;
        int64_t long64;
    } cases[] = {
        {"2147483647 + 1", min32, 2147483648LL},
        {"(-2147483647 - 1) / -1", min32, 2147483648LL},
        {"(-2147483647 - 1) % -1", 0, 0},
        {"-9223372036854775808 / -1", min32, min64},
        {"-9223372036854775808 % -1", 0, 0},
        {"-9223372036854775808 - 1", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {"65536 * 65536", 0, 4294967296LL},
        {"4294967296 * 4294967296", 1, 0},  // the 32-bit operands saturate first
        // doubles outside the range saturate, NaN gives 0
        {"1e300", std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max()},
        {"-1e300 + 0", min32, min64},
        {"-(1e999 * 0)", 0, 0},
        {"-(1e999)", min32, min64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto item = P(c.text);
        EXPECT_EQ(item->GetLong(0), c.long32);
        EXPECT_EQ(item->GetLLong(0), c.long64);
        // Overflow and saturation give a number, not NULL, so a caller cannot detect them through
        // IsNull.
        EXPECT_FALSE(item->IsNull());
    }
}

TEST_F(Formulas, TextForms) {
    // Constants keep their spelling, as 010 does, while computed values are written from the
    // double result: 10 / 4 shows 2.5 although the integer getters would give 2.
    const struct {
        const char* text;
        const char* shown;
        bool isNull;
    } cases[] = {
        {"123456789", "123456789", false},  // the digits as written
        {"010", "010", false},
        {"1 + 1", "2", false},
        {"10 / 4", "2.5", false},
        {"-0", "0", false},  // never minus zero
        {"-2.5", "-2.5", false},
        {"a = 7", "1", false},
        {"1 << 40", "1099511627776", false},
        {"'it\\'s'", "it's", false},
        {"s", "42abc", false},
        {"a", "7", false},
        {"p", "4294967301", false},
        {"u", "2147483649", false},
        {"n", "", true},
        {"a + n", "", true},
        {"IF(a, s, 'no')", "42abc", false},
        {"IFNULL(n, 'none')", "none", false},
        {"[a]", "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto item = P(c.text);
        EXPECT_EQ(TextOf(item.get()), c.shown);
        EXPECT_EQ(item->IsNull(), c.isNull);
        // The text is fetched a second time through GetText, which returns a string object, and
        // must agree with the first form in both content and NULL.
        const FBL_String text = item->GetText(0);
        EXPECT_STREQ(text.c_str(), c.shown);
        EXPECT_EQ(item->IsNull(), c.isNull);
    }
}

TEST_F(Formulas, SmallBuffersAreCutAndTerminated) {
    auto item = P("'abcdef'");
    // Filled with x so that a missing terminator shows up as a wrong comparison rather than
    // passing on a zero that happened to be there.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // The size includes the terminator, so size 1 leaves room for the zero alone and size 4 for
    // three characters. The returned pointer is that of the terminator, which is why it equals
    // buffer here and buffer + 3 below.
    EXPECT_EQ(item->GetString(0, buffer, 1), buffer);
    EXPECT_EQ(buffer[0], 0);
    char* end = item->GetString(0, buffer, 4);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(end, buffer + 3);
    // Here the limit counts characters without a terminator, so 2 gives two letters, where a
    // GetString size of 2 has room for one.
    EXPECT_STREQ(item->GetTextUpTo(0, 2).c_str(), "ab");
}

// A plain OBL_Item stands for NULL: each getter returns its zero or empty value and the flag is
// set.
TEST_F(Formulas, EmptyItemIsNullEverywhere) {
    OBL_Item empty;
    EXPECT_EQ(empty.GetLong(0), 0);
    EXPECT_TRUE(empty.IsNull());
    const FBL_String text = empty.GetText(0);
    EXPECT_TRUE(empty.IsNull());
    EXPECT_EQ(text.Length(), 0u);
}

TEST_F(Formulas, DatesCompareAsValuesNotAsTexts) {
    // "05/06/2020" against texts of the current (month-day-year) format:
    // as texts, "12/31/2019" would sort after it.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"day = '05/06/2020'", 1},
        {"day > '12/31/2019'", 1},
        {"day < '01/01/2021'", 1},
        {"'12/31/2019' < day", 1},
        {"day = '05/07/2020'", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(P(c.text)->GetLong(0), c.value);
    }
    EXPECT_EQ(TextOf(P("day").get()), "05/06/2020");
}

TEST_F(Formulas, ComparisonsAreTypedByTheirOperands) {
    // The witness is a null pointer that only carries the type to cast to; it is never
    // dereferenced. The tree dies with the lambda's item, so just the yes or no leaves it.
    auto isA = [&](const char* text, auto* witness) {
        auto item = P(text);
        return dynamic_cast<decltype(witness)>(item.get()) != nullptr;
    };
    EXPECT_TRUE(isA("p = q", static_cast<OBL_Item_Func_Equal_Int*>(nullptr)));
    // The integer form is expected for two LLong fields, but a LONG field against a constant
    // compares as doubles. In the last row both branches of IF are the text field s, yet the
    // comparison is still the double one, so text typing does not pass through IF.
    EXPECT_TRUE(isA("a = 5", static_cast<OBL_Item_Func_Equal_Double*>(nullptr)));
    EXPECT_TRUE(isA("s < 'x'", static_cast<OBL_Item_Func_Less_Str*>(nullptr)));
    EXPECT_TRUE(isA("s >= s", static_cast<OBL_Item_Func_GreaterEqual_Str*>(nullptr)));
    EXPECT_TRUE(isA("a + 1 <= 2", static_cast<OBL_Item_Func_LessEqual_Double*>(nullptr)));
    EXPECT_TRUE(isA("IF(1, s, s) <> s", static_cast<OBL_Item_Func_NotEqual_Double*>(nullptr)));
}

TEST_F(Formulas, OperatorTreesHaveTheirShape) {
    // A chain of OR becomes one node with three operands instead of nested pairs. In the second
    // formula AND binds tighter, so the OR has two operands, one of them the AND node.
    auto item = P("a OR n OR d");
    auto* orItem = dynamic_cast<OBL_Item_Func_Cmp_Or*>(item.get());
    ASSERT_TRUE(orItem);
    EXPECT_EQ(orItem->GetOperandCount(), 3);
    // This assignment destroys the first tree, so orItem dangles until the next line sets it
    // again.
    item = P("a AND n OR d");
    orItem = dynamic_cast<OBL_Item_Func_Cmp_Or*>(item.get());
    ASSERT_TRUE(orItem);
    EXPECT_EQ(orItem->GetOperandCount(), 2);
    EXPECT_TRUE(dynamic_cast<OBL_Item_Func_Cmp_And*>(orItem->GetOperand(1)));
}

TEST_F(Formulas, EmptyTextGivesNoTree) {
    for (const char* text : {"", "   ", "\t\n"}) EXPECT_EQ(P(text), nullptr) << '"' << text << '"';
    ExprParser parser;
    // A null text counts as empty and gives no tree, even though the parser was given no object to
    // look names up in.
    EXPECT_EQ(ParseExpression(parser, nullptr), nullptr);
}

// Every error code with the offset just behind the token found wrong.
TEST_F(Formulas, ParserErrorsWithTheirPositions) {
    // Positions count characters consumed, including the wrong token. In IF(1, 2) the closing
    // parenthesis is the eighth character and comes where a third argument is due, hence 8. When
    // the text simply ends, as in "1 +", the position is its length, 3. DEGREES is no known
    // function, and the error is placed behind its opening parenthesis, at 8.
    const struct {
        const char* text;
        int32_t code;
        uint32_t position;
    } cases[] = {
        {"x + 1", fbl::kSqlFieldNotFound, 1},
        {"a + zz", fbl::kSqlFieldNotFound, 6},
        {"x!=1", fbl::kSqlFieldNotFound, 2},  // "x!" is a name
        {"BLE", fbl::kSqlFieldNotFound, 3},   // the hash of AND, not its text
        {"= 1", fbl::kSyntaxError, 1},
        {"a =", fbl::kSyntaxError, 3},
        {"1 2", fbl::kSyntaxError, 3},
        {"1e3 e", fbl::kSyntaxError, 5},
        {"a = 1 = 1", fbl::kSyntaxError, 7},
        {"a $", fbl::kSyntaxError, 3},
        {"a ; 1", fbl::kSyntaxError, 3},
        {"\"a\"", fbl::kSyntaxError, 1},
        {"'abc", fbl::kSyntaxError, 4},
        {"a NOT 1", fbl::kSyntaxError, 5},
        {"!a", fbl::kSyntaxError, 1},
        {".", fbl::kSyntaxError, 1},
        {"a IS 5", fbl::kExpectedNull, 6},
        {"a IS NOT 5", fbl::kExpectedNull, 10},
        {"(a + 1", fbl::kExpectedCloseParen, 6},
        {"(a 1) + 1", fbl::kExpectedCloseParen, 4},
        {"DEGREES(1)", fbl::kExpectedCloseParen, 8},
        {"HEX(0)", fbl::kExpectedCloseParen, 4},  // the hash of COS, not its text
        {"NEG(1)", fbl::kExpectedCloseParen, 4},
        {"IF(1, 2, 3, 4)", fbl::kExpectedCloseParen, 11},
        {"IFNULL(a, 1", fbl::kExpectedCloseParen, 11},
        {"ABS(a, 1)", fbl::kExpectedCloseParen, 6},
        {"1 +", fbl::kExpectedExpression, 3},
        {"* 2", fbl::kExpectedExpression, 1},
        {"NOT NOT a", fbl::kExpectedExpression, 7},
        {"a OR", fbl::kExpectedExpression, 4},
        {"-", fbl::kExpectedExpression, 1},
        {"IF(a 1, 2)", fbl::kExpectedComma, 6},
        {"POW(a b)", fbl::kExpectedComma, 7},
        {"IF(1, 2)", fbl::kNotEnoughParameters, 8},
        {"POW(a)", fbl::kNotEnoughParameters, 6},
        {"SUBSTR('abc')", fbl::kNotEnoughParameters, 13},
        {"YEAR(1, 2)", fbl::kExpectedCloseParen, 7},
        {"week(1, 2, 3)", fbl::kExpectedCloseParen, 10},
        {"PERIOD_ADD(1)", fbl::kNotEnoughParameters, 13},
        {"PERIOD_DIFF(1 2)", fbl::kExpectedComma, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t position = 0;
        EXPECT_EQ(CodeOf(c.text, &position), c.code);
        EXPECT_EQ(position, c.position);
    }
}

TEST_F(Formulas, NestingIsBounded) {
    // The limit itself must still parse and one level more must fail, so a change in how levels
    // are counted shows up here.
    const uint32_t inside = ExprParser::kMaxNesting;
    EXPECT_EQ(P(std::string(inside, '(') + "1" + std::string(inside, ')'))->GetLong(0), 1);
    EXPECT_EQ(CodeOf(std::string(inside + 1, '(') + "1" + std::string(inside + 1, ')')), fbl::kSyntaxError);
    // Depths this large must be refused while descending, before recursion can use up the stack.
    // Signs count as levels just as parentheses do.
    EXPECT_EQ(CodeOf(std::string(100000, '(')), fbl::kSyntaxError);
    EXPECT_EQ(CodeOf(std::string(100000, '-') + "1"), fbl::kSyntaxError);
    EXPECT_EQ(CodeOf(std::string(100000, '-') + "1"), fbl::kSyntaxError);
    std::string calls;
    for (int i = 0; i < 1000; ++i) calls += "IF(1,";
    // The text ends where an expression is due, which alone would be kExpectedExpression. Getting
    // kSyntaxError shows that nested calls hit the limit before the end was reached.
    EXPECT_EQ(CodeOf(calls), fbl::kSyntaxError);
    // A long flat formula is no nesting.
    std::string sum = "1";
    for (int i = 0; i < 5000; ++i) sum += " + 1";
    EXPECT_EQ(P(sum)->GetLong(0), 5001);
}

TEST_F(Formulas, KeywordsAndFunctionNamesByTheirText) {
    BF_LONG ble("BLE");
    BF_LONG iyo("IYO");
    Set(ble, int32_t{3});
    Set(iyo, int32_t{4});
    object.Add(&ble);
    object.Add(&iyo);
    // Names with the hashes of AND and NOT are fields.
    EXPECT_EQ(P("BLE + IYO")->GetLong(0), 7);
    EXPECT_EQ(P("a and not 0")->GetLong(0), 1);
    EXPECT_EQ(P("a Is Not Null")->GetLong(0), 1);
    EXPECT_EQ(NameHash("AND"), NameHash("BLE"));
    EXPECT_EQ(NameHash("COS"), NameHash("HEX"));
    // The hash adds each character times a weight that starts at 255 and falls by one per
    // position. IF is 73 * 255 + 70 * 254 = 36395. AND and BLE both sum to 53591, so a hash match
    // has to be confirmed by comparing the text.
    const struct {
        const char* name;
        int32_t hash;
    } hashes[] = {{"IF", 36395},     {"COS", 58150},          {"LOWER", 99427}, {"SEC_TO_TIME", 218781},
                  {"TIME_TO_SEC", 218797}, {"AND", 53591}, {"OR", 40973},   {"NULL", 79860}};
    for (const auto& h : hashes) EXPECT_EQ(NameHash(h.name), h.hash) << h.name;
    // Characters count as signed: byte 0xC0 is -64 and takes the first weight, 255.
    EXPECT_EQ(NameHash("\xC0"), -64 * 255);
    // Pins the number of registered names, so adding or removing a function means changing this
    // count too.
    EXPECT_EQ(FunctionNameCount(), 65u);
}

// The object does hold a field named b, but its type cannot be read by an expression, so the
// parser reports it exactly like a name that does not exist.
TEST_F(Formulas, UnreadableFieldTypesAreUnknownNames) {
    BF_BLOB blob("b");
    object.Add(&blob);
    EXPECT_EQ(CodeOf("b"), fbl::kSqlFieldNotFound);
    ExprParser parser;
    EXPECT_THROW(ParseExpression(parser, "a"), xOBL_ParserErrorAt) << "no object: no fields";
}

TEST_F(Formulas, MissingCompareOperandIsASyntaxError) {
    // An operand that is missing is reported by an exception rather than by a null result, so the
    // result below can be used without a check.
    EXPECT_THROW(MakeCompareItem(nullptr, new OBL_Item_Double(1), 5), xFBL_Exception);
    std::unique_ptr<OBL_Item> both(MakeCompareItem(new OBL_Item_Str("a", 1), new OBL_Item_Str("b", 1), 6));
    EXPECT_EQ(both->GetLong(0), 1);
}

TEST_F(Formulas, FieldFlagsAndUsedFields) {
    // The question goes down the whole tree: d sits inside the product, one level below the sum,
    // and is still found.
    auto item = P("a + d * 2");
    EXPECT_TRUE(item->UsesField(&a));
    EXPECT_TRUE(item->UsesField(&d));
    EXPECT_FALSE(item->UsesField(&n));
    // The constructor's PutValue left the changed flags set.
    EXPECT_TRUE(item->TestFieldFlag());
    EXPECT_FALSE(P("1 + 2")->TestFieldFlag());
}

TEST(ExpressionItems, LengthRuleOfIfAndIfNull) {
    std::unique_ptr<OBL_Item> item(new OBL_Item_Func_If(new OBL_Item_Double(1), new OBL_Item_Str("abcdef", 6),
                                                        new OBL_Item_Str("ab", 2)));
    // The longer branch decides, 6 against 2, without regard to which one the condition picks. A
    // buffer sized by this length therefore holds either result.
    EXPECT_EQ(item->LengthOf(0), 6u);
    EXPECT_EQ(item->GetLengthMode(), OBL_Item::kLengthFixed);
    std::unique_ptr<OBL_Item> ifNull(new OBL_Item_Func_IfNull(new OBL_Item(), new OBL_Item_Str("xyz", 3)));
    EXPECT_EQ(ifNull->LengthOf(0), 3u);
    EXPECT_EQ(ifNull->GetLengthMode(), OBL_Item::kLengthVariable) << "the empty item's mode is variable";
}

// An item that claims a fixed maximum of 4294967295: no 4 GiB buffer.
class Boundless : public OBL_Item_Str {
public:
    // Overrides the length of 3 that the text really has, so the claim and the content disagree on
    // purpose.
    Boundless() : OBL_Item_Str("abc", 3) { SetLength(kLengthFixed, 0xFFFFFFFFu); }
};

TEST(ExpressionItems, HugeFixedMaximumMakesNoHugeBuffer) {
    std::unique_ptr<OBL_Item> item(new Boundless());
    // The qualified call turns off virtual dispatch, so the base class's own GetTextUpTo runs.
    // Both the claim and the limit passed are at the maximum, which leaves neither of them to keep
    // the buffer small.
    EXPECT_STREQ(item->OBL_Item::GetTextUpTo(0, 0xFFFFFFFFu).c_str(), "abc");
    std::unique_ptr<OBL_Item> cmp(MakeCompareItem(new Boundless(), new Boundless(), 5));
    EXPECT_EQ(cmp->GetLong(0), 1);
    // Two short fixed texts would get the _Str comparison; with this claim the _Text one is chosen
    // instead.
    EXPECT_TRUE(dynamic_cast<OBL_Item_Func_Equal_Text*>(cmp.get()));
}

// A text of variable length that counts what it is asked.
class CountingText : public OBL_Item_Str {
public:
    // Sets the variable mode after the base constructor has run, replacing what that one set. The
    // counter belongs to the caller and must outlive the item.
    CountingText(const char* text, int* asked) : OBL_Item_Str(text, static_cast<uint32_t>(std::strlen(text))), mAsked(asked) {
        SetLength(kLengthVariable, 0);
    }
    // This and the two overrides below count the call and then pass it on, so the item still
    // answers like an ordinary text and only the number of questions is recorded.
    uint32_t GetMaxLength(uint32_t record) override {
        ++*mAsked;
        return OBL_Item_Str::GetMaxLength(record);
    }
    char* GetString(uint32_t record, char* buffer, uint32_t size) override {
        ++*mAsked;
        return OBL_Item_Str::GetString(record, buffer, size);
    }
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override {
        ++*mAsked;
        return OBL_Item_Str::GetTextUpTo(record, maxLength);
    }

private:
    int* mAsked;
};

TEST(ExpressionItems, BuildingATextComparisonEvaluatesNoOperand) {
    struct Case {
        bool leftVariable;
        bool rightVariable;
    };
    // Fixed with fixed is left out, since no operand would then count anything. One variable side,
    // left or right, is enough to select the _Text comparison.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.leftVariable) + std::to_string(c.rightVariable));
        int asked = 0;
        OBL_Item* left = c.leftVariable ? static_cast<OBL_Item*>(new CountingText("abc", &asked))
                                        : new OBL_Item_Str("abc", 3);
        OBL_Item* right = c.rightVariable ? static_cast<OBL_Item*>(new CountingText("abc", &asked))
                                          : new OBL_Item_Str("abc", 3);
        std::unique_ptr<OBL_Item> cmp(MakeCompareItem(left, right, 5));
        // Checked before the first evaluation: while the comparison is being built there is no
        // record to evaluate for, so the choice has to rest on the length mode alone.
        EXPECT_EQ(asked, 0) << "an operand was evaluated while the comparison was built";
        EXPECT_TRUE(dynamic_cast<OBL_Item_Func_Equal_Text*>(cmp.get()));
        EXPECT_EQ(cmp->GetLong(1), 1);
        // Proves that the counter works; without it the zero above could also come from calls that
        // bypass the counting overrides.
        EXPECT_GT(asked, 0);
    }
}

} // namespace
