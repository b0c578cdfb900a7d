/*
 * Converts field values to text and back by switching on the type code. Reading parses the text
 * into a number, cuts it to the field's width and copies its bytes into the value; writing copies
 * the bytes out and prints them within the caller's limit. Date and time codes go through a shared
 * table of functions, installed separately, together with the current date-format record. Both
 * directions use the same widths, so the value's memory must match the type code.
 */
#include "core/FBL_DispatchByFieldType.h"

#include "core/FBL_ByteOrder.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/FBL_DateFormat.h"

using namespace fbl;

namespace {

// Only the address is kept, so the installed table must stay alive as long as conversions may run.
const FBL_DateTimeTextConversions* gDateTimeConversions = nullptr;

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return; the test does not
// depend on the locale.
bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Optional white space, an optional sign, then decimal digits, accumulated
// modulo 2^32; reading stops at the first other byte, and no digits give 0.
// A minus negates modulo 2^32, so the result serves signed and unsigned
// targets alike.
uint32_t ReadDecimal32(const char* text) {
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    return negative ? 0u - value : value;
}

// A decimal fraction (optional white space and sign, digits, fraction,
// exponent); 0 when the text holds no number.
double ReadDouble(const char* text) {
    char* end = nullptr;
    // The decimal point is the one of the current C locale. When nothing can be parsed, end stays
    // at the start of the text, which tells a missing number from a real 0.
    double d = std::strtod(text, &end);
    return end == text ? 0.0 : d;
}

// The nearest single-precision value; beyond the float range the result is
// the infinity of that sign, as the machine's conversion gives it.
float NarrowToFloat(double d) {
    // Converting a finite double outside the float range is undefined in C++, so it is caught
    // before the cast. Infinities and NaN go through the cast unchanged in kind.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
        return d < 0 ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(d);
}

// Copying bytes rather than casting the pointer lets a value lie at any alignment. T alone decides
// how many bytes are touched.
template <typename T>
void Put(void* value, T v) {
    std::memcpy(value, &v, sizeof v);
}

template <typename T>
T Get(const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

bool BeginsWithTrue(const char* text) {
    static const char kTrue[] = "TRUE";
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // A NUL is a mismatch too, so a text shorter than four letters is not read past its end.
        if (c != kTrue[i]) return false;
    }
    return true;
}

// Copies a NUL-terminated text, at most maxLength - 1 bytes and a NUL;
// returns the position of the NUL.
char* CopyText(char* out, const char* text, uint32_t maxLength) {
    if (maxLength == 0) return out;
    // The search is bounded, so a source without a NUL is read for at most maxLength - 1 bytes.
    // With maxLength 4, "abcdef" gives n = 3 and the text "abc".
    const void* nul = std::memchr(text, 0, maxLength - 1);
    uint32_t n = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - text) : maxLength - 1;
    // Source and target may overlap, which memcpy would not allow.
    std::memmove(out, text, n);
    out[n] = '\0';
    return out + n;
}

// Prints into out within maxLength bytes (NUL included); returns the
// position of the NUL.
template <typename... Args>
char* Print(char* out, uint32_t maxLength, const char* format, Args... args) {
    if (maxLength == 0) return out;
    int n = std::snprintf(out, maxLength, format, args...);
    if (n < 0) {
        out[0] = '\0';
        return out;
    }
    // snprintf returns the length the whole text would need, not what fitted. With maxLength 4 and
    // the number 12345 it returns 5, the buffer holds "123", and the result must be out + 3.
    uint32_t written = static_cast<uint32_t>(n) < maxLength ? static_cast<uint32_t>(n) : maxLength - 1;
    return out + written;
}

} // namespace

void SetDateTimeTextConversions(const FBL_DateTimeTextConversions* conversions) {
    gDateTimeConversions = conversions;
}

