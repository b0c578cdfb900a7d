// F_ObjectPTR: the object-pointer field (type code 15), a column of a base
// object whose value is the RecID of a record of another base object, its
// target; at the same time a link between the two objects.
//
// Stored values and index are those of BF_TablePTR: a 4-byte record number
// per record in the database's byte order, always Indexed and Stored, so the
// records pointing at a target record are found through the index. 0 means
// "points nowhere". The parent table of the BF_TablePTR part is the
// target's own table.
//
// Deletion control (what a delete in the target does to the records that
// point at the deleted record): 0 their pointer becomes 0, 1 they are deleted
// too, 2 the delete is refused while any record points at it (also a delete
// of all the target's records).
//
// Unique (the link's "one" side: at most one record points at each target
// record) is kept by the field itself and by the link's LinkRecords, not by
// a unique index: every record that points nowhere holds 0, and a unique
// index would refuse the second of them. SetFlags and ClearFlags take the
// Unique bit apart (stored as the field's "Unique" property as usual,
// answered by IsOnePerTarget); the index stays one of repeating keys.
//
// Layering: this class lives in the field layer and sees the target as an
// FBL_FieldOwner with its FBL_FieldTable. What only the object layer can do
// goes through its link side (FBL_FieldLink, fields/interfaces/FBL_FieldLink.h),
// which the owner object makes when the field is attached to the own level
// of its base object (FBL_FieldOwner::MakeFieldLink; a field attached
// elsewhere, a child's copy of a parent level, has none and is no link of
// its own). The link side implements the object layer's link interface
// over the helpers below (CountPointingAt, FindPointingAt, ...).
//
// Writes of plain values are not checked against the target (a dump load
// may set pointers before their targets exist); the link's LinkRecords is.
//
// Ownership: the field owns its link side (deleted first in the
// destructor); target and tables are not owned. "Owns target" is the flag a
// structure stream carries; it is kept and written back, and the target is
// never deleted by the field (the database owns every base object).
// Threads: as FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_OBJECTPTR_H
#define OSTROVANE_FIELDS_BF_OBJECTPTR_H

#include <cstdint>
#include <functional>

#include "fields/types/BF_TablePTR.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_FieldLink;
class FBL_FieldOwner;
class FBL_SecondaryIndex;

class F_ObjectPTR : public BF_TablePTR {
public:
    // Type code 15 (Indexed and Stored added); SetTarget (target, control).
    explicit F_ObjectPTR(const char* name = nullptr, FBL_FieldOwner* target = nullptr,
                         FBL_FieldTable* targetTable = nullptr, uint8_t control = 0);
    // Deletes the link side (it leaves both objects' link lists), then the
    // field is torn down.
    ~F_ObjectPTR() override;

    // ---- field operations

    // The base's attach with the formula always compiled; then, when the
    // field has no link side yet and its owner object is set, the owner makes
    // one (none when the table is not the owner's own level).
    void AttachToTable(FBL_FieldTable* table, bool registerField = true, bool leaveMethodUncompiled = false) override;
    // Another object pointer's target becomes this field's (nothing else).
    void CopyTypeSettings(FBL_BaseField* other) override;
    // The base's; with store also the link's "Name".
    void SetName(const char* name, bool store) override;
    // The base's; then, unless the owner object is temporary or the
    // database read-only, the link's catalogue row.
    void OpenStorage() override;
    // The base's; then the link's catalogue row goes.
    void DeleteProperties() override;
    // The base's with the Unique property the field's own; then the link's
    // catalogue row (made once), unless the owner object is temporary.
    uint32_t SaveProperties() override;
    // The base's; a stored Unique becomes the field's own bit (never the
    // descriptor's, whose index would be unique).
    void LoadProperties(FBL_FieldCatalogue* catalogue) override;
    // The same for the structure stream's field header (its flags carry the
    // Unique bit).
    void SaveHeader(FBL_FileStream* stream) override;
    void LoadHeader(FBL_FileStream* stream) override;
    // The Unique bit is the field's own (see the class comment); the rest go
    // to BF_TablePTR.
    void SetFlags(uint16_t flags, bool store) override;
    void ClearFlags(uint16_t flags, bool store) override;

