// ODK_DataBase::SqlExecute: the statements that are not SELECT queries.
//
// The first word picks the verb. Each verb reads its whole statement before
// it changes anything where it can (a create's columns are parsed before the
// table is made), and every syntax error is an xFBL_Exception with its code
// of 601-629. Errors of the SELECTs built here and of the engine pass through
// unchanged. Text after a complete statement other than blanks and one ";"
// is 604: "delete from t wher x = 1" must never delete every record.
//
// Data-changing verbs: insert with "values" fills the table's blank record
// through its API base object; update, delete and insert with "select" open
// cursors over SELECTs built here (names bracketed, parameters quoted, see
// api/ODK_SqlExecute.h). Schema verbs work through the API base objects and
// fields; maintenance verbs call the engine.
//
// Threads: the host's thread.
#include "api/ODK_SqlExecute.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "api/ODK_BaseObject.h"
#include "api/ODK_Cursor.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/XCMD_FieldCommands.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Language.h"
#include "core/platform/FBL_Platform.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "fields/base/FBL_BaseField.h"
#include "sql/OBL_SelectParser.h"

ODK_ValueStrQuoted::ODK_ValueStrQuoted(FBL_String text) : ODK_Value(nullptr, nullptr), mText(std::move(text)) {
    mBegin = mText.c_str();
    mEnd = mBegin + mText.Length();
}

namespace {

constexpr uint32_t kTableNameLimit = 128;
constexpr uint32_t kNameLimit = 504;

[[noreturn]] void Raise(uint32_t code) { throw xFBL_Exception(static_cast<int32_t>(code)); }

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

using ValueList = std::vector<std::unique_ptr<ODK_Value>>;
using NameList = std::vector<FBL_String>;

// The statement reader: keywords, names and values at a position of the
// NUL-terminated text. Nothing it reads is checked against the schema.
class StatementReader {
public:
    StatementReader(const char* text, const ODK_ParameterList* parameters) : mPos(text), mParameters(parameters) {}

    void SkipBlanks() {
        while (IsBlank(*mPos)) ++mPos;
    }
    const char* Position() {
        SkipBlanks();
        return mPos;
    }

    // The keyword, when the text starts with it (any case) and no word
    // character follows; passed over then.
    bool Keyword(const char* keyword) {
        SkipBlanks();
        const char* p = mPos;
        for (const char* k = keyword; *k; ++k, ++p)
            if (Upper(*p) != Upper(*k)) return false;
        if (IsWordChar(*p)) return false;
        mPos = p;
        return true;
    }
    bool PeekKeyword(const char* keyword) {
        const char* saved = mPos;
        const bool found = Keyword(keyword);
        mPos = saved;
        return found;
    }
    bool Char(char c) {
        SkipBlanks();
        if (*mPos != c) return false;
        ++mPos;
        return true;
    }
    // The end of the statement: nothing but blanks, or one ";" and blanks.
    bool AtEnd() {
        SkipBlanks();
        const char* p = mPos;
        if (*p == ';') ++p;
        while (IsBlank(*p)) ++p;
        return *p == 0;
    }
    void RequireEnd() {
        if (!AtEnd()) Raise(fbl::kSyntaxError);
    }

    // A name: quoted ('...' or "...") to the same quote, in brackets to "]",
    // or the word characters. At most limit characters are looked at, the
    // opening quote or bracket counted. Empty when missing.
    FBL_String Name(uint32_t limit) {
        SkipBlanks();
        FBL_String name("");
        const char* start = mPos;
        uint32_t k = 0;
        const char open = *mPos;
        if (open == '\'' || open == '"' || open == '[') {
            const char close = open == '[' ? ']' : open;
            k = 1;
            while (k < limit && start[k] && start[k] != close) ++k;
            name.Assign(start + 1, k - 1);
            if (k < limit && start[k] == close) ++k;
        } else {
            while (k < limit && IsWordChar(start[k])) ++k;
            name.Assign(start, k);
        }
        mPos = start + k;
        SkipBlanks();
        return name;
    }

