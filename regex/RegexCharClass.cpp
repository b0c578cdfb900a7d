#include "regex/RegexCharClass.h"

#include <cstring>

namespace {

// Letters of bytes 128-255 in Mac OS Roman: the accented letters 0x80-0x9F,
// then ß Æ Ø µ π ª º Ω æ ø ƒ À Ã Õ Œ œ ÿ Ÿ ﬁ ﬂ Â Ê Á Ë È Í Î Ï Ì Ó Ô Ò Ú Û Ù ı.
// Symbols, punctuation and the spacing accents are not letters.
constexpr uint8_t kMacRomanLetters[] = {
    0xA7, 0xAE, 0xAF, 0xB5, 0xB9, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC4, 0xCB, 0xCC, 0xCD,
    0xCE, 0xCF, 0xD8, 0xD9, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
};

// Letters of bytes 128-159 and 160-191 in code page 1252: ƒ Š Œ Ž š œ ž Ÿ ª µ º.
// From 192 on every byte is a letter except × (0xD7) and ÷ (0xF7).
constexpr uint8_t kWindows1252Letters[] = {
    0x83, 0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xAA, 0xB5, 0xBA,
};

bool Listed(const uint8_t* list, size_t n, uint8_t c) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == c) return true;
    return false;
}

bool AsciiUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool AsciiLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool AsciiDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool AsciiAlpha(uint8_t c) { return AsciiUpper(c) || AsciiLower(c); }
bool AsciiGraph(uint8_t c) { return c > ' ' && c < 127; }

struct NamedClassEntry {
    const char* name;
    RegexNamedClass cls;
};

constexpr NamedClassEntry kNamedClasses[] = {
    {"alnum", RegexNamedClass::kAlnum}, {"alpha", RegexNamedClass::kAlpha},
    {"blank", RegexNamedClass::kBlank}, {"cntrl", RegexNamedClass::kCntrl},
    {"digit", RegexNamedClass::kDigit}, {"graph", RegexNamedClass::kGraph},
    {"lower", RegexNamedClass::kLower}, {"print", RegexNamedClass::kPrint},
    {"punct", RegexNamedClass::kPunct}, {"space", RegexNamedClass::kSpace},
    {"upper", RegexNamedClass::kUpper}, {"xdigit", RegexNamedClass::kXdigit},
};

} // namespace

bool RegexIsLetterOrDigit(RegexCharset charset, uint8_t c) {
    if (c < 128) return AsciiAlpha(c) || AsciiDigit(c);
    if (charset == RegexCharset::kMacRoman)
        return c <= 0x9F || Listed(kMacRomanLetters, sizeof kMacRomanLetters, c);
    if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
    return Listed(kWindows1252Letters, sizeof kWindows1252Letters, c);
}

bool RegexInNamedClass(RegexNamedClass cls, uint8_t c) {
    if (c >= 128) return false;
    switch (cls) {
    case RegexNamedClass::kAlnum: return AsciiAlpha(c) || AsciiDigit(c);
    case RegexNamedClass::kAlpha: return AsciiAlpha(c);
    case RegexNamedClass::kBlank: return c == ' ' || c == '\t';
    case RegexNamedClass::kCntrl: return c < ' ' || c == 127;
    case RegexNamedClass::kDigit: return AsciiDigit(c);
    case RegexNamedClass::kGraph: return AsciiGraph(c);
    case RegexNamedClass::kLower: return AsciiLower(c);
    case RegexNamedClass::kPrint: return c >= ' ' && c < 127;
    case RegexNamedClass::kPunct: return AsciiGraph(c) && !AsciiAlpha(c) && !AsciiDigit(c);
    case RegexNamedClass::kSpace: return c == ' ' || (c >= '\t' && c <= '\r');
    case RegexNamedClass::kUpper: return AsciiUpper(c);
    case RegexNamedClass::kXdigit:
        return AsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    return false;
}

bool RegexFindNamedClass(const uint8_t* name, int32_t length, RegexNamedClass* cls) {
    for (const NamedClassEntry& e : kNamedClasses) {
        if (static_cast<int32_t>(std::strlen(e.name)) == length &&
            std::memcmp(e.name, name, static_cast<size_t>(length)) == 0) {
            *cls = e.cls;
            return true;
        }
    }
    return false;
}
