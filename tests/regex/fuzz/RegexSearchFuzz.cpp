// libFuzzer target: compiles arbitrary bytes as a pattern, then matches and
// searches an arbitrary text with it. Under AddressSanitizer it checks that
// the matcher and the search stay inside the text, the code and their
// buffers; beyond that it checks what the accelerators may not change: the
// search finds the same first position as trying the matcher at every
// position in turn, on an independently compiled copy of the pattern.
//
// Input: a setting byte, a byte giving the pattern's share of the rest, then
// the pattern and the text. Setting bits: 0 ignore case, 1 an upper-casing
// translate table, 2 a table that folds onto 0xFF and onto syntax
// characters, 3 registers, 4 a backward search, 5 a start inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regex/RegexMatch.h"
#include "regex/RegexPattern.h"
#include "regex/RegexSearch.h"
#include "tests/regex/RegexDisassembler.h"
#include "tests/regex/fuzz/FuzzTables.h"

namespace {

// The search target's odd table also folds 'b' onto 'B'.
struct SearchTables : FuzzTables {
    SearchTables() { odd[uint8_t{'b'}] = 'B'; }
};
SearchTables gTables;

void Setup() {
    // Small limits keep every input fast and reach the limit paths often.
    RegexSetMatchLimits(RegexMatchLimits{1 << 14, 20000});
}

[[noreturn]] void Fail(const char* what, int32_t a, int32_t b) {
    std::fprintf(stderr, "regex search fuzz: %s (%d, %d)\n", what, a, b);
    std::abort();
}

RegexPattern* Compile(const char* pattern, uint32_t length, uint32_t options) {
    RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    r->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
    r->mOptions = options;
    RegexCompile(pattern, length, r);
    std::string fault = RegexVerify(*r);
    if (!fault.empty()) {
        std::fprintf(stderr, "regex search fuzz: malformed code: %s\n", fault.c_str());
        std::abort();
    }
    return r;
}

void CheckRegisters(const RegexRegisters& regs, int32_t pos, int32_t length, int32_t size, int32_t count) {
    if (regs.mStarts[0] != pos || regs.mEnds[0] != pos + length) Fail("register 0", regs.mStarts[0], regs.mEnds[0]);
    for (int32_t r = 1; r < count; ++r) {
        const int32_t s = regs.mStarts[r];
        const int32_t e = regs.mEnds[r];
        if (s == -1 && e == -1) continue;
        if (s < 0 || e < 0 || s > size || e > size) Fail("register outside the text", s, e);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size < 2 || size > 2048) return 0;
    const uint8_t setting = data[0];
    const size_t rest = size - 2;
    const size_t patternLength = rest == 0 ? 0 : data[1] % (rest + 1);
    const char* pattern = reinterpret_cast<const char*>(data + 2);
    // The text gets its own allocation so that ASan sees a read past its end.
    const int32_t textLength = static_cast<int32_t>(rest - patternLength);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(textLength) + 1));
    if (textLength > 0) std::memcpy(text, data + 2 + patternLength, static_cast<size_t>(textLength));

    RegexSetTranslateTable((setting & 4) ? gTables.odd : (setting & 2) ? gTables.upper : nullptr);
    const uint32_t options = (setting & 1) ? kRegexIgnoreCase : 0;
    RegexPattern* searched = Compile(pattern, static_cast<uint32_t>(patternLength), options);
    RegexPattern* plain = Compile(pattern, static_cast<uint32_t>(patternLength), options);

    int32_t start = 0;
    int32_t range = textLength;
    if (setting & 16) {
        start = textLength;
        range = -textLength;
    }
    if ((setting & 32) && textLength > 0) {
        start = data[1] % (textLength + 1);
        range = (setting & 16) ? -start : textLength - start;
    }

    RegexRegisters regs{};
    RegexRegisters* wanted = (setting & 8) ? &regs : nullptr;
    const int32_t found = RegexSearch(searched, text, textLength, start, range, wanted);
    if (found < -2 || found > textLength) Fail("search result", found, textLength);
    if (found >= 0 && (range >= 0 ? (found < start || found > start + range) : (found > start || found < start + range)))
        Fail("search result outside the range", found, start);

    // The first position at which the matcher alone succeeds, in search order.
    int32_t expected = kRegexNoMatch;
    bool limited = false;
    const int32_t step = range >= 0 ? 1 : -1;
    for (int32_t pos = start;; pos += step) {
        const int32_t length = RegexMatch(plain, text, textLength, pos, nullptr);
        if (length == kRegexMatchTooComplex) {
            limited = true;
            break;
        }
        if (length < -1 || pos + length > textLength) Fail("match length", pos, length);
        if (length >= 0) {
            expected = pos;
            break;
        }
        if (pos == start + range) break;
    }
    if (!limited && found != kRegexMatchTooComplex && found != expected) Fail("search and matcher disagree", found, expected);

    if (found >= 0) {
        const int32_t length = RegexMatch(searched, text, textLength, found, wanted);
        if (length == kRegexNoMatch) Fail("no match where the search found one", found, length);
        if (length >= 0 && wanted) CheckRegisters(regs, found, length, textLength, searched->mRegisterCount);
    }

    RegexFreeRegisters(&regs);
    RegexFree(searched);
    RegexFree(plain);
    RegexSetTranslateTable(nullptr);
    std::free(text);
    return 0;
}
