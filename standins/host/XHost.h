// Stand-in for the scripting host that loads the plug-in.
//
// The real host is not on this system; this one does what the plug-in
// relies on, so that tests, benchmarks and a user can drive the library:
// - it loads the shared library (dlopen; LoadLibraryA on the Windows build)
//   and takes its entry points, or uses the ones of a command layer linked
//   into the program (tests of the layer's internals);
// - it calls getXtable once with its callback table (entries 19 read and 20
//   write a host variable; all others are empty) and its free routine, and
//   keeps the external table, the library name and the library free routine;
// - it sends each command through the external table's function, as an
//   argument array of strings (the command name first), and frees each result
//   text with the library free routine;
// - it reads scripts, one command a line, words split with shell-like
//   quoting, and prints each result text on a line of its own.
//
// Host variables: a process-wide store of byte strings by name. Callback 19
// (name, key, HostVariableValue*, int* code) points the value at the stored
// bytes (valid until the variable changes), sets the code to 0 (-1 and an
// empty value when there is no such variable) and returns a malloc'd copy of
// the bytes as a string; callback 20 stores the value's bytes and returns
// null. The host's free routine counts what it frees.
//
// Threads: one thread; one XHost at a time per loaded library.
#ifndef OSTROVANE_STANDINS_HOST_XHOST_H
#define OSTROVANE_STANDINS_HOST_XHOST_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "api/XCMD_Entry.h"

// The plug-in's entry points as the host reaches them. A library loaded on
// the Mac build exports the handshake and the external function only: its
// dispatch and hook members stay null (binary mode and the hooks are reached
// through a command layer linked into the program there).
struct XHostPlugin {
    decltype(&::getXtable) handshake = nullptr;
    decltype(&::Dispatch) dispatch = nullptr;
    decltype(&PrepareSpace_mc) prepareSpaceDefault = nullptr;
    decltype(&pMalloc) mallocHook = nullptr;
    decltype(&pRealloc) reallocHook = nullptr;
    decltype(&PrepareSpace) prepareSpaceHook = nullptr;
    decltype(&pGetVariableEx) getVariableHook = nullptr;
    decltype(&pSetVariableEx) setVariableHook = nullptr;
    void* handle = nullptr; // dlopen handle (the module on Windows); null when linked in
};

// Loads the shared library at path and resolves the symbols the build's
// plug-in exports; false with a message when it cannot be loaded or lacks one.
bool XHostLoadLibrary(const char* path, XHostPlugin* plugin, std::string* error);
// The entry points of a plug-in linked into the program (ostrovane_host_linked).
XHostPlugin XHostLinkedPlugin();

class XHost {
public:
    // Performs the handshake.
    explicit XHost(const XHostPlugin& plugin);

    const XHostPlugin& Plugin() const { return mPlugin; }
    const char* LibraryName() const { return mLibraryName; }
    ExternalTableRow* Table() const { return mTable; }
    ExternalTableRow* Returned() const { return mReturned; }
    XCMD_FreeRoutine LibraryFree() const { return mLibraryFree; }

    // Runs one command in string mode; the result text, with the flags the
    // function set.
    struct Outcome {
        std::string text;
        bool nullText = false;
        int passFlag = -1;
        int errorFlag = -1;
        std::vector<std::string> argumentsAfter; // the argument strings after the call
    };
    Outcome Call(const std::vector<std::string>& words);
    std::string Run(const std::vector<std::string>& words) { return Call(words).text; }

    // Runs one command in binary mode: the block's index and mode word set,
    // text arguments from slot 1 (or raw slot words in modes 2 and above).
    // REQUIRES: the plug-in has a dispatch entry.
    struct BinaryOutcome {
        std::string text;
        bool hasText = false;
        uint32_t numericResult = 0;
        uint32_t errorCode = 0;
    };
    BinaryOutcome CallBinary(uint32_t index, uint32_t mode, const std::vector<std::string>& texts,
                             const std::vector<uintptr_t>& rawSlots = {});

    // Splits a line into words: blanks separate words; '...' keeps its bytes
    // as they are; "..." keeps them but for \" and \\; a backslash outside
    // quotes takes the next byte literally. False with a message on an
    // unterminated quote or a trailing backslash.
    static bool SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error);

    // Runs a script: every line that is not blank or a '#' comment is one
    // command; each result text is printed on a line of its own (after
    // "> line" when echo is set). A first word "name=" keeps the command's
    // result as $name (printed as "(kept as $name)"); a word "$name" is
    // that result, or else the environment variable of the name. A result
    // ending in "ERROR n" also writes that line with the error's text to
    // err. Returns the number of lines that could not be parsed or expanded
    // (reported on err).
    int RunScript(std::istream& in, std::ostream& out, std::ostream& err, bool echo);

    // The host variable store.
    static void SetVariable(const std::string& name, const std::string& bytes);
    static bool GetVariable(const std::string& name, std::string* bytes);
    static void ClearVariables();
    // How often the host's free routine was given a non-null pointer.
    static uint32_t HostFreeCount();

private:
    bool ExpandScriptWords(std::vector<std::string>* words, std::string* error) const;

    std::map<std::string, std::string> mScriptNames;
    XHostPlugin mPlugin;
    XCMD_HostCallback mCallbacks[32] = {};
    const char* mLibraryName = nullptr;
    ExternalTableRow* mTable = nullptr;
    ExternalTableRow* mReturned = nullptr;
    XCMD_FreeRoutine mLibraryFree = nullptr;
};

#endif
