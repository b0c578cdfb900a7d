// The SELECT parser over a real object-layer database: the structures each
// statement gives (FROM entries, select list, condition tree, links, GROUP
// BY, sort order) pinned in one table, the error code of each failing
// statement in another, and the cases where a sloppy reading would give a
// wrong result or never end.
//
// The schema is the one of tests/sql/SelectParserSupport.h.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_RdbRelation.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "fields/types/FBL_FieldClasses.h"
#include "sql/OBL_ConditionNode.h"
#include "sql/OBL_SelectParser.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/sql/SelectParserSupport.h"
#include "tests/support/DataFiles.h"

using namespace fbl_test;

namespace {

// Adds the parser tests' schema to an object-layer database: the constructor registers the field
// classes, creates the database, and then lets MakeSelectSchema build the tables in it. The raw
// pointers T, A, B and C repeat those in tables, so that a test can write Schema().A; they are to
// be used only while this object lives.
class SchemaDataBase : public ObjectDataBase {
public:
    SchemaDataBase() : ObjectDataBase("select-parser") {
        RegisterFieldClasses();
        Create();
        tables = MakeSelectSchema(db.get());
        T = tables.T;
        A = tables.A;
        B = tables.B;
        C = tables.C;
    }

    SelectSchema tables;
    OBL_BaseObject* T = nullptr;
    OBL_BaseObject* A = nullptr;
    OBL_BaseObject* B = nullptr;
    OBL_BaseObject* C = nullptr;
};

// One database per test suite, with the engine caches it needs: the parser
// changes nothing stored.
struct SchemaSlot {
    // Declared before schema, so the caches are destroyed after it even when the slot itself is
    // torn down: members go in reverse order of declaration.
    std::unique_ptr<EngineCaches> caches;
    std::unique_ptr<SchemaDataBase> schema;
};

// The slot is a function-local static, made on the first call, so it does not depend on the
// initialisation order of other globals. It starts with both pointers empty.
SchemaSlot& Slot() {
    static SchemaSlot slot;
    return slot;
}

// Valid only between SetUpTestSuite and TearDownTestSuite, because it dereferences a pointer that
// is null outside that span.
SchemaDataBase& Schema() { return *Slot().schema; }

// The fixture holds no per-test state. SelectStructure and SelectError inherit its two static
// functions, and since GoogleTest calls them once for each suite, each of those suites gets a new
// database in the same slot after the previous suite has emptied it.
class OBL_SelectParser : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The caches must exist before the database that works with them is opened.
        Slot().caches = std::make_unique<EngineCaches>();
        Slot().schema = std::make_unique<SchemaDataBase>();
    }
    static void TearDownTestSuite() {
        // Reverse of the set-up: the database closes while its caches are still there.
        Slot().schema.reset();
        Slot().caches.reset();
    }
};

// A missing table or field prints as "?", so a wrong parse shows up as a text difference such as
// "?.a" against "T.a" instead of a null dereference in the test.
std::string FieldName(const OBL_Object* table, const FBL_BaseField* field) {
    std::string s = table ? table->GetName() : "?";
    s += ".";
    s += field ? field->GetName().c_str() : "?";
    return s;
}

// Turns the kind number of a leaf into the text used in the tables below. Kind 0 is a condition
// written without an operator, so "a '5'" reads "T.a ? '5'". A number not listed gives "kind?",
// which matches no expected text there.
const char* OperatorName(uint8_t kind) {
    switch (kind) {
    case 0: return "?";
    case 5: return "=";
    case 6: return "<";
    case 7: return ">";
    case 8: return "<=";
    case 9: return ">=";
    case 10: return "<>";
    case 11: return "LIKE";
    case 12: return "REGEX";
    case 13: return "ISNULL";
    case 14: return "ISNOTNULL";
    default: return "kind?";
    }
}

// The tree as text; every child must name its node as parent.
std::string Describe(const ConditionNode* node) {
    // No tree at all gives the empty text. That is a different result from "join", which stands
    // for a tree whose root is a leaf without a condition.
    if (!node) return "";
    // The negated flag becomes a leading "!". Most negations do not show it, because the parser
    // turns the operator round instead: NOT over "a = 1" gives "T.a <> '1'", while NOT over a LIKE
    // keeps the kind and prints "!T.b LIKE ...".
    std::string s = node->mNegated ? "!" : "";
    if (node->IsAnd() || node->IsOr()) {
        // These checks are non-fatal, so a wrong parent pointer fails the running test while the
        // text is still built and compared.
        EXPECT_EQ(node->Left()->mParent, node);
        EXPECT_EQ(node->Right()->mParent, node);
        return s + (node->IsAnd() ? "AND(" : "OR(") + Describe(node->Left()) + ", " + Describe(node->Right()) + ")";
    }
    // What is left in the tree when the WHERE clause held nothing but join predicates. With
    // another condition beside the join, the expected text is that condition alone, as in "B.p =
    // A.RecID AND B.n = 4", which gives "B.n = '4'".
    if (node->mKind == FBL_ConditionTree::kNoCondition) return s + "join";
    // For a LEFT condition mWord is the number of characters: LEFT(b, 2) = 'ab' prints as
    // "LEFT(T.b,2) = 'ab'". For LIKE and REGEX, further down, the same member is the case flag.
    if (node->mKind == FBL_FieldCondition::kLeft)
        return s + "LEFT(" + FieldName(node->mTable, node->mField) + "," + std::to_string(node->mWord) + ") = '" +
               node->mValue.c_str() + "'";
    s += FieldName(node->mTable, node->mField) + " " + OperatorName(node->mKind);
    // The two null tests carry no value, so the text ends before the quoted part.
    if (node->mKind == FBL_FieldCondition::kIsNull || node->mKind == FBL_FieldCondition::kIsNotNull) return s;
    s += std::string(" '") + node->mValue.c_str() + "'";
    // Here a non-zero mWord means that case counts, which is the result when NO_CASE is not
    // written.
    if (node->mKind == FBL_FieldCondition::kLike || node->mKind == FBL_FieldCondition::kRegex)
        s += node->mWord ? " case" : " nocase";
    return s;
}

