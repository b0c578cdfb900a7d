/*
 * Forwards the tests' fault plan and call counts to the platform hook.
 */
#include "tests/support/FaultHook.h"

namespace fbl_test {

void SetFaultPlan(const FaultPlan* plan) { SetPlatformFaultPlan(plan); }
FaultCounts GetFaultCounts() { return GetPlatformFaultCounts(); }

} // namespace fbl_test
