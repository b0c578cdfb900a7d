// FBL_IndexedTable: the stored table that keeps the secondary indexes of its
// fields current, refuses a duplicate value of a Unique field, builds
// missing indexes when it opens, makes a field's sort order from its index
// and turns a WHERE tree into a record set.
//
// Index upkeep (a field takes part when it has an index object):
//   add     after the record is written, its key goes into every index; a
//           failed insertion drops that index (the next use builds it
//           again from the values) and the error goes on to the caller. A
//           record added without the check that repeats a Unique value
//           (344 from its index) is deleted again before the error goes on.
//   update  the old keys of the fields whose value really changed (stored
//           fields, and calculated fields whose value changes with them) are
//           removed, the values written, the new keys entered. A failure of
//           a removal, a write or an insertion drops the indexes of the
//           changed fields and the error goes on: an index never disagrees
//           with the values.
//   delete  the key leaves every index before the record is deleted; a
//           failed removal drops that index and the error goes on.
// A dropped index keeps its object and loses its file: the next search,
// uniqueness check or key change builds it from the values, so uniqueness
// holds while an index is dropped.
//
// Uniqueness (344 "Field is unique", before anything is written): an add
// checks every Unique field, stored or calculated (its value computed from
// the new values); an update checks the Unique fields whose value changes,
// calculated ones included.
//
// Sessions: an index that took a key change stays open until the table
// closes (Close, Reopen, the destructor), so that its change mark is written
// once per session and its pages reach the file at the close, not twice per
// record. A session cut off keeps the mark in the file: the next open
// rebuilds that index. Whatever drops or rebuilds an index (a failed key
// change, DropIndexes, a damaged file) closes it fully; the next successful
// change opens it again.
//
// At open the indexes are built when missing or damaged (when the database
// builds indexes); when Open repaired the record-file header from the live
// bits, every index is built again, so that no search answers a record that
// is not live.
//
// Ownership: as FBL_Table; record sets returned belong to the caller.
// Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_FBL_INDEXEDTABLE_H
#define OSTROVANE_DATABASE_FBL_INDEXEDTABLE_H

#include <cstdint>

#include "database/FBL_ConditionTree.h"
#include "database/FBL_Table.h"

class FBL_SM;

class FBL_IndexedTable : public FBL_Table {
public:
    using FBL_Table::FBL_Table;
    // Closes the indexes it holds open before the base closes the files.
    ~FBL_IndexedTable() override;

    // ---- overrides, in the base's slots

    // The base's, then BuildIndexes.
    void CreateOrOpenStorage() override;
    // The base's, then every Indexed field creates its index file.
    void Create() override;
    // DropIndexes, then the base's.
    void Delete() override;
    // The base's; when it repaired the header, every index is built again.
    void Open() override;
    // The indexes held open are closed (their pages and headers written),
    // then the base's.
    void Close() override;
    void Reopen() override;
    uint32_t AddRecord(bool check = true) override;
    void UpdateRecord(bool check) override;
    void DeleteRecord(bool force = false) override;
    // The field's index, when held open, is closed first.
    void RemoveField(FBL_BaseField* field) override;
    // 344 when the Unique field's value (computed for a calculated field) is
    // held by a record.
    void CheckUniqueOnAdd(FBL_BaseField* field) override;
    void CheckUniqueOnUpdate(FBL_BaseField* field) override;

    // ---- its own

    // When the database builds indexes: every Indexed field makes its index
    // object; an index file that is missing is built, one whose test open
    // fails is deleted and built; a build error goes no further (the index
    // stays unbuilt).
    virtual void BuildIndexes();
    // Every field drops its index file (and its order file).
    virtual void DropIndexes();
    // Every Indexed field makes its index object; an object whose file is
    // not built is dropped and deleted. True when a built index remains.
    virtual bool DropUnbuiltIndexes();

    // The field's position in sort order for every record (a new order the
    // caller owns), NULLs first at position 1 for a Nullable field; none for
    // a table without records.
    FBL_SM* MakeFieldOrder(FBL_BaseField* field);
    // The records of the tree (a new set the caller deletes), or none. AND
    // intersects, OR unites (a side without set gives the other side's); a
    // leaf is its field's search; a negated leaf is the complement within
    // the live records whose field is not NULL (IS NULL and IS NOT NULL:
    // within all live records). 308 for an AND or OR without both children,
    // 307 for a leaf without field.
    FBL_BitSet* SelectByCondition(const FBL_ConditionTree* node);
    // Every Indexed field makes its index object.
    void CreateIndexesIfNeeded();
    // The records matching every field's stored search condition (each
    // condition is used once and cleared), empty as soon as one field
    // matches nothing; none when no field has a condition.
    FBL_BitSet* FindByFieldConditions();

protected:
    // The fields whose key changes in an update lose their indexes after a
    // failure (the next use builds them again).
    void DropIndexesOf(const std::vector<FBL_BaseField*>& fields);
    // After a successful key change: every index that exists, is loaded and
    // is not open is opened and stays so (a failed open leaves it closed).
    void HoldIndexes();
    // Closes the one open of every index held; the first failure goes on.
    void ReleaseIndexes();
};

#endif