// Puts one blank between parts and none at the ends. An empty list gives "", which is how the
// tables write "no links", "no GROUP BY" and so on.
std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
    return s;
}

std::string DescribeFrom(const OBL_Parser& p) {
    std::vector<std::string> parts;
    // The parser's lists are indexed from 1, so the loops in these helpers run up to and including
    // GetCount().
    for (uint32_t i = 1; i <= p.GetFromEntries().GetCount(); ++i) {
        OBL_Object* e = p.GetFromEntries()[i];
        // An alias entry is told from a base object by its type and prints as alias=table: "FROM A
        // X B" gives "X=A B", while a plain table prints its name alone.
        auto* alias = dynamic_cast<OBL_Psevdonim*>(e);
        parts.push_back(alias ? std::string(alias->GetName()) + "=" + alias->GetBaseObject()->GetName() : e->GetName());
    }
    return Join(parts);
}

std::string DescribeSelect(const OBL_Parser& p) {
    std::vector<std::string> parts;
    for (uint32_t i = 1; i <= p.GetSelectEntries().GetCount(); ++i) {
        const SQL_SelectExpr* e = p.GetSelectEntries()[i];
        static const char* kNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
        // Kind 45 is a plain field and 58 the COUNT(*) form, which has no field to print. The
        // kinds from 59 on index kNames in its order, so 59 is COUNT of a field, 60 SUM and 63
        // MAX; a change in that numbering must be followed here.
        if (e->mKind == 45)
            parts.push_back(FieldName(e->mTable, e->mField));
        else if (e->mKind == 58)
            parts.push_back("COUNT(*)");
        else
            parts.push_back(std::string(kNames[e->mKind - 59]) + "(" + (e->mDistinct ? "DISTINCT " : "") +
                            FieldName(e->mTable, e->mField) + ")");
    }
    return Join(parts);
}

// Prints each link as its two entries, the sort of link, the join operator and, where it applies,
// "owned". The entries stand in the order the link holds them, so "A.RecID = B.p" and "B.p =
// A.RecID" give "A-B" and "B-A".
std::string DescribeLinks(const OBL_Parser& p) {
    static const char* kKinds[] = {"=", "*=", "=*", "*=*"};
    std::vector<std::string> parts;
    for (uint32_t i = 1; i <= p.GetLinks().GetCount(); ++i) {
        const SQL_LInfo* l = p.GetLinks()[i];
        std::string s = std::string(l->mFirst->GetName()) + "-" + l->mSecond->GetName() + " ";
        // The relation of several pairs is asked for first, so that it prints its pair count, as
        // in "keys2", and not the fields of a single pair.
        if (auto* mult = dynamic_cast<OBL_RdbRelationMult*>(l->mLink))
            s += "keys" + std::to_string(mult->GetKeyPairCount());
        else if (auto* key = dynamic_cast<OBL_RdbRelation*>(l->mLink))
            s += std::string("key(") + key->GetLeftField()->GetName().c_str() + "=" +
                 key->GetRightField()->GetName().c_str() + ")";
        else if (l->mLink->GetLinkType() == fbl::kLinkObjectPtr)
            s += "ptr";
        else
            s += "link";
        // Kind 5 is the plain "=", the same number OperatorName uses. The outer forms follow each
        // other from 16, so subtracting 15 gives their index: 16 is "*=", 17 is "=*" and 18 is
        // "*=*".
        s += std::string(" ") + (l->mKind == 5 ? kKinds[0] : kKinds[l->mKind - 15]);
        // Marks a relation made for the statement, which goes when the parser goes. The pointer
        // links expected in the table come from the schema and lack the mark.
        if (l->mOwned) s += " owned";
        EXPECT_EQ(l->mUsed, 0);
        parts.push_back(s);
    }
    return Join(parts);
}

std::string DescribeGroup(const OBL_Parser& p) {
    std::vector<std::string> parts;
    for (uint32_t i = 1; i <= p.GetGroupBy().GetCount(); ++i) parts.push_back(p.GetGroupBy()[i]->GetName().c_str());
    return Join(parts);
}

