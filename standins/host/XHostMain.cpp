// ostrovane-host: runs a script of commands through the plug-in.
//
//   ostrovane-host [--library PATH] [--echo] [SCRIPT]
//
// Reads SCRIPT (standard input when absent or "-"), one command a line, and
// prints each result text on a line. Exit status 0, 1 when a line could not
// be parsed, 2 when the library cannot be loaded or the arguments are wrong.
#include <cstring>
#include <fstream>
#include <iostream>

#include "host/XHost.h"

int main(int argc, char** argv) {
    const char* library = OSTROVANE_PLUGIN_PATH;
    const char* script = nullptr;
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
            library = argv[++i];
        } else if (!std::strcmp(argv[i], "--echo")) {
            echo = true;
        } else if (!script && (argv[i][0] != '-' || !std::strcmp(argv[i], "-"))) {
            script = argv[i];
        } else {
            std::cerr << "usage: ostrovane-host [--library PATH] [--echo] [SCRIPT]\n";
            return 2;
        }
    }
    XHostPlugin plugin;
    std::string error;
    if (!XHostLoadLibrary(library, &plugin, &error)) {
        std::cerr << "ostrovane-host: " << library << ": " << error << '\n';
        return 2;
    }
    XHost host(plugin);
    if (!script || !std::strcmp(script, "-")) return host.RunScript(std::cin, std::cout, std::cerr, echo) ? 1 : 0;
    std::ifstream in(script);
    if (!in) {
        std::cerr << "ostrovane-host: cannot read " << script << '\n';
        return 2;
    }
    return host.RunScript(in, std::cout, std::cerr, echo) ? 1 : 0;
}
