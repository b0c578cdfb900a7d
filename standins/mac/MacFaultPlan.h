// What a faulty file does wrong, for tests: the plan the File Manager
// stand-in's fault hook (MacSetFaultPlan in MacFiles.h), the Windows file's
// (WinSetFaultPlan in standins/windows/WinFaultHook.h) and the tests'
// in-memory fault file all follow.
//
// Calls are counted from 1 after the plan is set; a count of 0 means never.
// Reads and writes have counts of their own; "calls" counts every read,
// write, size change and flush together, so that a loop over n walks all of
// an operation's I/O.
#ifndef OSTROVANE_STANDINS_MAC_FAULT_PLAN_H
#define OSTROVANE_STANDINS_MAC_FAULT_PLAN_H

#include <cstdint>

struct MacFaultPlan {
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
struct MacFaultCounts {
    uint32_t reads = 0;
    uint32_t writes = 0;
    uint32_t sizeChanges = 0;
    uint32_t flushes = 0;
    uint32_t calls = 0;  // all four kinds
};

// The counting both platform files' hooks share.
enum class MacFaultCall { kRead, kWrite, kSizeChange, kFlush };

// Counts one call of the kind; the error it must fail with, or 0.
inline int32_t MacCountFaultCall(const MacFaultPlan& p, MacFaultCounts& c, MacFaultCall kind) {
    uint32_t call = ++c.calls;
    int32_t fault = 0;
    switch (kind) {
    case MacFaultCall::kRead: {
        uint32_t n = ++c.reads;
        if (p.failReadAt && n == p.failReadAt) fault = p.readError;
        break;
    }
    case MacFaultCall::kWrite: {
        uint32_t n = ++c.writes;
        if (p.failWriteAt && (n == p.failWriteAt || (p.failEveryWriteFromThen && n > p.failWriteAt)))
            fault = p.writeError;
        break;
    }
    case MacFaultCall::kSizeChange:
        ++c.sizeChanges;
        break;
    case MacFaultCall::kFlush:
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
inline bool MacFaultDropsChange(const MacFaultPlan& p, const MacFaultCounts& c, bool write) {
    uint32_t last = p.stopPersistingAfter;
    return last && c.writes >= last + (write ? 1 : 0);
}

// After a write was counted: whether it is the one that stores a byte less.
inline bool MacFaultShortensWrite(const MacFaultPlan& p, const MacFaultCounts& c) {
    return p.shortWriteAt && c.writes == p.shortWriteAt;
}

#endif
