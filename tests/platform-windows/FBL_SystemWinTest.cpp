/*
 * Tests for the Windows side of the engine's platform layer: locks, thread ids, cache sizes,
 * locale date settings, language comparison, field type names and path helpers. Many tests walk a
 * table of inputs and expected answers and stream the input into the failure message, so a failing
 * row can be found. Where a result depends on the machine, the test asks Windows for the same
 * figure or checks only a range. The engine caches and the languages are shared state behind free
 * functions, so a test that sets them up also takes them down before it ends.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "core/FBL_Locks.h"
#include "platform-windows/FBL_FileWin.h"
#include "platform-windows/FBL_LocksWin.h"
#include "platform-windows/FBL_SystemWin.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

// ---------------------------------------------------------------- locks

TEST(FBL_MutexWin, ATimeoutOfZeroOnAMutexHeldByAnotherThreadFailsAtOnce) {
    FBL_MutexWin mutex;
    // Both events are manual-reset (TRUE) and start unsignalled (FALSE). Once set they stay set,
    // so it does not matter which thread reaches its wait first.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        EXPECT_EQ(mutex.Lock(kFBL_WaitForever), 0);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        EXPECT_EQ(mutex.Unlock(), 0);
    });
    WaitForSingleObject(held, INFINITE);
    // The owner cannot unlock before release is set, so this outcome does not depend on timing.
    // Lock answers with the wait code itself: 0 when the mutex was taken, WAIT_TIMEOUT when the
    // limit ran out.
    EXPECT_EQ(mutex.Lock(0), static_cast<int32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(CodeOf([&] { mutex.Unlock(); }), fbl::kAssertionFail) << "not held by this thread";
    SetEvent(release);
    // After the join the owner has surely unlocked, so the unlimited Lock that follows cannot
    // hang.
    owner.join();
    EXPECT_EQ(mutex.Lock(kFBL_WaitForever), 0) << "free again: no limit, no timeout";
    EXPECT_EQ(mutex.Lock(0), 0) << "the holder locks again";
    // The mutex counts its holder's locks: two locks by this thread need two unlocks.
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    CloseHandle(held);
    CloseHandle(release);
}

TEST(FBL_MutexWin, AnInitialOwnerHoldsTheMutexAtOnce) {
    FBL_MutexWin mutex(true);
    // -1 is neither "taken" (0) nor WAIT_TIMEOUT, so the check fails if the thread never stored an
    // answer.
    int32_t other = -1;
    // The attempt needs a second thread: the holder's own Lock(0) would succeed by re-entry and
    // prove nothing about ownership.
    std::thread t([&] { other = mutex.Lock(0); });
    t.join();
    EXPECT_EQ(other, static_cast<int32_t>(WAIT_TIMEOUT));
    EXPECT_EQ(mutex.Unlock(), 0);
}

TEST(FBL_CriticalWin, IsReEntrantAndIgnoresALeaveByAnotherThread) {
    FBL_CriticalWin section;
    section.Enter();
    section.Enter();
    EXPECT_EQ(section.GetOwner(), GetCurrentThreadID());
    // A Leave by a thread that is not the owner must change nothing. If it lowered the count from
    // 2 to 1, the first Leave below would already free the section.
    std::thread([&] { section.Leave(); }).join();
    EXPECT_EQ(section.GetCount(), 2u);
    section.Leave();
    EXPECT_EQ(section.GetOwner(), GetCurrentThreadID()) << "one entry is left";
    section.Leave();
    EXPECT_EQ(section.GetOwner(), 0u);
    bool entered = false;
    // The owner field alone does not show that the lock is free, so another thread enters it. With
    // an entry still held, the join would never return. Reading entered after the join needs no
    // further synchronisation.
    std::thread([&] {
        section.Enter();
        entered = true;
        section.Leave();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(FBL_ThreadWin, ThreadIdsAreNeverZeroAndDifferBetweenThreads) {
    uint32_t mine = GetCurrentThreadID();
    uint32_t other = 0;
    std::thread([&] { other = GetCurrentThreadID(); }).join();
    // FBL_CriticalWin reports owner 0 when nobody holds it, so a thread with id 0 could not be
    // told from "free".
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other, 0u);
    // The main thread is still alive while the other one runs, so the two ids cannot match through
    // reuse.
    EXPECT_NE(mine, other);
    InitThreadSupport();
    EXPECT_TRUE(ThreadSupportActive());
    FreeThreadSupport();
    EXPECT_FALSE(ThreadSupportActive());
}

// ---------------------------------------------------------------- caches

TEST(FBL_MemoryWin, TheBoundIsAnEighthOfMemorySaturatedAndNeverBelowTheSmallestCache) {
    // The bound is physical memory, saturated at 0xFFFFFFFF, divided by 8 and raised to at least
    // 102400. 1 GiB gives 1073741824 / 8 = 134217728. Cutting to 32 bits instead of saturating
    // would turn 16 GiB into 0 and 16 GiB + 800 into 800. 512 KiB gives 65536, which is below the
    // smallest cache and becomes 102400.
    struct Case {
        uint64_t physical;
        uint32_t bound;
    } cases[] = {
        {1ull << 30, 134217728},             // 1 GiB
        {4ull << 30, 0xFFFFFFFFu / 8},       // 4 GiB no longer fits 32 bits
        {16ull << 30, 0xFFFFFFFFu / 8},      // 16 GiB: not an empty cache
        {(16ull << 30) + 800, 0xFFFFFFFFu / 8},
        {512 * 1024, 102400},
        {0, 102400},
    };
    for (const Case& c : cases) EXPECT_EQ(FBL_CacheBoundOfMemory(c.physical), c.bound) << c.physical;
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless dwLength holds the size of the structure before the call.
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // GetPhysicalMemory answers in 32 bits and saturates, so a machine with 4 GiB or more reads as
    // 0xFFFFFFFF. The bound below is worked out from the full 64-bit figure.
    EXPECT_EQ(GetPhysicalMemory(), static_cast<uint32_t>(std::min<DWORDLONG>(status.ullTotalPhys, 0xFFFFFFFFu)));
    EXPECT_EQ(FBL_GetMemoryBound(), FBL_CacheBoundOfMemory(status.ullTotalPhys));
    EXPECT_TRUE(FBL_CacheSizeCappedByMemory());
    EXPECT_GT(FBL_LargestFreeBlock(), 0u);
    // The answer stays within the positive range of a signed 32-bit number, though a 64-bit
    // process can have larger free blocks.
    EXPECT_LE(FBL_LargestFreeBlock(), 0x7FFFFFFFu);
}

TEST(FBL_MemoryWin, EngineCacheSizes) {
    uint32_t p = FBL_GetMemoryBound();
    // Asking for 0 means "as much as the bound allows". Other requests are clamped between 102400
    // and the bound p, so 50000 is raised to 102400 and 0xFFFFFFFF falls to p.
    struct Case {
        uint32_t asked;
        uint32_t size;
    } cases[] = {
        {0, p},
        {50000, 102400},
        {102400, 102400},
        {200000, std::min<uint32_t>(200000, p)},
        {0xFFFFFFFFu, p},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateEngineCaches(c.asked), c.size) << c.asked;
        ASSERT_NE(GetMainEngineCache(), nullptr);
        EXPECT_EQ(GetMainEngineCache()->GetSize(), c.size);
        EXPECT_EQ(GetSmallEngineCache()->GetSize(), kFBL_SmallCacheSize);
        EXPECT_EQ(GetSmallEngineCache()->GetReadSize(), 1024u);
        // While caches exist the request is ignored and the present size comes back: after 200000
        // on a machine with a larger bound, asking for 50000 still answers 200000.
        EXPECT_EQ(CreateEngineCaches(50000), c.size) << "a second call keeps the caches";
        // Without this the next row would be answered with the size of this row's caches.
        DestroyEngineCaches();
        EXPECT_EQ(GetMainEngineCache(), nullptr);
    }
}

// ---------------------------------------------------------------- date settings

TEST(FBL_DateSettingsWin, OrderAndSeparatorsComeFromTheLocale) {
    struct Case {
        uint32_t locale;
        uint8_t order;
        char date;
        char time;
    } cases[] = {
        {0x0409, 0, '/', ':'},  // English (United States)
        {0x0407, 1, '.', ':'},  // German (Germany): day-month-year with "."
    };
    for (const Case& c : cases) {
        FBL_SystemDateSettings s{};
        ASSERT_TRUE(FBL_DateSettingsOfLocale(c.locale, &s)) << c.locale;
        EXPECT_EQ(s.dateOrder, c.order) << c.locale;
        EXPECT_EQ(s.dateSeparator, c.date) << c.locale;
        EXPECT_EQ(s.timeSeparator, c.time) << c.locale;
    }
    // The system's own locale differs from machine to machine, so only success and the range of
    // the order, 0 to 2, are checked.
    FBL_SystemDateSettings system{};
    EXPECT_TRUE(FBL_GetSystemDateSettings(&system));
    EXPECT_LE(system.dateOrder, 2u);
}

// ---------------------------------------------------------------- languages

TEST(FBL_LanguageWin, TheMapHoldsFortySevenNamesBothWays) {
    uint32_t count = 0;
    const FBL_LanguageName* rows = FBL_GetLanguageNames(&count);
    ASSERT_EQ(count, 47u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(FBL_LocaleOfLanguage(rows[i].name), static_cast<uint32_t>(rows[i].identifier)) << rows[i].name;
        // The name comes back with its length in the first byte and the text from the second, so
        // 256 bytes hold the longest possible name of 255 characters.
        unsigned char name[256];
        FBL_GetSortTableName(rows[i].identifier, name);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), rows[i].name);
        // Identifiers must be unique, or the way back from an identifier to its name would be
        // ambiguous.
        for (uint32_t j = 0; j < i; ++j) EXPECT_NE(rows[i].identifier, rows[j].identifier) << rows[i].name;
    }
    // Names match exactly, case included: "english" gives 0, the same answer as "ASCII" and as an
    // unknown name. A regional entry carries its sublanguage above the low ten bits: 3084 is 3 *
    // 1024 + 12, with 12 being plain French.
    struct Known {
        const char* name;
        uint32_t locale;
    } known[] = {
        {"Afrikaans", 54},         {"Arabic", 1},           {"English", 9},
        {"French", 12},            {"French Canadian", 3084}, {"Simplified Chinese", 2052},
        {"Traditional Chinese", 1028}, {"Vietnamese", 42},  {"ASCII", 0},
        {"english", 0},            {"Klingon", 0},
    };
    for (const Known& k : known) EXPECT_EQ(FBL_LocaleOfLanguage(k.name), k.locale) << k.name;
    // The length byte starts at 7, so finding 0 afterwards proves that an unknown identifier
    // writes an empty name rather than leaving the buffer alone.
    unsigned char none[256] = {7};
    FBL_GetSortTableName(0x7777, none);
    EXPECT_EQ(none[0], 0);
}

TEST(FBL_LanguageWin, AnUnknownNameIsASCIIAndAKnownOneComparesUnderItsLocale) {
    // The languages are set up before the first FindLanguage, and neither pointer is used after
    // FreeLanguages.
    InitLanguages();
    FBL_Language* ascii = FindLanguage("ASCII");
    EXPECT_EQ(FindLanguage("Klingon"), ascii) << "never the machine's default locale";
    FBL_Language* english = FindLanguage("English");
    ASSERT_NE(english, ascii);
    ASSERT_TRUE(english->HasSortTable());
    // Bytes put "B" (0x42) before "a" (0x61); the locale puts a before b.
    EXPECT_LT(ascii->Compare("B", 1, "a", 1), 0);
    EXPECT_LT(english->Compare("a", 1, "B", 1), 0);
    EXPECT_GT(english->Compare("B", 1, "a", 1), 0);
    EXPECT_EQ(english->Compare("same", 4, "same", 4), 0);
    EXPECT_LT(english->Compare("abc", 3, "abcd", 4), 0) << "a prefix sorts first";
    EXPECT_GT(english->Compare("abcd", 4, "abc", 3), 0);
    EXPECT_EQ(english->Compare("", 0, "", 0), 0);
    FreeLanguages();
}

TEST(FBL_LanguageWin, TextsOf64KiBAndMoreCompareWhole) {
    // The caller owns the copied table and gives it back with FBL_DeleteSortTable.
    FBL_SortTable* table = FBL_CopySortTable(9);
    ASSERT_NE(table, nullptr);
    std::string a(70000, 'x');
    std::string b = a;
    // The only difference lies past byte 65536. A length cut to 16 bits would compare just 70000 -
    // 65536 = 4464 bytes and find the texts equal.
    b[69000] = 'y';
    EXPECT_LT(FBL_CompareText(a.data(), 70000, b.data(), 70000, table), 0);
    EXPECT_GT(FBL_CompareText(b.data(), 70000, a.data(), 70000, table), 0);
    std::string longer(65536 + 10, 'x');
    EXPECT_LT(FBL_CompareText(longer.data(), 65536, longer.data(), 65546, table), 0);
    EXPECT_EQ(FBL_CompareText(longer.data(), 65546, longer.data(), 65546, table), 0);
    FBL_DeleteSortTable(table);
    // A comparison the system refuses raises rather than answering "less".
    FBL_SortTableWin refused{0x7777};
    // This table is built by hand because FBL_CopySortTable answers null for 0x7777, as checked
    // below.
    EXPECT_NE(CodeOf([&] { FBL_CompareText("a", 1, "b", 1, &refused); }), 0);
    EXPECT_EQ(FBL_CopySortTable(0), nullptr);
    EXPECT_EQ(FBL_CopySortTable(-1), nullptr);
    EXPECT_EQ(FBL_CopySortTable(0x7777), nullptr) << "not a language of the map";
}

// Keys of an index sort by this comparison, so it must be an order: the
// locale weighs accents and punctuation over the whole text, and texts cut
// to the shorter one's length would order a cycle ("\xE9" after "eb", "eb"
// after "\xE9" "a", "\xE9" "a" after "\xE9").
TEST(FBL_LanguageWin, TheComparisonIsAnOrder) {
    // Literals such as "\xE9" "a" are split because a hex escape takes every hex digit that
    // follows: "\xE9a" would be one escape, not two characters.
    const char* const texts[] = {"e", "E", "\xE9", "\xC9", "eb", "\xE9" "a", "ea", "\xE9" "b", "e-b", "eb-", "co-op",
                                 "coop", "Jo", "J%o", "J o", "John", "", "a b", "ab", "\xFC", "u\xFC", "\xFC" "u"};
    for (int32_t locale : {9, 12, 7, 29}) {
        SCOPED_TRACE(locale);
        FBL_SortTable* table = FBL_CopySortTable(locale);
        ASSERT_NE(table, nullptr);
        auto cmp = [&](const char* a, const char* b) {
            return FBL_CompareText(a, static_cast<uint32_t>(std::strlen(a)), b, static_cast<uint32_t>(std::strlen(b)),
                                   table);
        };
        for (const char* a : texts) {
            for (const char* b : texts) {
                const int32_t ab = cmp(a, b);
                // Swapping the texts must give exactly the negated result, not merely the opposite
                // sign.
                EXPECT_EQ(ab, -cmp(b, a)) << "'" << a << "' '" << b << "'";
                // Only identical bytes are required to compare equal. Whether different texts such
                // as "co-op" and "coop" may tie is left open.
                if (std::strcmp(a, b) == 0) {
                    EXPECT_EQ(ab, 0) << a;
                }
                for (const char* c : texts) {
                    // Transitivity over every triple: a <= b and b <= c must give a <= c. With 22
                    // texts that is 22 * 22 * 22 = 10648 triples for each locale.
                    if (ab <= 0 && cmp(b, c) <= 0) {
                        EXPECT_LE(cmp(a, c), 0) << "'" << a << "' <= '" << b << "' <= '" << c << "'";
                    }
                }
            }
        }
        FBL_DeleteSortTable(table);
    }
}

TEST(FBL_LanguageWin, CaseOfCodePage1252) {
    // No single offset links the cases: 'a' and 'A' are 0x20 apart, 0x9A and 0x8A are 0x10 apart,
    // and 0xFF and 0x9F are 0x60 apart.
    struct Case {
        uint8_t lower;
        uint8_t upper;
    } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE4, 0xC4}, {0xE9, 0xC9}, {0xFE, 0xDE},
                 {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
    for (const Case& c : pairs) {
        char up = static_cast<char>(c.lower);
        FBL_UppercaseText(&up, 1);
        EXPECT_EQ(static_cast<uint8_t>(up), c.upper) << int(c.lower);
        char down = static_cast<char>(c.upper);
        FBL_LowercaseText(&down, 1);
        EXPECT_EQ(static_cast<uint8_t>(down), c.lower) << int(c.upper);
    }
    // No other case within the code page: the byte stays.
    for (uint8_t c : {uint8_t{0xDF}, uint8_t{0xB5}, uint8_t{0xF7}, uint8_t{0xD7}, uint8_t{'1'}}) {
        // 0xF7 and 0xD7 are 0x20 apart like a letter pair, but they are the division and
        // multiplication signs, so a plain range rule would change them wrongly.
        char up = static_cast<char>(c);
        FBL_UppercaseText(&up, 1);
        EXPECT_EQ(static_cast<uint8_t>(up), c);
        FBL_LowercaseText(&up, 1);
        EXPECT_EQ(static_cast<uint8_t>(up), c);
    }
}

// ---------------------------------------------------------------- type names

TEST(FBL_TypeNamesWin, NamesReadBackAsTheirCodes) {
    for (int32_t code = 1; code <= 30; ++code) {
        FBL_String name = GetFieldTypeName(code);
        // Codes 11 and 16 lie inside the range but have no name.
        if (code == 11 || code == 16) {
            EXPECT_TRUE(name.IsEmpty()) << code;
            continue;
        }
        ASSERT_FALSE(name.IsEmpty()) << code;
        // 29 is named "Long Double", which reads back as no type.
        EXPECT_EQ(GetFieldTypeByName(name), code == 29 ? int32_t(fbl::kNoFieldType) : code) << name.c_str();
    }
    EXPECT_EQ(GetFieldTypeName(29), FBL_String("Long Double"));
    // The lookup is case-sensitive, so "long" is no type. Code 29 is reached only through
    // "LDouble", although GetFieldTypeName gives "Long Double" for it.
    struct Case {
        const char* name;
        int32_t code;
    } names[] = {
        {"LDouble", 29}, {"ID", 30}, {"Long Long", 27}, {"ULong Long", 28}, {"BLOB", 21},
        {"Long Double", fbl::kNoFieldType}, {"long", fbl::kNoFieldType}, {"", fbl::kNoFieldType},
    };
    for (const Case& c : names) EXPECT_EQ(GetFieldTypeByName(FBL_String(c.name)), c.code) << c.name;
    EXPECT_TRUE(GetFieldTypeName(0).IsEmpty());
    EXPECT_TRUE(GetFieldTypeName(31).IsEmpty());
    EXPECT_TRUE(GetFieldTypeName(-1).IsEmpty());
}

// ---------------------------------------------------------------- paths

TEST(FBL_PathsWin, FileNameOfPathAndSiblingPathAgreeOnBothSeparators) {
    // The name starts after the last slash, backslash or drive colon, and the sibling keeps
    // everything before it. So "C:db.oxd" becomes "C:report.txt" with no separator added, and a
    // path ending in a separator has an empty name.
    struct Case {
        const char* path;
        const char* name;
        const char* sibling;
    } cases[] = {
        {"C:/data/db.oxd", "db.oxd", "C:/data/report.txt"},
        {"C:\\data\\db.oxd", "db.oxd", "C:\\data\\report.txt"},
        {"data/sub\\db.oxd", "db.oxd", "data/sub\\report.txt"},
        {"\\\\server\\share\\db.oxd", "db.oxd", "\\\\server\\share\\report.txt"},
        {"C:db.oxd", "db.oxd", "C:report.txt"},
        {"db.oxd", "db.oxd", "report.txt"},
        {"C:/data/", "", "C:/data/report.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(FileNameOfPath(c.path), c.name) << c.path;
        EXPECT_STREQ(LeafName(c.path), c.name) << c.path;
        FBL_String sibling = SiblingPath(c.path, "report.txt");
        EXPECT_STREQ(sibling.c_str(), c.sibling) << c.path;
        EXPECT_STREQ(FileNameOfPath(sibling.c_str()), "report.txt") << c.path;
    }
}

TEST(FBL_PathsWin, ARecordWithAnotherNameStaysInItsFolder) {
    FBL_FileSpec spec{};
    std::strcpy(spec.path, "C:\\data\\db.oxd");
    FBL_FileSpec other{};
    FileSpecWithName(spec, &other, "db.ind");
    EXPECT_STREQ(other.path, "C:\\data\\db.ind");
    // A name with a separator could lead out of the folder and an empty one names no file. Both
    // raise, and other keeps the path from the earlier call.
    EXPECT_NE(CodeOf([&] { FileSpecWithName(spec, &other, "..\\elsewhere.ind"); }), 0);
    EXPECT_NE(CodeOf([&] { FileSpecWithName(spec, &other, ""); }), 0);
    EXPECT_STREQ(other.path, "C:\\data\\db.ind") << "unchanged by a refused name";
}
