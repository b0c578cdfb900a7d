/*
 * Carries link operations on API objects over to the engine link, which a pointer field looks up
 * from its bound engine field at each call. Without an engine link the counts and searches answer
 * 0 or none, while the pointer's record operations go through RequireLink and raise. Construction,
 * SetTarget, ForgetObject and destruction keep the link lists of database, owner and target in
 * step with mDataBase, mLinkOwner and mTarget. Target and deletion control are also held here, so
 * they can be set while unbound and put into the engine field by ApplySettings.
 */
#include "api/ODK_Link.h"

#include <memory>
#include <string>

#include "api/API_Registry.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "core/FBL_Exception.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_Link.h"
#include "database/OBL_ObjectPtrLink.h"
#include "database/OBL_ObjectTable.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_ObjectPTR.h"

namespace {

// The engine object of a base object given to a link operation; none for
// none, 327 for a wrapper that is not bound.
OBL_BaseObject* EngineObject(ODK_BaseObject* object) { return object ? object->RequireBound() : nullptr; }

} // namespace

// ---- ODK_Link

ODK_Link::ODK_Link() {
    API_Registry& registry = API_Registry::Instance();
    registry.Register(ApiKind::kLink, this);
    if (ODK_DataBase* db = CurrentDataBase) {
        try {
            // Only the ODK_Link part exists at this point, so a virtual call made from AddLink
            // would not reach the derived class.
            db->AddLink(this);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the registration must be
            // undone here.
            registry.Unregister(this);
            throw;
        }
        mDataBase = db;
    }
}

ODK_Link::~ODK_Link() {
    // After DetachFromDataBase the pointer is null and the database's list is left alone.
    if (ODK_DataBase* db = mDataBase) {
        mDataBase = nullptr;
        db->RemoveLink(this);
    }
    API_Registry::Instance().Unregister(this);
}

uint16_t ODK_Link::GetKind() { return 0; }

uint32_t ODK_Link::CountLinked(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b) {
    (void)b;
    OBL_Link* link = GetEngineLink();
    // The object is converted only when a link exists: an unbound a raises 327 with a bound link
    // but gives 0 without one.
    return link ? link->CountLinkedRecords(EngineObject(a), record) : 0;
}

FBL_ArraySet* ODK_Link::FindLinked(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b) {
    (void)b;
    OBL_Link* link = GetEngineLink();
    return link ? link->FindLinkedRecords(EngineObject(a), record) : nullptr;
}

FBL_ArraySet* ODK_Link::FindLinking(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b) {
    (void)b;
    OBL_Link* link = GetEngineLink();
    return link ? link->FindLinkingRecords(EngineObject(a), record) : nullptr;
}

FBL_BitSet* ODK_Link::FindLinkedSet(ODK_BaseObject* a, ODK_BaseObject* b, FBL_BitSet* set) {
    OBL_Link* link = GetEngineLink();
    if (!link) return nullptr;
    OBL_BaseObject* from = EngineObject(a);
    OBL_BaseObject* to = EngineObject(b);
    std::unique_ptr<FBL_BitSet> all(link->FindLinkedSet(from, to));
    // Without a given set the engine's whole answer goes to the caller; when the engine answers
    // none, so does this, set or not.
    if (!set || !all) return all.release();
    // The records of b linked to some record of the given set of a: the
    // union of each member's partners, within what the engine links at all.
    std::unique_ptr<FBL_BitSet> result(new FBL_BitSet(all->GetMaxRecord()));
    const uint32_t highest = set->GetMaxRecord();
    // For the set {2, 5}, where 2 links to 7 and 5 links to 7 and 9, the result is {7, 9},
    // provided the engine's full set holds both. The given set is only read and stays the
    // caller's.
    for (uint32_t record = 1; record <= highest; ++record) {
        if (!set->Include(record)) continue;
        std::unique_ptr<FBL_ArraySet> partners(link->FindLinkedRecords(from, record));
        if (!partners) continue;
        for (uint32_t i = 1; i <= partners->GetCount(); ++i) {
            const uint32_t partner = partners->GetItem(i);
            if (all->Include(partner)) result->Append(partner);
        }
    }
    return result.release();
}

// ---- ODK_ObjectPtr

ODK_ObjectPtr::ODK_ObjectPtr(const char* name, ODK_BaseObject* target, uint8_t deletionControl)
    : ODK_Field(name, kTypeCode, fbl::kFieldIndexed),
      ODK_Link(),
      ODK_ULong(name, fbl::kFieldIndexed, kTypeCode),
      mTarget(target),
      mDeletionControl(deletionControl) {
    // The virtual base ODK_Field is constructed before this body runs, so mOwner is already
    // settled.
    JoinLinks(mOwner);
    mLinkOwner = mOwner;
    // A pointer into its own base object is entered in that list once; the destructor and
    // SetTarget rely on the same test.
    if (mTarget != mLinkOwner) JoinLinks(mTarget);
}

ODK_ObjectPtr::~ODK_ObjectPtr() {
    LeaveLinks(mLinkOwner);
    if (mTarget != mLinkOwner) LeaveLinks(mTarget);
    mLinkOwner = nullptr;
    mTarget = nullptr;
}

void ODK_ObjectPtr::JoinLinks(ODK_BaseObject* object) {
    if (object) object->AddLink(this);
}

void ODK_ObjectPtr::LeaveLinks(ODK_BaseObject* object) {
    if (object) object->RemoveLink(this);
}

