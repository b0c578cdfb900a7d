// Stand-in for the Mac Gestalt Manager: the one selector the engine asks.
//
// What the engine relies on:
// - Gestalt(gestaltSystemVersion, &response) stores the system version as
//   binary-coded decimal in the low 16 bits (0x1000 is 10.0.0, 0x0922 is
//   9.2.2) and returns 0. Here the version is 0x1040 (10.4.0) unless a test
//   sets another with MacSetGestaltSystemVersion.
// - Any other selector returns gestaltUndefSelectorErr (-5551) and leaves the
//   response unchanged.
#ifndef OSTROVANE_STANDINS_MAC_GESTALT_H
#define OSTROVANE_STANDINS_MAC_GESTALT_H

#include <cstdint>

constexpr uint32_t gestaltSystemVersion = 0x73797376;  // "sysv"
constexpr int16_t gestaltUndefSelectorErr = -5551;

int16_t Gestalt(uint32_t selector, int32_t* response);

// Test hook: the system version answered from now on.
void MacSetGestaltSystemVersion(int32_t version);

#endif
