/*
 * Evaluates the nodes of a formula tree and holds the number and text conversions they share. A
 * getter is given a record, asks its operands for their values and leaves in mIsNull whether the
 * result is NULL, returning 0 or an empty text in that case. An operand's IsNull therefore speaks
 * of its latest getter call and must be read after it. Function items own their operands and keep
 * no null pointer among them, so evaluation needs no pointer tests. Because evaluating writes into
 * the items, one tree can serve only one evaluation at a time.
 */
#include "sql/OBL_Item.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Two equal kinds survive only for text and for integer; each other pair, such as text with
// integer, gives double.
uint8_t CombineResultKinds(uint8_t a, uint8_t b) {
    if (a == OBL_Item::kResultText && b == OBL_Item::kResultText) return OBL_Item::kResultText;
    if (a == OBL_Item::kResultInteger && b == OBL_Item::kResultInteger) return OBL_Item::kResultInteger;
    return OBL_Item::kResultDouble;
}

namespace obl {

int32_t DoubleToLong(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // Both 32-bit limits are exact as doubles, so comparing against them loses nothing:
    // 3000000000.0 gives 2147483647.
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int32_t>(value);
}

int64_t DoubleToLLong(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the range; -2^63 is in it.
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // The test must include equality, since casting 2^63 itself would overflow. The next double
    // below is 2^63 - 1024, which converts exactly.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

// Skips leading white space, takes one optional sign and reads digits up to the first other byte,
// so "12abc" gives 12, "-7.9" gives -7 and a text without leading digits gives 0. Values out of
// range stop at the nearest limit.
int64_t TextToLLong(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Accumulated as a negative number, whose range is one larger.
    int64_t value = 0;
    const int64_t low = std::numeric_limits<int64_t>::min();
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tests whether value * 10 - digit would fall below low, without computing it. With value
        // -922337203685477580, digit 8 gives the bound -922337203685477580 and passes, landing
        // exactly on low; digit 9 gives the bound -922337203685477579 and saturates.
        if (value < (low + digit) / 10) {
            value = low;
            while (*p >= '0' && *p <= '9') ++p;
            break;
        }
        value = value * 10 - digit;
    }
    if (negative) return value;
    // low has no positive counterpart, so "9223372036854775808" gives the maximum rather than an
    // overflowing negation.
    return value == low ? std::numeric_limits<int64_t>::max() : -value;
}

// Reads the leading decimal number and ignores what follows: " -3.5kg" gives -3.5, and a text that
// starts with no number gives 0.
double TextToDouble(const char* text) {
    // strtod reads hexadecimal numbers, infinities and NaN too: only a
    // decimal number counts here.
    const char* p = text;
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    // q looks behind the sign while p stays on it, so that strtod still sees the sign.
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // A digit is required at once or right behind a point: ".5" passes, while ".", "-" and "inf"
    // give 0.
    if (!(std::isdigit(static_cast<unsigned char>(*q)) ||
          (*q == '.' && std::isdigit(static_cast<unsigned char>(q[1])))))
        return 0;
    // q is already past the sign, so "-0x1F" is caught here as well as "0x1F".
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return 0;
    return std::strtod(p, nullptr);
}

// Copies what fits and returns the address of the terminating zero, so end - buffer is the length
// written. Length 5 into size 4 copies three bytes and ends at buffer + 3.
char* CopyText(const char* text, uint32_t length, char* buffer, uint32_t size) {
    // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a
    // huge number.
    if (size == 0) return buffer;
    const uint32_t n = std::min(length, size - 1);
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return buffer + n;
}

// Sixteen significant digits hide the last binary rounding: 0.1 + 0.2 gives "0.3". %G drops
// trailing zeros and writes large values with an exponent, as in 1E+20.
char* FormatDouble(double value, char* buffer, uint32_t size) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.16G", value);
    return CopyText(text, n > 0 ? static_cast<uint32_t>(n) : 0, buffer, size);
}

// The longest result, the minimum with its sign, has 20 characters. The cast makes the argument
// match %lld whichever type int64_t is.
char* FormatLLong(int64_t value, char* buffer, uint32_t size) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return CopyText(text, n > 0 ? static_cast<uint32_t>(n) : 0, buffer, size);
}

} // namespace obl

// ---------------------------------------------------------------- OBL_Item_Func

