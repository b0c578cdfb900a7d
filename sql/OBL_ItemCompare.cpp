/*
 * Evaluates the comparisons and logical conditions of a formula for one record, and picks the
 * comparison class when the formula is built. MakeCompareItem first turns a text constant beside a
 * date field into a number, then chooses integer, double or text comparison from the operands'
 * result kinds. The text classes reduce two texts to an order of -1, 0 or 1, which the templates
 * in the header test against their relation. An operand's NULL state belongs to its last
 * evaluation, so IsNull is asked after the getter has run.
 */
#include "sql/OBL_ItemCompare.h"

#include <cstdio>
#include <cstring>

#include "core/FBL_DateFormat.h"
#include "core/FBL_Exception.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/types/BF_Date.h"
#include "sql/OBL_ItemField.h"

char* OBL_Item_Func_Cmp::GetString(uint32_t record, char* buffer, uint32_t size) {
    const int32_t v = GetLong(record);
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    return obl::FormatLLong(v, buffer, size);
}

// ---------------------------------------------------------------- texts

namespace {

// strcmp promises just the sign of its result, so it is brought to -1, 0 or 1: "abc" against "abd"
// gives -1.
int32_t CompareBytes(const char* a, const char* b) {
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The room of a text operand's buffer: its length and the NUL.
uint32_t RoomOf(OBL_Item* item) {
    const uint32_t n = item->LengthOf(0);
    // Adding 1 to 0xFFFFFFFF would wrap to 0 and leave a buffer without room; a length of 20 gives
    // a room of 21.
    return n == 0xFFFFFFFFu ? n : n + 1;
}

} // namespace

OBL_Item_Func_Cmp_Str::OBL_Item_Func_Cmp_Str(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp(a, b) {
    mLeftRoom = RoomOf(mOperands[0]);
    mRightRoom = RoomOf(mOperands[1]);
    mLeft.reset(new char[mLeftRoom]());
    mRight.reset(new char[mRightRoom]());
}

bool OBL_Item_Func_Cmp_Str::Compare(uint32_t record, int32_t* order) {
    mOperands[0]->GetString(record, mLeft.get(), mLeftRoom);
    // A NULL left operand ends the comparison before the right one is evaluated, and *order stays
    // as it was.
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return false;
    mOperands[1]->GetString(record, mRight.get(), mRightRoom);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return false;
    *order = CompareBytes(mLeft.get(), mRight.get());
    return true;
}

bool OBL_Item_Func_Cmp_Text::Compare(uint32_t record, int32_t* order) {
    const FBL_String a = mOperands[0]->GetTextUpTo(record, 0xFFFFFFFFu);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return false;
    const FBL_String b = mOperands[1]->GetTextUpTo(record, 0xFFFFFFFFu);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return false;
    *order = CompareBytes(a.c_str(), b.c_str());
    return true;
}

// ---------------------------------------------------------------- logical items

int32_t OBL_Item_Func_Cmp_And::GetLong(uint32_t record) {
    mIsNull = 0;
    for (uint16_t i = 0; i < mCount; ++i) {
        const int32_t v = mOperands[i]->GetLong(record);
        // The first NULL or 0 settles the result, so later operands are not evaluated. With no
        // operands the answer is 1, while OR gives 0.
        if (mOperands[i]->IsNull() || v == 0) return 0;
    }
    return 1;
}

int32_t OBL_Item_Func_Cmp_Or::GetLong(uint32_t record) {
    mIsNull = 0;
    for (uint16_t i = 0; i < mCount; ++i) {
        const int32_t v = mOperands[i]->GetLong(record);
        if (!mOperands[i]->IsNull() && v != 0) return 1;
    }
    return 0;
}

int32_t OBL_Item_Func_Cmp_Not::GetLong(uint32_t record) {
    // Read as a double so that a fraction counts as true: NOT of 0.5 is 0.
    const double v = mOperands[0]->GetDouble(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    return v == 0.0 ? 1 : 0;
}

bool OBL_OperandIsNull(OBL_Item* item, uint32_t record) {
    if (item->GetResultKind() == OBL_Item::kResultText) {
        // A Text field answers GetLLong with NULL whatever it holds, so its text is asked for
        // instead; a limit of 0 still sets the NULL state.
        item->GetTextUpTo(record, 0);
    } else {
        item->GetLLong(record);
    }
    return item->IsNull();
}

int32_t OBL_Item_Func_Cmp_IsNull::GetLong(uint32_t record) {
    mIsNull = 0;
    return OBL_OperandIsNull(mOperands[0], record) ? 1 : 0;
}

int32_t OBL_Item_Func_Cmp_IsNotNull::GetLong(uint32_t record) {
    mIsNull = 0;
    return OBL_OperandIsNull(mOperands[0], record) ? 0 : 1;
}

// ---------------------------------------------------------------- factory

namespace {

// Codes 5 to 9 pick their relation; any other code, not just 10, gives the not-equal comparison.
template <template <obl::Relation> class Way>
OBL_Item* MakeOfWay(OBL_Item* a, OBL_Item* b, uint8_t op) {
    switch (op) {
        case 5: return new Way<obl::Relation::kEqual>(a, b);
        case 6: return new Way<obl::Relation::kLess>(a, b);
        case 7: return new Way<obl::Relation::kGreater>(a, b);
        case 8: return new Way<obl::Relation::kLessEqual>(a, b);
        case 9: return new Way<obl::Relation::kGreaterEqual>(a, b);
        default: return new Way<obl::Relation::kNotEqual>(a, b);
    }
}

// A text constant beside a date, time or date-and-time field becomes the
// packed value of that type, read in the field's date format, so that the
// comparison is of values, not of texts in whatever format is current.
OBL_Item* AsDateOf(OBL_Item* constant, OBL_Item* other) {
    auto* str = dynamic_cast<OBL_Item_Str*>(constant);
    auto* date = dynamic_cast<OBL_Item_DateField*>(other);
    if (!str || !date) return constant;
    FBL_BaseField* field = date->GetField();
    // The parser below is handed the current format, so the database's own must be installed
    // first. Without a database or a format, the current one is used as it stands.
    if (FBL_DataBaseServices* db = field->GetDataBase())
        if (DateFormatRecord* format = db->GetDateFormat()) SetCurrentDateFormat(format);
    uint8_t value[8] = {};
    fbl::DateTimeFromText(value, field->GetType(), str->GetTextValue().c_str(), GetCurrentDateFormat());
    int64_t packed = 0;
    // Widths and signs must match OBL_Item_NumericField::Read, which supplies the other side of
    // the comparison: 8 signed bytes for a date-and-time, 4 signed for a date, 4 unsigned for a
    // time.
    if (field->GetType() == fbl::kTypeDateTime) {
        std::memcpy(&packed, value, 8);
    } else if (field->GetType() == fbl::kTypeDate) {
        int32_t v;
        std::memcpy(&v, value, 4);
        packed = v;
    } else {
        uint32_t v;
        std::memcpy(&v, value, 4);
        packed = v;
    }
    auto* number = new OBL_Item_Double(static_cast<double>(packed), str->GetTextValue().c_str());
    number->SetResultKind(OBL_Item::kResultInteger);
    // The new item takes the constant's place, so the caller must go on with the returned pointer
    // and drop the old one.
    delete constant;
    return number;
}

// Narrower unsigned types need no special care, because their values fit a signed 64-bit integer
// without turning negative.
bool IsUnsigned64(OBL_Item* item) {
    auto* f = dynamic_cast<OBL_Item_NumericField*>(item);
    return f && f->GetField()->GetType() == fbl::kTypeULLong;
}

template <obl::Relation R>
class Wide : public OBL_Item_Func_Cmp_WideOf<R> {
public:
    Wide(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Cmp_WideOf<R>(a, b, IsUnsigned64(a), IsUnsigned64(b)) {}
};

// The declared maximum of an item of fixed length, settling an unresolved
// mode first. A variable item is not asked: its length is the record's own,
// and asking for record 0 while the formula is built would compute it
// against whatever record the fields stand on.
bool FixedLengthOf(OBL_Item* item, uint32_t* length) {
    if (item->GetLengthMode() == OBL_Item::kLengthUnresolved) {
        item->ResolveLength();
        if (item->GetLengthMode() == OBL_Item::kLengthFixed) item->SetLength(OBL_Item::kLengthFixed, item->GetMaxLength(0));
    }
    if (item->GetLengthMode() != OBL_Item::kLengthFixed) return false;
    *length = item->LengthOf(0);
    return true;
}

} // namespace

OBL_Item* MakeCompareItem(OBL_Item* left, OBL_Item* right, uint8_t op) {
    if (!left || !right) {
        delete left;
        delete right;
        throw xFBL_Exception(fbl::kSyntaxError);
    }
    left = AsDateOf(left, right);
    right = AsDateOf(right, left);
    const uint8_t kind = CombineResultKinds(left->GetResultKind(), right->GetResultKind());
    if (kind == OBL_Item::kResultInteger) {
        if (IsUnsigned64(left) || IsUnsigned64(right)) return MakeOfWay<Wide>(left, right, op);
        return MakeOfWay<OBL_Item_Func_Cmp_IntOf>(left, right, op);
    }
    if (kind == OBL_Item::kResultDouble) return MakeOfWay<OBL_Item_Func_Cmp_DoubleOf>(left, right, op);
    // Texts: in buffers only when both lengths are fixed and small enough
    // for a buffer (a claimed maximum of 4294967295 is no buffer size).
    uint32_t leftLength = 0;
    uint32_t rightLength = 0;
    // The tests run left to right and stop early: when the left length is not fixed, the right
    // item is not asked and its length stays 0, which does no harm as the lengths are not used
    // further.
    const bool variable = !FixedLengthOf(left, &leftLength) || !FixedLengthOf(right, &rightLength) ||
                          leftLength > OBL_Item::kLongestFixedText || rightLength > OBL_Item::kLongestFixedText;
    if (variable) return MakeOfWay<OBL_Item_Func_Cmp_TextOf>(left, right, op);
    return MakeOfWay<OBL_Item_Func_Cmp_StrOf>(left, right, op);
}
