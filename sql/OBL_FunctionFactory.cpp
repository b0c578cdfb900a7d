/*
 * Turns a function name met in a formula into the item that computes it. A constant table pairs
 * each name with an argument shape, a count range and a builder; the parser reads the arguments
 * into holders and the builder moves them into the new item. Until a builder releases them the
 * holders own the arguments, so an error raised while reading frees what was read so far. A new
 * function needs a table row, and a builder of its own when none of the templates fits its
 * constructor.
 */
#include "sql/OBL_FunctionFactory.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/FBL_String.h"
#include "sql/OBL_ExprParser.h"
#include "sql/OBL_Item.h"
#include "sql/OBL_ItemCompare.h"
#include "sql/OBL_ItemFuncDateTime.h"
#include "sql/OBL_ItemFuncNumeric.h"
#include "sql/OBL_ItemFuncString.h"

// Unsigned arithmetic keeps the wrap defined, and the cast through signed char makes bytes from
// 128 up count as negative whatever the sign of plain char. COS gives 67 * 255 + 79 * 254 + 83 *
// 253 = 58150, and HEX gives 72 * 255 + 69 * 254 + 88 * 253 = 58150 too, which is why Find
// compares the text as well.
int32_t NameHash(const char* name) {
    uint32_t h = 0;
    uint32_t weight = 255;
    for (const char* p = name; *p; ++p, --weight)
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p))) * weight;
    return static_cast<int32_t>(h);
}