    // A value: ":N" for parameter N, a quoted text (\q stands for the quote
    // q, \\ for one backslash; any other backslash stays), or an unquoted run
    // up to a blank, "(", ")", ",", ":", ";" or the end. None when missing (a
    // parameter that does not exist included). Only a bare NULL is NULL.
    std::unique_ptr<ODK_Value> Value() {
        SkipBlanks();
        std::unique_ptr<ODK_Value> value;
        const char c = *mPos;
        if (c == ':' && IsDigit(mPos[1])) {
            const char* p = mPos + 1;
            uint64_t n = 0;
            while (IsDigit(*p)) {
                if (n < 0x100000000ull) n = n * 10 + uint64_t(*p - '0');
                ++p;
            }
            mPos = p;
            const uint32_t count = mParameters ? mParameters->GetCount() : 0;
            if (n < 1 || n > count) return nullptr;
            ODK_IParameter* parameter = mParameters->Get(uint32_t(n));
            if (!parameter) return nullptr;
            const auto* data = static_cast<const char*>(parameter->GetData());
            const uint32_t length = parameter->GetLength();
            if (!data && length) return nullptr;
            if (!data) data = "";
            value = std::make_unique<ODK_Value>(data, data + length);
        } else if (c == '\'' || c == '"') {
            const char* start = mPos + 1;
            const char* p = start;
            bool escaped = false;
            while (*p && *p != c) {
                if (*p == '\\' && (p[1] == c || p[1] == '\\')) {
                    escaped = true;
                    p += 2;
                } else {
                    ++p;
                }
            }
            if (escaped) {
                FBL_String text("");
                const char* run = start;
                for (const char* q = start; q < p;) {
                    if (*q == '\\' && (q[1] == c || q[1] == '\\')) {
                        text.Append(run, uint32_t(q - run));
                        text.Append(q[1]);
                        q += 2;
                        run = q;
                    } else {
                        ++q;
                    }
                }
                text.Append(run, uint32_t(p - run));
                value = std::make_unique<ODK_ValueStrQuoted>(std::move(text));
            } else {
                value = std::make_unique<ODK_Value>(start, p);
            }
            mPos = *p ? p + 1 : p;
        } else {
            const char* start = mPos;
            const char* p = start;
            while (*p && !IsBlank(*p) && !std::strchr("(),:;", *p)) ++p;
            if (p == start) return nullptr;
            mPos = p;
            const bool isNull = p - start == 4 && Upper(start[0]) == 'N' && Upper(start[1]) == 'U' &&
                                Upper(start[2]) == 'L' && Upper(start[3]) == 'L';
            value = std::make_unique<ODK_Value>(start, p, isNull);
        }
        SkipBlanks();
        return value;
    }

    // For a caller that scanned ahead itself: p is at or after the position.
    void MoveTo(const char* p) { mPos = p; }

    // The rest of the statement as it stands.
    const char* Rest() { return Position(); }
    const ODK_ParameterList* Parameters() const { return mParameters; }

private:
    const char* mPos;
    const ODK_ParameterList* mParameters;
};

FBL_String TableName(StatementReader& r, uint32_t missing) {
    FBL_String name = r.Name(kTableNameLimit);
    if (name.IsEmpty()) Raise(missing);
    return name;
}

FBL_String FieldName(StatementReader& r, uint32_t missing = fbl::kSqlFieldNotFound) {
    FBL_String name = r.Name(kNameLimit);
    if (name.IsEmpty()) Raise(missing);
    return name;
}

FBL_String JoinBracketed(const NameList& names) {
    FBL_String list("");
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) list.Append(',');
        list.Append(odk_sql::BracketName(names[i].c_str(), fbl::kSqlFieldNotFound));
    }
    return list;
}

// ---- the statements as parsed

struct InsertStatement {
    FBL_String table;
    NameList columns;
    ValueList values;
    bool hasSelect = false;
    FBL_String sourceSelect;
};

struct UpdateStatement {
    FBL_String table;
    NameList columns;
    ValueList values;
    bool hasWhere = false;
    FBL_String where;
};

struct DeleteStatement {
    FBL_String table;
    bool hasWhere = false;
    FBL_String where;
};

