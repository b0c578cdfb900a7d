/*
 * Translates between languages and their stored forms, and applies the rules that text fields
 * share for word keys, uniqueness, record counts and ranges. It keeps no state of its own: changes
 * land on the field or index passed in.
 */
#include "fields/types/FBL_TextKeys.h"

#include <cstdlib>
#include <cstring>

#include "core/FBL_Exception.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_String.h"

namespace fbl {

FBL_Language* LanguageOfProperty(const FBL_String& stored) {
    const char first = stored.c_str()[0];
    // An empty text has a zero byte here and is looked up as a name. The number ends at the first
    // non-digit, so "12x" gives 12.
    if (first >= '0' && first <= '9')
        return FindLanguageByResource(static_cast<int32_t>(std::strtol(stored.c_str(), nullptr, 10)));
    return FindLanguage(stored);
}

uint16_t LanguageHeaderWord(const FBL_Language& language) {
    const int32_t id = LanguageIdentifier(language.GetName().c_str());
    return static_cast<uint16_t>(id < 0 ? 0xFFFF : id);
}

FBL_Language* LanguageOfHeaderWord(uint16_t word) {
    // The signed cast turns the stored 0xFFFF back into -1 rather than 65535.
    FBL_Language* language = FindLanguageByResource(static_cast<int16_t>(word));
    return language ? language : FindLanguage("ASCII");
}

int16_t CompareTextWords(const char* a, uint8_t na, const char* b, uint8_t nb, void* argument) {
    const FBL_Language* language = static_cast<const FBL_Language*>(argument);
    const int32_t r = language->GetComparator()(a, na, b, nb, language);
    return static_cast<int16_t>(r < 0 ? -1 : (r > 0 ? 1 : 0));
}

void WholeTextKey(const char* text, uint8_t* key, uint32_t limit) { BF_STRING::MakeKey(text, key, limit); }

void CountRecordOnce(FBL_SecondaryIndex& index, uint32_t before, uint32_t keys, bool insert) {
    if (keys < 2) return;
    // Inserting three words with before at 10 wants 11; a count standing at 13 is lowered twice.
    // Removal stops at 0 instead of wrapping.
    const uint32_t want = insert ? before + 1 : (before ? before - 1 : 0);
    for (uint32_t c = index.GetKeyCount(); c > want; --c) index.CountNullValue(false);
    for (uint32_t c = index.GetKeyCount(); c < want; ++c) index.CountNullValue(true);
}

uint16_t TextFlagsToSet(FBL_BaseField& field, uint16_t flags, bool store) {
    const bool byWords = field.HasFlag(kFieldByWords);
    if ((flags & kFieldUnique) && (byWords || (flags & kFieldByWords))) {
        // Unique alone on a ByWords field raises; when both flags are passed, Unique is silently
        // dropped instead.
        if (!(flags & kFieldByWords)) throw xFBL_Exception(kFieldError);
        flags = static_cast<uint16_t>(flags & ~(kFieldUnique | kFieldUniqueInternal));
    }
    if ((flags & kFieldByWords) && !byWords) {
        // The qualified call runs the base class's ClearFlags, bypassing any override.
        if (field.HasFlag(kFieldUnique)) field.FBL_BaseField::ClearFlags(kFieldUnique | kFieldUniqueInternal, store);
        if (field.HasFlag(kFieldIndexed)) field.DropIndex(true);
    }
    return flags;
}

bool TextInRange(FBL_CompareFunc compare, const FBL_Language* language, const std::string& text, const char* low,
                 bool lowInclusive, const char* high, bool highInclusive, bool prefix) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    const uint32_t nl = low ? static_cast<uint32_t>(std::strlen(low)) : 0;
    // Only the first nl bytes are compared, and the length test keeps that inside the text. The
    // upper bound and both inclusive flags are ignored.
    if (prefix) return n >= nl && compare(text.data(), nl, low, nl, language) == 0;
    if (low) {
        const int32_t c = compare(text.data(), n, low, nl, language);
        if (c < 0 || (c == 0 && !lowInclusive)) return false;
    }
    if (high) {
        const int32_t c = compare(text.data(), n, high, static_cast<uint32_t>(std::strlen(high)), language);
        if (c > 0 || (c == 0 && !highInclusive)) return false;
    }
    return true;
}

} // namespace fbl
