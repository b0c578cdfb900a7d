// Stand-in for the Mac Memory Manager's MaxMem: how large a block can be
// allocated now.
//
// What the engine relies on:
// - MacMaxMem() returns an estimate, in bytes, of the largest block the
//   process can allocate now: the memory the system reports available
//   (MemAvailable of /proc/meminfo, else the free physical pages). The result
//   is clamped to 1 .. 2^31 - 1 so that it fits the signed 32-bit sizes of
//   the Mac interface and the 32-bit budgets computed from it; it is never 0,
//   even when the system reports nothing.
// - It never fails and may be called from any thread.
#ifndef OSTROVANE_STANDINS_MAC_MAX_MEM_H
#define OSTROVANE_STANDINS_MAC_MAX_MEM_H

#include <cstdint>

uint32_t MacMaxMem();

#endif
