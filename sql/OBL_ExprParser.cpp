/*
 * Turns the text of an SQL expression into a tree of OBL_Item nodes by recursive descent with one
 * token of lookahead. Parse sets the text range and enters ParseOr, and the grammar methods
 * descend from OR to literals, fields and calls in ParsePrimary. They share mToken, the current
 * token, and mPending, the literal or name it carries. With read true a method scans its first
 * token itself; with false that token is already current. On return mToken is the first token
 * after the operand. OBL_InstallExpressionParser registers the two functions through which other
 * code reaches the parser.
 */
#include "sql/OBL_ExprParser.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FBL_TextScan.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_Object.h"
#include "fields/base/FBL_BaseField.h"
#include "sql/OBL_FunctionFactory.h"
#include "sql/OBL_ItemCompare.h"
#include "sql/OBL_ItemField.h"
#include "sql/OBL_Parser.h"

xOBL_ParserErrorAt::~xOBL_ParserErrorAt() = default;

namespace {

// Plain range tests: they ignore the locale and stay defined for negative char values, which
// isspace and its kin do not. Bytes above 127 match none of the three, so such a byte cannot begin
// a token.
bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Counts one level of nesting for as long as it lives.
class StNesting {
public:
    StNesting(uint32_t& depth, const ExprParser& parser) : mDepth(depth) {
        if (++mDepth > ExprParser::kMaxNesting) {
            // The destructor does not run for an object whose constructor throws, so the count is
            // taken back here.
            --mDepth;
            parser.Fail(fbl::kSyntaxError, "Expression nested too deeply");
        }
    }
    ~StNesting() { --mDepth; }
    StNesting(const StNesting&) = delete;
    StNesting& operator=(const StNesting&) = delete;

private:
    uint32_t& mDepth;
};

// The array only borrows the pointers. The holders keep ownership until the new node exists, so an
// exception before that frees the operands; ReleaseAll then gives them up.
OBL_ItemArray AsArray(const std::vector<OBL_ItemHolder>& items) {
    OBL_ItemArray array(static_cast<uint32_t>(items.size()), false);
    for (const OBL_ItemHolder& item : items) array.Append(item.get());
    return array;
}

void ReleaseAll(std::vector<OBL_ItemHolder>& items) {
    for (OBL_ItemHolder& item : items) (void)item.release();
}

} // namespace

void ExprParser::Fail(int32_t code) const { throw xOBL_ParserErrorAt(code, GetPosition()); }
void ExprParser::Fail(int32_t code, const char* message) const {
    throw xOBL_ParserErrorAt(code, GetPosition(), message);
}

// Makes a missing operand an error. ParsePrimary answers null when no operand starts at the token,
// so "a +" fails here with kExpectedExpression.
OBL_ItemHolder ExprParser::Need(OBL_ItemHolder item) const {
    if (!item) Fail(fbl::kExpectedExpression);
    return item;
}

// ---------------------------------------------------------------- scanner

