// Search and value formulas: per-record callbacks of the formula tasks.
//
// A value formula (FBL_Formula) gives the value the apply task writes into a
// field for each record; FBL_ReplaceFormula gives one constant value (or
// NULL) to every record. A test formula (FBL_ConstFormula) looks at a
// record's value and marks the record in its result bit set when it
// matches; FBL_RegExprFormula is the regular-expression test behind the
// LIKE and REGEX searches of the text fields.
//
// Case folding: every FBL_RegExprFormula rebuilds the process-wide 256-byte
// folding table from the platform's upper-casing of the native character
// set and installs it as the regular-expression engine's translate table.
//
// Ownership: a formula lives for one task run; the result bit set and the
// task belong to the caller. Threads: the engine's thread; the folding table
// is process-wide and unguarded, as the engine runs on one thread.
#ifndef OSTROVANE_FIELDS_FBL_FORMULA_H
#define OSTROVANE_FIELDS_FBL_FORMULA_H

#include <cstdint>

#include "core/FBL_String.h"

class FBL_BitSet;
class FBL_Language;
class FBL_Task;
struct RegexPattern;

// Value formula.
class FBL_Formula {
public:
    virtual ~FBL_Formula() = default;
    // Writes the record's new value into the destination and sets isNull;
    // false stops the task.
    virtual bool Apply(uint32_t record, void* destination, bool* isNull) = 0;
};

// A constant value: a copy of the bytes, or NULL when made without value.
class FBL_ReplaceFormula : public FBL_Formula {
public:
    FBL_ReplaceFormula(const void* value, uint16_t length);
    ~FBL_ReplaceFormula() override;
    FBL_ReplaceFormula(const FBL_ReplaceFormula&) = delete;
    FBL_ReplaceFormula& operator=(const FBL_ReplaceFormula&) = delete;

    bool Apply(uint32_t record, void* destination, bool* isNull) override;

private:
    uint8_t* mValue = nullptr;
    uint16_t mLength = 0;
};

// Test formula: marks matching records in the result set.
class FBL_ConstFormula {
public:
    explicit FBL_ConstFormula(FBL_BitSet* result) : mResult(result) {}
    virtual ~FBL_ConstFormula() = default;
    FBL_ConstFormula(const FBL_ConstFormula&) = delete;
    FBL_ConstFormula& operator=(const FBL_ConstFormula&) = delete;

    // The value is the record's value as the task reads it (the NUL-ended
    // text of a text field). True when the record matched.
    virtual bool Apply(uint32_t record, const void* value, bool isNull) = 0;

    // The task that runs the formula (set by the task it is handed to).
    FBL_Task* mTask = nullptr;
    FBL_BitSet* mResult;
};

// Base of the searching test formulas.
class FBL_SearchByFormula : public FBL_ConstFormula {
public:
    using FBL_ConstFormula::FBL_ConstFormula;
};

// Regular-expression test. A pattern that does not compile raises 305 with
// the compiler's message at construction; a text on which the matcher
// reaches its limits raises 305 from Apply, so neither is ever taken for an
// answer.
class FBL_RegExprFormula : public FBL_SearchByFormula {
public:
    // The language is accepted and not used: folding always uses the
    // system table.
    FBL_RegExprFormula(FBL_BitSet* result, const FBL_String& pattern, bool caseSensitive,
                       const FBL_Language* language);
    ~FBL_RegExprFormula() override;

    bool Apply(uint32_t record, const void* value, bool isNull) override;

    // The same test on a text of explicit length (no record is marked).
    bool Matches(const char* text, uint32_t length);

private:
    FBL_String mPattern;
    RegexPattern* mCompiled = nullptr;
};

// Builds the case-folding table (identity, upper-cased through the
// platform, 0 kept only for 0) and installs it for the regular-expression
// engine; returns it.
const uint8_t* FBL_InstallCaseFoldingTable();

#endif
