// The numeric functions of the expression language. The double family
// (OBL_Item_Func_Double: the integer and text forms follow the double):
// ABS, SQUARE, POW, SQRT, CEILING, FLOOR, ROUND, TRUNCATE, EXP, LOG10, LOG,
// RADIANS, the trigonometric and the hyperbolic functions. The integer
// family (OBL_Item_Func_Int): SIGN, LENGTH, LOCATE, STRSPN, STRCSPN.
//
// NULL: a NULL argument makes the result NULL (0); arguments are read in
// order and the first NULL one ends the call. The checked domains give NULL
// too: POW (0, y) with y < 0, SQRT below 0, LOG10 and LOG at 0 or below;
// other results are the C library's. POW (0, y) is 0 for y > 0 and 1 for
// y = 0.
//
// ROUND (x, d) rounds halves toward plus infinity (ROUND (2.5) is 3,
// ROUND (-2.5) is -2): floor (x * 10^d + 0.5) / 10^d, for d < 0 with the
// division and the product swapped. TRUNCATE (x, d) cuts toward zero
// (TRUNCATE (-1.21, 1) is -1.2). d is the low 32 bits of the argument's
// 64-bit value.
//
// SIGN is -1, 0 or 1 by the sign of the double value (SIGN (-0.5) is -1,
// NaN gives 0). ABS and SQUARE have integer forms of their own over the
// argument's integer value, in unsigned arithmetic: the most negative value
// stays itself under ABS, SQUARE wraps.
//
// LENGTH counts the bytes of the text before its first zero byte; LOCATE
// (sub, s [, start]) is the 1-based place of sub in s from start on, or 0;
// STRSPN and STRCSPN the length of the leading run of s of bytes in or not
// in set. Text arguments are read by their measured length (up to the
// longest text of the string functions).
#ifndef OSTROVANE_SQL_OBL_ITEMFUNCNUMERIC_H
#define OSTROVANE_SQL_OBL_ITEMFUNCNUMERIC_H

#include <cstdint>

#include "sql/OBL_Item.h"
#include "sql/OBL_ItemFuncString.h"

// A one-argument double function over a C library function, no check.
class OBL_Item_Func_Math : public OBL_Item_Func_Double {
public:
    using Function = double (*)(double);
    OBL_Item_Func_Math(OBL_Item* x, Function function) : OBL_Item_Func_Double(x), mFunction(function) {}
    double GetDouble(uint32_t record) override;

private:
    Function mFunction;
};

#define OBL_DECLARE_DOUBLE_FUNCTION(Name)                       \
    class Name : public OBL_Item_Func_Double {                  \
    public:                                                     \
        using OBL_Item_Func_Double::OBL_Item_Func_Double;       \
        double GetDouble(uint32_t record) override;             \
    }

OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Pow);
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Sqrt);
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Log);
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Ln);
OBL_DECLARE_DOUBLE_FUNCTION(OBL_Item_Func_Radians);
#undef OBL_DECLARE_DOUBLE_FUNCTION

class OBL_Item_Func_Abs : public OBL_Item_Func_Double {
public:
    using OBL_Item_Func_Double::OBL_Item_Func_Double;
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
};

class OBL_Item_Func_Square : public OBL_Item_Func_Double {
public:
    using OBL_Item_Func_Double::OBL_Item_Func_Double;
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
};

// ROUND and TRUNCATE, with one argument or two.
class OBL_Item_Func_Round : public OBL_Item_Func_Double {
public:
    OBL_Item_Func_Round(OBL_Item* x, OBL_Item* d, bool truncate);
    double GetDouble(uint32_t record) override;

private:
    bool mHasDigits;
    uint8_t mTruncate;
};

class OBL_Item_Func_Sign : public OBL_Item_Func_Int {
public:
    using OBL_Item_Func_Int::OBL_Item_Func_Int;
    int32_t GetLong(uint32_t record) override { return static_cast<int32_t>(GetLLong(record)); }
    int64_t GetLLong(uint32_t record) override;
};

// The integer functions over texts read each text into a scratch buffer
// they keep.
class OBL_Item_Func_TextInt : public OBL_Item_Func_Int {
public:
    using OBL_Item_Func_Int::OBL_Item_Func_Int;
    int32_t GetLong(uint32_t record) override;

protected:
    bool Read(uint32_t record, uint16_t i, obl::Scratch& out);
    obl::Scratch mA;
    obl::Scratch mB;
};

class OBL_Item_Func_Length : public OBL_Item_Func_TextInt {
public:
    using OBL_Item_Func_TextInt::OBL_Item_Func_TextInt;
    int64_t GetLLong(uint32_t record) override;
};

class OBL_Item_Func_Locate : public OBL_Item_Func_TextInt {
public:
    using OBL_Item_Func_TextInt::OBL_Item_Func_TextInt;
    int64_t GetLLong(uint32_t record) override;
};

// STRSPN (bytes in set) and STRCSPN (bytes not in set).
class OBL_Item_Func_Span : public OBL_Item_Func_TextInt {
public:
    OBL_Item_Func_Span(OBL_Item* s, OBL_Item* set, bool complement)
        : OBL_Item_Func_TextInt(s, set), mComplement(complement) {}
    int64_t GetLLong(uint32_t record) override;

private:
    bool mComplement;
};
class OBL_Item_Func_StrSpn : public OBL_Item_Func_Span {
public:
    OBL_Item_Func_StrSpn(OBL_Item* s, OBL_Item* set) : OBL_Item_Func_Span(s, set, false) {}
};
class OBL_Item_Func_StrcSpn : public OBL_Item_Func_Span {
public:
    OBL_Item_Func_StrcSpn(OBL_Item* s, OBL_Item* set) : OBL_Item_Func_Span(s, set, true) {}
};

#endif
