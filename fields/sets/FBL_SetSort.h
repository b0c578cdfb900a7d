// The one sort of record ids used by the record sets of this folder.
// Private to fields/: include it only from the set sources.
#ifndef OSTROVANE_FIELDS_FBL_SETSORT_H
#define OSTROVANE_FIELDS_FBL_SETSORT_H

#include <cstdint>

#include "core/FBL_Algorithms.h"

namespace fbl_detail {

// Sorts count record ids ascending in place (the engine's heap sort, which
// needs no extra memory).
inline void SortRecordIds(uint32_t* ids, uint32_t count) {
    if (count > 1) HeapSortULongs(ids, ids + count - 1);
}

} // namespace fbl_detail

#endif
