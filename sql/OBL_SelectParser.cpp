// OBL_Parser: the SELECT statement parser, with its select-list, link and
// alias entries.
#include "sql/OBL_SelectParser.h"

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_TextScan.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_RdbRelation.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_ObjectPTR.h"
#include "sql/OBL_ConditionNode.h"

namespace {

// Space and the codes 9 to 13 (tab, line feed, vertical tab, form feed, carriage return) count as
// blank, whatever the locale.
bool IsBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only. Other bytes pass through unchanged, so names with accented letters
// match only when those bytes are identical.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text equals the upper-case keyword without regard to case.
bool SameWord(const char* text, const char* keyword) {
    // Only the text is folded, so the keyword must already be in upper case. The loop stops at the
    // first difference or at the end of the shorter string.
    for (; *text && *keyword; ++text, ++keyword)
        if (Upper(*text) != *keyword) return false;
    // Both strings must end together: "IN" against "INT" leaves the loop without a difference and
    // is refused here.
    return *text == 0 && *keyword == 0;
}

struct Keyword {
    const char* word;
    uint8_t token;
};

// GROUP, ORDER and BY are absent: NextToken makes one token of the two words together, and either
// word alone stays an ordinary name. Entries must be upper case because SameWord folds only its
// first argument.
const Keyword kKeywords[] = {
    {"AND", OBL_Parser::kTokAnd},       {"AS", OBL_Parser::kTokAs},
    {"ALL", OBL_Parser::kTokAll},       {"ASC", OBL_Parser::kTokAsc},
    {"AVG", OBL_Parser::kTokAvg},       {"BETWEEN", OBL_Parser::kTokBetween},
    {"COUNT", OBL_Parser::kTokCount},   {"DESC", OBL_Parser::kTokDesc},
    {"DISTINCT", OBL_Parser::kTokDistinct}, {"FROM", OBL_Parser::kTokFrom},
    {"IN", OBL_Parser::kTokIn},         {"IS", OBL_Parser::kTokIs},
    {"LIKE", OBL_Parser::kTokLike},     {"LEFT", OBL_Parser::kTokLeft},
    {"MIN", OBL_Parser::kTokMin},       {"MAX", OBL_Parser::kTokMax},
    {"NOT", OBL_Parser::kTokNot},       {"NULL", OBL_Parser::kTokNull},
    {"NO_CASE", OBL_Parser::kTokNoCase}, {"OR", OBL_Parser::kTokOr},
    {"REGEX", OBL_Parser::kTokRegex},   {"SELECT", OBL_Parser::kTokSelect},
    {"SUM", OBL_Parser::kTokSum},       {"WHERE", OBL_Parser::kTokWhere},
};

uint8_t KeywordToken(const char* word) {
    for (const Keyword& k : kKeywords)
        if (SameWord(word, k.word)) return k.token;
    return OBL_Parser::kTokNone;
}

// The characters of the word reader's delimiters that begin no token of
// their own.
bool IsStrayCharacter(char c) { return c && std::strchr("@/%;:#^&{}|", c) != nullptr; }

// A decimal number of digits only, at most max; false for anything else.
bool ReadDecimal(const FBL_String& text, uint64_t max, uint64_t* value) {
    // An empty text is no number, so the caller never gets a 0 that nobody wrote. On every false
    // return the value is left untouched.
    if (text.IsEmpty()) return false;
    uint64_t n = 0;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (!IsDigit(text[i])) return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checking after each digit keeps n at or below max before the next multiplication, so
        // with the 32-bit limits used here the 64-bit sum cannot overflow. With max 65535, "65536"
        // goes 6553, then 65536, and is refused on its last digit.
        if (n > max) return false;
    }
    *value = n;
    return true;
}

// Only equality and the three outer forms can join two entries; a comparison such as a.x < b.y is
// turned down by JoinPredicate through this test.
bool IsJoinOperator(uint8_t op) {
    return op == OBL_Parser::kTokEqual || op == OBL_Parser::kTokLeftOuter || op == OBL_Parser::kTokRightOuter ||
           op == OBL_Parser::kTokFullOuter;
}

// The operator seen from the other side: a constant written first compares
// the other way round.
uint8_t Mirrored(uint8_t op) {
    // A leaf keeps the field on the left, so 5 < Age must be stored as Age > 5. Equality and
    // inequality read the same from both sides and fall to the default.
    switch (op) {
    case OBL_Parser::kTokLess: return OBL_Parser::kTokGreater;
    case OBL_Parser::kTokGreater: return OBL_Parser::kTokLess;
    case OBL_Parser::kTokLessOrEqual: return OBL_Parser::kTokGreaterOrEqual;
    case OBL_Parser::kTokGreaterOrEqual: return OBL_Parser::kTokLessOrEqual;
    default: return op;
    }
}

// An outer join read from the other entry's side.
uint8_t Reversed(uint8_t kind) {
    // a *= b says the same as b =* a, so the two outer kinds trade places. Equality and the full
    // outer join are symmetric and stay as they are. MergeKeyLinks needs this to compare
    // conditions written in opposite order.
    if (kind == OBL_Parser::kTokLeftOuter) return OBL_Parser::kTokRightOuter;
    if (kind == OBL_Parser::kTokRightOuter) return OBL_Parser::kTokLeftOuter;
    return kind;
}

// Hangs both subtrees under a new node and sets their parent pointers; neither may be null. From
// here on, deleting the branch is what frees them.
ConditionNode* NewBranch(uint8_t kind, ConditionNode* left, ConditionNode* right) {
    auto* node = new ConditionNode;
    node->mKind = kind;
    node->mLeft = left;
    node->mRight = right;
    left->mParent = node;
    right->mParent = node;
    // A branch carries a table only when both sides carry the same one, so the mark climbs as long
    // as a whole subtree stays within one FROM entry. As soon as two entries mix, the branch keeps
    // its initial value.
    if (left->mTable == right->mTable) node->mTable = left->mTable;
    return node;
}

} // namespace

// ---- entries

SQL_LInfo::~SQL_LInfo() {
    // Relations built from a WHERE condition belong to the entry; links taken from the schema are
    // only borrowed, and deleting them here would break the database's own objects.
    if (mOwned) delete mLink;
}

OBL_Psevdonim::OBL_Psevdonim(OBL_BaseObject* object, FBL_String name) : mObject(object), mName(std::move(name)) {}

// Every field request goes to the base object, so two aliases of one table hand out the same field
// pointers. A field alone therefore cannot tell which FROM entry was meant, which is why the
// parser always records the entry beside it.
uint16_t OBL_Psevdonim::GetFieldCount(int32_t kind) const { return mObject->GetFieldCount(kind); }
FBL_FieldArray* OBL_Psevdonim::GetFields(int32_t kind) const { return mObject->GetFields(kind); }
FBL_BaseField* OBL_Psevdonim::GetField(uint32_t position) const { return mObject->GetField(position); }
FBL_BaseField* OBL_Psevdonim::FindField(const char* name) const { return mObject->FindField(name); }

