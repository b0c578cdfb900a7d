// Strings and arrays against their standard-library peers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"

// Times building a string from six-byte pieces and filling an array with pointers, pairing each
// FBL container with its standard counterpart under the same loop. The container is made inside
// the timed loop, so growth from empty and destruction count along with the appends.
static void BM_FBL_String_AppendPieces(benchmark::State& state) {
    for (auto _ : state) {
        FBL_String s;
        for (int i = 0; i < state.range(0); ++i) s.Append("field,", 6);
        benchmark::DoNotOptimize(s.Buffer());
    }
}
// 16 pieces make a text of 96 bytes, 256 pieces one of 1,536 bytes.
BENCHMARK(BM_FBL_String_AppendPieces)->Arg(16)->Arg(256);

static void BM_StdString_AppendPieces(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < state.range(0); ++i) s.append("field,", 6);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdString_AppendPieces)->Arg(16)->Arg(256);

static void BM_FBL_Array_Append(benchmark::State& state) {
    // Every element is the address of this one int.
    int x = 0;
    for (auto _ : state) {
        FBL_Array<int*> a(0, false);
        for (int i = 0; i < state.range(0); ++i) a.Append(&x);
        benchmark::DoNotOptimize(a.Get(1));
    }
}
BENCHMARK(BM_FBL_Array_Append)->Arg(1000);

static void BM_StdVector_Append(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        std::vector<int*> a;
        for (int i = 0; i < state.range(0); ++i) a.push_back(&x);
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_StdVector_Append)->Arg(1000);
