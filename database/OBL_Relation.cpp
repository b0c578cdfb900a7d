/*
 * Keeps the branch list that ties a link to its base objects, and moves that list to and from the
 * catalogue and the structure stream. Both loading paths resolve each stored object name through
 * the database and end in the virtual AddBranch, so a subclass's own branch rules apply to loaded
 * branches too. The objects must therefore exist before the relation is loaded. Dropping runs in a
 * fixed order: the emptiness test, the storage, the catalogue item, then the relation itself,
 * whose destructor leaves the objects' link lists.
 */
#include "database/OBL_Relation.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_DataBase.h"
#include "database/OBL_ObjectTable.h"
#include "database/OBL_SysItem.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_RecID.h"

namespace {

[[noreturn]] void RaiseCantRead() { throw xFBL_Exception(fbl::kCantReadDomain); }

// A position at or past the end counts as 0 bytes left; the unsigned subtraction would otherwise
// wrap to a huge number and let any count through.
uint64_t BytesLeft(FBL_FileStream* stream) {
    const uint64_t length = stream->GetLength();
    const uint64_t position = stream->GetPosition();
    return position < length ? length - position : 0;
}

} // namespace

// ---------------------------------------------------------------- branch

OBL_RelationBranch::~OBL_RelationBranch() { delete mIndex; }

// ---------------------------------------------------------------- relation

OBL_Relation::OBL_Relation(OBL_DataBase* db, const char* name, bool fieldLink)
    : OBL_Link(db, fieldLink), mName(name ? name : "") {}

OBL_Relation::~OBL_Relation() {
    for (OBL_RelationBranch* branch : mBranches) {
        // The object is null once ForgetObject has run for it, and then there is no list left to
        // leave.
        if (branch->mObject) branch->mObject->RemoveLink(this);
        delete branch;
    }
    mBranches.clear();
}

OBL_RelationBranch* OBL_Relation::GetBranch(uint16_t position) {
    return position >= 1 && position <= mBranches.size() ? mBranches[position - 1] : nullptr;
}

OBL_BaseObject* OBL_Relation::GetBranchObject(uint16_t position) {
    OBL_RelationBranch* branch = GetBranch(position);
    return branch ? branch->mObject : nullptr;
}

void OBL_Relation::SetBranchControl(uint16_t position, uint16_t relationType, uint8_t control) {
    OBL_RelationBranch* branch = GetBranch(position);
    if (!branch) return;
    // The type goes first: if ChangeBranchType throws, the branch still has its old control.
    if (branch->mRelationType != relationType) ChangeBranchType(branch, relationType);
    branch->mControl = control;
}

void OBL_Relation::GetBranchControl(uint16_t position, uint16_t* relationType, uint8_t* control) {
    OBL_RelationBranch* branch = GetBranch(position);
    if (relationType) *relationType = branch ? branch->mRelationType : 0;
    if (control) *control = branch ? branch->mControl : 0;
}

OBL_RelationBranch* OBL_Relation::AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                            bool doNotRegister) {
    if (!object) throw xFBL_Exception(fbl::kAssertionNull);
    // An object without an own table gives a branch with no key field, so users of mKeyField must
    // expect null.
    FBL_BaseField* key = object->GetOwnTable() ? object->GetOwnTable()->GetRecIDField() : nullptr;
    auto* branch = new OBL_RelationBranch(object, key, relationType, control);
    mBranches.push_back(branch);
    if (!doNotRegister) object->AddLink(this);
    return branch;
}

void OBL_Relation::Drop() {
    if (!IsEmpty()) throw xOBL_RelationIsNotEmpty();
    DropStorage();
    // The items go before the relation: a failure here leaves the relation
    // in memory, and the next try drops it again.
    DeleteCatalogueItem();
    for (OBL_RelationBranch* branch : mBranches) branch->mItem = 0;
    // The relation must have been made with new, and a caller must not touch it after Drop
    // returns.
    delete this;
}

void OBL_Relation::DropStorage() { DropStorageFiles(); }

void OBL_Relation::ReleaseObject(OBL_BaseObject* object) {
    // Drop's refusal applies here as well: a relation that still holds pairs throws, so the pairs
    // must be gone before the object is released.
    if (FindBranch(object)) Drop();
}

