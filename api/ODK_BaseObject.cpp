#include "api/ODK_BaseObject.h"

#include <algorithm>
#include <memory>
#include <string>

#include "api/API_Registry.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldFactory.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/ODK_Picture.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Language.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_FieldFactory.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SortItem.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_ObjectPTR.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"

namespace {

constexpr uint32_t kMaxBaseObjectName = 255;

FBL_String CutName(const char* name) {
    if (!name) return FBL_String();
    const std::string whole(name);
    return FBL_String(whole.substr(0, kMaxBaseObjectName).c_str());
}

FBL_Language* LanguageOf(const char* name) { return name && *name ? FindLanguage(name) : nullptr; }

const char* LanguageName(const FBL_Language* language) { return language ? language->GetName().c_str() : nullptr; }

// The name a wrapper keeps of an engine name: its first limit characters.
// An object found again by its id or item is taken only when the wrapper's
// name is still that, so that an identity remembered from another file
// never binds a wrapper to an unrelated object.
bool KeepsName(const char* engineName, const char* kept, uint32_t limit) {
    std::string cut(engineName ? engineName : "");
    if (cut.size() > limit) cut.resize(limit);
    return CompareNoCase(cut.c_str(), kept ? kept : "") == 0;
}

} // namespace

ODK_BaseObject::ODK_BaseObject(const char* name) : mName(CutName(name)) {
    if (!CurrentDataBase) throw xFBL_Exception(fbl::kAssertionNull);
    mDataBase = CurrentDataBase;
    API_Registry::Instance().Register(ApiKind::kBaseObject, this);
    mDataBase->AddBaseObject(this);
    CurrentBaseObject = this;
    FBL_CleanUpOnFailure(
        [&] {
            ODK_Field* recID = MakeFieldByType("RecID", fbl::kTypeULong);
            mRecIDField = dynamic_cast<ODK_ULong*>(recID);
            if (!mRecIDField) throw xFBL_Exception(fbl::kAssertionNull);
            mRecIDBase = recID;
        },
        [&] {
            // Each field leaves the list (and a pointer field the link list)
            // from its own destructor.
            DeleteFields();
            mDataBase->RemoveBaseObjectWrapper(this);
            API_Registry::Instance().Unregister(this);
            if (CurrentBaseObject == this) CurrentBaseObject = nullptr;
        });
}

ODK_BaseObject::~ODK_BaseObject() {
    if (mClientRef) {
        *mClientRef = nullptr;
        mClientRef = nullptr;
    }
    if (mOnRelease) mOnRelease(this);
    mClientData = 0;
    // Each field takes itself out of the list (and a pointer field out of
    // the link lists) from its destructor, the owner still known to it.
    // Fields that are members of a derived class are gone already.
    DeleteFields();
    // Pointer fields of other base objects that start or end here forget
    // this object: a target deleted first never leaves a link pointing at it.
    for (ODK_Link* link : std::vector<ODK_Link*>(mLinks)) link->ForgetObject(this);
    mLinks.clear();
    mChildren.clear();
    if (mDataBase) mDataBase->RemoveBaseObjectWrapper(this);
    if (CurrentBaseObject == this) CurrentBaseObject = nullptr;
    API_Registry::Instance().Unregister(this);
}

void ODK_BaseObject::DeleteFields() {
    while (!mFields.empty()) {
        ODK_Field* field = mFields.back();
        // A field that does not know this object as its owner would not
        // leave the list by itself.
        if (field->GetOwner() != this) mFields.pop_back();
        delete field;
    }
}

// ---------------------------------------------------------------- binding

OBL_BaseObject* ODK_BaseObject::RequireBound() const {
    if (!mBaseObject) {
        const std::string text = std::string("the base object \"") + mName.c_str() + "\" is not bound: its database is not open";
        throw xFBL_Exception(fbl::kDatabaseIsNotOpened, text.c_str());
    }
    return mBaseObject;
}

void ODK_BaseObject::Bind(OBL_BaseObject* object) {
    mBaseObject = object;
    if (!object) return;
    mEngineID = object->GetID();
    if (mRecIDField) mRecIDField->BindEngineField(object->FindField("RecID"));
}

