// The engine and DATABASE_ commands through the stand-in host: each step is a
// command line and its whole result text; "{name}" in a word is replaced by
// the result a step saved under that name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/XCMD_CommandBlock.h"
#include "api/XCMD_Dispatch.h"
#include "tests/api/ODK_ApiSupport.h"
#include "tests/api/XCMD_ScriptSteps.h"
#include "tests/api/XCMD_TestPlugin.h"

namespace {

using fbl_test::Step;

class DatabaseCommandsTest : public fbl_test::ScriptTest {
protected:
    fbl_test::ApiPaths db1{"cmd_db1"};
    fbl_test::ApiPaths db2{"cmd_db2"};

    void SetUp() override {
        saved["path1"] = db1.path;
        saved["path2"] = db2.path;
    }
};

TEST_F(DatabaseCommandsTest, CreateFillAndReopen) {
    RunSteps({
        {{"INIT"}, ""},
        {{"INIT", "1000"}, ""},
        {{"DATABASE_CREATE", "{path1}", "0", "100"}, "*", "db"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "0"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "Person"}, "*", "person"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "2024sales"}, "*", "sales"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "2"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "1"}, "Person"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "2"}, "2024sales"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "3"}, "ERROR 323"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "0"}, "ERROR 323"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "person"}, "{person}"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "2"}, "{sales}"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "2024sales"}, "{sales}"},
        // A position out of range finds nothing: never wrapped to 16 bits.
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "65537"}, "ERROR 524"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "99999999999999999999"}, "ERROR 524"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "0"}, "ERROR 524"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}", "Nobody"}, "ERROR 524"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "65537"}, "ERROR 524"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "Nobody"}, "ERROR 524"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "2"},
        {{"DATABASE_REMOVEBASEOBJECT", "{db}", "2024SALES"}, ""},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "1"},
        {{"DATABASE_SETSCHEMAVERSION", "{db}", "65543"}, ""},
        {{"DATABASE_GETSCHEMAVERSION", "{db}"}, "7"},
        {{"DATABASE_SETDATEFORMAT", "{db}", "2", "-", "."}, ""},
        {{"DATABASE_GETDATEFORMAT", "{db}"}, "2"},
        {{"DATABASE_GETDATESEP", "{db}"}, "-"},
        {{"DATABASE_GETTIMESEP", "{db}"}, "."},
        // Without separators both stay as they were.
        {{"DATABASE_SETDATEFORMAT", "{db}", "1"}, ""},
        {{"DATABASE_GETDATEFORMAT", "{db}"}, "1"},
        {{"DATABASE_GETDATESEP", "{db}"}, "-"},
        {{"DATABASE_GETTIMESEP", "{db}"}, "."},
        {{"DATABASE_FLUSH", "{db}"}, ""},
        {{"DATABASE_CLOSE", "{db}"}, ""},
        // The reference is gone at every debug level.
        {{"DATABASE_FLUSH", "{db}"}, "ERROR 390"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "0ERROR 390"},
        {{"DATABASE_OPEN", "{path1}"}, "*", "db"},
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "1"},
        {{"DATABASE_GETBASEOBJECTNAME", "{db}", "1"}, "Person"},
        {{"DATABASE_GETSCHEMAVERSION", "{db}"}, "7"},
        {{"DATABASE_CLOSE", "{db}"}, ""},
        {{"SHUTDOWN"}, ""},
        {{"SHUTDOWN"}, ""},
        // After SHUTDOWN nothing is made until the next INIT.
        {{"DATABASE_NEW"}, "ERROR 306"},
        {{"DATABASE_OPEN", "{path1}"}, "ERROR 306"},
    });
}

TEST_F(DatabaseCommandsTest, StorageModeAndSegmentSizeAreClamped) {
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", "{path1}", "9", "100"}, "*", "a"},
        {{"DATABASE_CREATE", "{path2}", "0"}, "*", "b"},
        {{"DATABASE_CLOSE", "{a}"}, ""},
        {{"DATABASE_CLOSE", "{b}"}, ""},
        {{"DATABASE_OPEN", "{path1}"}, "*", "a"},
        {{"DATABASE_CLOSE", "{a}"}, ""},
        {{"DATABASE_OPEN", "/no/such/folder/base"}, "ERROR*"},
    });
}

