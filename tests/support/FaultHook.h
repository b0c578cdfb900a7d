// The fault hook under the build's platform file, for tests: the stand-ins'
// SetPlatformFaultPlan (standins/PlatformFaultPlan.h), which the File Manager
// stand-in implements on the Mac build and the Windows file's hook on the
// Windows build. From SetFaultPlan on, the platform
// file's reads, writes, size changes and flushes are counted and fail as the
// plan says (a null plan: none fails); the counts restart at 0. A failing
// call raises the plan's error as the file's exception code.
#ifndef OSTROVANE_TESTS_SUPPORT_FAULTHOOK_H
#define OSTROVANE_TESTS_SUPPORT_FAULTHOOK_H

#include "standins/PlatformFaultPlan.h"

namespace fbl_test {

// What a faulty file does wrong (standins/PlatformFaultPlan.h), and the
// calls counted since the plan was set.
using FaultPlan = PlatformFaultPlan;
using FaultCounts = PlatformFaultCounts;

void SetFaultPlan(const FaultPlan* plan);
FaultCounts GetFaultCounts();

} // namespace fbl_test

#endif