void ODK_BaseObject::Unbind() {
    mBaseObject = nullptr;
    for (ODK_Field* field : mFields) field->BindEngineField(nullptr);
}

void ODK_BaseObject::Rebind(OBL_DataBase* db) {
    OBL_BaseObject* object = mEngineID ? db->FindBaseObjectByID(mEngineID) : nullptr;
    if (object && !KeepsName(object->GetName(), mName.c_str(), kMaxBaseObjectName)) object = nullptr;
    if (!object) object = db->FindBaseObject(mName.c_str());
    if (!object || object->IsSystemTable() || object->IsTemporary()) {
        const std::string text = std::string("the base object \"") + mName.c_str() + "\" is not in the database";
        throw xFBL_Exception(fbl::kExpectedBONotFound, text.c_str());
    }
    Bind(object);
    const uint32_t count = object->GetFieldCount();
    for (uint32_t i = 1; i < std::max<uint32_t>(count + 1, GetFieldListCount()); ++i) {
        ODK_Field* field = GetFieldAt(i);
        FBL_BaseField* engine = nullptr;
        if (field && i <= count) {
            if (uint32_t item = ItemOf(field)) {
                for (uint32_t j = 1; j <= count && !engine; ++j) {
                    FBL_BaseField* candidate = object->GetField(j);
                    if (candidate->GetCatalogueItem() == item &&
                        KeepsName(candidate->GetName().c_str(), field->GetNameText(), ODK_Field::kMaxNameLength))
                        engine = candidate;
                }
            }
            if (!engine) {
                engine = object->FindField(field->GetNameText());
                if (engine && CompareNoCase(field->GetNameText(), "RecID") == 0) engine = nullptr;
            }
        }
        if (!engine) {
            const std::string text = std::string("the field \"") + (field ? field->GetNameText() : object->GetField(i)->GetName().c_str()) +
                                     "\" of \"" + mName.c_str() + "\" is not declared or not stored";
            throw xFBL_Exception(fbl::kExpectedFieldNotFound, text.c_str());
        }
        BindField(field, engine);
    }
}

void ODK_BaseObject::BindField(ODK_Field* field, FBL_BaseField* engine) {
    field->BindEngineField(engine);
    // The item of this binding only (0 for a field not stored yet, which
    // binds by name at the next open): never one of another file.
    const uint32_t item = engine ? engine->GetCatalogueItem() : 0;
    mFieldItems.erase(std::remove_if(mFieldItems.begin(), mFieldItems.end(),
                                     [&](const auto& entry) { return entry.first == field; }),
                      mFieldItems.end());
    if (item) mFieldItems.emplace_back(field, item);
}

uint32_t ODK_BaseObject::ItemOf(const ODK_Field* field) const {
    for (const auto& entry : mFieldItems)
        if (entry.first == field) return entry.second;
    return 0;
}

ODK_Field* ODK_BaseObject::FieldOfEngine(const FBL_BaseField* field) const {
    for (ODK_Field* f : mFields)
        if (f->GetEngineField() == field) return f;
    return nullptr;
}

// ---------------------------------------------------------------- the lists

void ODK_BaseObject::AppendField(ODK_Field* field) {
    if (field && std::find(mFields.begin(), mFields.end(), field) == mFields.end()) mFields.push_back(field);
}

void ODK_BaseObject::DetachField(ODK_Field* field) {
    auto found = std::find(mFields.begin(), mFields.end(), field);
    if (found != mFields.end()) mFields.erase(found);
    mFieldItems.erase(std::remove_if(mFieldItems.begin(), mFieldItems.end(),
                                     [&](const auto& entry) { return entry.first == field; }),
                      mFieldItems.end());
    // Compared as the field it was made (the ULong part of a field being
    // destroyed cannot be converted any more).
    if (field && field == mRecIDBase) {
        mRecIDField = nullptr;
        mRecIDBase = nullptr;
    }
}

void ODK_BaseObject::AddLink(ODK_Link* link) {
    if (link && std::find(mLinks.begin(), mLinks.end(), link) == mLinks.end()) mLinks.push_back(link);
}

void ODK_BaseObject::RemoveLink(ODK_Link* link) {
    auto found = std::find(mLinks.begin(), mLinks.end(), link);
    if (found != mLinks.end()) mLinks.erase(found);
}