// Each item prints as column, direction and field. For "SELECT b, a ... ORDER BY 2 DESC, a" the
// result is "2 desc - 2 asc a": an item given by number has no field, and an item given by name is
// matched to its place in the select list. A field that was not selected has column 0, as in "0
// asc DateFrom".
std::string DescribeOrder(const OBL_Parser& p) {
    std::vector<std::string> parts;
    for (uint32_t i = 1; i <= p.GetSortOrder().GetCount(); ++i) {
        const OBL_SortItem* s = p.GetSortOrder()[i];
        EXPECT_EQ(s->mTableColumn, 0u);
        parts.push_back(std::to_string(s->mColumn) + (s->mAscending ? " asc " : " desc ") +
                        (s->mField ? s->mField->GetName().c_str() : "-"));
    }
    return Join(parts);
}

// Since the whole text is compared, a flag set without cause fails a case just as a missing one
// does. The order of the tests here fixes the order of the words in the table.
std::string DescribeFlags(const OBL_Parser& p) {
    std::vector<std::string> parts;
    if (p.IsDistinct()) parts.push_back("distinct");
    if (p.IsFromDistinct()) parts.push_back("from-distinct");
    if (p.HasAggregate()) parts.push_back("aggregate");
    if (p.HasPlainField()) parts.push_back("fields");
    return Join(parts);
}

// Parses one statement against the suite's database as soon as it is constructed. A failing
// statement does not throw out of these tests; its number is left in code, where 0 means success.
struct Parsed {
    explicit Parsed(const std::string& sql) : cursor(Schema().db.get(), sql), parser(&cursor) { code = parser.Parse(); }
    // The parser is given the address of the cursor, so the cursor has to be declared first: it is
    // then built before the parser and destroyed after it.
    TestCursor cursor;
    OBL_Parser parser;
    uint32_t code = 0;
};

// One statement with the texts the Describe functions must give for it. An empty string is an
// expectation too: the statement must have no such part.
struct StructureCase {
    const char* sql;
    const char* from;
    const char* select;
    const char* where;
    const char* links;
    const char* group;
    const char* order;
    const char* flags;
};

