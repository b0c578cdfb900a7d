// The Oracle driver library, loaded and driven by the stand-in of the host's
// database library, over the client stand-in.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standins/dblib/DBLibrary.h"
#include "standins/oracle/OracleClient.h"
#include "tests/support/TempFolder.h"

namespace {

// Loads the driver at the first use and keeps the one library for the whole run. Its id counter
// therefore runs on from test to test, and the tests compare ids with each other, not with fixed
// numbers. A failed load is recorded as a test failure, but the library object is returned all the
// same.
DBLibrary& Library() {
  static DBLibrary* lib = [] {
    auto* l = new DBLibrary();
    EXPECT_TRUE(l->Load(OSTROVANE_ORACLE_DRIVER)) << l->Error();
    return l;
  }();
  return *lib;
}

class OracleDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    oci_standin_reset();
    path_ = fbl_test::PathIn("driver-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                             ".db");
    std::remove(path_.c_str());
    conn_ = Library().NewConnection();
    ASSERT_NE(conn_, nullptr);
    ASSERT_TRUE(Connect(conn_));
  }
  void TearDown() override {
    // The connection goes first, because the count below expects none of its cursors to be open in
    // the client.
    Library().ReleaseConnection(conn_);
    oci_standin_reset();
    EXPECT_EQ(oci_standin_open_cursors(), 0u);
  }
  // The record has four entries in this order: path, an entry left empty here, user, password. The
  // defaults log on without a user, which works until a test sets an account.
  bool Connect(DBConnection* c, const char* user = "", const char* password = "") {
    const char* record[] = {path_.c_str(), "", user, password};
    return c->Connect(record, 4);
  }
  // A failed assertion here leaves this helper but not the calling test, which goes on with the
  // failure recorded.
  void Exec(const std::string& sql) {
    std::uint32_t affected = 0;
    ASSERT_TRUE(conn_->SqlExecute(sql.c_str(), nullptr, 0, &affected)) << sql << ": " << conn_->GetErrorMessage();
  }
  // n rows 1 .. n into table `name` of one NUMBER(10) column.
  void Numbers(const char* name, int n) {
    Exec(std::string("create table ") + name + " (v NUMBER(10))");
    // The first row of the recursion comes before the limit is tested, so n = 0 still inserts the
    // row 1.
    Exec(std::string("insert into ") + name + " (v) with recursive c(x) as (select 1 union all select x + 1 from c "
                     "where x < " + std::to_string(n) + ") select x from c");
  }
  std::string Value(DBCursor* c, std::uint32_t field) {
    std::uint32_t length = 0;
    const void* p = c->GetFieldData(field, &length);
    return p != nullptr ? std::string(static_cast<const char*>(p), length) : "<none>";
  }
  std::string path_;
  DBConnection* conn_ = nullptr;
};

TEST_F(OracleDriver, ConnectionsTakeIdsFromTheHostCounterAndNameTheDriver) {
  DBConnection* other = Library().NewConnection();
  EXPECT_EQ(other->id, conn_->id + 1);
  EXPECT_EQ(Library().Counter(), other->id);
  EXPECT_FALSE(other->IsConnected());
  // The type is 0 until the first logon and 1 from then on; the logon test shows that it stays 1
  // after Disconnect.
  EXPECT_EQ(other->GetType(), 0u);
  EXPECT_STREQ(other->GetDriverName(), "oracle");
  Library().ReleaseConnection(other);
  EXPECT_TRUE(conn_->IsConnected());
  EXPECT_EQ(conn_->GetType(), 1u);
  EXPECT_FALSE(conn_->HasError());
  EXPECT_STREQ(conn_->GetErrorMessage(), "");
}

