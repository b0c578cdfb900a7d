// OBL_JoinStageFile, OBL_JoinSet_Disk: join sets kept in an embedded file,
// for the stages of a join that may not fit in memory.
//
// The stages live in a private temporary data file (OBL_JoinStageFile),
// made in the process's own temporary folder, deleted from disk when it is
// destroyed: never in the database's persistent index file, where a crash
// in the middle of a join would leave stage files behind.
//
// Storage of a disk set: rows back to back from byte 0, width u32 ids each,
// in the machine's byte order (the file is never reopened, so it has no
// header). Row count = length / (4 * width). Its id: a process-wide counter
// of joins in the high 32 bits (one more for every Open), then 0xFFFB, then
// a stage number, 1 for Open and one more than the other set's for
// ReserveFor, so that the stages of one join have consecutive ids.
//
// Pair runs (BeginPairs, AddPair ..., Close) collect the pairs in a buffer
// of the set and write it through the cache in whole runs of bytes: the set
// never keeps a pointer into a cache block between calls, so a block that
// the cache takes back or moves in the middle of a run costs nothing but a
// reload. Every other operation writes the pending pairs first, so the row
// count always includes them; a write that fails raises its error there.
//
// Ownership: the set owns its embedded file and deletes it (blocks dropped
// unwritten) when destroyed; the stage file must outlive its sets.
// Threads: one thread at a time.
#ifndef OSTROVANE_SQL_OBL_JOINSETDISK_H
#define OSTROVANE_SQL_OBL_JOINSETDISK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/OBL_JoinSet.h"

class FBL_DataFile;
class FBL_DataFileOwner;
class FBL_EmbededFile;

class OBL_JoinStageFile {
public:
    // A new temporary data file named after name (a length-prefixed name;
    // none: a default name), opened; the folder's errors are raised.
    OBL_JoinStageFile(FBL_DataFileOwner* owner, const unsigned char* name, uint8_t creatorValue = 0);
    OBL_JoinStageFile(const OBL_JoinStageFile&) = delete;
    OBL_JoinStageFile& operator=(const OBL_JoinStageFile&) = delete;
    // Closes the data file and deletes it from disk (failures are dropped).
    ~OBL_JoinStageFile();

    FBL_DataFile* GetFile() const { return mFile; }

private:
    FBL_DataFile* mFile = nullptr;
};

class OBL_JoinSet_Disk : public OBL_I_JoinSet {
public:
    static constexpr uint16_t kStageMark = 0xFFFB;

    // No file until Open or ReserveFor; the stage file is not owned.
    OBL_JoinSet_Disk(uint32_t width, FBL_DataFile* stageFile);
    OBL_JoinSet_Disk(const OBL_JoinSet_Disk&) = delete;
    OBL_JoinSet_Disk& operator=(const OBL_JoinSet_Disk&) = delete;
    // Drops the pending pairs and the file's cached blocks, deletes the
    // embedded file (failures are dropped).
    ~OBL_JoinSet_Disk() override;

    // Creates and opens the embedded file {next counter, 0xFFFB, 1}.
    void Open() override;
    // Creates and opens the file with the other set's id, stage plus 1. The
    // other must be a disk set of the same stage file (307 otherwise).
    void ReserveFor(OBL_I_JoinSet* other) override;
    // Writes the pending pairs.
    void Close() override;
    void BeginPairs() override;
    FBL_ArraySet* GetStorage() override { return nullptr; }
    void SetStorage(FBL_ArraySet*) override {}
    uint32_t GetRowCount() override;
    uint32_t GetWidth() const override { return mWidth; }
    void GoToRow(uint32_t row) override;
    void DeleteRow(uint32_t) override {}
    // Width 2 only (307 otherwise); appends at the end.
    void AddPair(uint32_t first, uint32_t second) override;
    // A read past the last row raises -39.
    void GetRowIDs(uint32_t* ids) override;
    void PutRow(const uint32_t* ids) override;
    void AppendTuple(const uint32_t* ids) override;
    void BeginReading() override;
    // No rows; the position returns to the start.
    void MakeEmpty() override;
    uint16_t Sort(OBL_SortOrder*, FBL_BitSet**, uint16_t, FBL_BitSet**) override { return 0; }
    void RemoveDuplicates(const FBL_Set&) override {}

    // 0 before Open or ReserveFor.
    uint64_t GetID() const;
    FBL_EmbededFile* GetFile() const { return mFile.get(); }

private:
    // The file, or 307 before Open / ReserveFor.
    FBL_EmbededFile& File();
    void Create(uint64_t id);
    void WritePending();

    static constexpr uint32_t kPendingIds = 4096;

    uint32_t mWidth;
    FBL_DataFile* mStageFile;
    std::unique_ptr<FBL_EmbededFile> mFile;
    std::vector<uint32_t> mPending;
    uint64_t mPosition = 0;
};

#endif
