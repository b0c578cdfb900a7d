#include "api/ODK_DataBase.h"

#include <algorithm>
#include <memory>
#include <string>

#include "api/API_Registry.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_Cursor.h"
#include "api/ODK_Field.h"
#include "api/ODK_Link.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "fields/types/BF_ObjectPTR.h"

namespace {

FBL_FileSpec SpecOfPath(const char* path) {
    if (!path) throw xFBL_Exception(fbl::kAssertionNull);
    FBL_FileSpec spec;
    if (int16_t error = PathToFileSpec(path, &spec)) throw xFBL_Exception(error);
    return spec;
}

template <class P>
void EraseFrom(std::vector<P>& list, const void* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

} // namespace

ODK_DataBase::ODK_DataBase() {
    CurrentDataBase = this;
    mDataBase = new OBL_DataBase;
    try {
        API_Registry::Instance().Register(ApiKind::kDatabase, this);
        if (OpenDataBaseList) OpenDataBaseList->Append(this);
    } catch (...) {
        API_Registry::Instance().Unregister(this);
        delete mDataBase;
        if (CurrentDataBase == this) CurrentDataBase = nullptr;
        throw;
    }
}

ODK_DataBase::~ODK_DataBase() {
    if (mClientRef) {
        *mClientRef = nullptr;
        mClientRef = nullptr;
    }
    if (mOnRelease) mOnRelease(this);
    mClientData = 0;
    if (OpenDataBaseList) {
        if (uint32_t at = OpenDataBaseList->Find(this)) OpenDataBaseList->RemoveAt(at, true);
    }
    if (mDataBase) {
        if (mOpenCount) mOpenCount = 1;
        // A failure of the closing cannot be reported from here.
        FBL_DropFailure([&] { ODK_DataBase::Close(); });
        // Each slot is cleared before its object goes, so that the object's
        // destructor finds nothing to take out. A pointer field that belongs
        // to one of the base objects goes with that base object below: it
        // may be a member of a declared base object, which only the
        // object's own destructor may end. The links left are deleted here.
        for (ODK_Link* link : std::vector<ODK_Link*>(mLinks)) {
            auto* pointer = dynamic_cast<ODK_ObjectPtr*>(link);
            ODK_BaseObject* owner = pointer ? pointer->GetOwner() : nullptr;
            if (owner && std::find(mBaseObjects.begin(), mBaseObjects.end(), owner) != mBaseObjects.end()) continue;
            EraseFrom(mLinks, link);
            link->DetachFromDataBase();
            delete link;
        }
        while (!mBaseObjects.empty()) {
            ODK_BaseObject* object = mBaseObjects.back();
            mBaseObjects.pop_back();
            object->ForgetDataBase();
            delete object;
        }
        // Nothing may come back to this database from here on.
        for (ODK_Link* link : mLinks) link->DetachFromDataBase();
        mLinks.clear();
        delete mDataBase;
        mDataBase = nullptr;
    }
    if (CurrentDataBase == this) CurrentDataBase = nullptr;
    API_Registry::Instance().Unregister(this);
}

// ---------------------------------------------------------------- create and open

void ODK_DataBase::Create(const char* path, uint32_t segmentSize, uint8_t mode, uint8_t byteOrder) {
    CreateFromFileSpec(SpecOfPath(path), segmentSize, mode, byteOrder);
}

void ODK_DataBase::CreateFromFileSpec(const FBL_FileSpec& spec, uint32_t segmentSize, uint8_t mode,
                                      uint8_t byteOrder) {
    if (!mDataBase) throw xFBL_Exception(fbl::kAssertionNull);
    mDataBase->Create(spec, segmentSize, mode, byteOrder);
    // From here the engine database is open: a failure of the wrappers'
    // part closes it again, so that no open database is left with a count
    // of 0 that no Close would ever close.
    FBL_CleanUpOnFailure([&] { AfterCreate(); },
                         [&] {
                             UnbindAll();
                             mOpenCount = 0;
                             FBL_DropFailure([&] { mDataBase->Close(); });
                         });
}

void ODK_DataBase::AfterCreate() {
    mName = mDataBase->GetName();
    mLocation = mDataBase->GetFileSpec();
    for (ODK_BaseObject* wrapper : std::vector<ODK_BaseObject*>(mBaseObjects)) {
        if (mDataBase->FindBaseObject(wrapper->GetName())) {
            const std::string text = std::string("a base object named \"") + wrapper->GetName() + "\" exists already";
            throw xFBL_Exception(fbl::kBaseObjectError, text.c_str());
        }
        OBL_BaseObject* object = mDataBase->NewBaseObject(wrapper->GetName(), 1, nullptr, false);
        wrapper->Bind(object);
        wrapper->CreateEngineFields();
        object->InitTables();
        wrapper->Bind(object);
    }
    for (ODK_Link* link : mLinks) {
        auto* pointer = dynamic_cast<ODK_ObjectPtr*>(link);
        if (!pointer || !pointer->GetTarget()) continue;
        auto* field = dynamic_cast<F_ObjectPTR*>(pointer->GetEngineField());
        OBL_BaseObject* target = pointer->GetTarget()->GetBaseObject();
        if (field && target && !field->GetTarget()) field->SetPointedTable(target, target->GetOwnTable(), true);
    }
    mDataBase->StoreSchema();
    mOpenCount = 1;
}

void ODK_DataBase::Open(const char* path, const char* password) { OpenFromFileSpec(SpecOfPath(path), password); }

void ODK_DataBase::OpenFromFileSpec(const FBL_FileSpec& spec, const char* password) {
    if (!mDataBase) throw xFBL_Exception(fbl::kAssertionNull);
    const bool opening = !mDataBase->IsOpen();
    if (opening) mDataBase->Open(spec, password);
    const uint16_t count = mOpenCount;
    // A declared wrapper the stored schema lacks (524, 525) fails the open:
    // the count is what it was and a database this call opened is closed.
    FBL_CleanUpOnFailure([&] { AfterOpen(); },
                         [&] {
                             mOpenCount = count;
                             if (opening) {
                                 UnbindAll();
                                 mOpenCount = 0;
                                 FBL_DropFailure([&] { mDataBase->Close(); });
                             }
                         });
}

void ODK_DataBase::AfterOpen() {
    mName = mDataBase->GetName();
    mLocation = mDataBase->GetFileSpec();
    ++mOpenCount;
    Rebind();
}

void ODK_DataBase::Rebind() {
    // The temporary tables of open cursors' results (an Open of an open
    // database) are the cursors' own: their wrappers stay as they are, and
    // none gets a lasting wrapper that would outlive it.
    for (ODK_BaseObject* wrapper : std::vector<ODK_BaseObject*>(mBaseObjects))
        if (!(wrapper->GetBaseObject() && wrapper->GetBaseObject()->IsTemporary())) wrapper->Rebind(mDataBase);
    const uint32_t first = mDataBase->GetSystemBaseObjectCount() + 1;
    for (uint32_t i = first; i <= mDataBase->GetBaseObjectCount(); ++i) {
        OBL_BaseObject* object = mDataBase->GetBaseObject(i);
        if (object->IsTemporary()) continue;
        if (!FindWrapper(object)) WrapBaseObject(object);
    }
    for (ODK_BaseObject* wrapper : std::vector<ODK_BaseObject*>(mBaseObjects)) wrapper->SyncFields();
    // A declared pointer field without a declared target takes the stored
    // one, once every wrapper is bound.
    for (ODK_Link* link : std::vector<ODK_Link*>(mLinks)) {
        auto* pointer = dynamic_cast<ODK_ObjectPtr*>(link);
        auto* field = pointer ? dynamic_cast<F_ObjectPTR*>(pointer->GetEngineField()) : nullptr;
        if (!field || pointer->GetTarget()) continue;
        if (ODK_BaseObject* target = FindWrapper(dynamic_cast<OBL_BaseObject*>(field->GetTarget())))
            pointer->SetTarget(target, false);
    }
}

bool ODK_DataBase::IsOpen() const { return mDataBase && mDataBase->IsOpen(); }

void ODK_DataBase::Close() {
    if (mOpenCount == 0) return;
    if (--mOpenCount != 0) return;
    // The cursors go first: their fields and engine cursors point into the
    // tables. The wrappers let go of the engine objects before the engine
    // deletes them.
    DeleteCursors();
    UnbindAll();
    if (mDataBase) mDataBase->Close();
}

void ODK_DataBase::UnbindAll() {
    for (ODK_BaseObject* wrapper : mBaseObjects) wrapper->Unbind();
    for (ODK_Link* link : mLinks) link->BindEngineLink(nullptr);
}

void ODK_DataBase::RequireOpen() const {
    if (!IsOpen()) throw xFBL_Exception(fbl::kDatabaseIsNotOpened);
}

// ---------------------------------------------------------------- forwarded

uint16_t ODK_DataBase::GetSchemaVersion() const { return mDataBase ? mDataBase->GetSchemaVersion() : 0; }

void ODK_DataBase::SetSchemaVersion(uint16_t version) {
    if (mDataBase) mDataBase->SetSchemaVersion(version);
}

uint32_t ODK_DataBase::GetMode() const { return mDataBase ? mDataBase->GetMode() : 0; }

uint32_t ODK_DataBase::GetSegmentSize() const { return mDataBase ? mDataBase->GetSegmentSize() : 0; }

// ---- cursors
ODK_Cursor* ODK_DataBase::SqlSelect(const char* text) {
    RequireOpen();
    auto cursor = std::make_unique<ODK_Cursor>(this);
    if (int32_t error = cursor->Open(text)) throw xFBL_Exception(error);
    return cursor.release();
}

bool ODK_DataBase::HasCursor(const void* cursor) const {
    return cursor && std::find(mCursors.begin(), mCursors.end(), cursor) != mCursors.end();
}

void ODK_DataBase::AddCursor(ODK_Cursor* cursor) {
    if (cursor && !HasCursor(cursor)) mCursors.push_back(cursor);
}

void ODK_DataBase::RemoveCursor(ODK_Cursor* cursor) { EraseFrom(mCursors, cursor); }

void ODK_DataBase::DeleteCursors() {
    // Each cursor's destructor finds itself gone from the list already.
    std::vector<ODK_Cursor*> cursors;
    cursors.swap(mCursors);
    while (!cursors.empty()) {
        ODK_Cursor* cursor = cursors.back();
        cursors.pop_back();
        delete cursor;
    }
}

bool ODK_DataBase::UseEncryptionKey(const char* oldKey, const char* newKey) {
    if (!mDataBase) return false;
    if (!mDataBase->CheckPassword(oldKey)) return false;
    return mDataBase->StoreKeyHash(oldKey, newKey);
}

bool ODK_DataBase::IsReadOnly() const { return mDataBase && mDataBase->IsReadOnly(); }

uint32_t ODK_DataBase::GetBaseObjectCount() const {
    if (!mDataBase) return 0;
    const uint32_t all = mDataBase->GetBaseObjectCount();
    const uint32_t system = mDataBase->GetSystemBaseObjectCount();
    return all > system ? all - system : 0;
}

void ODK_DataBase::Flush() {
    if (mDataBase) mDataBase->Flush();
}

ODK_BaseObject* ODK_DataBase::MakeNewBaseObject(const char* name) {
    CurrentDataBase = this;
    RequireOpen();
    OBL_BaseObject* object = mDataBase->MakeNewBaseObject(name);
    return object ? WrapBaseObject(object) : nullptr;
}

void ODK_DataBase::RemoveBaseObject(ODK_BaseObject* object) {
    if (!object) return;
    // A read-only database refuses the removal: doing nothing would tell
    // the caller the base object went while it is still there.
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    OBL_BaseObject* engine = object->RequireBound();
    // A cursor's temporary result table is the cursor's, not the schema's.
    if (engine->IsTemporary()) throw xFBL_Exception(fbl::kExpectedBONotFound);
    // The cursors' results point into the tables: they end first.
    DeleteCursors();
    for (uint32_t i = object->GetLinkListCount(); i >= 1; --i) {
        auto* pointer = dynamic_cast<ODK_ObjectPtr*>(object->GetLinkAt(i - 1));
        if (pointer && pointer->GetTarget() == object && pointer->GetOwner() != object) pointer->SetTarget(nullptr, true);
    }
    object->Unbind();
    engine->Remove();
    delete object;
}

void ODK_DataBase::Dump(const char* path, int32_t kind) { DumpToFileSpec(SpecOfPath(path), kind); }

void ODK_DataBase::LoadDump(const char* dumpPath, const char* databasePath, int32_t kind) {
    LoadDumpFromFileSpec(SpecOfPath(dumpPath), SpecOfPath(databasePath), kind);
}

void ODK_DataBase::DumpToFileSpec(const FBL_FileSpec& spec, int32_t kind) {
    if (!mDataBase) throw xFBL_Exception(fbl::kAssertionNull);
    RequireOpen();
    mDataBase->Dump(spec, kind);
}

void ODK_DataBase::LoadDumpFromFileSpec(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind) {
    if (!mDataBase) throw xFBL_Exception(fbl::kAssertionNull);
    // A load into a database that is not open creates it at the database
    // path: it is then open as after a Create (one Close closes it).
    const bool opening = !mDataBase->IsOpen();
    mDataBase->LoadDump(dump, database, kind);
    if (!mDataBase->IsOpen()) return;
    const uint16_t count = mOpenCount;
    if (opening) mOpenCount = 1;
    // The new base objects and fields get their wrappers; a declared wrapper
    // the loaded schema lacks (524, 525) fails the load as it fails an Open.
    FBL_CleanUpOnFailure(
        [&] {
            Rebind();
            mName = mDataBase->GetName();
            mLocation = mDataBase->GetFileSpec();
        },
        [&] {
            mOpenCount = count;
            if (opening) {
                UnbindAll();
                mOpenCount = 0;
                FBL_DropFailure([&] { mDataBase->Close(); });
            }
        });
}

void ODK_DataBase::SetVersionWord(uint32_t word) {
    if (mDataBase && mDataBase->IsOpen()) mDataBase->GetDescriptionFile()->Header().mVersion = word;
}

DateFormatRecord* ODK_DataBase::GetDateFormatRecord() const { return mDataBase ? mDataBase->GetDateFormat() : nullptr; }

uint8_t ODK_DataBase::GetDateFormat() const { return mDataBase ? mDataBase->GetDateFormat()->mOrder : 0; }

char ODK_DataBase::GetDateSep() const { return mDataBase ? mDataBase->GetDateFormat()->mDateSeparator : '/'; }

char ODK_DataBase::GetTimeSep() const { return mDataBase ? mDataBase->GetDateFormat()->mTimeSeparator : ':'; }

void ODK_DataBase::SetDateFormat(uint8_t order) {
    if (mDataBase) mDataBase->SetDateFormat(order);
}

void ODK_DataBase::SetDateSep(char separator) {
    if (mDataBase) mDataBase->SetDateSep(separator);
}

void ODK_DataBase::SetTimeSep(char separator) {
    if (mDataBase) mDataBase->SetTimeSep(separator);
}

ODK_BaseObject* ODK_DataBase::CreateBaseObject(const char* name) {
    CurrentDataBase = this;
    return new ODK_BaseObject(name);
}

// ---------------------------------------------------------------- keys

void ODK_DataBase::SetEncryption(const FBL_EncryptionKeyPtr& key) {
    if (mDataBase) mDataBase->Encrypt(key);
}

void ODK_DataBase::ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    if (mDataBase) mDataBase->ChangeEncryptionKey(oldKey, newKey);
}

