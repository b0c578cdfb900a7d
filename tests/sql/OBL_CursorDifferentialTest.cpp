// The cursor against SQLite: the same random tables (NULLs, repeated
// values, a one-to-many link mirrored as a foreign-key column) loaded into
// both, then generated SELECT statements in what the two dialects share
// (comparisons with constants, LIKE as an anchored regular expression, IS
// NULL, AND/OR/NOT within a table and across the join, joins through the
// link, DISTINCT, ORDER BY, COUNT/SUM/AVG/MIN/MAX with and without GROUP
// BY), each answered by both and compared: as multisets, and where ORDER BY
// fixes an order, the sequence of the sort keys too.
//
// CI runs a small count; OSTROVANE_DIFF_QUERIES, OSTROVANE_DIFF_RECORDS and
// OSTROVANE_DIFF_SEED set another (`make differential` runs a large one).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sql/CursorSupport.h"

using namespace fbl_test;

namespace {

using Row = std::vector<std::string>;

// An unset or empty variable gives the fallback. Text that does not start with a number parses as
// 0, which for the query count means the loop runs no statement.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Numbers compare as numbers (an integer sum and a double print alike).
std::string Canonical(const std::string& text) {
    // The empty string must leave here: strtod would stop at its terminator with 0 and turn an
    // empty text into the number "0".
    if (text == "NULL" || text.empty()) return text;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Only text consumed to its last character counts as a number, so a word, or a number with
    // something after it, stays as it is.
    if (end && *end == 0) {
        char buffer[64];
        // Six significant digits hide differences in how the two sides print or round a double:
        // "7" and "7.0" both become "7", and 2.3333333 becomes "2.33333". The test on zero folds
        // -0 into 0.
        std::snprintf(buffer, sizeof buffer, "%.6g", v == 0 ? 0.0 : v);
        return buffer;
    }
    return text;
}

// Prints rows for a failure message, the first 12 at most, then a line with the total so that a
// large result does not flood the log.
std::string Show(const std::vector<Row>& rows) {
    std::ostringstream out;
    size_t n = 0;
    for (const Row& r : rows) {
        if (++n > 12) {
            out << "  ... " << rows.size() << " rows\n";
            break;
        }
        out << " ";
        for (const std::string& v : r) out << " " << v;
        out << "\n";
    }
    return out.str();
}

// One query in both spellings. The two texts have to mean the same, since any difference in their
// results is reported as a failure.
struct Statement {
    std::string engine;
    std::string sqlite;
    // Zero-based indexes into a Row. Empty means no ORDER BY was generated, and the rows are then
    // compared as multisets only.
    std::vector<size_t> orderKeys;  // result columns whose sequence is fixed
};

// Builds statement pairs from a single random stream, so a seed fixes the whole sequence. Adding,
// removing or reordering a draw changes every statement after it, and a seed noted from an earlier
// failure no longer leads to the same query.
class Generator {
public:
    explicit Generator(uint32_t seed) : mRandom(seed) {}

    // Out of ten, four statements read one table, two join, one is an outer join and three
    // aggregate.
    Statement Next() {
        const int shape = Pick(10);
        if (shape < 4) return Single();
        if (shape < 6) return Join();
        if (shape < 7) return OuterJoin();
        return Aggregate();
    }

private:
    // Uniform over 0 to n - 1; n must be at least 1. Callers pass the length of the array they
    // index, so the two change together.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(mRandom); }
    bool Chance(int percent) { return Pick(100) < percent; }

    // These eight words are also among those Fill stores, so equality and LIKE find rows. Fill has
    // two more, "cc" and "bca", that no constant equals.
    std::string Word() {
        static const char* words[] = {"a", "b", "ab", "ba", "abc", "cab", "bb", "ca"};
        return words[Pick(8)];
    }

