// Stand-in for the Mac Memory Manager call the block cache uses to size
// itself.
//
// What the engine relies on:
// - MaxMem(grow) returns the size in bytes of the largest block of memory the
//   process could allocate now, as a positive 32-bit value (at most
//   0x7FFFFFFF); here it is the machine's available physical memory, capped
//   at that value. When grow is not null, *grow is set to 0.
// Tests may fix the answer with MacSetMaxMem (0 restores the measurement).
#ifndef OSTROVANE_STANDINS_MAC_MEMORYMANAGER_H
#define OSTROVANE_STANDINS_MAC_MEMORYMANAGER_H

#include <cstdint>

int32_t MaxMem(int32_t* grow);

// Test hook: the value MaxMem answers from now on; 0 measures again.
void MacSetMaxMem(int32_t bytes);

#endif