void SQL_ObjectsArray::DeleteAliases() {
    // Only the alias objects were allocated by the parser. For a base object the cast gives null
    // and the delete does nothing, so the database's tables survive while the list is emptied.
    for (uint32_t i = 1; i <= GetCount(); ++i) delete dynamic_cast<OBL_Psevdonim*>(Get(i));
    MakeEmpty();
}

// Links are defined between base objects, so an alias has to be unwrapped before the schema is
// asked for them. An entry of neither class gives null, which ResolveLinks skips.
OBL_BaseObject* SQL_BaseObjectOf(OBL_Object* entry) {
    if (auto* alias = dynamic_cast<OBL_Psevdonim*>(entry)) return alias->GetBaseObject();
    return dynamic_cast<OBL_BaseObject*>(entry);
}

// ---- the parser

OBL_Parser::OBL_Parser(OBL_ParserCursor* cursor) : mCursor(cursor) { Reset(); }

OBL_Parser::~OBL_Parser() {
    DeleteConditionTree(mWhere);
    mWhere = nullptr;
}

// The constructor runs this too, so mWhere must already hold null or a tree by then. Positions of
// -1 mean not found, since 0 is a valid offset into the text.
void OBL_Parser::Reset() {
    mAggregate = 0;
    mPlainField = 0;
    mDistinct = 0;
    mFromDistinct = 0;
    mToken = kTokNone;
    mCurrentTable = nullptr;
    mCurrentField = nullptr;
    mLiteral.Clear();
    DeleteConditionTree(mWhere);
    mWhere = nullptr;
    mSelectPos = -1;
    mFromPos = -1;
    mNesting = 0;
    mPredicates = 0;
}

// The error lives in the cursor, not in the parser, so the caller can read it there after Parse as
// well.
uint32_t OBL_Parser::Error() const { return mCursor->GetError(); }

// The first error wins. Outer methods report a general code whenever an inner one returns null,
// and this test keeps the more exact one: for a = 1 AND b IS 3, kExpectedNull is set inside and
// the later kWrongExpression from ParseAnd is ignored.
void OBL_Parser::Fail(uint32_t code) {
    if (mCursor->GetError() == 0) mCursor->SetError(code);
}

uint32_t OBL_Parser::Parse() {
    Reset();
    // Must be cleared before anything is read: Fail keeps an earlier code, so a leftover one would
    // end this parse at its first check.
    mCursor->SetError(0);
    char* text = mCursor->GetSQLText();
    uint32_t length = text ? mCursor->GetSQLLength() : 0;
    // The line breaks are overwritten in the cursor's own buffer, inside quoted literals too. The
    // searches for SELECT and FROM test for a plain space after the word and depend on this.
    for (uint32_t i = 0; i < length; ++i)
        if (text[i] == 13 || text[i] == 10) text[i] = ' ';
    // A NUL ends the statement wherever it stands.
    if (length) {
        const void* nul = std::memchr(text, 0, length);
        if (nul) length = static_cast<uint32_t>(static_cast<const char*>(nul) - text);
    }
    mText = text ? text : "";
    mTextEnd = mText + length;

    // "SELECT " as a word of its own, the first one.
    for (uint32_t i = 0; i + 7 <= length; ++i) {
        if (i > 0 && !IsBlank(mText[i - 1])) continue;
        // The seventh character has to be a space, so SELECT* is not accepted as the keyword while
        // SELECT followed by a line break is, the break having become a space above.
        bool match = mText[i + 6] == ' ';
        for (uint32_t k = 0; match && k < 6; ++k) match = Upper(mText[i + k]) == "SELECT"[k];
        if (match) {
            mSelectPos = static_cast<int32_t>(i);
            break;
        }
    }
    if (mSelectPos < 0) {
        Fail(fbl::kExpectedSelect);
        return Error();
    }
    // The FROM list is read before the select list, because the names in the select list can be
    // resolved only against the FROM entries. That needs the place of FROM first.
    mFromPos = FindFromPosition();
    if (mFromPos < 0) {
        Fail(fbl::kExpectedFrom);
        return Error();
    }

    ParseFromList();
    if (Error()) return Error();

    // ParseFromList has stopped on the token after its list. The reader state is kept while
    // ParseSelectList goes back to the start of the statement, then put back so that the clauses
    // continue from there. That token is WHERE, GROUP BY, ORDER BY or the end, none of which
    // carries a literal or field that would need saving too.
    const uint8_t token = mToken;
    const char* position = mPos;
    const char* tokenStart = mTokenStart;
    ParseSelectList();
    if (Error()) return Error();
    mToken = token;
    mPos = position;
    mTokenStart = tokenStart;

    if (mToken == kTokWhere)
        ParseWhere();
    else
        ResolveLinks();
    if (Error()) return Error();
    // Each clause is tested once and in this order, so a second GROUP BY, or one written after
    // ORDER BY, does not get parsed as a clause.
    if (mToken == kTokGroupBy) {
        ParseGroupBy();
        if (Error()) return Error();
    }
    if (mToken == kTokOrderBy) {
        ParseOrderBy();
        if (Error()) return Error();
    }
    // Nothing may follow the last clause: a clause the dialect lacks, a
    // WHERE after GROUP BY or a predicate without its AND would otherwise be
    // dropped without a word.
    if (mToken != kTokEnd) Fail(fbl::kSyntaxError);
    return Error();
}

// The FROM keyword of the statement: the first FROM token after SELECT that
// is a bare word (not a name in brackets) followed by a blank. Found with
// the token reader, so that a FROM inside a quoted literal, a bracketed
// name or a longer word (DateFrom) is never taken for it.
int32_t OBL_Parser::FindFromPosition() {
    // The 6 steps over the letters of SELECT. The tokens read here serve only to find a position,
    // and the statement is read again later from mSelectPos and mFromPos.
    mPos = mText + mSelectPos + 6;
    int32_t found = -1;
    for (;;) {
        // Mode 0 leaves words unresolved. There are no FROM entries yet, so resolving t.name here
        // would raise a table error for a correct statement.
        uint8_t token = NextToken(0);
        if (token == kTokEnd) break;
        if (token == kTokFrom && *mTokenStart != '[' && mPos < mTextEnd && *mPos == ' ') {
            found = static_cast<int32_t>(mTokenStart - mText);
            break;
        }
    }
    mToken = kTokNone;
    mLiteral.Clear();
    return found;
}

// ---- the token reader

