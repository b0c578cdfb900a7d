// Languages: the named sort orders that text fields and their indexes use.
//
// "ASCII" compares bytes; every other language compares with the platform's
// script-aware text comparison under that language's sort table. The kernel
// keeps one process-wide list of languages, created lazily by name, and a
// fixed map from language names to the platform's sort-table identifiers (on
// the Mac the resource ids of the system's 'itl2' sort resources). A field
// stores only its language's name and asks FindLanguage for the object when
// it opens.
//
// Ownership: the language list owns every language; users never delete a
// language, and every field that names the same language shares one object.
// Threads: the list is built and read on the host's thread only.
#ifndef OSTROVANE_CORE_FBL_LANGUAGE_H
#define OSTROVANE_CORE_FBL_LANGUAGE_H

#include <cstdint>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"

#include "core/platform/FBL_Platform.h"
class FBL_Language;

// Compares text a (na bytes) with text b (nb bytes) under a language:
// negative, 0 or positive. Lengths are 32-bit, so texts of any length are
// compared whole. When one text is a prefix of the other the shorter sorts
// first, whatever the lengths.
using FBL_CompareFunc = int32_t (*)(const char* a, uint32_t na, const char* b, uint32_t nb,
                                    const FBL_Language* language);

// One row of the map from language names to sort-table identifiers.
struct FBL_LanguageMap {
    FBL_String mName;
    int32_t mIdentifier;
};

class FBL_Language {
public:
    // Creates the language of a name: "ASCII" compares bytes; any other name
    // takes its sort table from the platform when the map and the platform
    // have one (HasSortTable tells; FindLanguage drops those that do not).
    explicit FBL_Language(const char* name);
    FBL_Language(const FBL_Language&) = delete;
    FBL_Language& operator=(const FBL_Language&) = delete;
    // Releases the private copy of the sort table.
    ~FBL_Language();

    const FBL_String& GetName() const { return mName; }
    FBL_CompareFunc GetComparator() const { return mComparator; }
    int32_t Compare(const char* a, uint32_t na, const char* b, uint32_t nb) const {
        return mComparator(a, na, b, nb, this);
    }
    // The byte that sorts last in this language (the smallest of those that
    // compare equal there); range searches use it to close a prefix range.
    uint8_t GetGreatestChar() const { return mGreatestChar; }
    bool HasSortTable() const { return mSortTable != nullptr; }
    const FBL_SortTable* GetSortTable() const { return mSortTable; }

private:
    FBL_String mName;
    FBL_CompareFunc mComparator;
    uint8_t mGreatestChar = 0;
    FBL_SortTable* mSortTable = nullptr;
};

// The byte comparator of "ASCII": unsigned bytes over the shorter length,
// -1 or +1 at the first difference; for a prefix, the length of a minus the
// length of b (held within the 32-bit range).
int32_t CompareASCII(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_Language* language);
// The script-aware comparator: the platform's text comparison under the
// language's sort table; -1, 0 or +1.
int32_t CompareScript(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_Language* language);

// Builds the name map and the language list holding "ASCII", when the list
// does not exist yet. Called when the kernel starts.
void InitLanguages();
// Deletes the list and the map with all their items. Called at shut-down;
// every language object is gone afterwards.
void FreeLanguages();

// The language of a name (byte-exact): a null or empty name gives the first
// language ("ASCII"); a name met before gives the same object; a new name is
// created and listed when the platform has its sort table, and otherwise
// gives "ASCII" without changing the list. Null before InitLanguages.
FBL_Language* FindLanguage(const char* name);
FBL_Language* FindLanguage(const FBL_String& name);
// The language named by the platform's sort resource of that identifier
// (on the Mac the name of the 'itl2' resource); "ASCII" when there is none.
FBL_Language* FindLanguageByResource(int32_t identifier);

// The sort-table identifier of a name in the map, -1 when the map has none.
int32_t LanguageIdentifier(const char* name);

// The process-wide list (first item "ASCII") and map; null before
// InitLanguages and after FreeLanguages.
const FBL_Array<FBL_Language*>* GetLanguageList();
const FBL_Array<FBL_LanguageMap*>* GetLanguageMap();

#endif
