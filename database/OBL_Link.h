// OBL_Link: a connection between records of base objects, as the base
// objects and the rest of the object layer call it.
//
// Three kinds answer GetLinkType: 0 an object-pointer field (a field of one
// base object holding a RecID of another, which is at the same time a
// link), 1 a binary relation (pairs kept in two indexes of its own), 2 a key
// relation (records whose key fields hold equal values; nothing stored).
// This header is the one interface of all three: the object-pointer field's
// own names for its link operations map onto these slots as follows
//   OnRecordDeleted      -> RemoveRecordLinks
//   OnAllRecordsDeleted  -> RemoveAllLinks
//   BeginScan            -> PrepareLookup
//   EndScan              -> EndLookup
// and CountLinkedRecords, LinkByKeyFields and HasLinkTable are slots of the
// interface too (the API calls them on every kind).
//
// What a base object asks of its links (OBL_BaseObject's record operations):
//   - before a record goes, every link of the base object is asked
//     CanDeleteRecord with the base object, whose own table stands on the
//     record; one refusal keeps the record;
//   - then each link's RemoveRecordLinks gets the base object, the RecID and
//     the control byte of the branch on that base object (0: only the
//     record's links go; any other value: the partner records are deleted
//     too, through their base objects' DeleteRecord); it may move tables;
//   - DeleteAllRecords first calls RemoveAllLinks with the branch's control.
// For a base object of several levels each level that loses a record is
// asked for that record, so that no link names a RecID that will be reused.
//
// Ownership: a link is owned by whoever made it (the database's link array
// lists the links that are not fields, not owning; a base object lists the
// links with a branch on it, not owning). Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_LINK_H
#define OSTROVANE_DATABASE_OBL_LINK_H

#include <cstdint>

#include "core/FBL_String.h"

class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class FBL_FileStream;
class OBL_BaseObject;
class OBL_DataBase;
class OBL_SysItem;

// A pair of records to link: a RecID of the first branch's base object and
// one of the second's.
struct OBL_RecordPair {
    uint32_t mFirst = 0;
    uint32_t mSecond = 0;
};

class OBL_Link {
public:
    // The database is the one being loaded or built at construction (the
    // database records it); fieldLink is set by the object-pointer field,
    // whose link does not enter the database's link array.
    explicit OBL_Link(OBL_DataBase* db = nullptr, bool fieldLink = false)
        : mDataBase(db), mFieldLink(fieldLink ? 1 : 0) {}
    OBL_Link(const OBL_Link&) = delete;
    OBL_Link& operator=(const OBL_Link&) = delete;

    // ---- virtual operations, in the order of their slots

    virtual ~OBL_Link() = default;
    // Prepares storage after the link is read or created; nothing here.
    virtual void InitLink() {}
    // Fills the link from matching key values (the pointer field); nothing
    // here.
    virtual void LinkByKeyFields(FBL_BaseField* targetKey, FBL_BaseField* ownKey) {
        (void)targetKey;
        (void)ownKey;
    }
    // Whether the link keeps stored pairs of its own; false here.
    virtual bool HasLinkTable() { return false; }
    virtual uint8_t GetLinkType() = 0;
    virtual FBL_String GetName() = 0;
    // Whether the current record of the base object may be deleted.
    virtual bool CanDeleteRecord(OBL_BaseObject* object) = 0;
    virtual uint16_t GetBranchCount() = 0;
    // The base object of a branch (1-based), none outside 1..count.
    virtual OBL_BaseObject* GetBranchObject(uint16_t position) = 0;
    virtual void SetBranchControl(uint16_t position, uint16_t relationType, uint8_t control) = 0;
    virtual void GetBranchControl(uint16_t position, uint16_t* relationType, uint8_t* control) = 0;
    virtual FBL_String GetRelationName() = 0;
    // True when the pair was stored.
    virtual bool LinkRecords(const OBL_RecordPair& pair) = 0;
    virtual void UnlinkRecords(const OBL_RecordPair& pair) = 0;
    // Lookups from the base object begin and end (key relations open their
    // key indexes); nothing here.
    virtual void PrepareLookup(OBL_BaseObject* object) { (void)object; }
    virtual void EndLookup() {}
    // The number of records linked to the record of the base object; 0 here.
    virtual uint32_t CountLinkedRecords(OBL_BaseObject* object, uint32_t record) {
        (void)object;
        (void)record;
        return 0;
    }
    // The first partner of the record, 0 when none (here always 0).
    virtual uint32_t FindFirstLinkedRecord(OBL_BaseObject* object, uint32_t record) {
        (void)object;
        (void)record;
        return 0;
    }
    // New sets the caller deletes; empty here (Find... none for RecID 0 in
    // the relations).
    virtual FBL_ArraySet* FindLinkedRecords(OBL_BaseObject* object, uint32_t record);
    virtual FBL_ArraySet* FindLinkingRecords(OBL_BaseObject* object, uint32_t record);
    // Every record of other linked to some record of object, as a set sized
    // to other's highest RecID; empty here.
    virtual FBL_BitSet* FindLinkedSet(OBL_BaseObject* object, OBL_BaseObject* other);
    // Catalogue and structure-stream persistence; nothing here (StoreProperties
    // returns the item, 0 while not stored).
    virtual void LoadProperties(OBL_SysItem* catalogue) { (void)catalogue; }
    virtual uint32_t StoreProperties() { return mCatalogueItem; }
    virtual void WriteStructure(FBL_FileStream* stream) { (void)stream; }
    virtual void ReadStructure(FBL_FileStream* stream) { (void)stream; }
    // The record of the base object is being deleted: its links go, and
    // with a non-zero control its partners are deleted. Nothing here.
    virtual void RemoveRecordLinks(OBL_BaseObject* object, uint32_t record, uint8_t control) {
        (void)object;
        (void)record;
        (void)control;
    }
    // Every record of the base object is being deleted. Nothing here.
    virtual void RemoveAllLinks(OBL_BaseObject* object, uint8_t control) {
        (void)object;
        (void)control;
    }

    // ---- the rest

    OBL_Link* GetSelf() { return this; }
    OBL_DataBase* GetDataBase() const { return mDataBase; }
    uint32_t GetCatalogueItem() const { return mCatalogueItem; }
    void SetCatalogueItem(uint32_t item) { mCatalogueItem = item; }
    bool IsFieldLink() const { return mFieldLink != 0; }

    // The first branch at or after the 1-based position from whose base
    // object is the object; 0 when none.
    uint16_t FindBranch(OBL_BaseObject* object, uint16_t from = 1);
    // The link has a branch on a and one on b (two branches on it when a is
    // b).
    bool Connects(OBL_BaseObject* a, OBL_BaseObject* b);
    // The control byte of the first branch on the object; 0 when none.
    uint8_t ControlFor(OBL_BaseObject* object);

protected:
    OBL_DataBase* mDataBase;
    uint32_t mCatalogueItem = 0;
    uint8_t mFieldLink;
};

#endif
