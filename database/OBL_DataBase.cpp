#include "database/OBL_DataBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/platform/FBL_Platform.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_Dump.h"
#include "database/OBL_DumpParser.h"
#include "database/OBL_KeyChange.h"
#include "database/OBL_Link.h"
#include "database/OBL_LinkReader.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "database/OBL_SysItemDescription.h"

namespace {

OBL_DataBase* gLoadingDataBase = nullptr;

[[noreturn]] void RaiseReadOnly() { throw xFBL_Exception(kFBL_NoWritePermission); }

// Closes every table of the chain, own level first; each one, the first
// failure raised after all.
void CloseTablesOf(OBL_BaseObject* object) {
    FBL_FirstFailure failure;
    const OBL_BaseObject::TableArray& chain = object->GetChain();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        OBL_ObjectTable* table = *it;
        failure.Run([&] {
            if (table->IsOpen()) table->Close();
        });
    }
    failure.Raise();
}

uint32_t ParseUnsigned(const FBL_String& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

int32_t ParseSigned(const FBL_String& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

} // namespace

OBL_DataBase* OBL_DataBase::GetLoadingDataBase() { return gLoadingDataBase; }
void OBL_DataBase::SetLoadingDataBase(OBL_DataBase* db) { gLoadingDataBase = db; }

// ---------------------------------------------------------------- life

OBL_DataBase::OBL_DataBase() { SetLoadingDataBase(this); }

OBL_DataBase::~OBL_DataBase() {
    // The kernel's destructor would close with the kernel's hooks only: the
    // schema objects go here, while this class is whole.
    FBL_DropFailure([&] { Close(); });
    FBL_DropFailure([&] { DeleteLinks(); });
    FBL_DropFailure([&] { DeleteBaseObjects(); });
    if (GetLoadingDataBase() == this) SetLoadingDataBase(nullptr);
}

FBL_FieldCatalogue* OBL_DataBase::GetCatalogue() { return mSysItem; }

void OBL_DataBase::Close() {
    if (!mDescriptionFile) return;
    // The tables are closed here, before anything is deleted: a table's
    // destructor cannot report a failure of its close, which would then be
    // a failed close reported as success.
    FBL_FirstFailure failure;
    failure.Run([&] { CloseBaseObjects(); });
    failure.Run([&] { FBL_DataBase::Close(); });
    failure.Raise();
}

void OBL_DataBase::CloseBaseObjects() {
    FBL_FirstFailure failure;
    for (uint32_t i = mTempBaseObjects.GetCount(); i >= 1; --i)
        failure.Run([&] { CloseTablesOf(mTempBaseObjects.Get(i)); });
    for (uint32_t i = mBaseObjects.GetCount(); i >= 1; --i) failure.Run([&] { CloseTablesOf(mBaseObjects.Get(i)); });
    failure.Raise();
}

void OBL_DataBase::DeleteBaseObjects() {
    // Each object is unlisted before it is deleted, so an object whose
    // destructor does not unregister cannot be deleted twice.
    auto deleteLast = [](FBL_Array<OBL_BaseObject*>& array) {
        OBL_BaseObject* object = array.Get(array.GetCount());
        array.RemoveAt(array.GetCount(), true);
        delete object;
    };
    while (mTempBaseObjects.GetCount() > 0) deleteLast(mTempBaseObjects);
    // The user objects, last made first (children before their parents),
    // then "sysItem", then the description table it refers to.
    while (mBaseObjects.GetCount() > 0) {
        uint32_t n = mBaseObjects.GetCount();
        OBL_BaseObject* object = mBaseObjects.Get(n);
        if (object == mSysItemDescription && n > 1) {
            // Out of place (made before "sysItem" in the array): it goes last.
            mBaseObjects.RemoveAt(n, true);
            mBaseObjects.InsertAt(object, 0);
            continue;
        }
        deleteLast(mBaseObjects);
    }
    mSysItem = nullptr;
    mSysItemDescription = nullptr;
}

// Links: the registered links (relations) go before the base objects they
// name; each is unlisted before it is deleted.
void OBL_DataBase::DeleteLinks() {
    FBL_FirstFailure failure;
    while (!mLinks.empty()) {
        OBL_Link* link = mLinks.back();
        mLinks.pop_back();
        failure.Run([&] { delete link; });
    }
    failure.Raise();
}

// Links' pending writes: a binary relation keeps a run of LinkRecords for
// its second index in memory, so that a flush must reach it first.
void OBL_DataBase::Flush() {
    if (IsReadOnly()) return;
    FBL_FirstFailure failure;
    for (OBL_Link* link : mLinks) failure.Run([&] { link->WritePending(); });
    failure.Run([&] { FBL_DataBase::Flush(); });
    failure.Raise();
}

void OBL_DataBase::Reset() {
    FBL_FirstFailure failure;
    failure.Run([&] { DeleteLinks(); });
    failure.Run([&] { DeleteBaseObjects(); });
    mLinks.clear();
    mCursors.clear();
    mOwnItem = 0;
    mLastBaseObjectID = 0;
    mLastFieldID = 0;
    mTimeOut = 4294967295u;
    failure.Run([&] { FBL_DataBase::Reset(); });
    failure.Raise();
}

// ---------------------------------------------------------------- registry

void OBL_DataBase::RegisterBaseObject(OBL_BaseObject* object) {
    if (!object) return;
    FBL_Array<OBL_BaseObject*>& array = object->GetID() < 0 ? mTempBaseObjects : mBaseObjects;
    if (array.Find(object) == 0) array.Append(object);
}

void OBL_DataBase::UnregisterBaseObject(OBL_BaseObject* object) {
    if (uint32_t i = mBaseObjects.Find(object)) mBaseObjects.RemoveAt(i, true);
    if (uint32_t i = mTempBaseObjects.Find(object)) mTempBaseObjects.RemoveAt(i, true);
    if (object == mSysItem) mSysItem = nullptr;
    if (object == mSysItemDescription) mSysItemDescription = nullptr;
}

void OBL_DataBase::RegisterLink(OBL_Link* link) {
    for (OBL_Link* l : mLinks)
        if (l == link) return;
    if (link) mLinks.push_back(link);
}

void OBL_DataBase::UnregisterLink(OBL_Link* link) {
    for (size_t i = 0; i < mLinks.size(); ++i)
        if (mLinks[i] == link) {
            mLinks.erase(mLinks.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void OBL_DataBase::RegisterCursor(OBL_Cursor* cursor) {
    for (OBL_Cursor* c : mCursors)
        if (c == cursor) return;
    if (cursor) mCursors.push_back(cursor);
}

void OBL_DataBase::UnregisterCursor(OBL_Cursor* cursor) {
    for (size_t i = 0; i < mCursors.size(); ++i)
        if (mCursors[i] == cursor) {
            mCursors.erase(mCursors.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

OBL_BaseObject* OBL_DataBase::FindBaseObject(const char* name) const {
    if (!name) return nullptr;
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) {
        OBL_BaseObject* object = mBaseObjects.Get(i);
        const char* own = object->GetName();
        if (own && CompareNoCase(own, name) == 0) return object;
    }
    return nullptr;
}

OBL_BaseObject* OBL_DataBase::FindBaseObjectByID(int32_t id) const {
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i)
        if (mBaseObjects.Get(i)->GetID() == id) return mBaseObjects.Get(i);
    return nullptr;
}

OBL_BaseObject* OBL_DataBase::FindTempBaseObjectByID(int32_t id) const {
    for (uint32_t i = 1; i <= mTempBaseObjects.GetCount(); ++i)
        if (mTempBaseObjects.Get(i)->GetID() == id) return mTempBaseObjects.Get(i);
    return nullptr;
}

// ---------------------------------------------------------------- ids

int32_t OBL_DataBase::NextBaseObjectID() {
    RequireOpenObjectLayer();
    if (mReadOnly) RaiseReadOnly();
    int32_t id = 0;
    {
        FBL_StCritical guard(&mIDLock);
        // The two catalogue tables hold the highest ids.
        if (mLastBaseObjectID >= fbl::kSysItemID - 1) throw xOBL_Exception(fbl::kWrongBaseNumber);
        id = mLastBaseObjectID + 1;
        // Raised before the store: a failed store or flush loses this id,
        // never hands it out twice.
        mLastBaseObjectID = id;
        mSysItem->SetNumValue(mOwnItem, fbl::kPropBaseObjectLastID, id);
    }
    mSysItem->Flush();
    return id;
}

int32_t OBL_DataBase::NextTempBaseObjectID() const {
    int32_t id = -1;
    while (FindTempBaseObjectByID(id)) --id;
    return id;
}

void OBL_DataBase::ComputeLastBaseObjectID() {
    for (uint32_t i = mSystemBaseObjects + 1; i <= mBaseObjects.GetCount(); ++i) {
        int32_t id = mBaseObjects.Get(i)->GetID();
        if (id > mLastBaseObjectID) mLastBaseObjectID = id;
    }
    if (mReadOnly || !mSysItem || !mOwnItem) return;
    mSysItem->SetNumValue(mOwnItem, fbl::kPropBaseObjectLastID, mLastBaseObjectID);
    mSysItem->Flush();
}

OBL_BaseObject* OBL_DataBase::NewBaseObject(const char* name, uint8_t inheritanceType, OBL_BaseObject* parent,
                                            bool temporary) {
    RequireOpenObjectLayer();
    int32_t id = temporary ? NextTempBaseObjectID() : NextBaseObjectID();
    FBL_String text;
    if (name && *name) {
        text = name;
    } else {
        text = "Object ";
        text.AppendLong(id);
    }
    // The constructor registers the object; a failure of Finish deletes it,
    // which takes it out again.
    std::unique_ptr<OBL_BaseObject> object(new OBL_BaseObject(this, text.c_str(), id, parent, inheritanceType));
    object->Finish();
    return object.release();
}

OBL_BaseObject* OBL_DataBase::MakeNewBaseObject(const char* name) {
    RequireOpenObjectLayer();
    if (mReadOnly) RaiseReadOnly();
    std::unique_ptr<OBL_BaseObject> object(NewBaseObject(name, 1, nullptr, false));
    try {
        object->StoreToSysItems();
        object->InitTables();
        mSysItem->Flush();
    } catch (...) {
        // The object's item goes with it: a reopen must not find an object
        // that was never made.
        uint32_t item = object->GetCatalogueItem();
        FBL_DropFailure([&] {
            if (item) mSysItem->DeleteRecordByID(item);
        });
        throw;
    }
    return object.release();
}

void OBL_DataBase::LoadBaseObject(uint32_t item) {
    // An item without its id is what a make cut off before its first
    // flush completed left: no object was made, and it goes.
    if (!mSysItem->FindItem(item, fbl::kPropBaseObjectID)) {
        if (!mReadOnly) mSysItem->DeleteRecordByID(item);
        return;
    }
    FBL_String name = mSysItem->GetItemValue(item, fbl::kPropBaseObjectName);
    int32_t id = ParseSigned(mSysItem->GetItemValue(item, fbl::kPropBaseObjectID));
    FBL_String parentName = mSysItem->GetItemValue(item, fbl::kPropBaseObjectParent);
    int32_t inheritance = ParseSigned(mSysItem->GetItemValue(item, fbl::kPropInheritanceType));
    // An id the counter could hand out again, or one of the catalogue's own:
    // the item is damaged.
    if (id <= 0 || id >= fbl::kSysItemID) FBL_RaiseDamagedFile();
    OBL_BaseObject* parent = nullptr;
    if (parentName.Length() != 0) {
        // Parents are stored before their children (lower RecIDs).
        parent = FindBaseObject(parentName.c_str());
        if (!parent) throw xOBL_Exception(fbl::kExpectedBONotFound);
    }
    std::unique_ptr<OBL_BaseObject> object(new OBL_BaseObject(this, name.c_str(), id, parent,
                                                              static_cast<uint8_t>(inheritance == 2 ? 2 : 1)));
    object->SetCatalogueItem(item);
    object->SetAbstract(ParseSigned(mSysItem->GetItemValue(item, fbl::kPropAbstract)) != 0);
    object->Finish();
    // The fields' reader is the schema's: an object with field items needs
    // it.
    if (!mSysItem->FindItems(item, fbl::kCatalogueField).empty()) object->LoadFromSysItems(mSysItem, item);
    object->InitTables();
    object.release();
}

// ---------------------------------------------------------------- system tables and schema

void OBL_DataBase::RequireOpenObjectLayer() const {
    if (!IsOpen() || !mSysItem) throw xFBL_DatabaseIsNotOpened(fbl::kDatabaseIsNotOpened);
}

void OBL_DataBase::CreateSystemTables(bool create) {
    SetLoadingDataBase(this);
    mSysItem = MakeSysItem(this);
    mSysItemDescription = mSysItem->GetDescriptions();
    if (create) mSysItemDescription->FillDescriptions();
}

void OBL_DataBase::LoadSchema() {
    SetLoadingDataBase(this);
    if (!mSysItem) FBL_RaiseAssertion();
    UpdateReadOnly();
    mOwnItem = mSysItem->FindItem(0, fbl::kKindDatabase);
    if (!mOwnItem && !mReadOnly) {
        // A create cut off before its first flush: the own item is made now,
        // or the id counter would have nowhere to live.
        mOwnItem = mSysItem->AddItem(0, fbl::kKindDatabase);
        mSysItem->Flush();
    }
    if (mOwnItem) {
        if (mSysItem->FindItem(mOwnItem, fbl::kPropDateFormat))
            mDateFormat.mOrder =
                static_cast<uint8_t>(ParseSigned(mSysItem->GetItemValue(mOwnItem, fbl::kPropDateFormat)));
        if (mSysItem->FindItem(mOwnItem, fbl::kPropDateSep))
            mDateFormat.mDateSeparator = mSysItem->GetItemValue(mOwnItem, fbl::kPropDateSep).c_str()[0];
        if (mSysItem->FindItem(mOwnItem, fbl::kPropTimeSep))
            mDateFormat.mTimeSeparator = mSysItem->GetItemValue(mOwnItem, fbl::kPropTimeSep).c_str()[0];
    }
    // A change of key cut off is finished or undone before any key is
    // checked.
    OBL_KeyChange::Settle(this);
    CheckDataKey();
    if (mOwnItem) {
        mLastBaseObjectID = ParseSigned(mSysItem->GetItemValue(mOwnItem, fbl::kPropBaseObjectLastID));
        mLastFieldID = ParseUnsigned(mSysItem->GetItemValue(mOwnItem, fbl::kPropFieldLastID));
        if (mSysItem->FindItem(mOwnItem, fbl::kPropTimeOut))
            mTimeOut = ParseUnsigned(mSysItem->GetItemValue(mOwnItem, fbl::kPropTimeOut));
        for (uint32_t item : mSysItem->FindItems(mOwnItem, fbl::kKindBaseObject)) LoadBaseObject(item);
        // Links: after every base object with its fields (a pointer field's
        // link exists once its owner is loaded).
        for (uint32_t item : mSysItem->FindItems(mOwnItem, fbl::kKindLink)) OBL_LoadLink(this, mSysItem, item);
    }
    // The counter never goes below an id in use (a counter lost with a
    // damaged item, or a file of an older version).
    ComputeLastBaseObjectID();
}

void OBL_DataBase::CheckDataKey() {
    int32_t encrypted = 0;
    ReadOwnNumProperty(fbl::kPropEncrypted, &encrypted);
    uint32_t exampleItem = mOwnItem ? mSysItem->FindItem(mOwnItem, fbl::kPropEncryptedExample) : 0;
    // An encrypted database keeps the check text of its key: without it no
    // key can be told right from wrong, and none is taken.
    if (encrypted != 0 && exampleItem == 0) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    if (!mDataEncryption) {
        // Read without its key, the data would be ciphertext, and a write
        // would store plain text beside it.
        if (encrypted != 0) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
        return;
    }
    if (encrypted == 0) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    FBL_String example = mSysItem->GetValue(exampleItem);
    const char* check = mDataEncryption->GetKeyCheck();
    if (!check || std::strcmp(example.c_str(), check) != 0) throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
}

void OBL_DataBase::StoreSchema() {
    if (!mSysItem) FBL_RaiseAssertion();
    if (mReadOnly) return;
    if (!mOwnItem) mOwnItem = mSysItem->AddItem(0, fbl::kKindDatabase);
    char one[2] = {0, 0};
    mSysItem->SetNumValue(mOwnItem, fbl::kPropDateFormat, static_cast<int32_t>(mDateFormat.mOrder));
    one[0] = mDateFormat.mDateSeparator;
    mSysItem->SetValue(mOwnItem, fbl::kPropDateSep, one);
    one[0] = mDateFormat.mTimeSeparator;
    mSysItem->SetValue(mOwnItem, fbl::kPropTimeSep, one);
    mSysItem->SetNumValue(mOwnItem, fbl::kPropEncrypted, mDataEncryption ? 1 : 0);
    if (mDataEncryption) mSysItem->SetValue(mOwnItem, fbl::kPropEncryptedExample, mDataEncryption->GetKeyCheck());
    mSysItem->SetNumValue(mOwnItem, fbl::kPropStructureEncrypted, mStructEncryption ? 1 : 0);
    mSysItem->SetNumValue(mOwnItem, fbl::kPropBaseObjectLastID, mLastBaseObjectID);
    mSysItem->SetNumValue(mOwnItem, fbl::kPropFieldLastID, mLastFieldID);
    mSysItem->SetNumValue(mOwnItem, fbl::kPropTimeOut, mTimeOut);
    for (uint32_t i = mSystemBaseObjects + 1; i <= mBaseObjects.GetCount(); ++i) {
        OBL_BaseObject* object = mBaseObjects.Get(i);
        if (!object->IsSystemTable()) object->StoreToSysItems();
    }
    // Links: the registered ones (pointer fields store theirs with their
    // field).
    for (OBL_Link* link : std::vector<OBL_Link*>(mLinks)) link->StoreProperties();
    Flush();
}

// ---------------------------------------------------------------- the kernel's catalogue hooks

void OBL_DataBase::StoreOwnProperty(int32_t property, const char* text) {
    // Read-only: the caller keeps the value in memory only.
    if (!mSysItem || !mOwnItem || mReadOnly) return;
    mSysItem->SetValue(mOwnItem, property, text);
}

bool OBL_DataBase::ReadOwnNumProperty(int32_t property, int32_t* value) {
    if (!mSysItem || !mOwnItem) return false;
    uint32_t item = mSysItem->FindItem(mOwnItem, property);
    if (!item) return false;
    *value = ParseSigned(mSysItem->GetValue(item));
    return true;
}

FBL_EncryptionPtr OBL_DataBase::GetCatalogueCipher() {
    return mSysItem ? mSysItem->GetDecryption() : FBL_EncryptionPtr();
}

void OBL_DataBase::RecryptCatalogue(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& encryption,
                                    const FBL_EncryptionPtr& decryption) {
    if (mSysItem) mSysItem->Recrypt(oldCipher, encryption, decryption);
}

void OBL_DataBase::FlushCatalogue() {
    if (mSysItem && !mReadOnly) mSysItem->Flush();
}

// ---------------------------------------------------------------- keys

void OBL_DataBase::ChangeEncryptionKey(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    RequireOpenObjectLayer();
    auto real = [](const FBL_EncryptionKeyPtr& key) {
        return key && key->GetLength() != 0 ? key : FBL_EncryptionKeyPtr();
    };
    const bool encrypted = IsEncrypted();
    FBL_EncryptionPtr oldDecryption = encrypted ? CreateBlowfish(real(oldKey), true) : FBL_EncryptionPtr();
    if (encrypted && (!oldDecryption || !mDataDecryption || !oldDecryption->IsEqual(mDataDecryption)))
        throw xFBL_WrongEncryptionKey(fbl::kWrongEncryptionKey);
    if (mReadOnly) RaiseReadOnly();
    FBL_EncryptionPtr encryption = MakeEncryptedExample(kFBL_CipherBlowfish, real(newKey), false);
    FBL_EncryptionPtr decryption = CreateBlowfish(real(newKey), true);
    const char* check = encryption ? encryption->GetKeyCheck() : nullptr;
    // Every object under the old key and the database's own marks change
    // with one commit (OBL_KeyChange): a change cut off anywhere opens with
    // the old key and the old files, or with the new key and the new ones.
    OBL_KeyChange change(this, encryption, decryption);
    std::vector<OBL_BaseObject*> joined;
    for (uint32_t i = mSystemBaseObjects + 1; i <= mBaseObjects.GetCount(); ++i) {
        OBL_BaseObject* object = mBaseObjects.Get(i);
        if (object->IsSystemTable()) continue;
        if (object->JoinKeyChange(&change, oldDecryption)) joined.push_back(object);
    }
    change.SetMark(mOwnItem, fbl::kPropEncrypted, encryption ? "1" : "0");
    if (check) change.SetMark(mOwnItem, fbl::kPropEncryptedExample, check);
    change.Run();
    for (OBL_BaseObject* object : joined) object->TakeChangedKey(encryption, decryption);
    mDataEncryption = encryption;
    mDataDecryption = decryption;
}

// ---------------------------------------------------------------- maintenance

void OBL_DataBase::RebuildIndexes(bool) {
    RequireOpenObjectLayer();
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) mBaseObjects.Get(i)->RebuildIndexes();
    // The catalogue's look-ups follow its rows again.
    mSysItemDescription->LoadDescriptionMap();
    mSysItem->LoadItemMap();
}

void OBL_DataBase::Defragment(bool flag) {
    DefragmentIndexes(flag);
    CompactAndTrim();
}

void OBL_DataBase::DefragmentIndexes(bool) {
    RequireOpenObjectLayer();
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i) mBaseObjects.Get(i)->DefragmentIndexes();
}

bool OBL_DataBase::Diagnose(FBL_String* report, bool verbose) {
    RequireOpenObjectLayer();
    bool passed = true;
    for (uint32_t i = 1; i <= mBaseObjects.GetCount(); ++i)
        if (!mBaseObjects.Get(i)->Diagnose(report, verbose)) passed = false;
    if (!DiagnoseCatalogue(report, verbose)) passed = false;
    return passed;
}

bool OBL_DataBase::DiagnoseCatalogue(FBL_String* report, bool verbose) {
    bool passed = true;
    auto problem = [&](const char* text) {
        passed = false;
        if (verbose && report) report->Append(text);
    };
    char text[160];
    if (uint32_t missing = mSysItemDescription->CountMissingDescriptions()) {
        std::snprintf(text, sizeof text, "Catalogue: %lu description rows are missing.\n",
                      static_cast<unsigned long>(missing));
        problem(text);
    }
    if (uint32_t damaged = mSysItem->CountDamagedItems()) {
        std::snprintf(text, sizeof text, "Catalogue: %lu items name no description row or no live parent.\n",
                      static_cast<unsigned long>(damaged));
        problem(text);
    }
    if (!mOwnItem) problem("Catalogue: the database's own item is missing.\n");
    int32_t encrypted = 0;
    if (ReadOwnNumProperty(fbl::kPropEncrypted, &encrypted) && encrypted != 0 &&
        !mSysItem->FindItem(mOwnItem, fbl::kPropEncryptedExample))
        problem("Catalogue: \"Encrypted\" is set without \"EncryptedExample\": no key can be checked.\n");
    if (verbose && report && !passed) report->Append("\n");
    return passed;
}

void OBL_DataBase::Dump(const FBL_FileSpec& location, int32_t kind) {
    RequireOpenObjectLayer();
    if (kind != fbl::kDumpSQL && kind != fbl::kDumpXML) throw xFBL_Exception(fbl::kInternalError, "Unknown dump kind");
    // The dump file replaces what stands under its name: never one of the
    // database's own files.
    FBL_PlatformFile target(location);
    const std::string path = target.GetPath().c_str();
    for (FBL_DataFile* file : {mDescriptionFile, mDataFile, mIndexFile, mBLOBFile, mTempFile})
        if (file && path == file->GetPath().c_str())
            throw xFBL_Exception(kFBL_DuplicateFileName, "The dump file is a file of the database");
    std::unique_ptr<OBL_Dump> dump(MakeDump(location, kind));
    if (!dump) throw xFBL_Exception(fbl::kInternalError, "Unknown dump kind");
    dump->DumpDatabase(this);
}

void OBL_DataBase::LoadDump(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind) {
    if (kind != fbl::kDumpXML) throw xFBL_Exception(fbl::kInternalError, "Unknown dump kind (only XML dumps are read)");
    std::unique_ptr<OBL_DumpParser> parser(MakeDumpParser(dump, database, kind));
    parser->Load(this);
}
