// ODK_Link: the public handle of a link between base objects; ODK_ObjectPtr:
// the pointer field (type 15), its only implementation, at the same time a
// link, a field and a ULong value (the RecID of the target record, 0 for
// none).
//
// A link joins the link list of its database (CurrentDataBase when it was
// constructed) and leaves it when destroyed. A pointer field also joins the
// link lists of its owner base object and, when the target is another base
// object, of the target; SetTarget moves it from the old target's list to
// the new one's. The engine link is the link side of the bound engine
// pointer field (OBL_ObjectPtrLink): unbound (the database closed) the link
// operations raise 327 and the searches answer none.
//
// Ownership: a pointer field with an owner belongs to that base object like
// every field (IsOwnedAsField): the database's release lets it go and the
// base object's destruction deletes it (a member field of a client's base
// object is never deleted on its own). A pointer without owner may be
// deleted by its database at release. Either way it leaves every list it
// is in. Base objects and the
// database are not owned. Every link registers in API_Registry
// (ApiKind::kLink, the ODK_Link part) when constructed and leaves it when
// destroyed; the field part registers as a field. Threads: the host's thread
// only.
#ifndef OSTROVANE_API_ODK_LINK_H
#define OSTROVANE_API_ODK_LINK_H

#include <cstdint>

#include "api/ODK_FieldTypes.h"
#include "core/FBL_String.h"

class FBL_ArraySet;
class FBL_BitSet;
class OBL_Link;
class ODK_BaseObject;
class ODK_DataBase;
struct OBL_RecordPair;

class ODK_Link {
public:
    // Joins CurrentDataBase's link list (none: no database) and registers.
    ODK_Link();
    ODK_Link(const ODK_Link&) = delete;
    ODK_Link& operator=(const ODK_Link&) = delete;

    // ---- virtual operations, in slot order ----

    // Leaves its database's link list and the registry.
    virtual ~ODK_Link();
    // 0.
    virtual uint16_t GetKind();
    virtual bool IsRelation() = 0;
    virtual FBL_String GetName() = 0;
    virtual bool CanDeleteRecord(ODK_BaseObject* object) = 0;
    virtual void SetBranchControl(uint16_t branch, uint16_t value) = 0;
    virtual uint16_t GetBranchCount() = 0;
    virtual void GetBranchControl(uint16_t branch, uint16_t* kind, uint8_t* control) = 0;
    virtual uint16_t GetLinkType(ODK_BaseObject* a, ODK_BaseObject* b) = 0;
    virtual ODK_BaseObject* GetBranchObject(uint16_t branch) = 0;
    virtual bool LinkRecords(const OBL_RecordPair& pair) = 0;
    virtual void UnlinkRecords(const OBL_RecordPair& pair) = 0;
    // The engine link's answers with the base objects replaced by their
    // engine objects; the sets are the caller's. 0 or none when unbound.
    virtual uint32_t CountLinked(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b);
    virtual FBL_ArraySet* FindLinked(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b);
    virtual FBL_ArraySet* FindLinking(ODK_BaseObject* a, uint32_t record, ODK_BaseObject* b);
    virtual FBL_BitSet* FindLinkedSet(ODK_BaseObject* a, ODK_BaseObject* b, FBL_BitSet* set);

    // ---- state ----

    // A base object is being destroyed: the link forgets it (a pointer
    // field whose target it was points nowhere from then on). Every base
    // object calls it for each link of its list from its destructor.
    virtual void ForgetObject(ODK_BaseObject* object) { (void)object; }

    // True when the link is a field of a base object, which owns it (a
    // member of a client's base object, or a field the base object
    // deletes): its database must then let it go without deleting it, and
    // the base object's destruction deletes it. False here.
    virtual bool IsOwnedAsField() const { return false; }

    // The engine link (none while unbound).
    virtual OBL_Link* GetEngineLink() const { return mLink; }
    void BindEngineLink(OBL_Link* link) { mLink = link; }
    ODK_DataBase* GetDataBase() const { return mDataBase; }
    // The database let the link go (it is deleting it, or is going).
    void DetachFromDataBase() { mDataBase = nullptr; }

protected:
    OBL_Link* mLink = nullptr;
    ODK_DataBase* mDataBase = nullptr;
};

class ODK_ObjectPtr : public ODK_Link, public ODK_ULong {
public:
    static constexpr uint8_t kTypeCode = 15;
    // Type 15, flags Indexed; joins the owner's and (another) target's link
    // lists. Deletion control: 0 the pointers become 0, 1 the pointing
    // records are deleted, 2 the delete is refused.
    ODK_ObjectPtr(const char* name, ODK_BaseObject* target = nullptr, uint8_t deletionControl = 0);
    // Leaves the owner's and the target's link lists, then the database's.
    ~ODK_ObjectPtr() override;

    ODK_Link* GetLinkPart() override { return this; }
    bool IsOwnedAsField() const override { return mOwner != nullptr; }

    // ---- the link operations ----

    bool IsRelation() override;
    FBL_String GetName() override;
    // False only when the object is the target, the deletion control is 2
    // and a record points at its current record.
    bool CanDeleteRecord(ODK_BaseObject* object) override;
    // Branch 1: value 1 makes the field Unique, any other clears it.
    void SetBranchControl(uint16_t branch, uint16_t value) override;
    uint16_t GetBranchCount() override;
    // Branch 1: (Unique set, 0); other branches: (1, deletion control).
    void GetBranchControl(uint16_t branch, uint16_t* kind, uint8_t* control) override;
    uint16_t GetLinkType(ODK_BaseObject* a, ODK_BaseObject* b) override;
    // Branch 1: the owner; other branches: the target.
    ODK_BaseObject* GetBranchObject(uint16_t branch) override;
    // {own record, target record}.
    bool LinkRecords(const OBL_RecordPair& pair) override;
    void UnlinkRecords(const OBL_RecordPair& pair) override;

    // ---- own operations ----

    // Each record's pointer is set to the target record whose key equals
    // its own key.
    virtual void ConvertFromKeyLink(ODK_Field* targetKey, ODK_Field* ownKey);
    // Target and deletion control into the engine field (no storing); the
    // link part bound.
    void ApplySettings() override;

    // The link side of the bound engine pointer field.
    OBL_Link* GetEngineLink() const override;

    // When bound the engine field's target changes (store as asked); the
    // link moves between the targets' lists (the owner's list is kept).
    void SetTarget(ODK_BaseObject* target, bool store);
    // When bound the engine field's control (store as asked); the declared
    // control becomes the argument.
    void SetDeletionControl(uint8_t control, bool store);
    ODK_BaseObject* GetTarget() const { return mTarget; }
    uint8_t GetDeletionControl() const { return mDeletionControl; }
    // The target as the wrapper of the engine field's table, set directly
    // (a cursor's field, which is in no list).
    void SetTargetDirect(ODK_BaseObject* target) { mTarget = target; }
    // The target (or owner) is being destroyed: it is forgotten, and the
    // field is no longer in its link list.
    void ForgetObject(ODK_BaseObject* object) override;

private:
    // The link joins (leaves) the base object's link list.
    void JoinLinks(ODK_BaseObject* object);
    void LeaveLinks(ODK_BaseObject* object);

    // The base object whose link list the pointer joined as its owner: kept
    // apart from the field's owner, which a base object clears before it
    // deletes the field, so that the link still leaves that list.
    ODK_BaseObject* mLinkOwner = nullptr;
    ODK_BaseObject* mTarget = nullptr;
    uint8_t mDeletionControl = 0;
};

#endif
