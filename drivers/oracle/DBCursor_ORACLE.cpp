/*
 * Walks the result of an executed SELECT forward, one row at a time. Init takes the cursor area,
 * describes the columns, binds one array per column to the area and loads the first row. Next then
 * moves inside the fetched batch and goes back to the server when the batch is used up. LoadRow
 * points each column at its slot for the current row, and the field getters read from there, so
 * what they return belongs to that row. Failures are kept in the cursor beside the end-of-data
 * flag, so a caller that reaches the end should also ask HasError.
 */
#include "drivers/oracle/DBCursor_ORACLE.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drivers/oracle/DBConnection_ORACLE.h"
#include "standins/oracle/OracleClient.h"

namespace {
// The cursor message text, shared by every Oracle cursor.
char sMessage[512];

// Serves both as the buffer of a raw column and as the size of each further piece LoadRow asks
// for; it stays under the 65000 cap in DescribeColumns.
constexpr std::uint32_t kLongPiece = 64000;
// Room for a date in a long date format, whatever the size described.
constexpr std::int32_t kDateText = 80;
// A describe that never answers "no such position" still ends.
constexpr int kMostColumns = 65535;
}  // namespace

DBCursor_ORACLE::~DBCursor_ORACLE() { Close(); }

DBConnection* DBCursor_ORACLE::GetConnection() { return fConnection; }

// The area is stored before any check, so Close frees it even when this returns false. An empty
// result or a failed first fetch still returns true: the first shows in IsEOF, the second in
// HasError.
bool DBCursor_ORACLE::Init(DBConnection_ORACLE* connection, unsigned char* area, std::uint32_t largeValues) {
  fArea = area;
  if (connection == nullptr || !connection->IsConnected() || connection->GetType() != 1) return false;
  fConnection = connection;
  fRowsFetched = 0;
  fArrayFetch = largeValues == 0 ? 1 : 0;
  if (!DescribeColumns()) return false;
  fStart = 1;
  // Next refuses to run while fEnd is set, which is its initial value.
  fEnd = 0;
  fRowIndex = 0;
  Next();
  // Next cleared the flag, yet the caller has not moved: the first row is loaded while IsBOF holds
  // and the record number is 0. The following Next goes to the second row.
  fStart = 1;
  fRecord = 0;
  return true;
}

bool DBCursor_ORACLE::DescribeColumns() {
  int count = 0;
  for (;;) {
    std::int32_t size = 0;
    // Positions are probed from 1 upwards until the server knows no such position; that gives the
    // count before any column object is made.
    int rc = oci_describe(fArea, count + 1, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc == kOciNoSuchPosition) break;
    if (rc != 0 || count == kMostColumns) return false;
    ++count;
  }
  std::uint32_t width = 0;
  for (int pos = 1; pos <= count; ++pos) {
    auto* c = new DBColumn_ORACLE();
    // Stored at once, so that FreeColumns deletes it if a later step fails.
    fColumns.push_back(c);
    std::int32_t size = 0, display = 0, nameLen = 255;
    std::int16_t type = 0, precision = 0, scale = 0, nullOk = 0;
    if (oci_describe(fArea, pos, &size, &type, c->fName, &nameLen, &display, &precision, &scale, &nullOk) != 0)
      return false;
    c->fName[std::clamp(nameLen, 0, 255)] = 0;
    c->fPosition = static_cast<std::uint32_t>(pos);
    // Text is fetched in the form the server displays, so the buffer is as
    // wide as the wider of the stored and the displayed size.
    std::int32_t text = std::max(size, display) + 1;
    std::int32_t buffer = text;
    c->fExternalType = kOciExtString;
    switch (type) {
      case 2: // number: with a scale a double; integers by their digits
        // Nine digits fit a signed 32-bit integer and eighteen a 64-bit one; no precision, or more
        // digits, stays text. The host type is what the caller is told; the fetch itself still
        // delivers a string.
        if (scale != 0)
          c->fHostType = kHostDouble;
        else if (precision >= 1 && precision <= 9)
          c->fHostType = kHostLong;
        else if (precision >= 10 && precision <= 18)
          c->fHostType = kHostLongLong;
        else
          c->fHostType = kHostText;
        break;
      case 8:
        c->fHostType = kHostText, c->fExternalType = kOciExtRaw, buffer = kLongPiece;
        break;
      case 11:
        c->fHostType = kHostText;
        break;
      case 12:
        c->fHostType = kHostDate, buffer = std::max(text, kDateText + 1);
        break;
      case 23:
      case 24:
        c->fHostType = kHostBinary, c->fExternalType = kOciExtRaw, buffer = kLongPiece;
        break;
      case 96:
        c->fHostType = kHostFixedChar;
        break;
      default:
        c->fHostType = kHostText;
        break;
    }
    buffer = std::clamp(buffer, 1, 65000);
    // Rounds down to a multiple of 4 and adds 4, so a slot is larger than the size asked for: 81
    // gives 84, 64000 gives 64004.
    c->fBufferSize = (static_cast<std::uint32_t>(buffer) & ~3u) + 4;
    width += c->fBufferSize;
  }
  fColumnCount = static_cast<std::uint32_t>(count);
  fRowsPerFetch = 1;
  // As many rows as fit in 65535 bytes: with columns of 84 and 24 bytes, 65535 / 108 gives 606. A
  // wider row divides to 0 and is raised to 1. The count test avoids dividing by zero. The
  // large-values flag keeps one row per fetch.
  if (fArrayFetch != 0 && count > 0) fRowsPerFetch = std::clamp<std::uint32_t>(65535 / width, 1, 32767);
  for (DBColumn_ORACLE* c : fColumns) {
    // The arrays get their final size before oci_define, because the client writes to these
    // addresses on later fetches; resizing them afterwards would leave it with stale pointers.
    c->fArea.assign(static_cast<std::size_t>(c->fBufferSize) * fRowsPerFetch, 0);
    c->fIndicators.assign(fRowsPerFetch, 0);
    c->fCodes.assign(fRowsPerFetch, 0);
    c->fLengths.assign(fRowsPerFetch, 0);
    if (oci_define(fArea, static_cast<int>(c->fPosition), c->fArea.data(), static_cast<int>(c->fBufferSize),
                   static_cast<int>(c->fExternalType), -1, c->fIndicators.data(), nullptr, -1, -1,
                   c->fLengths.data(), c->fCodes.data()) != 0)
      return false;
  }
  return true;
}

