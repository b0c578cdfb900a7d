// The SQL command executor's values and the statement texts it builds.
//
// ODK_DataBase::SqlExecute (api/ODK_SqlExecute.cpp) runs the statements that
// are not SELECT queries: insert, update, delete, create, alter, drop,
// convert, reindex, compact, defragment and diagnose. Values come from the
// statement text or from the caller's parameters (":N", 1-based); this header
// holds the classes of both and the pieces of the executor that build SELECT
// text, so that what update, delete and insert ... select would open can be
// checked as text.
//
// Writing into SELECT text. Every name taken from a statement is re-emitted
// in brackets, so a name with blanks or commas stays one name; a name that
// the SELECT reader would take for a keyword, or that holds "]" (which would
// end the bracket), cannot be written so and is refused (602 for a table,
// 603 for a field) rather than turned into other SQL. A parameter standing in
// a WHERE is written as a quoted literal the SELECT reader gives back byte
// for byte: a backslash before each quote and each backslash. A NUL cannot be
// written (the statement ends there): 628.
//
// Ownership: parameters belong to the caller and are never deleted here; an
// ODK_Value points into the statement or a parameter and owns nothing; an
// ODK_ValueStrQuoted owns its unescaped copy. Threads: the host's thread.
#ifndef OSTROVANE_API_ODK_SQLEXECUTE_H
#define OSTROVANE_API_ODK_SQLEXECUTE_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"

// One positional parameter value of a statement (the C driver's bind records
// implement it).
class ODK_IParameter {
public:
    virtual ~ODK_IParameter() = default;
    // The byte length of the value.
    virtual uint32_t GetLength() const = 0;
    // The value's bytes (GetLength of them); may be none when the length is 0.
    virtual const void* GetData() const = 0;
};

// One value of an insert or update: the bytes [begin, end). A bare NULL of
// the statement has no bytes and IsNull set.
class ODK_Value {
public:
    ODK_Value(const char* begin, const char* end, bool isNull = false)
        : mBegin(begin), mEnd(end), mIsNull(isNull) {}
    ODK_Value(const ODK_Value&) = delete;
    ODK_Value& operator=(const ODK_Value&) = delete;
    virtual ~ODK_Value() = default;

    const char* Begin() const { return mBegin; }
    const char* End() const { return mEnd; }
    uint32_t Length() const { return uint32_t(mEnd - mBegin); }
    bool IsNull() const { return mIsNull; }

protected:
    const char* mBegin;
    const char* mEnd;
    bool mIsNull;
};

// A quoted value that held escapes: it owns the unescaped copy (NUL
// terminated) that its span covers.
class ODK_ValueStrQuoted : public ODK_Value {
public:
    explicit ODK_ValueStrQuoted(FBL_String text);
    ~ODK_ValueStrQuoted() override = default;

private:
    FBL_String mText;
};

// The parsed form of one column of "create", or of "alter ... add".
struct ColumnDefinition {
    FBL_String name;
    uint8_t type = 0;
    // The first item in parentheses after the type (a length or size), or
    // the target table of "references".
    FBL_String parameter;
    FBL_String method;
    uint8_t hasMethod = 0;
    // The language (FBL_Language*) of String, Text and VarChar columns; the
    // deletion control of a pointer column. Pointer-wide, as it may hold an
    // address.
    uintptr_t extra = 0;
    uint8_t nullable = 1;
    uint8_t unique = 0;
    uint8_t indexed = 0;
    uint8_t words = 0;
    uint8_t compressed = 0;
};

using ODK_ParameterList = FBL_Array<ODK_IParameter*>;

namespace odk_sql {

// The name in brackets; code (602 or 603) when it is empty, a keyword of the
// SELECT reader or holds "]".
FBL_String BracketName(const char* name, uint32_t code);
// The bytes as a quoted literal of the SELECT reader; 628 for a NUL byte.
FBL_String QuoteLiteral(const char* bytes, uint32_t n);
// The text with every ":N" outside quoted literals and bracketed names
// replaced by parameter N as a quoted literal; 628 when parameter N does not
// exist.
FBL_String SubstituteParameters(const char* text, const ODK_ParameterList* parameters);

// The SELECT that the statement (an update, a delete, or an insert with
// "select") opens, as it would be run; the statement's own syntax errors are
// raised as by SqlExecute. For an insert with "select" it is the target's
// empty cursor ("... WHERE RecID = 0").
FBL_String SelectTextOf(const char* statement, const ODK_ParameterList* parameters = nullptr);

} // namespace odk_sql

#endif