void ODK_BaseObject::MoveField(ODK_Field* field, uint32_t position) {
    auto found = std::find(mFields.begin(), mFields.end(), field);
    if (found == mFields.end()) return;
    const uint32_t from = static_cast<uint32_t>(found - mFields.begin());
    if (from == position) return;
    mFields.erase(found);
    position = std::min<uint32_t>(position, static_cast<uint32_t>(mFields.size()));
    mFields.insert(mFields.begin() + position, field);
}

// ---------------------------------------------------------------- fields

void ODK_BaseObject::SetName(const char* name) {
    if (mBaseObject) mBaseObject->SetName(name);
    mName = CutName(name);
}

uint16_t ODK_BaseObject::GetFieldCount() const { return mBaseObject ? mBaseObject->GetFieldCount() : 0; }

ODK_Field* ODK_BaseObject::FindField(const char* name) const {
    if (!name) return nullptr;
    for (ODK_Field* field : mFields)
        if (CompareNoCase(field->GetNameText(), name) == 0) return field;
    return nullptr;
}

ODK_Field* ODK_BaseObject::GetField(uint32_t index) const {
    return index >= 1 && index < mFields.size() ? mFields[index] : nullptr;
}

uint32_t ODK_BaseObject::GetFieldIndex(const ODK_Field* field) const {
    auto found = std::find(mFields.begin(), mFields.end(), field);
    return found == mFields.end() ? 0 : static_cast<uint32_t>(found - mFields.begin());
}

ODK_Field* ODK_BaseObject::MakeFieldByType(const char* name, uint8_t type) { return SwitchOnFieldType(name, type); }

ODK_Field* ODK_BaseObject::MakeApiField(FBL_BaseField* engine, bool forCursor) {
    ODK_Field* field = MakeFieldByType(engine->GetName().c_str(), engine->GetType());
    if (!field) throw xFBL_Exception(fbl::kAssertionNull);
    // The type's settings are copied while the field is still unbound, so
    // that they only become its declared ones (bound, a setter would store
    // them into the engine field).
    FBL_CleanUpOnFailure(
        [&] {
            switch (engine->GetType()) {
            case fbl::kTypeString:
            case fbl::kTypeVarChar:
                if (auto* s = dynamic_cast<ODK_String*>(field)) {
                    s->SetMaxLength(static_cast<uint16_t>(engine->GetMaxTextLength()));
                    if (auto* e = dynamic_cast<BF_STRING*>(engine)) s->SetLanguage(LanguageName(e->GetLanguage()), false);
                }
                break;
            case fbl::kTypeFixedBinary:
                if (auto* b = dynamic_cast<ODK_FixedBinary*>(field))
                    b->SetMaxLength(static_cast<uint16_t>(engine->GetMaxTextLength()));
                break;
            case fbl::kTypeVarBinary:
                if (auto* b = dynamic_cast<ODK_VarBinary*>(field))
                    b->SetMaxLength(static_cast<uint16_t>(engine->GetMaxTextLength()));
                break;
            case fbl::kTypeText:
                if (auto* t = dynamic_cast<ODK_Text*>(field))
                    if (auto* e = dynamic_cast<BF_TEXT*>(engine)) t->SetLanguage(LanguageName(e->GetLanguage()), false);
                break;
            case fbl::kTypeObjectPtr:
                if (auto* p = dynamic_cast<ODK_ObjectPtr*>(field)) {
                    auto* e = dynamic_cast<F_ObjectPTR*>(engine);
                    auto* target = e ? dynamic_cast<OBL_BaseObject*>(e->GetTarget()) : nullptr;
                    ODK_BaseObject* wrapper = target && mDataBase ? mDataBase->FindWrapper(target) : nullptr;
                    if (forCursor) {
                        p->SetTargetDirect(wrapper);
                    } else if (wrapper) {
                        p->SetTarget(wrapper, false);
                    }
                    if (e) p->SetDeletionControl(e->GetDeletionControl(), false);
                }
                break;
            default:
                break;
            }
            field->SetDeclaredFlags(engine->GetFlags());
        },
        [&] { delete field; });
    BindField(field, engine);
    return field;
}