void DBCursor_ORACLE::FreeColumns() {
  for (DBColumn_ORACLE* c : fColumns) delete c;
  fColumns.clear();
}

void DBCursor_ORACLE::Close() {
  FreeColumns();
  if (fArea != nullptr) {
    oci_close(fArea);
    delete[] fArea;
    fArea = nullptr;
  }
  // Fields, IsOpen and Next all answer as for a cursor without a result from here on.
  fStart = 0;
  fColumnCount = 0;
  fRowsFetched = 0;
  fRecord = 0;
  fEnd = 1;
}

bool DBCursor_ORACLE::HasError() {
  return (fConnection != nullptr && fConnection->HasError()) || fFetchError != 0 || !fError.empty();
}

// The driver's own error comes first, then the failed fetch, then the connection's. The text lasts
// until the next call on any Oracle cursor.
const char* DBCursor_ORACLE::GetErrorMessage() {
  if (!fError.empty()) {
    std::snprintf(sMessage, sizeof sMessage, "%s", fError.c_str());
  } else if (fFetchError != 0) {
    oci_error_text(fArea, fFetchError, sMessage, sizeof sMessage);
  } else if (fConnection != nullptr && fConnection->HasError()) {
    std::snprintf(sMessage, sizeof sMessage, "%s", fConnection->GetErrorMessage());
  } else {
    sMessage[0] = 0;
  }
  return sMessage;
}

bool DBCursor_ORACLE::Next() {
  if (fColumnCount == 0 || fEnd != 0 || fArea == nullptr) return false;
  fStart = 0;
  if (fFetchedOnce != 0 && fRowIndex + 1 < fBatchRows) {
    ++fRowIndex;
    ++fRecord;
    LoadRow();
    return true;
  }
  int rc = oci_fetch_n(fArea, static_cast<int>(fRowsPerFetch));
  // The count is cumulative, so the batch is its growth. With 1000 rows and 606 per fetch, the
  // first call reports 606, the second 1000 with "no more rows" and a batch of 394; a later fetch
  // without growth sets fEnd.
  std::uint32_t processed = ORA_RowsProcessed(fArea);
  // A NULL among the rows is no failure; LoadRow finds it through the column's code.
  if (rc == kOciNullFetched) rc = 0;
  bool grew = processed > fRowsFetched;
  if ((rc != 0 && !(rc == kOciNoMoreRows && grew)) || !grew) {
    // The end of the data, or a failure that must not read as one.
    if (rc != 0 && rc != kOciNoMoreRows) fFetchError = static_cast<std::uint16_t>(rc);
    fEnd = 1;
    return false;
  }
  fFetchedOnce = 1;
  fBatchRows = processed - fRowsFetched;
  fRowsFetched = processed;
  fRowIndex = 0;
  ++fRecord;
  LoadRow();
  return true;
}

