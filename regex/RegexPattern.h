// RegexPattern: a compiled regular expression, and the calls that compile,
// configure and release it.
//
// A pattern is a byte string of explicit length (it may hold NUL bytes); no
// character encoding is assumed. RegexCompile turns it into the byte code of
// RegexByteCode.h, which a backtracking matcher runs, and records what the
// search needs to skip over text that cannot match. Compile errors come back
// as constant English texts, never as exceptions.
//
// Ownership: the caller allocates the record and its 256-byte first-character
// map with std::calloc (zero-filled), sets mOptions, and hands the record to
// RegexCompile. Everything the record points to belongs to it; RegexFree
// releases all of it with std::free, the record included, compiled or not.
//
// Threads: a compiled pattern is rewritten while it is matched, so one thread
// uses a pattern at a time. The translate table and RegexSyntaxTable are
// process-wide; install the translate table before compiling or searching.
#ifndef OSTROVANE_REGEX_REGEXPATTERN_H
#define OSTROVANE_REGEX_REGEXPATTERN_H

#include <cstdint>

// mOptions bits.
enum : uint32_t {
    // Set by the caller: pattern characters are translated through the
    // translate table while compiling; the matcher starts with folding on.
    kRegexIgnoreCase = 0x01,
    // Set by the first-character map computation when it meets casefold_on;
    // the search accelerators then translate text characters too.
    kRegexCaseFoldSeen = 0x10,
    // Set by the compiler: the code begins with a loop that matches anything
    // up to the end of a line, so a match can only begin at a line start.
    kRegexLineStartOnly = 0x20,
    // Set by the compiler: mMust is the literal at the very start of the code.
    kRegexMustAtStart = 0x40,
    // Set by the compiler: mMust holds escape markers; it is found by a plain
    // scan instead of the skip table.
    kRegexMustEscaped = 0x80,
};

// A compiled pattern. A plain record: it is created zero-filled by calloc.
struct RegexPattern {
    uint8_t* mBuffer;          // the byte code
    int32_t mAllocated;        // bytes allocated for mBuffer (0: none yet)
    int32_t mUsed;             // bytes of byte code in use
    uint8_t* mFastmap;         // 256-entry first-character map, or none
    uint8_t* mMust;            // count byte of the required literal run, or none
    int32_t* mMustSkip;        // 256-entry skip table of mMust, or none
    uint8_t* mStartClass;      // class op of a leading greedy class loop, or none
    uint32_t mOptions;         // kRegex... bits
    int32_t mRegisterCount;    // capture groups + 1 (register 0: the whole match)
    uint8_t mFastmapAccurate;  // 0 until the search has computed mFastmap
    uint8_t mCanBeNull;        // 0, 1 or 2, set with mFastmap
    // Matcher work arrays of mRegisterCount entries each. Text positions are
    // offsets from the start of the text, -1 when unset; mRegInfo holds the
    // active flag of each register.
    int32_t* mRegStart;
    int32_t* mRegEnd;
    uint32_t* mRegInfo;
};

// Compiles length bytes of pattern into record. Reads mOptions, mAllocated and
// mBuffer (a buffer left from an earlier compile is reused); fills the code,
// mUsed, mMust, mMustSkip, mStartClass, mRegisterCount, the work arrays and
// the compiler's bits of mOptions, and clears mFastmapAccurate.
// Returns nullptr on success, or one of these constant texts:
//   "undefined (?...) inline option", "undefined (?...) sequence",
//   "unmatched )", "unmatched (", "too big quantifier in {,}",
//   "can't do {n,m} with n > m", "invalid regular expression",
//   "premature end of regular expression", "regular expression too big",
//   "memory exhausted", "nested *?+ in regexp".
// After an error mUsed and mRegisterCount are 0 and no work arrays or skip
// table exist, so the record behaves as the empty pattern; free it as usual.
const char* RegexCompile(const char* pattern, uint32_t length, RegexPattern* record);

// Releases the code, the first-character map, the skip table, the work arrays
// and the record itself. A null record is ignored.
void RegexFree(RegexPattern* record);

// Installs the 256-byte translate table (byte -> case-folded byte) for every
// later compile and search; nullptr removes it. The table is not copied: it
// must outlive its use.
void RegexSetTranslateTable(const uint8_t* table);

// The installed translate table, or nullptr.
const uint8_t* RegexGetTranslateTable();

// Word characters: 0 for non-word bytes, 1 for the ASCII letters and digits
// and '_', 2 for the letters of bytes 128-255 in the machine's native 8-bit
// character set (RegexCharClass.h). Valid after RegexInitSyntaxTable.
extern uint8_t RegexSyntaxTable[256];

// Builds RegexSyntaxTable the first time it is called; later calls do nothing.
// Safe to call from several threads.
void RegexInitSyntaxTable();

// Reads at most maxCount characters '0'-'7' from text and returns their octal
// value; *used receives how many were read (possibly 0, value 0).
uint32_t RegexReadOctal(const uint8_t* text, int32_t maxCount, int32_t* used);

// Reads at most maxCount characters of "0123456789abcdef0123456789ABCDEFx"
// (stopping at NUL or any other character); each shifts the value left by 4
// bits and adds its position in that text modulo 16, so 'x' is worth 0.
uint32_t RegexReadHex(const uint8_t* text, int32_t maxCount, int32_t* used);

// Fills the 256-entry skip table of a literal: every entry is length, then
// for i = 0 .. length - 2 the entry of literal byte i (translated when a
// table is given) is length - 1 - i.
void RegexBuildSkipTable(int32_t* table, const uint8_t* literal, int32_t length,
                         const uint8_t* translate);

// The character an escape letter stands for: a 7, b 8, e 27, f 12, n 10,
// r 13, t 9, v 11; every other character stands for itself.
uint8_t RegexEscapeLetter(uint8_t c);

#endif
