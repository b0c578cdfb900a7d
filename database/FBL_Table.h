// FBL_Table: the stored table of the tables layer, an ordered set of fields
// over one record file.
//
// The field layer sees a table through FBL_FieldTable
// (fields/interfaces/FBL_FieldTable.h: the database, the record file with its
// counters, the current record, the field list and the few operations
// fields call); this class implements that interface. FBL_IndexedTable
// derives from it and keeps the fields' indexes; the object layer's table
// derives from that (it adds the "RecID" and "TablePtr" fields in
// CreateSystemFields and starts the uniqueness checks of UpdateFieldPositions
// after its inherited fields).
//
// The record file (FBL_DataBaseFile, from the database's OpenSharedFile):
//   offset 0  u32 record count   } in the data file's byte order
//   offset 4  u32 highest RecID  }
//   offset 8  the live bits, bit r - 1 for record r (never swapped)
// Invariants: the highest RecID is the largest live RecID (0 when empty); the
// record count is the number of live bits; every RecID below the lowest free
// id this object keeps is live, so a new id after deletions is found from
// there rather than by a scan of the whole bit set.
//
// Write order (a process may die between any two writes):
//   AddRecord     lock slot 0, every field's value and NULL bit, the live
//                 bit, then the header; in the cache, where the record
//                 file's blocks wait for the fields' (the table is a write
//                 order of the record file: once an add has set a live bit,
//                 any write-back of the record file, a flush or an
//                 eviction, first writes every field's files), so a flush
//                 writes the fields, then the record file;
//   DeleteRecord  the live bit, the header, then the fields release the
//                 record (NULL bit, BLOB and VarChar values), then the tail
//                 is trimmed (bits, lock slots, field files).
// So a record is live only with all its values, and the live bits are
// right after any crash; the header may lag one step behind them. Open
// counts the live bits and, when the header disagrees, takes the count and
// the highest RecID from the bits and writes the header again
// (HeaderWasRepaired tells; the indexed table then rebuilds its indexes).
// What a cut-off change leaves behind the live bits (values of a record
// whose live bit never reached the disk or was cleared before its values
// went, field files longer than the highest RecID, BLOB blocks no value
// names) is given back at the first writable open after an unclean close of
// the data file, once the fields' files are open: each field's
// ReleaseDeadRecords, over the live bits.
// A failure part way through AddRecord undoes what the add wrote (the
// fields release the new id) and leaves the counters as they were.
//
// Record locks: a lock file of 4-byte slots (slot r at (r - 1) x 4: the id of
// the locking thread, unswapped, or 0), made at the first lock in the file
// the database's CreateTempFile(false) gives (the index file) or, when that
// file is read-only, in the private temporary file; its id is the record
// file's with 0xFFFE in bits 16-31 (a temporary file). The record file
// object holds it, so every table made over the same record file id shares
// the locks; it is deleted when the last of those tables closes, not by a
// Reopen. A lock file left in the data file by a process that ended without
// closing is cleared at the first lock. Every read and change of a slot runs
// under one process-wide mutex, so two threads never both take one record.
//
// Refusals: UpdateRecord with the check flag and DeleteRecord without the
// force flag, when the current record may not be changed, raise
// kFBL_NoWritePermission on a read-only record file and 363 (record locked
// by another thread) for another thread's lock; DeleteAllRecords raises the
// same when the file is read-only or any record is locked by another thread.
// An update without the check flag and a forced delete are not checked.
//
// Ownership: the table owns its fields (the list deletes them) and the table
// sides of their indexes; it holds one use of the shared record file, given
// back in the destructor; the database is not owned and must outlive the
// table: delete the tables before the database closes (its Close deletes the
// shared record files). Threads: the host's thread; the lock operations may be called from
// any thread.
#ifndef OSTROVANE_DATABASE_FBL_TABLE_H
#define OSTROVANE_DATABASE_FBL_TABLE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_File.h"
#include "core/FBL_String.h"
#include "fields/interfaces/FBL_FieldTable.h"

class FBL_DataBase;
class FBL_TableIndexSide;
class FBL_ULongFile;

namespace fbl {
// The kind (bits 16-31 of the lower word) of a table's record-lock file.
constexpr uint16_t kLockFileKind = 0xFFFE;
// The id of the lock file of a record file.
constexpr uint64_t LockFileID(uint64_t recordFileID) {
    return (recordFileID & 0xFFFFFFFF0000FFFFull) | (uint64_t{kLockFileKind} << 16);
}
} // namespace fbl

class FBL_Table : public FBL_FieldTable, private FBL_WriteOrder {
public:
    // Over the database's shared record file of the id (its kind, bits
    // 16-31, names the data file it lives in: see OpenSharedFile). The
    // owner's name goes into the names of index build tasks. Nothing is
    // opened until Init.
    FBL_Table(FBL_DataBase* db, uint64_t recordFileID, const char* ownerName = nullptr);

    // ---- virtual operations, in the order of their slots

