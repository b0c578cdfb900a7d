// The regular-expression search over many short text values, as the REGEX
// search of a text field runs it (one compiled pattern, each value searched
// from its start over its whole length), beside the peers a user would pick
// on the same values: PCRE2 (its interpreter and its JIT) and RE2 when they
// were found at configure time, and std::regex (ECMAScript) always. Five
// patterns: a literal, an anchored prefix, a class loop, an alternation and
// an e-mail address. Each benchmark counts its matches; a search that
// disagrees with std::regex on the count stops with an error.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "regex/RegexPattern.h"
#include "regex/RegexSearch.h"

#if OSTROVANE_PEER_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif
#if OSTROVANE_PEER_RE2
#include <re2/re2.h>
#endif

namespace {

constexpr size_t kValues = 100000;

// 100,000 values of 20 to 200 bytes: lower-case words and spaces, with about
// one value in ten holding each of the things the patterns look for, and
// now and then an e-mail address.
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
                } else if (random() % 150 == 0) {
                    v += words[random() % 12];
                    v += '@';
                    v += words[random() % 12];
                    v += ".org";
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
    {"EMail", "[a-z0-9._]+@[a-z0-9]+\\.[a-z]+"},
};

constexpr size_t kCaseCount = sizeof kCases / sizeof *kCases;

int64_t CountStdRegex(const std::regex& re) {
    int64_t matches = 0;
    for (const std::string& v : Values()) matches += std::regex_search(v.begin(), v.end(), re) ? 1 : 0;
    return matches;
}

// The peer's count, computed once per pattern.
int64_t ExpectedMatches(size_t which) {
    static int64_t counts[kCaseCount] = {};
    static bool known[kCaseCount] = {};
    if (!known[which]) {
        known[which] = true;
        counts[which] = CountStdRegex(std::regex(kCases[which].pattern, std::regex::ECMAScript));
    }
    return counts[which];
}

RegexPattern* Compile(const char* pattern) {
    RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    r->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
    const std::string text(pattern);
    if (RegexCompile(text.data(), static_cast<uint32_t>(text.size()), r)) std::abort();
    return r;
}

void Report(benchmark::State& state, size_t which, int64_t matches) {
    if (matches != ExpectedMatches(which)) state.SkipWithError("match count differs from std::regex");
    state.SetLabel(kCases[which].name);
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(Values().size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RegexSearch(benchmark::State& state) {
    const size_t which = static_cast<size_t>(state.range(0));
    const std::vector<std::string>& values = Values();
    ExpectedMatches(which);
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
    Report(state, which, matches);
}

void BM_StdRegexSearch(benchmark::State& state) {
    const size_t which = static_cast<size_t>(state.range(0));
    const std::regex re(kCases[which].pattern, std::regex::ECMAScript);
    int64_t matches = 0;
    for (auto _ : state) {
        matches = CountStdRegex(re);
        benchmark::DoNotOptimize(matches);
    }
    Report(state, which, matches);
}

#if OSTROVANE_PEER_PCRE2
// PCRE2 with its interpreter (jit false) or its JIT compiler (jit true).
void RunPcre2(benchmark::State& state, bool jit) {
    const size_t which = static_cast<size_t>(state.range(0));
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kCases[which].pattern), PCRE2_ZERO_TERMINATED, 0,
                                     &error, &offset, nullptr);
    if (!code) std::abort();
    if (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
        pcre2_code_free(code);
        state.SkipWithError("PCRE2 has no JIT here");
        return;
    }
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const uint32_t options = jit ? 0 : PCRE2_NO_JIT;
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const std::string& v : Values())
            matches += pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(v.data()), v.size(), 0, options, data, nullptr) >= 0
                           ? 1
                           : 0;
        benchmark::DoNotOptimize(matches);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    Report(state, which, matches);
}

void BM_Pcre2Search(benchmark::State& state) { RunPcre2(state, false); }
void BM_Pcre2JitSearch(benchmark::State& state) { RunPcre2(state, true); }
#endif

#if OSTROVANE_PEER_RE2
void BM_Re2Search(benchmark::State& state) {
    const size_t which = static_cast<size_t>(state.range(0));
    const RE2 re(kCases[which].pattern);
    if (!re.ok()) std::abort();
    int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const std::string& v : Values())
            matches += re.Match(v, 0, v.size(), RE2::UNANCHORED, nullptr, 0) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
    Report(state, which, matches);
}
#endif

// Each pattern's search runs right after its peers'.
void Register() {
    struct Engine {
        const char* name;
        void (*run)(benchmark::State&);
    };
    const Engine engines[] = {
        {"BM_StdRegexSearch/", BM_StdRegexSearch},
#if OSTROVANE_PEER_PCRE2
        {"BM_Pcre2Search/", BM_Pcre2Search},
        {"BM_Pcre2JitSearch/", BM_Pcre2JitSearch},
#endif
#if OSTROVANE_PEER_RE2
        {"BM_Re2Search/", BM_Re2Search},
#endif
        {"BM_RegexSearch/", BM_RegexSearch},
    };
    for (size_t i = 0; i < kCaseCount; ++i)
        for (const Engine& e : engines)
            benchmark::RegisterBenchmark((std::string(e.name) + kCases[i].name).c_str(), e.run)
                ->Arg(static_cast<int64_t>(i))
                ->Unit(benchmark::kMillisecond);
}

const bool kRegistered = (Register(), true);

} // namespace
