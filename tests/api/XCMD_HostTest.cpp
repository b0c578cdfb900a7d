// The plug-in as the host sees it: handshake, commands by name and by index,
// result texts, traces and replaced hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "api/XCMD_Dispatch.h"
#include "tests/api/XCMD_TestPlugin.h"

namespace {

// Drives the command plug-in through XHost and checks what comes back: result texts, the two
// flags, traces, exported symbols and allocation sizes. HostTest talks to the plug-in from
// TestPlugin(), while HookTest uses the one from HookPlugin(), where binary mode and the hook
// words can be reached. Many tests are tables of cases run in a loop, so a case can depend on what
// earlier ones set. The plug-ins are static and outlive a test, so the fixtures reset the debug
// level and HookGuard restores replaced hooks. The closing test checks the host's line splitter
// and needs no plug-in.
class HostTest : public ::testing::Test {
protected:
    XHost host{TestPlugin()};
    void TearDown() override {
        ::testing::internal::CaptureStderr();
        // A level set by one command holds for the following ones, so a test that stops early at
        // level 2 would otherwise add traces to the next test.
        host.Run({"SETDEBUGLEVEL", "0"});
        ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(HostTest, HandshakeGivesTheExternalTable) {
    EXPECT_TRUE(TestPluginIsLoaded());
    EXPECT_STREQ(host.LibraryName(), "Ostrovane XCMD");
    // This must be an ASSERT, because the lines below read through the pointer.
    ASSERT_NE(host.Table(), nullptr);
    EXPECT_EQ(host.Returned(), host.Table());
    EXPECT_STREQ(host.Table()[0].name, "Ostrovane");
    EXPECT_STREQ(host.Table()[0].type, "F");
    EXPECT_EQ(host.Table()[0].reserved, 0u);
    EXPECT_NE(host.Table()[0].handler, nullptr);
    EXPECT_NE(host.Table()[0].abortHandler, nullptr);
    // A second entry with empty strings and null handlers closes the table, so the library offers
    // exactly one external.
    EXPECT_STREQ(host.Table()[1].name, "");
    EXPECT_STREQ(host.Table()[1].type, "");
    EXPECT_EQ(host.Table()[1].handler, nullptr);
    EXPECT_EQ(host.Table()[1].abortHandler, nullptr);
    EXPECT_NE(host.LibraryFree(), nullptr);
    // The library free routine releases what the C allocator gave.
    host.LibraryFree()(std::malloc(16));
}

// The library's export table: the handshake, the external function and its
// abort handler on every build; the binary-mode entry and the hook words on
// the Windows build only.
TEST_F(HostTest, ExportsAreTheBuildsOwn) {
    const bool windows = kPluginExportsBinaryMode;
    const struct {
        const char* name;
        bool exported;
    } cases[] = {
        {"getXtable", true},          {"Ostrovane", true},         {"XCabort", true},
        {"Dispatch", windows},        {"PrepareSpace_mc", windows}, {"pMalloc", windows},
        {"pRealloc", windows},        {"PrepareSpace", windows},    {"pGetVariableEx", windows},
        {"pSetVariableEx", windows},
    };
    // Without a loaded library LoadedSymbol gives null for each name, and the names expected to be
    // absent would pass without having been looked up.
    ASSERT_TRUE(TestPluginIsLoaded());
    for (const auto& c : cases) EXPECT_EQ(LoadedSymbol(c.name) != nullptr, c.exported) << c.name;
}

TEST_F(HostTest, AbortHandlerWritesToStandardError) {
    ::testing::internal::CaptureStderr();
    host.Table()[0].abortHandler();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "external abort");
}

struct NamedCase {
    // The command name comes first, then its arguments. An empty list is a call with no strings at
    // all, which differs from a call with one empty string.
    std::vector<std::string> words;
    const char* text;
};

// Names match in any letter case but only as a whole: a shorter name, a longer one or a trailing
// blank is unknown. SETCREATOR takes a code of four characters, so "abc" is refused like a missing
// one.
TEST_F(HostTest, CommandsByName) {
    const NamedCase cases[] = {
        {{"VERSION"}, "1.9.8b2"},
        {{"version"}, "1.9.8b2"},
        {{"VeRsIoN"}, "1.9.8b2"},
        {{"VERSION", "ignored", "args"}, "1.9.8b2"},
        {{"SETDEBUGLEVEL", "0"}, ""},
        {{"SETCREATOR", "ABCD"}, ""},
        {{"SETCREATOR", "OSTR"}, ""},
        {{"SETCREATOR", "abc"}, "ERROR 310"},
        {{"SETCREATOR"}, "ERROR 310"},
        {{"NO_SUCH_COMMAND"}, "ERROR 310"},
        {{""}, "ERROR 310"},
        {{}, "ERROR 310"},
        {{"VERSIONX"}, "ERROR 310"},
        {{"VERSIO"}, "ERROR 310"},
        // Same hash as DATABASE_OPEN, another name.
        {{"E?TABASE_OPEN"}, "ERROR 310"},
        {{"version "}, "ERROR 310"},
        // A database name no open database has: the count 0, then the error.
        {{"DATABASE_SQLEXECUTE", "x", "DELETE FROM t"}, "0ERROR 510"},
        // Commands whose handlers are not built answer 310.
        {{"MEMBUFFER_FREE", "1"}, "ERROR 310"},
    };
    for (const auto& c : cases) {
        XHost::Outcome outcome = host.Call(c.words);
        std::string shown = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(outcome.text, c.text) << shown;
        // The text alone would be empty for a null result pointer too, so this tells the two
        // apart.
        EXPECT_FALSE(outcome.nullText) << shown;
        EXPECT_EQ(outcome.passFlag, 0) << shown;
        // A refused command still leaves the error flag at 0, since the refusal is told in the
        // text. The flag is 1 when no text could be allocated.
        EXPECT_EQ(outcome.errorFlag, 0) << shown;
        // The host's own strings are not written.
        EXPECT_EQ(outcome.argumentsAfter, c.words) << shown;
    }
}

TEST_F(HostTest, SameHashTheNameIsStillCompared) {
    // The collision is what gives the E?TABASE_OPEN case in CommandsByName its meaning. If the
    // hash changed and the two values differed, that case would still pass but no longer show that
    // names are compared after the hash matches.
    EXPECT_EQ(xcmd::HashCommandName("E?TABASE_OPEN"), xcmd::HashCommandName("DATABASE_OPEN"));
}

TEST_F(HostTest, EveryCommandIsReachedByName) {
    // A built handler answers with anything but the unknown command's 310
    // (without arguments it mostly refuses them with its own code).
    // The BLOB, binary, picture and memory-buffer commands answer a missing
    // reference with 310 themselves: they get a field number that names
    // nothing (392 shows they ran), MEMBUFFER_FREE a buffer just allocated.
    auto argumentsOf = [&](const char* name) -> std::vector<std::string> {
        if (!std::strcmp(name, "MEMBUFFER_FREE")) return {name, host.Run({"MEMBUFFER_ALLOCATE", "1"})};
        for (const char* prefix : {"BLOB_", "BINARY_", "PICTURE_"})
            if (!std::strncmp(name, prefix, std::strlen(prefix))) return {name, "987654"};
        return {name};
    };
    for (const auto& entry : xcmd::kCommands) {
        if (!std::strcmp(entry.name, "SETCREATOR")) continue; // needs its argument
        const std::string text = host.Run(argumentsOf(entry.name));
        // Both directions are checked: an entry that points to CommandNotBuilt must answer 310,
        // and one with a handler of its own must not, so a name the lookup misses shows up here.
        if (entry.handler == xcmd::CommandNotBuilt)
            EXPECT_EQ(text, "ERROR 310") << entry.name;
        else
            EXPECT_NE(text, "ERROR 310") << entry.name;
    }
    host.Run({"SHUTDOWN"});
}

TEST_F(HostTest, CallsWithManyStringsRunInStringMode) {
    // From the 14th string on the slots would overlap the result, error and
    // mode words (the 16th would turn the call into binary mode): the extra
    // strings are passed over and the command runs.
    std::vector<std::string> words{"VERSION"};
    // The sizes count the command name, so 13 is VERSION with twelve arguments, the last size that
    // fits. They must rise, because the list is only ever filled up, never shortened.
    for (size_t n : {13u, 14u, 15u, 16u, 17u, 40u}) {
        while (words.size() < n) words.push_back("x");
        XHost::Outcome outcome = host.Call(words);
        EXPECT_EQ(outcome.text, "1.9.8b2") << n;
        EXPECT_EQ(outcome.passFlag, 0);
        EXPECT_EQ(outcome.errorFlag, 0);
        EXPECT_EQ(outcome.argumentsAfter, words) << n;
    }
    // A command's own arguments still arrive, and a refusal is still one.
    std::vector<std::string> set{"SETCREATOR", "ABCD"};
    std::vector<std::string> shortCode{"SETCREATOR", "AB"};
    while (set.size() < 16) set.push_back("x");
    while (shortCode.size() < 16) shortCode.push_back("x");
    EXPECT_EQ(host.Run(set), "");
    // The refusal shows that the first argument is still read when there are 16 strings: "AB"
    // fails where "ABCD" passed.
    EXPECT_EQ(host.Run(shortCode), "ERROR 310");
    EXPECT_EQ(host.Run({"SETCREATOR", "OSTR"}), "");
}

TEST_F(HostTest, EmptyResultIsAFreshOneByteText) {
    XHost::Outcome outcome = host.Call({"SETDEBUGLEVEL", "0"});
    EXPECT_FALSE(outcome.nullText);
    EXPECT_EQ(outcome.text, "");
}

// Binary mode and the hook words, through the plug-in that offers them.
class HookTest : public ::testing::Test {
protected:
    // This may be another copy of the command layer than the one HostTest uses, with a debug level
    // of its own, so the fixture does its own reset.
    XHost host{HookPlugin()};
    void TearDown() override {
        ::testing::internal::CaptureStderr();
        host.Run({"SETDEBUGLEVEL", "0"});
        ::testing::internal::GetCapturedStderr();
    }
};

struct BinaryCase {
    uint32_t index;
    uint32_t mode;
    std::vector<std::string> texts;
    // Arguments given as plain numbers instead of strings: the command at index 0 gets the text
    // "0" in mode 1 and the number 0 in mode 2.
    std::vector<uintptr_t> raw;
    const char* text; // null: no result text
    uint32_t error;
};

TEST_F(HookTest, BinaryMode) {
    // Index 94 still reaches a command, which answers 393, while 95 and above give 310. 0xFFFFFFFF
    // is there because it would be -1 in a signed comparison and slip under an upper limit.
    const BinaryCase cases[] = {
        {3, 1, {}, {}, "1.9.8b2", 0},
        {3, 2, {}, {}, "1.9.8b2", 0},
        {3, 0x7FFF, {}, {}, "1.9.8b2", 0},
        {0, 1, {"0"}, {}, nullptr, 0},
        {0, 2, {}, {0}, nullptr, 0},
        {4, 1, {"ABCD"}, {}, nullptr, 0},
        {4, 1, {"AB"}, {}, nullptr, 310},
        {4, 1, {"OSTR"}, {}, nullptr, 0},
        {95, 1, {}, {}, nullptr, 310},
        {96, 2, {}, {}, nullptr, 310},
        {0xFFFFFFFF, 1, {}, {}, nullptr, 310},
        {25, 1, {}, {}, nullptr, 510},
        {94, 1, {}, {}, nullptr, 393}, // no cursor
    };
    for (const auto& c : cases) {
        XHost::BinaryOutcome outcome = host.CallBinary(c.index, c.mode, c.texts, c.raw);
        // A command that succeeds with nothing to say gives no text here, where the same command
        // called by name gives an empty one.
        EXPECT_EQ(outcome.hasText, c.text != nullptr) << c.index << " mode " << c.mode;
        if (c.text) {
            EXPECT_EQ(outcome.text, c.text) << c.index;
        }
        EXPECT_EQ(outcome.errorCode, c.error) << c.index << " mode " << c.mode;
    }
}

// Captures the traces of one command.
std::string TracesOf(XHost& host, const std::vector<std::string>& words) {
    // The capture starts here and ends in Take(). Captures of standard error cannot be nested in
    // GoogleTest, so this must not be called while another one is open.
    TraceCapture capture;
    host.Run(words);
    return capture.Take();
}

struct TraceCase {
    const char* level;
    std::vector<std::string> words;
    const char* traces;
};

// Level 0 writes nothing, level 1 only failures, and level 2 also a start line and "done". An
// unknown name has no handler to announce, so even level 2 shows just its error line.
TEST_F(HostTest, TracesPerDebugLevel) {
    const TraceCase cases[] = {
        {"0", {"VERSION"}, ""},
        {"0", {"NOPE"}, ""},
        {"0", {"DATABASE_SQLEXECUTE"}, ""},
        {"1", {"VERSION"}, ""},
        {"1", {"NOPE"}, "error  310\n"},
        {"1", {"DATABASE_SQLEXECUTE"}, "error  510\n"},
        {"2", {"VERSION"}, "Ostrovane_Version...\ndone\n"},
        {"2", {"NOPE"}, "error  310\n"},
        {"2", {"DATABASE_SQLEXECUTE"}, "Database_SqlExecute...\nerror  510\n"},
        {"2", {"cursor_firstrecord"}, "FirstRecord...\nerror  393\n"},
        {"2", {"SETCREATOR", "AB"}, "Ostrovane_SetCreator...\nerror  310\n"},
        {"65538", {"VERSION"}, "Ostrovane_Version...\ndone\n"}, // 16 bits: level 2
    };
    for (const auto& c : cases) {
        // At level 2 this command writes traces itself. Running it in a capture of its own keeps
        // them out of the text compared next. For "65538", which is 65536 + 2, the low 16 bits
        // leave 2.
        TracesOf(host, {"SETDEBUGLEVEL", c.level});
        EXPECT_EQ(TracesOf(host, c.words), c.traces) << c.level << " " << c.words[0];
        TracesOf(host, {"SETDEBUGLEVEL", "0"});
    }
}

TEST_F(HostTest, SetDebugLevelTracesAfterSettingTheLevel) {
    EXPECT_EQ(TracesOf(host, {"SETDEBUGLEVEL", "2"}), "Ostrovane_SetDebugLevel...\ndone\n");
    // The level was 2 when this call began, so silence proves that the new level already applies
    // to the command's own traces.
    EXPECT_EQ(TracesOf(host, {"SETDEBUGLEVEL", "1"}), "");
    EXPECT_EQ(TracesOf(host, {"SETDEBUGLEVEL", "0"}), "");
}

TEST_F(HostTest, ScriptsRunOneCommandALine) {
    std::istringstream in("# a comment\n\nVERSION\n  version  \nNOPE 'a b'\n\"unterminated\nSETDEBUGLEVEL 0\n");
    std::ostringstream out, err;
    EXPECT_EQ(host.RunScript(in, out, err, true), 1);
    // The echo drops leading blanks but keeps trailing ones. The line with the open quote is
    // neither echoed nor run, yet the script goes on, and the empty result of the last command
    // prints as an empty line.
    EXPECT_EQ(out.str(), "> VERSION\n1.9.8b2\n> version  \n1.9.8b2\n> NOPE 'a b'\nERROR 310\n> SETDEBUGLEVEL 0\n\n");
    EXPECT_EQ(err.str(), "host: line 5: ERROR 310 Wrong parameter type\nhost: line 6: unterminated double quote\n");
}

// Hooks the tests install: counting wrappers over the C allocator.
size_t gMallocCalls = 0, gReallocCalls = 0;
// Sizes asked of either hook, in call order, so a test can check an allocation without knowing
// which of the two served it.
std::vector<size_t> gSizes;
// The hook is a plain function pointer and cannot carry state, hence the globals. The block must
// come from the C allocator, because results are released as C memory.
void* CountingMalloc(size_t size) {
    ++gMallocCalls;
    gSizes.push_back(size);
    return std::malloc(size);
}
void* CountingRealloc(void* memory, size_t size) {
    ++gReallocCalls;
    gSizes.push_back(size);
    return std::realloc(memory, size);
}
void* FailingMalloc(size_t) { return nullptr; }

// Saves three hook words and puts them back on leaving the scope, also when an ASSERT returns
// early. The variable hooks are not covered, so a test that replaces those must restore them
// itself.
class HookGuard {
public:
    explicit HookGuard(const XHostPlugin& p)
        : mPlugin(p), mMalloc(*p.mallocHook), mRealloc(*p.reallocHook), mPrepare(*p.prepareSpaceHook) {}
    ~HookGuard() {
        *mPlugin.mallocHook = mMalloc;
        *mPlugin.reallocHook = mRealloc;
        *mPlugin.prepareSpaceHook = mPrepare;
    }

private:
    const XHostPlugin& mPlugin;
    decltype(pMalloc) mMalloc;
    decltype(pRealloc) mRealloc;
    decltype(PrepareSpace) mPrepare;
};

TEST_F(HookTest, HookWordsHoldTheDefaults) {
    const XHostPlugin& p = host.Plugin();
    EXPECT_EQ(*p.prepareSpaceHook, p.prepareSpaceDefault);
    EXPECT_NE(*p.mallocHook, nullptr);
    EXPECT_NE(*p.reallocHook, nullptr);
    EXPECT_NE(*p.getVariableHook, nullptr);
    EXPECT_NE(*p.setVariableHook, nullptr);
}

TEST_F(HookTest, ReplacedAllocatorHooksAllocateEveryResult) {
    // The guard must come before the assignments, or it would save the replacements and restore
    // those.
    HookGuard guard(host.Plugin());
    *host.Plugin().mallocHook = CountingMalloc;
    *host.Plugin().reallocHook = CountingRealloc;
    gMallocCalls = gReallocCalls = 0;
    gSizes.clear();
    EXPECT_EQ(host.Run({"VERSION"}), "1.9.8b2");
    EXPECT_EQ(gMallocCalls, 1u);
    EXPECT_EQ(gReallocCalls, 0u);
    // Seven characters and the terminator make 8, in a single request of the exact size. In the
    // same way "ERROR 310" asks for 9 + 1 = 10 and the empty text for 1.
    EXPECT_EQ(gSizes, std::vector<size_t>{8});
    // A command of no name fails: one text grows from nothing to "ERROR 310".
    gSizes.clear();
    EXPECT_EQ(host.Run({"NOPE"}), "ERROR 310");
    EXPECT_EQ(gSizes, std::vector<size_t>{10});
    // Nothing appended: the empty text comes from the hook too.
    gSizes.clear();
    EXPECT_EQ(host.Run({"SETDEBUGLEVEL", "0"}), "");
    EXPECT_EQ(gSizes, std::vector<size_t>{1});
}

TEST_F(HookTest, FailingAllocatorIsReportedNotWrittenThrough) {
    HookGuard guard(host.Plugin());
    *host.Plugin().mallocHook = FailingMalloc;
    XHost::Outcome outcome = host.Call({"VERSION"});
    EXPECT_TRUE(outcome.nullText);
    EXPECT_EQ(outcome.passFlag, 0);
    // This sets a lack of memory apart from a refused command: with no room for an error text,
    // string mode reports through the flag and binary mode through code 311.
    EXPECT_EQ(outcome.errorFlag, 1);
    XHost::BinaryOutcome binary = host.CallBinary(3, 1, {});
    EXPECT_FALSE(binary.hasText);
    EXPECT_EQ(binary.errorCode, 311u);
}

TEST_F(HookTest, ReplacedPrepareSpaceHookIsUsed) {
    HookGuard guard(host.Plugin());
    // A lambda without captures is needed for conversion to a function pointer, and it can use
    // only statics. They keep their values between runs, so both are set again below.
    static char* (*original)(uint32_t) = nullptr;
    static uint32_t calls = 0;
    // Must be read before the hook is replaced, or the lambda would call itself without end.
    original = *host.Plugin().prepareSpaceHook;
    calls = 0;
    *host.Plugin().prepareSpaceHook = [](uint32_t n) {
        ++calls;
        return original(n);
    };
    EXPECT_EQ(host.Run({"VERSION"}), "1.9.8b2");
    EXPECT_EQ(calls, 1u);
}

TEST_F(HookTest, VariableHooksReachCallbacksNineteenAndTwenty) {
    XHost::ClearVariables();
    const XHostPlugin& p = host.Plugin();
    // The zero in the middle shows that the length decides, not the terminator: a value read as a
    // C string would end after "a".
    char bytes[] = "a\0b";
    HostVariableValue value{bytes, 3};
    // 7 is neither of the expected codes, 0 and -1, so a hook that never writes the code is
    // caught.
    int code = 7;
    (*p.setVariableHook)("v", "", &value, &code);
    EXPECT_EQ(code, 0);
    std::string stored;
    ASSERT_TRUE(XHost::GetVariable("v", &stored));
    EXPECT_EQ(stored, std::string("a\0b", 3));

    // Taken after the set call and compared as a difference, so frees made earlier do not matter.
    uint32_t freesBefore = XHost::HostFreeCount();
    HostVariableValue read{nullptr, 0};
    code = 7;
    EXPECT_EQ((*p.getVariableHook)("v", "", &read, &code), nullptr);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(read.length, 3u);
    EXPECT_EQ(std::memcmp(read.data, "a\0b", 3), 0);
    // The string the callback returned went back to the host's free routine once.
    EXPECT_EQ(XHost::HostFreeCount(), freesBefore + 1);

    code = 7;
    // The return value is null for a found variable as well, so only the code tells that this one
    // is missing. No string was handed over, and the free count stays as it was.
    EXPECT_EQ((*p.getVariableHook)("missing", "", &read, &code), nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(XHost::HostFreeCount(), freesBefore + 1);
}

struct SplitCase {
    const char* line;
    std::vector<std::string> words;
    bool ok;
};

TEST(HostScript, SplitsWithShellLikeQuoting) {
    // Quoted and bare pieces that touch form one word, and empty quotes give an empty word. Single
    // quotes keep a backslash as it is; double quotes drop it before a quote or another backslash
    // but keep it in "a\b". Outside quotes it takes the next character literally, so one at the
    // end of the line is an error, as is an open quote.
    const SplitCase cases[] = {
        {"VERSION", {"VERSION"}, true},
        {"  A  b\tc ", {"A", "b", "c"}, true},
        {"A 'b c' \"d e\"", {"A", "b c", "d e"}, true},
        {"A '' \"\"", {"A", "", ""}, true},
        {"A x'y'\"z\"", {"A", "xyz"}, true},
        {"A \"q\\\"uote\\\\\" '\\n'", {"A", "q\"uote\\", "\\n"}, true},
        {"A b\\ c", {"A", "b c"}, true},
        {"A \"a\\b\"", {"A", "a\\b"}, true},
        {"A 'open", {}, false},
        {"A \"open", {}, false},
        {"A b\\", {}, false},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_EQ(XHost::SplitCommandLine(c.line, &words, &error), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        } else {
            // After a failure only the message is checked; what the word list then holds is left
            // open.
            EXPECT_FALSE(error.empty());
        }
    }
}

} // namespace