uint8_t ExprParser::ScanToken() {
    // Drops the text of the previous token: a caller that wants it must take mPending before
    // scanning again.
    mPending.reset();
    while (mPos < mEnd && IsSpace(*mPos)) ++mPos;
    if (mPos >= mEnd) return mToken = kTokenEnd;
    const char c = *mPos;
    if (c == '\'') {
        bool closed = true;
        std::unique_ptr<FBL_String> text(ScanQuotedString(mPos, mEnd, &closed));
        if (!closed) Fail(fbl::kSyntaxError, "Text not closed by an apostrophe");
        mPending.reset(new OBL_Item_Str(*text));
        return mToken = kTokenString;
    }
    if (IsDigit(c) || c == '.') {
        // Digits with at most one point, then an exponent when digits follow
        // its letter (and sign): the token is the whole number.
        const char* p = mPos;
        bool digits = false;
        while (p < mEnd && IsDigit(*p)) {
            ++p;
            digits = true;
        }
        if (p < mEnd && *p == '.') {
            ++p;
            while (p < mEnd && IsDigit(*p)) {
                ++p;
                digits = true;
            }
        }
        // A point with no digit on either side is no number, while "5." and ".5" both are.
        if (!digits) {
            mPos = p;
            Fail(fbl::kSyntaxError);
        }
        if (p < mEnd && (*p == 'e' || *p == 'E')) {
            const char* q = p + 1;
            if (q < mEnd && (*q == '+' || *q == '-')) ++q;
            // The exponent belongs to the number only if a digit follows; otherwise p stays before
            // the letter. "2e+" thus gives the number 2, and the next token is the name e.
            if (q < mEnd && IsDigit(*q)) {
                while (q < mEnd && IsDigit(*q)) ++q;
                p = q;
            }
        }
        // The copy ends where the token ends, so strtod cannot read further than the scanner did.
        // For "0x10" the token is 0 and x10 is left for the next scan; on the raw text strtod
        // would take all of it as hexadecimal.
        const std::string literal(mPos, p);
        mPos = p;
        mPending.reset(new OBL_Item_Double(std::strtod(literal.c_str(), nullptr), literal.c_str()));
        return mToken = kTokenNumber;
    }
    if (IsLetter(c) || c == '_' || c == '[') {
        FBL_String name;
        ScanIdentifier(name, mPos, mEnd);
        // A keyword only when its text is one, in any case.
        FBL_String upper(name);
        upper.MakeUpper();
        if (upper == "AND") return mToken = kTokenAnd;
        if (upper == "OR") return mToken = kTokenOr;
        if (upper == "IS") return mToken = kTokenIs;
        if (upper == "NULL") return mToken = kTokenNull;
        if (upper == "NOT") return mToken = kTokenNot;
        mPending.reset(new OBL_Item_Str(name));
        return mToken = kTokenName;
    }
    const char next = mPos + 1 < mEnd ? mPos[1] : 0;
    // One byte is consumed before the switch, so the two-character operators step over just one
    // more. A lone '!' breaks out to the failure below.
    ++mPos;
    switch (c) {
        case '*': return mToken = kTokenStar;
        case '/': return mToken = kTokenSlash;
        case '+': return mToken = kTokenPlus;
        case '-': return mToken = kTokenMinus;
        case '%': return mToken = kTokenPercent;
        case '(': return mToken = kTokenOpen;
        case ')': return mToken = kTokenClose;
        case ',': return mToken = kTokenComma;
        case '=': return mToken = kTokenEqual;
        case '!':
            if (next == '=') {
                ++mPos;
                return mToken = kTokenNotEqual;
            }
            break;
        case '>':
            if (next == '>') {
                ++mPos;
                return mToken = kTokenShiftRight;
            }
            if (next == '=') {
                ++mPos;
                return mToken = kTokenGreaterEqual;
            }
            return mToken = kTokenGreater;
        case '<':
            if (next == '=') {
                ++mPos;
                return mToken = kTokenLessEqual;
            }
            if (next == '>') {
                ++mPos;
                return mToken = kTokenNotEqual;
            }
            if (next == '<') {
                ++mPos;
                return mToken = kTokenShiftLeft;
            }
            return mToken = kTokenLess;
        default:
            break;
    }
    // A byte that begins no token.
    Fail(fbl::kSyntaxError);
}

// ---------------------------------------------------------------- grammar

OBL_Item* ExprParser::Parse(const char* text) {
    // Null text gives a null tree, and so does text of nothing but spaces, without an error.
    if (!text) return nullptr;
    mStart = mPos = text;
    mEnd = text + std::strlen(text);
    mToken = kTokenNone;
    mPending.reset();
    mDepth = 0;
    OBL_ItemHolder root = ParseOr(true);
    // The grammar stops at the first token it cannot use. Anything left over is an error, such as
    // the second name in "a b" or an unmatched closing parenthesis.
    if (mToken != kTokenEnd) Fail(fbl::kSyntaxError);
    return root.release();
}

OBL_Item* ParseExpression(ExprParser& parser, const char* text) { return parser.Parse(text); }

OBL_ItemHolder ExprParser::ParseOr(bool read) {
    OBL_ItemHolder first = ParseAnd(read);
    // Without an OR the operand passes through unchanged, null included. With one, all operands go
    // into a single flat node: "a OR b OR c" makes one node of three, not two nested ones.
    if (mToken != kTokenOr) return first;
    std::vector<OBL_ItemHolder> items;
    items.push_back(Need(std::move(first)));
    while (mToken == kTokenOr) items.push_back(Need(ParseAnd(true)));
    OBL_ItemHolder item(new OBL_Item_Func_Cmp_Or(AsArray(items)));
    ReleaseAll(items);
    return item;
}

OBL_ItemHolder ExprParser::ParseAnd(bool read) {
    OBL_ItemHolder first = ParseIsNull(read);
    if (mToken != kTokenAnd) return first;
    std::vector<OBL_ItemHolder> items;
    items.push_back(Need(std::move(first)));
    while (mToken == kTokenAnd) items.push_back(Need(ParseIsNull(true)));
    OBL_ItemHolder item(new OBL_Item_Func_Cmp_And(AsArray(items)));
    ReleaseAll(items);
    return item;
}

