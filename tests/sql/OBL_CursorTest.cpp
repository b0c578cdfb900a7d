// The cursor and its two result tables over a real database: the rows of
// statements (conditions mixing tables, joins, DISTINCT, ORDER BY, the
// aggregates) pinned in tables, the error codes of statements and of
// refused changes, and the changes that must reach the stored tables
// whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "sql/OBL_CursorTable_Indirect.h"
#include "sql/OBL_CursorTable_Tmp.h"
#include "core/platform/FBL_PlatformFile.h"
#include "tests/support/TempFolder.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/sql/CursorSupport.h"

using namespace fbl_test;

namespace {

using Rows_t = std::vector<std::string>;

// Emp: six people in three departments; NULLs in dept, salary and score;
// repeated salaries. Dept: three departments, codes 1..3.
class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        caches = std::make_unique<EngineCaches>();
        staff = std::make_unique<StaffDataBase>("cursor");
        d1 = staff->AddDept("Sales", 1);
        d2 = staff->AddDept("Labs", 2);
        d3 = staff->AddDept("Empty", 3);
        staff->AddEmp("ann", "1", "100", "1.5", d1);
        staff->AddEmp("bob", "1", "200", std::nullopt, d1);
        staff->AddEmp("cid", "2", "100", "2.5", d2);
        staff->AddEmp("dan", "2", std::nullopt, "0.5", d2);
        staff->AddEmp("eve", std::nullopt, "300", "4", 0);
        staff->AddEmp("fay", "2", "200", "4", d2);
    }
    void TearDown() override {
        staff.reset();
        caches.reset();
    }

    OBL_DataBase* db() { return staff->db.get(); }

    // The rows of a statement; a failure of SetSQL or Open fails the test.
    Rows_t Query(const std::string& sql) {
        OBL_Cursor cursor(db());
        EXPECT_EQ(cursor.SetSQL(sql.c_str()), 0u) << sql;
        EXPECT_EQ(cursor.Open(), 0u) << sql;
        return Rows(cursor);
    }
    uint32_t OpenCode(const std::string& sql) {
        OBL_Cursor cursor(db());
        const uint32_t parsed = cursor.SetSQL(sql.c_str());
        const uint32_t opened = cursor.Open();
        EXPECT_EQ(parsed == 0 ? opened : parsed, opened) << sql;
        return opened;
    }

    std::unique_ptr<EngineCaches> caches;
    std::unique_ptr<StaffDataBase> staff;
    uint32_t d1 = 0, d2 = 0, d3 = 0;
};

