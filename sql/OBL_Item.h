// OBL_Item: a node of a compiled expression tree of the SQL layer, and the
// items every formula is built of: the empty item, the two constants, the
// operator base with its family bases, the arithmetic operators, the unary
// minus, the shifts, IF and IFNULL.
//
// Protocol: the caller asks an item for its value for one record in the form
// it needs (GetLong, GetLLong, GetDouble, GetString into a buffer, GetText
// as a text object) and reads the NULL flag right after the call. Record 0
// means "the record each field stands on now". The caller's choice of getter
// decides the arithmetic of the whole subtree: there is no promotion between
// operands. Evaluation raises nothing of its own; errors of the fields read
// pass through. Integer arithmetic is defined for every input: plus, minus
// and times wrap, a division or remainder by 0 gives 0, the most negative
// value divided by -1 wraps, a double outside the target integer's range
// saturates and NaN gives 0.
//
// The result kind (unknown, integer, double, text) only tells a comparison
// how to compare two items; every item answers every getter. The length
// mode and maximum length give the longest text form: an item whose mode is
// unresolved settles it with ResolveLength, a fixed item has one maximum for
// every record (GetMaxLength (0)), a variable one is asked per record
// (LengthOf applies that rule).
//
// The field layer sees the tree through FBL_Expression
// (fields/interfaces/FBL_Expression.h). The base item stays header-only, so
// that the field layer's tests can derive test formulas from it without the
// SQL library.
//
// Ownership: the field's descriptor owns the root; every operator owns its
// operands and deletes them with itself. An operand is never none: a missing
// one is an empty item. Threads: the host's thread only.
#ifndef OSTROVANE_SQL_OBL_ITEM_H
#define OSTROVANE_SQL_OBL_ITEM_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"
#include "fields/interfaces/FBL_Expression.h"

class FBL_BaseField;

class OBL_Item : public FBL_Expression {
public:
    enum Kind : uint8_t { kEmpty = 0, kNumber = 2, kTextConstant = 3, kFunction = 4, kFieldReference = 5 };
    enum ResultKind : uint8_t { kResultUnknown = 0, kResultInteger = 1, kResultDouble = 2, kResultText = 3 };

    explicit OBL_Item(uint8_t kind = kEmpty) : mKind(kind) {}

    int32_t GetLong(uint32_t) override {
        mIsNull = 1;
        return 0;
    }
    int64_t GetLLong(uint32_t) override {
        mIsNull = 1;
        return 0;
    }
    double GetDouble(uint32_t) override {
        mIsNull = 1;
        return 0;
    }
    char* GetString(uint32_t, char* buffer, uint32_t size) override {
        mIsNull = 1;
        if (size) buffer[0] = 0;
        return buffer;
    }
    FBL_String GetText(uint32_t record) override { return GetTextUpTo(record, 0xFFFFFFFFu); }
    // The text form, at most maxLength bytes: sized by the length rule and
    // filled by GetString. Always a text object; empty with the NULL flag
    // set for a NULL value.
    virtual FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) {
        uint32_t n = LengthOf(record);
        if (n > maxLength) n = maxLength;
        // A fixed maximum is a bound the item claims, not a length it has:
        // a claim of 4294967295 must not make a 4 GiB buffer. No fixed text
        // form is longer than a field's text (16-bit sizes); a variable one
        // gives the record's own length.
        if (mLengthMode == kLengthFixed && n > kLongestFixedText) n = kLongestFixedText;
        FBL_String text(n);
        char* end = GetString(record, text.Buffer(), n + 1);
        uint32_t length = static_cast<uint32_t>(end - text.Buffer());
        if (length > n) length = n;
        text.Truncate(length);
        return text;
    }
    void ResolveLength() override { mLengthMode = kLengthVariable; }
    uint32_t GetMaxLength(uint32_t) override { return mMaxLength; }
    virtual bool IsConstant() const { return false; }
    // Whether a field the item reads has its changed flag set.
    virtual bool TestFieldFlag() { return false; }
    // Whether the item reads the field, directly or through a calculated
    // field's formula (a calculated field itself is never reported).
    bool UsesField(const FBL_BaseField*) override { return false; }

    uint8_t GetKind() const { return mKind; }
    uint8_t GetResultKind() const { return mResultKind; }
    void SetResultKind(uint8_t kind) { mResultKind = kind; }
    void SetLength(uint8_t mode, uint32_t maxLength) {
        mLengthMode = mode;
        mMaxLength = maxLength;
    }
    // The length rule: settles an unresolved mode (a fixed one then keeps
    // the maximum of record 0); the maximum when fixed, else the record's.
    uint32_t LengthOf(uint32_t record) {
        if (mLengthMode == kLengthUnresolved) {
            ResolveLength();
            if (mLengthMode == kLengthFixed) mMaxLength = GetMaxLength(0);
        }
        return mLengthMode == kLengthFixed ? mMaxLength : GetMaxLength(record);
    }

    // The longest text form of a fixed-length item that gets a buffer.
    static constexpr uint32_t kLongestFixedText = 65535;

