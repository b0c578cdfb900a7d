// The SQL command executor: the SELECT texts update, delete and insert with
// "select" open (names bracketed, parameters quoted) and what the SELECT
// reader makes of them, every code the executor raises, insert with values
// and parameters of every type, create, alter, drop, convert, the
// maintenance verbs, the diagnose report, and the command through the
// stand-in host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/ODK_SqlExecute.h"
#include "core/FBL_ErrorTable.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_ConditionNode.h"
#include "sql/OBL_SelectParser.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"
#include "tests/sql/SelectParserSupport.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// A parameter over bytes of the test.
class Bytes : public ODK_IParameter {
public:
    // The parameter keeps its own bytes, so the pointer from GetData holds for as long as the
    // parameter lives, whatever becomes of the string it was made from.
    explicit Bytes(std::string bytes) : mBytes(std::move(bytes)) {}
    uint32_t GetLength() const override { return uint32_t(mBytes.size()); }
    // The bytes may hold NULs and end without a length of their own, so a reader has to take
    // GetLength with this pointer. For "a\0b" the length is 3, where strlen would say 1.
    const void* GetData() const override { return mBytes.data(); }

private:
    std::string mBytes;
};

// An owning parameter list of texts (bytes, NULs allowed).
struct Parameters {
    // The order of the values gives the marker numbers: values[0] is ":1" in a statement,
    // values[1] is ":2". An empty vector makes an empty list, which is still a list and not the
    // null default of SqlExecute.
    explicit Parameters(const std::vector<std::string>& values) {
        for (const std::string& v : values) list.Append(new Bytes(v));
    }
    ODK_ParameterList list;
};

// Takes the length from the string and does not stop at the first NUL, so comparisons with the
// result cover the whole value.
std::string Text(const FBL_String& s) { return std::string(s.c_str(), s.Length()); }

// An open database with t (a Long, s String 40, b VarBinary 16, x Text) and
// u (k Long).
struct SqlDb {
    // Builds the tables through SqlExecute itself, so a fault in "create table" shows up in nearly
    // all tests that use this struct. Tests that count tables rely on exactly t and u being there
    // at the start.
    explicit SqlDb(const char* name) : paths(name) {
        db.Create(paths.c_str());
        Run("create table t (a Long, s String(40), b VarBinary(16), x Text)");
        Run("create table u (k Long)");
        t = db.FindBaseObject("t");
    }
    // Closes the database in the body, before the members go. A test may close and open db itself,
    // as long as it leaves it open for this call.
    ~SqlDb() { db.Close(); }
    // Returns the row count of one statement. An error passes straight through to the CodeOf
    // around the call, and no count comes back then.
    uint32_t Run(const char* statement, ODK_ParameterList* parameters = nullptr) {
        // A value no test expects: a statement that succeeds without setting the count fails its
        // comparison instead of passing for 0 rows.
        uint32_t rows = 12345;
        db.SqlExecute(statement, &rows, parameters);
        return rows;
    }
    // Reads a field as text and leaves the table on that record, so calls may come in any order
    // but do move the current record. Records are numbered from 1. A record that cannot be reached
    // fails the test but does not stop it.
    std::string Value(const char* field, uint32_t record) {
        ODK_BaseObject* object = t;
        EXPECT_TRUE(object->GoToRecord(record));
        FBL_String out;
        object->FindField(field)->GetString(out);
        return Text(out);
    }
    std::vector<uint8_t> Binary(const char* field, uint32_t record) {
        EXPECT_TRUE(t->GoToRecord(record));
        auto* f = dynamic_cast<ODK_VarBinary*>(t->FindField(field));
        std::vector<uint8_t> bytes(f->GetDataLength());
        f->GetData(bytes.data(), uint32_t(bytes.size()));
        return bytes;
    }
    // Asks for the size first and reads just that many bytes, so NULs in the value survive. A
    // field with no data has size 0 and gives "", which is how the NULL test reads a Text set to
    // NULL.
    std::string Blob(const char* field, uint32_t record) {
        EXPECT_TRUE(t->GoToRecord(record));
        auto* f = dynamic_cast<ODK_BLOB*>(t->FindField(field));
        std::string bytes(f->GetDataSize(), '\0');
        f->ReadData(bytes.data(), uint32_t(bytes.size()));
        return bytes;
    }

    // Declared before db, so the paths are made before the database that uses them and outlive it.
    ApiPaths paths;
    ODK_DataBase db;
    // Belongs to db and is never deleted here. After Close and Open it has to be looked up again
    // by name.
    ODK_BaseObject* t = nullptr;
};

// ---------------------------------------------------------------- SELECT texts

struct SelectCase {
    // One statement, the values for its markers (the first is ":1") and the exact SELECT text
    // expected, blanks and brackets included.
    const char* statement;
    std::vector<std::string> parameters;
    const char* select;
};

// The set columns or insert columns become the select list and the where is carried over with its
// markers filled in. With {"7", "x"}, "where s = :2 and a > :1" turns into "WHERE s = 'x' and a >
// '7'": a number is quoted like a text, and a marker may come in any order or more than once.
// Delete needs no field and asks for RecID. Insert with select asks for RecID = 0, which no record
// has since they count from 1, so it yields the columns without any rows.
const SelectCase kSelectCases[] = {
    {"update t set a = 1", {}, "SELECT [a] FROM [t]"},
    {"UPDATE t SET a = 1, [b c] = 'x', \"d,e\" = 2 WHERE a = 2", {}, "SELECT [a],[b c],[d,e] FROM [t] WHERE a = 2"},
    {"update t set a = :1 where s = :2 and a > :1", {"7", "x"}, "SELECT [a] FROM [t] WHERE s = 'x' and a > '7'"},
    {"delete from t", {}, "SELECT RecID FROM [t]"},
    {"delete from t;", {}, "SELECT RecID FROM [t]"},
    {"delete from [my table] where s = :1", {"it's \\"}, "SELECT RecID FROM [my table] WHERE s = 'it\\'s \\\\'"},
    // Only ":N" outside literals and bracketed names is a parameter.
    {"delete from t where s = ':1' or [x:1] = :1", {"v"}, "SELECT RecID FROM [t] WHERE s = ':1' or [x:1] = 'v'"},
    {"delete from t where s = 'a\\'b:1' or s = :1", {"v"}, "SELECT RecID FROM [t] WHERE s = 'a\\'b:1' or s = 'v'"},
    // The statement's own delimiters inside a parameter stay its bytes.
    {"delete from t where s = :1", {"a'),(:2;\""}, "SELECT RecID FROM [t] WHERE s = 'a\\'),(:2;\"'"},
    {"insert into t (a, s) select k, k from u", {}, "SELECT [a],[s] FROM [t] WHERE RecID = 0"},
};

