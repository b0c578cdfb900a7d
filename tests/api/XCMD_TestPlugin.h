// The plug-in the host tests drive: the built shared library loaded with
// dlopen (the command layer linked into the program when no library path is
// given).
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

#endif