protected:
    uint8_t mKind;
    uint8_t mResultKind = kResultUnknown;
    uint32_t mMaxLength = 0;
};

using OBL_ItemArray = FBL_Array<OBL_Item*>;

// The result kind of a comparison's two operands: text when both are text,
// integer when both are integer, else double.
uint8_t CombineResultKinds(uint8_t a, uint8_t b);

namespace obl {
// Conversions toward zero that are defined for every double: NaN gives 0,
// a value outside the range saturates.
int32_t DoubleToLong(double value);
int64_t DoubleToLLong(double value);
// Text read as a decimal integer (leading white space and a sign allowed,
// reading stops at the first other byte; 0 without a digit), saturating.
int64_t TextToLLong(const char* text);
// The decimal conversion of a text (0 when no number starts it).
double TextToDouble(const char* text);
// The text forms: a double as a Double field shows it ("%.16G"), a 64-bit
// integer ("%lld"); both into a buffer of size bytes, returning the end.
char* FormatDouble(double value, char* buffer, uint32_t size);
char* FormatLLong(int64_t value, char* buffer, uint32_t size);
// Copies at most size - 1 bytes of text and a NUL; returns the NUL's place.
char* CopyText(const char* text, uint32_t length, char* buffer, uint32_t size);
} // namespace obl

// ---------------------------------------------------------------- operators

// An operator or function over owned operands (1-based; never none).
class OBL_Item_Func : public OBL_Item {
public:
    explicit OBL_Item_Func(OBL_Item* a);
    OBL_Item_Func(OBL_Item* a, OBL_Item* b);
    OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c);
    OBL_Item_Func(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d);
    // Takes the array's entries in order (none becomes an empty item); the
    // array keeps no claim on them.
    explicit OBL_Item_Func(const OBL_ItemArray& items);
    ~OBL_Item_Func() override;

    bool TestFieldFlag() override;
    bool UsesField(const FBL_BaseField* field) override;

    uint16_t GetOperandCount() const { return mCount; }
    OBL_Item* GetOperand(uint16_t i) const { return (i >= 1 && i <= mCount) ? mOperands[i - 1] : nullptr; }
    // Hands an operand out (its place gets an empty item) or puts one in
    // (the old one is deleted).
    OBL_Item* TakeOperand(uint16_t i);
    void SetOperand(uint16_t i, OBL_Item* item);

protected:
    void Init(uint16_t count, OBL_Item* const* items);

    uint16_t mCount = 0;
    OBL_Item** mOperands = nullptr;
};

// Arithmetic: the text form is the double formatted as a Double field.
class OBL_Item_Func_Oper : public OBL_Item_Func {
public:
    OBL_Item_Func_Oper(OBL_Item* a, OBL_Item* b);
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
};

// Functions with a double value: the integer and text forms follow the
// double.
class OBL_Item_Func_Double : public OBL_Item_Func {
public:
    explicit OBL_Item_Func_Double(OBL_Item* a);
    OBL_Item_Func_Double(OBL_Item* a, OBL_Item* b);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
};