// The cases also pin what is easy to lose in a change: "*" leaves out the field calc while "**"
// includes it, and a merged link keeps the direction of its first condition. In "A.k1 *= B.k1 AND
// B.k2 =* A.k2" the second operator is mirrored along with its sides, so both pairs agree on "A-B
// ... *=".
const StructureCase kStructureCases[] = {
    // Keywords in any case; LIKE with NO_CASE; ORDER BY a field.
    {"select a from t where b like 'x%' no_case order by a desc", "T", "T.a", "T.b LIKE 'x%' nocase", "", "",
     "1 desc a", "fields"},
    // A constant first mirrors the operator; no operator is kind 0.
    {"SELECT a FROM T WHERE 5 < a", "T", "T.a", "T.a > '5'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE 5 >= a", "T", "T.a", "T.a <= '5'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE '5' <> a", "T", "T.a", "T.a <> '5'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE a '5'", "T", "T.a", "T.a ? '5'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE a != -3-4", "T", "T.a", "T.a <> '-3-4'", "", "", "", "fields"},
    // NOT distributes over the group: AND becomes OR, = becomes <>, LIKE
    // keeps its kind with the negated flag.
    {"SELECT a FROM T WHERE NOT (a = 1 AND b LIKE 'x')", "T", "T.a", "OR(T.a <> '1', !T.b LIKE 'x' case)", "", "", "",
     "fields"},
    {"SELECT a FROM T WHERE NOT NOT a < 2", "T", "T.a", "T.a < '2'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE NOT b REGEX '^x' NO_CASE", "T", "T.a", "!T.b REGEX '^x' nocase", "", "", "", "fields"},
    // AND binds tighter than OR; chains are left-associative.
    {"SELECT a FROM T WHERE a = 1 OR b = 2 AND DateFrom = 3", "T", "T.a",
     "OR(T.a = '1', AND(T.b = '2', T.DateFrom = '3'))", "", "", "", "fields"},
    {"SELECT a FROM T WHERE a = 1 OR a = 2 OR a = 3", "T", "T.a", "OR(OR(T.a = '1', T.a = '2'), T.a = '3')", "", "",
     "", "fields"},
    {"SELECT a FROM T WHERE (a = 1 OR a = 2) AND b IS NOT NULL", "T", "T.a",
     "AND(OR(T.a = '1', T.a = '2'), T.b ISNOTNULL)", "", "", "", "fields"},
    {"SELECT a FROM T WHERE a IS NULL", "T", "T.a", "T.a ISNULL", "", "", "", "fields"},
    {"SELECT a FROM T WHERE LEFT(b, 2) = 'ab'", "T", "T.a", "LEFT(T.b,2) = 'ab'", "", "", "", "fields"},
    // A field whose name holds FROM; a FROM inside a literal.
    {"SELECT DateFrom FROM T WHERE DateFrom > 3", "T", "T.DateFrom", "T.DateFrom > '3'", "", "", "", "fields"},
    {"SELECT a FROM T WHERE b = 'x FROM y'", "T", "T.a", "T.b = 'x FROM y'", "", "", "", "fields"},
    // A keyword-named field is reached under its table's prefix.
    {"SELECT T.Count FROM T WHERE T.Count = 1", "T", "T.Count", "T.Count = '1'", "", "", "", "fields"},
    // The table as a quoted literal; one trailing ';' and blanks.
    {"SELECT a FROM 'T';", "T", "T.a", "", "", "", "", "fields"},
    {"SELECT a FROM T WHERE a = 1 ;   ", "T", "T.a", "T.a = '1'", "", "", "", "fields"},
    // The select list's forms.
    {"SELECT * FROM T", "T", "T.a T.b T.DateFrom T.Count", "", "", "", "", "fields"},
    {"SELECT ** FROM T", "T", "T.a T.b T.DateFrom T.Count T.calc", "", "", "", "", "fields"},
    {"SELECT T.*, a FROM T", "T", "T.a T.b T.DateFrom T.Count T.a", "", "", "", "", "fields"},
    {"SELECT DISTINCT a b FROM DISTINCT T", "T", "T.a T.b", "", "", "", "", "distinct from-distinct fields"},
    {"SELECT ALL a FROM T", "T", "T.a", "", "", "", "", "fields"},
    {"SELECT COUNT(*) FROM T", "T", "COUNT(*)", "", "", "", "", "aggregate"},
    {"SELECT SUM(DISTINCT a), MAX(b) COUNT(a) FROM T", "T", "SUM(DISTINCT T.a) MAX(T.b) COUNT(T.a)", "", "", "", "",
     "aggregate"},
    {"SELECT a, AVG(DateFrom), MIN(a) FROM T", "T", "T.a AVG(T.DateFrom) MIN(T.a)", "", "", "", "", "aggregate fields"},
    // GROUP BY and ORDER BY.
    {"SELECT b, a FROM T ORDER BY 2 DESC, a", "T", "T.b T.a", "", "", "", "2 desc - 2 asc a", "fields"},
    {"SELECT a, b FROM T GROUP BY a, b ORDER BY a", "T", "T.a T.b", "", "", "a b", "1 asc a", "fields"},
    {"SELECT a FROM T ORDER BY DateFrom ASC, a DESC", "T", "T.a", "", "", "", "0 asc DateFrom 1 desc a", "fields"},
    // Aliases: FROM A B makes B the alias; a table after it is a second
    // entry, joined by the schema link (the pointer p of B to A).
    {"SELECT * FROM A X WHERE X.x = 1", "X=A", "X.x X.k1 X.k2", "X.x = '1'", "", "", "", "fields"},
    {"SELECT X.x FROM A X B", "X=A B", "X.x", "", "X-B ptr =", "", "", "fields"},
    {"SELECT A.x, y FROM A, B", "A B", "A.x B.y", "", "A-B ptr =", "", "", "fields"},
    // Join predicates: the record id against the pointer to its table uses
    // the pointer's link; other fields get a key relation of the kind
    // written; the join leaves the tree.
    {"SELECT A.x FROM A, B WHERE A.RecID = B.p", "A B", "A.x", "join", "A-B ptr =", "", "", "fields"},
    {"SELECT A.x FROM A, B WHERE B.p = A.RecID AND B.n = 4", "A B", "A.x", "B.n = '4'", "B-A ptr =", "", "",
     "fields"},
    {"SELECT A.x FROM A, B WHERE A.x *= B.y", "A B", "A.x", "join", "A-B key(x=y) *= owned", "", "", "fields"},
    {"SELECT A.x FROM A, B WHERE A.x =* B.y", "A B", "A.x", "join", "A-B key(x=y) =* owned", "", "", "fields"},
    {"SELECT A.x FROM A, B WHERE A.x *=* B.y", "A B", "A.x", "join", "A-B key(x=y) *=* owned", "", "", "fields"},
    {"SELECT A.x FROM A, B WHERE A.k2 = B.k2", "A B", "A.x", "join", "A-B key(k2=k2) = owned", "", "", "fields"},
    // Two key conditions between the same entries are one link of two
    // pairs, also when the second names the entries the other way round.
    {"SELECT A.x FROM A, B WHERE A.k1 = B.k1 AND A.k2 = B.k2", "A B", "A.x", "join", "A-B keys2 = owned", "", "",
     "fields"},
    {"SELECT A.x FROM A, B WHERE A.k1 = B.k1 AND A.x = 'q' AND B.k2 = A.k2", "A B", "A.x", "A.x = 'q'",
     "A-B keys2 = owned", "", "", "fields"},
    {"SELECT A.x FROM A, B WHERE A.k1 *= B.k1 AND B.k2 =* A.k2", "A B", "A.x", "join", "A-B keys2 *= owned", "", "",
     "fields"},
    // A self-join through an alias: each leaf names its own entry.
    {"SELECT A.x FROM A, A A2 WHERE A.x = A2.x AND A.k1 = 1 AND A2.k1 = 2", "A A2=A", "A.x",
     "AND(A.k1 = '1', A2.k1 = '2')", "A-A2 key(x=x) = owned", "", "", "fields"},
};