TEST_F(OracleDriver, LogonRightAndWrongAndShortRecords) {
  // conn_ is already connected, so the account applies to the logons of c alone.
  oci_standin_set_account("scott", "tiger");
  DBConnection* c = Library().NewConnection();
  EXPECT_FALSE(Connect(c, "scott", "lion"));
  EXPECT_TRUE(c->HasError());
  EXPECT_NE(std::string(c->GetErrorMessage()).find("ORA-01017"), std::string::npos);
  EXPECT_FALSE(Connect(c)) << "an empty user and password log on as no one";
  // Fewer entries than the driver reads: an error, never a read past them.
  const char* two[] = {path_.c_str(), ""};
  EXPECT_FALSE(c->Connect(two, 2));
  EXPECT_TRUE(c->HasError());
  EXPECT_NE(std::string(c->GetErrorMessage()).find("2 entries"), std::string::npos);
  EXPECT_FALSE(c->IsConnected());
  // The same connection object logs on after three refusals, and the success clears the error they
  // left.
  EXPECT_TRUE(Connect(c, "scott", "tiger"));
  EXPECT_FALSE(c->HasError());
  EXPECT_TRUE(c->IsConnected());
  EXPECT_EQ(c->GetType(), 1u);
  c->Disconnect();
  EXPECT_FALSE(c->IsConnected());
  EXPECT_EQ(c->GetType(), 1u);
  Library().ReleaseConnection(c);
}

TEST_F(OracleDriver, ExecuteBindsRecordsByNumberAsCharactersOrRawBytes) {
  Exec("create table t (k NUMBER(10), a VARCHAR2(20), b LONG RAW)");
  Exec("insert into t values (1, 'x', NULL), (2, 'y', NULL), (3, 'z', NULL)");
  const unsigned char raw[] = {0, 1, 2};
  // Each record is data, length and a flag that is 1 for raw bytes. Record 0 belongs to :1, record
  // 1 to :2, record 2 to :3.
  HostBindRecord records[] = {{"new", 3, 0}, {raw, 3, 1}, {"2", 1, 0}};
  std::uint32_t affected = 0;
  // ':2' in the quotes and :9 in the comment are no placeholders.
  ASSERT_TRUE(conn_->SqlExecute("update t set a = :1, b = :2 where k >= :3 and a <> ':2' /* :9 */", records, 3,
                                &affected))
      << conn_->GetErrorMessage();
  // The third record binds k >= 2, so the rows 2 and 3 change.
  EXPECT_EQ(affected, 2u);
  // Passes the third record as an array of one, so "2" is now :1 and the row with k = 2 is read.
  // typeof shows how each value was stored: the plain record as text, the flagged one as a blob.
  DBCursor* c = conn_->SqlQuery("select typeof(a), typeof(b), a from t where k = :1", &records[2], 1, 0);
  ASSERT_NE(c, nullptr) << conn_->GetErrorMessage();
  EXPECT_EQ(Value(c, 1), "text");
  EXPECT_EQ(Value(c, 2), "blob");
  EXPECT_EQ(Value(c, 3), "new");
  EXPECT_TRUE(conn_->RemoveCursor(c->id));
}

TEST_F(OracleDriver, ASuccessfulStatementClearsTheErrorAndAnIdleOneLeavesIt) {
  // The preset 7 shows that a failed statement leaves the caller's count untouched.
  std::uint32_t affected = 7;
  EXPECT_FALSE(conn_->SqlExecute("insert into nowhere values (1)", nullptr, 0, &affected));
  EXPECT_EQ(affected, 7u);
  EXPECT_TRUE(conn_->HasError());
  EXPECT_NE(std::string(conn_->GetErrorMessage()).find("no such table"), std::string::npos);
  // This one is never connected: its statements fail by their return values alone and set no
  // error.
  DBConnection* idle = Library().NewConnection();
  EXPECT_FALSE(idle->SqlExecute("create table t (a NUMBER(10))", nullptr, 0, &affected));
  EXPECT_EQ(idle->SqlQuery("select 1", nullptr, 0, 0), nullptr);
  EXPECT_FALSE(idle->HasError());
  Library().ReleaseConnection(idle);
  Exec("create table t (a NUMBER(10))");
  EXPECT_FALSE(conn_->HasError());
  EXPECT_STREQ(conn_->GetErrorMessage(), "");
}

