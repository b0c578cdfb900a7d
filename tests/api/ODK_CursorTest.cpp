// The API cursor over real databases: SqlSelect and its failures, the
// result fields bound to the current row, re-opening without leftovers,
// temporary wrappers of aggregate results, the refused change that does not
// stick, and the cursors' lifetime with their database and the registry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ODK_Cursor.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_BaseObject.h"
#include "tests/api/ODK_ApiSupport.h"

using namespace fbl_test;

namespace {

int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

// A database with Person (name, age) holding three records.
class CursorTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        db = new ODK_DataBase;
        db->Create(paths.c_str());
        person = db->MakeNewBaseObject("Person");
        name = person->AddStringField("name", 40);
        age = person->AddLongField("age");
        const struct {
            const char* name;
            const char* age;
        } rows[] = {{"Ada", "36"}, {"Bob", "41"}, {"Cy", "36"}};
        for (const auto& r : rows) {
            person->SetBlank();
            name->SetString(r.name);
            age->SetString(r.age);
            person->AddRecord();
        }
    }
    void TearDown() override {
        delete db;
        ApiTest::TearDown();
    }

    // Every row of the cursor as "v1,v2;..." (moves from the first row).
    static std::string Rows(ODK_Cursor& c) {
        std::string out;
        for (bool more = c.FirstRecord(); more; more = c.NextRecord()) {
            if (!out.empty()) out += ";";
            for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) {
                FBL_String value;
                c.GetField(i)->GetString(value);
                out += (i > 1 ? "," : "") + std::string(value.c_str());
            }
        }
        return out;
    }

    ApiPaths paths{"api-cursor"};
    ODK_DataBase* db = nullptr;
    ODK_BaseObject* person = nullptr;
    ODK_Field* name = nullptr;
    ODK_Field* age = nullptr;
};

TEST_F(CursorTest, SelectWalksTheRowsThroughItsFields) {
    std::unique_ptr<ODK_Cursor> c(db->SqlSelect("SELECT name, age FROM Person WHERE age = 36 ORDER BY name DESC"));
    EXPECT_EQ(db->GetCursorCount(), 1u);
    EXPECT_TRUE(ODK_Cursor::IsValidReference(c.get()));
    ASSERT_EQ(c->GetFieldCount(), 2);
    EXPECT_EQ(c->GetRecordCount(), 2u);
    EXPECT_EQ(Rows(*c), "Cy,36;Ada,36");
    // Names without regard to case; none for a name no column has.
    EXPECT_EQ(c->FindField("AGE"), c->GetField(2));
    EXPECT_EQ(c->FindField("height"), nullptr);
    EXPECT_EQ(c->GetField(0), nullptr);
    EXPECT_EQ(c->GetField(3), nullptr);
    // The cursor's fields are not the table's.
    EXPECT_NE(c->GetField(1), name);
    FBL_String text;
    c->GetSQLString(text);
    EXPECT_STREQ(text.c_str(), "SELECT name, age FROM Person WHERE age = 36 ORDER BY name DESC");
    c.reset();
    EXPECT_EQ(db->GetCursorCount(), 0u);
}

// A statement the parser refuses raises its code and leaves no cursor.
TEST_F(CursorTest, RefusedStatementsLeaveNoCursor) {
    const uint32_t live = Live();
    for (const char* text : {"SELECT FROM", "SELECT name FROM Nowhere", "SELECT height FROM Person", ""}) {
        SCOPED_TRACE(text);
        const int32_t code = CodeOf([&] { delete db->SqlSelect(text); });
        EXPECT_GE(code, 600);
        EXPECT_LE(code, 640);
        EXPECT_EQ(db->GetCursorCount(), 0u);
        EXPECT_EQ(Live(), live);
    }
}

// Open before any statement is an error, never a build of nothing.
TEST_F(CursorTest, OpenWithoutStatementIsAnError) {
    ODK_Cursor c(db);
    EXPECT_NE(c.Open(nullptr), 0);
    EXPECT_EQ(c.GetFieldCount(), 0);
    EXPECT_FALSE(c.FirstRecord());
    EXPECT_TRUE(c.IsReadOnly());
    // A null text opens the statement given before again.
    ASSERT_EQ(c.Open("SELECT name FROM Person"), 0);
    ASSERT_EQ(c.Open(nullptr), 0);
    EXPECT_EQ(c.GetRecordCount(), 3u);
}

