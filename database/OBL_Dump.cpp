/*
 * Writes the user base objects of a database to a text file as SQL statements, and holds the
 * quoting and type helpers for that. MakeDump picks the writer by kind, and its constructor
 * creates and opens the file. DumpDatabase then goes through the objects in array order, first the
 * CREATE TABLE text of an object, then an INSERT for each record that no child object extends.
 * Text collects in mLine until WriteLine puts it at mPosition, so a piece that is appended but not
 * followed by WriteLine or Close never reaches the file.
 */
#include "database/OBL_Dump.h"

#include <cstring>
#include <memory>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_DumpXML.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"

namespace {

// Packs the first character into the highest byte, so "TEXT" gives 0x54455854. The cast to uint8_t
// keeps a character above 127 from spreading its sign bit over the other bytes.
constexpr uint32_t FourChars(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// A value text that SQL reads as a number as it stands: an optional sign,
// digits with at most one point, an optional exponent. NAN, INF, dates and
// empty texts are not.
bool IsPlainNumber(const char* s) {
    if (*s == '-' || *s == '+') ++s;
    bool digits = false, point = false;
    for (; *s; ++s) {
        if (*s >= '0' && *s <= '9') {
            digits = true;
        } else if (*s == '.' && !point) {
            point = true;
        } else {
            // A second point also stops the scan: "1.2.3" ends here at ".3" and fails the
            // end-of-text test below, while "-.5" passes and a lone "." fails for want of a digit.
            break;
        }
    }
    if (!digits) return false;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '-' || *s == '+') ++s;
        // An exponent needs at least one digit, so "1e" and "1e+" are refused.
        if (!(*s >= '0' && *s <= '9')) return false;
        while (*s >= '0' && *s <= '9') ++s;
    }
    return *s == 0;
}

// Goes by the length and not by a closing zero, so a zero byte inside the value does not cut it
// short. A quote is doubled: O'Neil becomes 'O''Neil'.
std::string QuoteSQLText(const char* s, uint32_t n) {
    std::string out = "'";
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == '\'') out += '\'';
        out += s[i];
    }
    out += '\'';
    return out;
}

} // namespace

namespace fbl {

// A double quote inside the name is doubled, so a"b becomes "a""b"; a null name gives just the two
// quotes.
std::string QuoteSQLName(const char* name) {
    std::string out = "\"";
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    out += '"';
    return out;
}

// The types whose values the SQL dump writes as X'...' literals, the empty value included.
bool IsBinaryFieldType(uint8_t type) {
    return type == kTypeFixedBinary || type == kTypeVarBinary || type == kTypeBLOB || type == kTypePicture;
}

const char* DumpTypeName(uint8_t type) {
    const char* name = FieldTypeDisplayName(type);
    return name ? name : "";
}

bool IsUniqueField(FBL_BaseField* field) {
    // A pointer keeps its Unique apart from the index flags.
    if (auto* pointer = dynamic_cast<F_ObjectPTR*>(field)) return pointer->IsOnePerTarget();
    return field->HasFlag(kFieldUnique);
}

bool IsDumpedRecord(OBL_BaseObject* object, uint32_t record) {
    // A child's record of either inheritance type is added with its own
    // record at this level, so a load of the child's data makes it again.
    for (OBL_BaseObject* child : object->GetChildren())
        if (child->GetOwnTable() && child->GetOwnTable()->FindExtending(record)) return false;
    return true;
}

} // namespace fbl

// ---------------------------------------------------------------- OBL_Dump

OBL_Dump::OBL_Dump(const FBL_FileSpec& file) {
    mLine.reserve(1024);
    auto* platformFile = new FBL_PlatformFile(file);
    // mFile takes the object before Create runs, so that a failure there or in Open still frees
    // it.
    mFile.reset(platformFile);
    platformFile->Create(FourChars("????"), FourChars("TEXT"));
    mFile->Open();
    mOpen = true;
}

OBL_Dump::~OBL_Dump() {
    // Reached with mOpen set only when the dump was cut off before Close got through. Text still
    // in mLine is dropped, and a failure to close is swallowed because a destructor must not
    // throw.
    if (mOpen) FBL_DropFailure([&] { mFile->Close(); });
}

void OBL_Dump::WriteLine() {
    if (mLine.empty()) return;
    mFile->WriteRaw(mLine.data(), mPosition, static_cast<uint32_t>(mLine.size()));
    // Moves on only after the write has returned; when it raises, mLine and mPosition still belong
    // together.
    mPosition += mLine.size();
    mLine.clear();
}