// After the verb "insert".
InsertStatement ParseInsert(StatementReader& r) {
    InsertStatement s;
    if (!r.Keyword("into")) Raise(fbl::kExpectedOpenParen);
    s.table = TableName(r, fbl::kTableNotFound);
    if (r.Char('(')) {
        for (;;) {
            s.columns.push_back(FieldName(r));
            if (r.Char(',')) continue;
            if (r.Char(')')) break;
            Raise(fbl::kExpectedComma);
        }
    }
    if (r.Keyword("values")) {
        if (!r.Char('(')) Raise(fbl::kExpectedOpenParen);
        for (;;) {
            std::unique_ptr<ODK_Value> value = r.Value();
            if (!value) Raise(fbl::kInvalidFieldValue);
            s.values.push_back(std::move(value));
            if (r.Char(',')) continue;
            if (r.Char(')')) break;
            if (*r.Position() == 0) break;
            Raise(fbl::kExpectedComma);
        }
        r.RequireEnd();
    } else if (r.PeekKeyword("select")) {
        s.hasSelect = true;
        s.sourceSelect = odk_sql::SubstituteParameters(r.Rest(), r.Parameters());
    } else {
        Raise(fbl::kExpectedValues);
    }
    return s;
}

// After the verb "update".
UpdateStatement ParseUpdate(StatementReader& r) {
    UpdateStatement s;
    s.table = TableName(r, fbl::kExpectedOpenParen);
    if (!r.Keyword("set")) Raise(fbl::kExpectedOpenParen);
    do {
        s.columns.push_back(FieldName(r));
        if (!r.Char('=')) Raise(fbl::kExpectedEquals);
        std::unique_ptr<ODK_Value> value = r.Value();
        if (!value) Raise(fbl::kInvalidFieldValue);
        s.values.push_back(std::move(value));
    } while (r.Char(','));
    if (r.Keyword("where")) {
        s.hasWhere = true;
        s.where = odk_sql::SubstituteParameters(r.Rest(), r.Parameters());
    } else {
        r.RequireEnd();
    }
    return s;
}

// After the verb "delete".
DeleteStatement ParseDelete(StatementReader& r) {
    DeleteStatement s;
    if (!r.Keyword("from")) Raise(fbl::kExpectedFrom);
    s.table = TableName(r, fbl::kTableNotFound);
    if (r.Keyword("where")) {
        s.hasWhere = true;
        s.where = odk_sql::SubstituteParameters(r.Rest(), r.Parameters());
    } else {
        r.RequireEnd();
    }
    return s;
}

FBL_String InsertTargetSelect(const InsertStatement& s) {
    FBL_String text("SELECT ");
    text.Append(JoinBracketed(s.columns));
    text.Append(" FROM ");
    text.Append(odk_sql::BracketName(s.table.c_str(), fbl::kTableNotFound));
    text.Append(" WHERE RecID = 0");
    return text;
}

FBL_String UpdateSelect(const UpdateStatement& s) {
    FBL_String text("SELECT ");
    text.Append(JoinBracketed(s.columns));
    text.Append(" FROM ");
    text.Append(odk_sql::BracketName(s.table.c_str(), fbl::kTableNotFound));
    if (s.hasWhere) {
        text.Append(" WHERE ");
        text.Append(s.where);
    }
    return text;
}

FBL_String DeleteSelect(const DeleteStatement& s) {
    FBL_String text("SELECT RecID FROM ");
    text.Append(odk_sql::BracketName(s.table.c_str(), fbl::kTableNotFound));
    if (s.hasWhere) {
        text.Append(" WHERE ");
        text.Append(s.where);
    }
    return text;
}

// ---- values into fields

ODK_BLOB* BlobFamily(ODK_Field* field) {
    const uint8_t t = field->GetType();
    return t == fbl::kTypeBLOB || t == fbl::kTypeText || t == fbl::kTypePicture ? dynamic_cast<ODK_BLOB*>(field)
                                                                                 : nullptr;
}

