/*
 * Builds and looks up the sort orders of text. InitLanguages fills the name map and a list
 * starting with ASCII; FindLanguage then searches that list and constructs a missing language,
 * whose constructor copies the platform's table for the identifier LanguageIdentifier gives.
 * Comparisons go through the function pointer each object holds and receive the object, so that
 * CompareScript can reach its table.
 */
#include "core/FBL_Language.h"

#include <cstring>

#include "core/platform/FBL_Platform.h"

namespace {

// The map's rows, in order: the language names and the resource ids of the
// system's sort resources.
struct MapRow {
    const char* name;
    int32_t identifier;
};
constexpr MapRow kMapRows[] = {
    {"English", 0},
    {"French", 1},
    {"German", 3},
    {"Italian", 4},
    {"Dutch", 5},
    {"Swedish", 7},
    {"Spanish", 8},
    {"Danish", 9},
    {"Canadian French", 11},
    {"Norwegian", 12},
    {"Finnish", 17},
    {"Icelandic", 21},
    {"Faroese", 47},
    {"Brazilian", 71},
    {"Japanese", 16384},
    {"Traditional Chinese", 16896},
    {"Korean", 17408},
    {"Arabic", 17920},
    {"Hebrew", 18432},
    {"Russian", 19456},
    {"Ukrainian", 19518},
    {"Bulgarian", 19528},
    {"Gujarati", 21504},
    {"Polish", 30762},
    {"Hungarian", 30763},
    {"Czech", 30776},
    {"Slovakian", 30766},
    {"Simplified Chinese", 28672},
};

constexpr char kASCIIName[] = "ASCII";

FBL_Array<FBL_LanguageMap*>* gLanguageMap = nullptr;
FBL_Array<FBL_Language*>* gLanguages = nullptr;

} // namespace

int32_t CompareASCII(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_Language*) {
    uint32_t n = na < nb ? na : nb;
    if (n) {
        int r = std::memcmp(a, b, n);
        if (r) return r < 0 ? -1 : 1;
    }
    // The full 32-bit difference keeps the sign for texts of any length (a
    // 16-bit difference would turn it from 32,768 bytes on).
    int64_t d = static_cast<int64_t>(na) - static_cast<int64_t>(nb);
    // A text of 3,000,000,000 bytes against an empty one gives a d that a plain cast would turn
    // negative; it is held at INT32_MAX.
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int32_t CompareScript(const char* a, uint32_t na, const char* b, uint32_t nb, const FBL_Language* language) {
    const FBL_SortTable* table = language ? language->GetSortTable() : nullptr;
    return FBL_CompareText(a, na, b, nb, table);
}

FBL_Language::FBL_Language(const char* name) : mName(name), mComparator(&CompareASCII) {
    if (mName.Compare(kASCIIName) != 0) {
        // A private copy: the system's table is not ours to keep.
        mSortTable = FBL_CopySortTable(LanguageIdentifier(mName.c_str()));
        mComparator = &CompareScript;
    }
    // The greatest character: the last byte in this language's order; among
    // bytes that compare equal the smallest value stays.
    for (uint32_t c = 1; c <= 255; ++c) {
        char greatest = static_cast<char>(mGreatestChar);
        char candidate = static_cast<char>(c);
        // Strictly less, so a tie keeps the earlier byte; for ASCII each c beats the last and the
        // result is 255. The comparator reads the table through this, so both must be set before
        // the loop.
        if (mComparator(&greatest, 1, &candidate, 1, this) < 0) mGreatestChar = static_cast<uint8_t>(c);
    }
}

FBL_Language::~FBL_Language() { FBL_DeleteSortTable(mSortTable); }

int32_t LanguageIdentifier(const char* name) {
    // A miss is -1 because 0 is a real identifier (English).
    if (!name) return -1;
    if (gLanguageMap) {
        for (uint32_t i = 1; i <= gLanguageMap->GetCount(); ++i) {
            const FBL_LanguageMap* row = gLanguageMap->Get(i);
            if (row->mName.Compare(name) == 0) return row->mIdentifier;
        }
        return -1;
    }
    // Before InitLanguages the constant rows answer, with the same names and identifiers.
    for (const MapRow& row : kMapRows)
        if (std::strcmp(row.name, name) == 0) return row.identifier;
    return -1;
}

void InitLanguages() {
    // The list stands for both globals, so a second call leaves existing languages in place.
    if (gLanguages) return;
    gLanguageMap = new FBL_Array<FBL_LanguageMap*>(10, true);
    for (const MapRow& row : kMapRows) gLanguageMap->Append(new FBL_LanguageMap{FBL_String(row.name), row.identifier});
    gLanguages = new FBL_Array<FBL_Language*>(10, true);
    gLanguages->Append(new FBL_Language(kASCIIName));
}

void FreeLanguages() {
    delete gLanguages;
    // Null lets InitLanguages build again and makes FindLanguage return null instead of a deleted
    // object.
    gLanguages = nullptr;
    delete gLanguageMap;
    gLanguageMap = nullptr;
}

FBL_Language* FindLanguage(const char* name) {
    if (!gLanguages || gLanguages->GetCount() == 0) return nullptr;
    FBL_Language* first = gLanguages->Get(1);
    if (!name || !*name) return first;
    for (uint32_t i = 1; i <= gLanguages->GetCount(); ++i) {
        FBL_Language* language = gLanguages->Get(i);
        if (language->GetName().Compare(name) == 0) return language;
    }
    FBL_Language* created = new FBL_Language(name);
    // ASCII has no table either, but the loop above has already matched it. A refused name is not
    // listed, so a later request for it constructs a language again.
    if (!created->HasSortTable()) {
        delete created;
        return first;
    }
    gLanguages->Append(created);
    return created;
}

FBL_Language* FindLanguage(const FBL_String& name) { return FindLanguage(name.HasBuffer() ? name.c_str() : nullptr); }

FBL_Language* FindLanguageByResource(int32_t identifier) {
    unsigned char name[256];
    FBL_GetSortTableName(identifier, name);
    // Only the name goes on: a new language takes its table by the map's identifier for that name,
    // not by the one passed in.
    return FindLanguage(FBL_String::FromPascal(name));
}

const FBL_Array<FBL_Language*>* GetLanguageList() { return gLanguages; }
const FBL_Array<FBL_LanguageMap*>* GetLanguageMap() { return gLanguageMap; }
