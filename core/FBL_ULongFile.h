// FBL_ULongFile: an embedded file of 32-bit slots, one per record: slot r at
// offset 4 x (r - 1), no header. A table's record-lock file is one.
//
// The users read and write the slots themselves, through the stored-file
// Read and Write at the slot's offset, and decide whether a slot is swapped
// (the lock file holds thread ids as the platform gives them, unswapped).
//
// Ownership: made and owned by its user (the lock file by the table's record
// file). Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_ULONGFILE_H
#define OSTROVANE_CORE_FBL_ULONGFILE_H

#include <cstdint>

#include "core/FBL_EmbededFile.h"

class FBL_ULongFile : public FBL_EmbededFile {
public:
    FBL_ULongFile(FBL_DataFile* dataFile, uint64_t id);
    ~FBL_ULongFile() override;

    // Keeps at most the slots of records 1 to n - 1: a file longer than
    // 4 x (n - 1) bytes is cut to that length; a shorter one is left as it
    // is (the file never grows here). n = 0 empties the file, as 1 does.
    void Reserve(uint32_t n);
};

#endif
