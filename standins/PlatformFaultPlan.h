// The fault hook under the build's platform file, for tests, and the plan
// of what a faulty file does wrong, which that hook and the tests' in-memory
// fault file follow. One name on every build: the File Manager stand-in
// implements the hook on the Mac build (standins/mac/MacFiles.cpp), the
// Windows build's stand-in over the Windows file's seam on the Windows build
// (standins/windows/WinFaultHook.cpp); CMake links the one of the build.
//
// Calls are counted from 1 after the plan is set; a count of 0 means never.
// Reads and writes have counts of their own; "calls" counts every read,
// write, size change and flush together, so that a loop over n walks all of
// an operation's I/O.
#ifndef OSTROVANE_STANDINS_PLATFORMFAULTPLAN_H
#define OSTROVANE_STANDINS_PLATFORMFAULTPLAN_H

#include <cstdint>

struct PlatformFaultPlan {
    uint32_t failReadAt = 0;              // that read fails with readError
    int32_t readError = -36;
    uint32_t failWriteAt = 0;             // that write fails with writeError, storing nothing
    int32_t writeError = -36;
    uint32_t shortWriteAt = 0;            // that write stores and reports one byte less
    uint32_t stopPersistingAfter = 0;     // later writes and size changes report success and change nothing
    bool failEveryWriteFromThen = false;  // failWriteAt and every later write fail
    uint32_t failCallAt = 0;              // that call of any kind fails with callError
    int32_t callError = -36;
    bool failEveryCallFromThen = false;   // and so does every later call
};

// The calls counted since the plan was set.
struct PlatformFaultCounts {
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint32_t sizeChanges = 0;
    uint32_t flushes = 0;
    uint32_t calls = 0;  // all four kinds
};

// The counting both platform files' hooks share.
enum class PlatformFaultCall { kRead, kWrite, kSizeChange, kFlush };

// Counts one call of the kind; the error it must fail with, or 0.
inline int32_t CountPlatformFaultCall(const PlatformFaultPlan& p, PlatformFaultCounts& c, PlatformFaultCall kind) {
    uint32_t call = ++c.calls;
    int32_t fault = 0;
    switch (kind) {
    case PlatformFaultCall::kRead: {
        uint32_t n = ++c.reads;
        if (p.failReadAt && n == p.failReadAt) fault = p.readError;
        break;
    }
    case PlatformFaultCall::kWrite: {
        uint32_t n = ++c.writes;
        if (p.failWriteAt && (n == p.failWriteAt || (p.failEveryWriteFromThen && n > p.failWriteAt)))
            fault = p.writeError;
        break;
    }
    case PlatformFaultCall::kSizeChange:
        ++c.sizeChanges;
        break;
    case PlatformFaultCall::kFlush:
        ++c.flushes;
        break;
    }
    if (p.failCallAt && (call == p.failCallAt || (p.failEveryCallFromThen && call > p.failCallAt)))
        fault = p.callError;
    return fault;
}

// After a write or size change was counted: whether the plan drops it (it
// comes after the last write the plan lets persist; a write just counted is
// one of them when it is past the last).
inline bool PlatformFaultDropsChange(const PlatformFaultPlan& p, const PlatformFaultCounts& c, bool write) {
    uint32_t last = p.stopPersistingAfter;
    return last && c.writes >= last + (write ? 1 : 0);
}

// After a write was counted: whether it is the one that stores a byte less.
inline bool PlatformFaultShortensWrite(const PlatformFaultPlan& p, const PlatformFaultCounts& c) {
    return p.shortWriteAt && c.writes == p.shortWriteAt;
}

// Fault injection under every platform file of the process. From the call
// on, the platform file's system reads, writes, size changes and flushes are
// counted and fail as the plan says (a null plan: none fails); the counts
// restart at 0. A failing call changes nothing (a failed read reads nothing)
// and the file raises the plan's error as its code. A short write stores
// one byte less (the file writes the rest with a further, counted call, or
// reports it as the system does). Once writes stop persisting, writes and
// size changes report success and change nothing.
// - Mac build: FSReadFork, FSWriteFork, FSSetForkSize and FSFlushFork of the
//   File Manager stand-in return the error; a short write returns noErr with
//   *actualCount = count - 1.
// - Windows build: ReadFile, WriteFile, SetEndOfFile and FlushFileBuffers of
//   every FBL_FileWin fail with the plan's error as the thread's last error.
void SetPlatformFaultPlan(const PlatformFaultPlan* plan);
// The calls counted since the plan was set.
PlatformFaultCounts GetPlatformFaultCounts();

#endif