void DBCursor_ORACLE::LoadRow() {
  std::uint32_t r = fRowIndex;
  for (DBColumn_ORACLE* c : fColumns) {
    c->fValue = c->fArea.data() + static_cast<std::size_t>(c->fBufferSize) * r;
    c->fLength = c->fLengths[r];
    // GetFieldDataString prefers a non-empty long value, so the previous row's must go.
    c->fLongValue.clear();
    c->fLongValue.shrink_to_fit();
    std::uint16_t code = c->fCodes[r];
    c->fNull = code != 0 && code != kOciTruncated ? 1 : 0;
    if (code == kOciTruncated) {
      if (fArrayFetch == 0 && c->fExternalType == kOciExtRaw) {
        // Complete the long value piece by piece after what the fetch brought.
        std::uint32_t offset = c->fLength;
        // If the fetch brought 64004 bytes of a 150000-byte value, the pieces add 64000 and 21996,
        // and an empty piece ends the loop. Each resize keeps a full piece of room after the
        // offset.
        c->fLongValue.assign(c->fValue, c->fValue + offset);
        c->fLongValue.resize(offset + kLongPiece);
        int rc;
        std::uint32_t piece = 0;
        while ((rc = oci_long_piece(fArea, static_cast<int>(c->fPosition), c->fLongValue.data() + offset,
                                    static_cast<std::int32_t>(kLongPiece), static_cast<int>(c->fExternalType), &piece,
                                    static_cast<std::int32_t>(offset))) == 0 &&
               piece > 0) {
          offset += piece;
          c->fLongValue.resize(offset + kLongPiece);
        }
        if (rc != 0) {
          fError = "reading the long value of column " + std::string(c->fName) + " failed (Oracle error " +
                   std::to_string(rc) + ")";
        }
        // Set after the loop, since a resize may move the buffer. After an error it covers the
        // part read so far.
        c->fValue = c->fLongValue.data();
        c->fLength = offset;
      } else {
        fError = "the value of column " + std::string(c->fName) + " in row " + std::to_string(fRecord + 1) +
                 " does not fit its buffer of " + std::to_string(c->fBufferSize) + " bytes" +
                 (c->fExternalType == kOciExtRaw ? "; query it with the large-values flag" : "");
      }
    }
    // GetFieldData answers a NULL with "", and the length 1 counts its terminator.
    if (c->fNull != 0) c->fLength = 1;
  }
}

// Fields are numbered from 1; 0 or a number past the last column gives nullptr, which the getters
// test.
DBColumn_ORACLE* DBCursor_ORACLE::Column(std::uint32_t field) {
  if (field < 1 || field > fColumnCount || field > fColumns.size()) return nullptr;
  return fColumns[field - 1];
}

std::uint32_t DBCursor_ORACLE::GetFieldType(std::uint32_t field) {
  DBColumn_ORACLE* c = Column(field);
  return c != nullptr ? c->fHostType : 0;
}

std::uint32_t DBCursor_ORACLE::GetFieldLength(std::uint32_t field) {
  DBColumn_ORACLE* c = Column(field);
  return c != nullptr ? c->fBufferSize : 0;
}

const char* DBCursor_ORACLE::GetFieldName(std::uint32_t field) {
  DBColumn_ORACLE* c = Column(field);
  return c != nullptr ? c->fName : nullptr;
}

bool DBCursor_ORACLE::IsNull(std::uint32_t field) {
  DBColumn_ORACLE* c = Column(field);
  return c != nullptr && c->fNull != 0;
}

const void* DBCursor_ORACLE::GetFieldData(std::uint32_t field, std::uint32_t* length) {
  DBColumn_ORACLE* c = Column(field);
  if (c == nullptr || c->fValue == nullptr) return nullptr;
  if (length != nullptr) *length = c->fLength;
  return c->fNull != 0 ? "" : static_cast<const void*>(c->fValue);
}

const char* DBCursor_ORACLE::GetFieldDataString(std::uint32_t field) {
  DBColumn_ORACLE* c = Column(field);
  if (c == nullptr || c->fValue == nullptr) return nullptr;
  if (c->fNull != 0) return "";
  if (!c->fLongValue.empty()) {
    c->fLongValue[c->fLength] = 0; // the buffer keeps a piece's room after the value
    return reinterpret_cast<const char*>(c->fLongValue.data());
  }
  if (c->fLength >= c->fBufferSize) {
    // A value that fills its row: the terminator goes to a copy, not into the next row.
    c->fText.assign(reinterpret_cast<const char*>(c->fValue), c->fLength);
    return c->fText.c_str();
  }
  // Stays inside this row's slot, as the length is below the buffer size here.
  c->fValue[c->fLength] = 0;
  return reinterpret_cast<const char*>(c->fValue);
}
