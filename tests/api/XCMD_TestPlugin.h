// The plug-in the host tests drive: the built shared library loaded with
// dlopen or LoadLibraryA (the command layer linked into the program when no
// library path is given), and the capture of its traces.
#ifndef OSTROVANE_TESTS_API_XCMD_TESTPLUGIN_H
#define OSTROVANE_TESTS_API_XCMD_TESTPLUGIN_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/XHost.h"

inline const XHostPlugin& TestPlugin() {
    static const XHostPlugin plugin = [] {
#ifdef OSTROVANE_TEST_PLUGIN
        XHostPlugin p;
        std::string error;
        if (!XHostLoadLibrary(OSTROVANE_TEST_PLUGIN, &p, &error)) {
            ADD_FAILURE() << "cannot load " << OSTROVANE_TEST_PLUGIN << ": " << error;
            std::abort();
        }
        return p;
#else
        return XHostLinkedPlugin();
#endif
    }();
    return plugin;
}

inline bool TestPluginIsLoaded() { return TestPlugin().handle != nullptr; }

// The plug-in that binary mode and the hook words are reached through: the
// loaded DLL on the Windows build, which exports them; on the Mac build,
// whose library exports neither, the command layer linked into the program.
inline const XHostPlugin& HookPlugin() {
#if defined(_WIN32)
    return TestPlugin();
#else
    static const XHostPlugin plugin = XHostLinkedPlugin();
    return plugin;
#endif
}

// The symbol of that name in the loaded plug-in, or null.
inline void* LoadedSymbol(const char* name) {
    void* handle = TestPlugin().handle;
    if (!handle) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// Collects the library's debugger output while it lives: the standard error
// stream, where the Mac build's debugger stand-in writes; on the Windows
// build the texts of OutputDebugStringA, which the system raises as a
// debug-print exception that a vectored handler of the process sees first
// (without a debugger the system then goes on as before), one line each.
class TraceCapture {
public:
#if defined(_WIN32)
    TraceCapture() {
        Texts().clear();
        mHandler = AddVectoredExceptionHandler(1, &Collect);
    }
    ~TraceCapture() {
        if (mHandler) RemoveVectoredExceptionHandler(mHandler);
    }
    std::string Take() {
        if (mHandler) RemoveVectoredExceptionHandler(mHandler);
        mHandler = nullptr;
        return Texts();
    }

private:
    static std::string& Texts() {
        static std::string texts;
        return texts;
    }
    static LONG WINAPI Collect(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2 && r->ExceptionInformation[1]) {
            // The length counts the terminator. Each message is a line of
            // its own, as a debugger shows it.
            const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
            size_t n = static_cast<size_t>(r->ExceptionInformation[0]);
            if (n && text[n - 1] == 0) --n;
            Texts().append(text, n);
            if (n == 0 || text[n - 1] != '\n') Texts() += '\n';
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    void* mHandler = nullptr;
#else
    TraceCapture() { ::testing::internal::CaptureStderr(); }
    ~TraceCapture() {
        if (!mTaken) ::testing::internal::GetCapturedStderr();
    }
    std::string Take() {
        mTaken = true;
        return ::testing::internal::GetCapturedStderr();
    }

private:
    bool mTaken = false;
#endif
};

#endif
