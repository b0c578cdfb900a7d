// OBL_Relation: a link made of branches, one per side, each on a base
// object; the base of the binary relation (OBL_BinRelation) and of the key
// relations.
//
// A branch (OBL_RelationBranch) holds its base object, its key field (for a
// binary relation the RecID field of the object's own table, for a key
// relation the key field), its relation type (1: this side is the single
// side of the relation, any other value a multiple side), its deletion
// control (0: a deleted record only loses its pairs; any other value: its
// partner records are deleted with it) and, for a binary relation, its
// index (owned by the branch).
//
// Rules for the code that uses it:
// - AddBranch enters the relation in the branch object's link list unless
//   told not to (the key relations of the SELECT parser); the destructor
//   takes it out of every branch object's list and deletes the branches'
//   indexes (not their files).
// - Drop refuses a relation that holds pairs (551). Otherwise the storage
//   goes (DropStorage), the link's catalogue item and its branch items are
//   deleted and the catalogue flushed, so a dropped relation never comes
//   back at the next open; then the relation deletes itself.
// - ReleaseObject (the object leaves the database, its records gone): the
//   relation is dropped.
// - ForgetObject (the object is being destroyed): the branches on it keep
//   no pointer to it (their object becomes none; the relation is unusable
//   from then on and only waits to be deleted).
//
// Catalogue: StoreProperties stores the link's item (OBL_Link), then one
// item of kind -5 "LinkBranch" per branch under it (made the first time),
// holding "Name" (-500, the branch object's name), "RelType" (-501) and
// "DeletionControl" (-502). LoadProperties reads the branch items under the
// link's item in item order and adds a branch for each (its object found by
// name: 308 when none).
//
// Structure stream: after the link's entry (type byte, name) a u16 branch
// count and per branch the object's name, u16 relation type and u16 control
// (the low byte kept), in the stream's byte order. The reader bounds the
// count and every string by the bytes left in the stream (321 past them).
//
// Ownership: the relation owns its branches. Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_RELATION_H
#define OSTROVANE_DATABASE_OBL_RELATION_H

#include <cstdint>
#include <vector>

#include "core/FBL_String.h"
#include "database/OBL_Link.h"

class FBL_BaseField;
class FBL_SecondaryIndex;

class OBL_RelationBranch {
public:
    OBL_RelationBranch(OBL_BaseObject* object, FBL_BaseField* keyField, uint16_t relationType, uint8_t control)
        : mObject(object), mKeyField(keyField), mRelationType(relationType), mControl(control) {}
    OBL_RelationBranch(const OBL_RelationBranch&) = delete;
    OBL_RelationBranch& operator=(const OBL_RelationBranch&) = delete;
    // Deletes the index object (its file stays).
    ~OBL_RelationBranch();

    OBL_BaseObject* mObject;
    FBL_BaseField* mKeyField;
    uint16_t mRelationType;
    uint8_t mControl;
    // Binary relations only: the branch's index (owned); none until made.
    FBL_SecondaryIndex* mIndex = nullptr;
    // The branch's catalogue item, 0 until stored.
    uint32_t mItem = 0;

    // This side is the single side of the relation.
    bool IsSingle() const { return mRelationType == 1; }
};

class OBL_Relation : public OBL_Link {
public:
    OBL_Relation(OBL_DataBase* db, const char* name, bool fieldLink = false);
    ~OBL_Relation() override;

    // ---- OBL_Link

    FBL_String GetName() override { return mName; }
    uint16_t GetBranchCount() override { return static_cast<uint16_t>(mBranches.size()); }
    OBL_BaseObject* GetBranchObject(uint16_t position) override;
    // When the relation type differs from the branch's, ChangeBranchType
    // first; then the control. Nothing outside 1..count.
    void SetBranchControl(uint16_t position, uint16_t relationType, uint8_t control) override;
    // 0 and 0 outside 1..count.
    void GetBranchControl(uint16_t position, uint16_t* relationType, uint8_t* control) override;
    FBL_String GetRelationName() override { return mName; }
    void LoadProperties(OBL_SysItem* catalogue) override;
    uint32_t StoreProperties() override;
    void WriteStructure(FBL_FileStream* stream) override;
    void ReadStructure(FBL_FileStream* stream) override;
    void ReleaseObject(OBL_BaseObject* object) override;
    void ForgetObject(OBL_BaseObject* object) override;

    // ---- its own operations, in the order of their slots

    // Appends a branch {object, the object's own-table RecID field, type,
    // control, no index}; unless doNotRegister, the relation joins the
    // object's link list. Returns the branch.
    virtual OBL_RelationBranch* AddBranch(OBL_BaseObject* object, uint16_t relationType, uint8_t control,
                                          bool doNotRegister = false);
    // No pairs stored.
    virtual bool IsEmpty() = 0;
    // See the class comment; the relation is deleted (do not use it after).
    virtual void Drop();
    // The stored pairs' files go; DropStorageFiles here.
    virtual void DropStorage();
    virtual void DropStorageFiles() {}
    // 1-based; none outside 1..count.
    virtual OBL_RelationBranch* GetBranch(uint16_t position);
    virtual void ChangeBranchType(OBL_RelationBranch* branch, uint16_t relationType) = 0;

    // ---- the rest

    void SetName(const char* name) { mName = FBL_String(name ? name : ""); }

protected:
    FBL_String mName;
    std::vector<OBL_RelationBranch*> mBranches;
};

#endif
