// FBL_DataBaseFile: the record file of a table, a bit-set file whose 8-byte
// header holds the table's two record counters.
//
// Layout: bytes 0..3 the record count (live records), bytes 4..7 the highest
// record id in use, each a u32 in the data file's byte order (swapped on the
// way in and out when the data file's swap flag is set); from byte 8 the bit
// area, bit r - 1 set while record r is live. The bit area is never swapped.
//
// The object keeps the two counters in memory, in the machine's byte order.
// The table reads the header at open, writes zeros at creation and writes
// the header at offset 0 whenever a record is added or deleted, through the
// stored-file operations; the record file itself reads and writes nothing of
// its header.
//
// Ownership: made by the database for its tables (tables with the same id
// share one, counted by its use count, which the database raises and lowers
// and which starts at 1 for the first table); it owns the table's record-lock file once the table gives it
// one, and deletes it in its destructor. It keeps its owner database, which
// it does not own and which outlives it.
// Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_DATABASEFILE_H
#define OSTROVANE_CORE_FBL_DATABASEFILE_H

#include <cstdint>

#include "core/FBL_BitSetFile.h"

class FBL_DataFileOwner;
class FBL_ULongFile;

class FBL_DataBaseFile : public FBL_BitSetFile {
public:
    static constexpr uint16_t kHeaderSize = 8;

    // A bit-set file with the 8-byte header; both counters 0, no lock file.
    FBL_DataBaseFile(FBL_DataFileOwner* owner, FBL_DataFile* dataFile, uint64_t id);
    // Deletes the record-lock file, then the bit-set file's destructor.
    ~FBL_DataBaseFile() override;

    // The two counters in order (record count, highest record id): the
    // table keeps a pointer to them.
    uint32_t* GetCounts() { return mCounts; }
    uint32_t GetRecordCount() const { return mCounts[0]; }
    void SetRecordCount(uint32_t count) { mCounts[0] = count; }
    uint32_t GetMaxRecordID() const { return mCounts[1]; }
    void SetMaxRecordID(uint32_t id) { mCounts[1] = id; }

    FBL_ULongFile* GetLockFile() const { return mLockFile; }
    // Takes ownership of the file; a lock file held before is deleted.
    void SetLockFile(FBL_ULongFile* lockFile);

    // The database whose tables share the file.
    FBL_DataFileOwner* GetOwner() const { return mOwner; }

    uint32_t GetUseCount() const { return mUseCount; }
    void AddUse() { ++mUseCount; }
    // Lowers the use count and returns what remains (never below 0).
    uint32_t ReleaseUse() { return mUseCount > 0 ? --mUseCount : 0; }

private:
    uint32_t mCounts[2] = {0, 0};
    uint32_t mUseCount = 1;
    FBL_ULongFile* mLockFile = nullptr;
    FBL_DataFileOwner* mOwner;
};

#endif
