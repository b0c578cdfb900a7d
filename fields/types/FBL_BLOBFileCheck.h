// The diagnose checks of a BLOB file (core/FBL_BLOBFile.h) over a used set
// of this layer: bit b - 1 of the set stands for block b, blocks above the
// set's maximum are never marked. They live with the record sets so that the
// storage kernel does not depend on them.
//
// The BLOB field diagnoses its file with these checks over its used bit set;
// core marks the blocks through FBL_BlockMarks.
#ifndef OSTROVANE_FIELDS_FBL_BLOBFILECHECK_H
#define OSTROVANE_FIELDS_FBL_BLOBFILECHECK_H

#include <cstdint>

#include "core/FBL_BLOBFile.h"

class FBL_BitSet;
class FBL_String;

// The blocks of a bit set as the marks of a diagnosis. The set is the
// caller's and must outlive the marks.
class FBL_BitSetBlockMarks : public FBL_BlockMarks {
public:
    explicit FBL_BitSetBlockMarks(FBL_BitSet& used) : mUsed(used) {}
    bool IsMarked(uint32_t block) const override;
    void Mark(uint32_t block) override;

private:
    FBL_BitSet& mUsed;
};

// FBL_BLOBFile::CheckValueChain and CheckDeletedChain marking the used set.
bool FBL_CheckBLOBValueChain(FBL_BLOBFile& file, FBL_String& report, bool verbose, uint32_t ref, FBL_BitSet& used);
bool FBL_CheckBLOBDeletedChain(FBL_BLOBFile& file, FBL_String& report, bool verbose, FBL_BitSet& used);

#endif