TEST(ODK_SqlExecute, SelectTextsOfUpdateDeleteAndInsertSelect) {
    for (const SelectCase& c : kSelectCases) {
        // Statements without markers get an empty list, which must not disturb their text.
        Parameters p(c.parameters);
        EXPECT_EQ(Text(odk_sql::SelectTextOf(c.statement, &p.list)), c.select) << c.statement;
    }
}

// A refused name raises the code the caller passed in; any other comes back in brackets.
struct NameCase {
    const char* name;
    bool refused;
};

// Keywords of the SELECT reader are keywords in brackets too; "]" would end
// the bracket. Other words, blanks and commas included, are names.
const NameCase kNameCases[] = {
    {"a", false},     {"a b", false},  {"a,b", false},  {"from", true}, {"WHERE", true},  {"Select", true},
    {"null", true},   {"and", true},   {"a]b", true},   {"", true},     {"froms", false}, {"RecID", false},
    {"order", false}, {"x'y", false},
};

TEST(ODK_SqlExecute, BracketedNamesAndRefusedOnes) {
    for (const NameCase& c : kNameCases) {
        // BracketName serves table and field names alike, so the caller chooses the code for a
        // refusal. CodeOf gives 0 when nothing is raised.
        const int32_t code = CodeOf([&] { odk_sql::BracketName(c.name, fbl::kTableNotFound); });
        EXPECT_EQ(code, c.refused ? fbl::kTableNotFound : 0) << c.name;
        if (!c.refused) {
            // The code passed here plays no part, since an accepted name raises nothing. The name
            // must come back unchanged between the brackets, the quote in "x'y" without a
            // backslash.
            EXPECT_EQ(Text(odk_sql::BracketName(c.name, 603)), std::string("[") + c.name + "]");
        }
    }
}

TEST(ODK_SqlExecute, AParameterWithANulCannotBeWrittenIntoSelectText) {
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "a".
    Parameters p({std::string("a\0b", 3)});
    EXPECT_EQ(CodeOf([&] { odk_sql::SelectTextOf("delete from t where s = :1", &p.list); }), fbl::kInvalidFieldValue);
    // Three ways for a marker to have no usable value share one code: a NUL inside the value, a
    // number past the end of the list (":2" with one parameter), and no list at all.
    EXPECT_EQ(CodeOf([&] { odk_sql::SelectTextOf("delete from t where s = :2", &p.list); }), fbl::kInvalidFieldValue);
    EXPECT_EQ(CodeOf([&] { odk_sql::SelectTextOf("delete from t where s = :1"); }), fbl::kInvalidFieldValue);
}

// What the SELECT reader gives back: each parameter's bytes exactly, and
// each bracketed name as one field.
TEST_F(ApiTest, SelectTextsReadBackThroughTheSelectParser) {
    SqlDb d("sql-readback");
    // Table and field names with blanks and commas, so a reader that split the select list or the
    // name at a comma would find other fields or none.
    d.Run("create table [my, table] ([the s] String(40), [k,1] Long)");
    OBL_DataBase* engine = d.db.GetDataBase();
    // The risky values are those where quoting and escaping meet: "ends\" would swallow the
    // closing quote if its backslash were not doubled, and "\'" needs both characters escaped. The
    // empty value has to come back as an empty text and not vanish from the condition.
    const std::string values[] = {"it's", "back\\slash", "\\'", "ends\\", "''", "a,b);:2 where", "", "\"q\""};
    for (const std::string& v : values) {
        Parameters p({v});
        const std::string text = Text(odk_sql::SelectTextOf("delete from [my, table] where [the s] = :1", &p.list));
        // The parser works on the cursor it is given, so the cursor is declared first and
        // destroyed last. Both are made anew for each value.
        TestCursor cursor(engine, text);
        OBL_Parser parser(&cursor);
        // Parse gives 0 on success. The asserts stop the test here, because the where node is read
        // through a pointer just below.
        ASSERT_EQ(parser.Parse(), 0u) << text;
        ASSERT_NE(parser.GetWhere(), nullptr);
        // Compares the value the parser holds after removing quotes and escapes, so writing and
        // reading must undo each other byte for byte.
        EXPECT_EQ(Text(parser.GetWhere()->mValue), v) << text;
    }
    // The field name is given in quotes here and in brackets next to it; both have to arrive in
    // the SELECT text as bracketed names.
    const std::string text = Text(odk_sql::SelectTextOf("update [my, table] set 'the s' = 1, [k,1] = 2"));
    TestCursor cursor(engine, text);
    OBL_Parser parser(&cursor);
    ASSERT_EQ(parser.Parse(), 0u) << text;
    ASSERT_EQ(parser.GetSelectEntries().GetCount(), 2u);
    // The entries count from 1, so [1] is the first column of the set list and [2] the second.
    EXPECT_STREQ(parser.GetSelectEntries()[1]->mField->GetName().c_str(), "the s");
    EXPECT_STREQ(parser.GetSelectEntries()[2]->mField->GetName().c_str(), "k,1");
}

// ---------------------------------------------------------------- codes

struct CodeCase {
    const char* statement;
    int32_t code;
};

