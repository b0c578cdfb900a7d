// The API database's dump entries over the engine: a database dumped and
// loaded into a new ODK_DataBase comes back with its wrappers, records and
// open count, and dumps the same text again; the failures leave the
// database object closed and reusable.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/FBL_Exception.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Renamed(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A database of two base objects made on the open database, with records: "Person" and
// "Pet", whose pointer "owner" names persons.
void MakeSource(ODK_DataBase& db, const ApiPaths& paths) {
    db.Create(paths.c_str());
    ODK_BaseObject* person = db.MakeNewBaseObject("Person");
    auto* age = person->AddLongField("age");
    ODK_String* name = person->AddStringField("name", 20);
    ODK_BaseObject* pet = db.MakeNewBaseObject("Pet");
    ODK_ObjectPtr* owner = pet->AddObjectPtrField("owner", person, 0);
    ASSERT_TRUE(age && name && owner);
    for (int i = 1; i <= 3; ++i) {
        person->SetBlank();
        age->SetValue(20 + i);
        name->SetValue(("P&" + std::to_string(i)).c_str());
        person->AddRecord();
    }
    // Person 2 goes: the load makes RecIDs 1 and 2 of the dumped 1 and 3.
    ASSERT_TRUE(person->GoToRecord(2));
    ASSERT_TRUE(person->DeleteRecord());
    pet->SetBlank();
    owner->SetValue(3);
    pet->AddRecord();
    db.Flush();
}

TEST_F(ApiTest, DumpAndLoadDumpRoundTripWithWrappers) {
    ApiPaths source("api-dump-src"), target("api-dump-dst");
    const std::string xml1 = PathIn("api-dump-1.xml"), xml2 = PathIn("api-dump-2.xml"), sql = PathIn("api-dump.sql");
    ODK_DataBase db;
    MakeSource(db, source);
    db.Dump(xml1.c_str(), 2);
    db.Dump(sql.c_str(), 1);
    EXPECT_EQ(Slurp(sql).rfind("# Ostrovane dump \n", 0), 0u) << Slurp(sql);
    EXPECT_NE(Slurp(sql).find("INSERT INTO \"Person\" (\"age\", \"name\") VALUES (23, 'P&3');"), std::string::npos);

    ODK_DataBase loaded;
    loaded.LoadDump(xml1.c_str(), target.c_str(), 2);
    ASSERT_TRUE(loaded.IsOpen());
    EXPECT_EQ(loaded.GetOpenCount(), 1);
    EXPECT_STRNE(loaded.GetName(), "");
    EXPECT_NE(std::string(loaded.GetLocation()), "");
    ODK_BaseObject* person = loaded.FindBaseObject("Person");
    ODK_BaseObject* pet = loaded.FindBaseObject("Pet");
    ASSERT_TRUE(person && pet);
    EXPECT_EQ(person->GetRecordCount(), 2u);
    ASSERT_NE(person->FindField("name"), nullptr);
    auto* owner = dynamic_cast<ODK_ObjectPtr*>(pet->FindField("owner"));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->GetTarget(), person);
    ASSERT_TRUE(pet->FirstRecord());
    // The pet's owner was the dumped person 3, now the second record.
    EXPECT_EQ(owner->GetValue(), 2u);

    // The same text again, with the RecIDs the load gave.
    loaded.Dump(xml2.c_str(), 2);
    const std::string renumbered = Renamed(Renamed(Slurp(xml1), "<f n=\"RecID\">3</f>", "<f n=\"RecID\">2</f>"),
                                           "<f n=\"owner\">3</f>", "<f n=\"owner\">2</f>");
    EXPECT_EQ(Renamed(Slurp(xml2), loaded.GetName(), db.GetName()), renumbered);
    // One Close closes what the load made.
    loaded.Close();
    EXPECT_FALSE(loaded.IsOpen());
    EXPECT_EQ(person->GetBaseObject(), nullptr);
    ASSERT_EQ(CodeOf([&] { loaded.Open(target.c_str()); }), 0);
    EXPECT_EQ(loaded.FindBaseObject("Person"), person);
    EXPECT_EQ(person->GetRecordCount(), 2u);
}

TEST_F(ApiTest, DumpFailuresAreReportedAndLeaveTheDatabaseClosed) {
    ApiPaths source("api-dumpf-src"), target("api-dumpf-dst");
    const std::string xml = PathIn("api-dumpf.xml"), bad = PathIn("api-dumpf-bad.xml");
    {
        ODK_DataBase closed;
        EXPECT_EQ(CodeOf([&] { closed.Dump(xml.c_str(), 2); }), fbl::kDatabaseIsNotOpened);
        ODK_DataBase db;
        MakeSource(db, source);
        for (int32_t kind : {0, 3, 257}) EXPECT_EQ(CodeOf([&] { db.Dump(xml.c_str(), kind); }), fbl::kInternalError) << kind;
        db.Dump(xml.c_str(), 2);
        // Only XML dumps are read.
        ODK_DataBase sqlKind;
        EXPECT_EQ(CodeOf([&] { sqlKind.LoadDump(xml.c_str(), target.c_str(), 1); }), fbl::kInternalError);
        EXPECT_FALSE(sqlKind.IsOpen());
    }
    {
        // A dump cut off: the database the load made is closed, the object
        // stays usable.
        const std::string text = Slurp(xml);
        std::ofstream(bad, std::ios::binary) << text.substr(0, text.size() / 2);
        ODK_DataBase db;
        EXPECT_NE(CodeOf([&] { db.LoadDump(bad.c_str(), target.c_str(), 2); }), 0);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetOpenCount(), 0);
    }
    {
        // A declared base object the dump lacks: 524, and the new database
        // is closed again.
        target.RemoveAll();
        ODK_DataBase db;
        new PersonObject("Nobody");
        EXPECT_EQ(CodeOf([&] { db.LoadDump(xml.c_str(), target.c_str(), 2); }), fbl::kExpectedBONotFound);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetOpenCount(), 0);
    }
    {
        // The files are there now: a second load into them is refused and
        // they stay as they are.
        ODK_DataBase db;
        EXPECT_NE(CodeOf([&] { db.LoadDump(xml.c_str(), target.c_str(), 2); }), 0);
        EXPECT_FALSE(db.IsOpen());
    }
}

} // namespace