Rows_t Sorted(Rows_t rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct QueryCase {
    const char* sql;
    Rows_t rows;
    bool ordered;  // the order of the rows is the statement's
};

class CursorRows : public CursorTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(CursorRows, GivesTheRows) {
    const QueryCase& c = GetParam();
    Rows_t got = Query(c.sql);
    if (c.ordered)
        EXPECT_EQ(got, c.rows) << c.sql;
    else
        EXPECT_EQ(Sorted(got), Sorted(c.rows)) << c.sql;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CursorRows,
    ::testing::Values(
        QueryCase{"SELECT name FROM Emp WHERE salary = 100", {"ann", "cid"}, false},
        QueryCase{"SELECT name FROM Emp WHERE salary IS NULL", {"dan"}, false},
        QueryCase{"SELECT name FROM Emp WHERE salary > 1000", {}, false},
        QueryCase{"SELECT name, salary FROM Emp WHERE dept = 2 ORDER BY salary DESC",
                  {"fay|200", "cid|100", "dan|NULL"}, true},
        // Two single-table subtrees of one table under one OR.
        QueryCase{"SELECT name FROM Emp WHERE salary = 300 OR name = 'ann'", {"ann", "eve"}, false},
        // Conditions on two tables under OR: OR's rows, never AND's.
        QueryCase{"SELECT name, dname FROM Emp, Dept WHERE Emp.d = Dept.RecID AND (Emp.salary = 200 OR "
                  "Dept.code = 2)",
                  {"bob|Sales", "cid|Labs", "dan|Labs", "fay|Labs"}, false},
        // An OR whose other table has no selected field.
        QueryCase{"SELECT name FROM Emp, Dept WHERE Emp.d = Dept.RecID AND (Emp.name = 'ann' OR Dept.code = 2)",
                  {"ann", "cid", "dan", "fay"}, false},
        // The same table's conditions on both sides of the mixed OR, with a
        // plain restriction beside it.
        QueryCase{"SELECT name FROM Emp, Dept WHERE Emp.d = Dept.RecID AND Emp.score > 1 AND "
                  "(Emp.salary = 100 OR Dept.code = 2 AND Emp.salary = 200)",
                  {"ann", "cid", "fay"}, false},
        // DISTINCT over every selected field, whatever ORDER BY adds.
        QueryCase{"SELECT DISTINCT salary FROM Emp ORDER BY name", {"100", "200", "NULL", "300"}, true},
        QueryCase{"SELECT DISTINCT dept, salary FROM Emp",
                  {"1|100", "1|200", "2|100", "2|NULL", "NULL|300", "2|200"}, false},
        // An aliased self-join orders by the alias's column.
        QueryCase{"SELECT E1.name, E2.name FROM Emp E1, Emp E2 WHERE E1.salary = E2.salary AND E1.name = 'bob' "
                  "ORDER BY E2.name DESC",
                  {"bob|fay", "bob|bob"}, true},
        QueryCase{"SELECT E1.name, E2.name FROM Emp E1, Emp E2 WHERE E1.salary = E2.salary AND E2.name = 'bob' "
                  "ORDER BY E1.name DESC",
                  {"fay|bob", "bob|bob"}, true},
        // Aggregates as SQL has them.
        QueryCase{"SELECT COUNT(*) FROM Emp WHERE salary > 1000", {"0"}, true},
        QueryCase{"SELECT COUNT(salary) FROM Emp WHERE salary > 1000", {"0"}, true},
        QueryCase{"SELECT SUM(salary), AVG(salary), MIN(salary), MAX(salary) FROM Emp WHERE salary > 1000",
                  {"NULL|NULL|NULL|NULL"}, true},
        QueryCase{"SELECT dept, COUNT(*) FROM Emp WHERE salary > 1000 GROUP BY dept", {}, true},
        QueryCase{"SELECT COUNT(*), COUNT(salary), COUNT(DISTINCT salary), SUM(salary), SUM(DISTINCT salary) "
                  "FROM Emp",
                  {"6|5|3|900|600"}, true},
        QueryCase{"SELECT dept, COUNT(*), COUNT(salary), COUNT(DISTINCT salary), MIN(salary), MAX(salary) "
                  "FROM Emp GROUP BY dept",
                  {"NULL|1|1|1|300|300", "1|2|2|2|100|200", "2|3|2|2|100|200"}, true},
        // Two DISTINCT aggregates, each over its own values.
        QueryCase{"SELECT dept, COUNT(DISTINCT salary), COUNT(DISTINCT score) FROM Emp GROUP BY dept",
                  {"NULL|1|1", "1|2|1", "2|2|3"}, true},
        QueryCase{"SELECT AVG(score), AVG(DISTINCT score), MIN(score), MAX(score) FROM Emp",
                  {"2.5|2.125|0.5|4"}, true},
        QueryCase{"SELECT dept, COUNT(*) FROM Emp GROUP BY dept ORDER BY 2 DESC",
                  {"2|3", "1|2", "NULL|1"}, true},
        QueryCase{"SELECT dname, COUNT(*) FROM Emp, Dept WHERE Emp.d = Dept.RecID GROUP BY dname",
                  {"Labs|3", "Sales|2"}, true}));

struct ErrorCase {
    const char* sql;
    uint32_t code;
};

class CursorErrors : public CursorTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CursorErrors, OpenAnswersTheCode) {
    const ErrorCase& c = GetParam();
    OBL_Cursor cursor(db());
    cursor.SetSQL(c.sql);
    EXPECT_EQ(cursor.Open(), c.code) << c.sql;
    EXPECT_EQ(cursor.GetError(), c.code);
    // No table: nothing to read, nothing to change.
    EXPECT_EQ(cursor.GetRecordCount(), 0u);
    EXPECT_EQ(cursor.GetFieldCount(), 0u);
    EXPECT_TRUE(cursor.IsReadOnly());
    EXPECT_FALSE(cursor.FirstRecord());
}