OBL_ItemHolder ExprParser::ParseIsNull(bool read) {
    // The operand is a whole comparison, so "a = b IS NULL" tests the result of a = b.
    OBL_ItemHolder operand = ParseComparison(read);
    if (mToken != kTokenIs) return operand;
    bool negated = false;
    if (ScanToken() == kTokenNot) {
        negated = true;
        ScanToken();
    }
    if (mToken != kTokenNull) Fail(fbl::kExpectedNull);
    if (!operand) Fail(fbl::kSyntaxError);
    ScanToken();
    if (negated) return OBL_ItemHolder(new OBL_Item_Func_Cmp_IsNotNull(operand.release()));
    return OBL_ItemHolder(new OBL_Item_Func_Cmp_IsNull(operand.release()));
}

OBL_ItemHolder ExprParser::ParseComparison(bool read) {
    OBL_ItemHolder left = ParseNot(read);
    // Relies on the comparison tokens having consecutive values from kTokenEqual to
    // kTokenNotEqual. There is no loop, so comparisons do not chain: in "a = b = c" the second '='
    // is left over and Parse refuses it.
    if (mToken < kTokenEqual || mToken > kTokenNotEqual) return left;
    const uint8_t op = mToken;
    if (!left) Fail(fbl::kSyntaxError);
    OBL_ItemHolder right = ParseNot(true);
    if (!right) Fail(fbl::kSyntaxError);
    return OBL_ItemHolder(MakeCompareItem(left.release(), right.release(), op));
}

OBL_ItemHolder ExprParser::ParseNot(bool read) {
    if (read) ScanToken();
    if (mToken != kTokenNot) return ParseShift(false);
    StNesting nesting(mDepth, *this);
    // The operand is read at shift level, so NOT binds tighter than a comparison: "NOT a = b"
    // compares NOT a with b.
    OBL_ItemHolder operand = Need(ParseShift(true));
    return OBL_ItemHolder(new OBL_Item_Func_Cmp_Not(operand.release()));
}

OBL_ItemHolder ExprParser::ParseShift(bool read) {
    OBL_ItemHolder left = ParseAdditive(read);
    // Each round makes the tree so far the left operand, so equal operators group from the left:
    // 16 >> 2 >> 1 is (16 >> 2) >> 1. Sums bind tighter, so 1 << 2 + 3 shifts by 5.
    while (mToken == kTokenShiftLeft || mToken == kTokenShiftRight) {
        const uint8_t op = mToken;
        left = Need(std::move(left));
        OBL_ItemHolder right = Need(ParseAdditive(true));
        if (op == kTokenShiftLeft)
            left.reset(new OBL_Item_Func_ShiftLeft(left.release(), right.release()));
        else
            left.reset(new OBL_Item_Func_ShiftRight(left.release(), right.release()));
    }
    return left;
}

OBL_ItemHolder ExprParser::ParseAdditive(bool read) {
    OBL_ItemHolder left = ParseMultiplicative(read);
    // Groups from the left: 10 - 4 - 3 is (10 - 4) - 3, which is 3.
    while (mToken == kTokenPlus || mToken == kTokenMinus) {
        const uint8_t op = mToken;
        left = Need(std::move(left));
        OBL_ItemHolder right = Need(ParseMultiplicative(true));
        if (op == kTokenPlus)
            left.reset(new OBL_Item_Func_Plus(left.release(), right.release()));
        else
            left.reset(new OBL_Item_Func_Minus(left.release(), right.release()));
    }
    return left;
}

OBL_ItemHolder ExprParser::ParseMultiplicative(bool read) {
    OBL_ItemHolder left = ParsePrimary(read);
    while (mToken == kTokenStar || mToken == kTokenSlash || mToken == kTokenPercent) {
        const uint8_t op = mToken;
        left = Need(std::move(left));
        OBL_ItemHolder right = Need(ParsePrimary(true));
        if (op == kTokenStar)
            left.reset(new OBL_Item_Func_Mult(left.release(), right.release()));
        else if (op == kTokenSlash)
            left.reset(new OBL_Item_Func_Div(left.release(), right.release()));
        else
            left.reset(new OBL_Item_Func_Mod(left.release(), right.release()));
    }
    return left;
}

