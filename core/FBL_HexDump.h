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

// Reads a dump: *count is the text's length on entry. White space around
// and between the pairs is skipped; each pair is two hexadecimal digits of
// either case (pairs may also follow one another directly). Anything else
// (a character column, a lone digit, a comma) raises kParserError: a dump
// is never decoded short or wrong. Returns a new array of *count / 2 + 1
// bytes (the caller deletes it with delete[]) and sets *count to the number
// of bytes decoded; none only for a missing text.
uint8_t* HexDumpDecode(const char* text, uint32_t* count);

#endif