// Insert leaves a NULL value's field as the blank record has it; update sets
// it NULL. Binary fields take the value's bytes on every path, so that a
// positional and a named insert store the same.
void SetFieldValue(ODK_Field* field, const ODK_Value& value, bool update) {
    ODK_BLOB* blob = BlobFamily(field);
    if (value.IsNull()) {
        if (!update) return;
        if (blob)
            blob->DeleteData();
        else
            field->SetNull();
        return;
    }
    const uint32_t length = value.Length();
    if (blob) {
        blob->WriteData(value.Begin(), length);
        return;
    }
    const uint32_t cut = length > 0xFFFFu ? 0xFFFFu : length;
    if (field->GetType() == fbl::kTypeFixedBinary) {
        if (auto* binary = dynamic_cast<ODK_FixedBinary*>(field)) {
            binary->SetData(value.Begin(), cut);
            return;
        }
    } else if (field->GetType() == fbl::kTypeVarBinary) {
        if (auto* binary = dynamic_cast<ODK_VarBinary*>(field)) {
            binary->SetData(value.Begin(), cut);
            return;
        }
    }
    FBL_String text("");
    text.Assign(value.Begin(), length);
    field->SetString(text.c_str());
}

// ---- columns of create and alter

bool TakesLanguage(uint8_t type) {
    return type == fbl::kTypeString || type == fbl::kTypeText || type == fbl::kTypeVarChar;
}

// The text of "method (...)" after its "(", up to the matching ")"; quoted
// texts inside are passed over whole.
FBL_String ReadMethodText(StatementReader& r) {
    const char* start = r.Position();
    const char* p = start;
    uint32_t depth = 1;
    while (*p) {
        if (*p == '\'' || *p == '"') {
            const char q = *p++;
            while (*p && *p != q) p += (*p == '\\' && p[1]) ? 2 : 1;
            if (*p) ++p;
            continue;
        }
        if (*p == '(') ++depth;
        if (*p == ')' && --depth == 0) break;
        ++p;
    }
    if (*p != ')') Raise(fbl::kExpectedCloseParen);
    FBL_String text("");
    text.Assign(start, uint32_t(p - start));
    r.MoveTo(p + 1);
    return text;
}

// A decimal number of the text; 627 for anything else.
uintptr_t DecimalParameter(const FBL_String& text) {
    uint64_t n = 0;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (!IsDigit(text[i])) Raise(fbl::kInvalidFieldLength);
        n = n * 10 + uint64_t(text[i] - '0');
        if (n > 0xFFFFFFFFull) Raise(fbl::kInvalidFieldLength);
    }
    return uintptr_t(n);
}

std::unique_ptr<ColumnDefinition> ParseColumn(StatementReader& r) {
    auto c = std::make_unique<ColumnDefinition>();
    c->name = FieldName(r);
    FBL_String typeName = r.Name(kNameLimit);
    c->type = typeName.IsEmpty() ? 0 : xcmd::TypeByName(typeName.c_str());
    if (!c->type) Raise(fbl::kWrongFieldType);
    if (r.Char('(')) {
        c->parameter = r.Name(kNameLimit);
        if (c->parameter.IsEmpty()) Raise(fbl::kInvalidFieldLength);
        if (r.Char(',')) {
            FBL_String second = r.Name(kNameLimit);
            if (second.IsEmpty() || !TakesLanguage(c->type)) Raise(fbl::kSyntaxError);
            c->extra = reinterpret_cast<uintptr_t>(FindLanguage(second.c_str()));
        }
        if (!r.Char(')')) Raise(fbl::kExpectedCloseParen);
        // A length that is no number is refused before anything is made.
        if (c->type != fbl::kTypeObjectPtr) (void)DecimalParameter(c->parameter);
    }
    for (;;) {
        if (r.Keyword("method")) {
            if (!r.Char('(')) Raise(fbl::kExpectedOpenParen);
            c->method = ReadMethodText(r);
            c->hasMethod = 1;
        } else if (r.Keyword("null")) {
        } else if (r.Keyword("not")) {
            if (!r.Keyword("null")) Raise(fbl::kExpectedNull);
            c->nullable = 0;
        } else if (r.Keyword("unique")) {
            c->unique = 1;
        } else if (r.Keyword("indexed")) {
            c->indexed = 1;
        } else if (r.Keyword("words")) {
            c->words = 1;
        } else if (r.Keyword("compressed")) {
            c->compressed = 1;
        } else if (r.Keyword("references")) {
            if (c->type != fbl::kTypeObjectPtr) Raise(fbl::kWrongFieldType);
            c->parameter = TableName(r, fbl::kTableNotFound);
            if (r.Keyword("on") && r.Keyword("delete")) {
                if (r.Keyword("cascade")) {
                    c->extra = 1;
                } else if (r.Keyword("restrict")) {
                    c->extra = 2;
                } else if (r.Keyword("set")) {
                    if (!r.Keyword("null")) Raise(fbl::kExpectedNull);
                    c->extra = 0;
                } else {
                    Raise(fbl::kSyntaxError);
                }
            }
        } else {
            break;
        }
    }
    return c;
}