// Grouped by code. Some codes are broader than their names: kExpectedOpenParen also stands for a
// missing "set" ("update t a = 1"), a missing "into" and a missing "into" of convert ("onto p").
// The cases run without a parameter list, so ":1", ":0" and ":3" all end in kInvalidFieldValue.
const CodeCase kCodeCases[] = {
    {"delete t", fbl::kExpectedFrom},
    {"insert into nowhere values (1)", fbl::kTableNotFound},
    {"insert into values (1)", fbl::kExpectedValues},
    {"drop table", fbl::kTableNotFound},
    {"delete from [where]", fbl::kTableNotFound},
    {"alter table nowhere add c Long", fbl::kTableNotFound},
    {"reindex table nowhere", fbl::kTableNotFound},
    {"convert rdblink t.a = nowhere.k into p", fbl::kTableNotFound},
    {"insert into t (a, nope) values (1, 2)", fbl::kSqlFieldNotFound},
    {"insert into t (a, ) values (1)", fbl::kSqlFieldNotFound},
    {"update t set = 1", fbl::kSqlFieldNotFound},
    {"update t set 'a]b' = 1", fbl::kSqlFieldNotFound},
    {"update t set [select] = 1", fbl::kSqlFieldNotFound},
    {"alter table t drop nope", fbl::kSqlFieldNotFound},
    {"create table v (, a Long)", fbl::kSqlFieldNotFound},
    {"delete from t wher a = 1", fbl::kSyntaxError},
    {"update t set a = 1 wher a = 2", fbl::kSyntaxError},
    {"insert into t values (1) and more", fbl::kSyntaxError},
    {"frobnicate t", fbl::kSyntaxError},
    {"", fbl::kSyntaxError},
    {"select * from t", fbl::kSyntaxError},
    {"reindex everything", fbl::kSyntaxError},
    {"diagnose everything", fbl::kSyntaxError},
    {"convert t.a = u.k into p", fbl::kSyntaxError},
    {"create table v (d Date(4, ASCII))", fbl::kSyntaxError},
    {"create table v (s String(4, ))", fbl::kSyntaxError},
    {"create table v (p ObjectPtr references u on delete later)", fbl::kSyntaxError},
    {"alter table t rename a", fbl::kSyntaxError},
    {"create table v (a Long not nul)", fbl::kExpectedNull},
    {"create table v (p ObjectPtr references u on delete set 0)", fbl::kExpectedNull},
    {"insert t values (1)", fbl::kExpectedOpenParen},
    {"insert into t values 1", fbl::kExpectedOpenParen},
    {"update t a = 1", fbl::kExpectedOpenParen},
    {"update", fbl::kExpectedOpenParen},
    {"create table v a Long", fbl::kExpectedOpenParen},
    {"create table v (a Long method a + 1)", fbl::kExpectedOpenParen},
    {"convert rdblink t.a = u.k onto p", fbl::kExpectedOpenParen},
    {"create table v (s String(20 x))", fbl::kExpectedCloseParen},
    {"create table v (a Long method(a + (1)", fbl::kExpectedCloseParen},
    {"create table v (a Nothing)", fbl::kWrongFieldType},
    {"create table v (a)", fbl::kWrongFieldType},
    {"create table v (a Long references u)", fbl::kWrongFieldType},
    {"convert rdblink t.a = u.k into s", fbl::kWrongFieldType},
    {"insert into t (a s) values (1)", fbl::kExpectedComma},
    {"insert into t values (1 2)", fbl::kExpectedComma},
    {"create table v (a Long b Long)", fbl::kExpectedComma},
    {"create v (a Long)", fbl::kExpectedTable},
    {"drop v", fbl::kExpectedTable},
    {"alter v add a Long", fbl::kExpectedTable},
    {"insert into t (a) vals (1)", fbl::kExpectedValues},
    {"update t set a 1", fbl::kExpectedEquals},
    {"convert rdblink t.a u.k into p", fbl::kExpectedEquals},
    {"reindex field t a", fbl::kExpectedDot},
    {"diagnose field t", fbl::kExpectedDot},
    {"convert rdblink t a = u.k into p", fbl::kExpectedDot},
    {"create table v (s String())", fbl::kInvalidFieldLength},
    {"create table v (s String(abc))", fbl::kInvalidFieldLength},
    {"insert into t values (:1)", fbl::kInvalidFieldValue},
    {"insert into t values (1, , 2)", fbl::kInvalidFieldValue},
    {"update t set a = ", fbl::kInvalidFieldValue},
    {"update t set a = :0", fbl::kInvalidFieldValue},
    {"delete from t where s = :3", fbl::kInvalidFieldValue},
};

// Every refusal gives its code and changes nothing: no record, no table.
TEST_F(ApiTest, EveryRefusalGivesItsCode) {
    // All cases share one database, so a refused statement that did leave a record or a table
    // behind shows in the checks after the loop.
    SqlDb d("sql-codes");
    for (const CodeCase& c : kCodeCases) {
        // 77 is a count none of these statements could give. It must still be there after the
        // error, which shows that the caller's count is left alone on failure.
        uint32_t rows = 77;
        EXPECT_EQ(CodeOf([&] { d.db.SqlExecute(c.statement, &rows); }), c.code) << c.statement;
        EXPECT_EQ(rows, 77u) << c.statement;
    }
    EXPECT_EQ(d.t->GetRecordCount(), 0u);
    // Still just t and u. Several cases try to create v, and none of them may leave it behind half
    // made.
    EXPECT_EQ(d.db.GetBaseObjectCount(), 2u);
    EXPECT_EQ(d.db.FindBaseObject("v"), nullptr);
}

// "delete from t wher x = 1" must not be a delete of every record: parsing
// stops it before any cursor is opened, also once delete is built.
TEST_F(ApiTest, AMisspelledWhereDeletesNothing) {
    SqlDb d("sql-wher");
    // Fewer values than columns are accepted: the value goes to a, the first column, and s, b and
    // x get none.
    d.Run("insert into t values (1)");
    d.Run("insert into t values (2)");
    EXPECT_EQ(CodeOf([&] { d.Run("delete from t wher a = 1"); }), fbl::kSyntaxError);
    EXPECT_EQ(CodeOf([&] { d.Run("update t set a = 5 wher a = 1"); }), fbl::kSyntaxError);
    EXPECT_EQ(d.t->GetRecordCount(), 2u);
    // Had the update dropped the misspelled condition and run on all records, a would be 5 here.
    EXPECT_EQ(d.Value("a", 1), "1");
}