void OBL_Relation::ForgetObject(OBL_BaseObject* object) {
    // The loop does not stop at the first match, since both branches may be on the same object.
    for (OBL_RelationBranch* branch : mBranches)
        if (branch->mObject == object) {
            branch->mObject = nullptr;
            branch->mKeyField = nullptr;
        }
}

// ---------------------------------------------------------------- catalogue

uint32_t OBL_Relation::StoreProperties() {
    const uint32_t item = OBL_Link::StoreProperties();
    if (!item || !mDataBase || mDataBase->IsReadOnly()) return item;
    OBL_SysItem* catalogue = mDataBase->GetSysItem();
    for (OBL_RelationBranch* branch : mBranches) {
        // A branch that already has an item keeps it, so storing again overwrites its values
        // instead of adding a second item.
        if (!branch->mItem) branch->mItem = catalogue->AddItem(item, fbl::kKindLinkBranch);
        catalogue->SetValue(branch->mItem, fbl::kPropBranchName, branch->mObject ? branch->mObject->GetName() : "");
        catalogue->SetNumValue(branch->mItem, fbl::kPropBranchRelType, int32_t{branch->mRelationType});
        catalogue->SetNumValue(branch->mItem, fbl::kPropBranchDeletionControl, int32_t{branch->mControl});
    }
    catalogue->Flush();
    return item;
}

void OBL_Relation::LoadProperties(OBL_SysItem* catalogue) {
    // The link's own item number must be set beforehand, because the branch items are looked up
    // under it.
    if (!catalogue || !mCatalogueItem) return;
    for (uint32_t item : catalogue->FindItems(mCatalogueItem, fbl::kKindLinkBranch)) {
        FBL_String name = catalogue->GetItemValue(item, fbl::kPropBranchName);
        const auto type =
            static_cast<uint16_t>(std::strtol(catalogue->GetItemValue(item, fbl::kPropBranchRelType).c_str(), nullptr, 10));
        const auto control = static_cast<uint8_t>(
            std::strtol(catalogue->GetItemValue(item, fbl::kPropBranchDeletionControl).c_str(), nullptr, 10));
        OBL_BaseObject* object = mDataBase ? mDataBase->FindBaseObject(name.c_str()) : nullptr;
        if (!object) throw xFBL_Exception(fbl::kAssertionNull);
        // Remembering the item lets the next StoreProperties update it rather than create a
        // duplicate.
        AddBranch(object, type, control)->mItem = item;
    }
}

// ---------------------------------------------------------------- structure stream

void OBL_Relation::WriteStructure(FBL_FileStream* stream) {
    OBL_Link::WriteStructure(stream);
    OBL_WriteStreamU16(stream, static_cast<uint16_t>(mBranches.size()));
    for (OBL_RelationBranch* branch : mBranches) {
        stream->WriteString(branch->mObject ? branch->mObject->GetName() : "");
        OBL_WriteStreamU16(stream, branch->mRelationType);
        OBL_WriteStreamU16(stream, branch->mControl);
    }
}

void OBL_Relation::ReadStructure(FBL_FileStream* stream) {
    // Reading starts at the branch count, although WriteStructure first writes the link's entry:
    // the caller must already have consumed that entry.
    const uint16_t count = OBL_ReadStreamU16(stream);
    // Each branch takes at least its name's length word and two words.
    if (uint64_t{count} * 8 > BytesLeft(stream)) RaiseCantRead();
    // With a count of 3 at least 24 bytes must remain; 20 would have been refused above, before
    // any branch was made.
    for (uint16_t i = 0; i < count; ++i) {
        FBL_String name = OBL_ReadStreamName(stream);
        const uint16_t type = OBL_ReadStreamU16(stream);
        const auto control = static_cast<uint8_t>(OBL_ReadStreamU16(stream) & 0xFF);
        OBL_BaseObject* object = mDataBase ? mDataBase->FindBaseObject(name.c_str()) : nullptr;
        if (!object) throw xFBL_Exception(fbl::kAssertionNull);
        // The new branch has item 0, so the first StoreProperties creates its catalogue item.
        AddBranch(object, type, control);
    }
}