void AddColumn(ODK_DataBase& db, ODK_BaseObject& object, const ColumnDefinition& c) {
    uintptr_t parameter = 0;
    if (c.type == fbl::kTypeObjectPtr) {
        ODK_BaseObject* target = nullptr;
        if (!c.parameter.IsEmpty()) {
            target = db.FindBaseObject(c.parameter.c_str());
            // A pointer whose named target is missing would point nowhere.
            if (!target) Raise(fbl::kTableNotFound);
        }
        parameter = reinterpret_cast<uintptr_t>(target);
    } else {
        parameter = DecimalParameter(c.parameter);
    }
    ODK_Field* field = object.AddField(c.name.c_str(), c.type, parameter, c.extra, c.hasMethod ? c.method.c_str() : nullptr);
    if (!field) Raise(fbl::kCannotCreateField);
    if (c.nullable) field->SetFlag(fbl::kFieldNullable);
    if (c.compressed) field->SetFlag(fbl::kFieldCompressed);
    if (c.unique) field->SetFlag(fbl::kFieldUnique);
    if (c.words) field->SetFlag(fbl::kFieldByWords);
    if (c.indexed) field->SetFlag(fbl::kFieldIndexed);
}

ODK_BaseObject& RequireBaseObject(ODK_DataBase& db, const FBL_String& name) {
    ODK_BaseObject* object = db.FindBaseObject(name.c_str());
    if (!object) Raise(fbl::kTableNotFound);
    return *object;
}

ODK_Field& RequireField(ODK_BaseObject& object, const FBL_String& name) {
    ODK_Field* field = object.FindField(name.c_str());
    if (!field) Raise(fbl::kSqlFieldNotFound);
    return *field;
}

// "T . F" of reindex and diagnose.
ODK_Field& TableDotField(ODK_DataBase& db, StatementReader& r) {
    ODK_BaseObject& object = RequireBaseObject(db, TableName(r, fbl::kTableNotFound));
    if (!r.Char('.')) Raise(fbl::kExpectedDot);
    return RequireField(object, FieldName(r));
}

uint32_t FourChars(const char* code) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
           uint32_t(uint8_t(code[3]));
}

// The report replaces whatever the file held: a shorter report must not
// leave the tail of a longer one behind.
void WriteDiagnoseReport(const ODK_DataBase& db, bool allRight, const FBL_String& report) {
    FBL_FileSpec description;
    if (int16_t error = PathToFileSpec(db.GetLocation(), &description)) throw xFBL_Exception(error);
    FBL_FileSpec spec;
    FileSpecWithName(description, &spec, "Diagnose report.txt");
    FBL_PlatformFile file(spec);
    file.Create(FourChars("ttxt"), FourChars("TEXT"));
    file.Open();
    try {
        const char* header = allRight ? "All right!\n\n" : "Problems found!\n\n";
        const uint32_t n = uint32_t(std::strlen(header));
        file.SetLength(0);
        file.WriteRaw(header, 0, n);
        if (report.Length()) file.WriteRaw(report.c_str(), n, report.Length());
        file.Flush();
    } catch (...) {
        FBL_DropFailure([&] { file.Close(); });
        throw;
    }
    file.Close();
}

// ---- the verbs

// A refused change of a cursor is an error, never a count of nothing.
void RequireChanged(ODK_Cursor& cursor, bool changed) {
    if (changed) return;
    const int32_t error = cursor.GetError();
    throw xFBL_Exception(error ? error : int32_t(fbl::kCantBeUpdated));
}

std::unique_ptr<ODK_Cursor> Select(ODK_DataBase& db, const FBL_String& text) {
    return std::unique_ptr<ODK_Cursor>(db.SqlSelect(text.c_str()));
}

