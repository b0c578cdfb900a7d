// Handlers of the two SELECT commands and the CURSOR_ commands: a SELECT
// makes an ODK_Cursor whose registry number the script holds; the CURSOR_
// commands move it, read and set its fields as text, change records through
// it and write runs of records as delimited text.
//
// References. Every cursor argument goes through the registry at every debug
// level: 0, an invented, stale or freed number, or one of another kind gives
// 393, like every other bad reference of the command layer (so never 310,
// and the moves append nothing before it). CURSOR_ISVALID answers FALSE for
// all of them, and CURSOR_REMOVE does nothing for 0.
//
// Delimited text. The record writer (CURSOR_GETRECORDS,
// DATABASE_SQLSELECTRECORDS, CURSOR_GETRECORD) writes a value that holds the
// field or record delimiter, or begins with a double quote, in double quotes
// with inner quotes doubled; every other value byte for byte. The record
// reader (CURSOR_ADDRECORDS) reads a value that begins with a double quote
// the same way, so the text the writer gives adds the same values again.
#ifndef OSTROVANE_API_XCMD_CURSORCOMMANDS_H
#define OSTROVANE_API_XCMD_CURSORCOMMANDS_H

#include <cstdint>
#include <string>

class ODK_Cursor;

namespace xcmd {

// The quoted form of a value for the record writer: the value itself unless
// it holds either delimiter (a delimiter of code 0 never matches) or begins
// with a double quote.
std::string QuoteRecordValue(const std::string& value, char fieldDelimiter, char recordDelimiter);

// One value of the record reader from data[*at]: a value beginning with a
// double quote runs to its closing quote (a doubled quote inside stands for
// one, and what follows the closing quote up to the next delimiter is kept
// as it stands); any other runs to the next delimiter or the end. *at is
// left on the character after the value.
std::string ReadRecordValue(const char* data, size_t length, size_t* at, char fieldDelimiter, char recordDelimiter);

void Database_SQLSelect();
void Database_SQLSelectRecords();
void Cursor_Remove();
void Cursor_IsValid();
void Cursor_GetDatabase();
void Cursor_GetSQLString();
void Cursor_GetRecordCount();
void Cursor_SetBlank();
void Cursor_AddRecord();
void Cursor_AddRecords();
void Cursor_UpdateRecord();
void Cursor_DeleteRecord();
void Cursor_DeleteAllRecords();
void Cursor_DropRecord();
void Cursor_FirstRecord();
void Cursor_LastRecord();
void Cursor_NextRecord();
void Cursor_PrevRecord();
void Cursor_GoToRecord();
void Cursor_GetPosition();
void Cursor_ImportASCII();
void Cursor_ExportASCII();
void Cursor_GetFieldCount();
void Cursor_GetFieldName();
void Cursor_GetFieldRef();
void Cursor_GetField();
void Cursor_SetField();
void Cursor_GetPicture();
void Cursor_SetPicture();
void Cursor_GetRecord();
void Cursor_GetRecords();
void Cursor_UpdateAllRecords();

} // namespace xcmd

#endif
