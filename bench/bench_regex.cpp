// The regular-expression search over many short text values, as the REGEX
// search of a text field runs it (one compiled pattern, each value searched
// from its start over its whole length), beside std::regex (ECMAScript) on
// the same values. Four patterns: a literal, an anchored prefix, a class
// loop and an alternation. Each benchmark counts its matches; a search that
// disagrees with its peer on the count stops with an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "regex/RegexPattern.h"
#include "regex/RegexSearch.h"

namespace {

constexpr size_t kValues = 100000;

// 100,000 values of 20 to 200 bytes: lower-case words and spaces, with about
// one value in ten holding each of the things the patterns look for.
const std::vector<std::string>& Values() {
    static const std::vector<std::string> values = [] {
        static const char* const words[] = {"alpha", "order", "needle", "apple", "banana", "cherry",
                                            "delta", "river", "stone", "paper", "light", "north"};
        std::mt19937 random(4242);
        std::vector<std::string> out;
        out.reserve(kValues);
        for (size_t i = 0; i < kValues; ++i) {
            const size_t length = 20 + random() % 181;
            std::string v;
            // Common words rarely; most text is random letters.
            if (random() % 10 == 0) v = words[random() % 12];
            while (v.size() < length) {
                if (!v.empty()) v += ' ';
                if (random() % 25 == 0) {
                    v += words[random() % 12];
                } else {
                    const size_t word = 2 + random() % 8;
                    for (size_t k = 0; k < word; ++k) v += static_cast<char>('a' + random() % 26);
                    if (random() % 40 == 0) v += std::to_string(random() % 1000);
                }
            }
            v.resize(length);
            out.push_back(std::move(v));
        }
        return out;
    }();
    return values;
}

struct Case {
    const char* name;
    const char* pattern;
};

const Case kCases[] = {
    {"Literal", "needle"},
    {"AnchoredPrefix", "^order"},
    {"ClassLoop", "[a-z]+[0-9]+"},
    {"Alternation", "(apple|banana|cherry)"},
};

int64_t CountStdRegex(const std::regex& re) {
    int64_t matches = 0;
    for (const std::string& v : Values()) matches += std::regex_search(v.begin(), v.end(), re) ? 1 : 0;
    return matches;
}

// The peer's count, computed once per pattern.
int64_t ExpectedMatches(size_t which) {
    static int64_t counts[sizeof kCases / sizeof *kCases] = {-1, -1, -1, -1};
    if (counts[which] < 0)
        counts[which] = CountStdRegex(std::regex(kCases[which].pattern, std::regex::ECMAScript));
    return counts[which];
}

RegexPattern* Compile(const char* pattern) {
    RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    r->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
    const std::string text(pattern);
    if (RegexCompile(text.data(), static_cast<uint32_t>(text.size()), r)) std::abort();
    return r;
}

void BM_RegexSearch(benchmark::State& state) {
    const size_t which = static_cast<size_t>(state.range(0));
    const std::vector<std::string>& values = Values();
    const int64_t expected = ExpectedMatches(which);
    RegexSetTranslateTable(nullptr);
    RegexPattern* pattern = Compile(kCases[which].pattern);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const std::string& v : values) {
            const int32_t size = static_cast<int32_t>(v.size());
            matches += RegexSearch(pattern, v.data(), size, 0, size, nullptr) >= 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(matches);
    }
    RegexFree(pattern);
    if (matches != expected) state.SkipWithError("match count differs from std::regex");
    state.SetLabel(kCases[which].name);
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["values/s"] = benchmark::Counter(static_cast<double>(values.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StdRegexSearch(benchmark::State& state) {
    const size_t which = static_cast<size_t>(state.range(0));
    const std::vector<std::string>& values = Values();
    const std::regex re(kCases[which].pattern, std::regex::ECMAScript);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = CountStdRegex(re);
        benchmark::DoNotOptimize(matches);
    }
    state.SetLabel(kCases[which].name);
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["values/s"] = benchmark::Counter(static_cast<double>(values.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Each pattern's search runs right after its peer's.
void Register() {
    for (int64_t i = 0; i < static_cast<int64_t>(sizeof kCases / sizeof *kCases); ++i) {
        benchmark::RegisterBenchmark((std::string("BM_StdRegexSearch/") + kCases[i].name).c_str(), BM_StdRegexSearch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_RegexSearch/") + kCases[i].name).c_str(), BM_RegexSearch)
            ->Arg(i)
            ->Unit(benchmark::kMillisecond);
    }
}

const bool kRegistered = (Register(), true);

} // namespace
