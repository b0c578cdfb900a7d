// The heap sort and the searches by halving against their standard-library
// peers, and text comparison under a language against plain byte comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_Algorithms.h"
#include "core/FBL_Language.h"

namespace {

// The seed is fixed, so equal sizes give equal data and a shorter vector is the start of a longer
// one. Both sorts of a pair therefore work on identical input.
std::vector<uint32_t> RandomNumbers(size_t n) {
    std::mt19937 random(12345);
    std::vector<uint32_t> v(n);
    for (uint32_t& x : v) x = random();
    return v;
}

// Lengths run from 4 to 15 letters (4 + 0..11), and the fixed seed gives both word sorts the same
// list.
std::vector<std::string> RandomWords(size_t n) {
    std::mt19937 random(99);
    std::vector<std::string> words(n);
    for (std::string& w : words) {
        size_t length = 4 + random() % 12;
        for (size_t i = 0; i < length; ++i) w.push_back(static_cast<char>('a' + random() % 26));
        // About half the words get a capital first letter, so the order depends on how case is
        // compared.
        if (random() % 2) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    }
    return words;
}

} // namespace

static void BM_HeapSortULongs(benchmark::State& state) {
    const std::vector<uint32_t> input = RandomNumbers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // The sort works in place, so each pass needs a fresh unsorted copy; its cost is timed
        // here and in the std::sort peer alike.
        std::vector<uint32_t> v = input;
        // The second pointer is the last element itself, not one past it, so the vector must not
        // be empty.
        HeapSortULongs(v.data(), v.data() + v.size() - 1);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_HeapSortULongs)->Arg(1000)->Arg(100000);

static void BM_StdSort(benchmark::State& state) {
    const std::vector<uint32_t> input = RandomNumbers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<uint32_t> v = input;
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_StdSort)->Arg(1000)->Arg(100000);

static void BM_LowerBound(benchmark::State& state) {
    std::vector<uint32_t> v = RandomNumbers(100000);
    std::sort(v.begin(), v.end());
    // These are the first 1024 numbers of v before it was sorted, so every search finds its key.
    // One iteration is all 1024 searches.
    const std::vector<uint32_t> keys = RandomNumbers(1024);
    for (auto _ : state)
        for (uint32_t key : keys) benchmark::DoNotOptimize(LowerBound(key, v.data(), static_cast<uint32_t>(v.size())));
}
BENCHMARK(BM_LowerBound);

static void BM_StdLowerBound(benchmark::State& state) {
    std::vector<uint32_t> v = RandomNumbers(100000);
    std::sort(v.begin(), v.end());
    const std::vector<uint32_t> keys = RandomNumbers(1024);
    for (auto _ : state)
        for (uint32_t key : keys) benchmark::DoNotOptimize(std::lower_bound(v.begin(), v.end(), key));
}
BENCHMARK(BM_StdLowerBound);

static void BM_SortWords_English(benchmark::State& state) {
    InitLanguages();
    FBL_Language* english = FindLanguage("English");
    const std::vector<std::string> input = RandomWords(10000);
    for (auto _ : state) {
        std::vector<std::string> v = input;
        // Only a negative result means less: std::sort needs equal words to compare false both
        // ways.
        std::sort(v.begin(), v.end(), [english](const std::string& a, const std::string& b) {
            return english->Compare(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                    static_cast<uint32_t>(b.size())) < 0;
        });
        benchmark::DoNotOptimize(v.data());
    }
    // Freed after the loop, since the comparisons use the language until then.
    FreeLanguages();
}
BENCHMARK(BM_SortWords_English);

static void BM_SortWords_Bytes(benchmark::State& state) {
    const std::vector<std::string> input = RandomWords(10000);
    for (auto _ : state) {
        std::vector<std::string> v = input;
        // Byte order puts every capital before the small letters: "Zeta" sorts before "alpha".
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortWords_Bytes);