void OBL_Item_Func::Init(uint16_t count, OBL_Item* const* items) {
    // Takes over the items. A null entry becomes a plain OBL_Item, which keeps the rule that every
    // operand can be called without a test.
    mCount = count;
    mOperands = new OBL_Item*[count ? count : 1];
    for (uint16_t i = 0; i < count; ++i) mOperands[i] = items[i] ? items[i] : new OBL_Item();
}

OBL_Item_Func::OBL_Item_Func(OBL_Item* a) : OBL_Item(kFunction) {
    OBL_Item* items[] = {a};
    Init(1, items);
}
OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b) : OBL_Item(kFunction) {
    OBL_Item* items[] = {a, b};
    Init(2, items);
}
OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c) : OBL_Item(kFunction) {
    OBL_Item* items[] = {a, b, c};
    Init(3, items);
}
OBL_Item_Func::OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d) : OBL_Item(kFunction) {
    OBL_Item* items[] = {a, b, c, d};
    Init(4, items);
}
OBL_Item_Func::OBL_Item_Func(const OBL_ItemArray& items) : OBL_Item(kFunction) {
    // mCount has 16 bits; without the cap a count of 65536 would be stored as 0.
    const uint32_t n = std::min<uint32_t>(items.GetCount(), 0xFFFF);
    mCount = static_cast<uint16_t>(n);
    mOperands = new OBL_Item*[n ? n : 1];
    for (uint32_t i = 0; i < n; ++i) {
        // The array counts from 1, mOperands from 0.
        OBL_Item* item = items.Get(i + 1);
        mOperands[i] = item ? item : new OBL_Item();
    }
}

// Deletes the whole subtree, so an item may be the operand of one parent only.
OBL_Item_Func::~OBL_Item_Func() {
    for (uint16_t i = 0; i < mCount; ++i) delete mOperands[i];
    delete[] mOperands;
}

// True as soon as one operand reports true, so nested functions pass the answer up; without
// operands it is false.
bool OBL_Item_Func::TestFieldFlag() {
    for (uint16_t i = 0; i < mCount; ++i)
        if (mOperands[i]->TestFieldFlag()) return true;
    return false;
}

// Hands the question down the tree in the same way and stops at the first operand that uses the
// field.
bool OBL_Item_Func::UsesField(const FBL_BaseField* field) {
    for (uint16_t i = 0; i < mCount; ++i)
        if (mOperands[i]->UsesField(field)) return true;
    return false;
}

// Positions count from 1. The caller becomes the owner of the result, and a fresh item fills the
// place so that the destructor does not delete what was taken. A position out of range gives null
// and changes nothing.
OBL_Item* OBL_Item_Func::TakeOperand(uint16_t i) {
    if (i < 1 || i > mCount) return nullptr;
    OBL_Item* item = mOperands[i - 1];
    mOperands[i - 1] = new OBL_Item();
    return item;
}

// Takes over the item in every case, even when the position is invalid, where it is deleted at
// once. Never pass the operand already at that position: it would be deleted before being stored
// again.
void OBL_Item_Func::SetOperand(uint16_t i, OBL_Item* item) {
    if (i < 1 || i > mCount) {
        delete item;
        return;
    }
    delete mOperands[i - 1];
    mOperands[i - 1] = item ? item : new OBL_Item();
}

// ---------------------------------------------------------------- families

OBL_Item_Func_Oper::OBL_Item_Func_Oper(OBL_Item* a, OBL_Item* b) : OBL_Item_Func(a, b) {
    // Only the length is set here; the result kind is not, unlike in the double and integer
    // families below.
    SetLength(kLengthFixed, 30);
}

char* OBL_Item_Func_Oper::GetString(uint32_t record, char* buffer, uint32_t size) {
    // GetDouble must run before the test, because it sets mIsNull. The text shows the double
    // result, so it can carry a fraction that the integer getters cut.
    const double v = GetDouble(record);
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    return obl::FormatDouble(v, buffer, size);
}

// In the double family a derived class supplies GetDouble, and the integer and text getters here
// are built on it, NULL flag included.
OBL_Item_Func_Double::OBL_Item_Func_Double(OBL_Item* a) : OBL_Item_Func(a) {
    mResultKind = kResultDouble;
    SetLength(kLengthFixed, 30);
}
OBL_Item_Func_Double::OBL_Item_Func_Double(OBL_Item* a, OBL_Item* b) : OBL_Item_Func(a, b) {
    mResultKind = kResultDouble;
    SetLength(kLengthFixed, 30);
}
// Out-of-range results are clamped to the type's limits instead of wrapping.
int32_t OBL_Item_Func_Double::GetLong(uint32_t record) { return obl::DoubleToLong(GetDouble(record)); }
int64_t OBL_Item_Func_Double::GetLLong(uint32_t record) { return obl::DoubleToLLong(GetDouble(record)); }
char* OBL_Item_Func_Double::GetString(uint32_t record, char* buffer, uint32_t size) {
    const double v = GetDouble(record);
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    return obl::FormatDouble(v, buffer, size);
}

