#include "core/FBL_ULongFile.h"

FBL_ULongFile::FBL_ULongFile(FBL_DataFile* dataFile, uint64_t id) : FBL_EmbededFile(dataFile, id) {}

FBL_ULongFile::~FBL_ULongFile() = default;

void FBL_ULongFile::Reserve(uint32_t n) {
    // Without the test, n = 0 would wrap round to a limit of 16 GB and keep
    // every slot.
    const uint64_t limit = n == 0 ? 0 : uint64_t{4} * (n - 1);
    if (GetLength() > limit) SetLength(limit);
}