// OBL_SelectParser is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second ::testing::Test base.
class SelectStructure : public OBL_SelectParser, public ::testing::WithParamInterface<StructureCase> {};

} // namespace

TEST_P(SelectStructure, GivesItsStructures) {
    const StructureCase& c = GetParam();
    Parsed p(c.sql);
    // Fatal, because the structures of a failed parse say nothing and would bury the real error
    // under further failures.
    ASSERT_EQ(p.code, 0u) << c.sql;
    EXPECT_EQ(DescribeFrom(p.parser), c.from) << c.sql;
    EXPECT_EQ(DescribeSelect(p.parser), c.select) << c.sql;
    EXPECT_EQ(Describe(p.parser.GetWhere()), c.where) << c.sql;
    // Describe checks the parent of child nodes only, so the root is checked here: after joins are
    // taken out of the tree, the node that moves up must not keep its old parent.
    if (p.parser.GetWhere()) {
        EXPECT_EQ(p.parser.GetWhere()->mParent, nullptr) << c.sql;
    }
    EXPECT_EQ(DescribeLinks(p.parser), c.links) << c.sql;
    EXPECT_EQ(DescribeGroup(p.parser), c.group) << c.sql;
    EXPECT_EQ(DescribeOrder(p.parser), c.order) << c.sql;
    EXPECT_EQ(DescribeFlags(p.parser), c.flags) << c.sql;
}

INSTANTIATE_TEST_SUITE_P(OBL_Parser, SelectStructure, ::testing::ValuesIn(kStructureCases));

