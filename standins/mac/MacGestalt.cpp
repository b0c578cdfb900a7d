/*
 * Answers the system version from one atomic value, which a test may replace while other threads
 * ask for it.
 */
#include "standins/mac/MacGestalt.h"

#include <atomic>

namespace {
std::atomic<int32_t> gSystemVersion{0x1040};
}

int16_t Gestalt(uint32_t selector, int32_t* response) {
    if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
    *response = gSystemVersion.load();
    return 0;
}

void MacSetGestaltSystemVersion(int32_t version) { gSystemVersion.store(version); }