    // ---- settings

    FBL_FieldOwner* GetTarget() const { return mTarget; }
    FBL_FieldTable* GetTargetTable() const { return GetParentTable(); }
    uint8_t GetDeletionControl() const { return mDeletionControl; }
    bool OwnsTarget() const { return mOwnsTarget != 0; }
    // At most one record points at each target record.
    bool IsOnePerTarget() const { return mOnePerTarget != 0; }
    void SetOwnsTarget(bool owns) { mOwnsTarget = owns ? 1 : 0; }
    // Target and control set, owns target cleared; the link side is told of
    // a new target. Stored pointers are not touched.
    void SetTarget(FBL_FieldOwner* target, FBL_FieldTable* targetTable, uint8_t control);
    // Nothing when the target does not change. Otherwise, when there was a
    // target, every stored pointer is reset to 0 (the index dropped and made
    // again); then the new target is set and, with store, "Target" stored.
    void SetPointedTable(FBL_FieldOwner* target, FBL_FieldTable* targetTable, bool store);
    // With store also "DeletionControl".
    void SetDeletionControl(uint8_t control, bool store);
    FBL_FieldLink* GetLink() const { return mLink; }
    // Gives the field its link side (owned from here on; a previous one is
    // deleted). The object layer's MakeFieldLink answer goes here.
    void SetLink(FBL_FieldLink* link);

    // ---- what the link side reads and writes

    // The number of live records pointing at the target record (through the
    // index, made when needed). 0 for record 0.
    uint32_t CountPointingAt(uint32_t target);
    // The records pointing at the target record: a new set sized to the own
    // table's highest RecID (the caller deletes it); empty for record 0.
    FBL_BitSet* FindPointingAt(uint32_t target);
    // The same in ascending RecID order.
    FBL_ArraySet* FindPointingAtAsArray(uint32_t target);
    // The records whose pointer is not 0 (a new set, the caller's).
    FBL_BitSet* FindPointing();
    // The stored pointer of the record (0 for a record past the end); the
    // current value is not changed.
    uint32_t ReadPointer(uint32_t record);
    // Every live record of the set (none: every live record of the table)
    // whose pointer is not 0 gets 0, through the table's record update (the
    // index follows). The table's current record is restored afterwards.
    void ClearPointers(const FBL_BitSet* records);
    // A run of lookups (the link's PrepareLookup and EndLookup). From the
    // owner's side the value file gets a cache window over its whole length,
    // so that many records' pointers are read in long sequential loads; from
    // the target's side the index (made when needed) is opened and stays
    // open for the run. Writes during the run go through as ever. EndScan
    // ends every run begun (the link's EndLookup names no side): it clears
    // the window and closes the index as often as BeginScan opened it; an
    // index dropped or made again in between is not closed for them. The
    // answers are the same with and without a run.
    void BeginScan(bool fromOwner);
    void EndScan();
    // After a load of dumped records: every live own record whose value in
    // temporary (a ULong field of the own table: the dumped pointer) equals
    // the value in key (a ULong field of the target's table: the dumped
    // RecID) of a live target record is set to point to that record,
    // through the table's record update; the others keep their pointer.
    // One pass over each table (the keys are looked up in a map), so the
    // time is linear in the records. Nothing without a target or tables.
    void RestorePointers(FBL_BaseField* key, FBL_BaseField* temporary);
    // The same with the new record of each dumped RecID given by a lookup
    // (0: none; such a record keeps its pointer).
    void RestorePointers(const std::function<uint32_t(uint32_t)>& newRecordOf, FBL_BaseField* temporary);

private:
    FBL_FieldOwner* mTarget = nullptr;
    uint8_t mDeletionControl = 0;
    uint8_t mOwnsTarget = 0;
    uint8_t mOnePerTarget = 0;
    FBL_FieldLink* mLink = nullptr;
    // The scan run: the owner-side runs open, and the index the target-side
    // runs opened with how many opens.
    uint16_t mScanWindows = 0;
    FBL_SecondaryIndex* mScanIndex = nullptr;
    uint16_t mScanIndexOpens = 0;
};

#endif
