#include "sql/OBL_Cursor.h"

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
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
    if (text) mStatement = text;
    mStatement.Append(' ');
    mParser = std::make_unique<OBL_Parser>(this);
    mParser->Parse();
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
    if (mError != 0) return mError;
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

bool OBL_Cursor::AddRecord() { return MayChange() && mTable->AddRecord(); }
bool OBL_Cursor::DeleteRecord() { return MayChange() && mTable->DeleteRecord(); }
bool OBL_Cursor::DeleteAllRecords() { return MayChange() && mTable->DeleteAllRecords(); }
bool OBL_Cursor::UpdateRecord() { return MayChange() && mTable->UpdateRecord(); }

bool OBL_Cursor::ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) {
    return MayChange() && mTable->ImportASCII(file, takeFile, fieldDelimiter, recordDelimiter, name);
}

bool OBL_Cursor::ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) {
    return mTable ? mTable->ExportASCII(file, takeFile, fieldDelimiter, recordDelimiter, name) : false;
}

void OBL_Cursor::DropRecord() {
    if (mTable) mTable->DropRecord();
}

bool OBL_Cursor::UpdateAllRecords() {
    if (!MayChange()) return false;
    if (!mTable->UpdateAllRecords()) return false;
    if (mDataBase) mDataBase->Flush();
    return true;
}