ODK_Field* ODK_BaseObject::WrapField(FBL_BaseField* engine) {
    if (!engine) return nullptr;
    CurrentBaseObject = this;
    ODK_Field* field = MakeApiField(engine, false);
    if (mBaseObject) {
        for (uint32_t i = 1; i <= mBaseObject->GetFieldCount(); ++i)
            if (mBaseObject->GetField(i) == engine) {
                MoveField(field, i);
                break;
            }
    }
    return field;
}

ODK_Field* ODK_BaseObject::WrapFieldForCursor(FBL_BaseField* engine) {
    if (!engine) return nullptr;
    CurrentBaseObject = nullptr;
    CurrentDataBase = mDataBase;
    ODK_Field* field = MakeApiField(engine, true);
    field->SetOwner(this);
    return field;
}

void ODK_BaseObject::SyncFields() {
    if (!mBaseObject) return;
    const uint32_t count = mBaseObject->GetFieldCount();
    if (GetFieldListCount() >= count + 1 && GetFieldListCount() > 0) {
        bool all = true;
        for (uint32_t i = 1; i <= count && all; ++i) all = FieldOfEngine(mBaseObject->GetField(i)) != nullptr;
        if (all) return;
    }
    for (uint32_t i = 1; i <= count; ++i) {
        FBL_BaseField* engine = mBaseObject->GetField(i);
        if (!FieldOfEngine(engine)) WrapField(engine);
    }
}

void ODK_BaseObject::CreateEngineFields() {
    OBL_BaseObject* object = RequireBound();
    OBL_DataBase* db = object->GetOBLDataBase();
    OBL_DataBase* loading = OBL_DataBase::GetLoadingDataBase();
    OBL_DataBase::SetLoadingDataBase(db);
    FBL_CleanUpOnFailure(
        [&] {
            if (!object->GetOwnTable()) throw xFBL_Exception(fbl::kAssertionNull);
            for (uint32_t i = 1; i < GetFieldListCount(); ++i) {
                ODK_Field* field = GetFieldAt(i);
                std::unique_ptr<FBL_BaseField> engine(
                    OBL_FieldFactory::CreateFieldByType(field->GetNameText(), field->GetType()));
                if (!engine) throw xFBL_Exception(fbl::kAssertionNull);
                field->BindEngineField(engine.get());
                FBL_CleanUpOnFailure(
                    [&] {
                        engine->SetFlags(field->GetFlags(), false);
                        if (const char* method = field->GetDeclaredMethodText()) engine->SetMethod(method, true, false);
                        field->ApplySettings();
                    },
                    [&] { field->BindEngineField(nullptr); });
                object->AttachField(engine.get());
                BindField(field, engine.release());
            }
        },
        [&] { OBL_DataBase::SetLoadingDataBase(loading); });
    OBL_DataBase::SetLoadingDataBase(loading);
}

ODK_Field* ODK_BaseObject::AddField(const char* name, uint8_t type, uintptr_t parameter, uintptr_t extra,
                                    const char* method) {
    CurrentBaseObject = this;
    OBL_BaseObject* object = RequireBound();
    if (type == fbl::kTypeObjectPtr) {
        auto* target = reinterpret_cast<ODK_BaseObject*>(parameter);
        parameter = reinterpret_cast<uintptr_t>(target ? target->GetBaseObject() : nullptr);
    }
    return WrapField(object->AddField(name, type, parameter, extra, method));
}

void ODK_BaseObject::RemoveField(ODK_Field* field) {
    OBL_BaseObject* object = RequireBound();
    if (!field || field == mRecIDBase || GetFieldIndex(field) == 0) return;
    FBL_BaseField* engine = &field->RequireEngineField();
    // The database's cursors read the table's fields: they end first.
    if (mDataBase) mDataBase->DeleteCursors();
    object->RemoveField(engine);
    // A field the engine kept (one of another level) keeps its API field.
    for (uint32_t i = 1; i <= object->GetFieldCount(); ++i)
        if (object->GetField(i) == engine) return;
    delete field;
}