TEST_F(ApiTest, AClosedDatabaseRefusesEveryStatement) {
    ApiPaths paths("sql-closed");
    ODK_DataBase db;
    // The database object exists but was never created or opened.
    EXPECT_EQ(CodeOf([&] { db.SqlExecute("create table t (a Long)"); }), fbl::kDatabaseIsNotOpened);
    // The database is closed here as well, yet the null statement gives its own code, so that
    // check comes before the one for an open database.
    EXPECT_EQ(CodeOf([&] { db.SqlExecute(nullptr); }), fbl::kAssertionNull);
}

// ---------------------------------------------------------------- insert

TEST_F(ApiTest, InsertPositionalAndNamed) {
    SqlDb d("sql-insert");
    // Without a column list the values go to the fields in table order, so 1 goes to a and 'a' to
    // s.
    EXPECT_EQ(d.Run("insert into t values (1, 'a')"), 1u);
    EXPECT_EQ(d.Value("a", 1), "1");
    EXPECT_EQ(d.Value("s", 1), "a");
    // Named: b and a set, the third value has no column.
    EXPECT_EQ(d.Run("INSERT INTO T (s, a) VALUES ('x', 42, 'extra');"), 1u);
    // Values pair with the listed names by position, not with the table's order: s is named first
    // and takes 'x', a takes 42. 'extra' has no name to go with and is dropped without an error.
    EXPECT_EQ(d.Value("a", 2), "42");
    EXPECT_EQ(d.Value("s", 2), "x");
    // Quoted names and values with escapes; an unquoted value ends at ")".
    EXPECT_EQ(d.Run("insert into t ('s', [a]) values ('it\\'s', -3)"), 1u);
    EXPECT_EQ(d.Value("s", 3), "it's");
    EXPECT_EQ(d.Value("a", 3), "-3");
    d.Run("insert into t (s) values (\"say \\\"hi\\\" \\\\ C:\\path\")");
    EXPECT_EQ(d.Value("s", 4), "say \"hi\" \\ C:\\path");
    EXPECT_EQ(d.t->GetRecordCount(), 4u);
}

// Work done before an error stays done, but no record is added.
TEST_F(ApiTest, InsertFailingOnItsThirdColumnAddsNoRecord) {
    SqlDb d("sql-insert-603");
    // a and s are found and have values by the time nope fails, so this catches an insert that
    // adds its record before all names are resolved.
    EXPECT_EQ(CodeOf([&] { d.Run("insert into t (a, s, nope) values (1, 'x', 2)"); }), fbl::kSqlFieldNotFound);
    EXPECT_EQ(d.t->GetRecordCount(), 0u);
}

// Only a bare NULL is NULL: quoted 'NULL', 'Nullable' and a bare Nullable
// are texts.
TEST_F(ApiTest, OnlyABareNullIsNull) {
    SqlDb d("sql-null");
    struct {
        const char* value;
        bool isNull;
        const char* text;
    } cases[] = {
        {"NULL", true, ""}, {"null", true, ""}, {"'NULL'", false, "NULL"},
        {"'Nullable'", false, "Nullable"}, {"Nullable", false, "Nullable"}, {"\"null\"", false, "null"},
    };
    uint32_t record = 0;
    for (const auto& c : cases) {
        // The same value goes into a String and a Text, because the two field types are read back
        // in different ways below.
        const std::string statement = std::string("insert into t (s, x) values (") + c.value + ", " + c.value + ")";
        d.Run(statement.c_str());
        ++record;
        ASSERT_TRUE(d.t->GoToRecord(record));
        EXPECT_EQ(d.t->FindField("s")->IsNull(), c.isNull) << c.value;
        if (!c.isNull) {
            EXPECT_EQ(d.Value("s", record), c.text) << c.value;
            EXPECT_EQ(d.Blob("x", record), c.text) << c.value;
        } else {
            // For the Text field NULL is checked through its content: it has size 0, where the
            // quoted 'NULL' has the four letters.
            EXPECT_EQ(d.Blob("x", record), "") << c.value;
        }
    }
}

