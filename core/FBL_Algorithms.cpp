/*
 * Sorts and binary-searches arrays of unsigned 32-bit numbers, keeping no state between calls; the
 * searches rely on the array already being in order.
 */
#include "core/FBL_Algorithms.h"

#include "core/platform/FBL_Platform.h"

namespace {

// Sifts element i of the heap a[0 .. n - 1] down to its place; the children
// of i are 2i + 1 and 2i + 2.
void SiftDown(uint32_t* a, uint32_t i, uint32_t n) {
    uint32_t v = a[i];
    for (;;) {
        uint32_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && a[child + 1] > a[child]) ++child;
        if (a[child] <= v) break;
        // The larger child moves up while v waits outside the array, so v is stored just once,
        // after the loop.
        a[i] = a[child];
        i = child;
    }
    a[i] = v;
}

} // namespace

void HeapSortULongs(uint32_t* first, uint32_t* last) {
    if (!first || !last || last <= first) return;
    // 64-bit pointer difference: ranges hold at most 2^32 numbers.
    uint32_t n = static_cast<uint32_t>(last - first + 1);
    // Elements from n / 2 on have no children, so building starts at n / 2 - 1; testing before the
    // decrement lets i reach 0 without wrapping.
    for (uint32_t i = n / 2; i-- > 0;) SiftDown(first, i, n);
    for (uint32_t end = n - 1; end > 0; --end) {
        uint32_t top = first[0];
        first[0] = first[end];
        first[end] = top;
        SiftDown(first, 0, end);
    }
}

uint32_t LowerBound(uint32_t key, const uint32_t* array, uint32_t n) {
    if (!array || n == 0) return 0;
    uint32_t low = 0;
    uint32_t high = n - 1;
    while (low < high) {
        // Halving the distance avoids the overflow that low + high could cause.
        uint32_t middle = low + (high - low) / 2;
        if (array[middle] >= key)
            high = middle;
        else
            low = middle + 1;
    }
    // The loop can end on an element it never compared: key 7 in {2, 4, 6} stops at index 2, and 6
    // < 7 gives 3.
    return array[high] >= key ? high : n;
}

uint32_t LowerBoundDesc(uint32_t key, const uint32_t* array, uint32_t n) {
    if (!array || n == 0) return 0;
    uint32_t low = 0;
    uint32_t high = n - 1;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (array[middle] <= key)
            high = middle;
        else
            low = middle + 1;
    }
    return array[high] <= key ? high : n;
}

uint32_t GetMaxMem() { return FBL_LargestFreeBlock(); }
