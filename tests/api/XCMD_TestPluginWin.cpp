// The Windows build's side of the test plug-in: binary mode and the hook
// words through the loaded DLL, which exports them, symbols through
// GetProcAddress, and the trace capture (OutputDebugStringA raises a
// debug-print exception that a vectored handler of the process sees first).
#include "tests/api/XCMD_TestPlugin.h"

#include <windows.h>

const bool kPluginExportsBinaryMode = true;

const XHostPlugin& HookPlugin() { return TestPlugin(); }

void* LoadedSymbol(const char* name) {
    void* handle = TestPlugin().handle;
    return handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name)) : nullptr;
}

namespace {

std::string& Texts() {
    static std::string texts;
    return texts;
}

LONG WINAPI Collect(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 && r->ExceptionInformation[1]) {
        // The length counts the terminator. Each message is a line of its
        // own, as a debugger shows it.
        const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        size_t n = static_cast<size_t>(r->ExceptionInformation[0]);
        if (n && text[n - 1] == 0) --n;
        Texts().append(text, n);
        if (n == 0 || text[n - 1] != '\n') Texts() += '\n';
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

TraceCapture::TraceCapture() {
    Texts().clear();
    mHandler = AddVectoredExceptionHandler(1, &Collect);
}

TraceCapture::~TraceCapture() {
    if (mHandler) RemoveVectoredExceptionHandler(mHandler);
}

std::string TraceCapture::Take() {
    if (mHandler) RemoveVectoredExceptionHandler(mHandler);
    mHandler = nullptr;
    return Texts();
}
