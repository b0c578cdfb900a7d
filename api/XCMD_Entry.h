// The seam between the scripting host and the command layer.
//
// The host loads the plug-in, calls getXtable once to exchange tables, then
// sends every command through the one external function "Ostrovane". The
// library allocates result texts, reads and writes host variables and grows
// the result text through five hook words that a host may overwrite after
// loading (they hold the defaults from the moment the library is loaded).
//
// Ownership: every result text handed to the host is the host's; it frees it
// with the library free routine (the C allocator's free), so replacement
// pMalloc / pRealloc hooks must allocate compatibly with free.
// Threads: the host's thread only, one command at a time; neither the host
// function nor Dispatch may be entered again before they return.
#ifndef OSTROVANE_API_XCMD_ENTRY_H
#define OSTROVANE_API_XCMD_ENTRY_H

#include <cstddef>
#include <cstdint>

#include "api/XCMD_CommandBlock.h"

extern "C" {

// The value of a host variable as callbacks 19 (read) and 20 (write) give
// and take it.
struct HostVariableValue {
    void* data;
    uint32_t length;
};

typedef void (*XCMD_HostFunction)(char** arguments, int count, char** resultText, int* passFlag, int* errorFlag);
typedef void (*XCMD_AbortHandler)();
typedef void (*XCMD_FreeRoutine)(void* memory);
// Entry n of the host's callback table; a non-null result is a string the
// host allocated and frees again through its free routine.
typedef char* (*XCMD_HostCallback)(void* a, void* b, void* c, void* d);

struct ExternalTableRow {
    const char* name;
    const char* type;
    uint32_t reserved;
    XCMD_HostFunction handler;
    XCMD_AbortHandler abortHandler;
};

// Host callback numbers the library uses.
enum { kHostCallbackGetVariable = 19, kHostCallbackSetVariable = 20 };

// The handshake: keeps the host's callback table and free routine, writes
// "Ostrovane XCMD", the external table ({"Ostrovane", "F", 0, Ostrovane,
// XCabort} and the end marker {"", "", 0, null, null}) and the library free
// routine into the outputs (each may be null), and returns the table.
ExternalTableRow* getXtable(XCMD_HostCallback* callbacks, XCMD_FreeRoutine hostFree, const char** libraryName,
                            ExternalTableRow** table, XCMD_FreeRoutine* libraryFree);

// The external function. Fills a command block from the argument array
// (slot i = &arguments[i] for i below the count), dispatches it and returns
// its result text, or a fresh one-byte empty text when nothing was appended.
// Only the first 13 strings get slots (the others would overlap the result,
// error and mode words); the count is the one given (at most 65535), and the
// call runs in string mode. A negative count is refused with "ERROR 310". The pass and error flags are set to 0; only when not even
// an empty text can be allocated is the result null and the error flag 1.
void Ostrovane(char** arguments, int count, char** resultText, int* passFlag, int* errorFlag);

// The abort handler: writes "external abort" to the standard error stream.
void XCabort();

// Runs one command block (the binary-mode entry; also used by Ostrovane).
void Dispatch(CommandBlock* block);

// The default PrepareSpace hook: makes room for n more bytes and the
// terminator in the current result text and returns the write position after
// the text, or null (leaving the text as it was) when it cannot be allocated.
char* PrepareSpace_mc(uint32_t n);

// The hook words.
extern void* (*pMalloc)(size_t size);
extern void* (*pRealloc)(void* memory, size_t size);
extern char* (*PrepareSpace)(uint32_t n);
// Read a host variable (callback 19). The default frees the string the host
// callback gave (after copying it) and returns null; the value arrives in
// the HostVariableValue.
extern char* (*pGetVariableEx)(const char* name, const char* key, HostVariableValue* value, int* resultCode);
// Write a host variable (callback 20).
extern void (*pSetVariableEx)(const char* name, const char* key, HostVariableValue* value, int* resultCode);

} // extern "C"

namespace xcmd {

// Calls entry n of the host's callback table with (a, b, c, d). A non-null
// string the callback returns is copied (malloc, with the terminator); the
// callback's own result, null included, then goes to the host's free routine.
// Returns the copy (the caller frees it with free) or null, also when there
// is no callback table or entry n is empty.
char* CallHostCallback(int n, void* a, void* b, void* c, void* d);

// The command layer's diagnostic output: printf-style, formatted into 512
// bytes. The Mac build drops the format's trailing newline, cuts the text to
// 255 bytes and sends it to the debugger output (DebugStr); the Windows
// build sends it whole, newline included, with OutputDebugStringA.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace xcmd

#endif