OBL_ItemHolder ExprParser::ParsePrimary(bool read) {
    if (read) ScanToken();
    switch (mToken) {
        case kTokenMinus: {
            StNesting nesting(mDepth, *this);
            // The sign takes only a primary, so "-a * b" is (-a) * b. Each further sign recurses
            // and counts as a nesting level.
            OBL_ItemHolder operand = Need(ParsePrimary(true));
            return OBL_ItemHolder(new OBL_Item_Func_Neg(operand.release()));
        }
        case kTokenOpen: {
            StNesting nesting(mDepth, *this);
            OBL_ItemHolder inner = ParseOr(true);
            if (mToken != kTokenClose) Fail(fbl::kExpectedCloseParen);
            ScanToken();
            return inner;
        }
        case kTokenNumber:
        case kTokenString: {
            OBL_ItemHolder literal = std::move(mPending);
            ScanToken();
            return literal;
        }
        case kTokenName: {
            // The cast holds because ScanToken stores an OBL_Item_Str for every kTokenName. The
            // name and its end position are taken before the next scan, which clears mPending and
            // moves on.
            std::unique_ptr<OBL_Item_Str> name(static_cast<OBL_Item_Str*>(mPending.release()));
            const uint32_t nameEnd = GetPosition();
            if (ScanToken() == kTokenOpen) {
                StNesting nesting(mDepth, *this);
                // Starts with the opening parenthesis current and must come back with the closing
                // one current. The name is only lent and is freed on leaving this case.
                OBL_ItemHolder call(MakeFunctionItem(*this, name.get()));
                if (!call || mToken != kTokenClose) Fail(fbl::kExpectedCloseParen);
                ScanToken();
                return call;
            }
            // Without an object no plain name can be resolved, so each one ends in
            // kSqlFieldNotFound.
            FBL_BaseField* field = mObject ? mObject->FindField(name->GetTextValue().c_str()) : nullptr;
            OBL_ItemHolder item(field ? MakeFieldItem(field) : nullptr);
            if (!item) throw xOBL_ParserErrorAt(fbl::kSqlFieldNotFound, nameEnd);
            return item;
        }
        default:
            // The token stays current and the caller decides: an operator that lacks its operand
            // fails, while an empty text or argument stays null.
            return nullptr;
    }
}

// ---------------------------------------------------------------- arguments

uint32_t ExprParser::ParseArguments(OBL_ItemHolder* out, uint32_t min, uint32_t max) {
    for (uint32_t i = 1; i <= max; ++i) {
        out[i - 1] = ParseOr(true);
        if (mToken == kTokenClose) {
            if (i < min) Fail(fbl::kNotEnoughParameters);
            return i;
        }
        if (mToken != kTokenComma) Fail(mToken == kTokenEnd ? fbl::kExpectedCloseParen : fbl::kExpectedComma);
    }
    Fail(fbl::kExpectedCloseParen);
}

void ExprParser::ParseArgumentList(std::vector<OBL_ItemHolder>& out) {
    for (;;) {
        // An item holds at most 65535 operands.
        if (out.size() >= 0xFFFF) Fail(fbl::kSyntaxError, "Too many arguments");
        out.push_back(ParseOr(true));
        if (mToken == kTokenClose) return;
        if (mToken != kTokenComma) Fail(mToken == kTokenEnd ? fbl::kExpectedCloseParen : fbl::kExpectedComma);
    }
}

// ---------------------------------------------------------------- installation

namespace {

OBL_Item* ParseFormula(const OBL_ParserContext& context, const char* text) {
    ExprParser parser;
    parser.mObject = context.mObject;
    return ParseExpression(parser, text);
}

// The field whose formula text this is: the field compiles its own stored
// text, so the pointer names it among the object's calculated fields.
FBL_BaseField* FieldOfFormula(OBL_Object* object, const char* text) {
    if (!object) return nullptr;
    const uint16_t count = object->GetFieldCount(0);
    // The counter is wider than count, so the loop also ends when count is 65535.
    for (uint32_t i = 1; i <= count; ++i) {
        FBL_BaseField* field = object->GetField(i);
        const FieldDescriptor* d = field ? field->GetDescriptor() : nullptr;
        // Compares addresses, not characters: an equal text in another buffer finds no field.
        if (d && d->mMethodText && d->mMethodText->c_str() == text) return field;
    }
    return nullptr;
}

FBL_Expression* CompileFormula(FBL_FieldOwner* owner, const char* text) {
    OBL_ParserContext context;
    // An owner that is not a base object gives null, and a formula that names a field then fails
    // to compile.
    context.mObject = dynamic_cast<OBL_BaseObject*>(owner);
    std::unique_ptr<OBL_Item> root(ParseFormula(context, text));
    // Runs on the finished tree, which root still owns, so the throw frees it.
    if (FBL_BaseField* self = FieldOfFormula(context.mObject, text); self && root && OBL_FormulaReaches(root.get(), self))
        throw xOBL_ParserErrorAt(fbl::kWrongExpression, 0, "The formula reads its own field");
    return root.release();
}

} // namespace

void OBL_InstallExpressionParser() {
    OBL_SetExpressionParser(ParseFormula);
    FBL_SetExpressionCompiler(CompileFormula);
}
