/*
 * Sets the debug level and the creator code from the command's arguments and appends the engine
 * version to its result.
 */
#include "api/XCMD_EngineCommands.h"

#include <cstring>

#include "api/XCMD_Command.h"
#include "api/XCMD_Entry.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileTypes.h"

namespace xcmd {

void Ostrovane_SetDebugLevel() {
    DebugLevel = uint16_t(NumericArgument(1));
    // Tested after the assignment, so the new level decides: 0 to 2 traces, 2 to 0 does not.
    if (DebugLevel >= 2) DebugTrace("Ostrovane_SetDebugLevel...");
}

void Ostrovane_Version() { AppendResultText(kEngineVersion, 0); }

void Ostrovane_SetCreator() {
    const char* text = TextArgument(1);
    if (!text || std::strlen(text) < 4) throw xFBL_Exception(fbl::kWrongParameterType);
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // The first byte lands highest: "ABCD" gives 0x41424344.
    FBL_SetCreatorCode(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

} // namespace xcmd
