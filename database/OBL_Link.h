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
// For a base object of several levels each level that loses a record is
// asked for that record, so that no link names a RecID that will be reused.
//
//   - DeleteAllRecords first asks every link CanDeleteAllRecords (a pointer
//     field with deletion control 2 refuses while records point into the
//     object: 502, nothing deleted), then calls RemoveAllLinks with the
//     branch's control.
//   - Remove (the object leaves the database, its records already gone)
//     calls ReleaseObject of each link: a relation drops itself, a pointer
//     field whose target the object was points nowhere from then on.
//   - A base object being destroyed calls ForgetObject of each link left in
//     its list, so that no link keeps a pointer to it.
//
// Ownership: a link made with a database and without the field-link flag
// registers in the database's link array (RegisterLink) from its
// constructor and leaves it in its destructor; the database deletes the
// links still registered when it closes (Drop deletes one earlier). A link
// made without a database (a test's) is its maker's. The object-pointer
// field's link belongs to its field. A base object lists the links with a
// branch on it, not owning. Threads: the host's thread.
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

namespace fbl {
// The catalogue properties of a link's item (kind -4) and of a relation
// branch's item (kind -5).
enum LinkProperty : int32_t {
    kKindLinkBranch = -5,
    kPropLinkName = -400,
    kPropLinkType = -401,
    kPropLinkTarget = -402,
    kPropLinkDeletionControl = -403,
    kPropBranchName = -500,
    kPropBranchRelType = -501,
    kPropBranchDeletionControl = -502,
};
// The link types.
constexpr uint8_t kLinkObjectPtr = 0;
constexpr uint8_t kLinkBinRelation = 1;
constexpr uint8_t kLinkKeyRelation = 2;
} // namespace fbl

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
    explicit OBL_Link(OBL_DataBase* db = nullptr, bool fieldLink = false);
    OBL_Link(const OBL_Link&) = delete;
    OBL_Link& operator=(const OBL_Link&) = delete;

    // ---- virtual operations, in the order of their slots

    // Leaves the database's link array when it is registered there.
    virtual ~OBL_Link();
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
    // Catalogue and structure-stream persistence. LoadProperties and
    // ReadStructure do nothing here. StoreProperties adds the link's item
    // (kind -4 "Link" under the database's own item) the first time, stores
    // "LinkType" (-401) and "Name" (-400) and returns the item; nothing is
    // stored without a database or on a read-only one (the item, 0 while not
    // stored, is returned). WriteStructure writes one byte, the link type,
    // then the name as a stream string.
    virtual void LoadProperties(OBL_SysItem* catalogue) { (void)catalogue; }
    virtual uint32_t StoreProperties();
    virtual void WriteStructure(FBL_FileStream* stream);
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
    // Whether every record of the base object may be deleted (asked before
    // DeleteAllRecords changes anything); true here.
    virtual bool CanDeleteAllRecords(OBL_BaseObject* object) {
        (void)object;
        return true;
    }
    // The base object leaves the database (Remove, after its records went).
    // Nothing here.
    virtual void ReleaseObject(OBL_BaseObject* object) { (void)object; }
    // The base object is being destroyed: the link forgets it. Nothing here.
    virtual void ForgetObject(OBL_BaseObject* object) { (void)object; }
    // Writes what the link holds back in memory to its files; the
    // database's Flush calls it for every link before the cache is written
    // back. Nothing here.
    virtual void WritePending() {}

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
    // Some branch has a relation type other than 1.
    bool HasNonSimpleBranch();
    // Deletes the link's catalogue item with every item under it and flushes
    // the catalogue; the item becomes 0. Nothing while not stored.
    void DeleteCatalogueItem();

protected:
    OBL_DataBase* mDataBase;
    uint32_t mCatalogueItem = 0;
    uint8_t mFieldLink;
};

// The pieces of the links' structure-stream entries, in the stream's byte
// order. The readers bound every length by the bytes left in the stream and
// a name by 1,024 bytes: 321 past either.
FBL_String OBL_ReadStreamName(FBL_FileStream* stream);
uint16_t OBL_ReadStreamU16(FBL_FileStream* stream);
void OBL_WriteStreamU16(FBL_FileStream* stream, uint16_t value);

#endif