    // One predicate on a column of the table (both spellings).
    void Predicate(const std::string& e, const std::string& s, std::string& engine, std::string& sqlite) {
        // "<>" stands last on purpose: a Pick(5) into this array draws any operator but that one.
        const char* ops[] = {"=", "<", ">", "<=", ">=", "<>"};
        switch (Pick(6)) {
        case 0:
        case 1: {
            const std::string op = ops[Pick(6)];
            // Constants run from -5 to 19 while Fill stores -3 to 17, so a comparison can also
            // fall outside the data on either side and select nothing or every non-NULL value.
            const std::string v = std::to_string(Pick(25) - 5);
            engine = e + ".a " + op + " " + v;
            sqlite = s + ".a " + op + " " + v;
            break;
        }
        case 2: {
            const std::string op = ops[Pick(6)];
            const std::string v = "'" + Word() + "'";
            engine = e + ".b " + op + " " + v;
            sqlite = s + ".b " + op + " " + v;
            break;
        }
        case 3: {
            // LIKE 'w%', '%w' or '%w%' as an anchored expression.
            const std::string w = Word();
            const int form = Pick(3);
            const std::string like = form == 0 ? w + "%" : form == 1 ? "%" + w : "%" + w + "%";
            // The expression spells out the whole value, as LIKE matches the whole value. For the
            // word "ab", "ab%" becomes "^ab.*$", "%ab" becomes "^.*ab$" and "%ab%" becomes
            // "^.*ab.*$".
            const std::string regex = form == 0 ? "^" + w + ".*$" : form == 1 ? "^.*" + w + "$" : "^.*" + w + ".*$";
            engine = e + ".b LIKE '" + regex + "'";
            sqlite = s + ".b LIKE '" + like + "'";
            break;
        }
        case 4: {
            const std::string col = Chance(50) ? ".a" : ".c";
            const bool notNull = Chance(50);
            engine = e + col + (notNull ? " IS NOT NULL" : " IS NULL");
            sqlite = s + col + (notNull ? " IS NOT NULL" : " IS NULL");
            break;
        }
        default: {
            // The constants 0.5 to 9.5 and the stored 0.5 to 19.5 are exact in binary, so "=" on
            // doubles does not depend on rounding.
            const std::string op = ops[Pick(5)];
            const std::string v = std::to_string(Pick(10)) + ".5";
            engine = e + ".c " + op + " " + v;
            sqlite = s + ".c " + op + " " + v;
            break;
        }
        }
    }

    // A condition tree of a few predicates under AND, OR and NOT; tables
    // lists the (engine, sqlite) names a predicate may take.
    void Condition(const std::vector<std::pair<std::string, std::string>>& tables, int depth, std::string& engine,
                   std::string& sqlite) {
        // Depth bounds the recursion: the callers pass 2, which gives at most four predicates.
        // This branch returns before the NOT below, so a lone predicate is never negated.
        if (depth == 0 || Chance(35)) {
            const auto& t = tables[Pick(static_cast<int>(tables.size()))];
            Predicate(t.first, t.second, engine, sqlite);
            return;
        }
        // Each recursive call fills both spellings from the same draws, which keeps the two trees
        // alike in shape, operators and constants.
        std::string le, ls, re, rs;
        Condition(tables, depth - 1, le, ls);
        Condition(tables, depth - 1, re, rs);
        const char* op = Chance(50) ? " AND " : " OR ";
        // The parentheses fix the grouping whatever the precedence of AND and OR, and let a caller
        // append the result after another AND.
        engine = "(" + le + op + re + ")";
        sqlite = "(" + ls + op + rs + ")";
        if (Chance(15)) {
            engine = "NOT " + engine;
            sqlite = "NOT " + sqlite;
        }
    }

