// Text scanning: the scanners that cut identifiers and quoted strings out of
// query and expression text, and copies between NUL-terminated and
// length-prefixed strings (the form the Mac system calls use).
//
// Scanners read [position, end) and never beyond end; the text need not be
// NUL-terminated. None of these functions raises an error.
// Threads: pure functions.
#ifndef OSTROVANE_CORE_FBL_TEXTSCAN_H
#define OSTROVANE_CORE_FBL_TEXTSCAN_H

#include <cstdint>

#include "core/FBL_String.h"

// The longest token ScanIdentifier returns; longer names are cut to it.
constexpr uint32_t kMaxIdentifierLength = 65535;

// Reads one identifier: skips white space (bytes 9 to 13 and 32), then
// - a name in brackets, "[Order Details]": the bytes between the brackets;
//   the position is left behind the "]" (or at end when it is missing);
// - otherwise the bytes up to end, a NUL or a delimiter (. space tab CR LF
//   , ( ) = > < * / - + % ; : @ # ^ & { } |), a "]" as the last byte
//   dropped; the position is left on the delimiter.
// A NUL inside the token ends it. The result replaces out's text.
void ScanIdentifier(FBL_String& out, const char*& position, const char* end);

// Reads a quoted string whose opening quote "'" is at the position: the
// bytes up to the closing quote, each backslash-quote pair written as one
// quote (other backslashes stay). The position is left behind the closing
// quote. A text that ends before a closing quote gives every byte up to end
// (none is dropped) and sets *closed to false; closed may be null. A
// position at or past end gives an empty string. The caller deletes the
// result.
FBL_String* ScanQuotedString(const char*& position, const char* end, bool* closed = nullptr);

// Copies the bytes of source up to its NUL, at most min(n, 255), into the
// length-prefixed target and stores their count in its length byte. A null
// source or target does nothing.
void CToPascal(const char* source, unsigned char* target, uint32_t n);
// Copies min(n, length) bytes of the length-prefixed source and a NUL into
// target, which holds n + 1 bytes. A null source or target does nothing.
void PascalToC(const unsigned char* source, char* target, uint32_t n);
// Appends as many bytes of the length-prefixed source to the length-prefixed
// target (a buffer of n bytes, length byte included) as keep the target's
// length at most n - 1 (and at most 255). A null source or target does
// nothing.
void AppendPascal(unsigned char* target, const unsigned char* source, uint32_t n);

#endif
