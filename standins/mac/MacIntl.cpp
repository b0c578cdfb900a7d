/*
 * Changes the case of ASCII letters in place; all other bytes, accented letters included, stay as
 * they are.
 */
#include "mac/MacIntl.h"

void MacUppercaseText(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void MacLowercaseText(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}
