/*
 * Presents a pointer field as a two-sided link between its owner object and the object it points
 * at. The pointers and the target live in the field, so lookups, linking and delete handling ask
 * the field, and GetTarget derives the target from it on each call. Pointer values are written by
 * positioning the owner on a record, putting the value and calling UpdateRecord. Changes of target
 * come back through OnTargetChanged, which keeps the target's link list in step. Settings go to a
 * catalogue item, adopted or created by StoreLinkProperties and read back by LoadProperties, or to
 * the structure stream.
 */
#include "database/OBL_ObjectPtrLink.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_ObjectPTR.h"

namespace {

// Record 0 means no record and is refused before the table is asked, as is an object without a
// table.
bool IsLiveIn(OBL_BaseObject* object, uint32_t record) {
    return object && record && object->GetOwnTable() && object->GetOwnTable()->IsLive(record);
}

OBL_BaseObject* AsObject(FBL_FieldOwner* owner) { return dynamic_cast<OBL_BaseObject*>(owner); }

// Text without leading digits, the empty string included, gives 0, which LoadProperties takes as
// no target.
int32_t ParseSigned(const FBL_String& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

} // namespace

OBL_ObjectPtrLink::OBL_ObjectPtrLink(OBL_BaseObject* owner, F_ObjectPTR* field)
    : OBL_Link(owner ? owner->GetOBLDataBase() : nullptr, true), mOwner(owner), mField(field) {
    if (mOwner) mOwner->AddLink(this);
    // An object pointing at itself is already in as the owner, so it is not added a second time.
    if (OBL_BaseObject* target = GetTarget(); target && target != mOwner) target->AddLink(this);
}

// GetTarget reads mField, so the field must still be usable and hold its target while the link is
// destroyed. An owner that went first has been set to null by ForgetObject and is skipped.
OBL_ObjectPtrLink::~OBL_ObjectPtrLink() {
    if (mOwner) mOwner->RemoveLink(this);
    if (OBL_BaseObject* target = GetTarget(); target && target != mOwner) target->RemoveLink(this);
}

F_ObjectPTR* OBL_ObjectPtrLink::MakeField(const char* name, OBL_BaseObject* target, uint8_t control) {
    return new F_ObjectPTR(name, target, target ? target->GetOwnTable() : nullptr, control);
}

OBL_ObjectPtrLink* OBL_ObjectPtrLink::Of(FBL_BaseField* field) {
    auto* pointer = dynamic_cast<F_ObjectPTR*>(field);
    return pointer ? dynamic_cast<OBL_ObjectPtrLink*>(pointer->GetLink()) : nullptr;
}

OBL_BaseObject* OBL_ObjectPtrLink::GetTarget() const { return mField ? AsObject(mField->GetTarget()) : nullptr; }

void OBL_ObjectPtrLink::SetTarget(OBL_BaseObject* target, uint8_t control) {
    mField->SetTarget(target, target ? target->GetOwnTable() : nullptr, control);
}

// Also none while the database has no own item, since link items are looked up beneath it. Callers
// take null as "store nothing", and a non-null result guarantees that mOwner is set.
OBL_SysItem* OBL_ObjectPtrLink::WritableCatalogue() const {
    if (!mDataBase || mDataBase->IsReadOnly() || !mOwner || mOwner->IsTemporary()) return nullptr;
    return mDataBase->GetOwnItem() ? mDataBase->GetSysItem() : nullptr;
}

// ---------------------------------------------------------------- branches

FBL_String OBL_ObjectPtrLink::GetName() { return mField ? mField->GetName() : FBL_String(); }

OBL_BaseObject* OBL_ObjectPtrLink::GetBranchObject(uint16_t position) {
    if (position == 1) return mOwner;
    return position == 2 ? GetTarget() : nullptr;
}

// Branch 1 ignores the control and branch 2 ignores the relation type; any other position changes
// nothing.
void OBL_ObjectPtrLink::SetBranchControl(uint16_t position, uint16_t relationType, uint8_t control) {
    if (position == 1) {
        if (relationType == 1)
            mField->SetFlags(fbl::kFieldUnique, true);
        else
            mField->ClearFlags(fbl::kFieldUnique, true);
    } else if (position == 2) {
        mField->SetDeletionControl(control, true);
    }
}

// Either output pointer may be null. A position other than 1 or 2 yields 0 for both values.
void OBL_ObjectPtrLink::GetBranchControl(uint16_t position, uint16_t* relationType, uint8_t* control) {
    uint16_t type = 0;
    uint8_t byte = 0;
    if (position == 1) {
        type = mField->IsOnePerTarget() ? 1 : 0;
    } else if (position == 2) {
        type = 1;
        byte = mField->GetDeletionControl();
    }
    if (relationType) *relationType = type;
    if (control) *control = byte;
}

// ---------------------------------------------------------------- records

bool OBL_ObjectPtrLink::LinkRecords(const OBL_RecordPair& pair) {
    OBL_BaseObject* target = GetTarget();
    if (!mOwner || !target) return false;
    if (!IsLiveIn(mOwner, pair.mFirst) || !IsLiveIn(target, pair.mSecond)) return false;
    // This has to come before the Unique test. If record 5 already points at 9, the count for 9 is
    // 1 because of record 5 itself, and linking the same pair again would be refused.
    if (mField->ReadPointer(pair.mFirst) == pair.mSecond) return true;
    if (mField->IsOnePerTarget() && mField->CountPointingAt(pair.mSecond) != 0) return false;
    // PutValue works on the current record, so the owner is moved to the record first; it stays
    // there afterwards.
    if (!mOwner->GoToRecord(pair.mFirst)) return false;
    uint8_t value[4];
    fbl::Store32(value, pair.mSecond);
    mField->PutValue(value);
    mOwner->UpdateRecord();
    return true;
}

void OBL_ObjectPtrLink::UnlinkRecords(const OBL_RecordPair& pair) {
    if (!mOwner || !IsLiveIn(mOwner, pair.mFirst)) return;
    // A second record of 0 is turned away explicitly: it would equal an empty pointer and cause a
    // pointless update.
    if (!pair.mSecond || mField->ReadPointer(pair.mFirst) != pair.mSecond) return;
    if (!mOwner->GoToRecord(pair.mFirst)) return;
    uint8_t zero[4] = {0, 0, 0, 0};
    mField->PutValue(zero);
    mOwner->UpdateRecord();
}

uint32_t OBL_ObjectPtrLink::CountLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    if (object == mOwner) return mField->ReadPointer(record) != 0 ? 1 : 0;
    if (object && object == GetTarget()) return mField->CountPointingAt(record);
    return 0;
}

