// Test hook of the Windows build: fault injection under every Windows file
// of the process, the counterpart of the File Manager stand-in's
// MacSetFaultPlan (standins/mac/MacFiles.h), over the Windows file's seam
// (platform-windows/FBL_FileWinHook.h).
//
// From the call on, the system reads, writes, end-of-file changes and buffer
// flushes of every FBL_FileWin are counted and fail as the plan says (a null
// plan: none fails); the counts restart at 0. A failing call changes nothing
// and leaves the plan's error as the thread's last error, so the file raises
// that value as its code. A short write stores one byte less (the file
// writes the rest with a further, counted call). Once writes stop persisting,
// writes and end-of-file changes report success and change nothing.
#ifndef OSTROVANE_STANDINS_WINDOWS_WINFAULTHOOK_H
#define OSTROVANE_STANDINS_WINDOWS_WINFAULTHOOK_H

#include "standins/mac/MacFaultPlan.h"

void WinSetFaultPlan(const MacFaultPlan* plan);
MacFaultCounts WinGetFaultCounts();

#endif
