#include "core/FBL_HexDump.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr uint32_t kPerLine = 16;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

FBL_String* HexDumpEncode(const uint8_t* bytes, uint32_t count, bool characterColumn, uint32_t indent) {
    auto* out = new FBL_String();
    if (!bytes || count == 0) return out;
    const uint32_t tabs = indent ? indent + 1 : 0;
    const uint32_t lines = (count + kPerLine - 1) / kPerLine;
    // Built whole, then handed to the string in one copy (the string grows
    // by exact sizes).
    std::string text;
    text.reserve(size_t{lines} * (tabs + kPerLine * 3 + kPerLine + 2));
    for (uint32_t line = 0; line < lines; ++line) {
        const uint32_t first = line * kPerLine;
        const uint32_t n = count - first < kPerLine ? count - first : kPerLine;
        for (uint32_t t = 0; t < tabs; ++t) text += '\t';
        for (uint32_t i = 0; i < n; ++i) {
            if (i) text += ' ';
            uint8_t b = bytes[first + i];
            char pair[2] = {kDigits[b >> 4], kDigits[b & 15]};
            text.append(pair, 2);
        }
        if (characterColumn) {
            for (uint32_t i = n; i < kPerLine; ++i) text.append("   ", 3);
            text += '\t';
            for (uint32_t i = 0; i < n; ++i) {
                uint8_t b = bytes[first + i];
                text += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
            }
        }
        if (line + 1 < lines) text += '\n';
    }
    out->Assign(text.data(), static_cast<uint32_t>(text.size()));
    return out;
}

uint8_t* HexDumpDecode(const char* text, uint32_t* count) {
    if (!text || !count) return nullptr;
    const uint32_t length = *count;
    // Pairs may follow one another without a separator, so a text of length
    // n holds at most n / 2 bytes.
    const uint32_t room = length / 2 + 1;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[room]());
    uint32_t at = 0;
    uint32_t decoded = 0;
    while (at < length && IsWhite(text[at])) ++at;
    while (at < length) {
        // A value read short or wrong would be stored as if it were the
        // value: anything but a whole pair of digits is refused.
        int high = DigitValue(text[at]);
        int low = at + 1 < length ? DigitValue(text[at + 1]) : -1;
        if (high < 0 || low < 0) {
            char message[64];
            std::snprintf(message, sizeof message, "Not a hexadecimal dump at position %lu",
                          static_cast<unsigned long>(at + 1));
            throw xFBL_Exception(fbl::kParserError, message);
        }
        bytes[decoded++] = static_cast<uint8_t>(high << 4 | low);
        at += 2;
        while (at < length && IsWhite(text[at])) ++at;
    }
    *count = decoded;
    return bytes.release();
}
