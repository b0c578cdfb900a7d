// OBL_ObjectPtrLink: the link (type 0) of an object-pointer field
// (F_ObjectPTR, fields/types/BF_ObjectPTR.h), the object layer's side of
// the field.
//
// The owner object makes it when the field is attached to its own level
// (OBL_BaseObject::MakeFieldLink); the field owns it. It is a field link (not
// in the database's link array) and enters the link lists of the owner and,
// when that is another object, of the target.
//
// Branches: 1 the owner (relation type 1 when the field is Unique, else 0;
// control 0), 2 the target (type 1, control = the field's deletion control).
// SetBranchControl (1, kind) makes the field Unique for kind 1, clears it
// otherwise; (2, kind, control) sets the deletion control.
//
// Records. LinkRecords {own, target}: both must be live (false otherwise);
// a Unique field whose target record already has a pointing record answers
// false; else the own record's pointer becomes the target and the owner's
// UpdateRecord writes it. UnlinkRecords {own, target}: the pointer becomes 0
// when it is the target (nothing otherwise).
//
// Deletes in the target (the field's deletion control):
//   0  the records pointing at a deleted record get 0 (all records with a
//      pointer when every target record goes);
//   1  they are deleted through the owner (every own record with a pointer
//      when every target record goes: DeleteAllRecords when that is all of
//      them);
//   2  CanDeleteRecord refuses a target record some record points at, and
//      CanDeleteAllRecords refuses while any record points into the target.
// A delete in the owner changes nothing here (its pointer goes with it).
//
// Catalogue: the link's item (kind -4 under the database's own item, made
// once) holds "Name" (-400, the field's name), "LinkType" 0, "BaseObjectID"
// (-202, the owner's id), "Target" (-402, the target's id, 0 when none) and
// "DeletionControl" (-403). It is stored with the field (the field's
// SaveProperties and OpenStorage call StoreLinkProperties); when the field
// is made again by the schema load, the stored item is found by owner and
// name and taken as it is (never a second item, never a target overwritten
// before it was read). The schema load's link pass then finds the link
// through its owner and name and LoadProperties sets the target.
//
// Structure stream: the link's entry (type byte 0, the field's name), then
// the owner's name, the target's name (empty without target), the deletion
// control as u16 and the owns-target flag as u16.
//
// Ownership: owned by its field; owner and target are not owned (they tell
// the link through ForgetObject when they are destroyed first). Threads:
// the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_OBJECTPTRLINK_H
#define OSTROVANE_DATABASE_OBL_OBJECTPTRLINK_H

#include <cstdint>

#include "database/OBL_Link.h"
#include "fields/interfaces/FBL_FieldLink.h"

class F_ObjectPTR;

class OBL_ObjectPtrLink : public OBL_Link, public FBL_FieldLink {
public:
    // Joins the owner's list and the target's (when it has one).
    OBL_ObjectPtrLink(OBL_BaseObject* owner, F_ObjectPTR* field);
    // Leaves both lists.
    ~OBL_ObjectPtrLink() override;

    // A new pointer field to the target (none: a field without target yet);
    // attach it to the owner (AttachField) to make it a link.
    static F_ObjectPTR* MakeField(const char* name, OBL_BaseObject* target, uint8_t control);
    // The link of an object-pointer field (none for any other field or one
    // without link side).
    static OBL_ObjectPtrLink* Of(FBL_BaseField* field);

    // ---- OBL_Link

    bool HasLinkTable() override { return false; }
    // Fills the pointers from equal key values: for each live record n of
    // the target, every own record whose own key equals the target key's
    // value of n points at n.
    void LinkByKeyFields(FBL_BaseField* targetKey, FBL_BaseField* ownKey) override;
    uint8_t GetLinkType() override { return fbl::kLinkObjectPtr; }
    FBL_String GetName() override;
    bool CanDeleteRecord(OBL_BaseObject* object) override;
    uint16_t GetBranchCount() override { return 2; }
    OBL_BaseObject* GetBranchObject(uint16_t position) override;
    void SetBranchControl(uint16_t position, uint16_t relationType, uint8_t control) override;
    void GetBranchControl(uint16_t position, uint16_t* relationType, uint8_t* control) override;
    FBL_String GetRelationName() override { return GetName(); }
    bool LinkRecords(const OBL_RecordPair& pair) override;
    void UnlinkRecords(const OBL_RecordPair& pair) override;
    // Object = owner: 1 when the record's pointer is not 0, else 0; object =
    // target: the records pointing at the record.
    uint32_t CountLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    uint32_t FindFirstLinkedRecord(OBL_BaseObject* object, uint32_t record) override;
    // A run of lookups from the object's side (F_ObjectPTR::BeginScan):
    // from the owner the pointers' file is read through a cache window, from
    // the target the index stays open; EndLookup ends it. Nothing for an
    // object that is neither.
    void PrepareLookup(OBL_BaseObject* object) override;
    void EndLookup() override;
    // Object = target: the own records pointing at the record; otherwise the
    // record's pointer (none for 0: an empty set).
    FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record) override;
    // None (the pointer keeps no linking records apart from the linked).
    FBL_ArraySet* FindLinkingRecords(OBL_BaseObject* object, uint32_t record) override;
    // Object = target: the own records with a pointer; otherwise the target
    // records some live own record points at (sized to other's highest
    // RecID).
    FBL_BitSet* FindLinkedSet(OBL_BaseObject* object, OBL_BaseObject* other) override;
    // Reads "Target" and "DeletionControl" of the link's item.
    void LoadProperties(OBL_SysItem* catalogue) override;
    uint32_t StoreProperties() override;
    void WriteStructure(FBL_FileStream* stream) override;
    // Reads the target's name, the control and the owns flag (the owner's
    // name was read by the stream's link reader): 308 for a target name no
    // base object has.
    void ReadStructure(FBL_FileStream* stream) override;
    void RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t control) override;
    void RemoveAllLinks(OBL_BaseObject* object, uint8_t control) override;
    bool CanDeleteAllRecords(OBL_BaseObject* object) override;
    // The target leaves the database: the field points nowhere ("Target" 0).
    void ReleaseObject(OBL_BaseObject* object) override;
    void ForgetObject(OBL_BaseObject* object) override;

    // ---- FBL_FieldLink

    void OnTargetChanged(FBL_FieldOwner* oldTarget, FBL_FieldOwner* newTarget) override;
    void StoreLinkProperties() override;
    void StoreLinkName(const char* name) override;
    void StoreLinkTarget() override;
    void StoreLinkControl() override;
    void DeleteLinkProperties() override;

    // ---- the rest

    F_ObjectPTR* GetField() const { return mField; }
    OBL_BaseObject* GetOwner() const { return mOwner; }
    // The target as a base object (none without target).
    OBL_BaseObject* GetTarget() const;
    // Sets the field's target (its table the target's own) and control.
    void SetTarget(OBL_BaseObject* target, uint8_t control);

private:
    // The catalogue, none when nothing may be stored (no database, read-only,
    // a temporary owner).
    OBL_SysItem* WritableCatalogue() const;
    // The stored item of this link (kind -4, type 0, the owner's id and the
    // field's name), 0 when none.
    uint32_t FindStoredItem() const;

    OBL_BaseObject* mOwner;
    F_ObjectPTR* mField;
    // The item was found stored while the schema loads: nothing is stored
    // until LoadProperties has read it (the target may load later).
    uint8_t mAdopted = 0;
};

#endif
