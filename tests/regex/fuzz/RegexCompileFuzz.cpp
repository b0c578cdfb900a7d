// libFuzzer target: compiles arbitrary bytes as a pattern and checks that the
// compiler stays inside its buffers (under AddressSanitizer) and that what it
// produces is well formed byte code, or a known error with an empty record.
//
// The first input byte chooses the setting: bit 0 ignore case, bit 1 an
// upper-casing translate table, bit 2 a table that folds onto 0xFF and onto
// pattern syntax characters, bit 3 compiling the rest twice into one record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "regex/RegexPattern.h"
#include "tests/regex/RegexDisassembler.h"
#include "tests/regex/fuzz/FuzzTables.h"

namespace {

const char* const kKnownErrors[] = {
    "undefined (?...) inline option", "undefined (?...) sequence", "unmatched )", "unmatched (",
    "too big quantifier in {,}", "can't do {n,m} with n > m", "invalid regular expression",
    "premature end of regular expression", "regular expression too big", "memory exhausted",
    "nested *?+ in regexp",
};

FuzzTables gTables;

void Fail(const char* what, const std::string& detail, const uint8_t* data, size_t size) {
    std::fprintf(stderr, "regex compile fuzz: %s: %s (input of %zu bytes)\n", what, detail.c_str(), size);
    (void)data;
    std::abort();
}

void CompileOnce(RegexPattern* record, const char* pattern, uint32_t length, const uint8_t* data,
                 size_t size) {
    const char* error = RegexCompile(pattern, length, record);
    if (error) {
        bool known = false;
        for (const char* e : kKnownErrors) known = known || std::strcmp(e, error) == 0;
        if (!known) Fail("unknown error text", error, data, size);
        if (record->mUsed != 0 || record->mRegisterCount != 0 || record->mRegStart || record->mMustSkip)
            Fail("record not reset after an error", error, data, size);
    }
    std::string fault = RegexVerify(*record);
    if (!fault.empty()) Fail("malformed code", fault, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setting = data[0];
    const char* pattern = reinterpret_cast<const char*>(data + 1);
    const uint32_t length = static_cast<uint32_t>(size - 1);

    RegexSetTranslateTable((setting & 4) ? gTables.odd : (setting & 2) ? gTables.upper : nullptr);
    RegexPattern* record = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    record->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
    record->mOptions = (setting & 1) ? kRegexIgnoreCase : 0;
    if (setting & 8) {
        uint32_t half = length / 2;
        CompileOnce(record, pattern, half, data, size);
        CompileOnce(record, pattern + half, length - half, data, size);
    } else {
        CompileOnce(record, pattern, length, data, size);
    }
    RegexFree(record);
    RegexSetTranslateTable(nullptr);
    return 0;
}
