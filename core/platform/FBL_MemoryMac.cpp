// The Mac build's memory queries for cache sizing and the free-memory
// report, over the Memory Manager and Gestalt.
#include "core/platform/FBL_Platform.h"

#include "standins/mac/MacGestalt.h"
#include "standins/mac/MacMemoryManager.h"

// Half of the largest block of memory the system could give now.
uint32_t FBL_GetMemoryBound() {
    int32_t largest = MaxMem(nullptr);
    return largest > 0 ? static_cast<uint32_t>(largest) / 2 : 0;
}

// Systems before 10.0 (Gestalt's system version below 0x1000) have a fixed
// application heap, so a cache never exceeds the bound there. An unanswered
// question counts as such a system.
bool FBL_CacheSizeCappedByMemory() {
    int32_t version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != 0) return true;
    return (version & 0xFFFF) < 0x1000;
}

uint32_t FBL_LargestFreeBlock() { return static_cast<uint32_t>(MaxMem(nullptr)); }