void OBL_Dump::Close() {
    if (!mOpen) return;
    WriteLine();
    mFile->Flush();
    // Cleared before the file is closed, so that a failing close is not tried again by the
    // destructor. If the write or the flush above raises, the mark is still set and the destructor
    // closes the file.
    mOpen = false;
    mFile->Close();
}

// The caller owns the writer. An unknown kind gives none, and no file is created for it.
OBL_Dump* MakeDump(const FBL_FileSpec& file, int32_t kind) {
    if (kind == fbl::kDumpSQL) return new OBL_DumpSQL(file);
    if (kind == fbl::kDumpXML) return new OBL_DumpXML(file);
    return nullptr;
}

// ---------------------------------------------------------------- OBL_DumpSQL

void OBL_DumpSQL::CommentBlock(const std::string& text) {
    mLine += "#\n# ";
    mLine += text;
    mLine += "\n#\n\n";
    WriteLine();
}

void OBL_DumpSQL::DumpDatabase(OBL_DataBase* db) {
    mLine += "# Ostrovane dump \n#--------------------------------------------------\n\n";
    WriteLine();
    // Positions are 1-based with the system objects first: with 2 of those and 5 objects in all,
    // this runs from 3 to 5.
    for (uint32_t i = db->GetSystemBaseObjectCount() + 1; i <= db->GetBaseObjectCount(); ++i) {
        OBL_BaseObject* object = db->GetBaseObject(i);
        DumpTableStructure(object);
        DumpTableData(object);
    }
    // Closing here lets a failure of the last write or flush reach the caller, which the
    // destructor would hide.
    Close();
}

void OBL_DumpSQL::DumpTableStructure(OBL_BaseObject* object) {
    CommentBlock(std::string("Table structure for '") + object->GetName() + "'");
    const uint32_t count = object->GetFieldCount();
    // A table without columns has no CREATE TABLE statement in SQL.
    if (count == 0) return;
    mLine += "CREATE TABLE " + fbl::QuoteSQLName(object->GetName()) + " (\n";
    for (uint32_t i = 1; i <= count; ++i) DumpField(object->GetField(i));
    // DumpField ends its text with a comma and a line feed; the last pair is cut off. The return
    // on a count of 0 ensures that there is one.
    mLine.resize(mLine.size() - 2);
    mLine += "\n);\n\n";
    WriteLine();
}

void OBL_DumpSQL::DumpField(FBL_BaseField* field) {
    const uint8_t type = field->GetType();
    mLine += '\t';
    mLine += fbl::QuoteSQLName(field->GetName().c_str());
    mLine += ' ';
    mLine += fbl::DumpTypeName(type);
    FBL_Language* language = nullptr;
    if (auto* text = dynamic_cast<BF_STRING*>(field)) {
        // The bracket opened here or in the BLOB branch is closed below, after the optional
        // language: length 40 with a language named "en" gives (40,'en').
        mLine += "(" + std::to_string(text->GetMaxLength());
        if (type == fbl::kTypeString || type == fbl::kTypeVarChar) language = text->GetLanguage();
    } else if (auto* blob = dynamic_cast<BF_BLOB*>(field)) {
        mLine += "(" + std::to_string(blob->GetSegmentSize());
        if (auto* t = dynamic_cast<BF_TEXT*>(field)) language = t->GetLanguage();
    }
    if (dynamic_cast<BF_STRING*>(field) || dynamic_cast<BF_BLOB*>(field)) {
        if (language) mLine += ",'" + std::string(language->GetName().c_str()) + "'";
        mLine += ")";
    }
    if (auto* pointer = dynamic_cast<F_ObjectPTR*>(field)) {
        auto* target = dynamic_cast<OBL_BaseObject*>(pointer->GetTarget());
        mLine += " REFERENCES " + fbl::QuoteSQLName(target ? target->GetName() : "");
        // A control above 2 has no SQL form: no ON DELETE clause at all.
        switch (pointer->GetDeletionControl()) {
            case 0: mLine += " ON DELETE SET NULL"; break;
            case 1: mLine += " ON DELETE CASCADE"; break;
            case 2: mLine += " ON DELETE RESTRICT"; break;
            default: break;
        }
    }
    if (field->IsMethod()) {
        const FBL_String* text = field->GetDescriptor()->mMethodText;
        mLine += " METHOD(";
        if (text) mLine += text->c_str();
        mLine += ")";
    }
    // A pointer that points nowhere is NULL in SQL (0 would name a row that
    // does not exist), so a pointer column is never NOT NULL.
    if (!field->HasFlag(fbl::kFieldNullable) && type != fbl::kTypeObjectPtr) mLine += " NOT NULL";
    if (fbl::IsUniqueField(field)) mLine += " UNIQUE";
    if (field->HasFlag(fbl::kFieldIndexed)) mLine += " INDEXED";
    if (field->HasFlag(fbl::kFieldByWords)) mLine += " WORDS";
    if (field->HasFlag(fbl::kFieldCompressed)) mLine += " COMPRESSED";
    mLine += ",\n";
}

