// The comparison and logical items: integer items whose value is 1 (true)
// or 0 (false).
//
// A comparison is typed when it is built (MakeCompareItem), by the result
// kinds of its operands: two integers compare as 64-bit integers (a ULLong
// value above 2^63 above every signed one), two texts
// as texts (in buffers the item keeps when both have a fixed maximum length,
// as text objects when either is variable), anything else as doubles. A
// date, time or date-and-time field compared with a text constant compares
// as a value: the constant is read as a date of that type once, when the
// comparison is built.
//
// A NULL operand makes a comparison NULL (value 0). AND and OR count a NULL
// operand as 0 and are never NULL; NOT of NULL is NULL; IS NULL and IS NOT
// NULL are never NULL.
//
// Ownership: every item owns its operands; a text comparison also owns its
// two buffers. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_ITEMCOMPARE_H
#define OSTROVANE_SQL_OBL_ITEMCOMPARE_H

#include <cstdint>
#include <memory>

#include "sql/OBL_Item.h"

// The base of every comparison and logical item: the value comes from
// GetLong.
class OBL_Item_Func_Cmp : public OBL_Item_Func_Int {
public:
    explicit OBL_Item_Func_Cmp(OBL_Item* a) : OBL_Item_Func_Int(a) {}
    OBL_Item_Func_Cmp(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Int(a, b) {}
    explicit OBL_Item_Func_Cmp(const OBL_ItemArray& items) : OBL_Item_Func_Int(items) {}
    int64_t GetLLong(uint32_t record) override { return GetLong(record); }
    double GetDouble(uint32_t record) override { return GetLong(record); }
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
};

namespace obl {

enum class Relation : uint8_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

template <class V>
bool Holds(Relation r, const V& a, const V& b) {
    switch (r) {
        case Relation::kEqual: return a == b;
        case Relation::kNotEqual: return !(a == b);
        case Relation::kLess: return a < b;
        case Relation::kLessEqual: return a <= b;
        case Relation::kGreater: return a > b;
        case Relation::kGreaterEqual: return a >= b;
    }
    return false;
}

} // namespace obl

// The four ways of comparing.
template <obl::Relation R>
class OBL_Item_Func_Cmp_IntOf : public OBL_Item_Func_Cmp {
public:
    OBL_Item_Func_Cmp_IntOf(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp(a, b) {}
    int32_t GetLong(uint32_t record) override {
        const int64_t a = mOperands[0]->GetLLong(record);
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
        const int64_t b = mOperands[1]->GetLLong(record);
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
        return obl::Holds(R, a, b) ? 1 : 0;
    }
};

// Integers of which one or both are unsigned 64-bit values (a ULLong
// field): a value above 2^63 is greater than every signed one.
template <obl::Relation R>
class OBL_Item_Func_Cmp_WideOf : public OBL_Item_Func_Cmp {
public:
    OBL_Item_Func_Cmp_WideOf(OBL_Item* a, OBL_Item* b, bool leftUnsigned, bool rightUnsigned)
        : OBL_Item_Func_Cmp(a, b), mLeftUnsigned(leftUnsigned), mRightUnsigned(rightUnsigned) {}
    int32_t GetLong(uint32_t record) override {
        const int64_t a = mOperands[0]->GetLLong(record);
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
        const int64_t b = mOperands[1]->GetLLong(record);
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
        const bool aBig = mLeftUnsigned && a < 0;
        const bool bBig = mRightUnsigned && b < 0;
        int32_t order;
        if (aBig && bBig) {
            order = obl::Holds(obl::Relation::kLess, static_cast<uint64_t>(a), static_cast<uint64_t>(b)) ? -1
                    : a == b                                                                          ? 0
                                                                                                      : 1;
        } else if (aBig || bBig) {
            order = aBig ? 1 : -1;
        } else {
            order = a < b ? -1 : a == b ? 0 : 1;
        }
        return obl::Holds(R, order, 0) ? 1 : 0;
    }

private:
    bool mLeftUnsigned;
    bool mRightUnsigned;
};

template <obl::Relation R>
class OBL_Item_Func_Cmp_DoubleOf : public OBL_Item_Func_Cmp {
public:
    OBL_Item_Func_Cmp_DoubleOf(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp(a, b) {}
    int32_t GetLong(uint32_t record) override {
        const double a = mOperands[0]->GetDouble(record);
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
        const double b = mOperands[1]->GetDouble(record);
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
        return obl::Holds(R, a, b) ? 1 : 0;
    }
};

// Texts of bounded length, in two buffers sized once by the operands'
// lengths.
class OBL_Item_Func_Cmp_Str : public OBL_Item_Func_Cmp {
public:
    OBL_Item_Func_Cmp_Str(OBL_Item* a, OBL_Item* b);

protected:
    // strcmp order of the two texts (unsigned bytes); false when NULL.
    bool Compare(uint32_t record, int32_t* order);

