#include "api/XCMD_CursorCommands.h"

#include <cstring>
#include <memory>
#include <string>

#include "api/ODK_Cursor.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "api/ODK_Picture.h"
#include "api/XCMD_BlobCommands.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_DatabaseCommands.h"
#include "api/XCMD_FieldCommands.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/platform/FBL_Platform.h"
#include "core/platform/FBL_PlatformFile.h"

namespace xcmd {

namespace {

constexpr char kTab = 9;
constexpr char kCR = 13;
constexpr char kLF = 10;

// Argument 1 as a live cursor, or null with LastError set (393).
ODK_Cursor* CursorArgument() { return static_cast<ODK_Cursor*>(ObjectArgument(1, ApiKind::kCursor)); }

// A delimiter of the import, export and record-data commands: the first
// character of the text; a missing text gives the default, an empty one the
// character of code 0.
char DelimiterArgument(uint16_t k, char missing) {
    const char* text = TextArgument(k);
    return text ? text[0] : missing;
}

// A delimiter of the record writer: the first character of a text that has
// one, else the default.
char WriterDelimiterArgument(uint16_t k, char missing) {
    const char* text = TextArgument(k);
    return text && text[0] ? text[0] : missing;
}

// The result field that a designator names: all digits is a position (one
// out of range finds nothing), any other text a name; 525 for none.
ODK_Field* DesignatedCursorField(ODK_Cursor* cursor, const char* text) {
    uint32_t position = 0;
    ODK_Field* field = nullptr;
    if (DesignatorPosition(text, cursor->GetFieldCount(), &position))
        field = position ? cursor->GetField(position) : nullptr;
    else if (text)
        field = cursor->FindField(text);
    if (!field) throw xFBL_Exception(fbl::kExpectedFieldNotFound);
    return field;
}

bool NeedsQuotes(const char* value, size_t length, char fieldDelimiter, char recordDelimiter) {
    if (length == 0) return false;
    if (value[0] == '"') return true;
    for (size_t i = 0; i < length; ++i) {
        const char c = value[i];
        if (c == 0) continue;
        if (c == fieldDelimiter || c == recordDelimiter) return true;
    }
    return false;
}

// Appends the field's value as the record writer writes it.
void AppendRecordValue(ODK_Field* field, char fieldDelimiter, char recordDelimiter) {
    const uint32_t start = ResultTextLength();
    FieldValueToText(field, 0, 0);
    const uint32_t length = ResultTextLength() - start;
    const char* written = length ? ResultTextFrom(start) : nullptr;
    if (!written || !NeedsQuotes(written, length, fieldDelimiter, recordDelimiter)) return;
    const std::string quoted = QuoteRecordValue(std::string(written, length), fieldDelimiter, recordDelimiter);
    TruncateResultText(start);
    AppendResultText(quoted.data(), uint32_t(quoted.size()));
}

// Every field of the current row, the delimiter between them.
void AppendCurrentRecord(ODK_Cursor* cursor, char fieldDelimiter, char recordDelimiter) {
    const uint16_t count = cursor->GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) {
        if (i > 1 && fieldDelimiter) AppendResultText(&fieldDelimiter, 1);
        AppendRecordValue(cursor->GetField(i), fieldDelimiter, recordDelimiter);
    }
}

// Sets the result text's growth to granules while it writes many values,
// and back whatever happens.
class StGranuleFlag {
public:
    StGranuleFlag() : mSaved(ResultGranuleFlag) { ResultGranuleFlag = 1; }
    ~StGranuleFlag() { ResultGranuleFlag = mSaved; }
    StGranuleFlag(const StGranuleFlag&) = delete;
    StGranuleFlag& operator=(const StGranuleFlag&) = delete;

private:
    uint8_t mSaved;
};

// A run of records as delimited text; the arguments begin after base + 1
// (first record, number of records, field and record delimiter).
void WriteCursorRecords(ODK_Cursor* cursor, uint16_t base) {
    const uint32_t first = HasArgument(base + 2) ? uint32_t(NumericArgument(base + 2)) : 1;
    uint32_t count = HasArgument(base + 3) ? uint32_t(NumericArgument(base + 3)) : UINT32_MAX;
    const char fieldDelimiter = WriterDelimiterArgument(base + 4, kTab);
    const char recordDelimiter = WriterDelimiterArgument(base + 5, kLF);
    StGranuleFlag granules;
    if (count == 0 || !cursor->GoToRecord(first)) return;
    for (;;) {
        AppendCurrentRecord(cursor, fieldDelimiter, recordDelimiter);
        if (--count == 0 || !cursor->NextRecord()) break;
        AppendResultText(&recordDelimiter, 1);
    }
}

// Adds the records of the data text (see the header's reading rule).
void AddRecordsFromText(ODK_Cursor* cursor, const char* data, char fieldDelimiter, char recordDelimiter) {
    if (cursor->IsReadOnly()) {
        AppendResultBool(false);
        return;
    }
    if (!data) throw xFBL_Exception(fbl::kWrongParameterType);
    const uint16_t count = cursor->GetFieldCount();
    // Without fields no character is ever taken: nothing can be added.
    if (count == 0) {
        AppendResultBool(false);
        return;
    }
    const size_t length = std::strlen(data);
    size_t at = 0;
    bool ok = true;
    while (at < length) {
        cursor->SetBlank();
        for (uint16_t i = 1; i <= count && at < length; ++i) {
            const char c = data[at];
            if (c == fieldDelimiter) {
                ++at;
                continue;
            }
            if (c == recordDelimiter) {
                ++at;
                break;
            }
            const std::string value = ReadRecordValue(data, length, &at, fieldDelimiter, recordDelimiter);
            FieldValueFromText(cursor->GetField(i), value.c_str(), 0);
            if (at < length && data[at] == fieldDelimiter)
                ++at;
            else if (at < length && data[at] == recordDelimiter && i == count)
                ++at;
        }
        if (ok) ok = cursor->AddRecord();
    }
    AppendResultBool(ok);
}

// The row argument k of the commands that move first: true when there is
// none or the move succeeds.
bool MoveToOptionalRow(ODK_Cursor* cursor, uint16_t k) {
    return !HasArgument(k) || cursor->GoToRecord(uint32_t(NumericArgument(k)));
}

FBL_FileSpec FileArgument(uint16_t k) {
    const char* path = TextArgument(k);
    if (!path || !*path) throw xFBL_Exception(fbl::kWrongParameterType);
    FBL_FileSpec spec;
    if (int16_t error = PathToFileSpec(path, &spec)) throw xFBL_Exception(error);
    return spec;
}

} // namespace

