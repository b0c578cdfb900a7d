// OBL_Parser: the SELECT statement parser of a cursor.
//
// Turns the text of one SELECT statement into what a cursor table builds its
// result from: the FROM entries (base objects, or aliases of them), the
// select list, the WHERE condition tree (ConditionNode,
// sql/OBL_ConditionNode.h), the join links between the FROM entries, the
// GROUP BY fields and the ORDER BY sort order. It reads the schema and
// changes nothing stored; the only objects it makes besides its lists are
// the aliases and, for a join condition between two ordinary fields, key
// relations of its own (OBL_RdbRelation, OBL_RdbRelationMult).
//
// The dialect. SELECT only:
//   SELECT [DISTINCT|ALL] items FROM [DISTINCT] tables [WHERE condition]
//          [GROUP BY fields] [ORDER BY keys] [;]
// - items: "*" (stored fields of every entry), "**" (all fields, calculated
//   ones too), t.* and t.**, fields, COUNT(*), and COUNT, SUM, AVG, MIN, MAX
//   of [DISTINCT] field; commas between items are optional.
// - tables: names (also quoted or in brackets); a name right after a table
//   is its alias (FROM A B), and a table with an alias is reached under the
//   alias only. Commas are optional; AS is not part of the dialect.
// - condition: predicates under AND, OR, NOT and parentheses (AND binds
//   tighter). A predicate compares a field with a literal (=, <, >, <=, >=,
//   <> or !=, nothing at all for kind 0), field LIKE|REGEX 'pattern'
//   [NO_CASE] (a regular expression), field IS [NOT] NULL,
//   LEFT(field, n) = 'text', or joins two fields of two FROM entries with
//   =, *=, =*, *=* (the table's own record id against a pointer to it uses
//   the pointer's link; other fields get a key relation). A constant written
//   first mirrors the operator: 5 < x is x > 5.
// - keywords are keywords in any case and also in square brackets; "-"
//   always begins a number (3-4 is one literal).
// - quoted literals: '...' where \' stands for a quote and \\ for one
//   backslash, so that any value can be written and read back exactly.
// Everything after the last clause but blanks and one ';' is an error, and
// so are the clauses the dialect lacks (HAVING, LIMIT, ...).
//
// Errors: the parser never throws. The first failure leaves its code in the
// cursor's error field (600-618 of the error table, core/FBL_ErrorTable.h)
// and parsing stops there. Join conditions the dialect cannot express (a
// join under OR or NOT, a join of an entry with itself) are 613; FROM
// entries that the join conditions and the schema links leave unconnected
// are 615.
//
// Ownership: the parser owns its select entries, link entries (and the key
// relations they made), aliases, WHERE tree and sort items; the base
// objects, fields and schema links it points to belong to the database and
// must outlive it. Threads: the caller's thread.
#ifndef OSTROVANE_SQL_OBL_SELECTPARSER_H
#define OSTROVANE_SQL_OBL_SELECTPARSER_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"
#include "database/OBL_Object.h"
#include "database/OBL_SortItem.h"

class FBL_BaseField;
class OBL_BaseObject;
class OBL_DataBase;
class OBL_Link;
struct ConditionNode;

// The cursor as its parser sees it: the stored statement (the parser
// replaces its line breaks by blanks in place), the database it runs
// against and the cursor's error field.
class OBL_ParserCursor {
public:
    virtual ~OBL_ParserCursor() = default;
    virtual char* GetSQLText() = 0;
    virtual uint32_t GetSQLLength() const = 0;
    virtual OBL_DataBase* GetDataBase() const = 0;
    virtual uint32_t GetError() const = 0;
    virtual void SetError(uint32_t code) = 0;
};

// One select-list entry. Kinds: 45 field, 58 COUNT(*), 59 COUNT, 60 SUM,
// 61 AVG, 62 MIN, 63 MAX.
struct SQL_SelectExpr {
    uint8_t mKind = 0;
    // None for COUNT(*).
    FBL_BaseField* mField = nullptr;
    // The FROM entry the field was found in.
    OBL_Object* mTable = nullptr;
    // 1 for an aggregate written with DISTINCT.
    uint8_t mDistinct = 0;
};

