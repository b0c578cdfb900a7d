// The plug-in the host tests drive: the built shared library loaded with
// dlopen or LoadLibraryA (the command layer linked into the program when no
// library path is given), and the capture of its traces.
#ifndef OSTROVANE_TESTS_API_XCMD_TESTPLUGIN_H
#define OSTROVANE_TESTS_API_XCMD_TESTPLUGIN_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
const XHostPlugin& HookPlugin();

// The symbol of that name in the loaded plug-in, or null.
void* LoadedSymbol(const char* name);

// Whether the library exports the binary-mode entry and the hook words (the
// Windows DLL does, the Mac build's library does not).
extern const bool kPluginExportsBinaryMode;

// Collects the library's debugger output while it lives: the standard error
// stream, where the Mac build's debugger stand-in writes; on the Windows
// build the texts of OutputDebugStringA, which the system raises as a
// debug-print exception that a vectored handler of the process sees first
// (without a debugger the system then goes on as before), one line each.
// CMake builds the capture of the build's platform into the api tests
// (XCMD_TestPluginMac.cpp, XCMD_TestPluginWin.cpp, which also hold
// the two functions above).
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    // The output collected so far; the capture ends.
    std::string Take();

private:
    void* mHandler = nullptr;  // the Windows build's vectored handler
    bool mTaken = false;
};

#endif