uint32_t OBL_ObjectPtrLink::FindFirstLinkedRecord(OBL_BaseObject* object, uint32_t record) {
    if (object && object == GetTarget()) {
        // The array is new and freed here; its items count from 1, and an empty one gives 0.
        std::unique_ptr<FBL_ArraySet> pointing(mField->FindPointingAtAsArray(record));
        return pointing->GetCount() ? pointing->GetItem(1) : 0;
    }
    return object == mOwner ? mField->ReadPointer(record) : 0;
}

void OBL_ObjectPtrLink::PrepareLookup(OBL_BaseObject* object) {
    if (!object) return;
    if (object == mOwner)
        mField->BeginScan(true);
    else if (object == GetTarget())
        mField->BeginScan(false);
}

void OBL_ObjectPtrLink::EndLookup() { mField->EndScan(); }

// The result is a new set that the caller must delete, even when it is empty.
FBL_ArraySet* OBL_ObjectPtrLink::FindLinkedRecords(OBL_BaseObject* object, uint32_t record) {
    if (object && object == GetTarget()) return mField->FindPointingAtAsArray(record);
    auto* found = new FBL_ArraySet();
    if (object == mOwner)
        if (uint32_t pointer = mField->ReadPointer(record)) found->AppendItems(&pointer, 1);
    return found;
}

FBL_ArraySet* OBL_ObjectPtrLink::FindLinkingRecords(OBL_BaseObject*, uint32_t) { return nullptr; }

FBL_BitSet* OBL_ObjectPtrLink::FindLinkedSet(OBL_BaseObject* object, OBL_BaseObject* other) {
    OBL_BaseObject* target = GetTarget();
    if (object && object == target) return mField->FindPointing();
    // The set is sized by the other object's highest record number, so without that object or its
    // table the maximum is 0 and no pointer passes the range test below.
    const uint32_t maximum = other && other->GetOwnTable() ? other->GetOwnTable()->GetMaxRecordID() : 0;
    auto* found = new FBL_BitSet(maximum);
    // The second test matters once the owner has been forgotten: a null object would then equal
    // the null mOwner.
    if (object != mOwner || !mOwner) return found;
    std::unique_ptr<FBL_BitSet> own(mOwner->GetAllRecords());
    FBL_BitSetIterator it(*own);
    // Reads one pointer per live own record. With a maximum of 100, the pointers 7, 0, 7 and 140
    // give the set {7}: 0 is no target, 140 is out of range and the repeat sets the same bit.
    for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) {
        const uint32_t v = mField->ReadPointer(r);
        if (v >= 1 && v <= maximum) found->Append(v);
    }
    return found;
}