uint8_t OBL_Parser::NextToken(int mode) {
    while (mPos < mTextEnd && IsBlank(*mPos)) ++mPos;
    // Kept for callers that need to know where a token began: the search for FROM looks at its
    // first character, and the select list compares it with the position of FROM.
    mTokenStart = mPos;
    // Cleared for each token and set only by ResolveName, so it always speaks of the current
    // literal.
    mLiteralIsName = false;
    if (mPos >= mTextEnd) return mToken = kTokEnd;
    const char c = *mPos;
    // Characters past the end read as 0, which matches no operator, so an operator at the very end
    // of the text is recognised without reading beyond it.
    const char next = mPos + 1 < mTextEnd ? mPos[1] : 0;
    const char third = mPos + 2 < mTextEnd ? mPos[2] : 0;
    if (c == ';') {
        // One ';' with nothing but blanks after it closes the statement.
        const char* p = mPos + 1;
        while (p < mTextEnd && IsBlank(*p)) ++p;
        // A semicolon with more text behind it is not the end; it falls through to the stray
        // characters below, so a second statement after the first is refused.
        if (p == mTextEnd) {
            mPos = p;
            return mToken = kTokEnd;
        }
    }
    if (c == '\'') {
        ReadQuoted();
        return mToken = kTokLiteral;
    }
    // A sign or a point starts a number as well, so -5 is one literal. The dialect has no
    // arithmetic that would need the sign as an operator.
    if (IsDigit(c) || c == '-' || c == '+' || c == '.') return mToken = ReadNumber();
    uint8_t op = kTokNone;
    uint32_t width = 1;
    // Longer operators are tried before their own prefixes: *=* (full outer) before *= (left
    // outer), and both before the lone star. In the other order the tail of *=* would be left
    // behind as a separate token.
    switch (c) {
    case '*':
        if (next == '=' && third == '*') op = kTokFullOuter, width = 3;
        else if (next == '=') op = kTokLeftOuter, width = 2;
        else if (next == '*') op = kTokStarStar, width = 2;
        else op = kTokStar;
        break;
    case '=':
        if (next == '*') op = kTokRightOuter, width = 2;
        else op = kTokEqual;
        break;
    case '<':
        if (next == '>') op = kTokNotEqual, width = 2;
        else if (next == '=') op = kTokLessOrEqual, width = 2;
        else op = kTokLess;
        break;
    case '>':
        if (next == '=') op = kTokGreaterOrEqual, width = 2;
        else op = kTokGreater;
        break;
    case '!':
        if (next == '=') op = kTokNotEqual, width = 2;
        break;
    case ',': op = kTokComma; break;
    case '(': op = kTokOpen; break;
    case ')': op = kTokClose; break;
    default: break;
    }
    if (op != kTokNone) {
        mPos += width;
        return mToken = op;
    }
    // A delimiter that begins nothing is consumed as a token of its own,
    // which no clause accepts: the reader always moves on.
    if (IsStrayCharacter(c)) {
        ++mPos;
        return mToken = kTokStray;
    }
    const char* wordStart = mPos;
    FBL_String word;
    ScanIdentifier(word, mPos, mTextEnd);
    // When the scanner takes nothing, the character is stepped over by hand. Without this the
    // loops that read until the end token would meet the same position for ever.
    if (mPos == wordStart) {
        ++mPos;
        return mToken = kTokStray;
    }
    if (SameWord(word.c_str(), "GROUP") || SameWord(word.c_str(), "ORDER")) {
        // The look ahead uses a copy of the position, and only a following BY moves the real one.
        // A column called Order therefore stays a plain name, with the reader standing right
        // behind it.
        const char* p = mPos;
        FBL_String by;
        ScanIdentifier(by, p, mTextEnd);
        if (SameWord(by.c_str(), "BY")) {
            mPos = p;
            return mToken = SameWord(word.c_str(), "GROUP") ? kTokGroupBy : kTokOrderBy;
        }
    } else if (uint8_t keyword = KeywordToken(word.c_str())) {
        return mToken = keyword;
    }
    // Mode 0 serves the FROM list and the search for FROM, where a word is a table name or an
    // alias; every other clause asks for names to be resolved to fields.
    if (mode == 0) {
        mLiteral = std::move(word);
        return mToken = kTokLiteral;
    }
    return mToken = ResolveName(word);
}

uint8_t OBL_Parser::ResolveName(const FBL_String& word) {
    // Cleared first, so a lookup that fails cannot leave the field of an earlier token behind.
    mCurrentTable = nullptr;
    mCurrentField = nullptr;
    // A point directly after the word makes it a table prefix. Then only that entry is searched,
    // and an unknown prefix is an error, not a text.
    if (mPos < mTextEnd && *mPos == '.') {
        OBL_Object* table = FindTable(word.c_str());
        if (!table) {
            Fail(fbl::kTableNotFound);
            // kTokNone goes together with an error already set; the clause parsers take it as the
            // signal to return at once.
            return kTokNone;
        }
        ++mPos;
        // After the prefix, one star stands for the stored fields of that entry and two stars for
        // all of them.
        if (mPos < mTextEnd && *mPos == '*') {
            ++mPos;
            mCurrentTable = table;
            if (mPos < mTextEnd && *mPos == '*') {
                ++mPos;
                return kTokTableStarStar;
            }
            return kTokTableStar;
        }
        FBL_String name;
        ScanIdentifier(name, mPos, mTextEnd);
        if (FBL_BaseField* field = table->FindField(name.c_str())) {
            mCurrentTable = table;
            mCurrentField = field;
            return kTokField;
        }
        // A name under a table prefix is a field reference: unresolved, it
        // is an error, never a text to compare with.
        Fail(fbl::kSqlFieldNotFound);
        return kTokNone;
    }
    // A name without a prefix belongs to the first FROM entry that has such a field. If both
    // Person and City have Name, FROM Person, City gives Person.Name.
    for (uint32_t i = 1; i <= mFrom.GetCount(); ++i) {
        if (FBL_BaseField* field = mFrom[i]->FindField(word.c_str())) {
            mCurrentTable = mFrom[i];
            mCurrentField = field;
            return kTokField;
        }
    }
    // An unknown bare word becomes a text, so City = Paris works without quotes. The flag lets
    // ORDER BY tell such a word from a real literal and refuse it as an unknown field.
    mLiteral = word;
    mLiteralIsName = true;
    return kTokLiteral;
}

// Takes the longest run of digits, signs and points without checking its form, so 2.5 and 1-2 are
// each one literal. Callers that need a whole number check it with ReadDecimal.
uint8_t OBL_Parser::ReadNumber() {
    const char* start = mPos;
    while (mPos < mTextEnd && (IsDigit(*mPos) || *mPos == '-' || *mPos == '+' || *mPos == '.')) ++mPos;
    mLiteral.Assign(start, static_cast<uint32_t>(mPos - start));
    return kTokLiteral;
}

