/*
 * Runs SQL over one Oracle logon and turns the client's result areas into return values and error
 * text. A statement gets its own 64-byte area, which Prepare parses, binds and executes;
 * SqlExecute closes it at once, while SqlQuery hands it to a cursor registered with the
 * connection. Failures from that area are copied into the logon area, so HasError and
 * GetErrorMessage need only look there and at fDriverError. Statements need a successful Connect
 * first.
 */
#include "drivers/oracle/DBConnection_ORACLE.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "drivers/oracle/DBCursor_ORACLE.h"
#include "drivers/oracle/ORA_BindScan.h"
#include "drivers/oracle/ORA_Exports.h"
#include "standins/oracle/OracleClient.h"

namespace {
// The connection message text, shared by every Oracle connection.
char sMessage[512];
// The record entries Connect reads: connect string, user and password.
constexpr std::uint32_t kConnectEntries = 4;
}  // namespace

// The row count sits in bytes 4 to 7 of a result area; memcpy avoids an unaligned read from the
// byte array.
std::uint32_t ORA_RowsProcessed(const unsigned char* area) {
  std::uint32_t v;
  std::memcpy(&v, area + 4, 4);
  return v;
}

std::uint16_t ORA_ReturnCode(const unsigned char* area) {
  std::uint16_t v;
  std::memcpy(&v, area + 12, 2);
  return v;
}

DBConnection_ORACLE::DBConnection_ORACLE() {
  std::memset(fLogin, 0, sizeof fLogin);
  std::memset(fHost, 0, sizeof fHost);
}

DBConnection_ORACLE::~DBConnection_ORACLE() { Disconnect(); }

std::uint16_t DBConnection_ORACLE::LoginCode() const { return ORA_ReturnCode(fLogin); }

// Overwrites bytes 12 and 13 of the logon area, the ones LoginCode reads, so a statement's failure
// is reported like a failed logon.
void DBConnection_ORACLE::SetLoginCode(std::uint16_t code) { std::memcpy(fLogin + 12, &code, 2); }

bool DBConnection_ORACLE::HasError() { return LoginCode() != 0 || !fDriverError.empty(); }

void DBConnection_ORACLE::Succeeded() {
  SetLoginCode(0);
  fDriverError.clear();
}

bool DBConnection_ORACLE::Connect(const char* const* record, std::uint32_t count) {
  if (fConnected != 0) return true;
  // Entries 0, 2 and 3 are read below, so a record of three entries is refused before record[3] is
  // touched.
  if (record == nullptr || count < kConnectEntries) {
    fDriverError = "the connection record has " + std::to_string(count) +
                   " entries; the Oracle driver reads 4 (connect string, -, user, password)";
    return false;
  }
  auto orNull = [](const char* s) { return s != nullptr && *s != 0 ? s : nullptr; };
  std::memset(fHost, 0, sizeof fHost);
  const char* connect = record[0] != nullptr ? record[0] : "";
  if (oci_logon(fLogin, fHost, orNull(record[2]), -1, orNull(record[3]), -1, connect, -1, 0) != 0) {
    // An older driver message would hide the logon's own code, because GetErrorMessage looks at
    // fDriverError first.
    fDriverError.clear();
    return false;
  }
  fConnected = 1;
  fType = 1;
  Succeeded();
  return true;
}

void DBConnection_ORACLE::Disconnect() {
  if (fConnected == 0) return;
  // Cursors go while the logon they were opened on still exists. The fConnected test above makes a
  // second call, such as the destructor's, do nothing.
  DeleteCursors();
  oci_logoff(fLogin);
  fConnected = 0;
}

bool DBConnection_ORACLE::Prepare(unsigned char* cda, const char* text, const HostBindRecord* records,
                                  std::uint32_t count) {
  std::size_t length = std::strlen(text);
  if (oci_parse(cda, text, static_cast<int>(length), 1, 2) != 0) return false;
  if (records != nullptr && count > 0) {
    for (std::uint32_t n : ORA_BindMarkers(text, length, count)) {
      // Marker numbers start at 1: marker 2 takes records[1]. Only the numbers returned by the
      // scan are bound.
      const HostBindRecord& r = records[n - 1];
      if (oci_bind_by_number(cda, static_cast<int>(n), r.data, static_cast<int>(r.length),
                             r.binary != 0 ? kOciExtRaw : kOciExtChar, -1, nullptr, nullptr, -1, -1) != 0)
        return false;
    }
  }
  return oci_execute(cda) == 0;
}