INSTANTIATE_TEST_SUITE_P(Statements, CursorErrors,
                         ::testing::Values(ErrorCase{"SELECT name FROM Emp ORDER BY 0", fbl::kSqlFieldNotFound},
                                           ErrorCase{"SELECT name FROM Emp ORDER BY 2", fbl::kSqlFieldNotFound},
                                           ErrorCase{"SELECT SUM(name) FROM Emp", fbl::kWrongFieldType},
                                           ErrorCase{"SELECT AVG(name) FROM Emp GROUP BY dept", fbl::kWrongFieldType},
                                           ErrorCase{"SELECT name FROM Emp, Dept WHERE Emp.d = Dept.RecID "
                                                     "ORDER BY dname",
                                                     fbl::kOrderByField},
                                           ErrorCase{"SELECT name FROM Nowhere", fbl::kTableNotFound},
                                           // The parser lets this through with no select entry.
                                           ErrorCase{"SELECT FROM Emp, Dept",
                                                     fbl::kSyntaxError},
                                           // An aggregate result has no column for a key outside
                                           // its select list.
                                           ErrorCase{"SELECT dept, COUNT(*) FROM Emp GROUP BY dept ORDER BY salary",
                                                     fbl::kSqlFieldNotFound}));

TEST_F(CursorTest, StatementReadsBackWithBlanksForLineBreaks) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name\rFROM Emp\nWHERE salary = 100"), 0u);
    EXPECT_STREQ(cursor.GetSQLString().c_str(), "SELECT name FROM Emp WHERE salary = 100");
    // No text parses the kept statement again, unchanged.
    ASSERT_EQ(cursor.SetSQL(nullptr), 0u);
    EXPECT_STREQ(cursor.GetSQLString().c_str(), "SELECT name FROM Emp WHERE salary = 100");
    ASSERT_EQ(cursor.Open(), 0u);
    EXPECT_EQ(cursor.GetRecordCount(), 2u);
}

TEST_F(CursorTest, OpenBeforeAStatementIsAnError) {
    OBL_Cursor cursor(db());
    EXPECT_NE(cursor.Open(), 0u);
    EXPECT_EQ(cursor.GetRecordCount(), 0u);
}

TEST_F(CursorTest, ARefusedChangeDoesNotStick) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT COUNT(*) FROM Emp"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    EXPECT_TRUE(cursor.IsReadOnly());
    EXPECT_FALSE(cursor.AddRecord());
    EXPECT_EQ(cursor.GetError(), static_cast<uint32_t>(fbl::kCantBeUpdated));
    EXPECT_FALSE(cursor.UpdateAllRecords());
    // The next Open builds again.
    EXPECT_EQ(cursor.Open(), 0u);
    EXPECT_EQ(Rows(cursor), Rows_t{"6"});
    // A parse error stays until the next statement.
    EXPECT_NE(cursor.SetSQL("SELECT FROM"), 0u);
    EXPECT_NE(cursor.Open(), 0u);
    EXPECT_NE(cursor.Open(), 0u);
}

TEST_F(CursorTest, CursorsLeaveTheirDatabaseAndFreeTheirTmpTable) {
    const uint32_t before = db()->GetTempBaseObjectCount();
    auto first = std::make_unique<OBL_Cursor>(db());
    OBL_Cursor second(db());
    EXPECT_EQ(db()->GetCursorCount(), 2u);
    ASSERT_EQ(first->SetSQL("SELECT COUNT(*) FROM Emp"), 0u);
    ASSERT_EQ(first->Open(), 0u);
    EXPECT_EQ(db()->GetTempBaseObjectCount(), before + 1);
    // Opening again replaces the tmp table, never adds one.
    ASSERT_EQ(first->Open(), 0u);
    ASSERT_EQ(first->Open(), 0u);
    EXPECT_EQ(db()->GetTempBaseObjectCount(), before + 1);
    EXPECT_EQ(Rows(*first), Rows_t{"6"});
    first.reset();
    EXPECT_EQ(db()->GetTempBaseObjectCount(), before);
    EXPECT_EQ(db()->GetCursorCount(), 1u);
    // The user tables are all still there.
    EXPECT_NE(db()->FindBaseObject("Emp"), nullptr);
    EXPECT_NE(db()->FindBaseObject("Dept"), nullptr);
    // A new tmp table under the freed id starts empty.
    ASSERT_EQ(second.SetSQL("SELECT COUNT(*) FROM Dept"), 0u);
    ASSERT_EQ(second.Open(), 0u);
    EXPECT_EQ(second.GetRecordCount(), 1u);
    EXPECT_EQ(Rows(second), Rows_t{"3"});
}