// A quoted literal at the position: \' stands for a quote and \\ for one
// backslash; any other backslash stays. Without a closing quote the literal
// runs to the end of the text.
void OBL_Parser::ReadQuoted() {
    const char* p = mPos + 1;
    FBL_String value;
    const char* run = p;
    while (p < mTextEnd) {
        // An escape first appends the run before it, then the second character alone, and a new
        // run starts behind it. For 'It\'s' the pieces are It, the quote and s, giving It's. A
        // backslash as the last character of the text is no escape.
        if (*p == '\\' && p + 1 < mTextEnd && (p[1] == '\\' || p[1] == '\'')) {
            value.Append(run, static_cast<uint32_t>(p - run));
            value.Append(p[1]);
            p += 2;
            run = p;
            continue;
        }
        if (*p == '\'') break;
        ++p;
    }
    value.Append(run, static_cast<uint32_t>(p - run));
    // Steps over the closing quote only if there is one; an unclosed literal has already reached
    // mTextEnd.
    if (p < mTextEnd) ++p;
    mPos = p;
    if (!value.HasBuffer()) value = "";
    mLiteral = std::move(value);
}

// Names are compared without regard to ASCII case, and the first matching entry wins. Both names
// must end at the same place, so Per does not find Person.
OBL_Object* OBL_Parser::FindTable(const char* name) const {
    for (uint32_t i = 1; i <= mFrom.GetCount(); ++i) {
        const char* own = mFrom[i]->GetName();
        uint32_t k = 0;
        while (own[k] && name[k] && Upper(own[k]) == Upper(name[k])) ++k;
        if (own[k] == 0 && name[k] == 0) return mFrom[i];
    }
    return nullptr;
}

// Compared by pointer, not by name or base object: one table listed under two aliases makes two
// entries with two positions. Positions count from 1, so 0 can mean not found.
uint32_t OBL_Parser::EntryPosition(const OBL_Object* entry) const {
    for (uint32_t i = 1; i <= mFrom.GetCount(); ++i)
        if (mFrom[i] == entry) return i;
    return 0;
}

// ---- FROM and the select list

void OBL_Parser::ParseFromList() {
    mPos = mText + mFromPos + 4;
    NextToken(0);
    if (mToken == kTokDistinct) {
        mFromDistinct = 1;
        NextToken(0);
    }
    OBL_DataBase* db = mCursor->GetDataBase();
    // The last table read that is not yet in the list, because the next word may be its alias. For
    // FROM Person p, City: Person waits, p turns it into an alias entry, the comma finds nothing
    // waiting, then City waits and is appended after the loop.
    OBL_BaseObject* pending = nullptr;
    for (;;) {
        // Every pair of entries is searched for schema links: a list without
        // bound would take time by its square.
        if (mFrom.GetCount() > kMaxFromEntries) {
            Fail(fbl::kTableNotFound);
            return;
        }
        if (mToken == kTokLiteral) {
            if (!pending) {
                pending = db ? db->FindBaseObject(mLiteral.c_str()) : nullptr;
                if (!pending) {
                    Fail(fbl::kTableNotFound);
                    return;
                }
            } else {
                // The entry for an aliased table is a new object in place of the base object, so
                // the same table can stand in the list several times. DeleteAliases frees these
                // objects.
                mFrom.Append(new OBL_Psevdonim(pending, std::move(mLiteral)));
                mLiteral.Clear();
                pending = nullptr;
            }
            NextToken(0);
        } else if (mToken == kTokComma) {
            if (pending) mFrom.Append(pending);
            pending = nullptr;
            NextToken(0);
        } else if (mToken == kTokWhere || mToken == kTokOrderBy || mToken == kTokGroupBy || mToken == kTokEnd) {
            break;
        } else {
            Fail(fbl::kTableNotFound);
            return;
        }
    }
    if (pending) mFrom.Append(pending);
    // The count is tested again because the last table is appended after the loop, past the check
    // inside it. An empty list is refused here too.
    if (mFrom.GetCount() == 0 || mFrom.GetCount() > kMaxFromEntries) Fail(fbl::kTableNotFound);
}

void OBL_Parser::ParseSelectList() {
    const char* from = mText + mFromPos;
    mPos = mText + mSelectPos + 6;
    NextToken(1);
    if (mToken == kTokDistinct) {
        mDistinct = 1;
        NextToken(1);
    } else if (mToken == kTokAll) {
        NextToken(1);
    }
    for (;;) {
        if (Error()) return;
        // The list ends only at the FROM that FindFromPosition chose, compared by its start in the
        // text. This keeps both passes over the statement in agreement on where the list stops.
        if ((mToken == kTokFrom && mTokenStart == from) || mToken == kTokEnd) return;
        // Anything else at or past the FROM keyword (a FROM in brackets
        // before it ends nothing: it is no field).
        if (mTokenStart >= from) {
            Fail(fbl::kSqlFieldNotFound);
            return;
        }
        switch (mToken) {
        case kTokComma: break;
        case kTokStar:
            for (uint32_t i = 1; i <= mFrom.GetCount(); ++i) AddStoredFields(mFrom[i]);
            break;
        case kTokStarStar:
            for (uint32_t i = 1; i <= mFrom.GetCount(); ++i) AddAllFields(mFrom[i]);
            break;
        case kTokTableStar: AddStoredFields(mCurrentTable); break;
        case kTokTableStarStar: AddAllFields(mCurrentTable); break;
        case kTokField: AddField(); break;
        case kTokCount:
        case kTokSum:
        case kTokAvg:
        case kTokMin:
        case kTokMax: {
            const uint8_t kind = mToken;
            if (NextToken(1) != kTokOpen) {
                Fail(fbl::kExpectedOpenParen);
                return;
            }
            NextToken(1);
            bool distinct = false;
            if (mToken == kTokDistinct) {
                distinct = true;
                NextToken(1);
            }
            // A star is accepted only by a plain COUNT. COUNT(DISTINCT *) and SUM(*) go on to the
            // test for a field and fail there.
            if (kind == kTokCount && !distinct && mToken == kTokStar) {
                if (NextToken(1) != kTokClose) {
                    Fail(fbl::kExpectedCloseParen);
                    return;
                }
                AddCountAll();
                break;
            }
            if (mToken != kTokField) {
                Fail(fbl::kSqlFieldNotFound);
                return;
            }
            FBL_BaseField* field = mCurrentField;
            OBL_Object* table = mCurrentTable;
            if (NextToken(1) != kTokClose) {
                Fail(fbl::kExpectedCloseParen);
                return;
            }
            mCurrentField = field;
            mCurrentTable = table;
            AddAggregate(kind, distinct);
            break;
        }
        default: Fail(fbl::kSqlFieldNotFound); return;
        }
        NextToken(1);
    }
}

