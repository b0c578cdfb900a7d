// The client stand-in over SQLite; see OracleClient.h.
#include "OracleClient.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Where the stand-in keeps its own handle in an area: a marker and an id.
constexpr std::size_t kRowsAt = 4, kCodeAt = 12, kMarkAt = 40, kIdAt = 44;
// An area is accepted only when its marker has the right kind, so a login area passed as a cursor,
// or a cleared one, is rejected before its id is looked up.
constexpr std::uint32_t kLoginMark = 0x4C4F4731u, kCursorMark = 0x43555231u;

struct Define {
  void* buffer = nullptr;
  int length = 0;
  int type = kOciExtString;
  std::int16_t* indicators = nullptr;
  std::uint16_t* lengths = nullptr;
  std::uint16_t* codes = nullptr;
};

// A NULL keeps bytes empty; the flag alone separates it from a zero-length value.
struct Value {
  bool null = true;
  std::string bytes;
};

// State between the calls on one cursor. stmt stays null from open until a successful parse, and
// calls that need a statement answer kOciInvalidCursor until then. bound holds SQLite parameter
// indexes, while defines is keyed by the 1-based column position.
struct Cursor {
  std::uint32_t session = 0;
  sqlite3_stmt* stmt = nullptr;
  bool query = false;
  bool done = false;
  std::uint32_t rows = 0;
  std::set<int> bound;
  std::map<int, Define> defines;
  std::vector<Value> lastRow; // the last row fetched, for the long pieces
};

// Sessions and cursors draw their ids from the one nextId counter, and the tables own the SQLite
// handles; the callers' areas carry only marker and id. There is no locking here, so calls from
// several threads need outside serialization.
struct State {
  std::map<std::uint32_t, sqlite3*> sessions;
  std::map<std::uint32_t, Cursor> cursors;
  std::uint32_t nextId = 1;
  std::map<std::string, unsigned> uses;
  std::map<std::string, std::map<unsigned, int>> plan;
  std::map<int, std::string> detail;
  bool account = false;
  std::string user, password;
};

State& S() {
  static State s;
  return s;
}

// memcpy lets the fields be read and written in a byte area of any alignment, in the host's byte
// order.
void Put16(unsigned char* a, std::size_t at, std::uint16_t v) { std::memcpy(a + at, &v, 2); }
void Put32(unsigned char* a, std::size_t at, std::uint32_t v) { std::memcpy(a + at, &v, 4); }
std::uint32_t Get32(const unsigned char* a, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, a + at, 4);
  return v;
}

// Stores the return code in the area and passes it through, so a call can end with one return and
// both places agree. A null area is tolerated.
int Code(unsigned char* area, int code) {
  if (area != nullptr) Put16(area, kCodeAt, static_cast<std::uint16_t>(code));
  return code;
}

// Counts this use of the call and looks up a planned code for exactly that count; 0 means carry
// on. Uses are counted even while no plan exists: after three parses since the reset, the next
// parse is use 4. Most callers ask before checking their arguments, so a call with a bad cursor
// counts too.
int Planned(const char* call) {
  State& s = S();
  unsigned n = ++s.uses[call];
  auto p = s.plan.find(call);
  if (p == s.plan.end()) return 0;
  auto k = p->second.find(n);
  return k == p->second.end() ? 0 : k->second;
}

sqlite3* SessionOf(const unsigned char* lda) {
  if (lda == nullptr || Get32(lda, kMarkAt) != kLoginMark) return nullptr;
  auto it = S().sessions.find(Get32(lda, kIdAt));
  return it == S().sessions.end() ? nullptr : it->second;
}

// The pointer goes into a std::map node, so it survives opening or closing other cursors but not
// the erase of this one. An area whose cursor went away at logoff still has its marker, but its id
// is no longer found.
Cursor* CursorOf(const unsigned char* cda) {
  if (cda == nullptr || Get32(cda, kMarkAt) != kCursorMark) return nullptr;
  auto it = S().cursors.find(Get32(cda, kIdAt));
  return it == S().cursors.end() ? nullptr : &it->second;
}