    Statement Single() {
        Statement st;
        static const char* cols[] = {"a", "b", "c"};
        std::vector<std::string> chosen;
        for (const char* c : cols)
            if (Chance(60)) chosen.push_back(c);
        // A select list may not be empty, so one column is drawn when every chance failed.
        if (chosen.empty()) chosen.push_back(cols[Pick(3)]);
        const bool distinct = Chance(25);
        std::string list;
        for (size_t i = 0; i < chosen.size(); ++i) list += (i ? ", " : "") + std::string("T1.") + chosen[i];
        std::string e = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM T1";
        std::string s = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM T1";
        if (Chance(80)) {
            std::string ce, cs;
            Condition({{"T1", "T1"}}, 2, ce, cs);
            e += " WHERE " + ce;
            s += " WHERE " + cs;
        }
        if (Chance(50)) {
            // The sort key is taken from the selected columns, because the test reads the keys
            // back out of the result rows.
            const size_t k = static_cast<size_t>(Pick(static_cast<int>(chosen.size())));
            const bool desc = Chance(50);
            const bool byNumber = Chance(30);
            // The ordinal in SQL counts from 1 and orderKeys from 0: with k = 1 the text is "ORDER
            // BY 2" and the stored index is 1.
            const std::string key = byNumber ? std::to_string(k + 1) : "T1." + chosen[k];
            e += " ORDER BY " + key + (desc ? " DESC" : "");
            s += " ORDER BY " + key + (desc ? " DESC" : "");
            st.orderKeys.push_back(k);
        }
        st.engine = e;
        st.sqlite = s;
        return st;
    }

