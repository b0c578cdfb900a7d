// libFuzzer target: parses arbitrary bytes as the formula of a calculated
// field over a few fields held in memory, then evaluates the tree in every
// getter. A parse either gives a tree (or none for an empty text) or raises
// one of the parser's codes with a position inside the text; evaluation
// raises nothing. AddressSanitizer and UBSan watch both, so that overflow
// in the arithmetic, a buffer overrun or an unbounded recursion is found.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/FBL_ErrorTable.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ExprParser.h"
#include "tests/support/ExpressionSupport.h"

namespace {

[[noreturn]] void Fail(const char* what, long detail, size_t size) {
    std::fprintf(stderr, "expression parser fuzz: %s (%ld; input of %zu bytes)\n", what, detail, size);
    std::abort();
}

bool KnownCode(int32_t code) {
    switch (code) {
        case fbl::kSqlFieldNotFound:
        case fbl::kSyntaxError:
        case fbl::kExpectedNull:
        case fbl::kExpectedCloseParen:
        case fbl::kExpectedExpression:
        case fbl::kWrongExpression:
        case fbl::kExpectedComma:
        case fbl::kNotEnoughParameters:
            return true;
        default:
            return false;
    }
}

struct Fields {
    Fields() {
        RegisterFieldClasses();
        const int32_t seven = 7;
        a.PutValue(&seven);
        n.SetNull();
        const double half = 0.5;
        d.PutValue(&half);
        s.SetValueFromText("42abc");
        const int64_t wide = (int64_t{1} << 40) + 3;
        p.PutValue(&wide);
        day.SetValueFromText("05/06/2020");
        for (FBL_BaseField* f : std::initializer_list<FBL_BaseField*>{&a, &n, &d, &s, &p, &day}) object.Add(f);
    }
    BF_LONG a{"a", fbl::kFieldNullable};
    BF_LONG n{"n", fbl::kFieldNullable};
    BF_DOUBLE d{"d", fbl::kFieldNullable};
    BF_STRING s{"s", 20, fbl::kFieldNullable};
    BF_LLong p{"p"};
    BF_DATE day{"day"};
    fbl_test::FieldsObject object;
};

Fields& TheFields() {
    static Fields fields;
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fields& fields = TheFields();
    // The formula is a NUL-terminated text: the input up to its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t length = std::strlen(text.c_str());
    std::unique_ptr<OBL_Item> root;
    try {
        ExprParser parser;
        parser.mObject = &fields.object;
        root.reset(ParseExpression(parser, text.c_str()));
    } catch (const xOBL_ParserErrorAt& e) {
        if (!KnownCode(e.GetCode())) Fail("unknown error code", e.GetCode(), size);
        if (e.GetPosition() > length) Fail("error position behind the text", e.GetPosition(), size);
        return 0;
    } catch (...) {
        Fail("an exception other than a positioned parse error", 0, size);
    }
    if (!root) return 0;
    try {
        root->GetLong(0);
        root->GetLLong(0);
        root->GetDouble(0);
        char small[4];
        char* end = root->GetString(0, small, sizeof small);
        if (end < small || end >= small + sizeof small || *end != 0) Fail("text past its buffer", end - small, size);
        char large[512];
        root->GetString(0, large, sizeof large);
        const FBL_String all = root->GetText(0);
        (void)all;
        root->TestFieldFlag();
        root->UsesField(&fields.a);
    } catch (...) {
        Fail("evaluation raised", 0, size);
    }
    return 0;
}
