// The expression parser of calculated fields: one pass of recursive
// descent with one token of look-ahead over a NUL-terminated formula text,
// building a tree of expression items (sql/OBL_Item.h).
//
// Levels, loosest first: OR (n-ary), AND (n-ary), IS [NOT] NULL, one
// comparison (= < > <= >= <> !=; comparisons do not chain), NOT (tighter
// than the comparisons, looser than the arithmetic: NOT A = B is
// (NOT A) = B), shifts << >>, + -, * / %, then the primaries: unary minus
// (tightest), a parenthesised expression, a number, a 'text' (backslash
// before an apostrophe stands for one), a field name (a name in square
// brackets may hold any byte but the bracket) and a function call. The
// keywords AND, OR, IS, NULL and NOT are recognised by their text in any
// case, nothing else is.
//
// The whole text must be one expression: anything left over, a character
// that begins no token, a missing operand, a missing closing parenthesis,
// an unknown field (or one a formula cannot read) and an unknown function
// are errors. An empty text (or white space only) gives no tree. Nesting is
// bounded (kMaxNesting), so that a deep text is an error rather than a
// stack overflow. Every error is an xOBL_ParserErrorAt with the byte offset
// just behind the token found wrong; the codes: 603 unknown field, 604
// syntax (left-over text, a bad character, a comparison without its
// operand), 606 IS without NULL, 608 missing ')' (also: an unknown function,
// too many arguments), 609 missing operand, 616 a function that is not
// built yet, 618 expected ',', 619 too few arguments.
//
// Ownership: the caller owns the returned tree; a failed parse leaves
// nothing behind. One ExprParser serves one call. Threads: any thread, one
// parser each.
#ifndef OSTROVANE_SQL_OBL_EXPRPARSER_H
#define OSTROVANE_SQL_OBL_EXPRPARSER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_Exception.h"
#include "sql/OBL_Item.h"

class OBL_Object;

// A parse error with the byte offset at which it was noticed.
class xOBL_ParserErrorAt : public xOBL_ParserError {
public:
    xOBL_ParserErrorAt(int32_t code, uint32_t position) : xOBL_ParserError(code), mPosition(position) {}
    xOBL_ParserErrorAt(int32_t code, uint32_t position, const char* message)
        : xOBL_ParserError(code, message), mPosition(position) {}
    ~xOBL_ParserErrorAt() override;
    uint32_t GetPosition() const { return mPosition; }

private:
    uint32_t mPosition;
};

// The token codes (the comparison codes are MakeCompareItem's operators).
enum ExprToken : uint8_t {
    kTokenNone = 0,
    kTokenAnd = 2,
    kTokenOr = 3,
    kTokenNot = 4,
    kTokenEqual = 5,
    kTokenLess = 6,
    kTokenGreater = 7,
    kTokenLessEqual = 8,
    kTokenGreaterEqual = 9,
    kTokenNotEqual = 10,
    kTokenNull = 13,
    kTokenEnd = 19,
    kTokenComma = 20,
    kTokenShiftLeft = 23,
    kTokenShiftRight = 24,
    kTokenPlus = 25,
    kTokenMinus = 26,
    kTokenStar = 27,
    kTokenSlash = 28,
    kTokenPercent = 29,
    kTokenOpen = 30,
    kTokenClose = 31,
    kTokenIs = 40,
    kTokenName = 51,
    kTokenNumber = 52,
    kTokenString = 54,
};

using OBL_ItemHolder = std::unique_ptr<OBL_Item>;

class ExprParser {
public:
    // The deepest nesting of parentheses, unary minus and calls.
    static constexpr uint32_t kMaxNesting = 200;

    // The object whose fields names are resolved against (none: every name
    // is unknown).
    OBL_Object* mObject = nullptr;

    // Parses the text (none: no tree).
    OBL_Item* Parse(const char* text);

    // The levels; each takes whether to read a token first.
    OBL_ItemHolder ParseOr(bool read);
    OBL_ItemHolder ParseAnd(bool read);
    OBL_ItemHolder ParseIsNull(bool read);
    OBL_ItemHolder ParseComparison(bool read);
    OBL_ItemHolder ParseNot(bool read);
    OBL_ItemHolder ParseShift(bool read);
    OBL_ItemHolder ParseAdditive(bool read);
    OBL_ItemHolder ParseMultiplicative(bool read);
    OBL_ItemHolder ParsePrimary(bool read);

    // Reads the next token, stores and returns its code.
    uint8_t ScanToken();
    uint8_t GetToken() const { return mToken; }

    // The fixed-count argument list of a call, with the opening parenthesis
    // current: min to max arguments into out (max places), each an OR
    // expression; leaves the closing parenthesis current. Returns the count.
    uint32_t ParseArguments(OBL_ItemHolder* out, uint32_t min, uint32_t max);
    // The open-ended argument list (CONCAT).
    void ParseArgumentList(std::vector<OBL_ItemHolder>& out);

    // Raises the error with the current position.
    [[noreturn]] void Fail(int32_t code) const;
    [[noreturn]] void Fail(int32_t code, const char* message) const;
    uint32_t GetPosition() const { return static_cast<uint32_t>(mPos - mStart); }

private:
    // A binary operator's operand, required.
    OBL_ItemHolder Need(OBL_ItemHolder item) const;

    uint8_t mToken = kTokenNone;
    OBL_ItemHolder mPending;
    const char* mStart = nullptr;
    const char* mEnd = nullptr;
    const char* mPos = nullptr;
    uint32_t mDepth = 0;
};

// Parses a formula over the object's fields.
OBL_Item* ParseExpression(ExprParser& parser, const char* text);

// Installs this parser at the SQL layer's seam (OBL_SetExpressionParser,
// sql/OBL_Parser.h) and, over it, the field layer's compiler of calculated
// fields, which also refuses a formula that reads its own field, directly
// or through other calculated fields (616), so that no evaluation recurses
// without end. The engine's start-up calls it once.
void OBL_InstallExpressionParser();

#endif