void DispatchByFieldType(void* value, int32_t typeCode, uint32_t maxLength, const char* text) {
    if (!value || !text) return;
    switch (typeCode) {
    case kTypeBoolean:
        // Leading white space is not skipped here: "10" gives 1, but " 1" gives 0.
        Put<uint8_t>(value, (text[0] == '1' || BeginsWithTrue(text)) ? 1 : 0);
        break;
    case kTypeByte:
        // Keeps the low eight bits: "300" is stored as 44 and "-1" as 255.
        Put(value, static_cast<uint8_t>(ReadDecimal32(text)));
        break;
    case kTypeShort:
    case kTypeUShort:
        // Signed and unsigned share the same 16 bits: "-1" is stored as 0xFFFF, which is written
        // back as -1 for Short and 65535 for UShort.
        Put(value, static_cast<uint16_t>(ReadDecimal32(text)));
        break;
    case kTypeLong:
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeRecID:
        Put(value, ReadDecimal32(text));
        break;
    case kTypeMedium:
    case kTypeUMedium:
        fbl::Store24(value, ReadDecimal32(text));
        break;
    case kTypeLLong: {
        char* end = nullptr;
        long long v = std::strtoll(text, &end, 10);
        // A number outside the 64-bit range is stored as the nearest limit, since strtoll
        // saturates.
        if (end != text) Put(value, static_cast<int64_t>(v));
        break;
    }
    case kTypeULLong: {
        char* end = nullptr;
        unsigned long long v = std::strtoull(text, &end, 10);
        // strtoull accepts a minus and negates modulo 2^64, so "-1" stores the largest value.
        if (end != text) Put(value, static_cast<uint64_t>(v));
        break;
    }
    case kTypeFloat:
        Put(value, NarrowToFloat(ReadDouble(text)));
        break;
    case kTypeDouble:
        Put(value, ReadDouble(text));
        break;
    case kTypeString:
    case kTypeVarChar:
        // The text types are the only ones that use maxLength when reading; for the others the
        // value's size follows from the code.
        CopyText(static_cast<char*>(value), text, maxLength);
        break;
    case kTypeDate:
    case kTypeTime:
    case kTypeDateTime:
        if (gDateTimeConversions && gDateTimeConversions->fromText)
            gDateTimeConversions->fromText(value, typeCode, text, GetCurrentDateFormat());
        break;
    default:
        break;
    }
}

char* DispatchByFieldType2(const void* value, int32_t typeCode, char* out, uint32_t maxLength) {
    if (!out || maxLength == 0) return out;
    // Terminated first, so a null value, an unknown code or missing date conversions leave an
    // empty text.
    out[0] = '\0';
    if (!value) return out;
    switch (typeCode) {
    case kTypeBoolean:
    case kTypeByte:
        return Print(out, maxLength, "%" PRIu32, static_cast<uint32_t>(Get<uint8_t>(value)));
    case kTypeShort:
        return Print(out, maxLength, "%" PRId32, static_cast<int32_t>(Get<int16_t>(value)));
    case kTypeUShort:
        return Print(out, maxLength, "%" PRIu32, static_cast<uint32_t>(Get<uint16_t>(value)));
    case kTypeMedium: {
        uint32_t v = fbl::Load24(value);
        // Bit 23 is the sign of a three-byte number: 0xFFFFFF is extended to 0xFFFFFFFF and prints
        // -1, while 0x7FFFFF stays 8388607.
        int32_t extended = static_cast<int32_t>(v & 0x800000u ? v | 0xFF000000u : v);
        return Print(out, maxLength, "%" PRId32, extended);
    }
    case kTypeUMedium:
        return Print(out, maxLength, "%" PRIu32, fbl::Load24(value));
    case kTypeLong:
        return Print(out, maxLength, "%" PRId32, Get<int32_t>(value));
    case kTypeULong:
    case kTypeObjectPtr:
    case kTypeRecID:
        return Print(out, maxLength, "%" PRIu32, Get<uint32_t>(value));
    case kTypeLLong:
        return Print(out, maxLength, "%" PRId64, Get<int64_t>(value));
    case kTypeULLong:
        return Print(out, maxLength, "%" PRIu64, Get<uint64_t>(value));
    case kTypeFloat:
        // %G keeps six significant digits, so 1234567 is written as 1.23457E+06.
        return Print(out, maxLength, "%G", static_cast<double>(Get<float>(value)));
    case kTypeDouble:
        return Print(out, maxLength, "%.16G", Get<double>(value));
    case kTypeString:
    case kTypeFixedBinary:
    case kTypeVarBinary:
    case kTypeVarChar:
        // Binary values are treated as text as well, so the copy ends at their first zero byte.
        return CopyText(out, static_cast<const char*>(value), maxLength);
    case kTypeDate:
    case kTypeTime:
    case kTypeDateTime:
        if (gDateTimeConversions && gDateTimeConversions->toText)
            return gDateTimeConversions->toText(value, typeCode, out, maxLength, GetCurrentDateFormat());
        return out;
    default:
        return out;
    }
}
