// The Mac build's string lists, kept as STR# resources by the Resource
// Manager.
#include "core/platform/FBL_Platform.h"

#include <vector>

#include "standins/mac/MacResources.h"

void FBL_InstallStringLists(const char* fileName, const FBL_StringList* lists, uint16_t count) {
    std::vector<MacStringList> mac;
    for (uint16_t i = 0; i < count; ++i) mac.push_back({lists[i].id, lists[i].item});
    MacInstallResourceFile(fileName, mac.data(), count);
}

void FBL_GetIndString(unsigned char* out, int16_t listId, int16_t index) { MacGetIndString(out, listId, index); }
