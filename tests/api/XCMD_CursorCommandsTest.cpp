// The SELECT and CURSOR_ commands through the stand-in host: results pinned
// command by command, records added and read back as delimited text (values
// holding delimiters or quotes round-trip), bad cursor references, and the
// record text's quoting rule on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/XCMD_CursorCommands.h"
#include "core/FBL_ByteOrder.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"
#include "tests/support/TempFolder.h"

namespace {

// The writer's form and the reader's reading of single values.
TEST(RecordText, QuotesWhatHoldsADelimiterAndReadsItBack) {
    const struct {
        const char* value;
        const char* written;
    } rows[] = {
        {"plain", "plain"},
        {"", ""},
        {"a\tb", "\"a\tb\""},
        {"two\nlines", "\"two\nlines\""},
        {"\"starts", "\"\"\"starts\""},
        {"mid\"dle", "mid\"dle"}, // a quote inside alone is no reason
        {"\"", "\"\"\"\""},
        {"t\t\"q\"", "\"t\t\"\"q\"\"\""},
        {"\r", "\r"}, // CR is no delimiter here
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        const std::string written = xcmd::QuoteRecordValue(r.value, '\t', '\n');
        EXPECT_EQ(written, r.written);
        const std::string data = written + "\tnext";
        size_t at = 0;
        EXPECT_EQ(xcmd::ReadRecordValue(data.data(), data.size(), &at, '\t', '\n'), r.value);
        EXPECT_EQ(at, written.size());
    }
    // Delimiters of code 0 never match.
    EXPECT_EQ(xcmd::QuoteRecordValue("a\tb", 0, 0), "a\tb");
}

TEST(RecordText, ReadsWhatNoWriterWrites) {
    const struct {
        const char* data;
        const char* value;
        size_t at;
    } rows[] = {
        {"\"ab\"cd\tx", "abcd", 6}, // text after the closing quote is kept
        {"\"open", "open", 5},      // no closing quote: to the end
        {"\"a\nb\"\n", "a\nb", 5},
        {"x\ny", "x", 1},
        {"\t", "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.data);
        size_t at = 0;
        const std::string data = r.data;
        EXPECT_EQ(xcmd::ReadRecordValue(data.data(), data.size(), &at, '\t', '\n'), r.value);
        EXPECT_EQ(at, r.at);
    }
}

using fbl_test::Step;

// A database with Person (name String 40, age Long) and a select-all cursor.
class CursorCommandsTest : public fbl_test::ScriptTest {
protected:
    fbl_test::ApiPaths db1{"cmd_cursor"};

    void SetUp() override {
        saved["path"] = db1.path;
        RunSteps({
            {{"INIT"}, ""},
            {{"DATABASE_CREATE", "{path}"}, "*", "db"},
            {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Person"}, "*", "bo"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "name", "String", "40"}, "*"},
            {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "age", "Long"}, "*"},
            {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person"}, "*", "all"},
        });
    }
};

TEST_F(CursorCommandsTest, AddAndReadRecordsAsText) {
    RunSteps({
        {{"CURSOR_GETFIELDCOUNT", "{all}"}, "2"},
        {{"CURSOR_GETRECORDCOUNT", "{all}"}, "0"},
        {{"CURSOR_GETRECORDS", "{all}"}, ""},
        // Three values for two fields: the third begins the next record.
        {{"CURSOR_ADDRECORDS", "{all}", "Ada\t36\tBob\n"}, "TRUE"},
        // A record delimiter right after a value leaves the rest blank.
        {{"CURSOR_ADDRECORDS", "{all}", "Cy\nDee\t29"}, "TRUE"},
        // With argument 2 CURSOR_ADDRECORD is CURSOR_ADDRECORDS.
        {{"CURSOR_ADDRECORD", "{all}", "Eve;50|Fay;51", ";", "|"}, "TRUE"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "6"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person ORDER BY name"}, "*", "c"},
        {{"CURSOR_GETRECORDS", "{c}"}, "Ada\t36\nBob\t0\nCy\t0\nDee\t29\nEve\t50\nFay\t51"},
        {{"CURSOR_GETRECORDS", "{c}", "2", "2"}, "Bob\t0\nCy\t0"}, // a blank Long is 0
        {{"CURSOR_GETRECORDS", "{c}", "5", "", ",", ";"}, "Eve,50;Fay,51"},
        {{"CURSOR_GETRECORDS", "{c}", "1", "0"}, ""},
        {{"CURSOR_GETRECORDS", "{c}", "7"}, ""},
        {{"CURSOR_GETRECORDS", "{c}", "0"}, ""},
        // The select-and-write command; the cursor goes with it.
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name FROM Person WHERE age > 30 ORDER BY age DESC"},
         "Fay\nEve\nAda"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name, age FROM Person ORDER BY name", "2", "1", "/"},
         "Bob/0"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name FROM Nowhere"}, "ERROR*"},
        {{"DATABASE_SQLSELECTRECORDS", "nosuchdb", "SELECT name FROM Person"}, "ERROR 510"},
    });
}

// Every value comes back from CURSOR_GETRECORDS as CURSOR_ADDRECORDS took
// it, delimiters and quotes inside included, and that text adds the same
// records again.
TEST_F(CursorCommandsTest, RecordTextRoundTripsEveryValue) {
    const std::string data = "\"a\tb\"\t1\n\"two\nlines\"\t2\n\"\"\"quoted\"\"\"\t3\nmid\"quote\t4\n\"\"\"\"\t5";
    saved["data"] = data;
    RunSteps({
        {{"CURSOR_ADDRECORDS", "{all}", "{data}"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person ORDER BY age"}, "*", "c"},
        {{"CURSOR_GETRECORDS", "{c}"}, data, "text"},
        {{"CURSOR_GOTORECORD", "{c}", "3"}, "TRUE"},
        {{"CURSOR_GETFIELD", "{c}", "name"}, "\"quoted\""},
        {{"CURSOR_GETRECORD", "{c}", "1"}, "\"a\tb\"\t1"},
        {{"CURSOR_GETRECORD", "{c}", "1", ","}, "a\tb,1"},
        {{"CURSOR_DELETEALLRECORDS", "{c}"}, "TRUE"},
        {{"CURSOR_ADDRECORDS", "{all}", "{text}"}, "TRUE"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name, age FROM Person ORDER BY age"}, data},
    });
}

// A result written by CURSOR_EXPORTASCII and read by CURSOR_IMPORTASCII
// into an emptied table gives the same records, for values holding either
// delimiter, quotes, CR, LF and commas, in plain and in comma mode.
TEST_F(CursorCommandsTest, TextExportAndImportRoundTrip) {
    const std::string data =
        "\"a\tb\"\t1\n\"two\nlines\"\t2\n\"\"\"quoted\"\"\"\t3\nmid\"quote\t4\n\"\"\"\"\t5\n"
        "c,d\t6\n\"\"\"e\"\",f\"\t7\ncr\rhere\t8\n\"\"\"\"\"\"\t9";
    saved["data"] = data;
    const struct {
        const char* field;
        const char* record;
    } modes[] = {{"\t", "\r"}, {",", "\n"}, {";", "|"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.field);
        saved["f"] = m.field;
        saved["r"] = m.record;
        RunSteps({
            {{"CURSOR_ADDRECORDS", "{all}", "{data}"}, "TRUE"},
            {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person ORDER BY age"}, "*", "out"},
            {{"CURSOR_EXPORTASCII", "{out}", "{path}.txt", "{f}", "{r}"}, ""},
            {{"CURSOR_DELETEALLRECORDS", "{out}"}, "TRUE"},
            {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "0"},
            {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person"}, "*", "in"},
            {{"CURSOR_IMPORTASCII", "{in}", "{path}.txt", "{f}", "{r}"}, ""},
            // The imported records are rows of the importing cursor too.
            {{"CURSOR_GETRECORDCOUNT", "{in}"}, "9"},
            {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name, age FROM Person ORDER BY age"}, data},
            {{"CURSOR_DELETEALLRECORDS", "{in}"}, "TRUE"},
        });
    }
}

// The file holds the cursor's rows in its order and its columns in its
// order; comma mode quotes every value, a NULL one included.
TEST_F(CursorCommandsTest, TextExportWritesTheCursorsOrder) {
    const std::string file = db1.path + ".txt";
    saved["file"] = file;
    const struct {
        const char* sql;
        const char* field;
        const char* text;
    } rows[] = {
        {"SELECT age, name FROM Person ORDER BY age DESC", ",", "\"41\",\"Bob,2\"\r\"36\",\"\"\"Ada\"\r"},
        {"SELECT name FROM Person WHERE age = 41", "\t", "Bob,2\r"},
        {"SELECT age, name FROM Person ORDER BY name", "\t", "36\t\"\"\"Ada\"\r41\tBob,2\r"},
        {"SELECT age, COUNT(*) FROM Person GROUP BY age", ";", "36;1\r41;1\r"},
        {"SELECT name FROM Person WHERE age = 99", "\t", ""},
    };
    RunSteps({{{"CURSOR_ADDRECORDS", "{all}", "\"\"\"Ada\"\t36\nBob,2\t41"}, "TRUE"}});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sql);
        saved["sql"] = r.sql;
        saved["fd"] = r.field;
        RunSteps({
            {{"DATABASE_SQLSELECT", "{db}", "{sql}"}, "*", "c"},
            {{"CURSOR_GOTORECORD", "{c}", "1"}, "*"},
            {{"CURSOR_EXPORTASCII", "{c}", "{file}", "{fd}"}, ""},
        });
        const std::vector<uint8_t> bytes = fbl_test::DiskBytes(file);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.text);
    }
}

TEST_F(CursorCommandsTest, MovesAndFields) {
    RunSteps({
        {{"CURSOR_ADDRECORDS", "{all}", "Ada\t36\nBob\t41\nCy\t36"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person WHERE age = 36 ORDER BY name"}, "*", "c"},
        {{"CURSOR_GETRECORDCOUNT", "{c}"}, "2"},
        {{"CURSOR_GETPOSITION", "{c}"}, "1"},
        {{"CURSOR_GETFIELD", "{c}", "name"}, "Ada"},
        {{"CURSOR_NEXTRECORD", "{c}"}, "TRUE"},
        {{"CURSOR_GETFIELD", "{c}", "2"}, "36"},
        {{"CURSOR_GETRECORD", "{c}"}, "Cy\t36"},
        {{"CURSOR_NEXTRECORD", "{c}"}, "FALSE"}, // on the last row: no error
        {{"CURSOR_PREVRECORD", "{c}"}, "TRUE"},
        {{"CURSOR_GETPOSITION", "{c}"}, "1"},
        {{"CURSOR_LASTRECORD", "{c}"}, "TRUE"},
        {{"CURSOR_GETPOSITION", "{c}"}, "2"},
        {{"CURSOR_FIRSTRECORD", "{c}"}, "TRUE"},
        {{"CURSOR_GOTORECORD", "{c}", "2"}, "TRUE"},
        {{"CURSOR_GOTORECORD", "{c}", "3"}, "FALSE"},
        {{"CURSOR_GOTORECORD", "{c}", "-1"}, "FALSE"},
        {{"CURSOR_GETRECORD", "{c}", "9"}, "ERROR 362"},
        {{"CURSOR_GETRECORD", "{c}", "1", ";"}, "Ada;36"},
        {{"CURSOR_GETFIELDNAME", "{c}", "1"}, "name"},
        {{"CURSOR_GETFIELDNAME", "{c}", "2"}, "age"},
        {{"CURSOR_GETFIELDNAME", "{c}", "0"}, "ERROR 525"},
        {{"CURSOR_GETFIELDNAME", "{c}", "3"}, "ERROR 525"},
        {{"CURSOR_GETFIELDNAME", "{c}", "65537"}, "ERROR 525"},
        {{"CURSOR_GETFIELD", "{c}", "AGE"}, "36"},
        {{"CURSOR_GETFIELD", "{c}", "height"}, "ERROR 525"},
        {{"CURSOR_GETFIELD", "{c}", "3"}, "ERROR 525"},
        {{"CURSOR_GETFIELD", "{c}", ""}, "ERROR 525"},
        // The field reference works with the field commands, on the row.
        {{"CURSOR_GETFIELDREF", "{c}", "name"}, "*", "f"},
        {{"FIELD_GETVALUE", "{f}"}, "Ada"},
        {{"FIELD_GETNAME", "{f}"}, "name"},
        {{"CURSOR_NEXTRECORD", "{c}"}, "TRUE"},
        {{"FIELD_GETVALUE", "{f}"}, "Cy"},
        {{"CURSOR_GETSQLSTRING", "{c}"}, "SELECT name, age FROM Person WHERE age = 36 ORDER BY name"},
        {{"CURSOR_GETDATABASE", "{c}"}, "*"},
        // The picture commands ask for a Picture field first.
        {{"CURSOR_GETPICTURE", "{c}", "name"}, "ERROR 310"},
        {{"CURSOR_SETPICTURE", "{c}", "age", "1"}, "ERROR 310"},
        {{"CURSOR_GETPICTURE", "{c}", "height"}, "ERROR 525"},
        // A cursor with no row has no record to write.
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name FROM Person WHERE age = 99"}, "*", "none"},
        {{"CURSOR_GETPOSITION", "{none}"}, "0"},
        {{"CURSOR_GETRECORD", "{none}"}, "ERROR 362"},
        {{"CURSOR_FIRSTRECORD", "{none}"}, "FALSE"},
    });
    // The database's name, whatever the platform's path form.
    const std::string name = host.Run({"CURSOR_GETDATABASE", saved["c"]});
    EXPECT_NE(name.find("cmd_cursor"), std::string::npos) << name;
}

TEST_F(CursorCommandsTest, ChangesThroughTheCursor) {
    RunSteps({
        {{"CURSOR_SETBLANK", "{all}"}, ""},
        {{"CURSOR_SETFIELD", "{all}", "name", "Ada"}, ""},
        {{"CURSOR_SETFIELD", "{all}", "2", "36"}, ""},
        {{"CURSOR_ADDRECORD", "{all}"}, "TRUE"},
        {{"CURSOR_SETFIELD", "{all}", "height", "1"}, "ERROR 525"},
        {{"CURSOR_ADDRECORDS", "{all}", "Bob\t41\nCy\t36\nDee\t29"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age FROM Person ORDER BY name"}, "*", "c"},
        {{"CURSOR_GOTORECORD", "{c}", "2"}, "TRUE"},
        {{"CURSOR_SETFIELD", "{c}", "age", "42"}, ""},
        {{"CURSOR_UPDATERECORD", "{c}"}, "TRUE"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name, age FROM Person ORDER BY name"},
         "Ada\t36\nBob\t42\nCy\t36\nDee\t29"},
        // Delete row 4 (Dee), then drop row 1 from the result only.
        {{"CURSOR_DELETERECORD", "{c}", "4"}, "TRUE"},
        {{"CURSOR_DELETERECORD", "{c}", "9"}, "FALSE"},
        {{"CURSOR_DROPRECORD", "{c}", "1"}, ""},
        {{"CURSOR_DROPRECORD", "{c}", "9"}, ""},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "3"},
        {{"CURSOR_GETRECORDS", "{c}"}, "Bob\t42\nCy\t36"},
        // Every record of a result takes the field's new value.
        {{"DATABASE_SQLSELECT", "{db}", "SELECT age FROM Person WHERE age = 36"}, "*", "young"},
        {{"CURSOR_SETFIELD", "{young}", "age", "37"}, ""},
        {{"CURSOR_UPDATEALLRECORDS", "{young}"}, "TRUE"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT name, age FROM Person ORDER BY name"}, "Ada\t37\nBob\t42\nCy\t37"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name FROM Person WHERE age = 37"}, "*", "d"},
        {{"CURSOR_DELETEALLRECORDS", "{d}"}, "TRUE"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "1"},
        // A file that is not there can't be imported; delimiters that can't
        // be told apart are refused before the file is written.
        {{"CURSOR_IMPORTASCII", "{all}", "{path}.missing"}, "ERROR*"},
        {{"CURSOR_EXPORTASCII", "{all}", "{path}.txt", ",", ","}, "ERROR 310"},
        {{"CURSOR_EXPORTASCII", "{all}", "{path}.txt", "\"", "\r"}, "ERROR 310"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "1"},
        {{"CURSOR_EXPORTASCII", "{all}"}, "ERROR 310"},
        {{"CURSOR_ADDRECORDS", "{all}"}, "ERROR 310"},
    });
}

// An aggregate's result is read-only: changes answer FALSE and change
// nothing.
TEST_F(CursorCommandsTest, AggregateResultsAreReadOnly) {
    RunSteps({
        {{"CURSOR_ADDRECORDS", "{all}", "Ada\t36\nBob\t41\nCy\t36"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT age, COUNT(*) FROM Person GROUP BY age"}, "*", "g"},
        {{"CURSOR_GETRECORDS", "{g}"}, "36\t2\n41\t1"},
        {{"CURSOR_ADDRECORD", "{g}"}, "FALSE"},
        {{"CURSOR_ADDRECORDS", "{g}", "1\t2"}, "FALSE"},
        {{"CURSOR_UPDATERECORD", "{g}"}, "FALSE"},
        {{"CURSOR_UPDATEALLRECORDS", "{g}"}, "FALSE"},
        {{"CURSOR_DELETERECORD", "{g}"}, "FALSE"},
        {{"CURSOR_DELETEALLRECORDS", "{g}"}, "FALSE"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "3"},
        {{"DATABASE_SQLSELECTRECORDS", "{db}", "SELECT SUM(age), MIN(name), MAX(age) FROM Person"}, "113\tAda\t41"},
    });
}

// Bad cursor references get the registry's error at every debug level.
TEST_F(CursorCommandsTest, BadReferences) {
    RunSteps({
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name FROM Person"}, "*", "gone"},
        {{"CURSOR_ISVALID", "{gone}"}, "TRUE"},
        {{"CURSOR_REMOVE", "{gone}"}, ""},
        {{"CURSOR_ISVALID", "{gone}"}, "FALSE"},
        {{"CURSOR_REMOVE", "0"}, ""},
        {{"CURSOR_REMOVE", "99999"}, "ERROR 393"},
        {{"CURSOR_ISVALID", "0"}, "FALSE"},
        {{"CURSOR_ISVALID", "{db}"}, "FALSE"},
        {{"CURSOR_ISVALID", "{all}"}, "TRUE"},
    });
    const char* commands[] = {"CURSOR_GETRECORDCOUNT", "CURSOR_FIRSTRECORD", "CURSOR_GETRECORDS",
                              "CURSOR_GETFIELD",       "CURSOR_ADDRECORDS",  "CURSOR_SETPICTURE"};
    for (const char* level : {"0", "1"}) {
        host.Run({"SETDEBUGLEVEL", level});
        for (const char* command : commands)
            for (const std::string& ref : {saved["gone"], std::string("99999"), saved["db"], std::string("x")})
                EXPECT_EQ(host.Run({command, ref, "name"}), "ERROR 393") << command << " " << ref << " level " << level;
    }
    host.Run({"SETDEBUGLEVEL", "0"});
    // A reference of 0 is one more bad reference.
    EXPECT_EQ(host.Run({"CURSOR_NEXTRECORD", "0"}), "ERROR 393");
    for (const std::string& ref : {saved["gone"], saved["db"]}) EXPECT_EQ(host.Run({"CURSOR_REMOVE", ref}), "ERROR 393");
    // A statement the parser refuses gives its code and no reference.
    EXPECT_EQ(host.Run({"DATABASE_SQLSELECT", saved["db"], "SELEC name FROM Person"}), "ERROR 600");
    EXPECT_EQ(host.Run({"DATABASE_SQLSELECT", saved["db"], "SELECT nothing FROM Person"}), "ERROR 603");
    EXPECT_EQ(host.Run({"DATABASE_SQLSELECT", saved["db"]}), "ERROR 310");
    EXPECT_EQ(host.Run({"DATABASE_SQLSELECT", "nosuchdb", "SELECT name FROM Person"}), "ERROR 510");
}

// Closing the database deletes its cursors: their references go stale.
TEST_F(CursorCommandsTest, CloseMakesCursorReferencesStale) {
    RunSteps({
        {{"DATABASE_CLOSE", "{db}"}, ""},
        {{"CURSOR_ISVALID", "{all}"}, "FALSE"},
        {{"CURSOR_GETRECORDCOUNT", "{all}"}, "ERROR 393"},
        {{"DATABASE_OPEN", "{path}"}, "*", "db2"},
        {{"DATABASE_SQLSELECT", "{db2}", "SELECT name FROM Person"}, "*", "c"},
        {{"CURSOR_GETRECORDCOUNT", "{c}"}, "0"},
    });
}

// A join's columns come from two tables whose fields share a name: each
// column reads its own table's value, and the changes that would write one
// table's values by the other's ids are refused.
TEST_F(CursorCommandsTest, JoinColumnsReadTheirOwnTables) {
    RunSteps({
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Dept"}, "*", "dept"},
        {{"BASEOBJECT_MAKENEWFIELD", "{dept}", "name", "String", "20"}, "*"},
        {{"BASEOBJECT_MAKENEWFIELD", "{dept}", "id", "Long"}, "*"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "d", "Long"}, "*"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, id FROM Dept"}, "*", "depts"},
        {{"CURSOR_ADDRECORDS", "{depts}", "Sales\t1\nLab\t2"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, age, d FROM Person"}, "*", "people"},
        {{"CURSOR_ADDRECORDS", "{people}", "Ada\t36\t2\nBob\t41\t1\nCy\t29\t2"}, "TRUE"},
        {{"DATABASE_SQLSELECT", "{db}",
          "SELECT Person.name, Dept.name FROM Person, Dept WHERE Person.d = Dept.id ORDER BY Person.name"},
         "*", "j"},
        {{"CURSOR_GETFIELDCOUNT", "{j}"}, "2"},
        {{"CURSOR_GETRECORDS", "{j}"}, "Ada\tLab\nBob\tSales\nCy\tLab"},
        {{"CURSOR_GOTORECORD", "{j}", "2"}, "TRUE"},
        {{"CURSOR_GETFIELD", "{j}", "2"}, "Sales"},
        {{"CURSOR_GETFIELD", "{j}", "name"}, "Bob"}, // the first column of the name
        {{"CURSOR_UPDATEALLRECORDS", "{j}"}, "FALSE"},
        {{"CURSOR_DELETEALLRECORDS", "{j}"}, "FALSE"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{bo}"}, "3"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{dept}"}, "2"},
        // An aliased self-join reads both columns from one table.
        {{"DATABASE_SQLSELECTRECORDS", "{db}",
          "SELECT P1.name, P2.name FROM Person P1, Person P2 WHERE P1.d = P2.d AND P1.name = 'Ada' ORDER BY P2.name"},
         "Ada\tAda\nAda\tCy"},
    });
}

// A change of the schema that takes fields or tables away ends the cursors
// of the database: their references go stale instead of reading a removed
// field or a freed table.
TEST_F(CursorCommandsTest, SchemaChangesEndTheCursors) {
    RunSteps({
        {{"CURSOR_ADDRECORDS", "{all}", "Ada\t36\nBob\t41"}, "TRUE"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "note", "String", "10"}, "*"},
        {{"CURSOR_GETRECORDS", "{all}"}, "Ada\t36\nBob\t41"}, // adding a field ends nothing
        {{"BASEOBJECT_REMOVEFIELD", "{bo}", "age"}, ""},
        {{"CURSOR_ISVALID", "{all}"}, "FALSE"},
        {{"CURSOR_GETRECORDS", "{all}"}, "ERROR 393"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name FROM Person"}, "*", "c"},
        {{"BASEOBJECT_CHANGEFIELDTYPE", "{bo}", "note", "Long"}, ""},
        {{"CURSOR_GETRECORDS", "{c}"}, "ERROR 393"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name FROM Person"}, "*", "d"},
        // The temporary table of an aggregate's result is not the schema's
        // to remove (removing it would end the cursor that owns it).
        {{"DATABASE_SQLSELECT", "{db}", "SELECT COUNT(*) FROM Person"}, "*", "n"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "tmp"}, "ERROR 524"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "tmp"}, "*", "tmp"},
        {{"BASEOBJECT_REMOVEFIELD", "{tmp}", "1"}, "ERROR 524"},
        {{"BASEOBJECT_CHANGEFIELDTYPE", "{tmp}", "1", "Double"}, "ERROR 524"},
        {{"CURSOR_GETRECORDS", "{n}"}, "2"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "Person"}, ""},
        {{"CURSOR_ISVALID", "{n}"}, "FALSE"},
        {{"CURSOR_GETRECORDS", "{d}"}, "ERROR 393"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "0"},
    });
}

// A packed 24-bit bitmap (rows bottom-up, 4-byte aligned) of a gradient.
std::string Bitmap24(uint32_t width, uint32_t height) {
    const uint32_t stride = ((width * 24 + 31) / 32) * 4;
    std::string b(40 + size_t{stride} * height, '\0');
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    fbl::StoreLE32(p, 40);
    fbl::StoreLE32(p + 4, width);
    fbl::StoreLE32(p + 8, height);
    fbl::StoreLE16(p + 12, 1);
    fbl::StoreLE16(p + 14, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 3; ++x) p[40 + size_t{y} * stride + x] = uint8_t(x * 3 + y * 5);
    return b;
}

// The picture commands through a cursor: a registered picture or memory
// buffer goes in, a registered picture comes out; anything else is 310.
using CursorPictureTest = fbl_test::ScriptTest;

TEST_F(CursorPictureTest, PicturesAreRegisteredObjects) {
    fbl_test::ApiPaths db1("cmd_cursor_pictures");
    const std::string bitmap = Bitmap24(16, 12);
    XHost::ClearVariables();
    XHost::SetVariable("bmp", bitmap);
    saved["path"] = db1.path;
    saved["size"] = std::to_string(bitmap.size());
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", "{path}"}, "*", "db"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Things"}, "*", "bo"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "name", "String", "20"}, "*"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "pic", "Picture", "2048"}, "*"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "raw", "BLOB", "2048"}, "*", "raw"},
        {{"BINARY_WRITEDATA", "{raw}", "bmp"}, ""},
        {{"MEMBUFFER_ALLOCATE", "{size}"}, "*", "buf"},
        {{"BLOB_READDATA", "{raw}", "{buf}", "{size}"}, ""},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, pic FROM Things"}, "*", "c"},
        {{"CURSOR_SETFIELD", "{c}", "name", "empty"}, ""},
        {{"CURSOR_ADDRECORD", "{c}"}, "TRUE"},
        {{"CURSOR_SETFIELD", "{c}", "name", "gradient"}, ""},
        {{"CURSOR_SETPICTURE", "{c}", "pic", "{buf}"}, ""},
        {{"CURSOR_ADDRECORD", "{c}"}, "TRUE"},
        // Only registered objects are taken: never a number of nothing, of
        // another kind or of a freed object.
        {{"CURSOR_SETPICTURE", "{c}", "pic", "99999"}, "ERROR 310"},
        {{"CURSOR_SETPICTURE", "{c}", "pic", "{db}"}, "ERROR 310"},
        {{"CURSOR_SETPICTURE", "{c}", "pic", "0", "90"}, "ERROR 310"},
        {{"CURSOR_SETPICTURE", "{c}", "name", "{buf}"}, "ERROR 310"},
        {{"DATABASE_SQLSELECT", "{db}", "SELECT name, pic FROM Things ORDER BY name"}, "*", "d"},
        {{"CURSOR_GETPICTURE", "{d}", "pic"}, "0"}, // "empty": no picture
        {{"CURSOR_NEXTRECORD", "{d}"}, "TRUE"},
        {{"CURSOR_GETPICTURE", "{d}", "2"}, "*", "picture"},
        {{"BLOB_WRITEDATA", "{raw}", "{picture}", "{size}"}, ""},
        {{"BINARY_READDATA", "{raw}", "back"}, ""},
        {{"MEMBUFFER_FREE", "{picture}"}, ""},
        {{"CURSOR_SETPICTURE", "{d}", "pic", "{picture}"}, "ERROR 310"},
        {{"MEMBUFFER_FREE", "{buf}"}, ""},
    });
    std::string back;
    ASSERT_TRUE(XHost::GetVariable("back", &back));
    ASSERT_EQ(back.size(), bitmap.size());
    EXPECT_EQ(back.substr(0, 16), bitmap.substr(0, 16)) << "a 24-bit bitmap of the same size";
    XHost::ClearVariables();
}

} // namespace