TEST_F(OracleDriver, ArrayFetchOfNumberColumnsInBatchesOf2730) {
  // Two full batches and five rows more, 5,465 in all, so the walk crosses two batch borders and
  // ends inside a batch.
  const int total = 2 * 2730 + 5;
  Numbers("n", total);
  DBCursor* c = conn_->SqlQuery("select v from n order by v", nullptr, 0, 0);
  ASSERT_NE(c, nullptr) << conn_->GetErrorMessage();
  EXPECT_EQ(c->GetFieldCount(), 1u);
  EXPECT_EQ(c->GetFieldLength(1), 24u);
  EXPECT_EQ(c->GetFieldType(1), 16u) << "ten digits need a 64-bit integer";
  EXPECT_TRUE(c->IsBOF());
  // The count is of the rows fetched so far, not of the whole result: 2,730 here, 5,460 once row
  // 2,731 is reached and 5,465 at the end.
  EXPECT_EQ(c->GetRecordCount(), 2730u);
  // SqlQuery has already fetched and stands on the first row, so the walk counts from 1.
  int seen = 1;
  EXPECT_EQ(c->GetFieldDataString(1), std::string("1"));
  while (c->Next()) {
    ++seen;
    ASSERT_EQ(c->GetFieldDataString(1), std::to_string(seen));
    // Record numbers start at 0, so the row with value 2 has number 1.
    ASSERT_EQ(c->GetRecordNumber(), static_cast<std::uint32_t>(seen - 1));
    if (seen == 2731) {
      EXPECT_EQ(c->GetRecordCount(), 5460u);
    }
  }
  EXPECT_EQ(seen, total);
  EXPECT_EQ(c->GetRecordCount(), static_cast<std::uint32_t>(total));
  EXPECT_TRUE(c->IsEOF());
  EXPECT_FALSE(c->HasError());
  EXPECT_FALSE(c->Next());
  // A cursor read to its end stays in the connection's list until it is removed.
  EXPECT_EQ(conn_->GetCursorCount(), 1u);
  conn_->DeleteCursors();
  EXPECT_EQ(conn_->GetCursorCount(), 0u);
}

