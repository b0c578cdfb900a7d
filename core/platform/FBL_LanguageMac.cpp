// The Mac build's text services, over the International Utilities: case
// tables of the native character set and the 'itl2' sort resources.
#include "core/platform/FBL_Platform.h"

#include <cstdint>

#include "standins/mac/MacIntl.h"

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