ODK_Field* ODK_BaseObject::ChangeFieldType(ODK_Field* field, uint8_t type, uint32_t parameter) {
    OBL_BaseObject* object = RequireBound();
    if (!field || GetFieldIndex(field) == 0) return nullptr;
    FBL_BaseField* engine = &field->RequireEngineField();
    // The database's cursors read the table's fields: they end first.
    if (mDataBase) mDataBase->DeleteCursors();
    FBL_BaseField* changed = object->ChangeFieldType(engine, type, parameter);
    // No new engine field: the client's field stays, as the engine's does.
    if (!changed) return nullptr;
    if (changed == engine) return field;
    const uint32_t position = GetFieldIndex(field);
    delete field;
    ODK_Field* made = WrapField(changed);
    MoveField(made, position);
    return made;
}

// The typed adders: AddField with the type's parameters, the result cast to
// its class.
ODK_Boolean* ODK_BaseObject::AddBooleanField(const char* name, const char* method) {
    return dynamic_cast<ODK_Boolean*>(AddField(name, fbl::kTypeBoolean, 0, 0, method));
}
ODK_Byte* ODK_BaseObject::AddByteField(const char* name, const char* method) {
    return dynamic_cast<ODK_Byte*>(AddField(name, fbl::kTypeByte, 0, 0, method));
}
ODK_Short* ODK_BaseObject::AddShortField(const char* name, const char* method) {
    return dynamic_cast<ODK_Short*>(AddField(name, fbl::kTypeShort, 0, 0, method));
}
ODK_UShort* ODK_BaseObject::AddUShortField(const char* name, const char* method) {
    return dynamic_cast<ODK_UShort*>(AddField(name, fbl::kTypeUShort, 0, 0, method));
}
ODK_Medium* ODK_BaseObject::AddMediumField(const char* name, const char* method) {
    return dynamic_cast<ODK_Medium*>(AddField(name, fbl::kTypeMedium, 0, 0, method));
}
ODK_UMedium* ODK_BaseObject::AddUMediumField(const char* name, const char* method) {
    return dynamic_cast<ODK_UMedium*>(AddField(name, fbl::kTypeUMedium, 0, 0, method));
}
ODK_Long* ODK_BaseObject::AddLongField(const char* name, const char* method) {
    return dynamic_cast<ODK_Long*>(AddField(name, fbl::kTypeLong, 0, 0, method));
}
ODK_ULong* ODK_BaseObject::AddULongField(const char* name, const char* method) {
    return dynamic_cast<ODK_ULong*>(AddField(name, fbl::kTypeULong, 0, 0, method));
}
ODK_LLong* ODK_BaseObject::AddLLongField(const char* name, const char* method) {
    return dynamic_cast<ODK_LLong*>(AddField(name, fbl::kTypeLLong, 0, 0, method));
}
ODK_ULLong* ODK_BaseObject::AddULLongField(const char* name, const char* method) {
    return dynamic_cast<ODK_ULLong*>(AddField(name, fbl::kTypeULLong, 0, 0, method));
}
ODK_Float* ODK_BaseObject::AddFloatField(const char* name, const char* method) {
    return dynamic_cast<ODK_Float*>(AddField(name, fbl::kTypeFloat, 0, 0, method));
}
ODK_Double* ODK_BaseObject::AddDoubleField(const char* name, const char* method) {
    return dynamic_cast<ODK_Double*>(AddField(name, fbl::kTypeDouble, 0, 0, method));
}
ODK_Date* ODK_BaseObject::AddDateField(const char* name, const char* method) {
    return dynamic_cast<ODK_Date*>(AddField(name, fbl::kTypeDate, 0, 0, method));
}
ODK_Time* ODK_BaseObject::AddTimeField(const char* name, const char* method) {
    return dynamic_cast<ODK_Time*>(AddField(name, fbl::kTypeTime, 0, 0, method));
}
ODK_DateTime* ODK_BaseObject::AddDateTimeField(const char* name, const char* method) {
    return dynamic_cast<ODK_DateTime*>(AddField(name, fbl::kTypeDateTime, 0, 0, method));
}
ODK_String* ODK_BaseObject::AddStringField(const char* name, uint16_t maxLength, const char* language,
                                           const char* method) {
    return dynamic_cast<ODK_String*>(AddField(name, fbl::kTypeString, maxLength,
                                              reinterpret_cast<uintptr_t>(LanguageOf(language)), method));
}
ODK_VarChar* ODK_BaseObject::AddVarCharField(const char* name, uint16_t maxLength, const char* language,
                                             const char* method) {
    return dynamic_cast<ODK_VarChar*>(AddField(name, fbl::kTypeVarChar, maxLength,
                                               reinterpret_cast<uintptr_t>(LanguageOf(language)), method));
}
ODK_FixedBinary* ODK_BaseObject::AddFixedBinaryField(const char* name, uint16_t length, const char* method) {
    return dynamic_cast<ODK_FixedBinary*>(AddField(name, fbl::kTypeFixedBinary, length, 0, method));
}
ODK_VarBinary* ODK_BaseObject::AddVarBinaryField(const char* name, uint16_t maxLength, const char* method) {
    return dynamic_cast<ODK_VarBinary*>(AddField(name, fbl::kTypeVarBinary, maxLength, 0, method));
}
ODK_BLOB* ODK_BaseObject::AddBLOBField(const char* name, uint32_t segmentSize) {
    return dynamic_cast<ODK_BLOB*>(AddField(name, fbl::kTypeBLOB, segmentSize, 0, nullptr));
}
ODK_Text* ODK_BaseObject::AddTextField(const char* name, uint32_t segmentSize, const char* language,
                                       const char* method) {
    return dynamic_cast<ODK_Text*>(AddField(name, fbl::kTypeText, segmentSize,
                                            reinterpret_cast<uintptr_t>(LanguageOf(language)), method));
}
ODK_Picture* ODK_BaseObject::AddPictureField(const char* name, uint32_t segmentSize) {
    return dynamic_cast<ODK_Picture*>(AddField(name, fbl::kTypePicture, segmentSize, 0, nullptr));
}
ODK_ObjectPtr* ODK_BaseObject::AddObjectPtrField(const char* name, ODK_BaseObject* target, uint8_t deletionControl) {
    return dynamic_cast<ODK_ObjectPtr*>(
        AddField(name, fbl::kTypeObjectPtr, reinterpret_cast<uintptr_t>(target), deletionControl, nullptr));
}

