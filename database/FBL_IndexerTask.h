// FBL_IndexerTask: the task that builds the secondary index of one field
// over every live record of the field's table; and FBL_TableIndexSide, the
// table's side of an index (FBL_IndexTable), whose build runs the task.
//
// The index's own build operation (FBL_SecondaryIndex::CreateOrBuild, under
// its build mutex) creates the empty index file and asks its table side to
// fill it; the table side names the task "Indexing: <owner>:<field>", runs
// it with RunTask and hands the result word back, which the index raises
// when it is not 0.
//
// Run, in short: under the index's key mutex (recursive, so that a build
// started from inside a key change of the same thread does not wait for
// itself; released on every way out), the keys of all live records go to
// the field's key builder (FBL_BaseField::MakeSorter), which sorts them in
// batches and inserts them in key order; the index then accounts for every
// record (NULL values without a key). Fixed-size values of a file in the
// machine's byte order are read in place from a locked cache block (the
// fast path); a value that straddles the block's end is copied out of the
// file. VarChar and method fields and byte-swapped files load each record
// (the slow path); both give the same index.
//
// The field's value: the key insertion takes each value from its address
// and asks the field's NULL flag, so the fast path sets only that flag for
// each record and leaves the value bytes as the caller left them (a field's
// PutValue takes its own form, a key form for String, not a stored slot).
// The slow path loads each record into the field. After the build, on every
// way out, the value bytes, the NULL flag and the current record are back.
//
// Results: 0 when the index is built; 371 when the task was stopped (the
// index file is then deleted: a stopped build is never reported as a
// success without an index). An error during the build deletes the index
// file and goes on to the caller; a unique field holding a value twice is
// such an error (344, as the fields' own builds raise it). The header is
// saved only into a file that is kept.
//
// Ownership: the index, its field and table are not owned; the record set
// and the key builder are. Threads: the caller's thread; between records
// another cooperative thread may stop the task (SetState 2 or 3).
#ifndef OSTROVANE_DATABASE_FBL_INDEXERTASK_H
#define OSTROVANE_DATABASE_FBL_INDEXERTASK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_File.h"
#include "core/FBL_String.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_Task.h"

class FBL_BaseField;
class FBL_BitSet;
class FBL_Block;
class FBL_EmbededFile;
class FBL_FieldSorter;
class FBL_FieldTable;

class FBL_IndexerTask : public FBL_Task, public FBL_BlockLocker {
public:
    static constexpr uint32_t kReadAhead = 153600;

    // A task of that name for the index (whose keys are an FBL_BaseField's).
    FBL_IndexerTask(const char* name, FBL_SecondaryIndex* index);
    // Deletes the records and the key builder and releases a held block.
    ~FBL_IndexerTask() override;

    void Run() override;
    // The cache takes the held block away: it is forgotten (and locked
    // again when needed). Moves need nothing: the data address is read from
    // the block for every value.
    void OnLockChange(uint32_t code, FBL_Block* block) override;

    // Which path a build of the field takes (for tests and tools).
    static bool TakesFastPath(FBL_BaseField* field);
    // Forces the slow path (tests compare the two paths).
    void SetSlowPath(bool slow) { mForceSlow = slow ? 1 : 0; }

private:
    void Build();
    // valueBytes: the field's value bytes as the build found them.
    void FastPath(const std::vector<uint8_t>& valueBytes);
    void SlowPath();
    void ReleaseBlock();
    // Closes and deletes the index file; raises nothing.
    void Discard();
    // Resets the read-ahead sizes and cache windows set for the build and
    // closes the BLOB file it opened.
    void ResetFiles();

    FBL_SecondaryIndex* mIndex;
    FBL_BaseField* mField = nullptr;
    FBL_FieldTable* mTable = nullptr;
    FBL_EmbededFile* mValueFile = nullptr;
    // The BLOB file of a BLOB-family field, opened for the build (its values
    // are read from it) with the read-ahead and window of the value file.
    FBL_EmbededFile* mBLOBFile = nullptr;
    std::unique_ptr<FBL_BitSet> mRecords;
    std::unique_ptr<FBL_FieldSorter> mKeyBuilder;
    FBL_Block* mBlock = nullptr;
    uint16_t mStageCount = 2;
    uint8_t mForceSlow = 0;
};

// The table's side of the index of a field attached to a table.
class FBL_TableIndexSide : public FBL_IndexTable {
public:
    // The owner's name goes into the task's name.
    FBL_TableIndexSide(FBL_BaseField* field, const char* ownerName);

    uint32_t GetRecordCount() override;
    uint32_t GetMaxRecord() override;
    // Runs an FBL_IndexerTask for the index and returns its result word.
    int32_t BuildIndex(FBL_SecondaryIndex& index) override;
    // The build task's name: "Indexing: " + the owner's name + ":" + the
    // field's name.
    FBL_String GetTaskName() const;

    // A receiver given to each build's task (not owned), and a stop request
    // passed on to it (tests and the host's abort).
    void SetProgress(FBL_ProgressReceiver* receiver) { mProgress = receiver; }
    // Slow path for every build (tests).
    void SetSlowPath(bool slow) { mSlow = slow; }

private:
    FBL_BaseField* mField;
    FBL_String mOwnerName;
    FBL_ProgressReceiver* mProgress = nullptr;
    bool mSlow = false;
};

#endif
