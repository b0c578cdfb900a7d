/*
 * Runs one SELECT through an engine cursor and gives the client API fields bound to its result
 * columns. Open drives the work: it drops the old wrappers, has the engine parse and build the
 * statement, then pairs each result column with a field made by the wrapper of its table. The row
 * and change operations afterwards go straight to the engine cursor, which holds the current row.
 * The destructor takes the same pieces apart in reverse dependency order, with the API fields
 * going before the engine cursor they are bound to.
 */
#include "api/ODK_Cursor.h"

#include <algorithm>
#include <memory>

#include "api/API_Registry.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_BaseObject.h"
#include "fields/base/FBL_BaseField.h"
#include "sql/OBL_Cursor.h"

namespace {

// Folds only the letters A to Z, so other bytes must match exactly. The loop stops at the end of
// the shorter text, and the last comparison then tells equal from prefix: "Name" against "NAME2"
// stops with 0 against '2' and gives false.
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

} // namespace

ODK_Cursor::ODK_Cursor(ODK_DataBase* db) : mDataBase(db) {
    // Checked before anything is registered, so this throw leaves nothing to undo.
    if (!db || !db->GetDataBase()) throw xFBL_Exception(fbl::kAssertionNull);
    API_Registry::Instance().Register(ApiKind::kCursor, this);
    // The destructor does not run for an object whose constructor throws, so the list and registry
    // entries are taken back here by hand.
    FBL_CleanUpOnFailure(
        [&] {
            db->AddCursor(this);
            mCursor = new OBL_Cursor(db->GetDataBase());
        },
        [&] {
            db->RemoveCursor(this);
            API_Registry::Instance().Unregister(this);
        });
}

ODK_Cursor::~ODK_Cursor() {
    // The client's pointer is cleared before the notice goes out, so a callback that looks at it
    // already finds null.
    if (mClientRef) {
        *mClientRef = nullptr;
        mClientRef = nullptr;
    }
    // At this point the fields and the engine cursor still exist.
    if (mOnRelease) mOnRelease(this);
    mClientData = 0;
    DropFields();
    if (mDataBase) mDataBase->RemoveCursor(this);
    // The engine cursor frees the temporary tables its result made.
    delete mCursor;
    mCursor = nullptr;
    API_Registry::Instance().Unregister(this);
}

void ODK_Cursor::DropFields() {
    while (!mFields.empty()) {
        // Each entry leaves the list before its delete, so the list does not hold a pointer to a
        // field being destroyed.
        ODK_Field* field = mFields.back();
        mFields.pop_back();
        delete field;
    }
    // Only the wrappers go: the tables behind them belong to the engine
    // cursor's result, and a stored table is never removed from here.
    while (!mTempBaseObjects.empty()) {
        ODK_BaseObject* wrapper = mTempBaseObjects.back();
        mTempBaseObjects.pop_back();
        delete wrapper;
    }
}

void ODK_Cursor::WrapResultFields() {
    const uint16_t count = mCursor->GetFieldCount();
    mFields.reserve(count);
    for (uint16_t i = 1; i <= count; ++i) {
        FBL_BaseField* result = mCursor->GetField(i);
        if (!result) throw xFBL_Exception(fbl::kAssertionNull);
        // An owner that is not a base object gives null here, which leaves the wrapper null and
        // ends in the throw below.
        auto* table = dynamic_cast<OBL_BaseObject*>(result->GetOwnerObject());
        ODK_BaseObject* wrapper = table ? mDataBase->FindWrapper(table) : nullptr;
        if (!wrapper && table) {
            wrapper = mDataBase->WrapBaseObject(table);
            // Listed before SyncFields runs, so that if it throws, the DropFields in Open still
            // finds and deletes this wrapper.
            mTempBaseObjects.push_back(wrapper);
            wrapper->SyncFields();
        }
        if (!wrapper || !wrapper->FindField(result->GetName().c_str())) throw xFBL_Exception(fbl::kAssertionNull);
        ODK_Field* field = wrapper->WrapFieldForCursor(result);
        // The cursor owns the field: it must not reach back into a wrapper
        // that may go first (a temporary one, or one a client removes).
        field->DetachFromOwner();
        FBL_CleanUpOnFailure([&] { mFields.push_back(field); }, [&] { delete field; });
    }
}