namespace {

// The argument shapes: one argument read directly, a count from min to max,
// or any number.
enum class Shape : uint8_t { kOne, kCount, kList };

using Builder = OBL_Item* (*)(OBL_ItemHolder* args, uint32_t count);

// min and max are read for kCount only; kOne has a fixed count of 1 and kList takes what comes.
// max must not exceed kMaxArguments, because the arguments land in a local array of that size, and
// the builder must cope with every count from min to max.
struct FunctionEntry {
    const char* name;
    Shape shape;
    uint8_t min;
    uint8_t max;
    Builder build;  // none: not built yet
};

// The order is condition, value when true, value when false, as OBL_Item_Func_If reads its
// operands by position. An empty holder releases a null pointer, which OBL_Item_Func replaces with
// a plain OBL_Item.
OBL_Item* BuildIf(OBL_ItemHolder* a, uint32_t) {
    auto* item = new OBL_Item_Func_If(a[0].release(), a[1].release(), a[2].release());
    return item;
}
OBL_Item* BuildIfNull(OBL_ItemHolder* a, uint32_t) {
    return new OBL_Item_Func_IfNull(a[0].release(), a[1].release());
}

// Build1 to Build4 ignore the count and release a fixed number of places, so they fit only rows
// whose min and max are both that number. T's constructor must take over the pointers, since
// nothing here owns them after the release.
template <class T>
OBL_Item* Build1(OBL_ItemHolder* a, uint32_t) {
    return new T(a[0].release());
}
template <class T>
OBL_Item* Build2(OBL_ItemHolder* a, uint32_t) {
    return new T(a[0].release(), a[1].release());
}
template <class T>
OBL_Item* Build3(OBL_ItemHolder* a, uint32_t) {
    return new T(a[0].release(), a[1].release(), a[2].release());
}
template <class T>
OBL_Item* Build4(OBL_ItemHolder* a, uint32_t) {
    return new T(a[0].release(), a[1].release(), a[2].release(), a[3].release());
}
// HEAD (s, NOT set) takes the run of bytes outside set: the NOT item gives
// up its operand and goes.
template <class T>
OBL_Item* BuildHeadTail(OBL_ItemHolder* a, uint32_t) {
    // An empty holder makes the cast give null and takes the plain path. One NOT is peeled off,
    // the outermost.
    bool negated = false;
    if (auto* no = dynamic_cast<OBL_Item_Func_Cmp_Not*>(a[1].get())) {
        // TakeOperand runs before reset deletes the NOT item and leaves a fresh item in the
        // emptied place, so the operand survives its former parent. For HEAD (s, NOT 'abc') the
        // second argument becomes 'abc' and negated becomes true.
        a[1].reset(no->TakeOperand(1));
        negated = true;
    }
    return new T(a[0].release(), a[1].release(), negated);
}
// F is a template argument, not a parameter, so that every instance has the plain Builder
// signature and can stand in the constexpr table.
template <double (*F)(double)>
OBL_Item* BuildMath(OBL_ItemHolder* a, uint32_t) {
    return new OBL_Item_Func_Math(a[0].release(), F);
}
// These wrappers give each function a single double(double) form to name as BuildMath's argument;
// the <cmath> names are overloaded for other floating types.
double Ceil(double x) { return std::ceil(x); }
double Floor(double x) { return std::floor(x); }
double Exp(double x) { return std::exp(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double ASin(double x) { return std::asin(x); }
double ACos(double x) { return std::acos(x); }
double ATan(double x) { return std::atan(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
template <bool kTruncate>
OBL_Item* BuildRound(OBL_ItemHolder* a, uint32_t count) {
    // With one argument the second pointer is null, which tells the item that no second argument
    // was written. ROUND and TRUNCATE differ only in the flag.
    OBL_Item* x = a[0].release();
    return new OBL_Item_Func_Round(x, count >= 2 ? a[1].release() : nullptr, kTruncate);
}
// The count picks the constructor, so what a missing third argument means is decided in the item's
// class, not here.
OBL_Item* BuildLocate(OBL_ItemHolder* a, uint32_t count) {
    if (count < 3) return new OBL_Item_Func_Locate(a[0].release(), a[1].release());
    return new OBL_Item_Func_Locate(a[0].release(), a[1].release(), a[2].release());
}

// CONCAT's list is taken apart in MakeFunctionItem.
OBL_Item* BuildConcat(OBL_ItemHolder*, uint32_t) { return nullptr; }
// The row admits two or three arguments; the third place is released only when it was read.
OBL_Item* BuildSubStr(OBL_ItemHolder* a, uint32_t count) {
    if (count < 3) return new OBL_Item_Func_SubStr(a[0].release(), a[1].release());
    return new OBL_Item_Func_SubStr(a[0].release(), a[1].release(), a[2].release());
}

// DAYOFWEEK and WEEKDAY: one class, the form by the flag.
template <bool kDayOfWeekForm>
OBL_Item* BuildWeekDay(OBL_ItemHolder* a, uint32_t) {
    return new OBL_Item_Func_WeekDay(a[0].release(), kDayOfWeekForm);
}
// The row admits one or two arguments, and a[1] is touched only for two.
OBL_Item* BuildWeek(OBL_ItemHolder* a, uint32_t count) {
    if (count < 2) return new OBL_Item_Func_Week(a[0].release());
    return new OBL_Item_Func_Week(a[0].release(), a[1].release());
}

// Names must be in upper case, because Find compares them with an upper-cased name. They are
// unique, so the order of rows does not affect the result. The class names do not follow the
// formula names everywhere: LOG builds OBL_Item_Func_Ln and LOG10 builds OBL_Item_Func_Log.
constexpr FunctionEntry kFunctions[] = {
    // One argument, double family.
    {"ABS", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Abs>},
    {"SQRT", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Sqrt>},
    {"SQUARE", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Square>},
    {"CEILING", Shape::kOne, 1, 1, BuildMath<Ceil>},
    {"FLOOR", Shape::kOne, 1, 1, BuildMath<Floor>},
    {"LOG", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Ln>},
    {"LOG10", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Log>},
    {"EXP", Shape::kOne, 1, 1, BuildMath<Exp>},
    {"RADIANS", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Radians>},
    {"SIN", Shape::kOne, 1, 1, BuildMath<Sin>},
    {"COS", Shape::kOne, 1, 1, BuildMath<Cos>},
    {"TAN", Shape::kOne, 1, 1, BuildMath<Tan>},
    {"ASIN", Shape::kOne, 1, 1, BuildMath<ASin>},
    {"ACOS", Shape::kOne, 1, 1, BuildMath<ACos>},
    {"ATAN", Shape::kOne, 1, 1, BuildMath<ATan>},
    {"SINH", Shape::kOne, 1, 1, BuildMath<Sinh>},
    {"COSH", Shape::kOne, 1, 1, BuildMath<Cosh>},
    {"TANH", Shape::kOne, 1, 1, BuildMath<Tanh>},
    // One argument, integer family.
    {"SIGN", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Sign>},
    {"LENGTH", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Length>},
    // One argument, text family.
    {"UPPER", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Upper>},
    {"LOWER", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Lower>},
    {"LTRIM", Shape::kOne, 1, 1, Build1<OBL_Item_Func_LTrim>},
    {"RTRIM", Shape::kOne, 1, 1, Build1<OBL_Item_Func_RTrim>},
    {"TRIM", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Trim>},
    {"SPACE", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Space>},
    {"REVERSE", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Reverse>},
    {"FROM_DAYS", Shape::kOne, 1, 1, Build1<OBL_Item_Func_From_Days>},
    {"SEC_TO_TIME", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Sec_To_Time>},
    // One argument, date and time family.
    {"YEAR", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Year>},
    {"MONTH", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Month>},
    {"DAYOFMONTH", Shape::kOne, 1, 1, Build1<OBL_Item_Func_DayOfMonth>},
    {"DAYOFYEAR", Shape::kOne, 1, 1, Build1<OBL_Item_Func_DayOfYear>},
    {"HOUR", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Hour>},
    {"MINUTE", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Minute>},
    {"SECOND", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Second>},
    {"QUARTER", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Quarter>},
    {"TO_DAYS", Shape::kOne, 1, 1, Build1<OBL_Item_Func_To_Days>},
    {"TIME_TO_SEC", Shape::kOne, 1, 1, Build1<OBL_Item_Func_Time_To_Sek>},
    {"DAYOFWEEK", Shape::kOne, 1, 1, BuildWeekDay<true>},
    {"WEEKDAY", Shape::kOne, 1, 1, BuildWeekDay<false>},
    // Exactly two.
    {"POW", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Pow>},
    {"LEFT", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Left>},
    {"RIGHT", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Right>},
    {"REPEAT", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Repeat>},
    {"ENCODE", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Encode>},
    {"DECODE", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Decode>},
    {"HEAD", Shape::kCount, 2, 2, BuildHeadTail<OBL_Item_Func_Head>},
    {"TAIL", Shape::kCount, 2, 2, BuildHeadTail<OBL_Item_Func_Tail>},
    {"STRSPN", Shape::kCount, 2, 2, Build2<OBL_Item_Func_StrSpn>},
    {"STRCSPN", Shape::kCount, 2, 2, Build2<OBL_Item_Func_StrcSpn>},
    {"PERIOD_ADD", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Period_Add>},
    {"PERIOD_DIFF", Shape::kCount, 2, 2, Build2<OBL_Item_Func_Period_Diff>},
    {"IFNULL", Shape::kCount, 2, 2, BuildIfNull},
    // Exactly three.
    {"IF", Shape::kCount, 3, 3, BuildIf},
    {"LPAD", Shape::kCount, 3, 3, Build3<OBL_Item_Func_LPad>},
    {"RPAD", Shape::kCount, 3, 3, Build3<OBL_Item_Func_RPad>},
    {"REPLACE", Shape::kCount, 3, 3, Build3<OBL_Item_Func_Replace>},
    // Exactly four.
    {"INSERT", Shape::kCount, 4, 4, Build4<OBL_Item_Func_Insert>},
    // A range.
    {"ROUND", Shape::kCount, 1, 2, BuildRound<false>},
    {"TRUNCATE", Shape::kCount, 1, 2, BuildRound<true>},
    {"WEEK", Shape::kCount, 1, 2, BuildWeek},
    {"LOCATE", Shape::kCount, 2, 3, BuildLocate},
    {"SUBSTR", Shape::kCount, 2, 3, BuildSubStr},
    // Any number.
    {"CONCAT", Shape::kList, 0, 0, BuildConcat},
};

// Equals the largest max in the table, INSERT's 4. A row with a larger max needs this raised
// first, or ParseArguments would write past the array.
constexpr uint32_t kMaxArguments = 4;

// The caller must pass the name already upper-cased. The scan is linear and hashes each row's name
// anew; equal hashes alone are not a match.
const FunctionEntry* Find(const FBL_String& upper) {
    const int32_t hash = NameHash(upper.c_str());
    for (const FunctionEntry& f : kFunctions)
        if (NameHash(f.name) == hash && upper == f.name) return &f;
    return nullptr;
}

} // namespace

uint32_t FunctionNameCount() { return sizeof kFunctions / sizeof kFunctions[0]; }

OBL_Item* MakeFunctionItem(ExprParser& parser, OBL_Item_Str* name) {
    // The upper-casing works on a copy, so the caller's name item keeps its spelling.
    FBL_String upper(name->GetTextValue());
    upper.MakeUpper();
    const FunctionEntry* f = Find(upper);
    // The lookup comes before any argument is read, so for an unknown name the opening parenthesis
    // is still the current token.
    if (!f) return nullptr;
    OBL_ItemHolder args[kMaxArguments];
    uint32_t count = 0;
    std::vector<OBL_ItemHolder> list;
    switch (f->shape) {
        case Shape::kOne:
            // true makes ParseOr read a token first, moving off the opening parenthesis. The token
            // behind the argument is not checked here; it stays current for the caller.
            args[0] = parser.ParseOr(true);
            count = 1;
            break;
        case Shape::kCount:
            count = parser.ParseArguments(args, f->min, f->max);
            break;
        case Shape::kList:
            parser.ParseArgumentList(list);
            break;
    }
    if (!f->build) {
        // A call that is not closed is that error first, as for any function.
        if (parser.GetToken() != kTokenClose) parser.Fail(fbl::kExpectedCloseParen);
        const std::string message = std::string("Function ") + f->name + " is not built yet";
        parser.Fail(fbl::kWrongExpression, message.c_str());
    }
    // CONCAT's builder is never called: its pointer only gets the row past the test above, and the
    // item is made here because the list may exceed the args array.
    if (f->shape == Shape::kList) {
        // CONCAT () joins no text: the empty text, not the NULL of one
        // missing argument.
        if (list.size() == 1 && !list[0]) list.clear();
        // The size is taken after the clearing above, so CONCAT () passes an array of size 0.
        OBL_ItemArray items(static_cast<uint32_t>(list.size()), false);
        for (OBL_ItemHolder& item : list) items.Append(item.release());
        return new OBL_Item_Func_Concat(items);
    }
    // The count goes along so that builders with optional arguments can tell which places were
    // filled.
    return f->build(args, count);
}