    // Close (failures cannot be reported here: close first to see them),
    // deletes the fields, gives back the record file.
    ~FBL_Table() override;
    // Once: CreateSystemFields, then CreateOrOpenStorage.
    virtual void Init();
    // Nothing here.
    virtual void CreateSystemFields();
    // Create when the record file does not exist, then Open.
    virtual void CreateOrOpenStorage();
    // Every field creates its storage files; the record file is created
    // with a zero header and closed; no current record.
    virtual void Create();
    // Every field deletes its storage files; the lock file goes; the record
    // file is closed and deleted; both counters 0.
    virtual void Delete();
    // Opens the record file and reads the header (repairing it from the
    // live bits when they disagree), then every field opens its storage
    // files and compiles its formula. No current record.
    virtual void Open();
    // Every field closes its storage files; the record file is closed; the
    // lock file goes with the last table that has the record file open.
    virtual void Close();
    // Close and Open, keeping the locks.
    virtual void Reopen();
    // Every field, the record file, then the database's description, data
    // and BLOB files.
    virtual void Flush();
    // A new record of the fields' current values; returns its RecID, which
    // becomes current. With check set the uniqueness checks run first
    // (UpdateFieldPositions; an indexed table raises 344 before anything is
    // written).
    virtual uint32_t AddRecord(bool check = true);
    // Writes the changed fields of the current record. With check set:
    // nothing without a current record, and the refusals of the class
    // comment.
    void UpdateRecord(bool check) override;
    // Deletes the current record (nothing without one); without force, the
    // refusals of the class comment. The current record becomes the next
    // live one, or the new highest when the tail was trimmed.
    virtual void DeleteRecord(bool force = false);
    // Refusals of the class comment; then Close, Delete, Create, Open.
    virtual void DeleteAllRecords();
    // The moves over the live records; true when a record became current
    // (the fields follow it), false leaving the current record (First and
    // Last make none current on an empty table).
    virtual bool FirstRecord();
    virtual bool LastRecord();
    virtual bool NextRecord();
    virtual bool PriorRecord();
    // 0 makes no record current (false); a live record becomes current
    // (true); otherwise nothing changes (false).
    bool GoToRecord(uint32_t record) override;
    // Enters the field: after the last field whose catalogue item is
    // smaller when it has one (at the front when none is), else at the end.
    // The table owns it from then on. 308 for none.
    void AddField(FBL_BaseField* field) override;
    // Takes the field out of the list without deleting it (the caller owns
    // it then).
    virtual void RemoveField(FBL_BaseField* field);
    // CheckUniqueOnAdd for every field from the first.
    virtual void UpdateFieldPositions();
    // Nothing here (the indexed table raises 344).
    virtual void CheckUniqueOnAdd(FBL_BaseField* field);
    virtual void CheckUniqueOnUpdate(FBL_BaseField* field);

    // ---- the rest

    FBL_BitSet* GetAllRecords() override;
    FBL_BitSet* MakeEmptySet() override;
    // Every field becomes NULL (before a record is filled for adding).
    void SetBlank();
    // False when the record file is read-only; else true when the record's
    // lock slot is free or holds the current thread's id.
    bool CanChangeRecord(uint32_t record);
    // Takes the record for the current thread: true when its slot was free
    // or is the thread's already, false when another thread holds it.
    bool LockRecord(uint32_t record);
    // Frees the thread's lock: 307 when the slot does not hold the current
    // thread's id (a free slot too). Nothing without a lock file.
    void UnlockRecord(uint32_t record);
    // The id of the thread holding the record, 0 when free.
    uint32_t GetRecordLockOwner(uint32_t record);

    FBL_DataBase* GetKernelDataBase() const { return mKernel; }
    uint64_t GetRecordFileID() const { return mRecordFileID; }
    bool IsOpen() const { return mOpen != 0; }
    uint32_t GetFieldCount() const { return mFields.GetCount(); }
    // The field at the 1-based position, none outside the list.
    FBL_BaseField* GetField(uint32_t position) const { return mFields.Get(position); }
    // The last Open found the header disagreeing with the live bits and
    // took the counters from the bits.
    bool HeaderWasRepaired() const { return mHeaderRepaired != 0; }
    // Every RecID below it is live (a hint for the next free id).
    uint32_t GetLowestFreeHint() const { return mLowestFree; }

protected:
    // The write order on the record file: waiting after an add until the
    // fields are written; WriteFirst flushes every field.
    bool Waiting() const override;
    void WriteFirst() override;
    // The refusal of a change of the record (kFBL_NoWritePermission, 363),
    // or nothing when the current thread may change it.
    void RequireChangeable(uint32_t record);
    // Writes the two counters at offset 0 of the record file.
    void WriteHeader();
    // At the first writable open of this object after an unclean close of
    // the record file's data file: every field gives back what cut-off
    // changes left of records that are not live (ReleaseDeadRecords).
    void ReleaseDeadRecords();
    // The RecID the next add takes (the counters are not changed).
    uint32_t NextFreeRecordID();
    // The fields follow the record (a calculated field only takes its id).
    void LoadFields(uint32_t record);
    // Close, keeping the lock file when keepLocks is set.
    void CloseStorage(bool keepLocks);
    // The record's lock slot as stored; 0 without lock file or past its end.
    uint32_t ReadLockSlot(FBL_ULongFile* locks, uint32_t record);
    void WriteLockSlot(FBL_ULongFile* locks, uint32_t record, uint32_t value);
    // Closes, deletes and forgets the lock file of the record file.
    void DropLockFile();
    // Some record's slot holds another thread's id.
    bool AnyRecordLockedByOther();

    FBL_DataBase* mKernel;
    uint64_t mRecordFileID;
    FBL_String mOwnerName;
    uint32_t mInitialized = 0;
    uint32_t mLowestFree = 1;
    uint8_t mOpen = 0;
    uint8_t mHeaderRepaired = 0;
    // An add set a live bit whose record's values may still be in the
    // cache only: the record file's write-backs wait for the fields'.
    uint8_t mFieldsAhead = 0;
    uint8_t mDeadReleased = 0;
    std::vector<std::unique_ptr<FBL_TableIndexSide>> mIndexSides;
};

#endif
