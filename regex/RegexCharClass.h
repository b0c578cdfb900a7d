// Character classification of the engine's 8-bit character sets.
//
// Word characters and the named classes of patterns are classified by fixed
// tables, never by the host's locale, so that a pattern means the same in
// every process and on every machine. The named classes cover ASCII (0-127)
// only. Letters and digits of bytes 128-255 depend on the character set:
// Mac OS Roman goes with big-endian machines and files, code page 1252 with
// little-endian ones; the native set follows the machine's byte order.
//
// Threads: pure functions over constant tables.
#ifndef OSTROVANE_REGEX_REGEXCHARCLASS_H
#define OSTROVANE_REGEX_REGEXCHARCLASS_H

#include <cstdint>

#include "core/FBL_ByteOrder.h"

enum class RegexCharset : uint8_t { kMacRoman, kWindows1252 };

constexpr RegexCharset kRegexNativeCharset =
    fbl::kHostIsBigEndian ? RegexCharset::kMacRoman : RegexCharset::kWindows1252;

// The classes a bracket expression may name as [:name:].
enum class RegexNamedClass : uint8_t {
    kAlnum, kAlpha, kBlank, kCntrl, kDigit, kGraph,
    kLower, kPrint, kPunct, kSpace, kUpper, kXdigit
};

// True when c (0-255) is a letter or digit of the character set: the ASCII
// letters and digits, and the letters of the upper half.
bool RegexIsLetterOrDigit(RegexCharset charset, uint8_t c);

// True when c is in the named class; always false for bytes 128-255.
bool RegexInNamedClass(RegexNamedClass cls, uint8_t c);

// Looks up a class name of length bytes ("alpha", "xdigit"...); false when
// the name is none of the twelve.
bool RegexFindNamedClass(const uint8_t* name, int32_t length, RegexNamedClass* cls);

#endif