TEST_F(CursorTest, AggregateColumnsHaveTheirTypesAndNames) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, COUNT(*), SUM(salary), AVG(salary), MIN(name), SUM(DISTINCT score) "
                            "FROM Emp GROUP BY name"),
              0u);
    ASSERT_EQ(cursor.Open(), 0u);
    struct Column {
        const char* name;
        uint8_t type;
    };
    const Column expected[] = {{"name", fbl::kTypeString},        {"Count(*)", fbl::kTypeULong},
                               {"Sum(salary)", fbl::kTypeLLong},  {"Avg(salary)", fbl::kTypeDouble},
                               {"Min(name)", fbl::kTypeString},   {"Sum(DISTINCT score)", fbl::kTypeDouble}};
    ASSERT_EQ(cursor.GetFieldCount(), 6u);
    for (uint16_t i = 1; i <= 6; ++i) {
        EXPECT_STREQ(cursor.GetField(i)->GetName().c_str(), expected[i - 1].name);
        EXPECT_EQ(cursor.GetField(i)->GetType(), expected[i - 1].type) << expected[i - 1].name;
    }
}

// ---- changes

Rows_t StoredNames(OBL_BaseObject* emp) {
    Rows_t names;
    std::unique_ptr<FBL_BitSet> all(emp->GetAllRecords());
    for (uint32_t r = 1; r <= all->GetMaxRecord(); ++r)
        if (all->Include(r)) {
            emp->GoToRecord(r);
            names.push_back(Text(emp->FindField("name")));
        }
    return Sorted(names);
}

TEST_F(CursorTest, OneTableChangesReachTheStoredTable) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, salary FROM Emp WHERE dept = 1"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    ASSERT_FALSE(cursor.IsReadOnly());
    // Update the current row.
    ASSERT_TRUE(cursor.FirstRecord());
    SetValue(cursor.GetField(2), "150");
    ASSERT_TRUE(cursor.UpdateRecord());
    // Add a row.
    cursor.SetBlank();
    SetValue(cursor.GetField(1), "gus");
    SetValue(cursor.GetField(2), "50");
    ASSERT_TRUE(cursor.AddRecord());
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
    EXPECT_EQ(Rows(cursor), (Rows_t{"ann|150", "bob|200", "gus|50"}));
    // Drop a row: the result loses it, the table keeps it.
    ASSERT_TRUE(cursor.LastRecord());
    cursor.DropRecord();
    EXPECT_EQ(cursor.GetRecordCount(), 2u);
    EXPECT_EQ(cursor.GetPosition(), 2u);
    EXPECT_EQ(StoredNames(staff->emp).size(), 7u);
    // Delete a row.
    ASSERT_TRUE(cursor.FirstRecord());
    ASSERT_TRUE(cursor.DeleteRecord());
    EXPECT_EQ(Rows(cursor), Rows_t{"bob|200"});
    EXPECT_EQ(StoredNames(staff->emp), (Rows_t{"bob", "cid", "dan", "eve", "fay", "gus"}));
}

