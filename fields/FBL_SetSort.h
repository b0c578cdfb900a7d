// The one sort of record ids used by the record sets of this folder.
// Private to fields/: include it only from the set sources.
#ifndef OSTROVANE_FIELDS_FBL_SETSORT_H
#define OSTROVANE_FIELDS_FBL_SETSORT_H

#include <algorithm>
#include <cstdint>

namespace fbl_detail {

// Sorts count record ids ascending in place.
inline void SortRecordIds(uint32_t* ids, uint32_t count) {
    if (count > 1) std::sort(ids, ids + count);
}

} // namespace fbl_detail

#endif