void OBL_Parser::AddField() {
    auto* e = new SQL_SelectExpr;
    e->mKind = kTokField;
    e->mField = mCurrentField;
    e->mTable = mCurrentTable;
    mSelect.Append(e);
    // Set apart from mAggregate, since one list can set both: SELECT Name, COUNT(*) has a plain
    // column and an aggregate.
    mPlainField = 1;
}

void OBL_Parser::AddAggregate(uint8_t kind, bool distinct) {
    auto* e = new SQL_SelectExpr;
    e->mKind = kind;
    e->mField = mCurrentField;
    e->mTable = mCurrentTable;
    e->mDistinct = distinct ? 1 : 0;
    mSelect.Append(e);
    mAggregate = 1;
}

void OBL_Parser::AddCountAll() {
    auto* e = new SQL_SelectExpr;
    e->mKind = kTokCountAll;
    e->mTable = mCurrentTable;
    mSelect.Append(e);
    mAggregate = 1;
}

void OBL_Parser::AddStoredFields(OBL_Object* entry) {
    if (!entry) return;
    // The array is handed over to the caller and freed here; the fields in it are not, and the
    // select list goes on pointing to them.
    std::unique_ptr<FBL_FieldArray> fields(entry->GetFields(1));
    if (!fields) return;
    mCurrentTable = entry;
    for (uint32_t i = 1; i <= fields->GetCount(); ++i) {
        // AddField takes its field and entry from the current members, so both are set before each
        // call.
        mCurrentField = fields->Get(i);
        AddField();
    }
}

void OBL_Parser::AddAllFields(OBL_Object* entry) {
    if (!entry) return;
    mCurrentTable = entry;
    const uint16_t count = entry->GetFieldCount(0);
    for (uint32_t i = 1; i <= count; ++i) {
        mCurrentField = entry->GetField(i);
        // Fields are fetched by position, and a position that yields none is passed over.
        if (mCurrentField) AddField();
    }
}

uint16_t OBL_Parser::GetSelectColumn(const FBL_BaseField* field, const OBL_Object* table) const {
    // Columns are 16-bit numbers, so entries past 65535 are not searched: their positions would
    // wrap to a wrong column.
    const uint32_t count = mSelect.GetCount() < 65535 ? mSelect.GetCount() : 65535;
    // The entry must match as well as the field, because two aliases share field pointers; a
    // missing entry on either side matches any. The result counts from 1, and 0 means that the
    // field is not in the list.
    for (uint32_t i = 1; i <= count; ++i)
        if (mSelect[i]->mField == field && (!table || !mSelect[i]->mTable || mSelect[i]->mTable == table))
            return static_cast<uint16_t>(i);
    return 0;
}

// ---- WHERE

void OBL_Parser::ParseWhere() {
    NextToken(1);
    mWhere = ParseOr();
    // A tree can come back together with an error: in (a = 1) x.b the group is complete before the
    // unknown prefix x fails. The tree is then deleted here. When the clause holds nothing but
    // join conditions, mWhere ends as a single kNoCondition node.
    if (Error()) {
        DeleteConditionTree(mWhere);
        mWhere = nullptr;
        return;
    }
    ResolveLinks();
}

ConditionNode* OBL_Parser::ParseOr() {
    // JoinPredicate appends a link for each join condition at any depth, so comparing the count
    // afterwards shows whether this expression contained one. In a.x = b.x OR a.y = 1 the count
    // grows by one and an OR was built, so the expression is refused.
    const uint32_t linksBefore = mLinks.GetCount();
    ConditionNode* left = ParseAnd();
    if (!left) return nullptr;
    bool madeOr = false;
    while (mToken == kTokOr) {
        NextToken(1);
        ConditionNode* right = ParseAnd();
        if (!right) {
            Fail(fbl::kWrongExpression);
            DeleteConditionTree(left);
            return nullptr;
        }
        // Repeated ORs grow to the left: x OR y OR z becomes ((x OR y) OR z). Each operand is a
        // whole AND chain, which gives AND the stronger binding.
        left = NewBranch(kTokOr, left, right);
        madeOr = true;
    }
    // A join condition under OR would join the tables whatever the other
    // operand says: the dialect cannot express it.
    if (madeOr && mLinks.GetCount() > linksBefore) {
        Fail(fbl::kWrongLink);
        DeleteConditionTree(left);
        return nullptr;
    }
    return left;
}

ConditionNode* OBL_Parser::ParseAnd() {
    ConditionNode* left = ParsePredicate();
    if (!left) return nullptr;
    while (mToken == kTokAnd) {
        NextToken(1);
        ConditionNode* right = ParsePredicate();
        if (!right) {
            Fail(fbl::kWrongExpression);
            DeleteConditionTree(left);
            return nullptr;
        }
        // The place of a join predicate leaves the chain.
        if (left->mKind == FBL_ConditionTree::kNoCondition) {
            // JoinPredicate returns an empty node to show success, since its condition has gone to
            // the links. In a.x = b.x AND a.y = 1 that node is dropped and the leaf takes its
            // place. When both sides are such nodes, the right one stays, so a chain of joins
            // alone shrinks to one.
            DeleteConditionTree(left);
            left = right;
        } else if (right->mKind == FBL_ConditionTree::kNoCondition) {
            DeleteConditionTree(right);
        } else {
            left = NewBranch(kTokAnd, left, right);
        }
        // The node on the left is the root of what has been read so far; NewBranch sets its parent
        // if it is hung under another node later.
        left->mParent = nullptr;
    }
    return left;
}