void OBL_ObjectPtrLink::LinkByKeyFields(FBL_BaseField* targetKey, FBL_BaseField* ownKey) {
    OBL_BaseObject* target = GetTarget();
    if (!targetKey || !ownKey || !target || !mOwner) throw xFBL_Exception(fbl::kAssertionNull);
    // The values are compared in the own key's form: keys of different
    // types are refused rather than read as each other's bytes.
    if (targetKey->GetType() != ownKey->GetType() || targetKey->GetValueSize() != ownKey->GetValueSize())
        throw xFBL_Exception(fbl::kWrongParameterType);
    std::vector<uint8_t> value(targetKey->GetValueSize() + 8);
    std::unique_ptr<FBL_BitSet> live(target->GetAllRecords());
    FBL_BitSetIterator it(*live);
    for (uint32_t n = it.FirstValue(); n; n = it.NextValue()) {
        // The target key's current record is saved and put back around the load, so the scan does
        // not leave the key on another record.
        const uint32_t current = targetKey->GetCurrentRecord();
        targetKey->LoadRecord(n, value.data());
        targetKey->SetCurrentRecord(current);
        std::unique_ptr<FBL_ArraySet> same(ownKey->FindEqualAsArray(value.data()));
        if (!same) continue;
        // The result is ignored, so a refused pair is skipped and the run goes on. If target
        // records 3 and then 8 both hold key 20, an own record with key 20 is linked to 3 and then
        // relinked to 8. With a Unique field, a second own record matching 3 is refused while the
        // first still points there.
        for (uint32_t i = 1; i <= same->GetCount(); ++i) LinkRecords({same->GetItem(i), n});
    }
    mField->Flush();
}

// ---------------------------------------------------------------- deletes

bool OBL_ObjectPtrLink::CanDeleteRecord(OBL_BaseObject* object) {
    OBL_BaseObject* target = GetTarget();
    if (!object || object != target || mField->GetDeletionControl() != 2) return true;
    // The record in question is the target's current one, so the caller must have positioned the
    // target on it before asking.
    const uint32_t record = target->GetCurrentRecord();
    std::unique_ptr<FBL_ArraySet> pointing(mField->FindPointingAtAsArray(record));
    // A record of an object pointing at itself may go.
    for (uint32_t i = 1; i <= pointing->GetCount(); ++i)
        if (!(target == mOwner && pointing->GetItem(i) == record)) return false;
    return true;
}

bool OBL_ObjectPtrLink::CanDeleteAllRecords(OBL_BaseObject* object) {
    OBL_BaseObject* target = GetTarget();
    // Records of the object itself go together with their targets.
    if (!object || object != target || target == mOwner || mField->GetDeletionControl() != 2) return true;
    // One pointer anywhere is enough to refuse, so the set is just tested for emptiness.
    std::unique_ptr<FBL_BitSet> pointing(mField->FindPointing());
    return pointing->IsEmpty();
}

void OBL_ObjectPtrLink::RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t) {
    OBL_BaseObject* target = GetTarget();
    if (!object || object != target || !record) return;
    // The pointing records are collected before anything is deleted, and the loop below walks this
    // set rather than the changing index.
    std::unique_ptr<FBL_BitSet> pointing(mField->FindPointingAt(record));
    // The record being deleted may point at itself; it is going already and must not be deleted
    // again from here.
    if (target == mOwner) pointing->Remove(record);
    if (pointing->IsEmpty()) return;
    if (mField->GetDeletionControl() == 1) {
        // Liveness is asked again for each record because an earlier delete in this loop may have
        // cascaded and taken later members of the set with it.
        FBL_BitSetIterator it(*pointing);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
            if (mOwner->GetOwnTable()->IsLive(r)) mOwner->DeleteRecordByID(r);
        // A pointing record whose own delete was refused keeps no pointer to
        // the freed record.
        mField->ClearPointers(pointing.get());
        return;
    }
    // Control 0; and control 2 where a delete went without asking (a
    // parent-level part of a child's delete): no pointer names a freed
    // record.
    mField->ClearPointers(pointing.get());
}

