#include "standins/windows/WinFaultHook.h"

#include <mutex>

#include "platform-windows/FBL_FileWinHook.h"

namespace {

std::mutex gLock;
MacFaultPlan gPlan;
MacFaultCounts gCounts;

MacFaultCall KindOf(FBL_FileWinCall call) {
    switch (call) {
    case FBL_FileWinCall::kRead: return MacFaultCall::kRead;
    case FBL_FileWinCall::kWrite: return MacFaultCall::kWrite;
    case FBL_FileWinCall::kSizeChange: return MacFaultCall::kSizeChange;
    case FBL_FileWinCall::kFlush: break;
    }
    return MacFaultCall::kFlush;
}

FBL_FileWinFault Hook(FBL_FileWinCall call) {
    std::lock_guard<std::mutex> guard(gLock);
    FBL_FileWinFault f;
    f.error = MacCountFaultCall(gPlan, gCounts, KindOf(call));
    if (f.error) return f;
    if (call == FBL_FileWinCall::kWrite || call == FBL_FileWinCall::kSizeChange)
        f.dropChange = MacFaultDropsChange(gPlan, gCounts, call == FBL_FileWinCall::kWrite);
    if (call == FBL_FileWinCall::kWrite) f.shortWrite = MacFaultShortensWrite(gPlan, gCounts);
    return f;
}

} // namespace

void WinSetFaultPlan(const MacFaultPlan* plan) {
    std::lock_guard<std::mutex> guard(gLock);
    gPlan = plan ? *plan : MacFaultPlan{};
    gCounts = MacFaultCounts{};
    FBL_SetFileWinHook(plan ? Hook : nullptr);
}

MacFaultCounts WinGetFaultCounts() {
    std::lock_guard<std::mutex> guard(gLock);
    return gCounts;
}
