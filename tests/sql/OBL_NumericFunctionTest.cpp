// The numeric functions: values and NULL from a table computed by Python's
// math module (fixtures/numeric_cases.py writes fixtures/NumericCases.inc),
// the integer forms of ABS and SQUARE at the edges of the integer ranges,
// and the integer family's answers in every getter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "tests/support/ExpressionSupport.h"

using namespace fbl_test;

namespace {

class NumericFunctions : public ::testing::Test {
protected:
    NumericFunctions() {
        n.SetNull();
        z.SetNull();
        int64_t low = std::numeric_limits<int64_t>::min();
        big.PutValue(&low);
        object.Add(&n);
        object.Add(&z);
        object.Add(&big);
    }
    std::unique_ptr<OBL_Item> P(const std::string& text) { return Parse(&object, text); }

    BF_LONG n{"n", fbl::kFieldNullable};
    BF_STRING z{"z", 20, fbl::kFieldNullable};
    BF_LLong big{"big"};
    FieldsObject object;
};

struct Case {
    const char* formula;
    double value;
    bool isNull;
};

const Case kCases[] = {
#include "tests/sql/fixtures/NumericCases.inc"
};

TEST_F(NumericFunctions, ValuesAndNullFromTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formula);
        auto item = P(c.formula);
        const double v = item->GetDouble(0);
        EXPECT_EQ(item->IsNull(), c.isNull);
        if (c.isNull) {
            EXPECT_EQ(v, 0.0);
        } else {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
        // The integer getter gives NULL alike.
        item->GetLLong(0);
        EXPECT_EQ(item->IsNull(), c.isNull);
    }
}

TEST_F(NumericFunctions, IntegerForms) {
    const struct {
        const char* formula;
        int64_t asLong;
        int64_t asLLong;
    } cases[] = {
        {"ABS(-7)", 7, 7},
        {"SQUARE(2.5)", 4, 4},
        {"SQUARE(65536)", 0, int64_t{1} << 32},  // wraps in 32 bits
        {"ABS(-2147483648)", std::numeric_limits<int32_t>::min(), 2147483648LL},
        {"ABS(big)", 0, std::numeric_limits<int64_t>::min()},
        {"SQUARE(big)", 0, 0},
        {"ROUND(2.5)", 3, 3},
        {"TRUNCATE(-1.21, 1)", -1, -1},
        {"SIGN(-0.5)", -1, -1},
        {"SIGN(0)", 0, 0},
        {"LENGTH('abcd')", 4, 4},
        {"LOCATE('c', 'abc')", 3, 3},
        {"STRSPN('aabc', 'ab')", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        auto item = P(c.formula);
        EXPECT_EQ(item->GetLLong(0), c.asLLong);
        if (std::string(c.formula).find("big") == std::string::npos) {
            EXPECT_EQ(item->GetLong(0), c.asLong);
        }
        EXPECT_FALSE(item->IsNull());
    }
    EXPECT_EQ(TextOf(P("SIGN(-3)").get()), "-1");
    EXPECT_EQ(TextOf(P("ROUND(1234.5678, 2)").get()), "1234.57");
}

// A NULL text after a record whose text was not NULL is NULL again.
TEST_F(NumericFunctions, NullIsPerEvaluation) {
    auto item = P("STRSPN(IF(n, 'aab', z), 'a')");
    EXPECT_EQ(item->GetLong(0), 0);
    EXPECT_TRUE(item->IsNull());
    int32_t one = 1;
    n.PutValue(&one);
    EXPECT_EQ(item->GetLong(0), 2);
    EXPECT_FALSE(item->IsNull());
    n.SetNull();
    EXPECT_EQ(item->GetLong(0), 0);
    EXPECT_TRUE(item->IsNull());
}

} // namespace
