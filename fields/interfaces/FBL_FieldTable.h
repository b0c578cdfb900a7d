// FBL_FieldTable: a stored table as the field layer sees it.
//
// Fields, indexes and VarChar files read a few members of the table they are
// attached to and call a few of its operations; the tables layer's table
// (FBL_Table, database/FBL_Table.h) implements this interface and extends
// it, as FBL_DataBase extends FBL_DataFileOwner. Members read by fields:
//   - the database (the services of FBL_DataBaseServices);
//   - the record file, whose 64-bit embedded-file id carries the table's
//     32-bit id in its upper half and the table kind in bits 16..31 (3 user
//     table, 13 system table, -3 temporary table), with the two record
//     counters (live records, highest record id in use);
//   - the current record id;
//   - the field list, a field's position being its index from 1.
// Until the tables land, the field tests implement this interface and the
// other seams of the layer (database, owner object, catalogue) with the
// doubles of tests/support/FieldDoubles.h.
//
// What the tables layer owes its fields:
//   - it deletes a record only after RemoveKeyFromIndex for each field;
//   - it calls SaveRecord for a written BLOB-family value (that frees the
//     chain the record held) and ClearNullBit when a record is deleted;
//   - it changes a field's type with CopyValuesFrom on a new field object,
//     then moves the new value file (and a new second file) into the old
//     descriptor (new type code) and gives it to the new object with
//     InitFromField;
//   - it makes "RecID" (F_ID) and "TablePtr" (BF_TablePTR with its parent
//     table and flags 3) itself, and sets a String field's length
//     (SetMaxLength) after the factory made it;
//   - it gives each index its table side (FBL_IndexTable), whose build
//     result, when not 0, the index raises.
//
// Ownership: the table owns its fields (the list deletes them) and its
// record file unless the database shares it; the database is not owned.
// Threads: the host's thread only.
#ifndef OSTROVANE_FIELDS_FBL_FIELDTABLE_H
#define OSTROVANE_FIELDS_FBL_FIELDTABLE_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_DataBaseFile.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_DataBaseServices;

namespace fbl {
// Table kinds, the bits 16..31 of the record file's id.
enum TableKind : int16_t { kUserTable = 3, kSystemTable = 13, kTemporaryTable = -3 };
} // namespace fbl

class FBL_FieldTable {
public:
    FBL_FieldTable() = default;
    FBL_FieldTable(const FBL_FieldTable&) = delete;
    FBL_FieldTable& operator=(const FBL_FieldTable&) = delete;
    virtual ~FBL_FieldTable() = default;

    FBL_DataBaseServices* GetDataBase() const { return mDataBase; }
    FBL_DataBaseFile* GetRecordFile() const { return mRecordFile; }
    // The two record counters kept by the record file; 0 without one.
    uint32_t GetRecordCount() const { return mRecordFile ? mRecordFile->GetRecordCount() : 0; }
    uint32_t GetMaxRecordID() const { return mRecordFile ? mRecordFile->GetMaxRecordID() : 0; }
    uint32_t GetCurrentRecord() const { return mCurrentRecord; }
    FBL_Array<FBL_BaseField*>& GetFields() { return mFields; }
    const FBL_Array<FBL_BaseField*>& GetFields() const { return mFields; }

    // A new set of the live records, its maximum the highest record id, spare
    // bits clear; the caller deletes it.
    virtual FBL_BitSet* GetAllRecords() = 0;
    // A new empty set whose maximum is the highest record id.
    virtual FBL_BitSet* MakeEmptySet() = 0;
    // Makes the record current and loads every field's value; false (and
    // nothing changes) when the record is not live.
    virtual bool GoToRecord(uint32_t record) = 0;
    // Writes the current record's changed values; a table that keeps
    // indexes moves their keys and refuses a duplicate of a unique field
    // with 344.
    virtual void UpdateRecord(bool flag) = 0;
    // Enters the field into the field list (which then owns it).
    virtual void AddField(FBL_BaseField* field) = 0;

protected:
    FBL_DataBaseServices* mDataBase = nullptr;
    FBL_DataBaseFile* mRecordFile = nullptr;
    uint32_t mCurrentRecord = 0;
    FBL_Array<FBL_BaseField*> mFields;
};

#endif
