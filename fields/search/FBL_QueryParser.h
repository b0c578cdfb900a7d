// FBL_QueryParser: evaluates a field's condition text into a record set.
//
// The language compares one field with values and joins the comparisons
// with AND and OR, which have equal precedence and apply from left to
// right (a OR b AND c is (a OR b) AND c):
//   term:  value | = value | = NULL | NULL | NOT value | NOT NULL
//          | == pattern | (> | >=) value [AND (< | <=) value]
//          | (< | <=) value
// A bare value on a String, VarChar or Text field finds the values that
// begin with it; = finds the value itself; == is a regular-expression search
// (text fields only; elsewhere it finds nothing). Values are words (cut at
// blanks and the delimiters " ,()=><") or quoted with apostrophes. NOT
// keeps to the records that are not NULL.
//
// Errors: 380 (a value is missing), 381 (AND without a lower bound), 382
// (AND not followed by < or <=); partial results are deleted.
//
// Ownership: the parser reads the condition text it is given and owns its
// current value text. It lives for one search. Threads: the engine's.
#ifndef OSTROVANE_FIELDS_FBL_QUERYPARSER_H
#define OSTROVANE_FIELDS_FBL_QUERYPARSER_H

#include <cstdint>
#include <memory>

#include "core/FBL_String.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_Set;

class FBL_QueryParser {
public:
    enum Token : uint8_t {
        kValue = 0,
        kEqual = 1,
        kMatch = 2,
        kGreater = 3,
        kGreaterOrEqual = 4,
        kLess = 5,
        kLessOrEqual = 6,
        kAnd = 7,
        kOr = 8,
        kNot = 9,
        kNull = 10,
        kEnd = 11,
    };

    // The condition (none: no text) is read, not copied: it must outlive
    // the parser.
    FBL_QueryParser(FBL_BaseField* field, const FBL_String* condition);
    FBL_QueryParser(const FBL_QueryParser&) = delete;
    FBL_QueryParser& operator=(const FBL_QueryParser&) = delete;
    ~FBL_QueryParser();

    // The records of the condition; none for no text or an empty one.
    FBL_Set* Run();

    // Reads the next token (and its text for a value).
    void NextToken();
    // A new string of the word at the position: blanks skipped, then up to
    // the end or the first of " ,()=><"; the position stops there.
    FBL_String* ReadWord(const char*& position);
    FBL_BitSet* ParseCondition();
    FBL_BitSet* ParseTerm();

    Token GetToken() const { return mToken; }
    const FBL_String* GetValue() const { return mValue.get(); }

private:
    // The range search of the field for the bounds collected by a term.
    FBL_BitSet* Search(const FBL_String* low, bool lowInclusive, const FBL_String* high, bool highInclusive);
    FBL_BitSet* Take(FBL_Set* set);
    void NeedValue() const;

    FBL_BaseField* mField;
    const char* mPosition = nullptr;
    const char* mEnd = nullptr;
    Token mToken = kEnd;
    std::unique_ptr<FBL_String> mValue;
};

#endif