void OBL_ObjectPtrLink::RemoveAllLinks(OBL_BaseObject* object, uint8_t) {
    OBL_BaseObject* target = GetTarget();
    if (!object || object != target || !mOwner || mOwner->GetRecordCount() == 0) return;
    // Every record of the object itself goes anyway.
    if (target == mOwner) return;
    if (mField->GetDeletionControl() == 1) {
        std::unique_ptr<FBL_BitSet> pointing(mField->FindPointing());
        // Equal counts mean that no own record lacks a pointer, so the owner can be emptied in one
        // call. With 50 records and 49 pointers, the records are deleted one at a time and the one
        // without a pointer survives.
        if (pointing->GetCount() == mOwner->GetRecordCount()) {
            mOwner->DeleteAllRecords();
            return;
        }
        FBL_BitSetIterator it(*pointing);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue())
            if (mOwner->GetOwnTable()->IsLive(r)) mOwner->DeleteRecordByID(r);
        // As for a single record, an own record whose delete was refused must not keep a pointer
        // into the emptied target.
        mField->ClearPointers(pointing.get());
        return;
    }
    // Controls 0 and 2 both end here; null stands for all records instead of a chosen set.
    mField->ClearPointers(nullptr);
}

void OBL_ObjectPtrLink::ReleaseObject(OBL_BaseObject* object) {
    if (!object) return;
    // An object pointing at itself skips this branch and is handled as the owner, whose leaving
    // removes the link's catalogue item altogether.
    if (object == GetTarget() && object != mOwner) {
        mField->SetPointedTable(nullptr, nullptr, true);
        return;
    }
    if (object == mOwner) DeleteLinkProperties();
}

void OBL_ObjectPtrLink::ForgetObject(OBL_BaseObject* object) {
    if (!object) return;
    // The target goes without a store: the catalogue keeps naming it until
    // the schema says otherwise. SetTarget takes the link out of its list.
    if (object == GetTarget()) mField->SetTarget(nullptr, nullptr, mField->GetDeletionControl());
    // The owner is cleared last because OnTargetChanged compares the old target with mOwner.
    // Cleared earlier, an object pointing at itself would no longer be recognised as the owner
    // there.
    if (object == mOwner) mOwner = nullptr;
}

// ---------------------------------------------------------------- FBL_FieldLink

void OBL_ObjectPtrLink::OnTargetChanged(FBL_FieldOwner* oldTarget, FBL_FieldOwner* newTarget) {
    // The owner is left out on both sides: its list holds the link because it owns the field,
    // whatever the target is. Moving the target from the owner to another object therefore only
    // adds, and moving it back only removes.
    OBL_BaseObject* oldObject = AsObject(oldTarget);
    OBL_BaseObject* newObject = AsObject(newTarget);
    if (oldObject && oldObject != mOwner) oldObject->RemoveLink(this);
    if (newObject && newObject != mOwner) newObject->AddLink(this);
}

uint32_t OBL_ObjectPtrLink::FindStoredItem() const {
    OBL_SysItem* catalogue = mDataBase ? mDataBase->GetSysItem() : nullptr;
    if (!catalogue || !mOwner || !mDataBase->GetOwnItem()) return 0;
    const FBL_String name = mField->GetName();
    // Type, owner and name must all agree. Two objects may each have a pointer field of the same
    // name, and the owner's id tells their items apart.
    for (uint32_t item : catalogue->FindItems(mDataBase->GetOwnItem(), fbl::kKindLink)) {
        if (ParseSigned(catalogue->GetItemValue(item, fbl::kPropLinkType)) != fbl::kLinkObjectPtr) continue;
        if (ParseSigned(catalogue->GetItemValue(item, fbl::kPropBaseObjectID)) != mOwner->GetID()) continue;
        if (catalogue->GetItemValue(item, fbl::kPropLinkName) == name) return item;
    }
    return 0;
}

void OBL_ObjectPtrLink::StoreLinkProperties() {
    // An adopted item still holds the stored target, which the field may not know yet; storing now
    // would overwrite it. LoadProperties clears the mark, and later calls store normally.
    if (mAdopted) return;
    if (!mCatalogueItem) {
        // Looking for a stored item before making one keeps a field rebuilt by the schema load
        // from getting a second item.
        if (const uint32_t item = FindStoredItem()) {
            mCatalogueItem = item;
            mAdopted = 1;
            return;
        }
    }
    StoreProperties();
}