std::string QuoteRecordValue(const std::string& value, char fieldDelimiter, char recordDelimiter) {
    if (!NeedsQuotes(value.data(), value.size(), fieldDelimiter, recordDelimiter)) return value;
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string ReadRecordValue(const char* data, size_t length, size_t* at, char fieldDelimiter, char recordDelimiter) {
    std::string value;
    size_t i = *at;
    if (i < length && data[i] == '"') {
        for (++i; i < length; ++i) {
            if (data[i] != '"') {
                value += data[i];
            } else if (i + 1 < length && data[i + 1] == '"') {
                value += '"';
                ++i;
            } else {
                ++i;
                break;
            }
        }
    }
    for (; i < length && data[i] != fieldDelimiter && data[i] != recordDelimiter; ++i) value += data[i];
    *at = i;
    return value;
}

// ---- the SELECT commands

void Database_SQLSelect() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    const char* text = NameArgument(2);
    ODK_Cursor* cursor = db->SqlSelect(text);
    AppendResultLong(int32_t(RefOf(cursor)));
}

void Database_SQLSelectRecords() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    const char* text = NameArgument(2);
    std::unique_ptr<ODK_Cursor> cursor(db->SqlSelect(text));
    WriteCursorRecords(cursor.get(), 1);
}

// ---- the cursor itself

void Cursor_Remove() {
    if (NumericArgument(1) == 0) return;
    if (ODK_Cursor* c = CursorArgument()) delete c;
}

void Cursor_IsValid() {
    const int32_t number = NumericArgument(1);
    AppendResultBool(number > 0 && API_Registry::Instance().Find(uint32_t(number), ApiKind::kCursor));
}

void Cursor_GetDatabase() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultText(c->GetDataBase()->GetName(), 0);
}

void Cursor_GetSQLString() {
    if (ODK_Cursor* c = CursorArgument()) {
        FBL_String text;
        c->GetSQLString(text);
        AppendResultText(text.c_str(), 0);
    }
}

void Cursor_GetRecordCount() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultULong(c->GetRecordCount());
}

void Cursor_SetBlank() {
    if (ODK_Cursor* c = CursorArgument()) c->SetBlank();
}

// ---- changes

void Cursor_AddRecord() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    if (HasArgument(2))
        AddRecordsFromText(c, TextArgument(2), DelimiterArgument(3, kTab), DelimiterArgument(4, kLF));
    else
        AppendResultBool(c->AddRecord());
}