TEST_F(CursorTest, UpdateAllRecordsWritesEveryRowOfOneTable) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, salary FROM Emp WHERE dept = 2"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    ASSERT_TRUE(cursor.FirstRecord());
    SetValue(cursor.GetField(2), "7");
    ASSERT_TRUE(cursor.UpdateAllRecords());
    EXPECT_EQ(Sorted(Query("SELECT name, salary FROM Emp WHERE salary = 7")),
              (Rows_t{"cid|7", "dan|7", "fay|7"}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Emp WHERE salary = 7"), Rows_t{"3"});
}

TEST_F(CursorTest, DeleteAllRecordsOfOneTableDeletesExactlyTheResult) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name FROM Emp WHERE salary = 100"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    EXPECT_TRUE(cursor.DeleteAllRecords());
    EXPECT_EQ(cursor.GetRecordCount(), 0u);
    EXPECT_EQ(StoredNames(staff->emp), (Rows_t{"bob", "dan", "eve", "fay"}));
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string FileText(const std::string& name) {
    const std::vector<uint8_t> bytes = DiskBytes(PathIn(name));
    return std::string(bytes.begin(), bytes.end());
}

// The export of a cursor: its rows in its order, its columns in its order,
// and the current row as it was (loaded again, not left on the last row).
TEST_F(CursorTest, TextExportWritesTheRowsInTheCursorsOrder) {
    const struct {
        const char* sql;
        uint32_t row;
        const char* text;
    } cases[] = {
        {"SELECT salary, name FROM Emp WHERE dept = 2 ORDER BY name DESC", 2, "200\tfay\r\tdan\r100\tcid\r"},
        {"SELECT name, score FROM Emp WHERE salary = 100", 1, "ann\t1.5\rcid\t2.5\r"},
        {"SELECT dept, COUNT(*) FROM Emp GROUP BY dept", 2, "\t1\r1\t2\r2\t3\r"},
        {"SELECT name FROM Emp WHERE salary = 1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        OBL_Cursor cursor(db());
        ASSERT_EQ(cursor.SetSQL(c.sql), 0u);
        ASSERT_EQ(cursor.Open(), 0u);
        const Rows_t before = Rows(cursor);
        cursor.GoToRecord(c.row);
        const std::string current = Text(cursor.GetField(1));
        FBL_PlatformFile file(SpecIn("cursor-export.txt"));
        EXPECT_TRUE(cursor.ExportASCII(&file, false, 9, 13, nullptr));
        EXPECT_EQ(FileText("cursor-export.txt"), c.text);
        EXPECT_EQ(cursor.GetPosition(), c.row);
        EXPECT_EQ(Text(cursor.GetField(1)), current);
        EXPECT_EQ(Rows(cursor), before);
    }
}

// An import into a one-table result adds the records to the stored table
// and to the result, in ascending record order after the old rows, whatever
// the WHERE; a value holding delimiters and quotes reads back whole.
TEST_F(CursorTest, TextImportAddsTheRecordsToTheTableAndTheResult) {
    PutDiskBytes(PathIn("cursor-import.txt"),
                 Bytes("gus\t3\t50\r\"h\tq\"\"x\"\t\t60\r"));
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, dept, salary FROM Emp WHERE dept = 1"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    ASSERT_TRUE(cursor.GoToRecord(2));
    FBL_PlatformFile file(SpecIn("cursor-import.txt"));
    EXPECT_TRUE(cursor.ImportASCII(&file, false, 9, 13, nullptr));
    EXPECT_EQ(Rows(cursor), (Rows_t{"ann|1|100", "bob|1|200", "gus|3|50", "h\tq\"x|NULL|60"}));
    EXPECT_EQ(StoredNames(staff->emp), (Rows_t{"ann", "bob", "cid", "dan", "eve", "fay", "gus", "h\tq\"x"}));
    // An empty file adds nothing and is no error.
    PutDiskBytes(PathIn("cursor-empty.txt"), {});
    FBL_PlatformFile empty(SpecIn("cursor-empty.txt"));
    EXPECT_TRUE(cursor.ImportASCII(&empty, false, 9, 13, nullptr));
    EXPECT_EQ(cursor.GetRecordCount(), 4u);
}

// An aggregate result takes no import: false with 605, nothing stored, and
// a file handed over is not leaked (the sanitizer leg sees it).
TEST_F(CursorTest, TextImportIntoAnAggregateIsRefused) {
    PutDiskBytes(PathIn("cursor-import.txt"), Bytes("zed\t1\r"));
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT COUNT(*) FROM Emp"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    EXPECT_FALSE(cursor.ImportASCII(new FBL_PlatformFile(SpecIn("cursor-import.txt")), true, 9, 13, nullptr));
    EXPECT_EQ(StoredNames(staff->emp).size(), 6u);
}

// An import stopped by a repeated Unique value raises, and the records it
// added before are rows of the result as they are records of the table.
TEST_F(CursorTest, AFailedImportKeepsTheRecordsItAddedAsRows) {
    OBL_BaseObject* tag = db()->MakeNewBaseObject("Tag");
    tag->AddField("n", fbl::kTypeLong)->SetFlags(fbl::kFieldIndexed | fbl::kFieldUnique, true);
    for (const char* n : {"1", "2"}) {
        tag->SetBlank();
        SetValue(tag->FindField("n"), n);
        tag->AddRecord();
    }
    PutDiskBytes(PathIn("tags.txt"), Bytes("3\r1\r4\r"));
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT n FROM Tag"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    FBL_PlatformFile file(SpecIn("tags.txt"));
    try {
        cursor.ImportASCII(&file, false, 9, 13, nullptr);
        ADD_FAILURE() << "no error for a repeated Unique value";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kFieldIsUnique);
    }
    EXPECT_EQ(tag->GetRecordCount(), 3u);
    EXPECT_EQ(Rows(cursor), (Rows_t{"1", "2", "3"}));
}

// A join through a one-to-one link is writable: Badge.e points at Emp, one
// badge per person (ann, bob, cid).
class CursorJoin : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        badge = db()->MakeNewBaseObject("Badge");
        badge->AddField("num", fbl::kTypeLong);
        badge->AddField("e", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(staff->emp), 0)
            ->SetFlags(fbl::kFieldUnique, true);
        for (uint32_t e = 1; e <= 3; ++e) {
            badge->SetBlank();
            SetValue(badge->FindField("num"), std::to_string(10 * e));
            SetValue(badge->FindField("e"), std::to_string(e));
            badges.push_back(badge->AddRecord());
        }
    }
    void OpenJoin(OBL_Cursor& cursor) {
        ASSERT_EQ(cursor.SetSQL("SELECT name, num FROM Emp, Badge ORDER BY name"), 0u);
        ASSERT_EQ(cursor.Open(), 0u);
        ASSERT_FALSE(cursor.IsReadOnly());
        ASSERT_EQ(Rows(cursor), (Rows_t{"ann|10", "bob|20", "cid|30"}));
    }

    OBL_BaseObject* badge = nullptr;
    std::vector<uint32_t> badges;
};