// The source's rows copied field by field into an empty cursor over the
// target's columns.
void ExecuteInsertSelect(ODK_DataBase& db, const InsertStatement& s, uint32_t* rows) {
    std::unique_ptr<ODK_Cursor> source = Select(db, s.sourceSelect);
    const uint32_t n = uint32_t(s.columns.size());
    if (n != 0 && n != source->GetFieldCount()) Raise(fbl::kMissingFieldValues);
    std::unique_ptr<ODK_Cursor> target = Select(db, InsertTargetSelect(s));
    if (target->GetFieldCount() < n) Raise(fbl::kSqlFieldNotFound);
    if (source->FirstRecord()) {
        do {
            target->SetBlank();
            for (uint32_t i = 1; i <= n; ++i)
                target->GetField(i)->RequireEngineField().AssignFromField(&source->GetField(i)->RequireEngineField());
            RequireChanged(*target, target->AddRecord());
        } while (source->NextRecord());
    }
    if (rows) *rows = target->GetRecordCount();
}

void ExecuteInsert(ODK_DataBase& db, StatementReader& r, uint32_t* rows) {
    InsertStatement s = ParseInsert(r);
    if (s.hasSelect) {
        ExecuteInsertSelect(db, s, rows);
        return;
    }
    ODK_BaseObject& object = RequireBaseObject(db, s.table);
    object.SetBlank();
    if (!s.columns.empty()) {
        const size_t n = std::min(s.columns.size(), s.values.size());
        for (size_t i = 0; i < n; ++i) SetFieldValue(&RequireField(object, s.columns[i]), *s.values[i], false);
    } else {
        const size_t n = std::min<size_t>(object.GetFieldCount(), s.values.size());
        for (size_t i = 0; i < n; ++i) {
            ODK_Field* field = object.GetField(uint32_t(i + 1));
            if (!field) Raise(fbl::kSqlFieldNotFound);
            SetFieldValue(field, *s.values[i], false);
        }
    }
    object.AddRecord();
    if (rows) *rows = 1;
}

void ExecuteUpdate(ODK_DataBase& db, StatementReader& r, uint32_t* rows) {
    UpdateStatement s = ParseUpdate(r);
    std::unique_ptr<ODK_Cursor> cursor = Select(db, UpdateSelect(s));
    const uint32_t count = cursor->GetRecordCount();
    if (count) {
        for (size_t i = 0; i < s.values.size(); ++i) {
            ODK_Field* field = cursor->GetField(uint32_t(i + 1));
            if (!field) Raise(fbl::kSqlFieldNotFound);
            SetFieldValue(field, *s.values[i], true);
        }
        RequireChanged(*cursor, cursor->UpdateAllRecords());
    }
    if (rows) *rows = count;
}

void ExecuteDelete(ODK_DataBase& db, StatementReader& r, uint32_t* rows) {
    DeleteStatement s = ParseDelete(r);
    std::unique_ptr<ODK_Cursor> cursor = Select(db, DeleteSelect(s));
    const uint32_t count = cursor->GetRecordCount();
    if (count) RequireChanged(*cursor, cursor->DeleteAllRecords());
    if (rows) *rows = count;
}

