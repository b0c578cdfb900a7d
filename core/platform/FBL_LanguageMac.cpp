// The Mac build's text services, over the International Utilities: case
// tables of the native character set and the 'itl2' sort resources.
#include "core/platform/FBL_Platform.h"

#include <cstdint>

#include "standins/mac/MacIntl.h"

namespace {

// The map's rows, in order: the language names and the resource ids of the
// system's sort resources.
constexpr FBL_LanguageName kMapRows[] = {
    {"English", 0},
    {"French", 1},
    {"German", 3},
    {"Italian", 4},
    {"Dutch", 5},
    {"Swedish", 7},
    {"Spanish", 8},
    {"Danish", 9},
    {"Canadian French", 11},
    {"Norwegian", 12},
    {"Finnish", 17},
    {"Icelandic", 21},
    {"Faroese", 47},
    {"Brazilian", 71},
    {"Japanese", 16384},
    {"Traditional Chinese", 16896},
    {"Korean", 17408},
    {"Arabic", 17920},
    {"Hebrew", 18432},
    {"Russian", 19456},
    {"Ukrainian", 19518},
    {"Bulgarian", 19528},
    {"Gujarati", 21504},
    {"Polish", 30762},
    {"Hungarian", 30763},
    {"Czech", 30776},
    {"Slovakian", 30766},
    {"Simplified Chinese", 28672},
};

} // namespace

const FBL_LanguageName* FBL_GetLanguageNames(uint32_t* count) {
    *count = sizeof kMapRows / sizeof kMapRows[0];
    return kMapRows;
}

void FBL_UppercaseText(char* text, uint32_t n) { MacUppercaseText(text, n); }

void FBL_LowercaseText(char* text, uint32_t n) { MacLowercaseText(text, n); }

// Resource ids are 16-bit: an identifier outside that range has no table.
FBL_SortTable* FBL_CopySortTable(int32_t identifier) {
    if (identifier < INT16_MIN || identifier > INT16_MAX) return nullptr;
    const MacSortTable* resource = MacGetSortResource(static_cast<int16_t>(identifier));
    return resource ? new MacSortTable(*resource) : nullptr;
}

void FBL_DeleteSortTable(FBL_SortTable* table) { delete table; }

void FBL_GetSortTableName(int32_t identifier, unsigned char* name) {
    name[0] = 0;
    if (identifier >= INT16_MIN && identifier <= INT16_MAX)
        MacGetSortResourceName(static_cast<int16_t>(identifier), name);
}

int32_t FBL_CompareText(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_SortTable* table) {
    return MacCompareText(a, b, na, nb, table);
}