TEST_F(CursorJoin, DeleteRecordDeletesEveryRecordOfTheRow) {
    OBL_Cursor cursor(db());
    OpenJoin(cursor);
    ASSERT_TRUE(cursor.FirstRecord());
    ASSERT_TRUE(cursor.DeleteRecord());
    EXPECT_EQ(Rows(cursor), (Rows_t{"bob|20", "cid|30"}));
    EXPECT_EQ(StoredNames(staff->emp), (Rows_t{"bob", "cid", "dan", "eve", "fay"}));
    EXPECT_EQ(badge->GetRecordCount(), 2u);
}

TEST_F(CursorJoin, DeleteRecordIsAllOrNothing) {
    OBL_Cursor cursor(db());
    OpenJoin(cursor);
    // ann's badge is refused: ann's record must stay too, whichever table
    // the delete would take first.
    TestLink guard({badge});
    guard.refused.insert({badge, badges[0]});
    ASSERT_TRUE(cursor.FirstRecord());
    EXPECT_FALSE(cursor.DeleteRecord());
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
    EXPECT_EQ(StoredNames(staff->emp).size(), 6u);
    EXPECT_EQ(badge->GetRecordCount(), 3u);
}

TEST_F(CursorJoin, WholeResultChangesAreRefusedOrSaySo) {
    OBL_Cursor cursor(db());
    OpenJoin(cursor);
    ASSERT_TRUE(cursor.FirstRecord());
    SetValue(cursor.GetField(1), "zed");
    EXPECT_FALSE(cursor.UpdateAllRecords());
    EXPECT_EQ(cursor.GetError(), static_cast<uint32_t>(fbl::kCantBeUpdated));
    EXPECT_FALSE(cursor.ImportASCII(nullptr, false, 9, 13, nullptr));
    // Only the result is emptied, and the answer says so.
    EXPECT_FALSE(cursor.DeleteAllRecords());
    EXPECT_EQ(cursor.GetRecordCount(), 0u);
    EXPECT_EQ(StoredNames(staff->emp).size(), 6u);
    EXPECT_EQ(badge->GetRecordCount(), 3u);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Emp WHERE name = 'zed'"), Rows_t{"0"});
    // The refusal does not stick.
    EXPECT_EQ(cursor.Open(), 0u);
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
}

// A join's export writes the columns of both tables row by row; an import
// into it is refused with 605 and stores nothing in either table.
TEST_F(CursorJoin, TextExportWritesTheJoinAndImportIsRefused) {
    OBL_Cursor cursor(db());
    OpenJoin(cursor);
    FBL_PlatformFile file(SpecIn("join-export.txt"));
    EXPECT_TRUE(cursor.ExportASCII(&file, false, ',', 10, nullptr));
    EXPECT_EQ(FileText("join-export.txt"), "\"ann\",\"10\"\n\"bob\",\"20\"\n\"cid\",\"30\"\n");
    EXPECT_FALSE(cursor.ImportASCII(new FBL_PlatformFile(SpecIn("join-export.txt")), true, ',', 10, nullptr));
    EXPECT_EQ(cursor.GetError(), static_cast<uint32_t>(fbl::kCantBeUpdated));
    EXPECT_EQ(StoredNames(staff->emp).size(), 6u);
    EXPECT_EQ(badge->GetRecordCount(), 3u);
    EXPECT_EQ(cursor.GetRecordCount(), 3u);
}

TEST_F(CursorJoin, UpdateRecordWritesEachTablesRecord) {
    OBL_Cursor cursor(db());
    OpenJoin(cursor);
    ASSERT_TRUE(cursor.GoToRecord(2));
    SetValue(cursor.GetField(1), "bo");
    SetValue(cursor.GetField(2), "21");
    ASSERT_TRUE(cursor.UpdateRecord());
    EXPECT_EQ(Query("SELECT name, num FROM Emp, Badge ORDER BY name"), (Rows_t{"ann|10", "bo|21", "cid|30"}));
}

