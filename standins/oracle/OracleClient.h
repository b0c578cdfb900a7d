// A stand-in of the Oracle client's call interface (version 7 calls), with C
// linkage, executing over SQLite so that the Oracle driver can be built and
// tested without the client or a server. The connect string is the path of
// an SQLite database; ":N" placeholders are SQLite's own; declared column
// types (NUMBER(10), VARCHAR2(30), LONG RAW, DATE ...) are described as
// written. A view "tab" (column "tname") lists the tables.
//
// Login and cursor data areas are 64 bytes each; callers read two fields:
// the rows-processed count (u32 at offset 4) and the return code (u16 at
// offset 12). Every call returns its return code; 0 is success.
#pragma once

#include <cstdint>

extern "C" {

enum : std::uint32_t { kOciAreaSize = 64, kOciHostAreaSize = 256 };

// Return codes the stand-in gives.
enum : int {
  kOciInvalidLogon = 1017,
  kOciNoSuchPosition = 1007,
  kOciNullFetched = 1405,
  kOciTruncated = 1406,
  kOciNoMoreRows = 1403,
  kOciNotAllBound = 1008,
  kOciBadBindName = 1036,
  kOciInvalidCursor = 1001,
  kOciNotLoggedOn = 1012,
  kOciSqlError = 900,
  kOciUniqueViolated = 1,
  kOciConnectFailed = 12154,
};

// External types the stand-in converts to.
enum : int { kOciExtString = 5, kOciExtRaw = 24, kOciExtChar = 1 };

int oci_logon(unsigned char* lda, unsigned char* hda, const char* user, int userLen, const char* password,
              int passwordLen, const char* connect, int connectLen, int mode);
int oci_logoff(unsigned char* lda);
int oci_open(unsigned char* cda, unsigned char* lda, const char* dbn, int dbnLen, int areaSize, const char* user,
             int userLen);
int oci_parse(unsigned char* cda, const char* text, int length, int deferred, int language);
int oci_bind_by_number(unsigned char* cda, int number, const void* data, int length, int externalType, int scale,
                       std::int16_t* indicator, const char* fmt, int fmtLen, int fmtType);
int oci_execute(unsigned char* cda);
int oci_close(unsigned char* cda);
// Any out pointer may be null.
int oci_describe(unsigned char* cda, int position, std::int32_t* dbSize, std::int16_t* dbType, char* name,
                 std::int32_t* nameLen, std::int32_t* displaySize, std::int16_t* precision, std::int16_t* scale,
                 std::int16_t* nullOk);
int oci_define(unsigned char* cda, int position, void* buffer, int bufferLen, int externalType, int scale,
               std::int16_t* indicators, const char* fmt, int fmtLen, int fmtType, std::uint16_t* returnedLengths,
               std::uint16_t* columnCodes);
int oci_fetch_n(unsigned char* cda, int rows);
int oci_long_piece(unsigned char* cda, int position, void* buffer, std::int32_t bufferLen, int externalType,
                   std::uint32_t* pieceLen, std::int32_t offset);
int oci_error_text(unsigned char* area, int code, char* buffer, int bufferLen);
int oci_commit(unsigned char* lda);
int oci_rollback(unsigned char* lda);

// Test hooks. The k-th use (1-based, counted from the last reset) of the
// call named `call` ("logon", "fetch_n" ...) returns `code` instead of
// doing its work; a fetch does its work first, so that a code that comes
// with rows can be shown. A reset clears every planned failure and count.
void oci_standin_fail(const char* call, unsigned k, int code);
void oci_standin_reset();
// The account logon checks; without one any user and password log on.
void oci_standin_set_account(const char* user, const char* password);
// Cursors still open (a leak check for tests).
unsigned oci_standin_open_cursors();
}
