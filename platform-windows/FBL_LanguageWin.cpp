// The Windows build's text services: the language map of Windows locale
// identifiers, comparisons through the system's locale string comparison,
// and the case of code page 1252 (the native character set here).
#include <windows.h>

#include <climits>
#include <cstring>

#include "core/FBL_Exception.h"
#include "platform-windows/FBL_SystemWin.h"

namespace {

// Windows primary language identifiers; a sublanguage where one is named
// (sublanguage * 1024 + primary language).
constexpr FBL_LanguageName kMapRows[] = {
    {"Afrikaans", 0x36},   {"Albanian", 0x1C},   {"Arabic", 0x01},      {"Armenian", 0x2B},
    {"Bangladesh", 0x45},  {"Basque", 0x2D},     {"Bulgarian", 0x02},   {"Byelorussian", 0x23},
    {"Catalan", 0x03},     {"Chinese", 0x04},    {"Croatian", 0x1A},    {"Czech", 0x05},
    {"Danish", 0x06},      {"Dutch", 0x13},      {"English", 0x09},     {"Estonian", 0x25},
    {"Farsi", 0x29},       {"Finnish", 0x0B},    {"French", 0x0C},      {"French Canadian", 0x0C0C},
    {"German", 0x07},      {"Greek", 0x08},      {"Hebrew", 0x0D},      {"Hindi", 0x39},
    {"Hungarian", 0x0E},   {"Icelandic", 0x0F},  {"Indonesian", 0x21},  {"Italian", 0x10},
    {"Japanese", 0x11},    {"Korean", 0x12},     {"Latvian", 0x26},     {"Lithuanian", 0x27},
    {"Norwegian", 0x14},   {"Polish", 0x15},     {"Portuguese", 0x16},  {"Romanian", 0x18},
    {"Russian", 0x19},     {"Simplified Chinese", 0x0804}, {"Slovakian", 0x1B}, {"Slovenian", 0x24},
    {"Spanish", 0x0A},     {"Swedish", 0x1D},    {"Thai", 0x1E},        {"Traditional Chinese", 0x0404},
    {"Turkish", 0x1F},     {"Ukrainian", 0x22},  {"Vietnamese", 0x2A},
};
constexpr uint32_t kMapCount = sizeof kMapRows / sizeof kMapRows[0];
static_assert(kMapCount == 47);

// The locale a comparison runs under: an identifier of a primary language
// alone (no sublanguage) takes the language's default sublanguage, as the
// system does for such neutral identifiers.
LCID ComparisonLocale(uint32_t identifier) {
    LANGID language = static_cast<LANGID>(identifier & 0xFFFF);
    if (SUBLANGID(language) == SUBLANG_NEUTRAL) language = MAKELANGID(PRIMARYLANGID(language), SUBLANG_DEFAULT);
    return MAKELCID(language, SORT_DEFAULT);
}

int32_t CompareBytes(const char* a, uint32_t na, const char* b, uint32_t nb) {
    uint32_t n = na < nb ? na : nb;
    if (n) {
        int r = std::memcmp(a, b, n);
        if (r) return r < 0 ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

} // namespace

const FBL_LanguageName* FBL_GetLanguageNames(uint32_t* count) {
    *count = kMapCount;
    return kMapRows;
}

uint32_t FBL_LocaleOfLanguage(const char* name) {
    if (!name) return 0;
    for (const FBL_LanguageName& row : kMapRows)
        if (std::strcmp(row.name, name) == 0) return static_cast<uint32_t>(row.identifier);
    return 0;
}

// A table only for an identifier of the map whose locale the system can
// compare under: a language is checked when it is made, so that it never
// falls back to the machine's default locale later.
FBL_SortTable* FBL_CopySortTable(int32_t identifier) {
    if (identifier <= 0) return nullptr;
    bool known = false;
    for (const FBL_LanguageName& row : kMapRows) known = known || row.identifier == identifier;
    if (!known) return nullptr;
    LCID locale = ComparisonLocale(static_cast<uint32_t>(identifier));
    if (CompareStringA(locale, 0, "a", 1, "b", 1) == 0) return nullptr;
    return new FBL_SortTableWin{static_cast<uint32_t>(locale)};
}

void FBL_DeleteSortTable(FBL_SortTable* table) { delete table; }

void FBL_GetSortTableName(int32_t identifier, unsigned char* name) {
    name[0] = 0;
    for (const FBL_LanguageName& row : kMapRows) {
        if (row.identifier != identifier) continue;
        size_t n = std::strlen(row.name);
        name[0] = static_cast<unsigned char>(n);
        std::memcpy(name + 1, row.name, n);
        return;
    }
}

// The whole texts compare under the locale; texts the locale finds equal
// sort by length, the shorter first. Cutting both to the shorter length
// first would not give an order: the locale weighs accents and punctuation
// over the whole text, so "eb" < "eb-" and "eb-" < "e-b" but "e-b" < "eb" cut
// to two bytes, and index searches would miss keys. Lengths are 32-bit: long
// texts compare whole.
int32_t FBL_CompareText(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_SortTable* table) {
    if (!table) return CompareBytes(a, na, b, nb);
    if (na > static_cast<uint32_t>(INT_MAX) || nb > static_cast<uint32_t>(INT_MAX)) FBL_RaiseAssertion();
    if (na && nb) {
        int r = CompareStringA(table->locale, 0, a, static_cast<int>(na), b, static_cast<int>(nb));
        // A failed comparison has no answer: "less" would misplace keys.
        if (r == 0) {
            DWORD error = GetLastError();
            throw xFBL_Exception(static_cast<int32_t>(error ? error : ERROR_GEN_FAILURE));
        }
        if (r == CSTR_LESS_THAN) return -1;
        if (r == CSTR_GREATER_THAN) return 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Code page 1252: a-z and the accented letters 0xE0-0xFE (but 0xF7, the
// division sign) have capitals 0x20 below them; s, oe and z with caron
// (0x9A, 0x9C, 0x9E) have theirs 0x10 below; y with diaeresis (0xFF) has
// 0x9F. Every other byte has no other case within the code page.
void FBL_UppercaseText(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<uint8_t>(c - 0x20);
        else if (c == 0x9A || c == 0x9C || c == 0x9E) c = static_cast<uint8_t>(c - 0x10);
        else if (c == 0xFF) c = 0x9F;
        text[i] = static_cast<char>(c);
    }
}

void FBL_LowercaseText(char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<uint8_t>(c + 0x20);
        else if (c == 0x8A || c == 0x8C || c == 0x8E) c = static_cast<uint8_t>(c + 0x10);
        else if (c == 0x9F) c = 0xFF;
        text[i] = static_cast<char>(c);
    }
}