// The low byte is the primary result, so an extended code such as 2067 (8 * 256 + 19) still
// matches SQLITE_CONSTRAINT, 19. The message is kept per code for oci_error_text, and a later
// failure with the same code replaces it. It must be read before another call on the connection
// can change it.
int SqlCode(sqlite3* db, int rc) {
  int code = (rc & 0xFF) == SQLITE_CONSTRAINT ? kOciUniqueViolated : kOciSqlError;
  S().detail[code] = sqlite3_errmsg(db);
  return code;
}

std::string Upper(const char* t) {
  std::string u = t != nullptr ? t : "";
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

struct Described {
  std::int32_t size = 4000, display = 4000;
  std::int16_t type = 1, precision = 0, scale = 0;
};

// The declared type as written: NUMBER(p,s), VARCHAR2(n), CHAR(n), RAW(n),
// LONG, LONG RAW, DATE, ROWID; anything else is described as VARCHAR2(4000).
Described Describe(const char* decl) {
  Described d;
  std::string u = Upper(decl);
  long a = 0, b = 0;
  std::size_t open = u.find('(');
  std::string head = u.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  if (open != std::string::npos) {
    const char* p = u.c_str() + open + 1;
    char* end = nullptr;
    a = std::strtol(p, &end, 10);
    if (end != nullptr && *end == ',') b = std::strtol(end + 1, nullptr, 10);
  }
  if (head == "NUMBER") {
    d.type = 2, d.size = 22, d.precision = static_cast<std::int16_t>(a), d.scale = static_cast<std::int16_t>(b);
    d.display = a == 0 ? 40 : static_cast<std::int32_t>(a + 2);
  } else if (head == "VARCHAR2" || head == "VARCHAR") {
    d.type = 1, d.size = d.display = static_cast<std::int32_t>(a);
  } else if (head == "CHAR") {
    d.type = 96, d.size = d.display = static_cast<std::int32_t>(a == 0 ? 1 : a);
  } else if (head == "RAW") {
    d.type = 23, d.size = static_cast<std::int32_t>(a), d.display = static_cast<std::int32_t>(2 * a);
  } else if (head == "LONG RAW") {
    d.type = 24, d.size = 0, d.display = 0;
  } else if (head == "LONG") {
    d.type = 8, d.size = 0, d.display = 0;
  } else if (head == "DATE") {
    d.type = 12, d.size = 7, d.display = 9;
  } else if (head == "ROWID") {
    d.type = 11, d.size = 18, d.display = 18;
  }
  return d;
}

// Copies one column of the current row twice: whole into keep, which oci_long_piece reads later,
// and cut to size into the caller's buffer if the column has a define. column counts from 0, row
// is the index within this fetch.
void FillColumn(Cursor& c, int column, int row, Value& keep) {
  sqlite3_stmt* st = c.stmt;
  // The type is asked first because SQLite leaves it undefined once a value has been converted.
  keep.null = sqlite3_column_type(st, column) == SQLITE_NULL;
  keep.bytes.clear();
  if (!keep.null) {
    // The blob call comes before the length call, since it may convert the value: an integer 42
    // arrives as the two bytes "42". A zero-length blob gives a null pointer, hence the check.
    const void* p = sqlite3_column_blob(st, column);
    int n = sqlite3_column_bytes(st, column);
    if (p != nullptr && n > 0) keep.bytes.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
  }
  auto d = c.defines.find(column + 1);
  if (d == c.defines.end()) return;
  Define& f = d->second;
  std::int16_t ind = 0;
  std::uint16_t code = 0;
  std::size_t copied = 0;
  // Buffers are arrays with a stride of length bytes: with length 10, row 3 starts at byte 30. The
  // caller must provide room for as many rows as it fetches at once, in the indicator, length and
  // code arrays too.
  unsigned char* out = static_cast<unsigned char*>(f.buffer) + static_cast<std::size_t>(f.length) * row;
  if (keep.null) {
    // A NULL leaves the row's buffer bytes as they were; the indicator is what tells the caller.
    ind = -1, code = kOciNullFetched;
  } else {
    bool text = f.type == kOciExtString;
    // Strings reserve one byte for the terminator. "abcdef" into length 5 stores "abcd" and a NUL,
    // returned length 4, code 1406 and indicator 6, the full size. oci_define refuses lengths
    // below 1, so the subtraction cannot wrap.
    std::size_t room = static_cast<std::size_t>(f.length) - (text ? 1 : 0);
    copied = std::min(room, keep.bytes.size());
    std::memcpy(out, keep.bytes.data(), copied);
    if (text) out[copied] = 0;
    if (copied < keep.bytes.size()) {
      code = kOciTruncated;
      // The indicator is a signed 16-bit value, so full sizes above 32767 are reported as 32767.
      ind = static_cast<std::int16_t>(std::min<std::size_t>(keep.bytes.size(), 32767));
    }
  }
  if (f.indicators != nullptr) f.indicators[row] = ind;
  if (f.codes != nullptr) f.codes[row] = code;
  if (f.lengths != nullptr) f.lengths[row] = static_cast<std::uint16_t>(copied);
}

}  // namespace