TEST_F(OracleDriver, ColumnsAreTypedAndSizedFromTheirDescription) {
  Exec("create table t (a NUMBER(8,2), b VARCHAR2(30), c DATE, d LONG RAW, e CHAR(3), f NUMBER(5), g NUMBER(20), "
       "h NUMBER, i LONG, j RAW(8))");
  Exec("insert into t values (1.5, 'b', '2026-12-28 12:34:56.789 +01:00 Monday', NULL, 'abc', 5, "
       "'12345678901234567890', '3.25', 'long', x'00')");
  DBCursor* c = conn_->SqlQuery("select * from t", nullptr, 0, 0);
  ASSERT_NE(c, nullptr) << conn_->GetErrorMessage();
  // The type follows the precision and scale: NUMBER(5) gets 12 and NUMBER(8,2) gets 11, while
  // NUMBER(20) and a bare NUMBER share type 3 with VARCHAR2. The 20-digit value inserted above
  // would not fit a signed 64-bit integer. The length is the room kept for a value, not the
  // declared size: 32 for VARCHAR2(30).
  struct Want {
    const char* name;
    std::uint32_t type, length;
  } want[] = {{"a", 11, 24}, {"b", 3, 32}, {"c", 7, 84}, {"d", 5, 64004}, {"e", 2, 8},
              {"f", 12, 24}, {"g", 3, 24}, {"h", 3, 44}, {"i", 3, 64004}, {"j", 5, 64004}};
  std::uint32_t field = 1;
  for (const Want& w : want) {
    EXPECT_STREQ(c->GetFieldName(field), w.name);
    EXPECT_EQ(c->GetFieldType(field), w.type) << w.name;
    EXPECT_EQ(c->GetFieldLength(field), w.length) << w.name;
    ++field;
  }
  // A date in a long format is read whole, not cut to the 7 bytes described.
  EXPECT_EQ(Value(c, 3), "2026-12-28 12:34:56.789 +01:00 Monday");
  EXPECT_EQ(Value(c, 8), "3.25");
  EXPECT_FALSE(c->HasError()) << c->GetErrorMessage();
  // Fields are numbered 1 to 10 here, so 0 and 11 lie just outside. The 99 shows that a refused
  // read does not write the length.
  std::uint32_t length = 99;
  EXPECT_EQ(c->GetFieldData(0, &length), nullptr);
  EXPECT_EQ(c->GetFieldData(11, &length), nullptr);
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(c->GetFieldType(11), 0u);
  EXPECT_EQ(c->GetFieldName(0), nullptr);
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, AValueThatDoesNotFitIsReportedNotReadAsNull) {
  Exec("create table t (s VARCHAR2(3))");
  Exec("insert into t values ('abcdefgh')");
  DBCursor* c = conn_->SqlQuery("select s from t", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->IsNull(1));
  // The error is there before any Next, because the first row is fetched within SqlQuery.
  EXPECT_TRUE(c->HasError());
  EXPECT_NE(std::string(c->GetErrorMessage()).find("does not fit"), std::string::npos);
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, NullsAndTheWalk) {
  Exec("create table t (k NUMBER(10), s VARCHAR2(10))");
  Exec("insert into t values (1, NULL), (2, 'two')");
  DBCursor* c = conn_->SqlQuery("select s from t order by k", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_TRUE(c->IsNull(1));
  // A null reads as an empty string here, so IsNull is what tells it from a value of no
  // characters.
  EXPECT_STREQ(c->GetFieldDataString(1), "");
  EXPECT_EQ(c->GetRecordNumber(), 0u);
  // The cursor moves forward only. First, Last and Prev return false, even though it stands on the
  // first row, and leave the position as it was.
  EXPECT_FALSE(c->First());
  EXPECT_FALSE(c->Last());
  EXPECT_FALSE(c->Prev());
  EXPECT_EQ(c->GetRecordNumber(), 0u);
  ASSERT_TRUE(c->Next());
  EXPECT_FALSE(c->IsBOF());
  EXPECT_FALSE(c->IsNull(1));
  EXPECT_STREQ(c->GetFieldDataString(1), "two");
  EXPECT_EQ(c->GetRecordNumber(), 1u);
  EXPECT_FALSE(c->Next());
  EXPECT_TRUE(c->IsEOF());
  EXPECT_EQ(c->GetConnection(), conn_);
  // Close ends the client's cursor, but the object stays in the connection's list, so it can still
  // be asked below; DeleteCursors then frees it.
  c->Close();
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->GetFieldData(1, nullptr), nullptr);
  EXPECT_EQ(oci_standin_open_cursors(), 0u);
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, AnEmptyResultIsAtItsEndAtOnce) {
  Numbers("n", 0);
  // Numbers made one row even for 0, and this removes it.
  Exec("delete from n");
  DBCursor* c = conn_->SqlQuery("select v from n", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsEOF());
  EXPECT_FALSE(c->Next());
  EXPECT_FALSE(c->HasError());
  EXPECT_EQ(c->GetRecordCount(), 0u);
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, LongValuesBeyond64000BytesAreReadWholeOrReported) {
  Exec("create table t (k NUMBER(10), a LONG RAW, b LONG RAW)");
  Exec("insert into t values (1, randomblob(150000), x'01'), (2, x'02', randomblob(64004)), (3, x'03', x'04')");
  sqlite3* db = nullptr;
  std::string whole;
  {
    // What was stored, read beside the driver.
    conn_->TransactionStep2();
    // TransactionStep2 above committed the rows, without which this second connection to the file
    // would not see them.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select a from t where k = 1", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Copied before the statement is finalized, since SQLite owns the blob's memory and frees it
    // then.
    whole.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), 150000);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  // Large values asked for: the value is completed piece by piece.
  DBCursor* c = conn_->SqlQuery("select a, b from t order by k", nullptr, 0, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Value(c, 1), whole);
  EXPECT_FALSE(c->IsNull(1));
  ASSERT_TRUE(c->Next());
  // 64,004 bytes is exactly the field length of a long column, the largest value that needs no
  // further pieces.
  EXPECT_EQ(Value(c, 2).size(), 64004u);
  ASSERT_TRUE(c->Next());
  // The one-byte value shows that the length belongs to the current row and is not left from the
  // longer value before it.
  EXPECT_EQ(Value(c, 2), "\x04");
  EXPECT_FALSE(c->Next());
  EXPECT_FALSE(c->HasError()) << c->GetErrorMessage();
  conn_->DeleteCursors();
  // Without them two long columns still come one row at a time, every row,
  // and the long one is reported, not read as null.
  c = conn_->SqlQuery("select a, b from t order by k", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->IsNull(1));
  // With the last argument of SqlQuery 0 the 150,000 bytes are cut to the field length, and
  // HasError is the sign that the value is not whole.
  EXPECT_EQ(Value(c, 1).size(), 64004u);
  EXPECT_TRUE(c->HasError());
  EXPECT_NE(std::string(c->GetErrorMessage()).find("large-values"), std::string::npos);
  int rows = 1;
  while (c->Next()) ++rows;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(c->GetRecordCount(), 3u);
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, TheTableListReportsTheSizeItNeeds) {
  Exec("create table alpha_beta (a NUMBER(10))");
  Exec("create table gamma_delt (a NUMBER(10))");
  const std::string names = "alpha_beta\ngamma_delt";
  // Carries the room of the buffer in and the size needed out, terminating zero included: 10 + 1 +
  // 10 + 1 = 22.
  std::uint32_t size = 0;
  conn_->GetTableList(nullptr, &size);
  EXPECT_EQ(size, names.size() + 1);
  // The filling of x makes sure that the end of the string found below was written by the call.
  std::vector<char> buffer(64, 'x');
  size = 64;
  conn_->GetTableList(buffer.data(), &size);
  EXPECT_EQ(std::string(buffer.data()), names);
  EXPECT_EQ(size, names.size() + 1);
  // Two bytes short of the 22 needed: the buffer gets an empty string and the size comes back as
  // 22 for another try.
  size = 20;
  conn_->GetTableList(buffer.data(), &size);
  EXPECT_EQ(size, names.size() + 1) << "too small: the size needed, not a list cut short";
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_EQ(conn_->GetCursorCount(), 0u);
}

