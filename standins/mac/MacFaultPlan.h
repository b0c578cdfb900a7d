// What a faulty file does wrong, for tests: the plan the File Manager
// stand-in's fault hook (MacSetFaultPlan in MacFiles.h) and the tests'
// in-memory fault file both follow.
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

#endif