namespace {

// A statement that must fail, and the number it must fail with.
struct ErrorCase {
    const char* sql;
    uint32_t code;
};

// The loop runs up to and including kMaxNesting, which makes one NOT more than the bound. This
// string and the next have to be defined above kErrorCases: globals of one source file are
// initialised in order, and the table keeps pointers into both.
const std::string kDeepNot = "SELECT a FROM T WHERE " + [] {
    std::string s;
    for (uint32_t i = 0; i <= OBL_Parser::kMaxNesting; ++i) s += "NOT ";
    return s;
}() + "a = 1";
// The parentheses balance, so the depth is the one thing wrong with the statement; a missing ")"
// would give 608 instead of 616.
const std::string kDeepParens = "SELECT a FROM T WHERE " + std::string(OBL_Parser::kMaxNesting + 1, '(') + "a = 1" +
                                std::string(OBL_Parser::kMaxNesting + 1, ')');

// Some neighbours differ only in where the reader stopped: "LIMIT 5" is 604 after a condition but
// 603 after an ORDER BY field. A join is accepted only under plain ANDs, so the same "A.x = B.y"
// is 613 below an OR or a NOT. For 615 counting links is not enough: four entries need at least
// three, and the A, B, C, C2 case has three, but two of them join the same pair.
const ErrorCase kErrorCases[] = {
    {"SELEC a FROM T", 600},
    {"SELECT\ta FROM T", 600},
    {"SELECTa FROM T", 600},
    {"SELECT a FRM T", 601},
    {"SELECT a FROM\tT", 601},
    {"SELECT 'a FROM T'", 601},
    {"SELECT [From] FROMx T", 601},
    {"SELECT a FROM Nope", 602},
    {"SELECT a FROM", 602},
    {"SELECT a FROM , ", 602},
    {"SELECT a FROM T AS U", 602},
    {"SELECT a FROM T xyz junk", 602},
    {"SELECT * FROM A B WHERE A.x = 1", 602},
    {"SELECT Q.a FROM T", 602},
    {"SELECT a FROM T ; ;", 602},
    {"SELECT a zz FROM T", 603},
    {"SELECT T.zz FROM T", 603},
    {"SELECT a FROM T WHERE T.zz = 1", 603},
    {"SELECT a [From] b FROM T", 603},
    {"SELECT COUNT(zz) FROM T", 603},
    {"SELECT SUM(DISTINCT *) FROM T", 603},
    {"SELECT COUNT(DISTINCT) FROM T", 603},
    {"SELECT a FROM T ORDER BY zz", 603},
    {"SELECT a FROM T ORDER BY 70000", 603},
    {"SELECT a FROM T ORDER BY 0", 603},
    {"SELECT a FROM T ORDER BY 2", 603},
    {"SELECT a FROM T ORDER BY a GROUP BY a", 603},
    {"SELECT a FROM T WHERE LEFT(zz, 2) = 'a'", 603},
    {"SELECT a FROM T GROUP BY a, zz", 604},
    {"SELECT a FROM T ORDER BY 'a'", 604},
    {"SELECT a FROM T ORDER BY a, 'x'", 604},
    {"SELECT a FROM T ORDER BY 1.5", 604},
    {"SELECT a FROM T ORDER BY a LIMIT 5", 603},
    {"SELECT a FROM T WHERE a = 1 b = 2", 604},
    {"SELECT a FROM T WHERE a = 1 LIMIT 5", 604},
    {"SELECT a FROM T GROUP BY a WHERE a = 1", 604},
    {"SELECT a FROM T GROUP BY a HAVING a = 1", 604},
    {"SELECT a FROM T WHERE a = 1)", 604},
    {"SELECT a FROM T WHERE a = 1 ; junk", 604},
    {"SELECT a FROM T WHERE a = 1 = 2", 604},
    {"SELECT a FROM T WHERE a IS 5", 606},
    {"SELECT a FROM T WHERE a IS NOT zz", 606},
    {"SELECT COUNT a FROM T", 607},
    {"SELECT [Count] FROM T", 607},
    {"SELECT a FROM T WHERE LEFT b, 2) = 'a'", 607},
    {"SELECT SUM(a FROM T", 608},
    {"SELECT COUNT(* FROM T", 608},
    {"SELECT a FROM T WHERE (a = 1", 608},
    {"SELECT a FROM T WHERE LEFT(b, 2 = 'a'", 608},
    {"SELECT a FROM T WHERE NOT", 609},
    {"SELECT a FROM T WHERE NOT AND a = 1", 609},
    {"SELECT a FROM T WHERE LEFT(b, ) = 'a'", 612},
    {"SELECT a FROM T WHERE LEFT(b, zz) = 'a'", 612},
    {"SELECT a FROM T WHERE LEFT(b, 99999999999) = 'a'", 612},
    {"SELECT a FROM T WHERE LEFT(b, 2) =", 612},
    {"SELECT A.x FROM A, B WHERE A.x < B.y", 613},
    {"SELECT A.x FROM A, B WHERE A.x = B.k1", 613},
    {"SELECT A.x FROM A, B WHERE A.x B.y", 613},
    {"SELECT a FROM T WHERE a = DateFrom", 613},
    {"SELECT A.x FROM A, B WHERE B.p = B.RecID", 613},
    {"SELECT B.n FROM B, C WHERE C.RecID = B.p", 613},
    {"SELECT A.x FROM A, B WHERE A.x = B.y OR A.k1 = 1", 613},
    {"SELECT A.x FROM A, B WHERE A.k1 = 1 OR (A.RecID = B.p AND B.n = 2)", 613},
    {"SELECT A.x FROM A, B WHERE NOT A.x = B.y", 613},
    {"SELECT A.x FROM A, B WHERE NOT (A.x = B.y AND A.k1 = 1)", 613},
    {"SELECT A.x FROM A, B WHERE A.x = B.y AND A.k1 *= B.k1", 613},
    {"SELECT A.x FROM A, C", 615},
    {"SELECT A.x FROM A, B, C WHERE A.x = B.y", 615},
    // Every entry named and enough links, yet two groups: A-B and C-C2.
    {"SELECT A.x FROM A, B, C, C C2 WHERE A.RecID = B.p AND A.x = B.y AND C.z = C2.z", 615},
    {"SELECT a FROM T WHERE a IN (1, 2)", 616},
    {"SELECT a FROM T WHERE a BETWEEN 1 AND 2", 616},
    {"SELECT a FROM T WHERE a =", 616},
    {"SELECT a FROM T WHERE a = 1 AND", 616},
    {"SELECT a FROM T WHERE a = 1 OR", 616},
    {"SELECT a FROM T WHERE b LIKE a", 616},
    {"SELECT a FROM T WHERE b LIKE", 616},
    {"SELECT a FROM T WHERE LEFT(b, 2) 'a'", 616},
    {"SELECT a FROM T WHERE a *= 5", 616},
    {"SELECT a FROM T WHERE a = < 5", 616},
    {"SELECT a FROM T WHERE '1' '2' a", 616},
    {"SELECT a FROM T WHERE a % 2", 616},
    {"SELECT a FROM T WHERE T.* = 1", 616},
    {kDeepNot.c_str(), 616},
    {kDeepParens.c_str(), 616},
    {"SELECT a FROM T WHERE LEFT(b 2) = 'a'", 618},
};

// Shares the fixture with SelectStructure but runs as a suite of its own, with its own database.
class SelectError : public OBL_SelectParser, public ::testing::WithParamInterface<ErrorCase> {};

} // namespace