void ExecuteCreate(ODK_DataBase& db, StatementReader& r) {
    if (!r.Keyword("table")) Raise(fbl::kExpectedTable);
    FBL_String name = TableName(r, fbl::kTableNotFound);
    std::vector<std::unique_ptr<ColumnDefinition>> columns;
    if (!r.AtEnd()) {
        if (!r.Char('(')) Raise(fbl::kExpectedOpenParen);
        for (;;) {
            columns.push_back(ParseColumn(r));
            if (r.Char(',')) continue;
            if (r.Char(')')) break;
            Raise(fbl::kExpectedComma);
        }
        r.RequireEnd();
    }
    if (db.IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    // Two tables of one name could never be told apart by name again.
    if (db.FindBaseObject(name.c_str())) Raise(fbl::kBaseObjectError);
    ODK_BaseObject* object = db.MakeNewBaseObject(name.c_str());
    if (!object) Raise(fbl::kBaseObjectError);
    for (const auto& column : columns) AddColumn(db, *object, *column);
    db.Flush();
}

void ExecuteAlter(ODK_DataBase& db, StatementReader& r) {
    if (!r.Keyword("table")) Raise(fbl::kExpectedTable);
    ODK_BaseObject& object = RequireBaseObject(db, TableName(r, fbl::kTableNotFound));
    if (r.Keyword("drop")) {
        ODK_Field& field = RequireField(object, FieldName(r));
        r.RequireEnd();
        object.RemoveField(&field);
        db.Flush();
    } else if (r.Keyword("add")) {
        std::unique_ptr<ColumnDefinition> column = ParseColumn(r);
        r.RequireEnd();
        AddColumn(db, object, *column);
        db.Flush();
    } else {
        Raise(fbl::kSyntaxError);
    }
}

void ExecuteDrop(ODK_DataBase& db, StatementReader& r) {
    if (!r.Keyword("table")) Raise(fbl::kExpectedTable);
    FBL_String name = TableName(r, fbl::kTableNotFound);
    r.RequireEnd();
    // A name that finds nothing changes nothing.
    if (ODK_BaseObject* object = db.FindBaseObject(name.c_str())) db.RemoveBaseObject(object);
    db.Flush();
}

void ExecuteConvert(ODK_DataBase& db, StatementReader& r) {
    if (!r.Keyword("rdblink")) Raise(fbl::kSyntaxError);
    FBL_String nameA = TableName(r, fbl::kTableNotFound);
    ODK_BaseObject& a = RequireBaseObject(db, nameA);
    if (!r.Char('.')) Raise(fbl::kExpectedDot);
    ODK_Field& keyA = RequireField(a, FieldName(r));
    if (!r.Char('=')) Raise(fbl::kExpectedEquals);
    ODK_BaseObject& b = RequireBaseObject(db, TableName(r, fbl::kTableNotFound));
    if (!r.Char('.')) Raise(fbl::kExpectedDot);
    ODK_Field& keyB = RequireField(b, FieldName(r));
    if (!r.Keyword("into")) Raise(fbl::kExpectedOpenParen);
    FBL_String name = r.Name(kNameLimit);
    if (name.IsEmpty()) Raise(fbl::kTableNotFound);
    if (r.Char('.')) {
        if (db.FindBaseObject(name.c_str()) != &a) Raise(fbl::kTableNotFound);
        name = FieldName(r);
    }
    r.RequireEnd();
    ODK_Field& pointerField = RequireField(a, name);
    auto* pointer = dynamic_cast<ODK_ObjectPtr*>(&pointerField);
    if (pointerField.GetType() != fbl::kTypeObjectPtr || !pointer) Raise(fbl::kWrongFieldType);
    pointer->ConvertFromKeyLink(&keyB, &keyA);
}

void ExecuteReindex(ODK_DataBase& db, StatementReader& r) {
    if (r.Keyword("database")) {
        db.GetDataBase()->RebuildIndexes(true);
    } else if (r.Keyword("table")) {
        ODK_BaseObject& object = RequireBaseObject(db, TableName(r, fbl::kTableNotFound));
        object.RequireBound()->RebuildIndexes();
    } else if (r.Keyword("field")) {
        TableDotField(db, r).RequireEngineField().RebuildIndex();
    } else {
        Raise(fbl::kSyntaxError);
    }
}

void ExecuteDiagnose(ODK_DataBase& db, StatementReader& r) {
    FBL_String report("");
    bool allRight = false;
    if (r.Keyword("database")) {
        allRight = db.GetDataBase()->Diagnose(&report, true);
    } else if (r.Keyword("table")) {
        ODK_BaseObject& object = RequireBaseObject(db, TableName(r, fbl::kTableNotFound));
        allRight = object.RequireBound()->Diagnose(&report, true);
    } else if (r.Keyword("field")) {
        allRight = TableDotField(db, r).RequireEngineField().Diagnose(&report, true);
    } else {
        Raise(fbl::kSyntaxError);
    }
    WriteDiagnoseReport(db, allRight, report);
}

} // namespace

// ---------------------------------------------------------------- odk_sql