// Functions with an integer value: the double and text forms follow the
// 64-bit value; a subclass supplies GetLong and GetLLong.
class OBL_Item_Func_Int : public OBL_Item_Func {
public:
    explicit OBL_Item_Func_Int(OBL_Item* a);
    OBL_Item_Func_Int(OBL_Item* a, OBL_Item* b);
    OBL_Item_Func_Int(OBL_Item* a, OBL_Item* b, OBL_Item* c);
    explicit OBL_Item_Func_Int(const OBL_ItemArray& items);
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
};

#define OBL_DECLARE_ARITHMETIC(Name)                                            \
    class Name : public OBL_Item_Func_Oper {                                    \
    public:                                                                     \
        Name(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Oper(a, b) {}            \
        int32_t GetLong(uint32_t record) override;                              \
        int64_t GetLLong(uint32_t record) override;                             \
        double GetDouble(uint32_t record) override;                             \
    }

OBL_DECLARE_ARITHMETIC(OBL_Item_Func_Plus);
OBL_DECLARE_ARITHMETIC(OBL_Item_Func_Minus);
OBL_DECLARE_ARITHMETIC(OBL_Item_Func_Mult);
OBL_DECLARE_ARITHMETIC(OBL_Item_Func_Div);
OBL_DECLARE_ARITHMETIC(OBL_Item_Func_Mod);

#undef OBL_DECLARE_ARITHMETIC

// The unary minus: never minus zero.
class OBL_Item_Func_Neg : public OBL_Item_Func_Double {
public:
    explicit OBL_Item_Func_Neg(OBL_Item* a) : OBL_Item_Func_Double(a) {}
    double GetDouble(uint32_t record) override;
};

// a << n and a >> n (arithmetic): the count is n modulo 64; in 32 bits a
// count of 32 to 63 gives 0 for << and the sign for >>.
class OBL_Item_Func_ShiftLeft : public OBL_Item_Func_Int {
public:
    OBL_Item_Func_ShiftLeft(OBL_Item* a, OBL_Item* n) : OBL_Item_Func_Int(a, n) {}
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
};
class OBL_Item_Func_ShiftRight : public OBL_Item_Func_Int {
public:
    OBL_Item_Func_ShiftRight(OBL_Item* a, OBL_Item* n) : OBL_Item_Func_Int(a, n) {}
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
};

// IF (condition, when true, when false): the condition read as an integer.
class OBL_Item_Func_If : public OBL_Item_Func {
public:
    OBL_Item_Func_If(OBL_Item* condition, OBL_Item* whenTrue, OBL_Item* whenFalse);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    uint32_t GetMaxLength(uint32_t record) override;
    void ResolveLength() override;

private:
    // The branch for the record (none: the condition is NULL).
    OBL_Item* Choose(uint32_t record, bool asLong);
};

// IFNULL (value, replacement).
class OBL_Item_Func_IfNull : public OBL_Item_Func {
public:
    OBL_Item_Func_IfNull(OBL_Item* value, OBL_Item* replacement);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    uint32_t GetMaxLength(uint32_t record) override;
    void ResolveLength() override;
};

// ---------------------------------------------------------------- constants

// A number constant. Its text form is the literal as written, so that the
// digits stay as the formula has them (123456789, not 1.23457e+08).
class OBL_Item_Double : public OBL_Item {
public:
    explicit OBL_Item_Double(double value, const char* text = nullptr);
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    bool IsConstant() const override { return true; }
    double GetValue() const { return mValue; }

private:
    double mValue;
    FBL_String mText;
};

// A text constant. Its numeric forms read the text as a decimal number
// ('010' is 10 in every getter).
class OBL_Item_Str : public OBL_Item {
public:
    explicit OBL_Item_Str(const char* text, uint32_t length);
    explicit OBL_Item_Str(const FBL_String& text) : OBL_Item_Str(text.c_str(), text.Length()) {}
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;
    FBL_String GetTextUpTo(uint32_t record, uint32_t maxLength) override;
    bool IsConstant() const override { return true; }
    const FBL_String& GetTextValue() const { return mText; }
    FBL_String& GetTextValue() { return mText; }

private:
    FBL_String mText;
};

#endif
