// Test seam of the Windows file: a hook that FBL_FileWin asks before each of
// its system reads, writes, end-of-file changes and buffer flushes
// (ReadFile, WriteFile, SetEndOfFile, FlushFileBuffers), so that a test can
// make the n-th of them fail, and a switch that lets the tests read a file
// the engine holds open for writing. Outside tests no hook is installed and
// the file makes its calls unchanged. The tests' fault plans
// (SetPlatformFaultPlan, standins/PlatformFaultPlan.h) install it.
#ifndef OSTROVANE_PLATFORM_WINDOWS_FBL_FILEWINHOOK_H
#define OSTROVANE_PLATFORM_WINDOWS_FBL_FILEWINHOOK_H

#include <cstdint>

enum class FBL_FileWinCall : uint8_t { kRead, kWrite, kSizeChange, kFlush };

// What the hook makes of one call.
struct FBL_FileWinFault {
    // Non-zero: the call fails and changes nothing (a read reads nothing);
    // the thread's last error is this value (as a DWORD), so the file raises
    // it as its code.
    int32_t error = 0;
    // A write or end-of-file change reports success and changes nothing.
    bool dropChange = false;
    // A write stores and reports one byte less.
    bool shortWrite = false;
};

using FBL_FileWinHook = FBL_FileWinFault (*)(FBL_FileWinCall call);

// Installs the hook (null: none). The hook is called on the thread that
// makes the file call.
void FBL_SetFileWinHook(FBL_FileWinHook hook);

// With reads shared, a file opened for writing lets other handles read it
// while it is open, as the tests do to look at a file's bytes on disk.
// Outside tests it is off: a writable file shares nothing. Returns the
// setting before; it applies to files opened from then on.
bool FBL_SetFileWinReadSharing(bool shared);

#endif
