// One command through the plug-in: VERSION sent by the stand-in host over the
// loaded shared library, by the external function with a ready argument
// array, and as a ready binary block to Dispatch (linked in); an unknown name for the
// cost of a failed lookup. The peer: SQLite answering its version to a
// statement, prepared once (step and reset) and parsed every time (exec).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/XHost.h"

namespace {

const XHostPlugin& Plugin() {
    static const XHostPlugin plugin = [] {
        XHostPlugin p;
        std::string error;
        if (!XHostLoadLibrary(OSTROVANE_BENCH_PLUGIN, &p, &error)) std::abort();
        return p;
    }();
    return plugin;
}

void BM_VersionThroughHost(benchmark::State& state) {
    XHost host(Plugin());
    const std::vector<std::string> words{"VERSION"};
    for (auto _ : state) benchmark::DoNotOptimize(host.Run(words));
}
BENCHMARK(BM_VersionThroughHost);

void ExternalFunction(benchmark::State& state, const char* name) {
    XHost host(Plugin());
    std::string word = name;
    char* arguments[] = {word.data(), nullptr};
    XCMD_HostFunction function = host.Table()[0].handler;
    for (auto _ : state) {
        char* result = nullptr;
        int pass, error;
        function(arguments, 1, &result, &pass, &error);
        benchmark::DoNotOptimize(result);
        host.LibraryFree()(result);
    }
}
void BM_VersionExternalFunction(benchmark::State& state) { ExternalFunction(state, "VERSION"); }
BENCHMARK(BM_VersionExternalFunction);
void BM_UnknownExternalFunction(benchmark::State& state) { ExternalFunction(state, "DATABASE_OPENX"); }
BENCHMARK(BM_UnknownExternalFunction);

// The Mac build's library exports no binary-mode entry: blocks go to the
// command layer linked into the program.
void BM_VersionBinaryDispatch(benchmark::State& state) {
    const XHostPlugin linked = XHostLinkedPlugin();
    XHost host(linked);
    CommandBlock block{};
    xcmd::SetBlockCommandIndex(&block, 3);
    xcmd::SetBlockModeWord(&block, 1);
    for (auto _ : state) {
        linked.dispatch(&block);
        char* text = xcmd::BlockResultText(&block);
        benchmark::DoNotOptimize(text);
        host.LibraryFree()(text);
    }
}
BENCHMARK(BM_VersionBinaryDispatch);

void BM_SqliteVersionPrepared(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT sqlite_version()", -1, &statement, nullptr);
    for (auto _ : state) {
        sqlite3_step(statement);
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteVersionPrepared);

int KeepFirst(void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) = values[0] ? values[0] : "";
    return 0;
}

void BM_SqliteVersionExec(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string version;
    for (auto _ : state) {
        sqlite3_exec(db, "SELECT sqlite_version()", KeepFirst, &version, nullptr);
        benchmark::DoNotOptimize(version);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteVersionExec);

} // namespace