// One join link between two FROM entries. Kinds: 5 inner ("="), 16 "*=",
// 17 "=*", 18 "*=*"; schema links are 5. The join builder sets used when it
// has applied the entry. An owned link (a key relation made for the
// statement) goes with its entry.
struct SQL_LInfo {
    SQL_LInfo(OBL_Link* link, bool owned, OBL_Object* first, OBL_Object* second, uint8_t kind)
        : mLink(link), mOwned(owned ? 1 : 0), mFirst(first), mSecond(second), mKind(kind) {}
    SQL_LInfo(const SQL_LInfo&) = delete;
    SQL_LInfo& operator=(const SQL_LInfo&) = delete;
    ~SQL_LInfo();

    OBL_Link* mLink;
    uint8_t mOwned;
    OBL_Object* mFirst;
    OBL_Object* mSecond;
    uint8_t mKind;
    uint8_t mUsed = 0;
};

// A table alias of a FROM list: the aliased base object's fields under a
// name of its own.
class OBL_Psevdonim : public OBL_Object {
public:
    OBL_Psevdonim(OBL_BaseObject* object, FBL_String name);
    ~OBL_Psevdonim() override = default;

    const char* GetName() const override { return mName.c_str(); }
    uint16_t GetFieldCount(int32_t kind) const override;
    FBL_FieldArray* GetFields(int32_t kind) const override;
    FBL_BaseField* GetField(uint32_t position) const override;
    FBL_BaseField* FindField(const char* name) const override;

    OBL_BaseObject* GetBaseObject() const { return mObject; }

private:
    OBL_BaseObject* mObject;
    FBL_String mName;
};

// The FROM entries in FROM order; emptying the array deletes the aliases
// and leaves the base objects, which belong to the database.
class SQL_ObjectsArray : public FBL_Array<OBL_Object*> {
public:
    SQL_ObjectsArray() : FBL_Array<OBL_Object*>(0, false) {}
    ~SQL_ObjectsArray() override { DeleteAliases(); }
    void DeleteAliases();
};

using SQL_LinkArray = FBL_Array<SQL_LInfo*>;
using SQL_SelectArray = FBL_Array<SQL_SelectExpr*>;

// The base object of a FROM entry (the aliased one for an alias).
OBL_BaseObject* SQL_BaseObjectOf(OBL_Object* entry);

class OBL_Parser {
public:
    // Token codes (leaf kinds and select-entry kinds reuse them).
    enum Token : uint8_t {
        kTokNone = 0,
        kTokStray = 1,  // a character that begins no token (consumed)
        kTokAnd = 2,
        kTokOr = 3,
        kTokNot = 4,
        kTokEqual = 5,
        kTokLess = 6,
        kTokGreater = 7,
        kTokLessOrEqual = 8,
        kTokGreaterOrEqual = 9,
        kTokNotEqual = 10,
        kTokLike = 11,
        kTokRegex = 12,
        kTokNull = 13,
        kTokIsNotNull = 14,
        kTokLeft = 15,
        kTokLeftOuter = 16,
        kTokRightOuter = 17,
        kTokFullOuter = 18,
        kTokEnd = 19,
        kTokComma = 20,
        kTokIn = 21,
        kTokBetween = 22,
        kTokOpen = 30,
        kTokClose = 31,
        kTokSelect = 34,
        kTokFrom = 35,
        kTokWhere = 36,
        kTokOrderBy = 37,
        kTokGroupBy = 38,
        kTokIs = 40,
        kTokAsc = 41,
        kTokDesc = 42,
        kTokStar = 43,
        kTokStarStar = 44,
        kTokField = 45,
        kTokTableStar = 46,
        kTokTableStarStar = 47,
        kTokAs = 48,
        kTokLiteral = 50,
        kTokNoCase = 55,
        kTokDistinct = 56,
        kTokAll = 57,
        kTokCountAll = 58,
        kTokCount = 59,
        kTokSum = 60,
        kTokAvg = 61,
        kTokMin = 62,
        kTokMax = 63,
    };

    // Bounds on what one statement may nest and hold, so that no reader of
    // the tree (all of them recursive) runs out of stack and the search for
    // schema links between every two FROM entries stays short. Past a bound
    // the statement is 616 (the tree) or 602 (the FROM list).
    static constexpr uint32_t kMaxNesting = 200;
    static constexpr uint32_t kMaxPredicates = 4096;
    static constexpr uint32_t kMaxFromEntries = 64;

