// DATABASE_DUMP and DATABASE_LOADDUMP through the stand-in host: the golden
// XML dump of a schema of every field type (pointers, an inheritance chain,
// relations) loads into a new database, which dumps the same XML and SQL
// texts as the database that made the golden texts; the errors of both
// commands.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"

namespace {

using fbl_test::Step;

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

// The name a database file's path gives the database: its leaf.
std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class DumpCommandsTest : public fbl_test::ScriptTest {
protected:
    fbl_test::ApiPaths loaded{"cmd_dump_loaded"};
    fbl_test::ApiPaths other{"cmd_dump_other"};
    const std::string goldenXML = fbl_test::SourcePath("tests/database/fixtures/dump-schema.xml");
    const std::string goldenSQL = fbl_test::SourcePath("tests/database/fixtures/dump-schema.sql");
    const std::string xml = fbl_test::PathIn("cmd-dump.xml");
    const std::string sql = fbl_test::PathIn("cmd-dump.sql");

    void SetUp() override {
        saved["golden"] = goldenXML;
        saved["loaded"] = loaded.path;
        saved["other"] = other.path;
        saved["xml"] = xml;
        saved["sql"] = sql;
    }
};

TEST_F(DumpCommandsTest, GoldenDumpLoadsAndDumpsTheSameTexts) {
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_LOADDUMP", "{golden}", "{loaded}", "2"}, "*", "db"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "5"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "4"}, "Puppy"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "Owner"}, "*", "owner"},
        {{"BASEOBJECT_GETRECORDCOUNT", "{owner}"}, "3"},
        {{"DATABASE_DUMP", "{db}", "{xml}", "2"}, ""},
        {{"DATABASE_DUMP", "{db}", "{sql}", "1"}, ""},
        {{"DATABASE_CLOSE", "{db}"}, ""},
        // Reopened, the loaded database is whole.
        {{"DATABASE_OPEN", "{loaded}"}, "*", "db"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "5"},
        {{"DATABASE_CLOSE", "{db}"}, ""},
    });
    // The golden texts name the database that made them.
    EXPECT_EQ(Renamed(Slurp(xml), LeafOf(loaded.path), "dump-golden.oxd"), Slurp(goldenXML));
    EXPECT_EQ(Slurp(sql), Slurp(goldenSQL));
}

TEST_F(DumpCommandsTest, ErrorsOfTheDumpCommands) {
    fbl_test::ApiPaths made{"cmd_dump_made"};
    saved["made"] = made.path;
    saved["bad"] = fbl_test::PathIn("cmd-dump-bad.xml");
    {
        const std::string text = Slurp(goldenXML);
        std::ofstream(saved["bad"], std::ios::binary) << text.substr(0, text.size() / 2);
    }
    RunSteps({
        // Not started: nothing is made.
        {{"DATABASE_LOADDUMP", "{golden}", "{loaded}", "2"}, "ERROR 306"},
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", "{made}"}, "*", "db"},
        // A kind the engine neither writes nor reads is an error, never a
        // dump of another kind or an empty database.
        {{"DATABASE_DUMP", "{db}", "{xml}", "3"}, "ERROR 300"},
        {{"DATABASE_DUMP", "{db}", "{xml}", "258"}, "ERROR 300"},
        {{"DATABASE_DUMP", "{db}", "{xml}"}, "ERROR 300"},
        {{"DATABASE_DUMP", "{db}"}, "ERROR 310"},
        {{"DATABASE_DUMP", "Nobody", "{xml}", "2"}, "ERROR 510"},
        {{"DATABASE_LOADDUMP", "{golden}", "{loaded}", "1"}, "ERROR 300"},
        {{"DATABASE_LOADDUMP", "{golden}"}, "ERROR 310"},
        // A dump cut off in the middle: an expat error, and no database.
        {{"DATABASE_LOADDUMP", "{bad}", "{other}", "2"}, "ERROR*"},
        // The files of another database are never replaced.
        {{"DATABASE_LOADDUMP", "{golden}", "{made}", "2"}, "ERROR*"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "0"},
        {{"DATABASE_CLOSE", "{db}"}, ""},
        {{"DATABASE_DUMP", "{db}", "{xml}", "2"}, "ERROR 390"},
    });
}

} // namespace
