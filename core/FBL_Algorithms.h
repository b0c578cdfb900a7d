// Small algorithms over arrays of unsigned 32-bit numbers (record ids and
// ranks), and the platform's free-memory query.
// Threads: pure functions; GetMaxMem may be called from any thread.
#ifndef OSTROVANE_CORE_FBL_ALGORITHMS_H
#define OSTROVANE_CORE_FBL_ALGORITHMS_H

#include <cstdint>

// Sorts the numbers from first to last (both inclusive) ascending, in place,
// with a heap sort: no extra memory, not stable. first == last, a null
// pointer or last before first does nothing.
void HeapSortULongs(uint32_t* first, uint32_t* last);

// In an ascending array of n numbers, the 0-based index of the first element
// not below key; n when every element is below; 0 for an empty array.
uint32_t LowerBound(uint32_t key, const uint32_t* array, uint32_t n);
// In a descending array of n numbers, the 0-based index of the first element
// not above key; n when every element is above; 0 for an empty array.
uint32_t LowerBoundDesc(uint32_t key, const uint32_t* array, uint32_t n);

// The size in bytes of the largest block that can be allocated now; at least
// 1 and at most 2^31 - 1.
uint32_t GetMaxMem();

#endif
