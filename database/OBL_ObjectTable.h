// OBL_ObjectTable: one level of a base object's inheritance chain, the
// indexed table holding the fields introduced at that level.
//
// A base object of n levels owns n tables, root level first, its own level
// last. A level other than the root carries "TablePtr" (BF_TablePTR, flags
// Indexed, Unique and stored): the RecID of the record of the preceding
// level that its record extends; Unique, so a record of one level is
// extended by at most one record of the next. The own level carries "RecID"
// (F_ID, no files). System fields stand at the front of the field list
// ("RecID", then "TablePtr").
//
// A child's copy of a parent level is a table over the same record-file id
// as the parent's own table of that level (the database shares one record
// file, counters and locks among them), whose fields share the parent
// fields' descriptors (files, indexes): the copy's "TablePtr" shares the
// copied table's too, so each stored file has one file object. A field's
// files are named by its position in its table, and a file made later
// through a copy (an index, a sort order) must be the copied field's: so a
// copy keeps the copied table's layout exactly, with a file-less "RecID" of
// its own where the copied level (once its object's own level) has one.
//
// Record-file id when the creator gives none: {base-object id (upper 32
// bits), kind (13 system table, 3 user table, -3 temporary table), 0}.
//
// Adds and moves walk the chain upwards: AddRecord first adds a record to
// the preceding level (recursively up to the root), points "TablePtr" at it
// and adds its own; a failure of its own add deletes what the levels above
// wrote, so no orphan parent-level record remains. After a move the
// preceding levels move to the records the "TablePtr" values name (to none
// when this level has no current record).
//
// Ownership: the base object owns its tables; a table does not own its base
// object or its preceding table. Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_OBJECTTABLE_H
#define OSTROVANE_DATABASE_OBL_OBJECTTABLE_H

#include <cstdint>

#include "database/FBL_IndexedTable.h"

class BF_TablePTR;
class F_ID;
class OBL_BaseObject;

class OBL_ObjectTable : public FBL_IndexedTable {
public:
    // Appends itself to the base object's chain (root flag set when it is
    // the only table, preceding table = the chain's last before it). A
    // record-file id of 0 takes the base object's default id.
    OBL_ObjectTable(OBL_BaseObject* object, uint64_t recordFileID = 0);
    ~OBL_ObjectTable() override;

    // ---- overrides of FBL_Table

    void Init() override;
    // "RecID" in the own level's table only, "TablePtr" (pointing at the
    // preceding table) in every level but the root; each made once.
    void CreateSystemFields() override;
    // The preceding levels first, then this one (see the class comment).
    uint32_t AddRecord(bool check = true) override;
    bool FirstRecord() override;
    bool LastRecord() override;
    bool NextRecord() override;
    bool PriorRecord() override;
    bool GoToRecord(uint32_t record) override;
    void AddField(FBL_BaseField* field) override;
    // Uniqueness of every non-system field's new value (344).
    void UpdateFieldPositions() override;

    // ---- the rest

    OBL_BaseObject* GetBaseObject() const { return mObject; }
    OBL_ObjectTable* GetPrevious() const { return mPrevious; }
    bool IsRoot() const { return mRoot != 0; }
    uint16_t GetSystemFieldCount() const { return mSystemFields; }
    // The own level's "RecID" field; none for the other levels.
    F_ID* GetRecIDField() const;
    BF_TablePTR* GetTablePtrField() const { return mTablePtr; }
    // The value of "TablePtr" for the record (0 for the root level or a
    // record that is not live); the current record stays.
    uint32_t ReadTablePtr(uint32_t record);
    // The record of this level whose "TablePtr" is the preceding level's
    // record, 0 when none.
    uint32_t FindExtending(uint32_t previousRecord);
    // The records of this level whose "TablePtr" is in the set of the
    // preceding level's records (a new set sized to this level's highest
    // RecID).
    FBL_BitSet* CarryDown(const FBL_BitSet& previousLevel);
    // Deletes the record without asking anyone (the undo of an add): this
    // level's, then the preceding levels' it extends.
    void RemoveAddedRecord(uint32_t record);
    // The record is live in this level's record file.
    bool IsLive(uint32_t record) const;
    // The preceding levels follow this level's current record.
    void MovePreceding();
    // Makes the table a copy of the other (a parent's level): system fields,
    // then every non-system field sharing the other's descriptor.
    void CopyFieldsFrom(OBL_ObjectTable* other);

private:
    OBL_BaseObject* mObject;
    OBL_ObjectTable* mPrevious;
    uint8_t mRoot;
    uint16_t mSystemFields = 0;
    F_ID* mRecIDField = nullptr;
    BF_TablePTR* mTablePtr = nullptr;
    // Set for a copy of a parent level: its "TablePtr" shares the copied
    // table's descriptor.
    OBL_ObjectTable* mCopyOf = nullptr;
};

#endif
