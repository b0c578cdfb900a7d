// Inserts, updates and deletes through SqlExecute beside the same statements
// in SQLite: after every step both tables hold the same rows and every
// statement reports the same number of rows. The values go in as
// parameters (bound in SQLite), with quotes, backslashes and the statement's
// delimiters among them, so that a value written wrongly into a WHERE would
// select other rows than SQLite's.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "api/ODK_SqlExecute.h"
#include "tests/api/ODK_ApiSupport.h"

using namespace fbl_test;

namespace {

class Bytes : public ODK_IParameter {
public:
    explicit Bytes(std::string bytes) : mBytes(std::move(bytes)) {}
    uint32_t GetLength() const override { return uint32_t(mBytes.size()); }
    const void* GetData() const override { return mBytes.data(); }

private:
    std::string mBytes;
};

using Row = std::pair<int64_t, std::string>;

struct Peer {
    Peer() { EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
    ~Peer() { sqlite3_close(db); }
    // The statement with ":N" bound to the texts (numbers bound as integers
    // where the text is one); the rows it changed.
    int Run(const std::string& sql, const std::vector<std::string>& values) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string name = ":" + std::to_string(i + 1);
            const int at = sqlite3_bind_parameter_index(statement, name.c_str());
            if (!at) continue;
            const std::string& v = values[i];
            const bool number = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (number)
                sqlite3_bind_int64(statement, at, std::stoll(v));
            else
                sqlite3_bind_text(statement, at, v.data(), int(v.size()), SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sql;
        sqlite3_finalize(statement);
        return sqlite3_changes(db);
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "select a, s from t", -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            rows.emplace_back(sqlite3_column_int64(statement, 0), text ? text : "");
        }
        sqlite3_finalize(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    sqlite3* db = nullptr;
};

std::vector<Row> EngineRows(ODK_BaseObject* t) {
    std::vector<Row> rows;
    auto* a = dynamic_cast<ODK_Long*>(t->FindField("a"));
    ODK_Field* s = t->FindField("s");
    if (t->FirstRecord()) {
        do {
            FBL_String text;
            s->GetString(text);
            rows.emplace_back(a->GetValue(), std::string(text.c_str(), text.Length()));
        } while (t->NextRecord());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(ApiTest, InsertUpdateDeleteAgreeWithSQLite) {
    ApiPaths paths("sql-sqlite");
    ODK_DataBase db;
    db.Create(paths.c_str());
    db.SqlExecute("create table t (a Long, s String(40))");
    ODK_BaseObject* t = db.FindBaseObject("t");
    Peer peer;
    peer.Run("create table t (a integer, s text)", {});
    // Lower case only: the engine's String compares without regard to case.
    const std::vector<std::string> texts = {"it's", "back\\slash", "a,b", "x) or (1 = 1", "\"q\"", "plain", ":1",
                                            "semi;colon", "end\\"};
    std::mt19937 random(55);
    const int steps = 300;
    for (int step = 0; step < steps; ++step) {
        const std::string a = std::to_string(random() % 20);
        const std::string s = texts[random() % texts.size()];
        const std::string other = std::to_string(random() % 20);
        std::string sql;
        switch (random() % 6) {
        case 0:
        case 1: sql = "insert into t (a, s) values (:1, :2)"; break;
        case 2: sql = "update t set s = :2 where a = :1"; break;
        case 3: sql = "update t set a = :3 where s = :2"; break;
        case 4: sql = "delete from t where s = :2 and a > :3"; break;
        default: sql = "delete from t where a = :1"; break;
        }
        const std::vector<std::string> values = {a, s, other};
        ODK_ParameterList parameters;
        for (const std::string& v : values) parameters.Append(new Bytes(v));
        uint32_t rows = 0;
        db.SqlExecute(sql.c_str(), &rows, &parameters);
        const int expected = peer.Run(sql, values);
        ASSERT_EQ(int(rows), expected) << "step " << step << ": " << sql << " with " << a << ", '" << s << "', " << other;
        ASSERT_EQ(EngineRows(t), peer.Rows()) << "step " << step << ": " << sql;
    }
    EXPECT_EQ(db.GetCursorCount(), 0u);
    db.Close();
}

} // namespace
