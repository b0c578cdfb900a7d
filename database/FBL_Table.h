// FBL_Table: a stored table as the field layer sees it.
//
// Fields, indexes and VarChar files read a few members of the table they are
// attached to and call a few of its operations; the tables layer implements
// the class (its full form extends this header rather than replacing it, as
// FBL_DataBase extends FBL_DataFileOwner). Members read by fields:
//   - the database (the services of FBL_DataBaseServices);
//   - the record file, whose 64-bit embedded-file id carries the table's
//     32-bit id in its upper half and the table kind in bits 16..31 (3 user
//     table, 13 system table, -3 temporary table), with the two record
//     counters (live records, highest record id in use);
//   - the current record id;
//   - the field list, a field's position being its index from 1.
//
// Ownership: the table owns its fields (the list deletes them) and its
// record file unless the database shares it; the database is not owned.
// Threads: the host's thread only.
#ifndef OSTROVANE_DATABASE_FBL_TABLE_H
#define OSTROVANE_DATABASE_FBL_TABLE_H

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

class FBL_Table {
public:
    FBL_Table() = default;
    FBL_Table(const FBL_Table&) = delete;
    FBL_Table& operator=(const FBL_Table&) = delete;
    virtual ~FBL_Table() = default;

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
    // Makes the record current and loads every field's value.
    virtual void GoToRecord(uint32_t record) = 0;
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