// The integer family mirrors the double one: GetLLong is the source, and GetDouble and GetString
// here derive from it.
OBL_Item_Func_Int::OBL_Item_Func_Int(OBL_Item* a) : OBL_Item_Func(a) {
    mResultKind = kResultInteger;
    SetLength(kLengthFixed, 21);
}
OBL_Item_Func_Int::OBL_Item_Func_Int(OBL_Item* a, OBL_Item* b) : OBL_Item_Func(a, b) {
    mResultKind = kResultInteger;
    SetLength(kLengthFixed, 21);
}
OBL_Item_Func_Int::OBL_Item_Func_Int(OBL_Item* a, OBL_Item* b, OBL_Item* c) : OBL_Item_Func(a, b, c) {
    mResultKind = kResultInteger;
    SetLength(kLengthFixed, 21);
}
OBL_Item_Func_Int::OBL_Item_Func_Int(const OBL_ItemArray& items) : OBL_Item_Func(items) {
    mResultKind = kResultInteger;
    SetLength(kLengthFixed, 21);
}
// Beyond 2^53 the double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
// GetString goes through FormatLLong and keeps all digits.
double OBL_Item_Func_Int::GetDouble(uint32_t record) { return static_cast<double>(GetLLong(record)); }
char* OBL_Item_Func_Int::GetString(uint32_t record, char* buffer, uint32_t size) {
    const int64_t v = GetLLong(record);
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    return obl::FormatLLong(v, buffer, size);
}

// ---------------------------------------------------------------- arithmetic