// Re-opening drops the fields of the previous result before it parses
// again: their registry numbers go, and nothing more stays registered than
// the new result's fields.
TEST_F(CursorTest, ReopenLeavesNothingBehind) {
    ODK_Cursor c(db);
    ASSERT_EQ(c.Open("SELECT name, age FROM Person"), 0);
    const uint32_t afterFirst = Live();
    std::vector<uint32_t> numbers;
    for (uint16_t i = 1; i <= c.GetFieldCount(); ++i) numbers.push_back(API_Registry::Instance().NumberOf(c.GetField(i)));
    ASSERT_EQ(c.Open("SELECT age FROM Person"), 0);
    for (uint32_t n : numbers) EXPECT_EQ(API_Registry::Instance().Find(n, ApiKind::kField), nullptr);
    EXPECT_EQ(Live(), afterFirst - 1);
    EXPECT_EQ(Rows(c), "36;41;36");
    // A failed open leaves no fields at all.
    EXPECT_NE(c.Open("SELECT nothing FROM Person"), 0);
    EXPECT_EQ(c.GetFieldCount(), 0);
    EXPECT_EQ(Live(), afterFirst - 2);
}

// The temporary table of an aggregate query gets a wrapper for the cursor
// only: re-opening and deleting the cursor free it, and the stored tables
// stay with their records.
TEST_F(CursorTest, AggregateResultsFreeTheirTemporaryTable) {
    const uint32_t wrappers = db->GetBaseObjectWrapperCount();
    const uint32_t engineObjects = db->GetDataBase()->GetBaseObjectCount();
    const uint32_t live = Live();
    {
        ODK_Cursor c(db);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(c.Open("SELECT COUNT(*) FROM Person"), 0);
            EXPECT_EQ(Rows(c), "3");
            EXPECT_NE(c.GetTempBaseObject(), nullptr);
            EXPECT_EQ(db->GetBaseObjectWrapperCount(), wrappers + 1);
        }
        ASSERT_EQ(c.Open("SELECT name FROM Person"), 0);
        EXPECT_EQ(c.GetTempBaseObject(), nullptr);
        EXPECT_EQ(db->GetBaseObjectWrapperCount(), wrappers);
        ASSERT_EQ(c.Open("SELECT age, COUNT(*) FROM Person GROUP BY age"), 0);
        EXPECT_EQ(Rows(c), "36,2;41,1");
    }
    EXPECT_EQ(db->GetBaseObjectWrapperCount(), wrappers);
    EXPECT_EQ(db->GetDataBase()->GetBaseObjectCount(), engineObjects);
    EXPECT_EQ(Live(), live);
    EXPECT_EQ(person->GetRecordCount(), 3u);
    EXPECT_EQ(db->FindBaseObject("Person"), person);
}

// A change refused on a read-only result answers false with 605; a later
// Open with the statement builds again.
TEST_F(CursorTest, RefusedChangeDoesNotStick) {
    ODK_Cursor c(db);
    ASSERT_EQ(c.Open("SELECT COUNT(*) FROM Person"), 0);
    EXPECT_TRUE(c.IsReadOnly());
    EXPECT_FALSE(c.AddRecord());
    EXPECT_EQ(c.GetError(), 605);
    EXPECT_FALSE(c.UpdateAllRecords());
    EXPECT_EQ(c.Open("SELECT COUNT(*) FROM Person"), 0);
    EXPECT_EQ(Rows(c), "3");
}

