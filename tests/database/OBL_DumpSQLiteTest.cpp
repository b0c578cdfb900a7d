// The SQL dump of the golden schema loads into SQLite (the library) once a
// small filter has taken out the engine's own clauses, and every row SQLite
// then holds equals the engine's record, value by value: a value quoted
// wrongly, a name read as SQL or a calculated field in an INSERT would fail
// the load or the comparison.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "database/OBL_Dump.h"
#include "tests/database/OBL_DumpSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Takes out what only the engine reads: the "#" comment lines, the language
// of a text type, the calculated columns and the INDEXED, WORDS and
// COMPRESSED marks (a test helper, not a feature).
std::string ForSQLite(const std::string& dump) {
    std::istringstream in(dump);
    std::vector<std::string> lines;
    std::string line;
    const std::regex language(R"(\(([0-9]+),'[^']*'\))");
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (line.find(" METHOD(") != std::string::npos) continue;
        line = std::regex_replace(line, language, "($1)");
        for (const char* mark : {" INDEXED", " WORDS", " COMPRESSED"})
            for (size_t at; (at = line.find(mark)) != std::string::npos && line.find('\'') == std::string::npos;)
                line.erase(at, std::strlen(mark));
        if (line == ");" && !lines.empty() && !lines.back().empty() && lines.back().back() == ',')
            lines.back().pop_back();
        lines.push_back(line);
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string Hex(const std::string& dumpText) {
    std::string out;
    for (char c : dumpText)
        if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
}

std::string SQLiteHex(const void* bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<const unsigned char*>(bytes)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_WITH_CACHES(OBL_DumpSQLite, DumpLoadsIntoSQLiteWithEqualRows) {
    DumpDataBase t("dump-sqlite");
    t.CreateWithDates();
    MakeDumpSchema(t.db.get());
    FillDumpRecords(t.db.get());
    const std::string sql = ForSQLite(DumpText(t.db.get(), fbl::kDumpSQL, "dump-sqlite.sql"));

    sqlite3* peer = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &peer), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> close(peer, sqlite3_close);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(peer, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n" << sql;

    for (uint32_t i = t.db->GetSystemBaseObjectCount() + 1; i <= t.db->GetBaseObjectCount(); ++i) {
        OBL_BaseObject* object = t.db->GetBaseObject(i);
        std::vector<FBL_BaseField*> stored;
        std::string columns;
        for (uint32_t k = 1; k <= object->GetFieldCount(); ++k) {
            FBL_BaseField* f = object->GetField(k);
            if (f->IsMethod()) continue;
            stored.push_back(f);
            columns += (columns.empty() ? "" : ", ") + fbl::QuoteSQLName(f->GetName().c_str());
        }
        const std::string select = "SELECT " + columns + " FROM " + fbl::QuoteSQLName(object->GetName()) +
                                   " ORDER BY rowid";
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(peer, select.c_str(), -1, &statement, nullptr), SQLITE_OK) << select;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finish(statement, sqlite3_finalize);
        uint32_t rows = 0;
        for (uint32_t record = object->FirstRecord(); record; record = object->NextRecord()) {
            if (!fbl::IsDumpedRecord(object, record)) continue;
            ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW) << object->GetName() << " " << record;
            ++rows;
            for (int c = 0; c < static_cast<int>(stored.size()); ++c) {
                FBL_BaseField* f = stored[static_cast<size_t>(c)];
                const std::string where = std::string(object->GetName()) + "." + f->GetName().c_str() + " of " +
                                          std::to_string(record);
                // NULL in SQL: a NULL of a Nullable field, a pointer to
                // nowhere; a field that is not Nullable and has no value
                // (an empty BLOB or Text) holds the empty value.
                uint32_t pointer = 1;
                if (f->GetType() == fbl::kTypeObjectPtr) std::memcpy(&pointer, f->GetValuePointer(), 4);
                if ((f->IsNull() && f->HasFlag(fbl::kFieldNullable)) || pointer == 0) {
                    EXPECT_EQ(sqlite3_column_type(statement, c), SQLITE_NULL) << where;
                    continue;
                }
                if (f->IsNull()) {
                    EXPECT_NE(sqlite3_column_type(statement, c), SQLITE_NULL) << where;
                    EXPECT_EQ(sqlite3_column_bytes(statement, c), 0) << where;
                    continue;
                }
                std::unique_ptr<FBL_String> value(f->GetValueAsString(0xFFFFFFFFu));
                const std::string ours = value ? std::string(value->c_str(), value->Length()) : std::string();
                switch (sqlite3_column_type(statement, c)) {
                    case SQLITE_INTEGER:
                    case SQLITE_FLOAT:
                        EXPECT_DOUBLE_EQ(sqlite3_column_double(statement, c), std::strtod(ours.c_str(), nullptr))
                            << where << " " << ours;
                        break;
                    case SQLITE_BLOB:
                        EXPECT_EQ(SQLiteHex(sqlite3_column_blob(statement, c), sqlite3_column_bytes(statement, c)),
                                  Hex(ours))
                            << where;
                        break;
                    case SQLITE_TEXT:
                        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                              static_cast<size_t>(sqlite3_column_bytes(statement, c))),
                                  ours)
                            << where;
                        break;
                    default: ADD_FAILURE() << where << " is NULL in SQLite"; break;
                }
            }
        }
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << object->GetName();
        EXPECT_GT(rows, 0u) << object->GetName();
    }
}

} // namespace