    Statement Join() {
        Statement st;
        const bool distinct = Chance(20);
        std::vector<std::string> chosen;
        static const char* cols[] = {"T1.a", "T1.b", "T2.x", "T2.s"};
        for (const char* c : cols)
            if (Chance(50)) chosen.push_back(c);
        if (chosen.empty()) chosen.push_back(cols[Pick(4)]);
        std::string list;
        for (size_t i = 0; i < chosen.size(); ++i) list += (i ? ", " : "") + chosen[i];
        // The engine's text names no join condition: the link field p between the two tables has
        // to supply it. SQLite needs the same link written out in ON.
        std::string e = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM T1, T2";
        std::string s = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list +
                        " FROM T1 JOIN T2 ON T2.p = T1.rid";
        if (Chance(85)) {
            // T2's columns go by the same letters as T1's.
            std::string ce, cs;
            Condition({{"T1", "T1"}, {"T2", "T2"}}, 2, ce, cs);
            // Predicate writes only the column letters a, b and c, so T2's are renamed afterwards
            // in both texts: "T2.c > 3.5" becomes "T2.y > 3.5". Each pair of columns is filled
            // with the same kind of value, so the constants still suit. No replacement contains a
            // name being searched for, so the search can resume at the same position without
            // looping.
            for (std::string* text : {&ce, &cs}) {
                for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                         {"T2.a", "T2.x"}, {"T2.b", "T2.s"}, {"T2.c", "T2.y"}}) {
                    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at))
                        text->replace(at, from.size(), to);
                }
            }
            e += " WHERE " + ce;
            s += " WHERE " + cs;
        }
        if (Chance(50)) {
            const size_t k = static_cast<size_t>(Pick(static_cast<int>(chosen.size())));
            const bool desc = Chance(50);
            e += " ORDER BY " + chosen[k] + (desc ? " DESC" : "");
            s += " ORDER BY " + chosen[k] + (desc ? " DESC" : "");
            st.orderKeys.push_back(k);
        }
        st.engine = e;
        st.sqlite = s;
        return st;
    }

    // A left outer join through the link; the condition names the
    // preserved table only (where a condition on the other table applies,
    // before or after the join, the two dialects differ).
    Statement OuterJoin() {
        Statement st;
        // T1.b is always selected, so a T1 record without children still shows a value of its own
        // beside the NULLs for T2.
        std::vector<std::string> chosen{"T1.b"};
        if (Chance(60)) chosen.push_back("T2.x");
        if (Chance(40)) chosen.push_back("T2.s");
        std::string list;
        for (size_t i = 0; i < chosen.size(); ++i) list += (i ? ", " : "") + chosen[i];
        // The engine states the outer join inside WHERE, so a further condition follows with AND.
        // SQLite has the join in ON, and there the condition opens the WHERE. RecID and rid agree
        // because Fill inserts the engine's record numbers as rid.
        std::string e = "SELECT " + list + " FROM T1, T2 WHERE T1.RecID *= T2.p";
        std::string s = "SELECT " + list + " FROM T1 LEFT JOIN T2 ON T2.p = T1.rid";
        if (Chance(70)) {
            std::string ce, cs;
            Condition({{"T1", "T1"}}, 2, ce, cs);
            e += " AND " + ce;
            s += " WHERE " + cs;
        }
        st.engine = e;
        st.sqlite = s;
        return st;
    }

    Statement Aggregate() {
        Statement st;
        const bool join = Chance(30);
        const bool grouped = Chance(70);
        const std::string group = Chance(50) ? "T1.a" : "T1.b";
        std::vector<std::string> items;
        // A plain column is selected only when it is also the GROUP BY column; otherwise its value
        // for a group would be undefined.
        if (grouped) items.push_back(group);
        static const char* aggregates[] = {"COUNT(*)",          "COUNT(T1.a)", "COUNT(DISTINCT T1.a)", "SUM(T1.a)",
                                           "SUM(DISTINCT T1.a)", "AVG(T1.c)",   "AVG(DISTINCT T1.a)",  "MIN(T1.b)",
                                           "MAX(T1.b)",          "MIN(T1.c)",   "MAX(T1.a)",           "COUNT(T1.c)"};
        const int count = 1 + Pick(3);
        // The same aggregate may be drawn twice, so a statement can repeat a result column.
        for (int i = 0; i < count; ++i) items.push_back(aggregates[Pick(12)]);
        std::string list;
        for (size_t i = 0; i < items.size(); ++i) list += (i ? ", " : "") + items[i];
        std::string e = "SELECT " + list + (join ? " FROM T1, T2" : " FROM T1");
        std::string s = "SELECT " + list + (join ? " FROM T1 JOIN T2 ON T2.p = T1.rid" : " FROM T1");
        if (Chance(70)) {
            std::string ce, cs;
            // The condition names T1 alone, even with the join, so no T2 column needs renaming
            // here.
            Condition({{"T1", "T1"}}, 2, ce, cs);
            e += " WHERE " + ce;
            s += " WHERE " + cs;
        }
        if (grouped) {
            e += " GROUP BY " + group;
            s += " GROUP BY " + group;
        }
        // Without GROUP BY the aggregates give a single row, and an order would test nothing.
        if (grouped && Chance(40)) {
            const size_t k = static_cast<size_t>(Pick(static_cast<int>(items.size())));
            const bool desc = Chance(50);
            // The key is given by position because it may be an aggregate rather than a column
            // name.
            e += " ORDER BY " + std::to_string(k + 1) + (desc ? " DESC" : "");
            s += " ORDER BY " + std::to_string(k + 1) + (desc ? " DESC" : "");
            st.orderKeys.push_back(k);
        }
        st.engine = e;
        st.sqlite = s;
        return st;
    }

    std::mt19937 mRandom;
};

