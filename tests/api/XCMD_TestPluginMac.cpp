// The Mac build's side of the test plug-in: binary mode and the hook words
// through the linked command layer, symbols through dlsym, and the trace
// capture (the debugger stand-in writes to the standard error stream).
#include "tests/api/XCMD_TestPlugin.h"

#include <dlfcn.h>

const bool kPluginExportsBinaryMode = false;

const XHostPlugin& HookPlugin() {
    static const XHostPlugin plugin = XHostLinkedPlugin();
    return plugin;
}

void* LoadedSymbol(const char* name) {
    void* handle = TestPlugin().handle;
    return handle ? dlsym(handle, name) : nullptr;
}

TraceCapture::TraceCapture() { ::testing::internal::CaptureStderr(); }

TraceCapture::~TraceCapture() {
    if (!mTaken) ::testing::internal::GetCapturedStderr();
}

std::string TraceCapture::Take() {
    mTaken = true;
    return ::testing::internal::GetCapturedStderr();
}