namespace odk_sql {

FBL_String BracketName(const char* name, uint32_t code) {
    if (!name || !*name || std::strchr(name, ']') || OBL_IsSelectKeyword(name)) Raise(code);
    FBL_String text("[");
    text.Append(name);
    text.Append(']');
    return text;
}

FBL_String QuoteLiteral(const char* bytes, uint32_t n) {
    FBL_String text("'");
    for (uint32_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == 0) Raise(fbl::kInvalidFieldValue);
        if (c == '\'' || c == '\\') text.Append('\\');
        text.Append(c);
    }
    text.Append('\'');
    return text;
}

FBL_String SubstituteParameters(const char* text, const ODK_ParameterList* parameters) {
    FBL_String out("");
    const char* p = text;
    const char* run = p;
    while (*p) {
        if (*p == '\'') {
            // A literal of the SELECT reader: \' and \\ stay inside it.
            ++p;
            while (*p && *p != '\'') p += (*p == '\\' && (p[1] == '\'' || p[1] == '\\')) ? 2 : 1;
            if (*p) ++p;
            continue;
        }
        if (*p == '[') {
            while (*p && *p != ']') ++p;
            if (*p) ++p;
            continue;
        }
        if (*p == ':' && IsDigit(p[1])) {
            out.Append(run, uint32_t(p - run));
            const char* q = p + 1;
            uint64_t n = 0;
            while (IsDigit(*q)) {
                if (n < 0x100000000ull) n = n * 10 + uint64_t(*q - '0');
                ++q;
            }
            const uint32_t count = parameters ? parameters->GetCount() : 0;
            ODK_IParameter* parameter = n >= 1 && n <= count ? parameters->Get(uint32_t(n)) : nullptr;
            if (!parameter) Raise(fbl::kInvalidFieldValue);
            const auto* data = static_cast<const char*>(parameter->GetData());
            const uint32_t length = parameter->GetLength();
            if (!data && length) Raise(fbl::kInvalidFieldValue);
            out.Append(QuoteLiteral(data ? data : "", length));
            p = q;
            run = p;
            continue;
        }
        ++p;
    }
    out.Append(run, uint32_t(p - run));
    return out;
}

FBL_String SelectTextOf(const char* statement, const ODK_ParameterList* parameters) {
    if (!statement) throw xFBL_Exception(fbl::kAssertionNull);
    StatementReader r(statement, parameters);
    if (r.Keyword("insert")) {
        InsertStatement s = ParseInsert(r);
        if (!s.hasSelect) Raise(fbl::kExpectedValues);
        return InsertTargetSelect(s);
    }
    if (r.Keyword("update")) return UpdateSelect(ParseUpdate(r));
    if (r.Keyword("delete")) return DeleteSelect(ParseDelete(r));
    Raise(fbl::kSyntaxError);
}

} // namespace odk_sql

// ---------------------------------------------------------------- SqlExecute

void ODK_DataBase::SqlExecute(const char* text, uint32_t* rows, FBL_Array<ODK_IParameter*>* parameters) {
    if (!text) throw xFBL_Exception(fbl::kAssertionNull);
    RequireOpen();
    StatementReader r(text, parameters);
    if (r.Keyword("insert")) {
        ExecuteInsert(*this, r, rows);
    } else if (r.Keyword("update")) {
        ExecuteUpdate(*this, r, rows);
    } else if (r.Keyword("delete")) {
        ExecuteDelete(*this, r, rows);
    } else if (r.Keyword("create")) {
        ExecuteCreate(*this, r);
    } else if (r.Keyword("alter")) {
        ExecuteAlter(*this, r);
    } else if (r.Keyword("drop")) {
        ExecuteDrop(*this, r);
    } else if (r.Keyword("convert")) {
        ExecuteConvert(*this, r);
    } else if (r.Keyword("reindex")) {
        ExecuteReindex(*this, r);
    } else if (r.Keyword("compact")) {
        mDataBase->Compact();
    } else if (r.Keyword("defragment")) {
        mDataBase->Defragment(true);
    } else if (r.Keyword("diagnose")) {
        ExecuteDiagnose(*this, r);
    } else {
        // Text that is no statement must not read as one that succeeded.
        Raise(fbl::kSyntaxError);
    }
}