// Holds the same data in an engine database and an in-memory SQLite one, both built anew for each
// test.
class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        // The caches come before the database and go after it; TearDown releases them in the
        // reverse order.
        caches = std::make_unique<EngineCaches>();
        base = std::make_unique<ObjectDataBase>("differential");
        RegisterFieldClasses();
        base->Create();
        OBL_DataBase* db = base->db.get();
        t1 = db->MakeNewBaseObject("T1");
        for (const char* name : {"a", "c"})
            t1->AddField(name, name[0] == 'a' ? fbl::kTypeLong : fbl::kTypeDouble)->SetFlags(fbl::kFieldNullable, true);
        t1->AddField("b", fbl::kTypeString, 8)->SetFlags(fbl::kFieldNullable, true);
        t2 = db->MakeNewBaseObject("T2");
        t2->AddField("x", fbl::kTypeLong)->SetFlags(fbl::kFieldNullable, true);
        t2->AddField("s", fbl::kTypeString, 8)->SetFlags(fbl::kFieldNullable, true);
        t2->AddField("y", fbl::kTypeDouble)->SetFlags(fbl::kFieldNullable, true);
        // The link takes the T1 object itself, so T1 has to exist before this field is added.
        t2->AddField("p", fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(t1), 0);
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        // SQLite sees the link as a plain integer column p holding a rid of T1.
        Exec("CREATE TABLE T1(rid INTEGER PRIMARY KEY, a INTEGER, b TEXT, c REAL);"
             "CREATE TABLE T2(rid INTEGER PRIMARY KEY, x INTEGER, s TEXT, y REAL, p INTEGER);");
    }
    void TearDown() override {
        // The handle is still null if SetUp stopped before opening it.
        if (lite) sqlite3_close(lite);
        base.reset();
        caches.reset();
    }

    // Returns void because the ASSERT macros need it. A failed assertion leaves Exec only; the
    // caller carries on.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    // Draws from its own stream, separate from the generator's, so changing the record count
    // leaves the sequence of statements as it was.
    void Fill(uint32_t records, uint32_t seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        static const char* words[] = {"a", "b", "ab", "ba", "abc", "cab", "bb", "ca", "cc", "bca"};
        // One value in ten is NULL. Otherwise kind 0 gives -3 to 17, kind 1 a word, and kind 2 a
        // half such as 12.5. The narrow ranges repeat values, which DISTINCT, GROUP BY and ties in
        // ORDER BY need.
        auto value = [&](int kind) -> Value {
            if (pick(10) == 0) return std::nullopt;
            if (kind == 0) return std::to_string(pick(21) - 3);  // repeated small integers
            if (kind == 1) return std::string(words[pick(10)]);
            return std::to_string(pick(20)) + ".5";
        };
        // The words hold no quote character, so quoting needs no escaping.
        auto lit = [](const Value& v, bool text) {
            return v ? (text ? "'" + *v + "'" : *v) : std::string("NULL");
        };
        // One transaction spans all the inserts, in place of an implicit one for each.
        Exec("BEGIN");
        for (uint32_t i = 0; i < records; ++i) {
            const Value a = value(0), b = value(1), c = value(2);
            t1->SetBlank();
            SetValue(t1->FindField("a"), a);
            SetValue(t1->FindField("b"), b);
            SetValue(t1->FindField("c"), c);
            // The number the engine assigns becomes SQLite's rid. The children's p relies on these
            // numbers running from 1 to records.
            const uint32_t id = t1->AddRecord();
            Exec("INSERT INTO T1 VALUES(" + std::to_string(id) + "," + lit(a, false) + "," + lit(b, true) + "," +
                 lit(c, false) + ")");
        }
        const uint32_t children = records * 2;
        for (uint32_t i = 0; i < children; ++i) {
            const Value x = value(0), s = value(1), y = value(2);
            // About one in eight points nowhere.
            const uint32_t p = pick(8) == 0 ? 0 : 1 + static_cast<uint32_t>(pick(static_cast<int>(records)));
            t2->SetBlank();
            SetValue(t2->FindField("x"), x);
            SetValue(t2->FindField("s"), s);
            SetValue(t2->FindField("y"), y);
            SetValue(t2->FindField("p"), std::to_string(p));
            const uint32_t id = t2->AddRecord();
            // A link of 0 in the engine is stored as NULL here, so such a child matches no parent
            // in the ON clause.
            Exec("INSERT INTO T2 VALUES(" + std::to_string(id) + "," + lit(x, false) + "," + lit(s, true) + "," +
                 lit(y, false) + "," + (p ? std::to_string(p) : "NULL") + ")");
        }
        Exec("COMMIT");
    }

    // Returns false with the code in error when the engine refuses the statement at SetSQL or at
    // Open; rows is then untouched.
    bool EngineRows(const std::string& sql, std::vector<Row>& rows, std::string& error) {
        OBL_Cursor cursor(base->db.get());
        uint32_t code = cursor.SetSQL(sql.c_str());
        if (code == 0) code = cursor.Open();
        if (code != 0) {
            error = "engine error " + std::to_string(code);
            return false;
        }
        // An empty result makes FirstRecord false and leaves rows empty, which counts as success.
        for (bool more = cursor.FirstRecord(); more; more = cursor.NextRecord()) {
            Row row;
            // Cursor fields count from 1 up to and including GetFieldCount, while SQLite's columns
            // below count from 0.
            for (uint16_t i = 1; i <= cursor.GetFieldCount(); ++i) row.push_back(Canonical(Text(cursor.GetField(i))));
            rows.push_back(row);
        }
        return true;
    }

    bool LiteRows(const std::string& sql, std::vector<Row>& rows, std::string& error) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(lite, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            error = sqlite3_errmsg(lite);
            return false;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                // SQLite returns a null pointer for NULL. It becomes the word "NULL", which
                // Canonical leaves alone. The text is copied at once because the next step
                // invalidates the pointer.
                row.push_back(text ? Canonical(reinterpret_cast<const char*>(text)) : "NULL");
            }
            rows.push_back(row);
        }
        // An unfinalized statement would keep sqlite3_close in TearDown from closing the database.
        sqlite3_finalize(statement);
        return true;
    }

    std::unique_ptr<EngineCaches> caches;
    std::unique_ptr<ObjectDataBase> base;
    // Set in SetUp and never deleted by the fixture.
    OBL_BaseObject* t1 = nullptr;
    OBL_BaseObject* t2 = nullptr;
    sqlite3* lite = nullptr;
};

