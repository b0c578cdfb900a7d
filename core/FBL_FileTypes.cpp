/*
 * Keeps the process-wide creator code in a relaxed atomic that starts at kDefaultCreator.
 */
#include "core/FBL_FileTypes.h"

#include <atomic>

namespace {
std::atomic<uint32_t> gCreator{fbl::kDefaultCreator};
}

uint32_t FBL_GetCreatorCode() { return gCreator.load(std::memory_order_relaxed); }

void FBL_SetCreatorCode(uint32_t code) { gCreator.store(code, std::memory_order_relaxed); }