// Moves the object's current record, since the field values are read from it, and does not put the
// former position back.
void OBL_DumpSQL::DumpTableData(OBL_BaseObject* object) {
    CommentBlock(std::string("Dumping data for table '") + object->GetName() + "'");
    const uint32_t count = object->GetFieldCount();
    if (count == 0) {
        mLine += "\n";
        WriteLine();
        return;
    }
    // Calculated fields stay out: their values follow from the others.
    std::vector<FBL_BaseField*> stored;
    for (uint32_t i = 1; i <= count; ++i)
        if (!object->GetField(i)->IsMethod()) stored.push_back(object->GetField(i));
    std::string head = "INSERT INTO " + fbl::QuoteSQLName(object->GetName());
    if (stored.empty()) {
        // Already a whole statement, so with no stored fields the head alone is the row.
        head += " DEFAULT VALUES;\n";
    } else {
        head += " (";
        for (FBL_BaseField* f : stored) head += fbl::QuoteSQLName(f->GetName().c_str()) + ", ";
        head.resize(head.size() - 2);
        head += ") VALUES (";
    }
    const uint32_t records = object->GetRecordCount();
    uint32_t record = object->FirstRecord();
    for (uint32_t n = 0; n < records && record; ++n, record = object->NextRecord()) {
        // A record passed over still counts in n, as the record count that bounds the loop
        // includes it.
        if (!fbl::IsDumpedRecord(object, record)) continue;
        mLine += head;
        if (!stored.empty()) {
            for (FBL_BaseField* f : stored) {
                if (f->IsNull()) {
                    // A field that is not Nullable and has no value (an empty
                    // BLOB or Text) holds the empty value: a NOT NULL
                    // column must not get NULL.
                    if (!f->HasFlag(fbl::kFieldNullable))
                        mLine += fbl::IsBinaryFieldType(f->GetType()) ? "X'', " : "'', ";
                    else
                        mLine += "NULL, ";
                    continue;
                }
                if (auto* pointer = dynamic_cast<F_ObjectPTR*>(f)) {
                    // The value is a 4-byte record number; copying it out makes no demand on the
                    // alignment of the field's buffer.
                    uint32_t target = 0;
                    std::memcpy(&target, pointer->GetValuePointer(), 4);
                    if (!target) {
                        mLine += "NULL, ";
                        continue;
                    }
                }
                std::unique_ptr<FBL_String> text(f->GetValueAsString(0xFFFFFFFFu));
                const char* s = text ? text->c_str() : "";
                const uint32_t length = text ? text->Length() : 0;
                if (fbl::IsBinaryFieldType(f->GetType())) {
                    mLine += "X'";
                    // Spaces and line breaks in the value's text are left out of the literal: "4F
                    // 4B" becomes X'4F4B'.
                    for (uint32_t i = 0; i < length; ++i)
                        if (s[i] != ' ' && s[i] != '\n' && s[i] != '\t' && s[i] != '\r') mLine += s[i];
                    mLine += "'";
                } else if (IsPlainNumber(s) && f->GetType() != fbl::kTypeString &&
                           f->GetType() != fbl::kTypeVarChar && f->GetType() != fbl::kTypeText) {
                    // Text types never come here, so a String "007" stays quoted and keeps its
                    // zeros, while a numeric 12.5 goes in bare.
                    mLine += s;
                } else {
                    mLine += QuoteSQLText(s, length);
                }
                mLine += ", ";
            }
            // Every path through the field loop that adds a value, the early ones for NULL and
            // empty values included, ends in a comma and a space, so exactly two characters go.
            mLine.resize(mLine.size() - 2);
            mLine += ");\n";
        }
        // Writing after each record keeps no more than one row in memory.
        WriteLine();
        ThreadYieldThrottled();
    }
    mLine += "\n";
    WriteLine();
}