TEST_F(CursorJoin, AJoinOverALinkOfManyIsReadOnly) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, dname FROM Emp, Dept WHERE Emp.d = Dept.RecID"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    EXPECT_TRUE(cursor.IsReadOnly());
    ASSERT_TRUE(cursor.FirstRecord());
    EXPECT_FALSE(cursor.DeleteRecord());
    EXPECT_EQ(cursor.GetError(), static_cast<uint32_t>(fbl::kCantBeUpdated));
}

// One result table over a join: its ids repeat (one row per linked Emp).
// Deleting a row's record takes every row naming it out of the result, so
// that no row names the id when a new record takes it.
TEST_F(CursorTest, DeleteRecordRemovesEveryRowNamingTheDeletedRecord) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT dname FROM Dept, Emp WHERE Emp.d = Dept.RecID ORDER BY dname"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    ASSERT_FALSE(cursor.IsReadOnly());
    ASSERT_EQ(Rows(cursor), (Rows_t{"Labs", "Labs", "Labs", "Sales", "Sales"}));
    ASSERT_TRUE(cursor.FirstRecord());
    ASSERT_TRUE(cursor.DeleteRecord());
    EXPECT_EQ(Rows(cursor), (Rows_t{"Sales", "Sales"}));
    staff->AddDept("New", 9);
    EXPECT_EQ(Rows(cursor), (Rows_t{"Sales", "Sales"}));
}

TEST_F(CursorTest, MovesOutsideTheRowsBlankTheFields) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name FROM Emp"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    for (uint32_t row : {0u, 7u}) {
        ASSERT_TRUE(cursor.FirstRecord());
        EXPECT_FALSE(cursor.GoToRecord(row));
        EXPECT_EQ(cursor.GetPosition(), 0u);
        EXPECT_TRUE(cursor.GetField(1)->IsNull() || Text(cursor.GetField(1)) == "");
    }
}

TEST_F(CursorTest, RowValuesReadAnyRowAndLeaveTheCurrentOne) {
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT name, salary FROM Emp WHERE dept = 2 ORDER BY name"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    auto* table = dynamic_cast<OBL_CursorTable_Base*>(cursor.GetCursorTable());
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(cursor.FirstRecord());  // cid|100
    OBL_RowValueList values;
    table->ReadRowValues(values, 2);  // dan|NULL
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(values[0].mBuffer.data()), 3), "dan");
    EXPECT_EQ(values[0].mNull, 0);
    EXPECT_EQ(values[1].mNull, 1);
    table->ReadRowValues(values, 3);  // fay|200
    int32_t salary = 0;
    std::memcpy(&salary, values[1].mBuffer.data(), sizeof salary);
    EXPECT_EQ(values[1].mNull, 0);
    EXPECT_EQ(salary, 200);
    EXPECT_EQ(Text(cursor.GetField(1)), "cid");
    EXPECT_EQ(Text(cursor.GetField(2)), "100");
    EXPECT_EQ(cursor.GetPosition(), 1u);
}

// Every stored kind of value reaches every record of the result: a binary
// value with its length, a VarChar's text.
TEST_F(CursorTest, UpdateAllRecordsCarriesEveryKindOfValue) {
    OBL_BaseObject* t = db()->MakeNewBaseObject("Kinds");
    t->AddField("k", fbl::kTypeLong);
    t->AddField("vc", fbl::kTypeVarChar, 40);
    t->AddField("vb", fbl::kTypeVarBinary, 16)->SetFlags(fbl::kFieldNullable, true);
    t->AddField("fb", fbl::kTypeFixedBinary, 8);
    t->AddField("s", fbl::kTypeString, 10);
    for (int i = 1; i <= 3; ++i) {
        t->SetBlank();
        SetValue(t->FindField("k"), std::to_string(i));
        SetValue(t->FindField("vc"), "old text");
        SetValue(t->FindField("vb"), "0102");
        SetValue(t->FindField("fb"), "0A0B");
        SetValue(t->FindField("s"), "old");
        t->AddRecord();
    }
    OBL_Cursor cursor(db());
    ASSERT_EQ(cursor.SetSQL("SELECT vc, vb, fb, s FROM Kinds WHERE k > 1"), 0u);
    ASSERT_EQ(cursor.Open(), 0u);
    ASSERT_TRUE(cursor.FirstRecord());
    SetValue(cursor.GetField(1), "a much longer new text");
    SetValue(cursor.GetField(2), "A1B2C3D4E5");
    SetValue(cursor.GetField(3), "FFEE");
    SetValue(cursor.GetField(4), "new");
    std::vector<std::string> wanted;
    for (uint16_t i = 1; i <= 4; ++i) wanted.push_back(Text(cursor.GetField(i)));
    ASSERT_TRUE(cursor.UpdateAllRecords());
    for (uint32_t r = 1; r <= 3; ++r) {
        ASSERT_TRUE(t->GoToRecord(r));
        int i = 0;
        for (const char* name : {"vc", "vb", "fb", "s"}) {
            const std::string now = Text(t->FindField(name));
            if (r == 1)
                EXPECT_NE(now, wanted[i]) << name << " of a record outside the result";
            else
                EXPECT_EQ(now, wanted[i]) << name << " of record " << r;
            ++i;
        }
    }
}

} // namespace