    uint32_t mLeftRoom = 0;
    uint32_t mRightRoom = 0;
    std::unique_ptr<char[]> mLeft;
    std::unique_ptr<char[]> mRight;
};

template <obl::Relation R>
class OBL_Item_Func_Cmp_StrOf : public OBL_Item_Func_Cmp_Str {
public:
    OBL_Item_Func_Cmp_StrOf(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp_Str(a, b) {}
    int32_t GetLong(uint32_t record) override {
        int32_t order = 0;
        if (!Compare(record, &order)) return 0;
        return obl::Holds(R, order, 0) ? 1 : 0;
    }
};

// Texts of any length, as text objects made per evaluation.
class OBL_Item_Func_Cmp_Text : public OBL_Item_Func_Cmp {
public:
    OBL_Item_Func_Cmp_Text(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp(a, b) {}

protected:
    bool Compare(uint32_t record, int32_t* order);
};

template <obl::Relation R>
class OBL_Item_Func_Cmp_TextOf : public OBL_Item_Func_Cmp_Text {
public:
    OBL_Item_Func_Cmp_TextOf(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp_Text(a, b) {}
    int32_t GetLong(uint32_t record) override {
        int32_t order = 0;
        if (!Compare(record, &order)) return 0;
        return obl::Holds(R, order, 0) ? 1 : 0;
    }
};

using OBL_Item_Func_Equal_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kEqual>;
using OBL_Item_Func_NotEqual_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kNotEqual>;
using OBL_Item_Func_Less_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kLess>;
using OBL_Item_Func_LessEqual_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kLessEqual>;
using OBL_Item_Func_Greater_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kGreater>;
using OBL_Item_Func_GreaterEqual_Int = OBL_Item_Func_Cmp_IntOf<obl::Relation::kGreaterEqual>;
using OBL_Item_Func_Equal_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kEqual>;
using OBL_Item_Func_NotEqual_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kNotEqual>;
using OBL_Item_Func_Less_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kLess>;
using OBL_Item_Func_LessEqual_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kLessEqual>;
using OBL_Item_Func_Greater_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kGreater>;
using OBL_Item_Func_GreaterEqual_Double = OBL_Item_Func_Cmp_DoubleOf<obl::Relation::kGreaterEqual>;
using OBL_Item_Func_Equal_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kEqual>;
using OBL_Item_Func_NotEqual_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kNotEqual>;
using OBL_Item_Func_Less_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kLess>;
using OBL_Item_Func_LessEqual_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kLessEqual>;
using OBL_Item_Func_Greater_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kGreater>;
using OBL_Item_Func_GreaterEqual_Str = OBL_Item_Func_Cmp_StrOf<obl::Relation::kGreaterEqual>;
using OBL_Item_Func_Equal_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kEqual>;
using OBL_Item_Func_NotEqual_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kNotEqual>;
using OBL_Item_Func_Less_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kLess>;
using OBL_Item_Func_LessEqual_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kLessEqual>;
using OBL_Item_Func_Greater_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kGreater>;
using OBL_Item_Func_GreaterEqual_Text = OBL_Item_Func_Cmp_TextOf<obl::Relation::kGreaterEqual>;

// The logical items.
class OBL_Item_Func_Cmp_And : public OBL_Item_Func_Cmp {
public:
    explicit OBL_Item_Func_Cmp_And(const OBL_ItemArray& items) : OBL_Item_Func_Cmp(items) {}
    int32_t GetLong(uint32_t record) override;
};
class OBL_Item_Func_Cmp_Or : public OBL_Item_Func_Cmp {
public:
    explicit OBL_Item_Func_Cmp_Or(const OBL_ItemArray& items) : OBL_Item_Func_Cmp(items) {}
    int32_t GetLong(uint32_t record) override;
};
class OBL_Item_Func_Cmp_Not : public OBL_Item_Func_Cmp {
public:
    explicit OBL_Item_Func_Cmp_Not(OBL_Item* a) : OBL_Item_Func_Cmp(a) {}
    int32_t GetLong(uint32_t record) override;
};
class OBL_Item_Func_Cmp_IsNull : public OBL_Item_Func_Cmp {
public:
    explicit OBL_Item_Func_Cmp_IsNull(OBL_Item* a) : OBL_Item_Func_Cmp(a) {}
    int32_t GetLong(uint32_t record) override;
};
class OBL_Item_Func_Cmp_IsNotNull : public OBL_Item_Func_Cmp {
public:
    explicit OBL_Item_Func_Cmp_IsNotNull(OBL_Item* a) : OBL_Item_Func_Cmp(a) {}
    int32_t GetLong(uint32_t record) override;
};

// Whether the operand's value for the record is NULL (a text operand asked
// for its text, so that a Text field answers by its own NULL state).
bool OBL_OperandIsNull(OBL_Item* item, uint32_t record);

// The comparison of the operator code (5 =, 6 <, 7 >, 8 <=, 9 >=, 10 <>)
// over both operands, which it owns. A missing operand raises 604 (both
// operands are deleted first).
OBL_Item* MakeCompareItem(OBL_Item* left, OBL_Item* right, uint8_t op);

#endif
