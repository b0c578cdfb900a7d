// Stand-in for the Mac International Utilities: text case conversion, the
// system's 'itl2' sort resources and text comparison under them.
//
// The native 8-bit character set follows the machine's byte order, as the
// stored files pair them: Windows code page 1252 on a little-endian machine,
// Mac OS Roman on a big-endian one. It is chosen at compile time.
//
// What the engine relies on:
// - MacUppercaseText / MacLowercaseText change the case of n bytes in place
//   through fixed 256-entry tables of the native character set. Accents are
//   kept; a byte whose other case is not a single byte of the same set (the
//   German sharp s, the micro sign, the dotless i) is left as it is. The
//   length never changes. A null text or n = 0 does nothing.
// - MacGetSortResource(id) is the system's sort resource ('itl2') of that
//   resource id, or null when the system has none. The resource lives as
//   long as the process; callers that keep it make their own copy
//   (MacSortTable is plain data and may be copied by value).
// - MacGetSortResourceName(id, name) stores the resource's name as a
//   length-prefixed string (at most 255 bytes; name[0] = 0 when there is no
//   resource of that id).
// - MacCompareText(a, b, aLen, bLen, table) compares two texts of any length
//   under a sort table and returns -1, 0 or +1. A null table compares the
//   bytes as unsigned values. When one text is a prefix of the other under
//   the table, the shorter sorts first.
//
// Every sort table is fixed data of this module: a text's order under a
// resource id never changes, whatever the host's locale, so that an index
// built under it stays valid. Characters are ranked by what they are, not by
// their byte value, so a text sorts the same under both native character
// sets wherever both sets hold its characters. The order has three levels:
// the letter (digits before letters, other characters before digits, by
// their Unicode rank), then the accent, then the case (lower before upper).
// Ligatures (the ae and oe ligatures, sharp s, fi, fl) sort as their two
// letters unless the language ranks them as letters of their own.
//
// Resources the system has, by id (the language each serves): 0 English,
// 1 French, 3 German, 4 Italian, 5 Dutch, 7 Swedish, 8 Spanish, 9 Danish,
// 11 Canadian French, 12 Norwegian, 17 Finnish, 21 Icelandic, 47 Faroese,
// 71 Brazilian. Languages whose letters the native character set cannot
// hold (the Central European, Cyrillic, Greek, Hebrew, Arabic and East Asian
// scripts) have no sort resource here.
//
// Threads: every call may be made from any thread; the resources are built
// once, on first use.
#ifndef OSTROVANE_STANDINS_MAC_INTL_H
#define OSTROVANE_STANDINS_MAC_INTL_H

#include <cstdint>

void MacUppercaseText(char* text, uint32_t n);
void MacLowercaseText(char* text, uint32_t n);

// One sort resource: the collation elements of each byte of the native set.
struct MacSortTable {
    int16_t id;
    uint32_t primary[256];    // rank of the byte's (first) letter or character
    uint32_t expansion[256];  // rank of a ligature's second letter; 0 for none
    uint8_t secondary[256];   // accent class, 0 for none
    uint8_t tertiary[256];    // 1 for an upper-case letter, else 0
};

const MacSortTable* MacGetSortResource(int16_t id);
void MacGetSortResourceName(int16_t id, unsigned char* name);
int16_t MacCompareText(const char* a, const char* b, uint32_t aLen, uint32_t bLen, const MacSortTable* table);

#endif
