/*
 * Keeps the state that pattern compiles and searches share, and releases a compiled record with
 * the arrays it owns. The translate table is a borrowed pointer with no lock around it, while the
 * word-character table is filled once under a once-flag and must be built before it is read. The
 * remaining helpers keep no state and work only on their arguments.
 */
#include "regex/RegexPattern.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "regex/RegexCharClass.h"

namespace {

// Installed by RegexSetTranslateTable; read by compiles and searches.
const uint8_t* gTranslate = nullptr;
std::once_flag gSyntaxTableBuilt;

} // namespace

uint8_t RegexSyntaxTable[256];

void RegexFree(RegexPattern* record) {
    if (!record) return;
    std::free(record->mBuffer);
    std::free(record->mFastmap);
    std::free(record->mMustSkip);
    std::free(record->mRegStart);
    std::free(record->mRegEnd);
    std::free(record->mRegInfo);
    std::free(record);
}

void RegexSetTranslateTable(const uint8_t* table) { gTranslate = table; }

const uint8_t* RegexGetTranslateTable() { return gTranslate; }

void RegexInitSyntaxTable() {
    std::call_once(gSyntaxTableBuilt, [] {
        for (int32_t c = 0; c < 256; ++c) {
            uint8_t byte = static_cast<uint8_t>(c);
            uint8_t entry = 0;
            if (RegexIsLetterOrDigit(kRegexNativeCharset, byte)) entry = c < 128 ? 1 : 2;
            RegexSyntaxTable[c] = entry;
        }
        // Set after the loop, which writes every entry and would overwrite an earlier value.
        RegexSyntaxTable[static_cast<uint8_t>('_')] = 1;
    });
}

uint32_t RegexReadOctal(const uint8_t* text, int32_t maxCount, int32_t* used) {
    uint32_t value = 0;
    int32_t n = 0;
    while (n < maxCount && text[n] >= '0' && text[n] <= '7') {
        value = (value << 3) + (text[n] - '0');
        ++n;
    }
    *used = n;
    return value;
}

uint32_t RegexReadHex(const uint8_t* text, int32_t maxCount, int32_t* used) {
    static const char kDigits[] = "0123456789abcdef0123456789ABCDEFx";
    uint32_t value = 0;
    int32_t n = 0;
    // NUL needs its own test because strchr would find it as the terminator of kDigits.
    while (n < maxCount && text[n] != 0) {
        const char* at = std::strchr(kDigits, text[n]);
        if (!at) break;
        // Upper-case digits sit 16 places after the lower-case ones, so 'A' at index 26 gives 26 &
        // 15 = 10.
        value = (value << 4) + static_cast<uint32_t>((at - kDigits) & 15);
        ++n;
    }
    *used = n;
    return value;
}

void RegexBuildSkipTable(int32_t* table, const uint8_t* literal, int32_t length,
                         const uint8_t* translate) {
    for (int32_t c = 0; c < 256; ++c) table[c] = length;
    // Later bytes overwrite earlier ones, keeping the smallest shift: "abcab" gives a 1, b 3, c 2,
    // others 5. The last byte is left out, as its shift would be 0.
    for (int32_t i = 0; i < length - 1; ++i) {
        uint8_t c = translate ? translate[literal[i]] : literal[i];
        table[c] = length - 1 - i;
    }
}

uint8_t RegexEscapeLetter(uint8_t c) {
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'e': return 27;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return c;
    }
}