void Cursor_AddRecords() {
    if (ODK_Cursor* c = CursorArgument())
        AddRecordsFromText(c, TextArgument(2), DelimiterArgument(3, kTab), DelimiterArgument(4, kLF));
}

void Cursor_UpdateRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->UpdateRecord());
}

void Cursor_DeleteRecord() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    AppendResultBool(MoveToOptionalRow(c, 2) && c->DeleteRecord());
}

void Cursor_DeleteAllRecords() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->DeleteAllRecords());
}

void Cursor_DropRecord() {
    ODK_Cursor* c = CursorArgument();
    if (c && MoveToOptionalRow(c, 2)) c->DropRecord();
}

void Cursor_UpdateAllRecords() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->UpdateAllRecords());
}

// ---- moves

void Cursor_FirstRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->FirstRecord());
}

void Cursor_LastRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->LastRecord());
}

void Cursor_NextRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->NextRecord());
}

void Cursor_PrevRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->PriorRecord());
}

void Cursor_GoToRecord() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultBool(c->GoToRecord(uint32_t(NumericArgument(2))));
}

void Cursor_GetPosition() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultULong(c->GetPosition());
}

// ---- text files

void Cursor_ImportASCII() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    const FBL_FileSpec spec = FileArgument(2);
    c->ImportASCII(spec, DelimiterArgument(3, kTab), DelimiterArgument(4, kCR), 0);
}

void Cursor_ExportASCII() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    const FBL_FileSpec spec = FileArgument(2);
    c->ExportASCII(spec, DelimiterArgument(3, kTab), DelimiterArgument(4, kCR), 0);
}

// ---- fields

void Cursor_GetFieldCount() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultULong(c->GetFieldCount());
}

void Cursor_GetFieldName() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    const int32_t position = NumericArgument(2);
    ODK_Field* field = position > 0 ? c->GetField(uint32_t(position)) : nullptr;
    if (!field) throw xFBL_Exception(fbl::kExpectedFieldNotFound);
    AppendResultText(field->GetNameText(), 0);
}

void Cursor_GetFieldRef() {
    if (ODK_Cursor* c = CursorArgument()) AppendResultLong(int32_t(RefOf(DesignatedCursorField(c, TextArgument(2)))));
}

void Cursor_GetField() {
    if (ODK_Cursor* c = CursorArgument()) FieldValueToText(DesignatedCursorField(c, TextArgument(2)), 0, 0);
}

void Cursor_SetField() {
    if (ODK_Cursor* c = CursorArgument()) FieldValueFromText(DesignatedCursorField(c, TextArgument(2)), TextArgument(3), 0);
}

// The Picture field a designator names: 525 for none, 310 for a field of
// another type.
static ODK_Picture* DesignatedPictureField(ODK_Cursor* cursor, const char* text) {
    ODK_Field* field = DesignatedCursorField(cursor, text);
    auto* picture = field->GetType() == fbl::kTypePicture ? dynamic_cast<ODK_Picture*>(field) : nullptr;
    if (!picture) throw xFBL_Exception(fbl::kWrongParameterType);
    return picture;
}

// The picture goes to the script as a registered picture, which the command
// layer owns until MEMBUFFER_FREE or SHUTDOWN (0 for none).
void Cursor_GetPicture() {
    if (ODK_Cursor* c = CursorArgument())
        AppendResultULong(HandOutPicture(DesignatedPictureField(c, TextArgument(2))->GetPicture()));
}

// Only a registered picture (or memory buffer holding a bitmap) is taken,
// never a raw address.
void Cursor_SetPicture() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    ODK_Picture* field = DesignatedPictureField(c, TextArgument(2));
    const uint16_t quality = HasArgument(4) ? uint16_t(NumericArgument(4)) : uint16_t(50);
    SetPictureFrom(field, uint32_t(NumericArgument(3)), quality);
}

// ---- records as text

void Cursor_GetRecord() {
    ODK_Cursor* c = CursorArgument();
    if (!c) return;
    const bool moved = HasArgument(2) ? c->GoToRecord(uint32_t(NumericArgument(2))) : c->GetPosition() != 0;
    if (!moved) throw xFBL_Exception(fbl::kRecordNotFound);
    // The record delimiter CURSOR_ADDRECORD reads by default is quoted too,
    // so that the text adds the same values again.
    AppendCurrentRecord(c, WriterDelimiterArgument(3, kTab), kLF);
}

void Cursor_GetRecords() {
    if (ODK_Cursor* c = CursorArgument()) WriteCursorRecords(c, 0);
}

} // namespace xcmd
