// FBL_FilesTableEmb: the files table of a data file, the embedded file that
// lists every embedded file of it. Slot i is at position i * 24; slot 0
// describes the table itself (id 65,536); a slot whose id is 0 is free.
//
// The table is read and written through the small engine cache in units of
// at most 1,024 bytes. It grows only through WriteEntry, which appends the
// segments a new slot needs at once: its cached blocks are then written back
// by raw writes alone, which never reach the cache again. Its own entry is
// written into slot 0 when it is flushed.
//
// A read-only data file of an older format keeps its 20-byte slots on disk
// and the table reads them as they are; slots that the recovery after an
// unclean close would have deleted from a read-only file are hidden in
// memory. Nothing is then written.
//
// Ownership: made and owned by its data file, whose open state it follows.
// Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_FILESTABLEEMB_H
#define OSTROVANE_CORE_FBL_FILESTABLEEMB_H

#include <cstdint>
#include <vector>

#include "core/FBL_EmbededFile.h"

class FBL_FilesTableEmb : public FBL_EmbededFile {
public:
    explicit FBL_FilesTableEmb(FBL_DataFile* dataFile);
    // Writes back while the data file is open; drops the blocks otherwise.
    ~FBL_FilesTableEmb() override;

    // Counted while the data file has loaded the table; nothing otherwise.
    void Open() override;
    void Close() override;
    // The working length while loaded.
    uint64_t GetLength() override;
    // Keeps the one-unit I/O block size.
    void InitFields() override;
    // As the embedded file's, without flushing the table afterwards.
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override;
    // Writes the cached blocks back, then the table's own entry into slot 0
    // when it changed, and writes back again.
    void Flush() override;

    // The number of slots the table holds.
    uint32_t GetSlotCount() const;
    // The slot's entry; false (and a zero entry) for a slot that is negative,
    // past the table or hidden.
    bool ReadEntry(int32_t slot, FBL_FilesTableEntry* entry);
    // Writes the entry into the slot, lengthening the table for a new slot.
    void WriteEntry(int32_t slot, const FBL_FilesTableEntry& entry);
    // Finds the entry with the id among the entries the header counts;
    // false when none has it. A failing read is raised.
    bool FindEntry(uint64_t id, int32_t* slot, FBL_FilesTableEntry* entry);
    // The first free slot (from 1), else the slot after the last.
    int32_t FindFreeEntry();

    uint32_t GetEntrySize() const { return mEntrySize; }

private:
    friend class FBL_DataFile;

    // The data file loaded (or made) the table: it counts as open once.
    void Attach(const FBL_FilesTableEntry& own, uint32_t entrySize);
    // The data file closes: the table forgets its entry and blocks.
    void Detach();
    void MarkOwnEntryChanged() { mOwnEntryChanged = 1; }
    void Hide(int32_t slot);
    bool IsHidden(int32_t slot) const;

    uint32_t mEntrySize = FBL_FilesTableEntry::kSize;
    uint8_t mOwnEntryChanged = 0;
    uint8_t mFlushing = 0;
    std::vector<int32_t> mHidden;  // sorted
};

#endif
