// Stand-in for the Mac International Utilities: text case conversion.
//
// What the engine relies on:
// - MacUppercaseText / MacLowercaseText change the case of n bytes in place
//   in the machine's native 8-bit character set and never change the length.
#ifndef OSTROVANE_STANDINS_MAC_INTL_H
#define OSTROVANE_STANDINS_MAC_INTL_H

#include <cstdint>

void MacUppercaseText(char* text, uint32_t n);
void MacLowercaseText(char* text, uint32_t n);

#endif