TEST_P(SelectError, RaisesItsCode) {
    const ErrorCase& c = GetParam();
    Parsed p(c.sql);
    EXPECT_EQ(p.code, c.code) << c.sql;
    // The code must reach the caller both ways, as the result of Parse and as the error left on
    // the cursor. The last check makes sure that the number has a message in the error table.
    EXPECT_EQ(p.cursor.GetError(), c.code) << c.sql;
    EXPECT_NE(fbl::ErrorTableMessage(static_cast<int32_t>(c.code)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(OBL_Parser, SelectError, ::testing::ValuesIn(kErrorCases));

TEST_F(OBL_SelectParser, LineBreaksBecomeBlanksInTheStoredStatement) {
    Parsed p("SELECT a\r\nFROM T\nWHERE a = 1\rORDER BY a");
    ASSERT_EQ(p.code, 0u);
    // Each break character is replaced by one blank, so "\r\n" leaves two of them after "SELECT
    // a", and one more blank stands at the end of the stored text. Other white space is not
    // treated this way: a tab after SELECT is error 600.
    EXPECT_EQ(p.cursor.Text(), "SELECT a  FROM T WHERE a = 1 ORDER BY a ");
    EXPECT_EQ(Describe(p.parser.GetWhere()), "T.a = '1'");
}

// The accepting side of the bound whose refusing side is in kErrorCases, where each statement is
// one level deeper.
TEST_F(OBL_SelectParser, NestingUpToTheBoundParses) {
    std::string nots;
    // Exactly kMaxNesting NOTs. Each one turns "=" into "<>" or back, so the expected "T.a = '1'"
    // holds only while the bound is even; with an odd bound it would be "<>".
    for (uint32_t i = 0; i < OBL_Parser::kMaxNesting; ++i) nots += "NOT ";
    Parsed deepNot("SELECT a FROM T WHERE " + nots + "a = 1");
    EXPECT_EQ(deepNot.code, 0u);
    EXPECT_EQ(Describe(deepNot.parser.GetWhere()), "T.a = '1'");  // an even count of NOTs
    Parsed deepParens("SELECT a FROM T WHERE " + std::string(OBL_Parser::kMaxNesting, '(') + "a = 1" +
                      std::string(OBL_Parser::kMaxNesting, ')'));
    EXPECT_EQ(deepParens.code, 0u);
}

TEST_F(OBL_SelectParser, PredicateCountIsBounded) {
    // Builds n predicates, the first of them in the opening text, which is why the loop starts at
    // 1: chain(3) is "NOT (a = 0 OR a = 1 OR a = 2)". The brackets put the whole chain under a
    // single NOT, so the negation has to reach a tree as deep as the chain is long.
    auto chain = [](uint32_t n) {
        std::string s = "SELECT a FROM T WHERE NOT (a = 0";
        for (uint32_t i = 1; i < n; ++i) s += " OR a = " + std::to_string(i);
        return s + ")";
    };
    Parsed most(chain(OBL_Parser::kMaxPredicates));
    // Fatal, since the next lines follow the root pointer.
    ASSERT_EQ(most.code, 0u);
    // The whole chain was negated: the last OR became AND, the last leaf <>.
    EXPECT_TRUE(most.parser.GetWhere()->IsAnd());
    // Chains are left-associative, so the right child of the root is the last predicate written,
    // and one step is enough to reach it.
    EXPECT_EQ(most.parser.GetWhere()->Right()->mKind, FBL_FieldCondition::kNotEqual);
    Parsed tooMany(chain(OBL_Parser::kMaxPredicates + 1));
    EXPECT_EQ(tooMany.code, 616u);
    // A refused statement leaves no partial tree behind.
    EXPECT_EQ(tooMany.parser.GetWhere(), nullptr);
}

// A delimiter that begins no token never stalls the reader, wherever it
// stands.
TEST_F(OBL_SelectParser, FromListIsBounded) {
    // Writes n entries, each a table with its own alias and no commas: from(3) is "SELECT A0.x
    // FROM A A0 B B1 A A2". The number in the alias keeps the names distinct, and A0 exists for
    // any n above zero.
    auto from = [](uint32_t n) {
        std::string s = "SELECT A0.x FROM";
        for (uint32_t i = 0; i < n; ++i) s += (i % 2 ? " B B" : " A A") + std::to_string(i);
        return s;
    };
    // Alternate aliases of A and B, each pair joined by the pointer link.
    Parsed most(from(OBL_Parser::kMaxFromEntries));
    ASSERT_EQ(most.code, 0u);
    EXPECT_EQ(most.parser.GetFromEntries().GetCount(), OBL_Parser::kMaxFromEntries);
    // Half of the entries are of A and half of B, and each A is linked to each B but not to
    // another A. With N entries that is N/2 times N/2: the four entries A0, B1, A2, B3 give four
    // links.
    EXPECT_EQ(most.parser.GetLinks().GetCount(), OBL_Parser::kMaxFromEntries * OBL_Parser::kMaxFromEntries / 4);
    Parsed tooMany(from(OBL_Parser::kMaxFromEntries + 1));
    // One entry too many is reported with the FROM list's own code.
    EXPECT_EQ(tooMany.code, 602u);
}

// Puts each character in six places: as the value, before the condition, in the select list, after
// the table, and within ORDER BY and GROUP BY. The ";" belongs here too, since it is accepted only
// as the end of a statement and here something follows it or a value is missing before it.
TEST_F(OBL_SelectParser, StrayDelimitersEndInAnError) {
    for (char c : std::string("@/%:#^&{}|;")) {
        for (const std::string& sql :
             {std::string("SELECT a FROM T WHERE a = ") + c, std::string("SELECT a FROM T WHERE ") + c + " a = 1",
              std::string("SELECT a ") + c + " FROM T", std::string("SELECT a FROM T ") + c + " x",
              std::string("SELECT a FROM T ORDER BY ") + c + " a", std::string("SELECT a FROM T GROUP BY a ") + c + " b"}) {
            Parsed p(sql);
            // The code depends on the place, so just a failure is required. Reaching this line is
            // itself half of the test: a reader that did not move past the character would never
            // return from the constructor above.
            EXPECT_NE(p.code, 0u) << sql;
        }
    }
}

// Any value written as a literal (backslash and quote escaped) reads back
// exactly.
TEST_F(OBL_SelectParser, QuotedLiteralsReadBackExactly) {
    // Chosen around the two characters that need escaping: a backslash at the very end, which
    // unescaped would swallow the closing quote, pairs of each, and the two together. The last
    // value holds keywords that must not be read as part of the statement.
    const std::string values[] = {"", "plain", "it's", "back\\slash", "ends with \\", "\\'", "\\\\", "''", "a\\nb",
                                  "FROM x WHERE"};
    for (const std::string& value : values) {
        std::string literal = "'";
        for (char c : value) {
            // A backslash goes before each quote and each backslash. The two-character value \'
            // becomes '\\\'' in the statement, and reading it must give the two characters back.
            if (c == '\\' || c == '\'') literal += '\\';
            literal += c;
        }
        literal += "'";
        Parsed p("SELECT a FROM T WHERE b = " + literal);
        ASSERT_EQ(p.code, 0u) << literal;
        EXPECT_EQ(std::string(p.parser.GetWhere()->mValue.c_str()), value) << literal;
    }
    // A backslash before any other character stays.
    Parsed other("SELECT a FROM T WHERE b = 'a\\nb'");
    // The statement holds a single backslash before the n, and the value is still the four
    // characters a, \, n, b. The list above reaches the same value with the backslash doubled, so
    // both spellings are accepted.
    EXPECT_EQ(std::string(other.parser.GetWhere()->mValue.c_str()), "a\\nb");
}

// The merged key relation is oriented to the first entry: a lookup from A
// finds the B records that match on both pairs, however each condition
// named the tables.
TEST_F(OBL_SelectParser, MergedKeyPairsMatchOnEveryPair) {
    OBL_BaseObject* A = Schema().A;
    OBL_BaseObject* B = Schema().B;
    // Adds one record with the two key fields set and returns its number; SetBlank first keeps
    // values of the previous record out of the new one.
    auto add = [](OBL_BaseObject* object, const char* k1, const char* k2) {
        object->SetBlank();
        object->FindField("k1")->SetValueFromText(k1);
        object->FindField("k2")->SetValueFromText(k2);
        return object->AddRecord();
    };
    // Of the three B records below, the first agrees with this one on k1 only, the third on k2
    // only, and the second on both. A relation that used just one of its pairs would find two
    // records instead of one.
    const uint32_t a = add(A, "1", "red");
    add(B, "1", "blue");
    const uint32_t both = add(B, "1", "red");
    add(B, "2", "red");
    Parsed p("SELECT A.x FROM A, B WHERE B.k2 = A.k2 AND A.k1 = B.k1");
    ASSERT_EQ(p.code, 0u);
    ASSERT_EQ(p.parser.GetLinks().GetCount(), 1u);
    const SQL_LInfo* link = p.parser.GetLinks()[1];
    // The link runs from B to A, yet the lookup below starts from a record of A, so this also
    // covers a lookup from the link's second side.
    ASSERT_EQ(link->mFirst, p.parser.GetFromEntries()[2]);  // B, as the first condition named it
    // The caller owns the returned set, hence the unique_ptr.
    std::unique_ptr<FBL_ArraySet> found(link->mLink->FindLinkedRecords(A, a));
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->GetCount(), 1u);
    EXPECT_EQ(*found->GetBegin(), both);
    // The tests of a suite share one database, so the records added here are taken out again.
    A->DeleteAllRecords();
    B->DeleteAllRecords();
}

// The key relations a statement made go with the parser; schema links and
// base objects stay.
TEST_F(OBL_SelectParser, OwnedRelationsAndAliasesGoWithTheParser) {
    // Both counts are taken before the statement is parsed: the links of the database as a whole
    // and those attached to table A.
    const uint32_t links = Schema().db->GetLinkCount();
    const size_t aLinks = Schema().A->GetLinks().size();
    {
        Parsed p("SELECT X.x FROM A X, B WHERE X.x = B.y AND X.k1 = B.k1 AND X.RecID = B.p");
        ASSERT_EQ(p.code, 0u);
        // Checked while the parser is still alive: the key relation of the statement is not
        // entered in the database's links, nor among those of A below, so nothing there can point
        // to it once the parser is gone.
        EXPECT_EQ(Schema().db->GetLinkCount(), links);
        EXPECT_EQ(Schema().A->GetLinks().size(), aLinks);
    }
    // The inner block has ended, so the parser has been destroyed. Unchanged counts now show that
    // the schema's own pointer link, which the statement used as well, was not removed with it.
    EXPECT_EQ(Schema().db->GetLinkCount(), links);
    EXPECT_EQ(Schema().A->GetLinks().size(), aLinks);
    // The alias X stood for A; its end must leave the same base object to be found under that
    // name.
    EXPECT_EQ(Schema().db->FindBaseObject("A"), Schema().A);
}