void ODK_DataBase::SetStructureEncryption(const FBL_EncryptionKeyPtr& key) {
    if (mDataBase) mDataBase->EncryptStructure(key);
}

void ODK_DataBase::ChangeStructureEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    if (mDataBase) mDataBase->CheckStructureKey(oldKey, newKey);
}

// ---------------------------------------------------------------- wrappers

ODK_BaseObject* ODK_DataBase::FindBaseObject(const char* name) const {
    if (!name) return nullptr;
    for (ODK_BaseObject* object : mBaseObjects)
        if (CompareNoCase(object->GetName(), name) == 0) return object;
    return nullptr;
}

ODK_BaseObject* ODK_DataBase::FindWrapper(const OBL_BaseObject* object) const {
    if (!object) return nullptr;
    for (ODK_BaseObject* wrapper : mBaseObjects)
        if (wrapper->GetBaseObject() == object) return wrapper;
    return nullptr;
}

ODK_BaseObject* ODK_DataBase::WrapBaseObject(OBL_BaseObject* object) {
    if (!object) return nullptr;
    ODK_BaseObject* wrapper = CreateBaseObject(object->GetName());
    wrapper->Bind(object);
    return wrapper;
}

void ODK_DataBase::AddBaseObject(ODK_BaseObject* object) {
    if (object && std::find(mBaseObjects.begin(), mBaseObjects.end(), object) == mBaseObjects.end())
        mBaseObjects.push_back(object);
}

void ODK_DataBase::RemoveBaseObjectWrapper(ODK_BaseObject* object) { EraseFrom(mBaseObjects, object); }

void ODK_DataBase::AddLink(ODK_Link* link) {
    if (link && std::find(mLinks.begin(), mLinks.end(), link) == mLinks.end()) mLinks.push_back(link);
}

void ODK_DataBase::RemoveLink(ODK_Link* link) { EraseFrom(mLinks, link); }
