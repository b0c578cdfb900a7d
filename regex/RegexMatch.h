// RegexMatch: runs the byte code of a compiled pattern against a text at one
// starting position.
//
// The matcher is a backtracking interpreter with an explicit failure stack:
// alternatives and loop iterations push failure points, and a failed test
// resumes at the most recent one. Several ops keep counters and decisions in
// the byte code itself, so matching changes the compiled pattern.
//
// Bounds. Texts come from records and patterns from queries, so one match is
// bounded: the failure stack (with the trail of loop counts) may hold at most
// RegexMatchLimits::mMaxStackWords 32-bit words, and one call may execute at
// most RegexMatchLimits::mMaxSteps ops and backtracks. Past either limit, or
// when memory for the stack cannot be had, the call returns
// kRegexMatchTooComplex (-2), which callers must not take for "no match".
// The limits lie far above what matching real records needs.
//
// A text position outside [text, text + size) is never read.
//
// Threads: a compiled pattern is rewritten while it is matched and holds the
// register work arrays, so one pattern is matched by one thread at a time.
// The translate table, RegexSyntaxTable and the limits are process-wide and
// only read while matching.
#ifndef OSTROVANE_REGEX_REGEXMATCH_H
#define OSTROVANE_REGEX_REGEXMATCH_H

#include <cstdint>

#include "regex/RegexPattern.h"

// Results of RegexMatch and RegexSearch besides a length or a position.
constexpr int32_t kRegexNoMatch = -1;
constexpr int32_t kRegexMatchTooComplex = -2;

// The report of a successful match. The caller creates it zero-filled; the
// arrays are allocated with malloc by RegexAllocRegisters and released by
// RegexFreeRegisters.
struct RegexRegisters {
    int32_t mCapacity;  // entries allocated in each array (0: nothing allocated)
    int32_t mCount;     // registers reported
    int32_t* mStarts;   // start offset of each register from the text start, or -1
    int32_t* mEnds;     // end offset, or -1
};

// Sets mCount to n and makes room for m = max(n, 10) entries in each array
// (allocating when mCapacity is 0, growing when it is smaller), then sets
// entries 0 .. m-1 of both to -1. False when the memory cannot be had; the
// arrays then keep at least their old capacity.
bool RegexAllocRegisters(RegexRegisters* registers, int32_t n);

// Releases the arrays and zeroes the record. A null record is ignored.
void RegexFreeRegisters(RegexRegisters* registers);

// Matches the compiled pattern against text[0 .. size) starting at pos.
// Returns the number of bytes matched from pos (0 or more), kRegexNoMatch,
// or kRegexMatchTooComplex. On success, when registers are given, entry 0
// holds the whole match and entry r the last text captured by group r
// (offsets from the text start; -1 for a group that took part in no match).
// A pos outside 0 .. size gives kRegexNoMatch.
int32_t RegexMatch(RegexPattern* pattern, const char* text, int32_t size, int32_t pos,
                   RegexRegisters* registers);

// True when c is a member of the class whose operand starts at classOperand
// (the bitmap length byte after a charset or charset_not opcode).
bool RegexClassMember(uint8_t c, const uint8_t* classOperand);

// 0 when every one of the n byte pairs is equal after the installed
// translate table (compared exactly when none is installed), else 1.
int32_t RegexFoldCompare(const uint8_t* a, const uint8_t* b, int32_t n);

// The bounds of one match.
struct RegexMatchLimits {
    int32_t mMaxStackWords;  // failure stack and loop-count trail together
    int64_t mMaxSteps;       // ops executed plus failure points popped
};

// 16 Mi words (64 MiB) of stack and 2^28 steps.
constexpr RegexMatchLimits kRegexDefaultMatchLimits = {1 << 24, int64_t{1} << 28};

// Replaces the process-wide limits and returns the previous ones. Tests
// lower them to reach the limits quickly; the engine keeps the defaults.
RegexMatchLimits RegexSetMatchLimits(RegexMatchLimits limits);

// The matcher of one search: holds the failure stack and the trail of loop
// counts so that one search reuses them across its candidate positions.
// Create it on the caller's stack; it belongs to the calling thread.
class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    RegexMatcher(const RegexMatcher&) = delete;
    RegexMatcher& operator=(const RegexMatcher&) = delete;

    // RegexMatch with this matcher's buffers.
    int32_t Match(RegexPattern* pattern, const uint8_t* text, int32_t size, int32_t pos,
                  RegexRegisters* registers);

private:
    class Run;

    // A growable array of 32-bit words that starts in a fixed inline area.
    struct Words {
        int32_t* mData;
        int32_t mSize;
        int32_t mCapacity;
    };

    static constexpr int32_t kInlineWords = 1024;

    bool Reserve(Words* words, int32_t capacity, int32_t* inlineArea);

    Words mStack;
    Words mTrail;
    int32_t mStackInline[kInlineWords];
    int32_t mTrailInline[kInlineWords / 4];
};

#endif