TEST_F(OracleDriver, CommitKeepsAndRollbackUndoes) {
  Exec("create table t (a NUMBER(10))");
  // Ends the transaction that created the table, so the TransactionStep3 below undoes the insert
  // alone.
  EXPECT_EQ(conn_->TransactionStep2(), 0u);
  Exec("insert into t values (1)");
  EXPECT_EQ(conn_->TransactionStep3(), 0u);
  Exec("insert into t values (2)");
  EXPECT_EQ(conn_->TransactionStep2(), 0u);
  DBCursor* c = conn_->SqlQuery("select count(*), max(a) from t", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  // The row 1 was rolled back and the row 2 committed, so one row is left and its value is 2.
  EXPECT_EQ(Value(c, 1), "1");
  EXPECT_EQ(Value(c, 2), "2");
  conn_->DeleteCursors();
}

TEST_F(OracleDriver, CursorListOfTheConnection) {
  Numbers("n", 3);
  DBCursor* a = conn_->SqlQuery("select v from n", nullptr, 0, 0);
  DBCursor* b = conn_->SqlQuery("select v from n", nullptr, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->id, a->id + 1);
  // Indexes start at 0, so the second cursor is at 1 and index 2 is past the end.
  EXPECT_EQ(conn_->GetCursorByIndex(1), b);
  EXPECT_EQ(conn_->GetCursorByIndex(2), nullptr);
  EXPECT_EQ(conn_->FindCursor(b->id), b);
  // Kept in a variable because a must not be read once RemoveCursor has removed it.
  const std::uint32_t first = a->id;
  EXPECT_TRUE(conn_->RemoveCursor(first));
  EXPECT_FALSE(conn_->RemoveCursor(first));
  // The remaining cursor moves up to index 0: an index is a place in the list, while the id stays
  // with the cursor.
  EXPECT_EQ(conn_->GetCursorByIndex(0), b);
  // Disconnect also drops the cursors still in the list and closes them in the client, so b is not
  // to be used after it.
  conn_->Disconnect();
  EXPECT_EQ(conn_->GetCursorCount(), 0u);
  EXPECT_EQ(oci_standin_open_cursors(), 0u);
}

// Each call of a statement failing in turn: the failure reaches the caller,
// with the code where HasError sees it, and no cursor of the client is left.
TEST_F(OracleDriver, EveryCallFailingInTurn) {
  Numbers("n", 3);
  HostBindRecord one = {"1", 1, 0};
  struct Case {
    const char* call;
    bool query;
    bool reported; // the code reaches the connection's error
  } cases[] = {
      {"open", false, false},  {"parse", false, true},    {"bind_by_number", false, true},
      {"execute", false, true}, {"open", true, false},    {"parse", true, true},
      {"bind_by_number", true, true}, {"execute", true, true}, {"describe", true, true},
      {"define", true, true},
  };
  for (const Case& c : cases) {
    // Needed for the open cases, which expect no error: the query's open follows a failed execute,
    // whose error would otherwise still be set. It also has to run before a failure is planned,
    // since its own open or parse would use that failure up.
    Exec("select 1"); // clears the error of the case before
    oci_standin_reset();
    oci_standin_fail(c.call, 1, 3113);
    if (c.query) {
      EXPECT_EQ(conn_->SqlQuery("select v from n where v >= :1", &one, 1, 0), nullptr) << c.call;
    } else {
      std::uint32_t affected = 0;
      EXPECT_FALSE(conn_->SqlExecute("update n set v = v where v >= :1", &one, 1, &affected)) << c.call;
    }
    EXPECT_EQ(conn_->HasError(), c.reported) << c.call;
    if (c.reported) {
      EXPECT_NE(std::string(conn_->GetErrorMessage()).find("03113"), std::string::npos) << c.call;
    }
    EXPECT_EQ(conn_->GetCursorCount(), 0u);
    EXPECT_EQ(oci_standin_open_cursors(), 0u) << c.call;
  }
  oci_standin_reset();
  oci_standin_fail("logon", 1, 12541);
  DBConnection* other = Library().NewConnection();
  EXPECT_FALSE(Connect(other));
  EXPECT_NE(std::string(other->GetErrorMessage()).find("12541"), std::string::npos);
  Library().ReleaseConnection(other);
  // The failed commit hands the client's code back as the return value, where 0 means success.
  oci_standin_fail("commit", 1, 3113);
  EXPECT_EQ(conn_->TransactionStep2(), 3113u);
}

TEST_F(OracleDriver, AFetchErrorIsAnErrorNotTheEnd) {
  Numbers("n", 3);
  // With the last argument of the query 1, rows come one per fetch: the first fetch brings row 1
  // within SqlQuery, and the second, which fails, happens in Next.
  oci_standin_fail("fetch_n", 2, 3113);
  DBCursor* c = conn_->SqlQuery("select v from n order by v", nullptr, 0, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->HasError());
  EXPECT_FALSE(c->Next());
  // IsEOF is true after a failure as well, so a caller has to ask HasError to know whether all
  // rows were read.
  EXPECT_TRUE(c->IsEOF());
  EXPECT_TRUE(c->HasError());
  EXPECT_NE(std::string(c->GetErrorMessage()).find("ORA-03113"), std::string::npos);
  conn_->DeleteCursors();
  // A fetch that brings rows with a null among them (1405) is a success.
  oci_standin_reset();
  oci_standin_fail("fetch_n", 1, kOciNullFetched);
  c = conn_->SqlQuery("select v from n order by v", nullptr, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->IsEOF());
  EXPECT_EQ(Value(c, 1), "1");
  EXPECT_TRUE(c->Next());
  // This second step reaches the last of the three rows, so the code on the first fetch has cost
  // none of them.
  EXPECT_TRUE(c->Next());
  EXPECT_FALSE(c->Next());
  EXPECT_FALSE(c->HasError());
  conn_->DeleteCursors();
  // A piece of a long value that fails is reported, not a value cut short.
  Exec("create table l (a LONG RAW)");
  Exec("insert into l values (randomblob(100000))");
  oci_standin_reset();
  // The value of 100,000 bytes exceeds the 64,004 of the field, so the rest has to come by
  // long_piece, and the first such call fails. SqlQuery still returns the cursor, which carries
  // the error.
  oci_standin_fail("long_piece", 1, 3113);
  c = conn_->SqlQuery("select a from l", nullptr, 0, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->HasError());
  conn_->DeleteCursors();
}

}  // namespace
