/*
 * Lets a BLOB file's chain checks read and fill a caller's bit set through the block marks
 * interface, so checks given the same set see the blocks that earlier ones marked.
 */
#include "fields/types/FBL_BLOBFileCheck.h"

#include "fields/sets/FBL_BitSet.h"

bool FBL_BitSetBlockMarks::IsMarked(uint32_t block) const { return mUsed.Include(block); }

void FBL_BitSetBlockMarks::Mark(uint32_t block) { mUsed.Append(block); }

bool FBL_CheckBLOBValueChain(FBL_BLOBFile& file, FBL_String& report, bool verbose, uint32_t ref, FBL_BitSet& used) {
    FBL_BitSetBlockMarks marks(used);
    return file.CheckValueChain(report, verbose, ref, marks);
}

bool FBL_CheckBLOBDeletedChain(FBL_BLOBFile& file, FBL_String& report, bool verbose, FBL_BitSet& used) {
    FBL_BitSetBlockMarks marks(used);
    return file.CheckDeletedChain(report, verbose, marks);
}