// ---------------------------------------------------------------- records

uint32_t ODK_BaseObject::GetRecordCount() const { return mBaseObject ? mBaseObject->GetRecordCount() : 0; }

uint32_t ODK_BaseObject::GetMaxRecID() const {
    return mBaseObject && mBaseObject->GetOwnTable() ? mBaseObject->GetOwnTable()->GetMaxRecordID() : 0;
}

void ODK_BaseObject::SetBlank() { RequireBound()->SetBlank(); }

uint32_t ODK_BaseObject::AddRecord() { return RequireBound()->AddRecord(); }

void ODK_BaseObject::UpdateRecord() { RequireBound()->UpdateRecord(); }

bool ODK_BaseObject::DeleteRecord() { return RequireBound()->DeleteRecord(); }

void ODK_BaseObject::DeleteAllRecords() { RequireBound()->DeleteAllRecords(); }

void ODK_BaseObject::DeleteRecords(FBL_Set* set) { RequireBound()->DeleteRecords(set); }

bool ODK_BaseObject::FirstRecord() { return mBaseObject && mBaseObject->FirstRecord() != 0; }

bool ODK_BaseObject::LastRecord() { return mBaseObject && mBaseObject->LastRecord() != 0; }

bool ODK_BaseObject::NextRecord() { return mBaseObject && mBaseObject->NextRecord() != 0; }

bool ODK_BaseObject::PriorRecord() { return mBaseObject && mBaseObject->PriorRecord() != 0; }

uint32_t ODK_BaseObject::GetCurrentRecID() const { return mBaseObject ? mBaseObject->GetCurrentRecord() : 0; }

bool ODK_BaseObject::GoToRecord(uint32_t recID) { return RequireBound()->GoToRecord(recID); }

bool ODK_BaseObject::IsRecordAlive(uint32_t recID) const {
    if (recID == 0 || !mBaseObject || !mBaseObject->GetOwnTable()) return false;
    FBL_DataBaseFile* live = mBaseObject->GetOwnTable()->GetRecordFile();
    if (!live) return false;
    if (uint64_t{recID} > uint64_t{live->GetAreaBytes()} * 8) return false;
    return live->TestBit(recID);
}