extern "C" {

// The length arguments are ignored: user, password and connect are read up to their NUL.
int oci_logon(unsigned char* lda, unsigned char* hda, const char* user, int, const char* password, int,
              const char* connect, int, int) {
  if (lda == nullptr) return kOciInvalidLogon;
  // Clearing the marker first means that after a failed logon the area is not taken for a session.
  Put32(lda, kMarkAt, 0);
  Put32(lda, kRowsAt, 0);
  if (int c = Planned("logon")) return Code(lda, c);
  State& s = S();
  if (s.account && (s.user != (user != nullptr ? user : "") || s.password != (password != nullptr ? password : "")))
    return Code(lda, kOciInvalidLogon);
  sqlite3* db = nullptr;
  if (connect == nullptr || *connect == 0 ||
      sqlite3_open_v2(connect, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it has to be closed.
    if (db != nullptr) sqlite3_close(db);
    return Code(lda, kOciConnectFailed);
  }
  // The view is temporary, so it belongs to this connection and is not stored in the database
  // file. BEGIN opens the first transaction; without it SQLite would commit each statement by
  // itself and a rollback would have nothing to undo.
  sqlite3_exec(db,
               "CREATE TEMP VIEW tab AS SELECT name AS tname FROM sqlite_master "
               "WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name; BEGIN",
               nullptr, nullptr, nullptr);
  std::uint32_t id = s.nextId++;
  s.sessions[id] = db;
  Put32(lda, kMarkAt, kLoginMark);
  Put32(lda, kIdAt, id);
  (void)hda;
  return Code(lda, 0);
}

int oci_logoff(unsigned char* lda) {
  // A planned failure returns before any work, so the session and its cursors stay open.
  if (int c = Planned("logoff")) return Code(lda, c);
  sqlite3* db = SessionOf(lda);
  if (db == nullptr) return Code(lda, kOciNotLoggedOn);
  State& s = S();
  std::uint32_t id = Get32(lda, kIdAt);
  // SQLite refuses to close a connection that still has prepared statements, so the session's
  // cursors are finalized first. Their entries go too, which keeps the rule that a cursor in the
  // table has a live session.
  for (auto it = s.cursors.begin(); it != s.cursors.end();) {
    if (it->second.session == id) {
      sqlite3_finalize(it->second.stmt);
      it = s.cursors.erase(it);
    } else {
      ++it;
    }
  }
  // Work not yet committed is kept at logoff, not rolled back.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  s.sessions.erase(id);
  Put32(lda, kMarkAt, 0);
  return Code(lda, 0);
}

int oci_open(unsigned char* cda, unsigned char* lda, const char*, int, int, const char*, int) {
  if (cda == nullptr) return kOciInvalidCursor;
  // The whole area is cleared, so it carries no cursor marker unless the open succeeds.
  std::memset(cda, 0, kOciAreaSize);
  if (int c = Planned("open")) return Code(cda, c);
  if (SessionOf(lda) == nullptr) return Code(cda, kOciNotLoggedOn);
  State& s = S();
  std::uint32_t id = s.nextId++;
  s.cursors[id].session = Get32(lda, kIdAt);
  Put32(cda, kMarkAt, kCursorMark);
  Put32(cda, kIdAt, id);
  return Code(cda, 0);
}

int oci_parse(unsigned char* cda, const char* text, int length, int, int) {
  if (int c = Planned("parse")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr) return Code(cda, kOciInvalidCursor);
  // The lookup finds an existing handle because logoff erases a session's cursors along with it.
  sqlite3* db = S().sessions[c->session];
  // Reparsing drops everything tied to the old statement: binds, defines and the kept row. Callers
  // must bind and define again. Finalizing null on the first parse does nothing.
  sqlite3_finalize(c->stmt);
  c->stmt = nullptr;
  c->bound.clear();
  c->defines.clear();
  c->lastRow.clear();
  c->query = c->done = false;
  Put32(cda, kRowsAt, c->rows = 0);
  int rc = sqlite3_prepare_v2(db, text, length, &c->stmt, nullptr);
  // SQLite reports success with a null statement when the text holds nothing to run, such as only
  // a comment; that is answered as an SQL error.
  if (rc != SQLITE_OK || c->stmt == nullptr) return Code(cda, rc != SQLITE_OK ? SqlCode(db, rc) : kOciSqlError);
  return Code(cda, 0);
}

int oci_bind_by_number(unsigned char* cda, int number, const void* data, int length, int type, int,
                       std::int16_t*, const char*, int, int) {
  if (int c = Planned("bind_by_number")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr || c->stmt == nullptr) return Code(cda, kOciInvalidCursor);
  std::string name = ":" + std::to_string(number);
  // SQLite numbers parameters by first appearance, not by the digits in the name. In "VALUES (:2,
  // :1)" the placeholder :2 has index 1, so binding number 2 resolves to index 1, and that index
  // is recorded in bound.
  int at = sqlite3_bind_parameter_index(c->stmt, name.c_str());
  if (at == 0 || length < 0) return Code(cda, kOciBadBindName);
  const void* p = data != nullptr ? data : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller may reuse its buffer after the
  // call.
  int rc = type == kOciExtRaw ? sqlite3_bind_blob(c->stmt, at, p, length, SQLITE_TRANSIENT)
                              : sqlite3_bind_text(c->stmt, at, static_cast<const char*>(p), length, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return Code(cda, SqlCode(S().sessions[c->session], rc));
  c->bound.insert(at);
  return Code(cda, 0);
}

int oci_execute(unsigned char* cda) {
  if (int c = Planned("execute")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr || c->stmt == nullptr) return Code(cda, kOciInvalidCursor);
  // SQLite would treat an unbound parameter as NULL, so the check is made here.
  for (int i = 1; i <= sqlite3_bind_parameter_count(c->stmt); ++i)
    if (c->bound.count(i) == 0) return Code(cda, kOciNotAllBound);
  sqlite3* db = S().sessions[c->session];
  // A reset rewinds the statement but keeps its bound values, so it can be executed again without
  // new binds.
  sqlite3_reset(c->stmt);
  c->done = false;
  c->lastRow.clear();
  Put32(cda, kRowsAt, c->rows = 0);
  if (sqlite3_column_count(c->stmt) > 0) {
    // Nothing is stepped yet, so an error while a query runs shows up in oci_fetch_n, not here.
    c->query = true; // the rows come with the fetches
    return Code(cda, 0);
  }
  int rc;
  while ((rc = sqlite3_step(c->stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // The message is saved before the reset, which is another call on the same statement.
    int code = SqlCode(db, rc);
    sqlite3_reset(c->stmt);
    return Code(cda, code);
  }
  Put32(cda, kRowsAt, c->rows = static_cast<std::uint32_t>(sqlite3_changes(db)));
  return Code(cda, 0);
}

int oci_close(unsigned char* cda) {
  // After a planned failure the cursor is still in the table and still counted by
  // oci_standin_open_cursors.
  if (int c = Planned("close")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr) return Code(cda, kOciInvalidCursor);
  sqlite3_finalize(c->stmt);
  S().cursors.erase(Get32(cda, kIdAt));
  Put32(cda, kMarkAt, 0);
  return Code(cda, 0);
}

// Needs only a parsed statement, not an executed one, because the column list is known once SQLite
// has prepared it.
int oci_describe(unsigned char* cda, int position, std::int32_t* dbSize, std::int16_t* dbType, char* name,
                 std::int32_t* nameLen, std::int32_t* displaySize, std::int16_t* precision, std::int16_t* scale,
                 std::int16_t* nullOk) {
  if (int c = Planned("describe")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr || c->stmt == nullptr) return Code(cda, kOciInvalidCursor);
  if (position < 1 || position > sqlite3_column_count(c->stmt)) return Code(cda, kOciNoSuchPosition);
  Described d = Describe(sqlite3_column_decltype(c->stmt, position - 1));
  if (dbSize != nullptr) *dbSize = d.size;
  if (dbType != nullptr) *dbType = d.type;
  if (displaySize != nullptr) *displaySize = d.display;
  if (precision != nullptr) *precision = d.precision;
  if (scale != nullptr) *scale = d.scale;
  // Nullability is not looked up; each column is reported as nullable.
  if (nullOk != nullptr) *nullOk = 1;
  if (name != nullptr && nameLen != nullptr) {
    const char* n = sqlite3_column_name(c->stmt, position - 1);
    // nameLen is the capacity going in and the length coming out, and no NUL is added. For
    // CUSTOMER with capacity 4 the caller gets "CUST" and 4.
    std::size_t len = std::min<std::size_t>(std::strlen(n != nullptr ? n : ""), static_cast<std::size_t>(std::max(*nameLen, 0)));
    std::memcpy(name, n, len);
    *nameLen = static_cast<std::int32_t>(len);
  }
  return Code(cda, 0);
}

int oci_define(unsigned char* cda, int position, void* buffer, int bufferLen, int type, int, std::int16_t* indicators,
               const char*, int, int, std::uint16_t* lengths, std::uint16_t* codes) {
  if (int c = Planned("define")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr || c->stmt == nullptr) return Code(cda, kOciInvalidCursor);
  if (position < 1 || position > sqlite3_column_count(c->stmt)) return Code(cda, kOciNoSuchPosition);
  // The upper limit keeps the copied length within the 16-bit returned-length field.
  if (buffer == nullptr || bufferLen < 1 || bufferLen > 65535) return Code(cda, kOciBadBindName);
  // Only the pointers are kept, so the caller's arrays must outlive the fetches that fill them. A
  // second define of the same position replaces the first.
  c->defines[position] = Define{buffer, bufferLen, type, indicators, lengths, codes};
  return Code(cda, 0);
}

// Fills up to rows rows and reports the running total since the execute. With 5 rows and a batch
// of 2, three fetches give totals 2, 4 and 5 with codes 0, 0 and 1403, so the last rows arrive
// together with the end code. A batch that is filled exactly returns 0, and the end shows on the
// next fetch.
int oci_fetch_n(unsigned char* cda, int rows) {
  Cursor* c = CursorOf(cda);
  int code = 0;
  if (c == nullptr || c->stmt == nullptr || !c->query) {
    code = kOciInvalidCursor;
  } else {
    int got = 0;
    int columns = sqlite3_column_count(c->stmt);
    while (got < rows && !c->done) {
      int rc = sqlite3_step(c->stmt);
      if (rc == SQLITE_DONE) {
        // Without this flag a further step could restart the finished statement and deliver its
        // rows again.
        c->done = true;
        break;
      }
      if (rc != SQLITE_ROW) {
        code = SqlCode(S().sessions[c->session], rc);
        // An error also ends the fetching; rows stored before it in this batch still count, and
        // the error code takes precedence over kOciNoMoreRows.
        c->done = true;
        break;
      }
      c->lastRow.assign(static_cast<std::size_t>(columns), Value{});
      for (int i = 0; i < columns; ++i) FillColumn(*c, i, got, c->lastRow[static_cast<std::size_t>(i)]);
      ++got;
    }
    c->rows += static_cast<std::uint32_t>(got);
    Put32(cda, kRowsAt, c->rows);
    if (code == 0 && got < rows) code = kOciNoMoreRows;
  }
  // Asked last so that the rows are already delivered; a planned code then replaces the real one.
  if (int p = Planned("fetch_n")) code = p;
  return Code(cda, code);
}

// Reads from the last row of the latest batch only, so a caller that needs pieces of each row has
// to fetch one row at a time. The column needs no define.
int oci_long_piece(unsigned char* cda, int position, void* buffer, std::int32_t bufferLen, int,
                   std::uint32_t* pieceLen, std::int32_t offset) {
  if (int c = Planned("long_piece")) return Code(cda, c);
  Cursor* c = CursorOf(cda);
  if (c == nullptr || c->stmt == nullptr) return Code(cda, kOciInvalidCursor);
  if (position < 1 || static_cast<std::size_t>(position) > c->lastRow.size() || offset < 0 || bufferLen < 0)
    return Code(cda, kOciNoSuchPosition);
  const std::string& v = c->lastRow[static_cast<std::size_t>(position - 1)].bytes;
  // Clamping makes reading past the end give an empty piece. A 10-byte value read with a 4-byte
  // buffer gives 4, 4 and 2 bytes at offsets 0, 4 and 8, then 0 at offset 10. A NULL also gives 0.
  std::size_t from = std::min(v.size(), static_cast<std::size_t>(offset));
  std::size_t n = std::min(v.size() - from, static_cast<std::size_t>(bufferLen));
  if (n > 0) std::memcpy(buffer, v.data() + from, n);
  if (pieceLen != nullptr) *pieceLen = static_cast<std::uint32_t>(n);
  return Code(cda, 0);
}

int oci_error_text(unsigned char*, int code, char* buffer, int bufferLen) {
  if (buffer == nullptr || bufferLen <= 0) return 1;
  static const std::map<int, const char*> texts = {
      {kOciUniqueViolated, "unique constraint violated"},
      {kOciSqlError, "invalid SQL statement"},
      {kOciInvalidCursor, "invalid cursor"},
      {kOciNoSuchPosition, "variable not in select list"},
      {kOciNotAllBound, "not all variables bound"},
      {kOciNotLoggedOn, "not logged on"},
      {kOciInvalidLogon, "invalid username/password; logon denied"},
      {kOciBadBindName, "illegal variable name/number"},
      {kOciNoMoreRows, "no data found"},
      {kOciNullFetched, "fetched column value is NULL"},
      {kOciTruncated, "fetched column value was truncated"},
      {kOciConnectFailed, "could not resolve the connect identifier specified"},
  };
  auto t = texts.find(code);
  std::string text = t != texts.end() ? t->second : "unknown error";
  // The saved SQLite message is the latest one for this code in the whole process, not for the
  // given area.
  auto d = S().detail.find(code);
  if (d != S().detail.end()) text += ": " + d->second;
  // Code 1 prints as ORA-00001. snprintf cuts a long text to the buffer and still terminates it.
  std::snprintf(buffer, static_cast<std::size_t>(bufferLen), "ORA-%05d: %s", code, text.c_str());
  return 0;
}

// Both statements end with BEGIN so that the session is back inside a transaction for the next
// work.
static int Transaction(unsigned char* lda, const char* call, const char* sql) {
  if (int c = Planned(call)) return Code(lda, c);
  sqlite3* db = SessionOf(lda);
  if (db == nullptr) return Code(lda, kOciNotLoggedOn);
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Code(lda, SqlCode(db, rc));
  return Code(lda, 0);
}

int oci_commit(unsigned char* lda) { return Transaction(lda, "commit", "COMMIT; BEGIN"); }
int oci_rollback(unsigned char* lda) { return Transaction(lda, "rollback", "ROLLBACK; BEGIN"); }

void oci_standin_fail(const char* call, unsigned k, int code) { S().plan[call][k] = code; }

// Sessions, cursors and the id counter are left alone, so open areas keep working and the
// open-cursor count does not drop.
void oci_standin_reset() {
  S().plan.clear();
  S().uses.clear();
  S().detail.clear();
  S().account = false;
}

void oci_standin_set_account(const char* user, const char* password) {
  State& s = S();
  s.account = true;
  s.user = user != nullptr ? user : "";
  s.password = password != nullptr ? password : "";
}

unsigned oci_standin_open_cursors() { return static_cast<unsigned>(S().cursors.size()); }
}
