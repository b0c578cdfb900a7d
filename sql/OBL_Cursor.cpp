#include "sql/OBL_Cursor.h"

#include <memory>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_File.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "sql/OBL_CursorTable_Indirect.h"
#include "sql/OBL_CursorTable_Tmp.h"

OBL_Cursor::OBL_Cursor(OBL_DataBase* db) : mDataBase(db), mStatement("") {
    if (mDataBase) mDataBase->RegisterCursor(this);
}

OBL_Cursor::~OBL_Cursor() {
    if (mDataBase) mDataBase->UnregisterCursor(this);
    // The table points into the parser: it goes first.
    mTable.reset();
    mParser.reset();
}

uint32_t OBL_Cursor::SetSQL(const char* text) {
    mError = 0;
    mTable.reset();
    mParser.reset();
    // The parser reads up to a blank after the last word; a statement kept
    // from before (no text given) has its blank already.
    if (text) {
        mStatement = text;
        mStatement.Append(' ');
    } else if (mStatement.IsEmpty()) {
        mStatement.Append(' ');
    }
    mParser = std::make_unique<OBL_Parser>(this);
    mParser->Parse();
    mParseError = mError;
    return mError;
}

void OBL_Cursor::MakeCursorTable() {
    if (mParser->HasAggregate())
        mTable = std::make_unique<OBL_CursorTable_Tmp>(mDataBase);
    else
        mTable = std::make_unique<OBL_CursorTable_Indirect>(mDataBase);
}

uint32_t OBL_Cursor::Open() {
    mTable.reset();
    // Without a statement there is nothing to build: a caller that opens
    // first gets an error, not an empty result that looks like one.
    if (!mParser) {
        if (mError == 0) mError = fbl::kSyntaxError;
        return mError;
    }
    // A failed parse stays until the next statement; the error of a
    // refused change or of an earlier build does not stop a new build.
    if (mParseError != 0) return mError = mParseError;
    mError = 0;
    try {
        MakeCursorTable();
        mTable->Build(mParser.get());
        mTable->FirstRecord();
    } catch (const xFBL_Exception& e) {
        mTable.reset();
        mError = static_cast<uint32_t>(e.GetCode());
        // A code of 0 would read as success.
        if (mError == 0) mError = static_cast<uint32_t>(fbl::kInternalError);
    }
    return mError;
}

FBL_String OBL_Cursor::GetSQLString() const {
    const uint32_t length = mStatement.Length();
    if (length == 0) return FBL_String("");
    return mStatement.Left(length - 1);
}

bool OBL_Cursor::IsReadOnly() { return mTable ? mTable->IsReadOnly() : true; }

template <class Change>
bool OBL_Cursor::Refusable(Change change) {
    if (!MayChange()) return false;
    // A table's refusal of the change as a whole (several tables) is the
    // same answer as a read-only result.
    try {
        return change();
    } catch (const xFBL_Exception& e) {
        if (e.GetCode() != fbl::kCantBeUpdated) throw;
        mError = fbl::kCantBeUpdated;
        return false;
    }
}

bool OBL_Cursor::MayChange() {
    if (!mTable) return false;
    if (mTable->IsReadOnly()) {
        mError = fbl::kCantBeUpdated;
        return false;
    }
    return true;
}

uint16_t OBL_Cursor::GetFieldCount() { return mTable ? mTable->GetFieldCount() : 0; }
FBL_BaseField* OBL_Cursor::GetField(uint16_t position) { return mTable ? mTable->GetField(position) : nullptr; }
uint32_t OBL_Cursor::GetRecordCount() { return mTable ? mTable->GetRecordCount() : 0; }
uint32_t OBL_Cursor::GetPosition() { return mTable ? mTable->GetPosition() : 0; }
bool OBL_Cursor::FirstRecord() { return mTable ? mTable->FirstRecord() : false; }
bool OBL_Cursor::LastRecord() { return mTable ? mTable->LastRecord() : false; }
bool OBL_Cursor::NextRecord() { return mTable ? mTable->NextRecord() : false; }
bool OBL_Cursor::PriorRecord() { return mTable ? mTable->PriorRecord() : false; }
bool OBL_Cursor::GoToRecord(uint32_t row) { return mTable ? mTable->GoToRecord(row) : false; }

void OBL_Cursor::SetBlank() {
    if (mTable) mTable->SetBlank();
}

void OBL_Cursor::Refresh() {
    if (mTable) mTable->Refresh();
}

bool OBL_Cursor::AddRecord() {
    return Refusable([&] { return mTable->AddRecord(); });
}
bool OBL_Cursor::DeleteRecord() {
    return Refusable([&] { return mTable->DeleteRecord(); });
}
bool OBL_Cursor::DeleteAllRecords() {
    return Refusable([&] { return mTable->DeleteAllRecords(); });
}
bool OBL_Cursor::UpdateRecord() {
    return Refusable([&] { return mTable->UpdateRecord(); });
}

// A file handed over is the cursor's until the call ends: a refusal before
// the table's importer or exporter is made deletes it as well.
bool OBL_Cursor::ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) {
    std::unique_ptr<FBL_File> owned(takeFile ? file : nullptr);
    return Refusable([&] { return mTable->ImportASCII(file, false, fieldDelimiter, recordDelimiter, name); });
}

bool OBL_Cursor::ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) {
    std::unique_ptr<FBL_File> owned(takeFile ? file : nullptr);
    return mTable ? mTable->ExportASCII(file, false, fieldDelimiter, recordDelimiter, name) : false;
}

void OBL_Cursor::DropRecord() {
    if (mTable) mTable->DropRecord();
}

bool OBL_Cursor::UpdateAllRecords() {
    if (!Refusable([&] { return mTable->UpdateAllRecords(); })) return false;
    if (mDataBase) mDataBase->Flush();
    return true;
}