bool DBConnection_ORACLE::SqlExecute(const char* text, const HostBindRecord* records, std::uint32_t count,
                                     std::uint32_t* affected) {
  if (fConnected == 0 || text == nullptr) return false;
  // A stack area is enough here because the statement is closed before the return; SqlQuery
  // allocates its area since the cursor outlives the call.
  unsigned char cda[64];
  if (oci_open(cda, fLogin, nullptr, -1, -1, nullptr, -1) != 0) return false;
  bool ok = Prepare(cda, text, records, count);
  if (ok) {
    if (affected != nullptr) *affected = ORA_RowsProcessed(cda);
    Succeeded();
  } else {
    // The code is taken before oci_close, which works on the same area. On this path affected
    // keeps the caller's value.
    SetLoginCode(ORA_ReturnCode(cda));
  }
  oci_close(cda);
  return ok;
}

DBCursor* DBConnection_ORACLE::SqlQuery(const char* text, const HostBindRecord* records, std::uint32_t count,
                                        std::uint32_t largeValues) {
  if (fConnected == 0 || text == nullptr) return nullptr;
  auto* cda = new unsigned char[64];
  if (oci_open(cda, fLogin, nullptr, -1, -1, nullptr, -1) != 0) {
    delete[] cda;
    return nullptr;
  }
  if (!Prepare(cda, text, records, count)) {
    SetLoginCode(ORA_ReturnCode(cda));
    oci_close(cda);
    delete[] cda;
    return nullptr;
  }
  auto* cursor = new DBCursor_ORACLE();
  cursor->id = ORA_NextId();
  // After Init is called, this function no longer closes or frees cda itself. On failure the code
  // must be read out before the cursor is deleted.
  if (!cursor->Init(this, cda, largeValues)) {
    // Describe or define failed: the code is the connection's error, not lost.
    SetLoginCode(ORA_ReturnCode(cda));
    // Without this text a failure that left code 0 would look like success to HasError.
    if (LoginCode() == 0) fDriverError = "the query's columns could not be described";
    delete cursor;
    return nullptr;
  }
  Succeeded();
  AddCursor(cursor);
  return cursor;
}

std::uint32_t DBConnection_ORACLE::TransactionStep2() {
  return static_cast<std::uint32_t>(oci_commit(fLogin));
}

std::uint32_t DBConnection_ORACLE::TransactionStep3() {
  return static_cast<std::uint32_t>(oci_rollback(fLogin));
}

const char* DBConnection_ORACLE::GetErrorMessage() {
  // A driver message wins over an Oracle code. The returned text lasts only until the next message
  // is written to the shared buffer.
  if (!fDriverError.empty()) {
    std::snprintf(sMessage, sizeof sMessage, "%s", fDriverError.c_str());
    return sMessage;
  }
  if (LoginCode() == 0) return "";
  if (oci_error_text(fLogin, LoginCode(), sMessage, sizeof sMessage) != 0)
    std::snprintf(sMessage, sizeof sMessage, "Oracle error %u", static_cast<unsigned>(LoginCode()));
  return sMessage;
}

// The names are written one after the other, separated by newlines and
// terminated; size receives the bytes the whole list needs. A buffer too
// small for the whole list receives only the terminator, so a caller sees the
// size it needs instead of a list cut short.
void DBConnection_ORACLE::GetTableList(char* buffer, std::uint32_t* size) {
  if (size == nullptr) return;
  DBCursor* cursor = SqlQuery("select tname from tab", nullptr, 0, 0);
  if (cursor == nullptr) return;
  std::string list;
  // A flag rather than a test for an empty list, so that an empty first name still gets its
  // separator.
  bool first = true;
  while (!cursor->IsEOF()) {
    if (!first) list += '\n';
    first = false;
    const char* name = cursor->GetFieldDataString(1);
    list += name != nullptr ? name : "";
    if (!cursor->Next()) break;
  }
  // Next returning false may mean the end or a failure, so the error is asked for before the
  // cursor is removed. On failure buffer and size stay untouched.
  bool failed = cursor->HasError();
  RemoveCursor(cursor->id);
  if (failed) return;
  // Names EMP and DEPT need 3 + 1 + 4 + 1 = 9 bytes, terminator included.
  auto needed = static_cast<std::uint32_t>(list.size() + 1);
  if (buffer != nullptr) {
    // Here size still holds the caller's capacity: 9 is enough for that list, 8 gives an empty
    // string.
    if (needed <= *size)
      std::memcpy(buffer, list.c_str(), needed);
    else if (*size > 0)
      buffer[0] = 0;
  }
  *size = needed;
}