// Every command that takes a database refuses a bad one (0, invented, the
// reference of another kind, an unknown name) before it calls anything; the
// getters first append their default.
TEST_F(DatabaseCommandsTest, BadDatabaseReferences) {
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", "{path1}"}, "*", "db"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "T"}, "*", "bo"},
    });
    const struct {
        const char* command;
        const char* extra;
        const char* prefix;
    } commands[] = {
        {"DATABASE_CLOSE", "", ""},
        {"DATABASE_FLUSH", "", ""},
        {"DATABASE_SETSCHEMAVERSION", "3", ""},
        {"DATABASE_GETSCHEMAVERSION", "", "0"},
        {"DATABASE_CHANGESTRUCTUREENCRYPTION", "a", ""},
        {"DATABASE_SETSTRUCTUREENCRYPTION", "a", ""},
        {"DATABASE_CHANGEENCRYPTION", "a", ""},
        {"DATABASE_SETENCRYPTION", "a", ""},
        {"DATABASE_SETDATEFORMAT", "1", ""},
        {"DATABASE_GETDATEFORMAT", "", "0"},
        {"DATABASE_MAKENEWBASEOBJECT", "X", ""},
        {"DATABASE_REMOVEBASEOBJECT", "T", ""},
        {"DATABASE_GETBASEOBJECTREF", "T", ""},
        {"DATABASE_GETBASEOBJECTCOUNT", "", "0"},
        {"DATABASE_GETBASEOBJECTNAME", "1", ""},
        {"DATABASE_SQLEXECUTE", "create table X (a Long)", "0"},
    };
    const struct {
        std::string ref;
        const char* error;
    } refs[] = {
        {"0", "ERROR 390"}, {"987654", "ERROR 390"}, {Expand("{bo}"), "ERROR 390"}, {"NoSuchBase", "ERROR 510"},
    };
    for (int level : {0, 1}) {
        host.Run({"SETDEBUGLEVEL", std::to_string(level)});
        for (const auto& c : commands)
            for (const auto& r : refs) {
                std::vector<std::string> words{c.command, r.ref};
                if (*c.extra) words.push_back(c.extra);
                testing::internal::CaptureStderr();
                EXPECT_EQ(host.Run(words), std::string(c.prefix) + r.error) << c.command << " " << r.ref;
                testing::internal::GetCapturedStderr();
            }
        for (const char* sep : {"DATABASE_GETDATESEP", "DATABASE_GETTIMESEP"}) {
            XHost::Outcome out = host.Call({sep, "0"});
            // One zero byte comes first, so the host's C string ends there.
            EXPECT_TRUE(out.text.empty() || out.text[0] == 0) << sep;
        }
    }
    host.Run({"SETDEBUGLEVEL", "0"});
    RunSteps({
        {{"DATABASE_GETBASEOBJECTCOUNT", "{db}"}, "1"},
        {{"DATABASE_CLOSE", "{db}"}, ""},
    });
}
} // namespace

namespace {

// The files are made through the linked-in API, then opened through the
// plug-in's commands.
class DatabaseCommandsFilesTest : public fbl_test::ApiTest {
protected:
    XHost host{TestPlugin()};
    void TearDown() override {
        host.Run({"SHUTDOWN"});
        fbl_test::ApiTest::TearDown();
    }
};

// DATABASE_OPEN passes no password: a protected database is refused.
TEST_F(DatabaseCommandsFilesTest, APasswordProtectedDatabaseIsRefused) {
    fbl_test::ApiPaths paths("cmd-password");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        ASSERT_TRUE(db.UseEncryptionKey(nullptr, "secret"));
        db.Close();
    }
    EXPECT_EQ(host.Run({"INIT"}), "");
    EXPECT_EQ(host.Run({"DATABASE_OPEN", paths.path}), "ERROR 325");
}

