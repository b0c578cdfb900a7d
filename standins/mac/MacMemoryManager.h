// Stand-in for the Mac Memory Manager's MaxMem: how large a block the process
// could allocate now. The block cache sizes itself from it and the kernel's
// GetMaxMem reports it.
//
// What the engine relies on:
// - MaxMem(grow) returns an estimate in bytes of the largest block the process
//   can allocate now: the memory the system reports available (MemAvailable
//   of /proc/meminfo, else the free physical pages, else 16 MiB). The result
//   is clamped to 1 .. 0x7FFFFFFF so that it fits the signed 32-bit sizes of
//   the Mac interface and the 32-bit budgets computed from it. When grow is
//   not null, *grow is set to 0. It never fails and may be called from any
//   thread.
// Tests may fix the answer with MacSetMaxMem (0 restores the measurement).
#ifndef OSTROVANE_STANDINS_MAC_MEMORYMANAGER_H
#define OSTROVANE_STANDINS_MAC_MEMORYMANAGER_H

#include <cstdint>

int32_t MaxMem(int32_t* grow);
// Test hook: the value MaxMem answers from now on; 0 measures again.
void MacSetMaxMem(int32_t bytes);

#endif