void ODK_ObjectPtr::ForgetObject(ODK_BaseObject* object) {
    if (!object) return;
    // Both tests are needed, since one object can be owner and target. Clearing the members keeps
    // the destructor from calling RemoveLink on an object that is gone.
    if (object == mTarget) mTarget = nullptr;
    if (object == mLinkOwner) mLinkOwner = nullptr;
}

OBL_Link* ODK_ObjectPtr::GetEngineLink() const {
    // Always the link side of the field bound now: a close unbinds the
    // field, and with it the link, so no stale engine link is ever used.
    return mField ? OBL_ObjectPtrLink::Of(mField) : nullptr;
}

namespace {

OBL_Link& RequireLink(const ODK_ObjectPtr& pointer) {
    OBL_Link* link = pointer.GetEngineLink();
    if (!link) {
        // Raises for an unbound field, so the message below is left for a bound field that has no
        // link side.
        pointer.RequireEngineField();
        const std::string text = std::string("Pointer field \"") + pointer.GetNameText() + "\" has no link yet";
        throw xFBL_Exception(fbl::kAssertionNull, text.c_str());
    }
    return *link;
}

F_ObjectPTR* EnginePointer(const ODK_ObjectPtr& pointer) {
    // Null both for an unbound field and for one of another type; callers tell the two apart
    // themselves.
    return dynamic_cast<F_ObjectPTR*>(pointer.GetEngineField());
}

} // namespace

bool ODK_ObjectPtr::IsRelation() { return false; }

FBL_String ODK_ObjectPtr::GetName() { return FBL_String(GetNameText()); }

bool ODK_ObjectPtr::CanDeleteRecord(ODK_BaseObject* object) {
    OBL_Link& link = RequireLink(*this);
    return link.CanDeleteRecord(EngineObject(object));
}

void ODK_ObjectPtr::SetBranchControl(uint16_t branch, uint16_t value) {
    // Other branches are ignored without an error; the deletion control that branch 2 reports is
    // changed through SetDeletionControl.
    if (branch != 1) return;
    if (value == 1)
        SetFlag(fbl::kFieldUnique);
    else
        ClearFlag(fbl::kFieldUnique);
}

uint16_t ODK_ObjectPtr::GetBranchCount() { return 2; }

void ODK_ObjectPtr::GetBranchControl(uint16_t branch, uint16_t* kind, uint8_t* control) {
    if (branch == 1) {
        if (kind) *kind = IsFlagSet(fbl::kFieldUnique) ? 1 : 0;
        if (control) *control = 0;
    } else {
        if (kind) *kind = 1;
        if (control) *control = GetDeletionControl();
    }
}

uint16_t ODK_ObjectPtr::GetLinkType(ODK_BaseObject* a, ODK_BaseObject* b) {
    (void)a;
    (void)b;
    return RequireLink(*this).GetLinkType();
}

ODK_BaseObject* ODK_ObjectPtr::GetBranchObject(uint16_t branch) { return branch == 1 ? mOwner : mTarget; }

bool ODK_ObjectPtr::LinkRecords(const OBL_RecordPair& pair) { return RequireLink(*this).LinkRecords(pair); }

void ODK_ObjectPtr::UnlinkRecords(const OBL_RecordPair& pair) { RequireLink(*this).UnlinkRecords(pair); }

void ODK_ObjectPtr::ConvertFromKeyLink(ODK_Field* targetKey, ODK_Field* ownKey) {
    OBL_Link& link = RequireLink(*this);
    if (!targetKey || !ownKey) throw xFBL_Exception(fbl::kAssertionNull);
    link.LinkByKeyFields(&targetKey->RequireEngineField(), &ownKey->RequireEngineField());
}

void ODK_ObjectPtr::ApplySettings() {
    F_ObjectPTR* engine = EnginePointer(*this);
    if (!engine) {
        // Raises first when the field is unbound, so the next error means a wrong type only.
        RequireEngineField();
        throw xFBL_Exception(fbl::kWrongParameterType, "A pointer field is bound to a field of another type");
    }
    // A target that is not bound yet is skipped, leaving the engine field's pointed table as it
    // was.
    if (mTarget && mTarget->GetBaseObject()) {
        OBL_BaseObject* target = mTarget->GetBaseObject();
        engine->SetPointedTable(target, target->GetOwnTable(), false);
    }
    engine->SetDeletionControl(mDeletionControl, false);
    mLink = GetEngineLink();
}

void ODK_ObjectPtr::SetTarget(ODK_BaseObject* target, bool store) {
    if (mField) {
        F_ObjectPTR* engine = EnginePointer(*this);
        if (!engine) throw xFBL_Exception(fbl::kWrongParameterType, "A pointer field is bound to a field of another type");
        // An unbound target raises here, before the engine field, mTarget or a list has changed.
        OBL_BaseObject* object = EngineObject(target);
        engine->SetPointedTable(object, object ? object->GetOwnTable() : nullptr, store);
    }
    // Tested after the engine update, so setting the same target again still reaches the engine.
    if (target == mTarget) return;
    // With owner A, going from target A to B keeps A's list and joins B's; going back leaves B's
    // and joins nothing.
    if (mTarget != mLinkOwner) LeaveLinks(mTarget);
    mTarget = target;
    if (mTarget != mLinkOwner) JoinLinks(mTarget);
}

void ODK_ObjectPtr::SetDeletionControl(uint8_t control, bool store) {
    if (mField) {
        F_ObjectPTR* engine = EnginePointer(*this);
        if (!engine) throw xFBL_Exception(fbl::kWrongParameterType, "A pointer field is bound to a field of another type");
        // The engine goes first: if it raises, the declared control keeps its old value.
        engine->SetDeletionControl(control, store);
    }
    mDeletionControl = control;
}
