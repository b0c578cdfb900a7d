/*
 * Connects the host to the command layer. getXtable stores the host's callback table and free
 * routine, which CallHostCallback later uses for the default variable hooks; before that handshake
 * those callbacks do nothing. Ostrovane packs the argument array into a command block, runs
 * Dispatch and hands the result text over to the host.
 */
#include "api/XCMD_Entry.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/XCMD_Command.h"
#include "core/platform/FBL_Platform.h"

namespace {

XCMD_HostCallback* gHostCallbacks = nullptr;
XCMD_FreeRoutine gHostFree = nullptr;

void LibraryFree(void* memory) { std::free(memory); }

void* DefaultMalloc(size_t size) { return std::malloc(size); }
void* DefaultRealloc(void* memory, size_t size) { return std::realloc(memory, size); }

char* DefaultGetVariable(const char* name, const char* key, HostVariableValue* value, int* resultCode) {
    // The value arrives in *value; the copied string is not needed.
    std::free(xcmd::CallHostCallback(kHostCallbackGetVariable, const_cast<char*>(name), const_cast<char*>(key),
                                     value, resultCode));
    return nullptr;
}

void DefaultSetVariable(const char* name, const char* key, HostVariableValue* value, int* resultCode) {
    std::free(xcmd::CallHostCallback(kHostCallbackSetVariable, const_cast<char*>(name), const_cast<char*>(key),
                                     value, resultCode));
}

ExternalTableRow gExternalTable[2] = {
    {"Ostrovane", "F", 0, Ostrovane, XCabort},
    {"", "", 0, nullptr, nullptr},
};

} // namespace

extern "C" {

void* (*pMalloc)(size_t size) = DefaultMalloc;
void* (*pRealloc)(void* memory, size_t size) = DefaultRealloc;
char* (*PrepareSpace)(uint32_t n) = PrepareSpace_mc;
char* (*pGetVariableEx)(const char* name, const char* key, HostVariableValue* value,
                        int* resultCode) = DefaultGetVariable;
void (*pSetVariableEx)(const char* name, const char* key, HostVariableValue* value,
                       int* resultCode) = DefaultSetVariable;

ExternalTableRow* getXtable(XCMD_HostCallback* callbacks, XCMD_FreeRoutine hostFree, const char** libraryName,
                            ExternalTableRow** table, XCMD_FreeRoutine* libraryFree) {
    gHostCallbacks = callbacks;
    gHostFree = hostFree;
    if (libraryName) *libraryName = "Ostrovane XCMD";
    if (table) *table = gExternalTable;
    if (libraryFree) *libraryFree = LibraryFree;
    return gExternalTable;
}

void Ostrovane(char** arguments, int count, char** resultText, int* passFlag, int* errorFlag) {
    CommandBlock block{};
    // Slots 13 to 15 hold the numeric result, the error code and the mode
    // word: strings from the 14th on get no slot, so that the call stays in
    // string mode and runs (no command reads past slot 6). A negative count
    // or a missing array passes nothing and is refused for want of a name.
    bool usable = count > 0 && arguments;
    uint16_t slots = usable ? uint16_t(count < xcmd::kMaxStringArguments ? count : xcmd::kMaxStringArguments) : 0;
    // The block gets the address of the array element, not a copy of the string, so the array must
    // stay in place until Dispatch returns.
    for (uint16_t i = 0; i < slots; ++i) xcmd::SetBlockTextSlot(&block, i, &arguments[i]);
    // The count may exceed the slots filled: 20 arguments fill 13 slots but still count as 20.
    // 70000 is held at 65535, where a bare cast would give 4464.
    xcmd::SetBlockCount(&block, usable ? uint16_t(count > 0xFFFF ? 0xFFFF : count) : uint16_t(0));
    Dispatch(&block);
    char* text = xcmd::BlockResultText(&block);
    if (!text) {
        text = static_cast<char*>(pMalloc(1));
        if (text) text[0] = 0;
    }
    if (passFlag) *passFlag = 0;
    if (errorFlag) *errorFlag = text ? 0 : 1;
    // Without a place to store the result the host never sees the text, so it is freed here
    // instead of leaking.
    if (resultText)
        *resultText = text;
    else
        std::free(text);
}

void XCabort() { std::fputs("external abort", stderr); }

} // extern "C"

namespace xcmd {

char* CallHostCallback(int n, void* a, void* b, void* c, void* d) {
    // The table comes without a length, so n must be an entry the host really has.
    if (!gHostCallbacks || n < 0 || !gHostCallbacks[n]) return nullptr;
    char* given = gHostCallbacks[n](a, b, c, d);
    // The copy is made before the host's free routine gets the string, whose bytes may not be read
    // afterwards. If malloc fails the result is null, yet the host's string is still released.
    char* copy = nullptr;
    if (given) {
        size_t length = std::strlen(given);
        copy = static_cast<char*>(std::malloc(length + 1));
        if (copy) std::memcpy(copy, given, length + 1);
    }
    if (gHostFree) gHostFree(given);
    return copy;
}

void DebugTrace(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Only a formatting error stops here; a text longer than 511 characters is cut by vsnprintf
    // and still sent.
    if (n < 0) return;
    size_t formatLength = std::strlen(format);
    // The newline flag comes from the format, not from the formatted text, which may have been
    // cut. The length is tested first so that an empty format is not read before its start.
    FBL_DebuggerOutput(text, formatLength && format[formatLength - 1] == '\n');
}

} // namespace xcmd
