// Hexadecimal dumps of byte runs, and their reading back.
//
// The dump form: upper-case two-digit numbers separated by single blanks,
// 16 to a line; each line begins with indent + 1 tabs when indent is not 0
// (none when it is 0); with the character column each line also shows,
// after its numbers padded with blanks to the full width of 16 and a tab,
// its printable bytes (0x20..0x7E; others as a dot). Lines end with a line
// feed; the last one is dropped. XML dumps and the diagnose reports use it.
// Threads: pure functions.
#ifndef OSTROVANE_CORE_FBL_HEXDUMP_H
#define OSTROVANE_CORE_FBL_HEXDUMP_H

#include <cstdint>

#include "core/FBL_String.h"

// A new string with the dump of count bytes (empty for none); the caller
// deletes it.
FBL_String* HexDumpEncode(const uint8_t* bytes, uint32_t count, bool characterColumn, uint32_t indent);

// Reads a dump: *count is the text's length on entry. Leading white space is
// skipped, then pairs of upper-case hexadecimal digits are read, each pair
// followed by one separator byte and any further white space, until the
// text ends or a pair is not two such digits. Returns a new array of
// *count / 3 + 1 bytes (the caller deletes it with delete[]) and sets *count
// to the number of bytes decoded; none only for a missing text.
uint8_t* HexDumpDecode(const char* text, uint32_t* count);

#endif