ConditionNode* OBL_Parser::ParsePredicate() {
    if (mToken == kTokNot || mToken == kTokOpen) {
        // Each NOT and each open parenthesis adds calls to the stack, so their depth is bounded
        // before going further in. A text of many thousand parentheses would otherwise exhaust the
        // stack.
        if (mNesting >= kMaxNesting) {
            Fail(fbl::kWrongExpression);
            return nullptr;
        }
    }
    if (mToken == kTokNot) {
        NextToken(1);
        if (mToken == kTokEnd || mToken == kTokAnd || mToken == kTokOr || mToken == kTokClose) {
            Fail(fbl::kExpectedExpression);
            return nullptr;
        }
        const uint32_t linksBefore = mLinks.GetCount();
        ++mNesting;
        // NOT takes a single predicate or group, not the rest of the chain: NOT a = 1 AND b = 2
        // negates only the first comparison.
        ConditionNode* sub = ParsePredicate();
        --mNesting;
        if (!sub) {
            Fail(fbl::kExpectedExpression);
            return nullptr;
        }
        // NOT over a join condition has no meaning the join builder could
        // apply.
        if (mLinks.GetCount() > linksBefore) {
            Fail(fbl::kWrongLink);
            DeleteConditionTree(sub);
            return nullptr;
        }
        // The negation is worked into the subtree itself, so no NOT node ever appears in the tree.
        Negate(sub);
        return sub;
    }
    if (mToken == kTokOpen) {
        NextToken(1);
        ++mNesting;
        // A group starts again at the weakest operator, so OR may be used inside it whatever
        // stands around it.
        ConditionNode* sub = ParseOr();
        --mNesting;
        if (!sub) return nullptr;
        if (mToken != kTokClose) {
            Fail(fbl::kExpectedCloseParen);
            DeleteConditionTree(sub);
            return nullptr;
        }
        NextToken(1);
        return sub;
    }

    // The loop below gathers the parts in the order they are written and stops as soon as it has a
    // field and a constant, or two fields. The token after each part is read before that test, so
    // on return mToken is already the AND, OR, parenthesis or clause that follows.
    FBL_BaseField* first = nullptr;
    OBL_Object* firstTable = nullptr;
    FBL_BaseField* second = nullptr;
    OBL_Object* secondTable = nullptr;
    FBL_String value;
    bool hasValue = false;
    bool valueFirst = false;
    uint8_t op = 0;
    uint32_t option = 0;
    for (;;) {
        switch (mToken) {
        case kTokNone: return nullptr;
        case kTokField:
            if (!first) {
                first = mCurrentField;
                firstTable = mCurrentTable;
            } else {
                second = mCurrentField;
                secondTable = mCurrentTable;
            }
            NextToken(1);
            break;
        case kTokLiteral:
            if (hasValue) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            value = std::move(mLiteral);
            mLiteral.Clear();
            hasValue = true;
            // Remembers that the constant came before the field, so that the operator is turned
            // round when the leaf is made.
            valueFirst = first == nullptr;
            NextToken(1);
            break;
        case kTokEqual:
        case kTokLess:
        case kTokGreater:
        case kTokLessOrEqual:
        case kTokGreaterOrEqual:
        case kTokNotEqual:
        case kTokLeftOuter:
        case kTokRightOuter:
        case kTokFullOuter:
            if (op) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            op = mToken;
            NextToken(1);
            break;
        case kTokLike:
        case kTokRegex:
            if (!first || hasValue || op) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            op = mToken;
            // For LIKE and REGEX, 1 stands for a comparison that regards case, and NO_CASE after
            // the pattern sets it to 0. The value ends up in the leaf's mWord.
            option = 1;
            if (NextToken(1) != kTokLiteral) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            value = std::move(mLiteral);
            mLiteral.Clear();
            hasValue = true;
            if (NextToken(1) == kTokNoCase) {
                option = 0;
                NextToken(1);
            }
            break;
        case kTokIs: {
            if (!first || hasValue || op) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            bool negated = false;
            if (NextToken(1) == kTokNot) {
                negated = true;
                NextToken(1);
            }
            if (mToken != kTokNull) {
                Fail(fbl::kExpectedNull);
                return nullptr;
            }
            // IS NULL has no operator token of its own and uses that of NULL. Marking a value as
            // present lets the common test below build the leaf.
            op = negated ? kTokIsNotNull : kTokNull;
            value = "";
            hasValue = true;
            NextToken(1);
            break;
        }
        case kTokLeft:
            if (first || hasValue || op) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            return ParseLeft();
        default: Fail(fbl::kWrongExpression); return nullptr;
        }
        if (Error()) return nullptr;
        if (first && hasValue) {
            // Only comparisons with a constant make a leaf; a join operator
            // needs two fields.
            if (op == kTokLeftOuter || op == kTokRightOuter || op == kTokFullOuter || second) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            // Counts over the whole statement, join conditions and LEFT included, and only Reset
            // sets it back. A statement with exactly kMaxPredicates predicates is still accepted.
            if (++mPredicates > kMaxPredicates) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            auto* leaf = new ConditionNode;
            // For 5 < Age the constant came first, so the leaf stores Age with the greater-than
            // operator; Age < 5 keeps its operator.
            leaf->mKind = valueFirst ? Mirrored(op) : op;
            leaf->mTable = firstTable;
            leaf->mField = first;
            leaf->mValue = std::move(value);
            if (!leaf->mValue.HasBuffer()) leaf->mValue = "";
            // The meaning of mWord depends on the kind: the case option for LIKE and REGEX, the
            // number of characters for LEFT, and 0 for the plain comparisons.
            leaf->mWord = option;
            return leaf;
        }
        if (first && second) {
            if (++mPredicates > kMaxPredicates) {
                Fail(fbl::kWrongExpression);
                return nullptr;
            }
            // Fields, entries and operator are passed as written, with nothing mirrored, since for
            // an outer join the side matters. Two fields with no operator between them arrive with
            // 0 and are refused.
            return JoinPredicate(first, firstTable, second, secondTable, op);
        }
        if (mToken == kTokEnd) {
            Fail(fbl::kWrongExpression);
            return nullptr;
        }
    }
}

// LEFT ( field , count ) = 'text'
ConditionNode* OBL_Parser::ParseLeft() {
    if (NextToken(1) != kTokOpen) {
        Fail(fbl::kExpectedOpenParen);
        return nullptr;
    }
    if (NextToken(1) != kTokField) {
        Fail(fbl::kSqlFieldNotFound);
        return nullptr;
    }
    FBL_BaseField* field = mCurrentField;
    OBL_Object* table = mCurrentTable;
    if (NextToken(1) != kTokComma) {
        Fail(fbl::kExpectedComma);
        return nullptr;
    }
    uint64_t count = 0;
    // The count has to fit the leaf's 32-bit mWord and may hold digits only, so both -3 and 2.5
    // end in kExpectedValue.
    if (NextToken(1) != kTokLiteral || !ReadDecimal(mLiteral, UINT32_MAX, &count)) {
        Fail(fbl::kExpectedValue);
        return nullptr;
    }
    if (NextToken(1) != kTokClose) {
        Fail(fbl::kExpectedCloseParen);
        return nullptr;
    }
    if (NextToken(1) != kTokEqual) {
        Fail(fbl::kWrongExpression);
        return nullptr;
    }
    if (NextToken(1) != kTokLiteral) {
        Fail(fbl::kExpectedValue);
        return nullptr;
    }
    if (++mPredicates > kMaxPredicates) {
        Fail(fbl::kWrongExpression);
        return nullptr;
    }
    // LEFT(Name, 3) = 'Ann' becomes one leaf with the field Name, the value Ann and the count 3 in
    // mWord.
    auto* leaf = new ConditionNode;
    leaf->mKind = kTokLeft;
    leaf->mTable = table;
    leaf->mField = field;
    leaf->mValue = std::move(mLiteral);
    mLiteral.Clear();
    if (!leaf->mValue.HasBuffer()) leaf->mValue = "";
    leaf->mWord = static_cast<uint32_t>(count);
    // Reads past the text, so that ParseAnd and ParseOr find the next operator in mToken, as they
    // do after any other predicate.
    NextToken(1);
    return leaf;
}