bool ODK_BaseObject::LockRecord(uint32_t recID) { return RequireBound()->GetOwnTable()->LockRecord(recID); }

void ODK_BaseObject::UnlockRecord(uint32_t recID) { RequireBound()->GetOwnTable()->UnlockRecord(recID); }

uint32_t ODK_BaseObject::GetRecordLockOwner(uint32_t recID) {
    return mBaseObject && mBaseObject->GetOwnTable() ? mBaseObject->GetOwnTable()->GetRecordLockOwner(recID) : 0;
}

FBL_BitSet* ODK_BaseObject::GetAllRecords() { return RequireBound()->GetAllRecords(); }

FBL_BitSet* ODK_BaseObject::MakeEmptySet() { return RequireBound()->GetOwnTable()->MakeEmptySet(); }

void ODK_BaseObject::Flush() { RequireBound()->Flush(); }

// ---------------------------------------------------------------- searching and sorting

namespace {

// The engine field of a search pair: 308 for none or an unbound field (a
// field of a linked base object is the engine's to map).
FBL_BaseField* PairField(const ODK_Field* field) {
    FBL_BaseField* engine = field ? field->GetEngineField() : nullptr;
    if (!engine) throw xFBL_Exception(fbl::kAssertionNull);
    return engine;
}

// The engine field of a sort key, which must be of the object's chain: 308
// for none, an unbound field or a field of another base object.
FBL_BaseField* KeyField(OBL_BaseObject* object, const ODK_Field* field) {
    FBL_BaseField* engine = PairField(field);
    if (!object->TableOf(engine)) throw xFBL_Exception(fbl::kAssertionNull);
    return engine;
}

} // namespace

FBL_BitSet* ODK_BaseObject::Find(ODK_FindRequest* request) {
    OBL_BaseObject* object = RequireBound();
    if (!request || request->GetGroupCount() == 0) return nullptr;
    OBL_SearchSet search(object);
    OBL_SearchGroup* group = search.GetFirstGroup();
    const uint16_t count = request->GetGroupCount();
    for (uint16_t g = 1; g <= count; ++g) {
        const ODK_FindGroup* pairs = request->GetGroup(g);
        for (uint32_t i = 0; i < pairs->GetCount(); ++i) {
            const ODK_FindPair& pair = pairs->GetPair(i);
            group->AddFieldValue(PairField(pair.field), pair.value.c_str());
        }
        if (g < count) {
            auto* next = new OBL_SearchGroup;
            search.AddCondition(next);
            group = next;
        }
    }
    return object->Find(&search);
}

FBL_ArraySet* ODK_BaseObject::Sort(FBL_Set* set, ODK_Field* field, bool ascending) {
    ODK_SortList list{ODK_SortEntry{field, uint8_t(ascending ? 1 : 0)}};
    return SortByFields(set, list);
}

FBL_ArraySet* ODK_BaseObject::SortByFields(FBL_Set* set, const ODK_SortList& list) {
    // The set is the sort's from the call on, also when a key is refused.
    std::unique_ptr<FBL_Set> taken(set);
    OBL_BaseObject* object = RequireBound();
    OBL_SortOrder order;
    for (const ODK_SortEntry& entry : list)
        order.Append(new OBL_SortItem(0, entry.ascending != 0, KeyField(object, entry.field), 0));
    return object->SortRecords(taken.release(), &order);
}

// ---------------------------------------------------------------- the rest

bool ODK_BaseObject::IsValidReference(const void* pointer) {
    if (!pointer || !OpenDataBaseList) return false;
    for (uint32_t i = 1; i <= OpenDataBaseList->GetCount(); ++i) {
        const ODK_DataBase* db = OpenDataBaseList->Get(i);
        for (uint32_t j = 1; j <= db->GetBaseObjectWrapperCount(); ++j)
            if (db->GetBaseObjectWrapper(j) == pointer) return true;
    }
    return false;
}

void ODK_BaseObject::SetEncryption(const FBL_EncryptionKeyPtr& key) {
    if (mBaseObject) mBaseObject->CheckEncryptionKey(key);
}

void ODK_BaseObject::ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) {
    if (mBaseObject) mBaseObject->Encrypt(oldKey, newKey);
}