TEST_F(Differential, CursorAgreesWithSQLite) {
    const uint32_t seed = EnvNumber("OSTROVANE_DIFF_SEED", 51);
    const uint32_t queries = EnvNumber("OSTROVANE_DIFF_QUERIES", 250);
    const uint32_t records = EnvNumber("OSTROVANE_DIFF_RECORDS", 120);
    Fill(records, seed);
    Generator generator(seed);
    uint32_t failures = 0;
    // Stops after five mismatches, so that one broken feature does not fill the log.
    for (uint32_t q = 0; q < queries && failures < 5; ++q) {
        const Statement st = generator.Next();
        std::vector<Row> ours, theirs;
        std::string ourError, theirError;
        const bool ran = EngineRows(st.engine, ours, ourError);
        // A refusal by SQLite ends the test, since there is then nothing to compare with. A
        // refusal by the engine counts as a mismatch and the loop goes on.
        ASSERT_TRUE(LiteRows(st.sqlite, theirs, theirError)) << st.sqlite << ": " << theirError;
        bool same = ran;
        if (same && !st.orderKeys.empty()) {
            // Only the sort keys are compared in sequence, since rows with equal keys may come in
            // any order. For ORDER BY on the first column, (1,a),(1,b) and (1,b),(1,a) both give
            // the keys 1, 1 and agree.
            auto keys = [&](const std::vector<Row>& rows) {
                std::vector<Row> out;
                for (const Row& r : rows) {
                    Row k;
                    for (size_t c : st.orderKeys) k.push_back(r[c]);
                    out.push_back(k);
                }
                return out;
            };
            same = keys(ours) == keys(theirs);
        }
        // Copies are sorted, so the failure message can still show the rows in the order each side
        // returned them. Sorting keeps duplicates, so a row returned once too often is noticed.
        std::vector<Row> a = ours, b = theirs;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        same = same && a == b;
        if (!same) {
            ++failures;
            // Repeating a failure takes the seed, at least q + 1 queries and the same record
            // count, because the count shapes the data.
            ADD_FAILURE() << "statement " << q << " (seed " << seed << ")\n  ours:   " << st.engine << "\n  SQLite: "
                          << st.sqlite << "\n" << (ran ? "" : ourError + "\n") << "ours (" << ours.size()
                          << " rows):\n" << Show(ours) << "SQLite (" << theirs.size() << " rows):\n" << Show(theirs);
        }
    }
}

} // namespace