int32_t ODK_Cursor::Open(const char* text) {
    if (!mCursor) return 0;
    // Nothing of the previous result may outlive it: its fields are bound
    // to result fields that SetSQL deletes.
    DropFields();
    // A nonzero engine code ends the call before any wrapping, with the field list still empty
    // from the drop above.
    if (uint32_t error = mCursor->SetSQL(text)) return int32_t(error);
    if (uint32_t error = mCursor->Open()) return int32_t(error);
    // A column that cannot be wrapped takes the earlier ones with it, so the list is either
    // complete or empty.
    FBL_CleanUpOnFailure([&] { WrapResultFields(); }, [&] { DropFields(); });
    return 0;
}

void ODK_Cursor::GetSQLString(FBL_String& out) const {
    out = mCursor ? mCursor->GetSQLString() : FBL_String();
}

int32_t ODK_Cursor::GetError() const { return mCursor ? int32_t(mCursor->GetError()) : 0; }

bool ODK_Cursor::FirstRecord() { return mCursor && mCursor->FirstRecord(); }
bool ODK_Cursor::LastRecord() { return mCursor && mCursor->LastRecord(); }
bool ODK_Cursor::NextRecord() { return mCursor && mCursor->NextRecord(); }
bool ODK_Cursor::PriorRecord() { return mCursor && mCursor->PriorRecord(); }
bool ODK_Cursor::GoToRecord(uint32_t row) { return mCursor && mCursor->GoToRecord(row); }
uint32_t ODK_Cursor::GetRecordCount() const { return mCursor ? mCursor->GetRecordCount() : 0; }
uint32_t ODK_Cursor::GetPosition() const { return mCursor ? mCursor->GetPosition() : 0; }
// Without an engine cursor the answer is true, unlike the other queries, since nothing can be
// changed then.
bool ODK_Cursor::IsReadOnly() const { return !mCursor || mCursor->IsReadOnly(); }

void ODK_Cursor::SetBlank() {
    if (mCursor) mCursor->SetBlank();
}

bool ODK_Cursor::AddRecord() { return mCursor && mCursor->AddRecord(); }
bool ODK_Cursor::DeleteRecord() { return mCursor && mCursor->DeleteRecord(); }
bool ODK_Cursor::DeleteAllRecords() { return mCursor && mCursor->DeleteAllRecords(); }
bool ODK_Cursor::UpdateRecord() { return mCursor && mCursor->UpdateRecord(); }
bool ODK_Cursor::UpdateAllRecords() { return mCursor && mCursor->UpdateAllRecords(); }

void ODK_Cursor::DropRecord() {
    if (mCursor) mCursor->DropRecord();
}

// The file stays ours (the cursor is not asked to take it), so that a
// refusal before the importer or exporter is made leaves nothing behind.
bool ODK_Cursor::ImportASCII(const FBL_FileSpec& spec, char fieldDelimiter, char recordDelimiter, int32_t) {
    if (!mCursor) return false;
    FBL_PlatformFile file(spec);
    // The casts keep delimiters above 127 in the byte range where char is signed: -23 becomes 233.
    return mCursor->ImportASCII(&file, false, static_cast<uint8_t>(fieldDelimiter),
                                static_cast<uint8_t>(recordDelimiter), nullptr);
}

bool ODK_Cursor::ExportASCII(const FBL_FileSpec& spec, char fieldDelimiter, char recordDelimiter, int32_t) {
    if (!mCursor) return false;
    FBL_PlatformFile file(spec);
    return mCursor->ExportASCII(&file, false, static_cast<uint8_t>(fieldDelimiter),
                                static_cast<uint8_t>(recordDelimiter), nullptr);
}

ODK_Field* ODK_Cursor::FindField(const char* name) const {
    if (!name) return nullptr;
    // Searches in column order, so when two columns share a name the later one can be reached only
    // by its position.
    for (ODK_Field* field : mFields)
        if (EqualNoCase(field->GetNameText(), name)) return field;
    return nullptr;
}

// The pointer is only passed on for lookup and not dereferenced here, so it may belong to a cursor
// already deleted. A new cursor at the same address would also answer true.
bool ODK_Cursor::IsValidReference(const void* pointer) {
    if (!pointer || !OpenDataBaseList) return false;
    for (uint32_t i = 1; i <= OpenDataBaseList->GetCount(); ++i) {
        ODK_DataBase* db = OpenDataBaseList->Get(i);
        if (db && db->HasCursor(pointer)) return true;
    }
    return false;
}
