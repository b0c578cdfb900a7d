/*
 * Supplies the per-record work of formula runs: one formula copies a constant value or NULL into a
 * destination, the other searches a text with a compiled pattern and marks the record in a result
 * bit set. Constructing a pattern test first installs the shared folding table, then compiles, so
 * a finished object holds a usable pattern until its destructor frees it.
 */
#include "fields/search/FBL_Formula.h"

#include <cstdlib>
#include <cstring>

#include "core/FBL_Exception.h"
#include "core/platform/FBL_Platform.h"
#include "fields/sets/FBL_BitSet.h"
#include "regex/RegexPattern.h"
#include "regex/RegexSearch.h"

// ---- FBL_ReplaceFormula ----

FBL_ReplaceFormula::FBL_ReplaceFormula(const void* value, uint16_t length) {
    if (!value) return;
    mLength = length;
    // At least one byte is allocated, so an empty value has a non-null mValue and Apply can tell
    // it from NULL.
    mValue = new uint8_t[length ? length : 1];
    std::memcpy(mValue, value, length);
}

FBL_ReplaceFormula::~FBL_ReplaceFormula() { delete[] mValue; }

bool FBL_ReplaceFormula::Apply(uint32_t, void* destination, bool* isNull) {
    // The destination needs room for mLength bytes; for NULL its bytes stay as they were.
    if (mValue) std::memcpy(destination, mValue, mLength);
    if (isNull) *isNull = mValue == nullptr;
    return true;
}

// ---- case folding ----

namespace {
uint8_t gCaseFolding[256];
} // namespace

const uint8_t* FBL_InstallCaseFoldingTable() {
    char upper[256];
    for (int i = 0; i < 256; ++i) upper[i] = static_cast<char>(i);
    FBL_UppercaseText(upper, 255);  // entry 255 stays itself
    gCaseFolding[0] = 0;
    for (int i = 1; i < 256; ++i) {
        uint8_t u = static_cast<uint8_t>(upper[i]);
        // A nonzero character whose upper case comes out as 0 keeps its own code, so it never
        // folds onto the text terminator.
        gCaseFolding[i] = u ? u : static_cast<uint8_t>(i);
    }
    RegexSetTranslateTable(gCaseFolding);
    return gCaseFolding;
}

// ---- FBL_RegExprFormula ----

FBL_RegExprFormula::FBL_RegExprFormula(FBL_BitSet* result, const FBL_String& pattern, bool caseSensitive,
                                       const FBL_Language*)
    : FBL_SearchByFormula(result), mPattern(pattern) {
    // The destructor does not run when a constructor throws, so each failure below frees mCompiled
    // by hand before it raises.
    mCompiled = static_cast<RegexPattern*>(std::calloc(1, sizeof(RegexPattern)));
    if (!mCompiled) throw xFBL_Exception(fbl::kNotEnoughRAM);
    mCompiled->mFastmap = static_cast<uint8_t*>(std::calloc(256, 1));
    if (!mCompiled->mFastmap) {
        RegexFree(mCompiled);
        throw xFBL_Exception(fbl::kNotEnoughRAM);
    }
    FBL_InstallCaseFoldingTable();
    if (!caseSensitive) mCompiled->mOptions |= kRegexIgnoreCase;
    if (const char* error = RegexCompile(mPattern.c_str(), mPattern.Length(), mCompiled)) {
        RegexFree(mCompiled);
        throw xFBL_ParserError(fbl::kParserError, error);
    }
}

FBL_RegExprFormula::~FBL_RegExprFormula() { RegexFree(mCompiled); }

bool FBL_RegExprFormula::Matches(const char* text, uint32_t length) {
    const auto size = static_cast<int32_t>(length);
    int32_t at = RegexSearch(mCompiled, text, size, 0, size, nullptr);
    if (at == kRegexMatchTooComplex)
        throw xFBL_ParserError(fbl::kParserError, "regular expression too complex for a value");
    return at >= 0;
}

bool FBL_RegExprFormula::Apply(uint32_t record, const void* value, bool isNull) {
    if (isNull || !value) return false;
    const char* text = static_cast<const char*>(value);
    if (!Matches(text, static_cast<uint32_t>(std::strlen(text)))) return false;
    // A record outside the bit set's range is not marked, yet the answer is still true, because
    // the text did match.
    if (mResult && record >= 1 && record <= mResult->GetMaxRecord()) mResult->Append(record);
    return true;
}