// On a read-only database making a base object is an error, never an empty
// success, and so is removing one.
TEST_F(DatabaseCommandsFilesTest, ReadOnlyDatabaseMakesNoBaseObject) {
    fbl_test::ApiPaths paths("cmd-readonly");
    {
        ODK_DataBase db;
        db.Create(paths.c_str());
        ASSERT_NE(db.MakeNewBaseObject("A"), nullptr);
        db.Close();
    }
    paths.Lock(true);
    EXPECT_EQ(host.Run({"INIT"}), "");
    const std::string db = host.Run({"DATABASE_OPEN", paths.path});
    ASSERT_EQ(db.find("ERROR"), std::string::npos) << db;
    const std::string made = host.Run({"DATABASE_MAKENEWBASEOBJECT", db, "B"});
    EXPECT_EQ(made.rfind("ERROR ", 0), 0u) << made;
    const std::string removed = host.Run({"DATABASE_REMOVEBASEOBJECT", db, "A"});
    EXPECT_EQ(removed.rfind("ERROR ", 0), 0u) << removed;
    EXPECT_EQ(host.Run({"DATABASE_GETBASEOBJECTCOUNT", db}), "1");
    EXPECT_EQ(host.Run({"DATABASE_CLOSE", db}), "");
    paths.Lock(false);
}

} // namespace

namespace {

// Raw mode through the linked-in command layer: the slot word is the
// reference itself, never an address the handler reads text from.
TEST_F(DatabaseCommandsFilesTest, RawModeTakesTheSlotWordAsTheReference) {
    fbl_test::ApiPaths paths("cmd-raw");
    auto* db = new ODK_DataBase();
    db->Create(paths.c_str());
    ASSERT_NE(db->MakeNewBaseObject("A"), nullptr);
    const uint32_t ref = API_Registry::Instance().NumberOf(db);
    const struct {
        uint32_t slot;
        uint32_t result;
        uint32_t error;
    } cases[] = {{ref, 1, 0}, {0, 0, 390}, {987654, 0, 390}};
    for (const auto& c : cases) {
        CommandBlock block{};
        xcmd::SetBlockCount(&block, 2);
        xcmd::SetBlockCommandIndex(&block, 23); // DATABASE_GETBASEOBJECTCOUNT
        xcmd::SetBlockSlot(&block, 1, c.slot);
        xcmd::SetBlockModeWord(&block, 2 | 1u << 1);
        Dispatch(&block);
        EXPECT_EQ(xcmd::BlockNumericResult(&block), c.result) << c.slot;
        EXPECT_EQ(xcmd::BlockErrorCode(&block), c.error) << c.slot;
        std::free(xcmd::BlockResultText(&block));
    }
    delete db;
}

// A name a command needs and does not get is refused, never passed on.
TEST_F(DatabaseCommandsTest, MissingNamesAreRefused) {
    RunSteps({
        {{"INIT"}, ""},
        {{"DATABASE_CREATE", "{path1}"}, "*", "db"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}"}, "ERROR 310"},
        {{"DATABASE_MAKENEWBASEOBJECT", "{db}", "T"}, "*", "bo"},
        {{"BASEOBJECT_CHANGENAME", "{bo}"}, "ERROR 310"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}"}, "ERROR 349"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "", "Long"}, "ERROR*"},
        {{"BASEOBJECT_MAKENEWFIELD", "{bo}", "s", "String", "10"}, "*"},
        {{"BASEOBJECT_CHANGEFIELDNAME", "{bo}", "s"}, "ERROR 310"},
        {{"BASEOBJECT_CHANGEFIELDLANGUAGE", "{bo}", "s"}, "ERROR 310"},
        {{"BASEOBJECT_GETFIELDREF", "{bo}"}, "ERROR 525"},
        {{"DATABASE_GETBASEOBJECTREF", "{db}"}, "ERROR 524"},
        {{"DATABASE_SETDATEFORMAT", "{db}"}, ""},
        {{"DATABASE_CLOSE", "{db}"}, ""},
    });
}

} // namespace