void OBL_ObjectPtrLink::StoreLinkName(const char* name) {
    OBL_SysItem* catalogue = WritableCatalogue();
    // A link without an item is not given one here; the name goes in with the full store. The same
    // holds for the target and control below.
    if (!catalogue || !mCatalogueItem) return;
    catalogue->SetValue(mCatalogueItem, fbl::kPropLinkName, name ? name : "");
    catalogue->Flush();
}

void OBL_ObjectPtrLink::StoreLinkTarget() {
    OBL_SysItem* catalogue = WritableCatalogue();
    if (!catalogue || !mCatalogueItem) return;
    OBL_BaseObject* target = GetTarget();
    catalogue->SetNumValue(mCatalogueItem, fbl::kPropLinkTarget, target ? target->GetID() : 0);
    catalogue->Flush();
}

void OBL_ObjectPtrLink::StoreLinkControl() {
    OBL_SysItem* catalogue = WritableCatalogue();
    if (!catalogue || !mCatalogueItem) return;
    catalogue->SetNumValue(mCatalogueItem, fbl::kPropLinkDeletionControl, int32_t{mField->GetDeletionControl()});
    catalogue->Flush();
}

void OBL_ObjectPtrLink::DeleteLinkProperties() {
    // The catalogue is asked for only as a permission test: with a read-only database or a
    // temporary owner the item is left alone.
    if (WritableCatalogue()) DeleteCatalogueItem();
}

// ---------------------------------------------------------------- persistence

void OBL_ObjectPtrLink::LoadProperties(OBL_SysItem* catalogue) {
    if (!catalogue || !mCatalogueItem) return;
    mAdopted = 0;
    const int32_t id = ParseSigned(catalogue->GetItemValue(mCatalogueItem, fbl::kPropLinkTarget));
    const auto control =
        static_cast<uint8_t>(ParseSigned(catalogue->GetItemValue(mCatalogueItem, fbl::kPropLinkDeletionControl)));
    // An id that matches no base object leaves the field without a target and raises no error,
    // unlike an unknown name in ReadStructure.
    OBL_BaseObject* target = id && mDataBase ? mDataBase->FindBaseObjectByID(id) : nullptr;
    SetTarget(target, control);
}

uint32_t OBL_ObjectPtrLink::StoreProperties() {
    OBL_SysItem* catalogue = WritableCatalogue();
    // When nothing may be written, the item known so far is returned, which is 0 for a link that
    // was never stored.
    if (!catalogue) return mCatalogueItem;
    // The base class supplies the item that the values below are attached to, so it has to run
    // first; 0 means there is nothing to attach them to.
    const uint32_t item = OBL_Link::StoreProperties();
    if (!item) return item;
    OBL_BaseObject* target = GetTarget();
    catalogue->SetNumValue(item, fbl::kPropBaseObjectID, mOwner->GetID());
    catalogue->SetNumValue(item, fbl::kPropLinkTarget, target ? target->GetID() : 0);
    catalogue->SetNumValue(item, fbl::kPropLinkDeletionControl, int32_t{mField->GetDeletionControl()});
    catalogue->Flush();
    return item;
}

void OBL_ObjectPtrLink::WriteStructure(FBL_FileStream* stream) {
    // The order written is the order read: OBL_ReadLink takes the entry's start and the owner's
    // name, and ReadStructure takes the rest. A change here needs the same change in both.
    OBL_Link::WriteStructure(stream);
    OBL_BaseObject* target = GetTarget();
    stream->WriteString(mOwner ? mOwner->GetName() : "");
    stream->WriteString(target ? target->GetName() : "");
    OBL_WriteStreamU16(stream, mField->GetDeletionControl());
    OBL_WriteStreamU16(stream, mField->OwnsTarget() ? 1 : 0);
}

void OBL_ObjectPtrLink::ReadStructure(FBL_FileStream* stream) {
    FBL_String name = OBL_ReadStreamName(stream);
    // The control is stored in 16 bits but only the low byte counts, so 0x0102 would be read as 2.
    const auto control = static_cast<uint8_t>(OBL_ReadStreamU16(stream) & 0xFF);
    const uint16_t owns = OBL_ReadStreamU16(stream);
    OBL_BaseObject* target = nullptr;
    // An empty name is the stored form of "no target" and is accepted; a name that is present has
    // to be found.
    if (name.Length() != 0) {
        target = mDataBase ? mDataBase->FindBaseObject(name.c_str()) : nullptr;
        if (!target) throw xFBL_Exception(fbl::kAssertionNull);
    }
    SetTarget(target, control);
    mField->SetOwnsTarget(owns != 0);
}
