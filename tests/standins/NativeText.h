// Test helper: text in the machine's native 8-bit character set (code page
// 1252 on little-endian machines, Mac OS Roman on big-endian ones), written
// in the test source as UTF-8. Only the characters the tests use are known.
#ifndef OSTROVANE_TESTS_NATIVE_TEXT_H
#define OSTROVANE_TESTS_NATIVE_TEXT_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace test {

constexpr bool kNativeIsMacRoman = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

struct NativeChar {
    uint32_t cp;
    unsigned char cp1252;
    unsigned char macRoman;
};

constexpr NativeChar kNativeChars[] = {
    {0x00E4, 0xE4, 0x8A}, {0x00C4, 0xC4, 0x80}, {0x00E9, 0xE9, 0x8E}, {0x00C9, 0xC9, 0x83},
    {0x00F6, 0xF6, 0x9A}, {0x00D6, 0xD6, 0x85}, {0x00E5, 0xE5, 0x8C}, {0x00C5, 0xC5, 0x81},
    {0x00F1, 0xF1, 0x96}, {0x00D1, 0xD1, 0x84}, {0x00DF, 0xDF, 0xA7}, {0x00B5, 0xB5, 0xB5},
    {0x00FF, 0xFF, 0xD8}, {0x0178, 0x9F, 0xD9}, {0x00E6, 0xE6, 0xBE}, {0x00C6, 0xC6, 0xAE},
    {0x00F8, 0xF8, 0xBF}, {0x00D8, 0xD8, 0xAF}, {0x00FC, 0xFC, 0x9F}, {0x00DC, 0xDC, 0x86},
    {0x0153, 0x9C, 0xCF}, {0x0152, 0x8C, 0xCE}, {0x00E7, 0xE7, 0x8D}, {0x00C7, 0xC7, 0x82},
    {0x00E1, 0xE1, 0x87}, {0x00C1, 0xC1, 0xE7}, {0x00F4, 0xF4, 0x99},
};

inline unsigned char NativeByte(uint32_t cp) {
    if (cp < 0x80) return static_cast<unsigned char>(cp);
    for (const NativeChar& c : kNativeChars)
        if (c.cp == cp) return kNativeIsMacRoman ? c.macRoman : c.cp1252;
    throw std::invalid_argument("character unknown to the test helper");
}

// Decodes the UTF-8 literal and encodes it in the native character set.
inline std::string Native(const char* utf8) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t cp = *p++;
        if (cp >= 0xE0) {
            cp = ((cp & 0x0F) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (cp >= 0xC0) {
            cp = ((cp & 0x1F) << 6) | (p[0] & 0x3Fu);
            p += 1;
        }
        out.push_back(static_cast<char>(NativeByte(cp)));
    }
    return out;
}

} // namespace test

#endif
