/*
 * Cuts tokens out of text with a moving position and converts between NUL-terminated and
 * length-prefixed strings. Both scanners work on a local pointer and store it back through the
 * caller's position, so successive calls walk through the text. The identifier scanner does not
 * step over the delimiter it stops at; the caller must do that, or the next call returns an empty
 * token at the same place. The conversion routines clip to the given size and to the 255 bytes a
 * length byte can express.
 */
#include "core/FBL_TextScan.h"

#include <cstring>

namespace {

bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool IsDelimiter(unsigned char c) {
    switch (c) {
    case '.': case ' ': case '\t': case '\r': case '\n': case ',': case '(': case ')': case '=':
    case '>': case '<': case '*': case '/': case '-': case '+': case '%': case ';': case ':':
    case '@': case '#': case '^': case '&': case '{': case '}': case '|':
        return true;
    default:
        return false;
    }
}

// The token's bytes up to its first NUL, at most the identifier limit.
void AssignToken(FBL_String& out, const char* start, uint32_t count) {
    if (count > kMaxIdentifierLength) count = kMaxIdentifierLength;
    const void* nul = count ? std::memchr(start, 0, count) : nullptr;
    if (nul) count = static_cast<uint32_t>(static_cast<const char*>(nul) - start);
    // Assign ignores a null pointer, which would leave the previous token in out, so an empty
    // token is passed as "".
    out.Assign(count ? start : "", count);
}

} // namespace

void ScanIdentifier(FBL_String& out, const char*& position, const char* end) {
    const char* p = position;
    while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '[') {
        const char* start = ++p;
        while (p < end && *p != ']') ++p;
        AssignToken(out, start, static_cast<uint32_t>(p - start));
        // Only a bracket that was found is stepped over. For "[Order Details].Qty" the position
        // ends on the dot.
        if (p < end) ++p;
    } else {
        const char* start = p;
        while (p < end && *p != '\0' && !IsDelimiter(static_cast<unsigned char>(*p))) ++p;
        uint32_t count = static_cast<uint32_t>(p - start);
        // "]" is not a delimiter, so a stray one is read as part of the name and removed here; the
        // position still ends up behind it.
        if (count && start[count - 1] == ']') --count;
        AssignToken(out, start, count);
    }
    position = p;
}

FBL_String* ScanQuotedString(const char*& position, const char* end, bool* closed) {
    if (closed) *closed = false;
    if (!position || position >= end) return new FBL_String("");
    const char* start = position + 1;
    const char* p = start;
    uint32_t escapes = 0;
    bool sawClosingQuote = false;
    while (p < end) {
        // Only a backslash directly before a quote is special. A backslash before another
        // backslash is an ordinary byte, so in \\' the second one still escapes the quote.
        if (p[0] == '\\' && p + 1 < end && p[1] == '\'') {
            ++escapes;
            p += 2;
            continue;
        }
        if (*p++ == '\'') {
            sawClosingQuote = true;
            break;
        }
    }
    if (closed) *closed = sawClosingQuote;
    uint32_t walked = static_cast<uint32_t>(p - start);
    // For 'it\'s' the walk covers 6 bytes after the opening quote; less the closing quote and one
    // escape, that leaves the 4 bytes of it's.
    uint32_t length = walked - (sawClosingQuote ? 1 : 0) - escapes;
    auto* result = new FBL_String();
    if (!escapes) {
        result->Assign(length ? start : "", length);
    } else {
        // A string of the result's length, filled with blanks, then the
        // bytes with every backslash-quote pair written as one quote.
        *result = FBL_String(length, ' ');
        char* out = result->Buffer();
        const char* q = start;
        for (uint32_t i = 0; i < length; ++i) {
            // This test must match the one in the counting loop, or the bytes written would no
            // longer fit the computed length.
            if (q[0] == '\\' && q + 1 < end && q[1] == '\'') {
                out[i] = '\'';
                q += 2;
            } else {
                out[i] = *q++;
            }
        }
    }
    position = p;
    return result;
}

// The target needs one byte more than the bytes copied, for the length in front. No NUL is added.
void CToPascal(const char* source, unsigned char* target, uint32_t n) {
    if (!source || !target) return;
    uint32_t limit = n < 255 ? n : 255;
    uint32_t count = 0;
    while (count < limit && source[count] != '\0') ++count;
    std::memcpy(target + 1, source, count);
    target[0] = static_cast<unsigned char>(count);
}

void PascalToC(const unsigned char* source, char* target, uint32_t n) {
    if (!source || !target) return;
    uint32_t count = source[0] < n ? source[0] : n;
    std::memcpy(target, source + 1, count);
    target[count] = '\0';
}

void AppendPascal(unsigned char* target, const unsigned char* source, uint32_t n) {
    if (!target || !source || n == 0) return;
    // One byte of the buffer is the length byte. With n = 10, a target of 6 bytes and a source of
    // 5, the limit is 9, so 3 bytes are appended.
    uint32_t limit = n - 1 < 255 ? n - 1 : 255;
    uint32_t length = target[0];
    // This also keeps the subtraction below from wrapping when the target is already longer than
    // the limit.
    if (length >= limit) return;
    uint32_t count = source[0];
    if (count > limit - length) count = limit - length;
    // The source may be the target itself: move, do not copy.
    std::memmove(target + 1 + length, source + 1, count);
    target[0] = static_cast<unsigned char>(length + count);
}
