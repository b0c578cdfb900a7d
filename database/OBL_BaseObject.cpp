// Not built yet: every operation raises until the bodies land.
#include "database/OBL_BaseObject.h"

#include "core/FBL_Exception.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SearchSet.h"
#include "database/OBL_SortItem.h"

namespace {
[[noreturn]] void NotBuilt(const char* what) { throw xOBL_Exception(fbl::kOBLInternalError, what); }
} // namespace

OBL_BaseObject::OBL_BaseObject(OBL_DataBase* db, const char* name, int32_t id, OBL_BaseObject* parent,
                               uint8_t inheritanceType, bool systemTable)
    : mName(name), mSystemTable(systemTable ? 1 : 0), mParent(parent), mInheritanceType(inheritanceType),
      mOBLDataBase(db) {
    mID = id;
}
OBL_BaseObject::OBL_BaseObject() : mSystemTable(0), mParent(nullptr), mInheritanceType(0), mOBLDataBase(nullptr) {}
OBL_BaseObject::~OBL_BaseObject() = default;
uint16_t OBL_BaseObject::GetFieldCount(int32_t) const { NotBuilt("base object: not built yet"); }
FBL_FieldArray* OBL_BaseObject::GetFields(int32_t) const { NotBuilt("base object: not built yet"); }
FBL_BaseField* OBL_BaseObject::GetField(uint32_t) const { NotBuilt("base object: not built yet"); }
FBL_BaseField* OBL_BaseObject::FindField(const char*) const { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::AddRecord() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::UpdateRecord() { NotBuilt("base object: not built yet"); }
bool OBL_BaseObject::DeleteRecord() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::RebuildIndexes() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::DefragmentIndexes() { NotBuilt("base object: not built yet"); }
bool OBL_BaseObject::Diagnose(FBL_String*, bool) { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::LoadFromSysItems(OBL_SysItem*, uint32_t) { NotBuilt("base object schema: not built yet"); }
uint32_t OBL_BaseObject::StoreToSysItems() { NotBuilt("base object schema: not built yet"); }
void OBL_BaseObject::WriteStructure(FBL_FileStream*) { NotBuilt("base object structure: not built yet"); }
void OBL_BaseObject::ReadStructure(FBL_FileStream*) { NotBuilt("base object structure: not built yet"); }
bool OBL_BaseObject::IsEncrypted() { return mEncryption.get() != nullptr; }
void OBL_BaseObject::CheckEncryptionKey(const FBL_EncryptionKeyPtr&) { NotBuilt("base object keys: not built yet"); }
void OBL_BaseObject::Encrypt(const FBL_EncryptionKeyPtr&, const FBL_EncryptionKeyPtr&) {
    NotBuilt("base object keys: not built yet");
}
void OBL_BaseObject::SetEncryptionKey(const FBL_EncryptionPtr&, const FBL_EncryptionPtr&) {
    NotBuilt("base object keys: not built yet");
}
void OBL_BaseObject::ChangeEncryption(const FBL_EncryptionPtr&, const FBL_EncryptionPtr&, const FBL_EncryptionPtr&) {
    NotBuilt("base object keys: not built yet");
}
void OBL_BaseObject::InheritDatabaseKey() { NotBuilt("base object keys: not built yet"); }
void OBL_BaseObject::Finish() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::AttachField(FBL_BaseField*) { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::InitTables() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::UpdateFieldList() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::DeleteAllRecords() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::DeleteRecords(FBL_BitSet*) { NotBuilt("record deletion task: not built yet"); }
void OBL_BaseObject::DeleteRecordByID(uint32_t) { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::FirstRecord() { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::LastRecord() { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::NextRecord() { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::PriorRecord() { NotBuilt("base object: not built yet"); }
bool OBL_BaseObject::GoToRecord(uint32_t) { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::GetCurrentRecord() const { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::GetRecordCount() const { NotBuilt("base object: not built yet"); }
FBL_BitSet* OBL_BaseObject::GetAllRecords() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::SetBlank() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::Flush() { NotBuilt("base object: not built yet"); }
FBL_BitSet* OBL_BaseObject::SelectByCondition(const FBL_ConditionTree*) { NotBuilt("base object: not built yet"); }
FBL_BitSet* OBL_BaseObject::GetChainRecord(FBL_BitSet*, OBL_ObjectTable*) { NotBuilt("base object: not built yet"); }
FBL_BitSet* OBL_BaseObject::Find(OBL_SearchSet*) { NotBuilt("search: not built yet"); }
FBL_ArraySet* OBL_BaseObject::SortRecords(FBL_Set*, OBL_SortOrder*, uint16_t*, FBL_BitSet**, uint16_t,
                                          FBL_BitSet**) {
    NotBuilt("sort: not built yet");
}
void OBL_BaseObject::Remove() { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::MarkDependentMethodFields(FBL_BaseField*) { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::CountLinksTo(OBL_BaseObject*) { NotBuilt("base object: not built yet"); }
OBL_Link* OBL_BaseObject::GetLinkTo(OBL_BaseObject*, uint32_t) { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::AddLink(OBL_Link*) { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::RemoveLink(OBL_Link*) { NotBuilt("base object: not built yet"); }
void OBL_BaseObject::SetName(const char*) { NotBuilt("base object: not built yet"); }
uint32_t OBL_BaseObject::LevelOf(const OBL_ObjectTable*) const { NotBuilt("base object: not built yet"); }
OBL_ObjectTable* OBL_BaseObject::TableOf(const FBL_BaseField*) const { NotBuilt("base object: not built yet"); }
bool OBL_BaseObject::IsReadOnly() const { NotBuilt("base object: not built yet"); }
uint64_t OBL_BaseObject::DefaultRecordFileID() const { NotBuilt("base object: not built yet"); }
OBL_BaseObject* OBL_BaseObject::CurrentBaseObject() { return nullptr; }
