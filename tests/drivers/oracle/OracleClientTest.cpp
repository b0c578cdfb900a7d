// The Oracle client stand-in alone: the call sequences the driver makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standins/oracle/OracleClient.h"
#include "tests/support/TempFolder.h"

namespace {

// Reads the row count at byte 4 of a cursor area. memcpy is used because the byte array has no
// alignment promised for a 32-bit read. After fetches the count is a running total, not the size
// of the last batch.
std::uint32_t Rows(const unsigned char* a) {
  std::uint32_t v;
  std::memcpy(&v, a + 4, 4);
  return v;
}
// Reads the return code at byte 12. Logon areas and cursor areas keep it at the same place, so the
// tests pass either.
std::uint16_t Rc(const unsigned char* a) {
  std::uint16_t v;
  std::memcpy(&v, a + 12, 2);
  return v;
}

// Gives each test a database file named after it and a session in lda_, on which the cursors of
// the test are opened.
class OracleClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the logon below, which passes no user and password: the client refuses those
    // while an account is set.
    oci_standin_reset();
    path_ = fbl_test::PathIn("client-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                             ".db");
    // A file left by an earlier run would still hold its tables, and the create statements would
    // fail.
    std::remove(path_.c_str());
    ASSERT_EQ(oci_logon(lda_, hda_, nullptr, -1, nullptr, -1, path_.c_str(), -1, 0), 0);
  }
  void TearDown() override {
    oci_logoff(lda_);
    oci_standin_reset();
    EXPECT_EQ(oci_standin_open_cursors(), 0u);
  }
  // Runs one statement on a cursor of its own and returns the first code that is not 0. A failed
  // open returns at once, with nothing to close; after a failed parse the cursor is still closed.
  // The code of the close is dropped.
  int Run(const char* sql) {
    unsigned char cda[64];
    if (int rc = oci_open(cda, lda_, nullptr, -1, -1, nullptr, -1)) return rc;
    int rc = oci_parse(cda, sql, static_cast<int>(std::strlen(sql)), 1, 2);
    if (rc == 0) rc = oci_execute(cda);
    oci_close(cda);
    return rc;
  }
  unsigned char lda_[64] = {};
  unsigned char hda_[256] = {};
  std::string path_;
};

TEST_F(OracleClient, LogonChecksTheAccountAndTheConnectString) {
  struct Case {
    const char* user;
    const char* password;
    const char* connect;
    int rc;
  } cases[] = {
      {"scott", "tiger", path_.c_str(), 0},
      {"scott", "lion", path_.c_str(), kOciInvalidLogon},
      {nullptr, nullptr, path_.c_str(), kOciInvalidLogon},
      {"scott", "tiger", "", kOciConnectFailed},
      {"scott", "tiger", "/no/such/folder/x.db", kOciConnectFailed},
  };
  // Set after the fixture has logged on without a user, so that session stays valid while the
  // cases below are checked against the account.
  oci_standin_set_account("scott", "tiger");
  for (const Case& c : cases) {
    // Each case has its own areas, so the session in lda_ is not overwritten and TearDown can
    // still log it off.
    unsigned char lda[64] = {}, hda[256] = {};
    EXPECT_EQ(oci_logon(lda, hda, c.user, -1, c.password, -1, c.connect, -1, 0), c.rc) << c.connect;
    EXPECT_EQ(Rc(lda), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(oci_logoff(lda), 0);
    }
  }
}

