// Shared fixtures of the regular-expression tests: a compiled record that
// frees itself, and the upper-casing translate table the search formula
// installs.
#ifndef OSTROVANE_TESTS_REGEX_REGEXTESTSUPPORT_H
#define OSTROVANE_TESTS_REGEX_REGEXTESTSUPPORT_H

#include <cstdlib>
#include <string>

#include "regex/RegexPattern.h"

// Identity, with 'a'-'z' upper-cased: the folding table of the engine's
// searches for ASCII text.
inline const uint8_t* UpperTable() {
    static uint8_t table[256];
    static bool built = false;
    if (!built) {
        for (int32_t i = 0; i < 256; ++i)
            table[i] = static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
        built = true;
    }
    return table;
}

// A record created as its owners create it: zero-filled, with a zeroed map.
class CompiledPattern {
public:
    CompiledPattern(const std::string& pattern, uint32_t options = 0) : mRecord(NewRecord(options)) {
        mError = RegexCompile(pattern.data(), static_cast<uint32_t>(pattern.size()), mRecord);
    }
    ~CompiledPattern() { RegexFree(mRecord); }
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;

    static RegexPattern* NewRecord(uint32_t options) {
        RegexPattern* r = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
        r->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
        r->mOptions = options;
        return r;
    }

    const char* Error() const { return mError; }
    RegexPattern& Record() { return *mRecord; }
    const RegexPattern* operator->() const { return mRecord; }

private:
    RegexPattern* mRecord;
    const char* mError = nullptr;
};

// Installs a translate table for one test and removes it afterwards.
class ScopedTranslate {
public:
    explicit ScopedTranslate(const uint8_t* table) { RegexSetTranslateTable(table); }
    ~ScopedTranslate() { RegexSetTranslateTable(nullptr); }
    ScopedTranslate(const ScopedTranslate&) = delete;
    ScopedTranslate& operator=(const ScopedTranslate&) = delete;
};

#endif