ConditionNode* OBL_Parser::JoinPredicate(FBL_BaseField* first, OBL_Object* firstTable, FBL_BaseField* second,
                                         OBL_Object* secondTable, uint8_t op) {
    // A join needs a join operator and two FROM entries: a field compared
    // with a field of its own entry is no link.
    if (!IsJoinOperator(op) || firstTable == secondTable) {
        Fail(fbl::kWrongLink);
        return nullptr;
    }
    const uint8_t t1 = first->GetType();
    const uint8_t t2 = second->GetType();
    // A record id compared with an object pointer, in either order, is the join that the pointer
    // itself already describes, so its own link is used and no relation is built.
    if ((t1 == fbl::kTypeRecID && t2 == fbl::kTypeObjectPtr) || (t1 == fbl::kTypeObjectPtr && t2 == fbl::kTypeRecID)) {
        FBL_BaseField* id = t1 == fbl::kTypeRecID ? first : second;
        auto* pointer = dynamic_cast<F_ObjectPTR*>(t1 == fbl::kTypeRecID ? second : first);
        OBL_Link* link = pointer ? OBL_ObjectPtrLink::Of(pointer) : nullptr;
        // The pointer must lead to the very table that owns the record id. Without this test, a
        // pointer to City compared with the record id of Person would join through the wrong link.
        if (!link || !pointer->GetTarget() || pointer->GetTarget() != id->GetOwnerObject()) {
            Fail(fbl::kWrongLink);
            return nullptr;
        }
        // The link belongs to the pointer field, hence not owned. The entries stay in written
        // order, which gives an outer operator its direction.
        mLinks.Append(new SQL_LInfo(link, false, firstTable, secondTable, op));
    } else {
        if (!FieldTypesMatch(first, second)) {
            Fail(fbl::kWrongLink);
            return nullptr;
        }
        OBL_RdbRelation* relation = nullptr;
        // The relation's constructor can refuse the two fields by throwing; that becomes an
        // ordinary parse error, so the caller of Parse sees one kind of failure.
        try {
            relation = new OBL_RdbRelation(first, second, true);
        } catch (const xFBL_Exception&) {
            Fail(fbl::kWrongLink);
            return nullptr;
        }
        mLinks.Append(new SQL_LInfo(relation, true, firstTable, secondTable, op));
    }
    // The node holds no condition and stands only for success, because a null return means failure
    // to the callers.
    auto* node = new ConditionNode;
    node->mKind = FBL_ConditionTree::kNoCondition;
    return node;
}

// Types must be identical, except that fixed and variable strings may be joined with each other.
// Two numeric types of different size do not match.
bool OBL_Parser::FieldTypesMatch(const FBL_BaseField* a, const FBL_BaseField* b) {
    const uint8_t ta = a->GetType();
    const uint8_t tb = b->GetType();
    if (ta == tb) return true;
    auto text = [](uint8_t t) { return t == fbl::kTypeString || t == fbl::kTypeVarChar; };
    return text(ta) && text(tb);
}

// Walks the subtree with a stack of its own: a long AND or OR chain is as
// deep as it is long.
void OBL_Parser::Negate(ConditionNode* root) {
    std::vector<ConditionNode*> pending;
    if (root) pending.push_back(root);
    while (!pending.empty()) {
        ConditionNode* node = pending.back();
        pending.pop_back();
        switch (node->mKind) {
        // De Morgan's rule: NOT (x AND y) becomes (NOT x) OR (NOT y). The operator changes here,
        // and the negation reaches the operands because both children are pushed below.
        case kTokAnd: node->mKind = kTokOr; node->mNegated = 0; break;
        case kTokOr: node->mKind = kTokAnd; node->mNegated = 0; break;
        case kTokEqual:
        case kTokNotEqual:
        case kTokLess:
        case kTokGreaterOrEqual:
        case kTokGreater:
        case kTokLessOrEqual:
            node->mKind = FBL_FieldCondition::Negated(node->mKind);
            node->mNegated = 0;
            break;
        // Kinds without an opposite operator, such as LIKE or LEFT, carry the negation as a flag.
        // It is toggled, not set, so that a double NOT cancels out.
        default: node->mNegated = node->mNegated ? 0 : 1; break;
        }
        if (node->Right()) pending.push_back(node->Right());
        if (node->Left()) pending.push_back(node->Left());
    }
}

// ---- links

void OBL_Parser::ResolveLinks() {
    // Runs first so that several conditions between two entries are one link before anything else
    // looks at the list.
    MergeKeyLinks();
    if (Error()) return;
    // When the conditions in WHERE already connect all entries, the schema is not consulted, so an
    // explicit join is not narrowed by further links. A single table ends here as well.
    if (CheckLinks()) return;
    const uint32_t n = mFrom.GetCount();
    for (uint32_t i = 1; i <= n; ++i) {
        for (uint32_t j = i + 1; j <= n; ++j) {
            OBL_BaseObject* a = SQL_BaseObjectOf(mFrom[i]);
            OBL_BaseObject* b = SQL_BaseObjectOf(mFrom[j]);
            if (!a || !b) continue;
            const uint32_t count = a->CountLinksTo(b);
            for (uint32_t k = 1; k <= count; ++k) {
                OBL_Link* link = a->GetLinkTo(b, k);
                if (!link) break;
                // The walk stops at a link this pair of entries already has.
                bool present = false;
                for (uint32_t e = 1; e <= mLinks.GetCount() && !present; ++e) {
                    const SQL_LInfo* info = mLinks[e];
                    // The same link may serve several pairs when a table is listed under two
                    // aliases, so the pair of entries is compared too, in either direction.
                    present = info->mLink == link && ((info->mFirst == mFrom[i] && info->mSecond == mFrom[j]) ||
                                                      (info->mFirst == mFrom[j] && info->mSecond == mFrom[i]));
                }
                if (present) break;
                // Links from the schema are borrowed and join as plain equality; an outer join
                // comes only from an operator written in WHERE.
                mLinks.Append(new SQL_LInfo(link, false, mFrom[i], mFrom[j], kTokEqual));
            }
        }
    }
    if (!CheckLinks()) Fail(fbl::kMissingLink);
}