TEST_F(OracleClient, ExecuteBindsByNumberAndCountsRows) {
  ASSERT_EQ(Run("create table t (a VARCHAR2(10), b NUMBER(10))"), 0);
  ASSERT_EQ(Run("insert into t values ('x', 1), ('y', 2), ('z', 3)"), 0);
  unsigned char cda[64];
  ASSERT_EQ(oci_open(cda, lda_, nullptr, -1, -1, nullptr, -1), 0);
  const char* sql = "update t set a = :1 where b >= :2";
  ASSERT_EQ(oci_parse(cda, sql, -1, 1, 2), 0);
  // The refused execute leaves the cursor usable: the same parsed statement runs below once both
  // placeholders are bound.
  EXPECT_EQ(oci_execute(cda), kOciNotAllBound) << "an unbound placeholder is not NULL";
  ASSERT_EQ(oci_bind_by_number(cda, 1, "new", 3, kOciExtChar, -1, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oci_bind_by_number(cda, 2, "2", 1, kOciExtChar, -1, nullptr, nullptr, -1, -1), 0);
  // The statement has two placeholders, so number 3 is refused, and the two binds made before it
  // stay in force.
  EXPECT_EQ(oci_bind_by_number(cda, 3, "2", 1, kOciExtChar, -1, nullptr, nullptr, -1, -1), kOciBadBindName);
  ASSERT_EQ(oci_execute(cda), 0);
  // b >= 2 holds for the rows with 2 and 3, hence two rows.
  EXPECT_EQ(Rows(cda), 2u);
  EXPECT_EQ(oci_close(cda), 0);
  EXPECT_EQ(oci_close(cda), kOciInvalidCursor);
}

TEST_F(OracleClient, DescribesDeclaredTypesAsWrittenUntil1007) {
  ASSERT_EQ(Run("create table t (n NUMBER(10), d NUMBER(8,2), s VARCHAR2(30), r LONG RAW, w DATE, c CHAR(3), "
                "l LONG, x RAW(16), u NUMBER)"),
            0);
  unsigned char cda[64];
  ASSERT_EQ(oci_open(cda, lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(oci_parse(cda, "select * from t", -1, 1, 2), 0);
  ASSERT_EQ(oci_execute(cda), 0);
  // Each entry is one column in select order. A NUMBER has size 22 whatever its precision, and one
  // declared without precision reports 0 for it.
  struct Want {
    const char* name;
    std::int16_t type;
    std::int32_t size;
    std::int16_t precision, scale;
  } want[] = {{"n", 2, 22, 10, 0}, {"d", 2, 22, 8, 2}, {"s", 1, 30, 0, 0},  {"r", 24, 0, 0, 0}, {"w", 12, 7, 0, 0},
              {"c", 96, 3, 0, 0},  {"l", 8, 0, 0, 0},  {"x", 23, 16, 0, 0}, {"u", 2, 22, 0, 0}};
  int pos = 1;
  for (const Want& w : want) {
    // The -1 values make an output that the call leaves unset fail its comparison. nameLen goes in
    // as the room for the name and comes back as its length, since the name is read by length.
    std::int32_t size = -1, nameLen = 255, display = -1;
    std::int16_t type = -1, precision = -1, scale = -1, nullOk = -1;
    char name[256] = {};
    ASSERT_EQ(oci_describe(cda, pos, &size, &type, name, &nameLen, &display, &precision, &scale, &nullOk), 0);
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLen)), w.name);
    EXPECT_EQ(type, w.type) << w.name;
    EXPECT_EQ(size, w.size) << w.name;
    EXPECT_EQ(precision, w.precision) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
    ++pos;
  }
  // After nine columns pos is 10, one past the last; the loop over positions ends on this code.
  EXPECT_EQ(oci_describe(cda, pos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kOciNoSuchPosition);
  EXPECT_EQ(Rc(cda), kOciNoSuchPosition);
  oci_close(cda);
}

TEST_F(OracleClient, FetchesInBatchesWithColumnCodesAndLongPieces) {
  ASSERT_EQ(Run("create table t (k NUMBER(10), s VARCHAR2(4), l LONG RAW)"), 0);
  ASSERT_EQ(Run("insert into t values (1, 'ab', zeroblob(10)), (2, NULL, NULL), (3, 'abcdefgh', x'0102030405')"), 0);
  unsigned char cda[64];
  ASSERT_EQ(oci_open(cda, lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(oci_parse(cda, "select k, s, l from t order by k", -1, 1, 2), 0);
  ASSERT_EQ(oci_execute(cda), 0);
  // The arrays hold two rows, one batch. s has 5 bytes for 4 characters and the terminating zero,
  // while the raw column l uses all of its 4 bytes.
  char k[2][8], s[2][5];
  unsigned char l[2][4];
  // The first index is the column and the second the row within the batch, so code[1][1] belongs
  // to s in the second row.
  std::int16_t ind[3][2];
  std::uint16_t len[3][2], code[3][2];
  ASSERT_EQ(oci_define(cda, 1, k, 8, kOciExtString, -1, ind[0], nullptr, -1, -1, len[0], code[0]), 0);
  ASSERT_EQ(oci_define(cda, 2, s, 5, kOciExtString, -1, ind[1], nullptr, -1, -1, len[1], code[1]), 0);
  ASSERT_EQ(oci_define(cda, 3, l, 4, kOciExtRaw, -1, ind[2], nullptr, -1, -1, len[2], code[2]), 0);
  ASSERT_EQ(oci_fetch_n(cda, 2), 0);
  EXPECT_EQ(Rows(cda), 2u);
  EXPECT_STREQ(k[1], "2");
  EXPECT_STREQ(s[0], "ab");
  EXPECT_EQ(code[1][1], kOciNullFetched);
  EXPECT_EQ(ind[1][1], -1);
  EXPECT_EQ(code[2][0], kOciTruncated) << "10 raw bytes into 4";
  EXPECT_EQ(len[2][0], 4u);
  // For a cut value the indicator gives the full length, 10, and the length array what was stored,
  // 4.
  EXPECT_EQ(ind[2][0], 10);
  // The last, partial batch ends with "no more rows" and its rows counted.
  ASSERT_EQ(oci_fetch_n(cda, 2), kOciNoMoreRows);
  // The count is cumulative, 2 + 1 = 3. The new row lies at index 0 again, because each batch
  // overwrites the arrays.
  EXPECT_EQ(Rows(cda), 3u);
  EXPECT_STREQ(s[0], "abcd");
  EXPECT_EQ(code[1][0], kOciTruncated);
  EXPECT_EQ(len[1][0], 4u);
  // The long value of the current row, piece by piece.
  unsigned char piece[3];
  std::uint32_t got = 0;
  // The last argument is the offset in the value. The third row holds five bytes, so offset 4
  // leaves one byte, the 5, and offset 5 succeeds with none.
  ASSERT_EQ(oci_long_piece(cda, 3, piece, 3, kOciExtRaw, &got, 4), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(piece[0], 5);
  ASSERT_EQ(oci_long_piece(cda, 3, piece, 3, kOciExtRaw, &got, 5), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(oci_fetch_n(cda, 2), kOciNoMoreRows);
  EXPECT_EQ(Rows(cda), 3u);
  oci_close(cda);
}

TEST_F(OracleClient, APlannedCodeComesAtTheKthUseOnly) {
  // Plans code 1000 for the second open; the first and the third succeed.
  oci_standin_fail("open", 2, 1000);
  unsigned char a[64], b[64], c[64];
  EXPECT_EQ(oci_open(a, lda_, nullptr, -1, -1, nullptr, -1), 0);
  EXPECT_EQ(oci_open(b, lda_, nullptr, -1, -1, nullptr, -1), 1000);
  EXPECT_EQ(Rc(b), 1000);
  EXPECT_EQ(oci_open(c, lda_, nullptr, -1, -1, nullptr, -1), 0);
  // A failed open leaves no cursor behind, so closing its area is itself an error.
  EXPECT_EQ(oci_close(b), kOciInvalidCursor);
  oci_close(a);
  oci_close(c);
  char text[512];
  ASSERT_EQ(oci_error_text(lda_, kOciInvalidLogon, text, sizeof text), 0);
  EXPECT_NE(std::string(text).find("ORA-01017"), std::string::npos);
  char small[8];
  ASSERT_EQ(oci_error_text(lda_, kOciInvalidLogon, small, sizeof small), 0);
  // A message too long for the buffer is cut to 7 characters and the terminating zero.
  EXPECT_EQ(std::strlen(small), 7u);
}

}  // namespace
