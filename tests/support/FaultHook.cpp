#include "tests/support/FaultHook.h"

#if defined(_WIN32)
#include "standins/windows/WinFaultHook.h"
#else
#include "standins/mac/MacFiles.h"
#endif

namespace fbl_test {

#if defined(_WIN32)
void SetFaultPlan(const FaultPlan* plan) { WinSetFaultPlan(plan); }
FaultCounts GetFaultCounts() { return WinGetFaultCounts(); }
#else
void SetFaultPlan(const FaultPlan* plan) { MacSetFaultPlan(plan); }
FaultCounts GetFaultCounts() { return MacGetFaultCounts(); }
#endif

} // namespace fbl_test