namespace {

// A child's records extend records of its parent under ids of their own:
// the parent level's fields are read through the child's record.
TEST_F(CursorTest, ParentLevelFieldsReadTheChildsRecord) {
    OBL_BaseObject* parent = db()->MakeNewBaseObject("P");
    parent->AddField("pf", fbl::kTypeLong);
    // Records of the parent alone shift the ids of the levels apart.
    for (int i = 0; i < 3; ++i) {
        parent->SetBlank();
        SetValue(parent->FindField("pf"), std::to_string(100 + i));
        parent->AddRecord();
    }
    OBL_BaseObject* child = db()->NewBaseObject("K", 1, parent, false);
    child->InitTables();
    child->AddField("cf", fbl::kTypeLong);
    for (int i = 0; i < 2; ++i) {
        child->SetBlank();
        SetValue(child->FindField("pf"), std::to_string(i));
        SetValue(child->FindField("cf"), std::to_string(10 + i));
        child->AddRecord();
    }
    EXPECT_EQ(Query("SELECT pf, cf FROM K"), (Rows_t{"0|10", "1|11"}));
    EXPECT_EQ(Query("SELECT cf FROM K WHERE pf = 1"), (Rows_t{"11"}));
    EXPECT_EQ(Query("SELECT cf FROM K WHERE pf = 1 AND cf = 10"), (Rows_t{}));
    EXPECT_EQ(Query("SELECT cf FROM K WHERE pf = 0 OR cf = 11"), (Rows_t{"10", "11"}));
    EXPECT_EQ(Query("SELECT cf FROM K WHERE NOT pf = 0"), (Rows_t{"11"}));
    EXPECT_EQ(Query("SELECT SUM(pf), MAX(cf) FROM K"), (Rows_t{"1|11"}));
    // Changes go to the parent level of the child's record.
    {
        OBL_Cursor cursor(db());
        ASSERT_EQ(cursor.SetSQL("SELECT pf, cf FROM K WHERE cf = 10"), 0u);
        ASSERT_EQ(cursor.Open(), 0u);
        ASSERT_TRUE(cursor.FirstRecord());
        SetValue(cursor.GetField(1), "5");
        ASSERT_TRUE(cursor.UpdateRecord());
    }
    EXPECT_EQ(Query("SELECT pf, cf FROM K"), (Rows_t{"5|10", "1|11"}));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM P WHERE pf = 5"), Rows_t{"1"});
    {
        OBL_Cursor cursor(db());
        ASSERT_EQ(cursor.SetSQL("SELECT pf FROM K"), 0u);
        ASSERT_EQ(cursor.Open(), 0u);
        ASSERT_TRUE(cursor.FirstRecord());
        SetValue(cursor.GetField(1), "8");
        ASSERT_TRUE(cursor.UpdateAllRecords());
    }
    EXPECT_EQ(Query("SELECT pf, cf FROM K"), (Rows_t{"8|10", "8|11"}));
    // The parent's own records keep their values.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM P WHERE pf = 8"), Rows_t{"2"});
    EXPECT_EQ(Query("SELECT COUNT(*) FROM P WHERE pf >= 100"), Rows_t{"3"});
    // Sorting by a parent level's field is refused, never a wrong order.
    OBL_Cursor sorted(db());
    ASSERT_EQ(sorted.SetSQL("SELECT pf FROM K ORDER BY pf"), 0u);
    EXPECT_EQ(sorted.Open(), static_cast<uint32_t>(fbl::kInternalError));
}

} // namespace
