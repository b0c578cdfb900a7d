// FBL_Expression: the compiled expression of a method (calculated) field, as
// the field layer sees it.
//
// A method field keeps the root of its compiled formula in its descriptor and
// asks it for the value of a record. Every getter sets the NULL byte (true
// when the result is NULL). The SQL layer's expression items (OBL_Item,
// sql/OBL_Item.h, and its typed items) implement this interface; the field
// layer gets a tree only from the installed compiler
// (fields/interfaces/FBL_ExpressionCompiler.h).
//
// Ownership: the field's descriptor owns the root; the root owns its
// children. Threads: the host's thread only.
#ifndef OSTROVANE_FIELDS_FBL_EXPRESSION_H
#define OSTROVANE_FIELDS_FBL_EXPRESSION_H

#include <cstdint>

#include "core/FBL_String.h"

class FBL_BaseField;

class FBL_Expression {
public:
    // The result-length mode.
    enum LengthMode : uint8_t { kLengthUnresolved = 0, kLengthFixed = 1, kLengthVariable = 2 };

    FBL_Expression() = default;
    FBL_Expression(const FBL_Expression&) = delete;
    FBL_Expression& operator=(const FBL_Expression&) = delete;
    virtual ~FBL_Expression() = default;

    virtual int32_t GetLong(uint32_t record) = 0;
    virtual int64_t GetLLong(uint32_t record) = 0;
    virtual double GetDouble(uint32_t record) = 0;
    // Writes the value as text, at most size bytes with the terminator, and
    // returns the position of the terminator.
    virtual char* GetString(uint32_t record, char* buffer, uint32_t size) = 0;
    virtual FBL_String GetText(uint32_t record) = 0;
    // Settles the length mode (called while it is kLengthUnresolved).
    virtual void ResolveLength() = 0;
    // The longest result: of any record in the fixed mode (record 0), of the
    // record otherwise.
    virtual uint32_t GetMaxLength(uint32_t record) = 0;
    // Whether the expression reads the field, directly or through a
    // calculated field's formula (the tasks that write a field ask it which
    // calculated fields' keys follow the field); false here.
    virtual bool UsesField(const FBL_BaseField* field) {
        (void)field;
        return false;
    }

    bool IsNull() const { return mIsNull != 0; }
    uint8_t GetLengthMode() const { return mLengthMode; }

protected:
    uint8_t mIsNull = 0;
    uint8_t mLengthMode = kLengthUnresolved;
};

#endif