void OBL_Parser::MergeKeyLinks() {
    for (uint32_t i = 1; i <= mLinks.GetCount(); ++i) {
        SQL_LInfo* target = mLinks[i];
        // Only relations made from WHERE conditions are merged. A borrowed link belongs to the
        // schema and must not be changed or replaced.
        if (!target->mOwned) continue;
        if (!dynamic_cast<OBL_RdbRelation*>(target->mLink) && !dynamic_cast<OBL_RdbRelationMult*>(target->mLink))
            continue;
        uint32_t j = i + 1;
        while (j <= mLinks.GetCount()) {
            SQL_LInfo* other = mLinks[j];
            auto* relation = dynamic_cast<OBL_RdbRelation*>(other->mLink);
            // a.x = b.x and b.y = a.y concern the same two entries in opposite order, and both
            // orders have to be found.
            const bool same = other->mFirst == target->mFirst && other->mSecond == target->mSecond;
            const bool swapped = other->mFirst == target->mSecond && other->mSecond == target->mFirst;
            if (!relation || !other->mOwned || (!same && !swapped)) {
                ++j;
                continue;
            }
            // Conditions of different join kinds between the same two
            // entries cannot be one link.
            if ((same ? other->mKind : Reversed(other->mKind)) != target->mKind) {
                // With a.x *= b.x AND b.y =* a.y the second condition is swapped; reversed, it is
                // a left outer join too, so the two can be merged. With b.y = a.y as the second
                // one, the kinds differ and the statement is refused.
                Fail(fbl::kWrongLink);
                return;
            }
            // For a swapped condition the fields change sides, so that every left key field
            // belongs to the target's first entry.
            FBL_BaseField* left = same ? relation->GetLeftField() : relation->GetRightField();
            FBL_BaseField* right = same ? relation->GetRightField() : relation->GetLeftField();
            try {
                auto* mult = dynamic_cast<OBL_RdbRelationMult*>(target->mLink);
                if (!mult) {
                    auto* single = static_cast<OBL_RdbRelation*>(target->mLink);
                    // The new relation is filled completely before the single one is deleted. If
                    // AddKeyField throws, the unique_ptr frees the unfinished relation and the
                    // target still holds its old one.
                    std::unique_ptr<OBL_RdbRelationMult> made(new OBL_RdbRelationMult(true));
                    made->AddKeyField(single->GetLeftField(), single->GetRightField());
                    made->AddKeyField(left, right);
                    delete single;
                    target->mLink = made.release();
                    target->mOwned = 1;
                } else {
                    mult->AddKeyField(left, right);
                }
            } catch (const xFBL_Exception&) {
                Fail(fbl::kWrongLink);
                return;
            }
            // j is not advanced here: after the removal the next entry stands at the same
            // position.
            mLinks.RemoveAt(j);
        }
    }
}

// The FROM entries are connected through the link entries (each link joins
// its two entries).
bool OBL_Parser::CheckLinks() const {
    const uint32_t n = mFrom.GetCount();
    // A single entry has nothing to be joined to, so no link is needed.
    if (n <= 1) return true;
    // Entries that are linked share a root; index 0 is unused because positions count from 1. The
    // groups start at one per entry and drop by one at each real union. With three entries, links
    // 1-2 and 2-3 go from 3 to 1 and pass, while 1-2 given twice stops at 2 and fails.
    std::vector<uint32_t> root(n + 1);
    std::iota(root.begin(), root.end(), 0u);
    auto find = [&](uint32_t x) {
        while (root[x] != x) x = root[x] = root[root[x]];
        return x;
    };
    uint32_t groups = n;
    for (uint32_t i = 1; i <= mLinks.GetCount(); ++i) {
        const uint32_t a = EntryPosition(mLinks[i]->mFirst);
        const uint32_t b = EntryPosition(mLinks[i]->mSecond);
        if (!a || !b) continue;
        const uint32_t ra = find(a);
        const uint32_t rb = find(b);
        if (ra != rb) {
            root[ra] = rb;
            --groups;
        }
    }
    return groups == 1;
}

// ---- GROUP BY and ORDER BY

void OBL_Parser::ParseGroupBy() {
    // Reads fields and commas and returns at the first other token, leaving it in mToken for
    // Parse. An unknown name or a column number is such a token, so Parse then reports a syntax
    // error.
    if (NextToken(1) == kTokNone) return;
    for (;;) {
        if (mToken == kTokField && mCurrentField)
            mGroupBy.Append(mCurrentField);
        else if (mToken != kTokComma)
            return;
        if (NextToken(1) == kTokNone) return;
    }
}

void OBL_Parser::ParseOrderBy() {
    if (NextToken(1) == kTokNone) return;
    // ORDER BY is the last clause, so the loop runs to the end of the text and anything it cannot
    // use is an error at once.
    while (mToken != kTokEnd) {
        if (mToken == kTokComma) {
            if (NextToken(1) == kTokNone) return;
            continue;
        }
        // 0 stands for a sort field that is not in the select list; the item then has only its
        // field to go by.
        uint16_t column = 0;
        FBL_BaseField* field = nullptr;
        if (mToken == kTokLiteral) {
            // A name that resolves to no field is no field; any other
            // literal must be a column number.
            if (mLiteralIsName) {
                Fail(fbl::kSqlFieldNotFound);
                return;
            }
            // Catches quoted texts and signed numbers: -1 is one literal but does not begin with a
            // digit.
            if (mLiteral.IsEmpty() || !IsDigit(mLiteral[0])) {
                Fail(fbl::kSyntaxError);
                return;
            }
            uint64_t number = 0;
            // The limit is what a 16-bit column can hold, so the cast further down loses nothing.
            if (!ReadDecimal(mLiteral, 65535, &number)) {
                // Digits that run on into other characters (2.5) are no
                // column number; a number too large is no column.
                bool digitsOnly = true;
                for (uint32_t i = 0; i < mLiteral.Length(); ++i) digitsOnly = digitsOnly && IsDigit(mLiteral[i]);
                Fail(digitsOnly ? fbl::kSqlFieldNotFound : fbl::kSyntaxError);
                return;
            }
            // Column numbers count from 1 and refer to the select list after its stars have been
            // expanded: with SELECT * over a table of five stored fields, 1 to 5 are valid.
            if (number == 0 || number > mSelect.GetCount()) {
                Fail(fbl::kSqlFieldNotFound);
                return;
            }
            column = static_cast<uint16_t>(number);
        } else if (mToken == kTokField && mCurrentField) {
            field = mCurrentField;
            // The entry is passed along so that the same field selected through two aliases gives
            // the column of the right one.
            column = GetSelectColumn(field, mCurrentTable);
        } else {
            Fail(fbl::kSqlFieldNotFound);
            return;
        }
        if (NextToken(1) == kTokNone) return;
        bool ascending = true;
        if (mToken == kTokDesc) {
            ascending = false;
            if (NextToken(1) == kTokNone) return;
        } else if (mToken == kTokAsc) {
            if (NextToken(1) == kTokNone) return;
        }
        // A sort item given by number has a column and no field, one given by name has the field
        // and perhaps a column. The direction is ascending unless DESC was read.
        mSortOrder.Append(new OBL_SortItem(column, ascending, field, 0));
    }
}

// ---- for the writers of SELECT text

bool OBL_IsSelectKeyword(const char* word) { return word && KeywordToken(word) != OBL_Parser::kTokNone; }
