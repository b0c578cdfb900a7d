#include "fields/sets/FBL_BitSetFileLoad.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/FBL_BitSetFile.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// The bytes that hold the records 1 to maximum.
uint32_t NeededBytes(uint32_t maximum) { return maximum == 0 ? 0 : ((maximum - 1) >> 3) + 1; }

} // namespace

FBL_BitSet* FBL_LoadBitSet(FBL_BitSetFile& file) {
    const uint64_t bits = uint64_t{file.GetAreaBytes()} * 8;
    return FBL_LoadBitSet(file, static_cast<uint32_t>(std::min<uint64_t>(bits, 0xFFFFFFFFu)));
}

FBL_BitSet* FBL_LoadBitSet(FBL_BitSetFile& file, uint32_t maximum) {
    std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(maximum));
    if (maximum == 0 || file.GetAreaBytes() == 0) return set.release();
    // Only the bytes that hold records 1 to maximum are read; the bits of
    // the last of them above the maximum are cleared, and the spare bytes
    // behind it stay zero.
    const uint32_t needed = NeededBytes(maximum);
    uint8_t* bits = set->GetBits();
    const uint32_t got = file.ReadBitArea(bits, std::min(needed, set->GetByteCount()));
    if (got == needed && (maximum & 7) != 0) bits[needed - 1] &= static_cast<uint8_t>((1u << (maximum & 7)) - 1);
    return set.release();
}

void FBL_StoreBitSet(FBL_BitSetFile& file, const FBL_BitSet& set) {
    file.WriteBitArea(set.GetBits(), NeededBytes(set.GetMaxRecord()));
}
