// Stand-in of the Win32 global-memory calls for the Linux builds, so that
// the Windows picture conversion (platform-windows/FBL_PictureWin.h) builds
// and runs on every test leg. Not engine code; the Windows build uses
// kernel32's calls and never this file.
//
// What the picture conversion relies on, call by call:
// - GlobalAlloc(flags, bytes): a new block of exactly bytes bytes, or null
//   (last error ERROR_NOT_ENOUGH_MEMORY, 8) when it cannot be had. Flags:
//   GMEM_MOVEABLE (the handle is not the address) and GMEM_ZEROINIT (the
//   bytes start as 0); without GMEM_ZEROINIT the bytes are undefined, and
//   this stand-in fills them with 0xA5 so that a caller that stores them is
//   seen. A block of 0 bytes, or above kWinLargestGlobalBlock, is refused.
// - GlobalLock(handle): the block's address, counting one lock; null for a
//   handle that is none of this stand-in's.
// - GlobalUnlock(handle): undoes one lock; nonzero while locks remain.
// - GlobalFree(handle): frees the block; null on success, the handle back
//   for one that is none of this stand-in's.
// - GlobalSize(handle): the block's size, 0 for an unknown handle.
// Unlike kernel32 every handle here is distinct from its block's address,
// also for GMEM_FIXED blocks, so that a caller mixing the two is caught.
//
// The test side records each live block: its size and lock count, the
// number of blocks alive, and can fail the n-th allocation. Thread-safe.
#ifndef OSTROVANE_STANDINS_WINDOWS_WINGLOBALMEMORY_H
#define OSTROVANE_STANDINS_WINDOWS_WINGLOBALMEMORY_H

#include <cstddef>
#include <cstdint>

using HGLOBAL = void*;
using LPVOID = void*;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using BOOL = int;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL handle);
BOOL GlobalUnlock(HGLOBAL handle);
HGLOBAL GlobalFree(HGLOBAL handle);
SIZE_T GlobalSize(HGLOBAL handle);

// ---- the test side

// The largest block the stand-in hands out (as a machine with that much to
// spare): tests of pictures too large for memory allocate nothing real.
constexpr SIZE_T kWinLargestGlobalBlock = SIZE_T{1} << 30;

struct WinGlobalBlock {
    bool live = false;
    SIZE_T size = 0;
    unsigned locks = 0;
};
// The record of a handle (live false once it is freed or for an unknown one).
WinGlobalBlock WinGlobalBlockOf(HGLOBAL handle);
// Blocks allocated and not yet freed.
std::size_t WinGlobalLiveBlocks();
// The n-th GlobalAlloc from now (1 = the next) fails as out of memory; 0
// fails none.
void WinGlobalFailAllocation(uint32_t n);

#endif