// Parameters of every type in insert: the bytes as they are, the statement's
// delimiters and quotes inside them included; a positional and a named
// insert store the same bytes, binary fields too.
TEST_F(ApiTest, InsertParametersOfEveryType) {
    ApiPaths paths("sql-insert-params");
    ODK_DataBase db;
    db.Create(paths.c_str());
    db.SqlExecute(
        "create table p (bo Boolean, by Byte, sh Short, us UShort, me Medium, um UMedium, lo Long, ul ULong, "
        "ll LLong, ull ULLong, fl Float, do Double, da Date, ti Time, dt DateTime, st String(30), vc VarChar(30), "
        "fb FixedBinary(8), vb VarBinary(8), bl BLOB, tx Text)");
    // One value for each column in table order, so values[i] belongs to field i + 1. Strings with
    // NULs are given their length, as in ("\0\1'\\\0", 5) for the bytes 0, 1, quote, backslash, 0.
    // That value is shorter than the FixedBinary(8) it goes into and is expected back with its
    // five bytes, not filled up to eight.
    const std::vector<std::string> values = {
        "1",          "200",        "-300",       "60000",      "-70000",       "70000",   "-5",
        "4000000000", "-9000000000", "18000000000", "1.5",      "-2.25",        "03/04/2021", "10:11:12",
        "03/04/2021 10:11:12", "a'b\"c\\,):;", "x, y) ('z'", std::string("\0\1'\\\0", 5), std::string("b\0\"", 3),
        std::string("\0blob\xff", 6), "text 'quoted' \\ too"};
    Parameters p(values);
    std::string positional = "insert into p values (";
    std::string named = "insert into p (";
    std::string markers;
    ODK_BaseObject* object = db.FindBaseObject("p");
    // Stops the test if columns and values get out of step, since the loop below looks fields up
    // by the index of the value.
    ASSERT_EQ(object->GetFieldCount(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string marker = ":" + std::to_string(i + 1);
        // Builds both statements in one pass. For three columns the positional one reads ":1, :2,
        // :3" and the named one ":1,:2,:3", so markers are tried with and without a blank after
        // the comma.
        positional += (i ? ", " : "") + marker;
        named += std::string(i ? ", " : "") + object->GetField(uint32_t(i + 1))->GetNameText();
        markers += (i ? "," : "") + marker;
    }
    positional += ")";
    named += ") values (" + markers + ")";
    uint32_t rows = 0;
    db.SqlExecute(positional.c_str(), &rows, &p.list);
    EXPECT_EQ(rows, 1u);
    // The same list is used a second time, so SqlExecute may neither consume nor change the
    // parameters.
    db.SqlExecute(named.c_str(), &rows, &p.list);
    ASSERT_EQ(object->GetRecordCount(), 2u);
    // Reads a field in the way that loses nothing for its type: blobs and texts by size and
    // ReadData, binary fields by length and GetData, the rest through GetString. It moves the
    // table to the record asked for.
    auto valueOf = [&](uint32_t record, uint32_t i) {
        EXPECT_TRUE(object->GoToRecord(record));
        ODK_Field* f = object->GetField(i);
        if (auto* blob = dynamic_cast<ODK_BLOB*>(f)) {
            std::string bytes(blob->GetDataSize(), '\0');
            blob->ReadData(bytes.data(), uint32_t(bytes.size()));
            return bytes;
        }
        // The two binary types are separate classes, so one of the casts gives null, and that
        // decides whose length and data are read.
        if (f->GetType() == fbl::kTypeFixedBinary || f->GetType() == fbl::kTypeVarBinary) {
            auto* binary = dynamic_cast<ODK_BinaryValue<24>*>(f);
            auto* varBinary = dynamic_cast<ODK_BinaryValue<25>*>(f);
            std::string bytes(binary ? binary->GetDataLength() : varBinary->GetDataLength(), '\0');
            if (binary) binary->GetData(bytes.data(), uint32_t(bytes.size()));
            else varBinary->GetData(bytes.data(), uint32_t(bytes.size()));
            return bytes;
        }
        FBL_String text;
        f->GetString(text);
        return Text(text);
    };
    for (uint32_t i = 1; i <= values.size(); ++i) {
        const std::string name = object->GetField(i)->GetNameText();
        // Both records must agree in all fields. Only the types named below are also held against
        // the bytes given, because GetString may write a date or a float in another form than it
        // was entered.
        EXPECT_EQ(valueOf(1, i), valueOf(2, i)) << name;
        if (name == "st" || name == "vc" || name == "fb" || name == "vb" || name == "bl" || name == "tx" || name == "lo" ||
            name == "ull") {
            EXPECT_EQ(valueOf(1, i), values[i - 1]) << name;
        }
    }
    db.Close();
}

// ---------------------------------------------------------------- create, alter, drop

TEST_F(ApiTest, CreateWithEveryOption) {
    SqlDb d("sql-create");
    d.Run("create table w ("
          "s String(20, ASCII) not null unique, "
          "v VarChar(100) null indexed words, "
          "c Long compressed indexed, "
          "m Long method(c * (2 + 1)), "
          "p ObjectPtr references u on delete cascade, "
          "q ObjectPtr references u on delete restrict, "
          "r ObjectPtr references u on delete set null, "
          "o ObjectPtr references t)");
    ODK_BaseObject* w = d.db.FindBaseObject("w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->GetFieldCount(), 8u);
    auto* s = dynamic_cast<ODK_String*>(w->FindField("s"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetMaxLength(), 20u);
    EXPECT_STREQ(s->GetLanguage(), "ASCII");
    const uint16_t sFlags = s->GetFlags();
    EXPECT_TRUE(sFlags & fbl::kFieldUnique);
    // "not null" takes the nullable flag away, and "null" on v sets it.
    EXPECT_FALSE(sFlags & fbl::kFieldNullable);
    const uint16_t vFlags = w->FindField("v")->GetFlags();
    EXPECT_TRUE(vFlags & fbl::kFieldNullable);
    EXPECT_TRUE(vFlags & fbl::kFieldIndexed);
    // "indexed words" sets two flags, the index itself and the one for words.
    EXPECT_TRUE(vFlags & fbl::kFieldByWords);
    EXPECT_TRUE(w->FindField("c")->GetFlags() & fbl::kFieldCompressed);
    // The outer parentheses belong to the statement and are not stored. The inner pair has to be
    // counted: ending at the first ")" would leave "c * (2 + 1".
    EXPECT_STREQ(w->FindField("m")->GetMethodText(), "c * (2 + 1)");
    // The expected deletion control of each pointer: cascade is 1, restrict 2, set null 0. o has
    // no "on delete" and gets 0 too, so set null is the default.
    const struct {
        const char* name;
        const char* target;
        uint8_t control;
    } pointers[] = {{"p", "u", 1}, {"q", "u", 2}, {"r", "u", 0}, {"o", "t", 0}};
    for (const auto& c : pointers) {
        auto* p = dynamic_cast<ODK_ObjectPtr*>(w->FindField(c.name));
        ASSERT_NE(p, nullptr) << c.name;
        ASSERT_NE(p->GetTarget(), nullptr) << c.name;
        EXPECT_STREQ(p->GetTarget()->GetName(), c.target) << c.name;
        EXPECT_EQ(p->GetDeletionControl(), c.control) << c.name;
    }
    // The schema is stored: a reopen finds the table and its fields.
    d.db.Close();
    d.db.Open(d.paths.c_str());
    // The pointer from before the Close is not used again; the table is looked up afresh.
    w = d.db.FindBaseObject("w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetFieldCount(), 8u);
}

TEST_F(ApiTest, CreateRefusals) {
    SqlDb d("sql-create-refused");
    // Columns are parsed before the table is made.
    EXPECT_EQ(CodeOf([&] { d.Run("create table v (a Long b Long)"); }), fbl::kExpectedComma);
    EXPECT_EQ(d.db.FindBaseObject("v"), nullptr);
    // A second table of a name in use, in any case.
    EXPECT_EQ(CodeOf([&] { d.Run("create table T (z Long)"); }), fbl::kBaseObjectError);
    // "T" finds the existing t, so the count stays at two.
    EXPECT_EQ(d.db.GetBaseObjectCount(), 2u);
    // A named pointer target that does not exist: the columns before it stay.
    EXPECT_EQ(CodeOf([&] { d.Run("create table v (a Long, p ObjectPtr references nowhere)"); }), fbl::kTableNotFound);
    // Unlike a syntax error, a missing target is noticed while the fields are being added. By then
    // v exists and has its first column a, and neither is taken back.
    ASSERT_NE(d.db.FindBaseObject("v"), nullptr);
    EXPECT_EQ(d.db.FindBaseObject("v")->GetFieldCount(), 1u);
    // A table without columns.
    d.Run("create table bare");
    EXPECT_EQ(d.db.FindBaseObject("bare")->GetFieldCount(), 0u);
}

TEST_F(ApiTest, CreateOnAReadOnlyDatabaseIsRefused) {
    ApiPaths paths("sql-create-ro");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        db.Close();
    }
    // The database is closed before its files are locked and opened again after, so that Open
    // finds them locked and comes up read-only. The assert below makes sure of that, or the
    // refusal would prove nothing.
    paths.Lock(true);
    ODK_DataBase db;
    db.Open(paths.c_str());
    ASSERT_TRUE(db.IsReadOnly());
    EXPECT_EQ(CodeOf([&] { db.SqlExecute("create table t (a Long)"); }), kFBL_NoWritePermission);
    EXPECT_EQ(db.GetBaseObjectCount(), 0u);
    db.Close();
    paths.Lock(false);
}

TEST_F(ApiTest, AlterAddsAndDropsAndDropRemovesTables) {
    SqlDb d("sql-alter");
    d.Run("alter table t add n Double not null");
    ASSERT_NE(d.t->FindField("n"), nullptr);
    EXPECT_EQ(d.t->FindField("n")->GetType(), fbl::kTypeDouble);
    // Four columns from SqlDb and the new one. d.t is still good after the alter, which changes
    // the table in place.
    EXPECT_EQ(d.t->GetFieldCount(), 5u);
    d.Run("alter table t drop a");
    EXPECT_EQ(d.t->FindField("a"), nullptr);
    EXPECT_EQ(d.t->GetFieldCount(), 4u);
    // A name that finds nothing changes nothing.
    d.Run("drop table nowhere");
    EXPECT_EQ(d.db.GetBaseObjectCount(), 2u);
    // Table names are found without regard to case, so this drops u.
    d.Run("drop table U");
    EXPECT_EQ(d.db.FindBaseObject("u"), nullptr);
    d.db.Close();
    d.db.Open(d.paths.c_str());
    EXPECT_EQ(d.db.GetBaseObjectCount(), 1u);
    // The reopen made new objects, so the shared pointer is set again before it is used. The
    // fields found through it come from the stored schema.
    d.t = d.db.FindBaseObject("t");
    EXPECT_NE(d.t->FindField("n"), nullptr);
    EXPECT_EQ(d.t->FindField("a"), nullptr);
}

// ---------------------------------------------------------------- convert and maintenance

TEST_F(ApiTest, ConvertTurnsAKeyRelationIntoPointers) {
    ApiPaths paths("sql-convert");
    ODK_DataBase db;
    db.Create(paths.c_str());
    db.SqlExecute("create table B (k Long)");
    // B has to exist first, because A's pointer names it as its target.
    db.SqlExecute("create table A (k Long, p ObjectPtr references B)");
    for (int k : {10, 20, 30}) db.SqlExecute(("insert into B values (" + std::to_string(k) + ")").c_str());
    for (int k : {30, 10, 40}) db.SqlExecute(("insert into A (k) values (" + std::to_string(k) + ")").c_str());
    // The pointer field given with its table must name A.
    EXPECT_EQ(CodeOf([&] { db.SqlExecute("convert rdblink A.k = B.k into B.p"); }), fbl::kTableNotFound);
    db.SqlExecute("convert rdblink A.k = B.k into A.p");
    ODK_BaseObject* a = db.FindBaseObject("A");
    auto* p = dynamic_cast<ODK_ObjectPtr*>(a->FindField("p"));
    // Each key of A is replaced by the number of the B record with that key. B holds 10, 20, 30 in
    // records 1 to 3, so 30 gives 3, 10 gives 1, and 40, which B does not have, gives 0.
    const uint32_t expected[] = {3, 1, 0};
    for (uint32_t r = 1; r <= 3; ++r) {
        ASSERT_TRUE(a->GoToRecord(r));
        EXPECT_EQ(p->GetValue(), expected[r - 1]) << r;
    }
    db.Close();
}

TEST_F(ApiTest, MaintenanceVerbsKeepTheData) {
    SqlDb d("sql-maintain");
    d.Run("alter table t add i Long indexed");
    // i is 5 in all twenty records while a counts from 0 to 19, so one index lookup must find them
    // all and a still tells them apart.
    for (int i = 0; i < 20; ++i) d.Run(("insert into t (a, i, s) values (" + std::to_string(i) + ", 5, 'v')").c_str());
    // Words after "compact" are ignored rather than refused. The last statement repeats the field
    // reindex in upper case and with bracketed names.
    for (const char* statement : {"reindex database", "reindex table t", "reindex field t.i", "compact",
                                  "compact whatever follows", "defragment", "REINDEX FIELD [t].[i]"})
        EXPECT_EQ(CodeOf([&] { d.Run(statement); }), 0) << statement;
    EXPECT_EQ(d.t->GetRecordCount(), 20u);
    // Record 20 was inserted with a = 19. It keeps its number and value through the compacting and
    // the rebuilt indexes.
    EXPECT_EQ(d.Value("a", 20), "19");
    ODK_Field* i = d.t->FindField("i");
    // FindValue takes the address of a value in the field's own type, so a Long needs a 32-bit
    // integer here.
    const int32_t five = 5;
    FBL_BitSet* found = i->FindValue(&five);
    ASSERT_NE(found, nullptr);
    uint32_t count = 0;
    // Bit r stands for record r. An entry lost from the rebuilt index would leave the count below
    // 20.
    for (uint32_t r = 1; r <= 20; ++r) count += found->Include(r) ? 1 : 0;
    EXPECT_EQ(count, 20u);
    // The set returned by FindValue belongs to the caller.
    delete found;
    EXPECT_EQ(CodeOf([&] { d.Run("reindex field t.nope"); }), fbl::kSqlFieldNotFound);
}

std::string ReportPath() { return PathIn("Diagnose report.txt"); }

std::string ReadReport() {
    const std::vector<uint8_t> bytes = DiskBytes(ReportPath());
    return std::string(bytes.begin(), bytes.end());
}

// The report: the verdict, an empty line, then the findings, and nothing of
// what the file held before.
TEST_F(ApiTest, DiagnoseWritesTheReportFresh) {
    SqlDb d("sql-diagnose");
    d.Run("insert into t values (1, 'a')");
    // Far longer than the report: if the file were written over without being cut first, Zs would
    // be left after the new text.
    PutDiskBytes(ReportPath(), std::vector<uint8_t>(5000, 'Z'));
    d.Run("diagnose field t.a");
    FBL_String findings("");
    // Runs the engine's own diagnosis of the same field to get the expected findings, so the test
    // does not depend on their wording. It has to succeed, because the report is expected to open
    // with the good verdict.
    ASSERT_TRUE(d.t->FindField("a")->RequireEngineField().Diagnose(&findings, true));
    const std::string report = ReadReport();
    EXPECT_EQ(report, "All right!\n\n" + Text(findings));
    EXPECT_EQ(report.find('Z'), std::string::npos);
    d.Run("diagnose table T");
    FBL_String tableFindings("");
    ASSERT_TRUE(d.t->GetBaseObject()->Diagnose(&tableFindings, true));
    EXPECT_EQ(ReadReport(), "All right!\n\n" + Text(tableFindings));
    d.Run("diagnose database");
    // rfind from position 0 gives 0 only if the report starts with this text. For the whole
    // database just the verdict and the empty line are checked.
    EXPECT_EQ(ReadReport().rfind("All right!\n\n", 0), 0u);
    unlink(ReportPath().c_str());
}

// ---------------------------------------------------------------- update, delete, insert with select

// Four records of t: a = 1..4, s = "v1".."v4".
void FillFour(SqlDb& d) {
    // On an empty new table record i gets a = i, so the tests can work out from a condition which
    // record numbers it selects.
    for (int i = 1; i <= 4; ++i)
        d.Run(("insert into t (a, s) values (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')").c_str());
}

TEST_F(ApiTest, UpdateChangesTheSelectedRecords) {
    SqlDb d("sql-update");
    // An empty table: nothing to change, no cursor left.
    EXPECT_EQ(d.Run("update t set a = 9"), 0u);
    EXPECT_EQ(d.db.GetCursorCount(), 0u);
    FillFour(d);
    // Selects records 3 and 4. Their new value 7 still meets a >= 3, so a count of 2 also shows
    // that no record is taken again after its change.
    EXPECT_EQ(d.Run("update t set s = 'w', a = 7 where a >= 3"), 2u);
    EXPECT_EQ(d.Value("a", 2), "2");
    EXPECT_EQ(d.Value("s", 2), "v2");
    EXPECT_EQ(d.Value("a", 3), "7");
    EXPECT_EQ(d.Value("s", 4), "w");
    // Without where: every record.
    EXPECT_EQ(d.Run("update t set s = 'all'"), 4u);
    for (uint32_t r = 1; r <= 4; ++r) EXPECT_EQ(d.Value("s", r), "all");
    // NULL sets NULL, a quoted 'NULL' is text.
    EXPECT_EQ(d.Run("update t set s = NULL, x = NULL where a = 1"), 1u);
    ASSERT_TRUE(d.t->GoToRecord(1));
    // IsNull is asked, since the text of a NULL would not tell it from an empty string.
    EXPECT_TRUE(d.t->FindField("s")->IsNull());
    EXPECT_EQ(d.Run("update t set s = 'NULL' where a = 2"), 1u);
    EXPECT_EQ(d.Value("s", 2), "NULL");
    EXPECT_EQ(d.db.GetCursorCount(), 0u);
}

// Parameters of every kind of value in the set and in the where: quotes,
// backslashes and the statement's delimiters are bytes of the value.
TEST_F(ApiTest, UpdateAndDeleteWithParameters) {
    SqlDb d("sql-params");
    const std::vector<std::string> texts = {"it's", "back\\slash\\", "a,b);:1 where", "\"q\"", "plain"};
    for (const std::string& text : texts) {
        Parameters p({text});
        // One parameter fills two columns, and the row count is left out with a null pointer.
        d.db.SqlExecute("insert into t (s, x) values (:1, :1)", nullptr, &p.list);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        Parameters p({texts[i], std::to_string(100 + i)});
        uint32_t rows = 0;
        // ":1" is used in the set and in the where. The set needs the plain bytes and the where
        // needs them quoted, so both paths are tried with the same value. Writing s back unchanged
        // lets the delete loop below find it again.
        d.db.SqlExecute("update t set a = :2, s = :1 where s = :1", &rows, &p.list);
        // The texts all differ, so one row is right. A value that broke out of its quotes would
        // change the condition and with it the count or the record hit.
        EXPECT_EQ(rows, 1u) << texts[i];
        EXPECT_EQ(d.Value("a", uint32_t(i + 1)), std::to_string(100 + i)) << texts[i];
        EXPECT_EQ(d.Value("s", uint32_t(i + 1)), texts[i]) << texts[i];
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        Parameters p({texts[i]});
        uint32_t rows = 0;
        d.db.SqlExecute("delete from t where s = :1", &rows, &p.list);
        EXPECT_EQ(rows, 1u) << texts[i];
        // Five records at the start and one fewer each time: after the first delete, with i = 0,
        // four are left.
        EXPECT_EQ(d.t->GetRecordCount(), texts.size() - i - 1) << texts[i];
    }
    EXPECT_EQ(d.db.GetCursorCount(), 0u);
}

TEST_F(ApiTest, DeleteReportsWhatItDeleted) {
    SqlDb d("sql-delete");
    EXPECT_EQ(d.Run("delete from t"), 0u);
    FillFour(d);
    EXPECT_EQ(d.Run("delete from t where a = 9"), 0u);
    EXPECT_EQ(d.Run("delete from t where a < 3"), 2u);
    EXPECT_EQ(d.t->GetRecordCount(), 2u);
    // Deleting 1 and 2 does not renumber the rest: record 3 is still found under its own number.
    EXPECT_FALSE(d.t->IsRecordAlive(1));
    EXPECT_TRUE(d.t->IsRecordAlive(3));
    EXPECT_EQ(d.Run("DELETE FROM T;"), 2u);
    EXPECT_EQ(d.t->GetRecordCount(), 0u);
    EXPECT_EQ(d.db.GetCursorCount(), 0u);
}

TEST_F(ApiTest, InsertWithSelectCopiesTheRows) {
    SqlDb d("sql-insert-select");
    FillFour(d);
    // The source column a goes into k by position, for the three records with a of 2, 3 and 4.
    EXPECT_EQ(d.Run("insert into u (k) select a from t where a > 1"), 3u);
    ODK_BaseObject* u = d.db.FindBaseObject("u");
    ASSERT_EQ(u->GetRecordCount(), 3u);
    // A second copy: rows out counts what this statement added.
    EXPECT_EQ(d.Run("insert into u (k) select a from t where a = 4"), 1u);
    EXPECT_EQ(u->GetRecordCount(), 4u);
    // Two selected columns against one named column is an error, found before the first row is
    // copied, as the unchanged count below shows.
    EXPECT_EQ(CodeOf([&] { d.Run("insert into u (k) select a, s from t"); }), fbl::kMissingFieldValues);
    EXPECT_EQ(u->GetRecordCount(), 4u);
    EXPECT_EQ(d.db.GetCursorCount(), 0u);
}

// A change the database refuses is an error, never a count.
TEST_F(ApiTest, ChangesOnAReadOnlyDatabaseAreRefused) {
    ApiPaths paths("sql-changes-ro");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        // The table and its record are made while the database can still be written; it is opened
        // read-only afterwards.
        db.SqlExecute("create table t (a Long)");
        db.SqlExecute("insert into t values (1)");
        db.Close();
    }
    paths.Lock(true);
    ODK_DataBase db;
    db.Open(paths.c_str());
    ASSERT_TRUE(db.IsReadOnly());
    for (const char* statement : {"insert into t values (2)", "update t set a = 3", "delete from t",
                                  "insert into t (a) select a from t", "alter table t add b Long", "drop table t"}) {
        uint32_t rows = 77;
        // Asks just for some error, not for a certain code, as these statements reach the refusal
        // by different ways.
        EXPECT_NE(CodeOf([&] { db.SqlExecute(statement, &rows); }), 0) << statement;
        EXPECT_EQ(rows, 77u) << statement;
    }
    ODK_BaseObject* t = db.FindBaseObject("t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetRecordCount(), 1u);
    ASSERT_TRUE(t->GoToRecord(1));
    FBL_String a;
    t->FindField("a")->GetString(a);
    // The record is not merely still there but still holds 1, so the refused update left no trace
    // in it.
    EXPECT_EQ(Text(a), "1");
    EXPECT_EQ(db.GetCursorCount(), 0u);
    db.Close();
    paths.Lock(false);
}

// The cursors a statement opens go also when it fails after opening them.
TEST_F(ApiTest, CursorsGoWhenAStatementFails) {
    SqlDb d("sql-cursor-errors");
    FillFour(d);
    // The failures differ in where they occur: an unknown field in the where, an unknown column to
    // set, an unknown table, a column count that does not fit the select, and an unknown target
    // column beside a valid select.
    const CodeCase cases[] = {
        {"update t set a = 1 where t.nope = 2", fbl::kSqlFieldNotFound},
        {"update t set nope = 1", fbl::kSqlFieldNotFound},
        {"delete from nowhere", fbl::kTableNotFound},
        {"insert into u (k) select a, s from t", fbl::kMissingFieldValues},
        {"insert into u (nope) select a from t", fbl::kSqlFieldNotFound},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(CodeOf([&] { d.Run(c.statement); }), c.code) << c.statement;
        // Checked after each statement, so a cursor left open is reported with the statement that
        // left it.
        EXPECT_EQ(d.db.GetCursorCount(), 0u) << c.statement;
    }
    EXPECT_EQ(d.t->GetRecordCount(), 4u);
    EXPECT_EQ(d.Value("a", 1), "1");
}

// ---------------------------------------------------------------- the command

class SqlExecuteCommand : public ScriptTest {};

TEST_F(SqlExecuteCommand, CreatesATableAndInsertsThroughTheHost) {
    ApiPaths paths("sql-command");
    // A step holds the command with its arguments, the expected answer and, where given, a name
    // for keeping that answer. "*" takes any answer, and "{db}" puts a kept one into a later step,
    // so the order matters. The answer to a statement is its row count, 0 for create. Errors come
    // as "ERROR" with the code: 603 where the direct tests expect kSqlFieldNotFound, 604 for
    // kSyntaxError. The session goes on after them, and the record counts in between show that the
    // failed statements changed nothing.
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", paths.path, "0"}, "*", "db"},
        {{"DATABASE_SQLEXECUTE", "{db}", "create table people (name String(30) not null, age Long)"}, "0"},
        {{"DATABASE_SQLEXECUTE", "{db}", "insert into people values ('Ann', 31)"}, "1"},
        {{"DATABASE_SQLEXECUTE", "{db}", "insert into people (age, name) values (7, 'it\\'s me')"}, "1"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "people"}, "*", "bo"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "2"},
        {{"DATABASE_SQLEXECUTE", "{db}", "insert into people (nope) values (1)"}, "ERROR 603"},
        {{"DATABASE_SQLEXECUTE", "{db}", "delete from people wher age = 7"}, "ERROR 604"},
        {{"DATABASE_SQLEXECUTE", "{db}", "update people set age = 8 where name = 'Ann'"}, "1"},
        {{"DATABASE_SQLEXECUTE", "{db}", "delete from people where age = 8"}, "1"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "1"},
        {{"DATABASE_SQLEXECUTE", "{db}", "delete from people"}, "1"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "0"},
        {{"DATABASE_SQLEXECUTE", "{db}", "nonsense"}, "ERROR 604"},
        {{"DATABASE_SQLEXECUTE", "{db}"}, "ERROR 310"},
        {{"DATABASE_CLOSE", "{db}"}, ""},
    });
}

} // namespace
