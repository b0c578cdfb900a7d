// What the text fields (the String family and the Text field) share about
// their languages and keys: the language a "Language" property or a header
// word names, the rule between ByWords and Unique, and the test of a whole
// text against a range whose bound is as long as a key (keys hold the first
// 255 bytes of a text, so such a bound cannot be decided by the keys).
//
// Threads: as the fields.
#ifndef OSTROVANE_FIELDS_FBL_TEXTKEYS_H
#define OSTROVANE_FIELDS_FBL_TEXTKEYS_H

#include <cstdint>
#include <string>

#include "core/FBL_Language.h"
#include "core/FBL_String.h"

class FBL_BaseField;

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

// The whole text against the range (either bound may be none); prefix: the
// text begins with low.
bool TextInRange(FBL_CompareFunc compare, const FBL_Language* language, const std::string& text, const char* low,
                 bool lowInclusive, const char* high, bool highInclusive, bool prefix);

} // namespace fbl

#endif