TEST_F(CursorTest, ChangesGoThroughTheResultFields) {
    ODK_Cursor c(db);
    ASSERT_EQ(c.Open("SELECT name, age FROM Person"), 0);
    ASSERT_FALSE(c.IsReadOnly());
    c.SetBlank();
    c.GetField(1)->SetString("Dee");
    c.GetField(2)->SetString("29");
    EXPECT_TRUE(c.AddRecord());
    EXPECT_EQ(person->GetRecordCount(), 4u);
    ASSERT_TRUE(c.GoToRecord(2));
    c.GetField(2)->SetString("42");
    EXPECT_TRUE(c.UpdateRecord());
    ASSERT_EQ(c.Open("SELECT name, age FROM Person ORDER BY name"), 0);
    EXPECT_EQ(Rows(c), "Ada,36;Bob,42;Cy,36;Dee,29");
    ASSERT_TRUE(c.GoToRecord(1));
    EXPECT_TRUE(c.DeleteRecord());
    EXPECT_EQ(person->GetRecordCount(), 3u);
    // Dropping a row leaves the stored records alone.
    ASSERT_TRUE(c.FirstRecord());
    c.DropRecord();
    EXPECT_EQ(person->GetRecordCount(), 3u);
    ASSERT_EQ(c.Open("SELECT name, age FROM Person WHERE age = 36"), 0);
    c.GetField(2)->SetString("37");
    EXPECT_TRUE(c.UpdateAllRecords());
    ASSERT_EQ(c.Open("SELECT name, age FROM Person ORDER BY name"), 0);
    EXPECT_EQ(Rows(c), "Bob,42;Cy,37;Dee,29");
    EXPECT_TRUE(c.DeleteAllRecords());
    EXPECT_EQ(person->GetRecordCount(), 0u);
}

// A result exported through the API cursor and imported through another
// into the emptied table comes back whole.
TEST_F(CursorTest, TextExportAndImportThroughTheCursor) {
    FBL_FileSpec spec;
    ASSERT_EQ(PathToFileSpec(PathIn("cursor-text").c_str(), &spec), 0);
    person->SetBlank();
    name->SetString("z,\"b\"\tc");
    age->SetString("50");
    person->AddRecord();
    const std::string all = "Ada,36;Bob,41;Cy,36;z,\"b\"\tc,50";
    {
        ODK_Cursor out(db);
        ASSERT_EQ(out.Open("SELECT name, age FROM Person ORDER BY age DESC"), 0);
        EXPECT_TRUE(out.ExportASCII(spec, ',', '\n', 0));
        EXPECT_TRUE(out.DeleteAllRecords());
    }
    ASSERT_EQ(person->GetRecordCount(), 0u);
    ODK_Cursor in(db);
    ASSERT_EQ(in.Open("SELECT name, age FROM Person"), 0);
    EXPECT_TRUE(in.ImportASCII(spec, ',', '\n', 0));
    EXPECT_EQ(in.GetRecordCount(), 4u);
    ASSERT_EQ(in.Open("SELECT name, age FROM Person ORDER BY name"), 0);
    EXPECT_EQ(Rows(in), all);
}

// The closing Close deletes every cursor still open (the client's pointer
// nulled, its registry number gone); a cursor deleted before has left the
// list at once and the others stay.
TEST_F(CursorTest, FullCloseDeletesTheOpenCursors) {
    ODK_Cursor* kept = db->SqlSelect("SELECT name FROM Person");
    ODK_Cursor* other = db->SqlSelect("SELECT COUNT(*) FROM Person");
    ODK_Cursor* gone = db->SqlSelect("SELECT age FROM Person");
    delete gone;
    EXPECT_EQ(db->GetCursorCount(), 2u);
    EXPECT_EQ(db->GetDataBase()->GetCursorCount(), 2u);
    EXPECT_FALSE(ODK_Cursor::IsValidReference(gone));
    ODK_Cursor* ref = kept;
    kept->SetClientRef(&ref);
    const uint32_t number = API_Registry::Instance().NumberOf(other);
    ASSERT_EQ(CodeOf([&] { db->Open(paths.c_str()); }), 0); // a second open count: the next Close is not the last
    db->Close();
    EXPECT_EQ(db->GetCursorCount(), 2u);
    db->Close();
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(db->GetCursorCount(), 0u);
    EXPECT_EQ(API_Registry::Instance().Find(number, ApiKind::kCursor), nullptr);
    ASSERT_EQ(CodeOf([&] { db->Open(paths.c_str()); }), 0);
    EXPECT_EQ(person->GetRecordCount(), 3u);
}

} // namespace
