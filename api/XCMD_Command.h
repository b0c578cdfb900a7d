// What every command handler shares: the current block and its arguments,
// the last-error code, the debug level and the growing result text.
//
// Handlers read their arguments from the current block and report through
// the helpers here; a failure is raised as an xFBL_Exception (or set in
// LastError) and Dispatch turns it into "ERROR %d" or the block's error code.
//
// Threads: the host's thread only; these are process-wide and unlocked, and a
// command must not start while another runs.
//
// A handler reads its arguments with TextArgument, NumericArgument,
// HasArgument and ObjectArgument and reports with the AppendResult...
// helpers or by raising; it replaces CommandNotBuilt in the command's row of
// kCommands (XCMD_Dispatch.cpp).
#ifndef OSTROVANE_API_XCMD_COMMAND_H
#define OSTROVANE_API_XCMD_COMMAND_H

#include <cstdint>

#include "api/API_Registry.h"
#include "api/XCMD_CommandBlock.h"

namespace xcmd {

// The host-facing error code of the command in progress; 0 means no error.
extern int32_t LastError;
// 0 silent; 1 an error line after each failed command; 2 also the handler's
// entry line and "done" after each successful command. References are
// checked at every level.
extern uint16_t DebugLevel;
// Set while many small appends follow (the multi-record writer): the result
// text then grows in steps of kResultGranule bytes.
extern uint8_t ResultGranuleFlag;
constexpr uint32_t kResultGranule = 8192;

// The block of the command in progress (null between commands).
CommandBlock* CurrentBlock();
void SetCurrentBlock(CommandBlock* block);
// Forgets the result-text bookkeeping; the next append starts a new text.
void ResetResultText();
// Bytes appended to the current result text and bytes allocated for it.
uint32_t ResultTextLength();
uint32_t ResultTextCapacity();
// The cursor commands' record writer: the result text since an earlier
// length (what one value appended) and cutting the text back to it.
const char* ResultTextFrom(uint32_t length);
void TruncateResultText(uint32_t length);

// Mode word of the current block: 0 string mode, 1 binary with text
// arguments, 2 and above binary with raw arguments.
uint32_t ModeWord();
inline bool IsBinaryMode() { return ModeWord() != 0; }

// Highest argument slot a handler may read: slots 13 to 15 hold the result,
// error and mode words.
constexpr uint16_t kLastArgumentSlot = 12;

// Text argument k: the string slot k points at, or null for an empty slot.
const char* TextArgument(uint16_t k);
// Numeric argument k: modes 0 and 1 read the text as a decimal 32-bit number
// (leading blanks and a sign accepted; 0 when missing or not a number; values
// beyond the 32-bit range saturate); raw mode takes the slot word.
int32_t NumericArgument(uint16_t k);
// Optional argument k is present: modes 0 and 1 a non-empty text; raw mode
// bit k of the mode word.
bool HasArgument(uint16_t k);
// Reference argument k as a live object of that kind, or null with
// LastError set to the kind's error code (390, 391, 392, 393 or 310).
void* ObjectArgument(uint16_t k, ApiKind kind);

// Result helpers. Each raises 311 when the result text cannot be grown.
// Text, in every mode; length 0 appends the whole C string.
void AppendResultText(const char* text, uint32_t length);
// String mode "TRUE" / "FALSE"; binary mode 1 / 0 in the numeric result.
void AppendResultBool(bool value);
// String mode "%li" / "%lu" of a 32-bit value; binary mode the numeric result.
void AppendResultLong(int32_t value);
void AppendResultULong(uint32_t value);
// The same texts whatever the mode.
void AppendResultBoolText(bool value);
void AppendResultLongText(int32_t value);
void AppendResultULongText(uint32_t value);
// Always text: "%g" (Float values) or "%.16LG" (Double values).
void AppendResultFloat(double value);
void AppendResultDouble(double value);

// No text gives false; "TRUE" (any case) true, "FALSE" false, any other text
// true exactly when it starts with '1'. The text is not changed.
bool ParseBool(const char* text);

} // namespace xcmd

#endif
