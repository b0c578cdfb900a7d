// What the text fields (the String family and the Text field) share about
// their languages and keys: the language a "Language" property or a header
// word names, the rule between ByWords and Unique, the keys of a text (by
// words or whole) and the count of a record with several of them, and the
// test of a whole text against a range whose bound is as long as a key
// (keys hold the first 255 bytes of a text, so such a bound cannot be
// decided by the keys).
//
// Threads: as the fields.
#ifndef OSTROVANE_FIELDS_FBL_TEXTKEYS_H
#define OSTROVANE_FIELDS_FBL_TEXTKEYS_H

#include <cstdint>
#include <cstring>
#include <string>

#include "core/FBL_Language.h"
#include "core/FBL_String.h"
#include "core/FBL_Thread.h"
#include "fields/search/FBL_WordList.h"

class FBL_BaseField;
class FBL_SecondaryIndex;

namespace fbl {

// The language of a stored "Language" property: a text beginning with a
// decimal digit is a sort-resource number, any other a name (FindLanguage:
// "ASCII" for a name of no language). None for a number of no language.
FBL_Language* LanguageOfProperty(const FBL_String& stored);
// The word a structure header keeps for a language: its sort-resource
// identifier, 0xFFFF for none ("ASCII"); and the language of such a word
// ("ASCII" for one that names none).
uint16_t LanguageHeaderWord(const FBL_Language& language);
FBL_Language* LanguageOfHeaderWord(uint16_t word);

// The flags a text field's SetFlags sets: a word is not a value, so a field
// indexed by words is never Unique. Setting Unique on a ByWords field raises
// 303; setting ByWords takes Unique out of the flags and off the field
// (stored), and drops the index of an Indexed field.
uint16_t TextFlagsToSet(FBL_BaseField& field, uint16_t flags, bool store);

// The word list's order of words in the language (argument: the
// FBL_Language).
int16_t CompareTextWords(const char* a, uint8_t na, const char* b, uint8_t nb, void* language);

// The key form of a whole text: a length byte and the text's first bytes,
// at most limit (BF_STRING::MakeKey).
void WholeTextKey(const char* text, uint8_t* key, uint32_t limit);

// Writes each key of a text at keyAt() (256 bytes) and calls add after
// each: one per distinct word for a field indexed by words, else (and for a
// text without words) the key form of the whole text, cut at limit. A key
// builder moves its write position with each add, so the place is asked
// for every key. Long texts yield between their words. Answers the keys
// added.
template <class KeyAt, class Add>
uint32_t ForEachTextKey(bool byWords, FBL_Language* language, const char* text, uint32_t limit, KeyAt keyAt,
                        Add add) {
    if (byWords) {
        FBL_WordList words(text, 0);
        words.Sort(CompareTextWords, language);
        words.RemoveDuplicates(nullptr);
        uint32_t n = 0;
        for (uint32_t i = 0; i < words.GetCount(); ++i) {
            const FBL_WordList::Entry& w = words.GetOrdered(i);
            if (!w.mWord) continue;
            uint8_t* key = keyAt();
            key[0] = w.mLength;
            std::memcpy(key + 1, w.mWord, w.mLength);
            if (++n % 10 == 0) ThreadYieldThrottled();
            add();
        }
        if (n) return n;
    }
    WholeTextKey(text, keyAt(), limit);
    add();
    return 1;
}

// After a record's keys went into the index (insert) or out of it: a
// record counts once however many words it has, so the index's key count,
// before the change, goes up or down by one only.
void CountRecordOnce(FBL_SecondaryIndex& index, uint32_t before, uint32_t keys, bool insert);

// The whole text against the range (either bound may be none); prefix: the
// text begins with low.
bool TextInRange(FBL_CompareFunc compare, const FBL_Language* language, const std::string& text, const char* low,
                 bool lowInclusive, const char* high, bool highInclusive, bool prefix);

} // namespace fbl

#endif