namespace {

// Two's-complement arithmetic in unsigned types: wrapping, never undefined.
template <class S>
S Wrap(std::make_unsigned_t<S> v) {
    return static_cast<S>(v);
}
template <class S>
S Add(S a, S b) {
    using U = std::make_unsigned_t<S>;
    // For int32_t, 2147483647 + 1 gives -2147483648.
    return Wrap<S>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}
template <class S>
S Sub(S a, S b) {
    using U = std::make_unsigned_t<S>;
    return Wrap<S>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}
template <class S>
S Mul(S a, S b) {
    using U = std::make_unsigned_t<S>;
    return Wrap<S>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}
// Division truncating toward zero; by 0 gives 0; the most negative value
// divided by -1 wraps to itself.
template <class S>
S Div(S a, S b) {
    // Both special divisors must be tested before a / b, which is undefined for them: 0 for any
    // dividend, -1 for the most negative one. Otherwise -7 / 2 gives -3.
    if (b == 0) return 0;
    if (b == -1) return Sub<S>(0, a);
    return a / b;
}
// The remainder takes the dividend's sign; by 0 and by -1 it is 0.
template <class S>
S Mod(S a, S b) {
    // -7 % 3 gives -1 and 7 % -3 gives 1. The most negative value % -1 is undefined in C++, though
    // its remainder would be 0.
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// A zero divisor gives 0, as in the integer forms, instead of infinity or NaN; -0.0 compares equal
// to 0.0 and is caught too.
double DivD(double a, double b) { return b == 0.0 ? 0.0 : a / b; }
double ModD(double a, double b) { return b == 0.0 ? 0.0 : std::fmod(a, b); }

} // namespace

// Left first; a NULL left leaves the right unread.
#define OBL_DEFINE_ARITHMETIC(Name, IntOp, DoubleExpr)                               \
    int32_t Name::GetLong(uint32_t record) {                                         \
        const int32_t a = mOperands[0]->GetLong(record);                             \
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;                    \
        const int32_t b = mOperands[1]->GetLong(record);                             \
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;                    \
        return IntOp<int32_t>(a, b);                                                 \
    }                                                                                \
    int64_t Name::GetLLong(uint32_t record) {                                        \
        const int64_t a = mOperands[0]->GetLLong(record);                            \
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;                    \
        const int64_t b = mOperands[1]->GetLLong(record);                            \
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;                    \
        return IntOp<int64_t>(a, b);                                                 \
    }                                                                                \
    double Name::GetDouble(uint32_t record) {                                        \
        const double a = mOperands[0]->GetDouble(record);                            \
        if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;                    \
        const double b = mOperands[1]->GetDouble(record);                            \
        if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;                    \
        return DoubleExpr;                                                           \
    }

// Each getter computes in its own type and asks the operands for that type, so the results can
// differ. 1.5 + 1.5 is 3 through GetDouble but 1 + 1 = 2 through GetLong, and 7 / 2 is 3.5 or 3. A
// sum beyond 32 bits wraps in GetLong and not in GetLLong.
OBL_DEFINE_ARITHMETIC(OBL_Item_Func_Plus, Add, a + b)
OBL_DEFINE_ARITHMETIC(OBL_Item_Func_Minus, Sub, a - b)
OBL_DEFINE_ARITHMETIC(OBL_Item_Func_Mult, Mul, a * b)
OBL_DEFINE_ARITHMETIC(OBL_Item_Func_Div, Div, DivD(a, b))
OBL_DEFINE_ARITHMETIC(OBL_Item_Func_Mod, Mod, ModD(a, b))

#undef OBL_DEFINE_ARITHMETIC

double OBL_Item_Func_Neg::GetDouble(uint32_t record) {
    const double v = mOperands[0]->GetDouble(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    // Negating 0.0 would give -0.0, which FormatDouble writes as "-0".
    return v == 0.0 ? 0.0 : -v;
}

// ---------------------------------------------------------------- shifts

int32_t OBL_Item_Func_ShiftLeft::GetLong(uint32_t record) {
    const int32_t a = mOperands[0]->GetLong(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    const int32_t n = mOperands[1]->GetLong(record);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
    // Only the low six bits of the count matter, so 64 shifts by 0 and -1 shifts by 63.
    const uint32_t count = static_cast<uint32_t>(n) & 63u;
    // A shift by the type's width or more is undefined in C++, so the emptied result is given
    // directly: 1 << 32 is 0 here and 4294967296 through GetLLong.
    if (count >= 32) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(a) << count);
}
int64_t OBL_Item_Func_ShiftLeft::GetLLong(uint32_t record) {
    const int64_t a = mOperands[0]->GetLLong(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    const int64_t n = mOperands[1]->GetLLong(record);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
    // Cutting n to 32 bits first is harmless, since the mask keeps six bits. The count is at most
    // 63 and thus valid for a 64-bit shift without a further test.
    const uint32_t count = static_cast<uint32_t>(n) & 63u;
    return static_cast<int64_t>(static_cast<uint64_t>(a) << count);
}
int32_t OBL_Item_Func_ShiftRight::GetLong(uint32_t record) {
    const int32_t a = mOperands[0]->GetLong(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    const int32_t n = mOperands[1]->GetLong(record);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
    const uint32_t count = static_cast<uint32_t>(n) & 63u;
    // When every value bit is shifted out only copies of the sign remain: -1 for a negative
    // number, 0 otherwise.
    if (count >= 32) return a < 0 ? -1 : 0;
    // Arithmetic shift written without relying on the shift of a negative.
    return a < 0 ? ~static_cast<int32_t>(~static_cast<uint32_t>(a) >> count)
                 : static_cast<int32_t>(static_cast<uint32_t>(a) >> count);
}
int64_t OBL_Item_Func_ShiftRight::GetLLong(uint32_t record) {
    const int64_t a = mOperands[0]->GetLLong(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return 0;
    const int64_t n = mOperands[1]->GetLLong(record);
    if ((mIsNull = mOperands[1]->IsNull() ? 1 : 0)) return 0;
    const uint32_t count = static_cast<uint32_t>(n) & 63u;
    // For a negative a the complement is not negative, the shift fills it with zeros, and the
    // second complement turns those into ones. -5 >> 1 goes 4, 2, -3, which rounds down where
    // division would give -2.
    return a < 0 ? ~static_cast<int64_t>(~static_cast<uint64_t>(a) >> count)
                 : static_cast<int64_t>(static_cast<uint64_t>(a) >> count);
}

// ---------------------------------------------------------------- IF, IFNULL

OBL_Item_Func_If::OBL_Item_Func_If(OBL_Item* condition, OBL_Item* whenTrue, OBL_Item* whenFalse)
    : OBL_Item_Func(condition, whenTrue, whenFalse) {}

// Reads the condition once and returns the branch to evaluate, still owned by this item. A NULL
// condition selects neither branch: the result is null and mIsNull stays set. The condition is
// read as an integer, so the constant 0.5 counts as 0 and picks the false branch.
OBL_Item* OBL_Item_Func_If::Choose(uint32_t record, bool asLong) {
    const int64_t c = asLong ? mOperands[0]->GetLong(record) : mOperands[0]->GetLLong(record);
    if ((mIsNull = mOperands[0]->IsNull() ? 1 : 0)) return nullptr;
    return c != 0 ? mOperands[1] : mOperands[2];
}

int32_t OBL_Item_Func_If::GetLong(uint32_t record) {
    OBL_Item* branch = Choose(record, true);
    if (!branch) return 0;
    const int32_t v = branch->GetLong(record);
    // Choose left the flag at 0 for the condition; it must now be taken from the branch, after the
    // branch's getter has run. The other branch is not evaluated.
    mIsNull = branch->IsNull() ? 1 : 0;
    return v;
}
int64_t OBL_Item_Func_If::GetLLong(uint32_t record) {
    OBL_Item* branch = Choose(record, false);
    if (!branch) return 0;
    const int64_t v = branch->GetLLong(record);
    mIsNull = branch->IsNull() ? 1 : 0;
    return v;
}
double OBL_Item_Func_If::GetDouble(uint32_t record) {
    OBL_Item* branch = Choose(record, false);
    if (!branch) return 0;
    const double v = branch->GetDouble(record);
    mIsNull = branch->IsNull() ? 1 : 0;
    return v;
}
char* OBL_Item_Func_If::GetString(uint32_t record, char* buffer, uint32_t size) {
    OBL_Item* branch = Choose(record, false);
    if (!branch) return obl::CopyText("", 0, buffer, size);
    // The branch writes straight into the caller's buffer, and its end pointer is passed on.
    char* end = branch->GetString(record, buffer, size);
    mIsNull = branch->IsNull() ? 1 : 0;
    return end;
}
FBL_String OBL_Item_Func_If::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    OBL_Item* branch = Choose(record, false);
    if (!branch) return FBL_String();
    FBL_String text = branch->GetTextUpTo(record, maxLength);
    mIsNull = branch->IsNull() ? 1 : 0;
    return text;
}
uint32_t OBL_Item_Func_If::GetMaxLength(uint32_t record) {
    uint32_t n = 0;
    // Takes the longest of all three operands without choosing a branch. The condition counts as
    // well, so the bound may exceed what either branch needs.
    for (uint16_t i = 0; i < 3; ++i) n = std::max(n, mOperands[i]->LengthOf(record));
    return n;
}
void OBL_Item_Func_If::ResolveLength() {
    bool variable = false;
    for (uint16_t i = 0; i < 3; ++i) {
        // SettleLength must come first, because the mode is read right behind it. One operand that
        // is not fixed makes the whole item variable.
        mOperands[i]->SettleLength();
        if (mOperands[i]->GetLengthMode() != kLengthFixed) variable = true;
    }
    mLengthMode = variable ? kLengthVariable : kLengthFixed;
}

OBL_Item_Func_IfNull::OBL_Item_Func_IfNull(OBL_Item* value, OBL_Item* replacement)
    : OBL_Item_Func(value, replacement) {}

// Reads the replacement only when the first value is NULL, so the result is NULL only when both
// are. IsNull is asked after the getter, whose call sets it.
#define OBL_IFNULL_GETTER(Type, Getter)                       \
    Type OBL_Item_Func_IfNull::Getter(uint32_t record) {      \
        const Type v = mOperands[0]->Getter(record);          \
        if (!mOperands[0]->IsNull()) {                        \
            mIsNull = 0;                                      \
            return v;                                         \
        }                                                     \
        const Type w = mOperands[1]->Getter(record);          \
        mIsNull = mOperands[1]->IsNull() ? 1 : 0;             \
        return w;                                             \
    }
OBL_IFNULL_GETTER(int32_t, GetLong)
OBL_IFNULL_GETTER(int64_t, GetLLong)
OBL_IFNULL_GETTER(double, GetDouble)
#undef OBL_IFNULL_GETTER

char* OBL_Item_Func_IfNull::GetString(uint32_t record, char* buffer, uint32_t size) {
    char* end = mOperands[0]->GetString(record, buffer, size);
    if (!mOperands[0]->IsNull()) {
        mIsNull = 0;
        return end;
    }
    // Writes over whatever the first operand put into the same buffer, so end must be replaced
    // too.
    end = mOperands[1]->GetString(record, buffer, size);
    mIsNull = mOperands[1]->IsNull() ? 1 : 0;
    return end;
}
FBL_String OBL_Item_Func_IfNull::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    FBL_String text = mOperands[0]->GetTextUpTo(record, maxLength);
    if (!mOperands[0]->IsNull()) {
        mIsNull = 0;
        return text;
    }
    text = mOperands[1]->GetTextUpTo(record, maxLength);
    mIsNull = mOperands[1]->IsNull() ? 1 : 0;
    return text;
}
uint32_t OBL_Item_Func_IfNull::GetMaxLength(uint32_t record) {
    // Either operand may supply the text, so the longer one sets the bound.
    return std::max(mOperands[0]->LengthOf(record), mOperands[1]->LengthOf(record));
}
void OBL_Item_Func_IfNull::ResolveLength() {
    bool variable = false;
    for (uint16_t i = 0; i < 2; ++i) {
        // Both operands are settled, even when the first already proves variable.
        mOperands[i]->SettleLength();
        if (mOperands[i]->GetLengthMode() != kLengthFixed) variable = true;
    }
    mLengthMode = variable ? kLengthVariable : kLengthFixed;
}

// ---------------------------------------------------------------- constants

OBL_Item_Double::OBL_Item_Double(double value, const char* text) : OBL_Item(kNumber), mValue(value) {
    // A given text is kept as written, so a constant 1.50 reads back as "1.50". Without one, %g
    // keeps six significant digits: 1234567 becomes "1.23457e+06". The numeric getters use mValue
    // and are not affected.
    if (text) {
        mText = text;
    } else {
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%g", value);
        mText = formatted;
    }
    mResultKind = kResultDouble;
    // The length comes from the text, so mText must be set before.
    SetLength(kLengthFixed, mText.Length());
}
int32_t OBL_Item_Double::GetLong(uint32_t) {
    // A constant is never NULL, and each getter states that by clearing the flag.
    mIsNull = 0;
    return obl::DoubleToLong(mValue);
}
int64_t OBL_Item_Double::GetLLong(uint32_t) {
    mIsNull = 0;
    return obl::DoubleToLLong(mValue);
}
double OBL_Item_Double::GetDouble(uint32_t) {
    mIsNull = 0;
    return mValue;
}
char* OBL_Item_Double::GetString(uint32_t, char* buffer, uint32_t size) {
    mIsNull = 0;
    return obl::CopyText(mText.c_str(), mText.Length(), buffer, size);
}
FBL_String OBL_Item_Double::GetTextUpTo(uint32_t, uint32_t maxLength) {
    mIsNull = 0;
    return FBL_String(mText.c_str(), std::min(maxLength, mText.Length()));
}

OBL_Item_Str::OBL_Item_Str(const char* text, uint32_t length) : OBL_Item(kTextConstant) {
    // The length rules, not a terminator; a null text gives the empty text whatever length says.
    mText.Assign(text ? text : "", text ? length : 0);
    mResultKind = kResultText;
    SetLength(kLengthFixed, mText.Length());
}
int32_t OBL_Item_Str::GetLong(uint32_t) {
    mIsNull = 0;
    // Reading in 64 bits and clamping afterwards makes '3000000000' give 2147483647 instead of a
    // wrapped value.
    const int64_t v = obl::TextToLLong(mText.c_str());
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}
int64_t OBL_Item_Str::GetLLong(uint32_t) {
    mIsNull = 0;
    return obl::TextToLLong(mText.c_str());
}
double OBL_Item_Str::GetDouble(uint32_t) {
    mIsNull = 0;
    // The fraction counts here: '3.7' gives 3.7, while the integer getters stop at the point and
    // give 3.
    return obl::TextToDouble(mText.c_str());
}
char* OBL_Item_Str::GetString(uint32_t, char* buffer, uint32_t size) {
    mIsNull = 0;
    return obl::CopyText(mText.c_str(), mText.Length(), buffer, size);
}
FBL_String OBL_Item_Str::GetTextUpTo(uint32_t, uint32_t maxLength) {
    mIsNull = 0;
    // maxLength counts bytes, and a shorter text is returned whole.
    return FBL_String(mText.c_str(), std::min(maxLength, mText.Length()));
}