    explicit OBL_Parser(OBL_ParserCursor* cursor);
    OBL_Parser(const OBL_Parser&) = delete;
    OBL_Parser& operator=(const OBL_Parser&) = delete;
    virtual ~OBL_Parser();

    // Parses the cursor's statement once: 0 or the error code left in the
    // cursor.
    uint32_t Parse();

    // ---- the result, valid after a successful Parse
    const SQL_SelectArray& GetSelectEntries() const { return mSelect; }
    const SQL_ObjectsArray& GetFromEntries() const { return mFrom; }
    SQL_LinkArray& GetLinks() { return mLinks; }
    const SQL_LinkArray& GetLinks() const { return mLinks; }
    ConditionNode* GetWhere() const { return mWhere; }
    const FBL_Array<FBL_BaseField*>& GetGroupBy() const { return mGroupBy; }
    const OBL_SortOrder& GetSortOrder() const { return mSortOrder; }
    bool HasAggregate() const { return mAggregate != 0; }
    bool HasPlainField() const { return mPlainField != 0; }
    bool IsDistinct() const { return mDistinct != 0; }
    bool IsFromDistinct() const { return mFromDistinct != 0; }

private:
    void Reset();
    uint32_t Error() const;
    // Sets the code unless an error is already set (the first one stays).
    void Fail(uint32_t code);

    // The token reader: mode 1 resolves names to fields and tables, mode 0
    // turns every word into a literal.
    uint8_t NextToken(int mode);
    uint8_t ResolveName(const FBL_String& word);
    uint8_t ReadNumber();
    void ReadQuoted();
    OBL_Object* FindTable(const char* name) const;
    int32_t FindFromPosition();

    void ParseFromList();
    void ParseSelectList();
    void ParseWhere();
    ConditionNode* ParseOr();
    ConditionNode* ParseAnd();
    ConditionNode* ParsePredicate();
    ConditionNode* ParseLeft();
    ConditionNode* JoinPredicate(FBL_BaseField* first, OBL_Object* firstTable, FBL_BaseField* second,
                                 OBL_Object* secondTable, uint8_t op);
    static void Negate(ConditionNode* node);
    static bool FieldTypesMatch(const FBL_BaseField* a, const FBL_BaseField* b);
    void ResolveLinks();
    void MergeKeyLinks();
    bool CheckLinks() const;
    void ParseGroupBy();
    void ParseOrderBy();

    void AddField();
    void AddAggregate(uint8_t kind, bool distinct);
    void AddCountAll();
    void AddStoredFields(OBL_Object* entry);
    void AddAllFields(OBL_Object* entry);
    // With a table, only an entry named through it (an alias of a
    // self-join is a column of its own).
    uint16_t GetSelectColumn(const FBL_BaseField* field, const OBL_Object* table = nullptr) const;
    uint32_t EntryPosition(const OBL_Object* entry) const;

    SQL_SelectArray mSelect;
    uint8_t mAggregate = 0;
    uint8_t mPlainField = 0;
    SQL_ObjectsArray mFrom;
    uint8_t mDistinct = 0;
    uint8_t mFromDistinct = 0;
    SQL_LinkArray mLinks;
    ConditionNode* mWhere = nullptr;
    FBL_Array<FBL_BaseField*> mGroupBy{0, false};
    OBL_SortOrder mSortOrder;

    OBL_ParserCursor* mCursor;
    const char* mText = nullptr;
    const char* mTextEnd = nullptr;
    int32_t mSelectPos = -1;
    int32_t mFromPos = -1;
    const char* mPos = nullptr;
    // Where the current token began.
    const char* mTokenStart = nullptr;
    uint8_t mToken = kTokNone;
    OBL_Object* mCurrentTable = nullptr;
    FBL_BaseField* mCurrentField = nullptr;
    FBL_String mLiteral;
    // The current literal is a word that named no field.
    bool mLiteralIsName = false;
    uint32_t mNesting = 0;
    uint32_t mPredicates = 0;
};

// For the writers of SELECT text (the SQL command executor): whether the
// word, compared without regard to case, is one of the reader's keywords,
// which it takes as a keyword also in square brackets.
bool OBL_IsSelectKeyword(const char* word);

#endif
