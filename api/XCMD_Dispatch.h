// The command list and its lookup: 101 commands by name, 95 of them also by
// binary command index.
//
// A name is looked up by its hash and then compared with the listed name,
// letter case ignored (ASCII a to z), so a different name with the same hash
// is an unknown command. Threads: the host's thread only.
#ifndef OSTROVANE_API_XCMD_DISPATCH_H
#define OSTROVANE_API_XCMD_DISPATCH_H

#include <cstdint>

namespace xcmd {

typedef void (*CommandHandler)();

struct CommandEntry {
    const char* name;        // upper case with underscores
    const char* handlerName; // the entry trace, followed by "..."
    CommandHandler handler;
    int16_t index;           // binary command index, -1 for name-only commands
    bool tracesAfter;        // traces its entry after running (SETDEBUGLEVEL)
};

constexpr uint16_t kCommandCount = 101;
constexpr uint16_t kIndexedCommandCount = 95;

// Every command, the 95 indexed ones first in index order.
extern const CommandEntry kCommands[kCommandCount];

// h = ((h + c) << 1) mod 2^32 for each byte c of the upper-cased name, taken
// as a signed 8-bit value. A null name hashes as the empty one (0).
uint32_t HashCommandName(const char* name);
// The command of that name in any letter case, or null.
const CommandEntry* FindCommandByName(const char* name);
// The command of that binary index, or null outside 0 .. 94.
const CommandEntry* FindCommandByIndex(uint32_t index);

// Answers every command whose handler is not built in this release: raises
// 310 "Wrong parameter type".
void CommandNotBuilt();

} // namespace xcmd

#endif
