// The Windows build's fault hook (SetPlatformFaultPlan,
// standins/PlatformFaultPlan.h) over the Windows file's seam
// (platform-windows/FBL_FileWinHook.h). A short write stores one byte less
// (the file writes the rest with a further, counted call).
#include "standins/PlatformFaultPlan.h"

#include <mutex>

#include "platform-windows/FBL_FileWinHook.h"

namespace {

std::mutex gLock;
PlatformFaultPlan gPlan;
PlatformFaultCounts gCounts;

PlatformFaultCall KindOf(FBL_FileWinCall call) {
    switch (call) {
    case FBL_FileWinCall::kRead: return PlatformFaultCall::kRead;
    case FBL_FileWinCall::kWrite: return PlatformFaultCall::kWrite;
    case FBL_FileWinCall::kSizeChange: return PlatformFaultCall::kSizeChange;
    case FBL_FileWinCall::kFlush: break;
    }
    return PlatformFaultCall::kFlush;
}

FBL_FileWinFault Hook(FBL_FileWinCall call) {
    std::lock_guard<std::mutex> guard(gLock);
    FBL_FileWinFault f;
    f.error = CountPlatformFaultCall(gPlan, gCounts, KindOf(call));
    if (f.error) return f;
    if (call == FBL_FileWinCall::kWrite || call == FBL_FileWinCall::kSizeChange)
        f.dropChange = PlatformFaultDropsChange(gPlan, gCounts, call == FBL_FileWinCall::kWrite);
    if (call == FBL_FileWinCall::kWrite) f.shortWrite = PlatformFaultShortensWrite(gPlan, gCounts);
    return f;
}

} // namespace

void SetPlatformFaultPlan(const PlatformFaultPlan* plan) {
    std::lock_guard<std::mutex> guard(gLock);
    gPlan = plan ? *plan : PlatformFaultPlan{};
    gCounts = PlatformFaultCounts{};
    FBL_SetFileWinHook(plan ? Hook : nullptr);
}

PlatformFaultCounts GetPlatformFaultCounts() {
    std::lock_guard<std::mutex> guard(gLock);
    return gCounts;
}
