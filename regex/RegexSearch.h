// RegexSearch: finds the first position in a range of a text at which a
// compiled pattern matches, and the accelerators it uses to skip positions
// at which no match can begin.
//
// Before trying RegexMatch at a position the search consults what the
// pattern records: the first-character map (mFastmap, computed by
// RegexCompileFastmap at the first search), the required literal (mMust,
// found with its skip table or, when it holds escape markers, by a plain
// scan), a leading begline or begbuf, a leading loop that matches anything
// up to the end of a line (kRegexLineStartOnly), and a leading greedy class
// loop (mStartClass).
//
// "The search translates" means: kRegexIgnoreCase or kRegexCaseFoldSeen is
// set and a translate table is installed. The map is then indexed by
// translated bytes, and the required literal is looked for through the table.
// Lines end at newline bytes as they stand: the table must map newline to
// itself and no other byte onto it, as a case-folding table does.
//
// Threads: the first search fills the map and matching rewrites the code, so
// a pattern is searched by one thread at a time.
//
// For callers: RegexSearch returns a position, -1 for no match, or -2 when a
// match passed its limits: a search formula must raise on -2, not answer
// "false". Install the case-folding table with RegexSetTranslateTable before
// compiling.
#ifndef OSTROVANE_REGEX_REGEXSEARCH_H
#define OSTROVANE_REGEX_REGEXSEARCH_H

#include <cstdint>

#include "regex/RegexMatch.h"
#include "regex/RegexPattern.h"

// Searches text[0 .. size) for the pattern. A range r >= 0 tries start,
// start + 1 ... start + r; a negative range tries start, start - 1 ...
// start + r. The range is first clipped to the text. Returns the position of
// the first match, kRegexNoMatch (-1; also for a start outside 0 .. size),
// or kRegexMatchTooComplex (-2) when a match attempt reached the matcher's
// limits. Registers, when given, report the match found.
int32_t RegexSearch(RegexPattern* pattern, const char* text, int32_t size, int32_t start, int32_t range,
                    RegexRegisters* registers);

// Fills mFastmap (when the record has one): a nonzero entry for every byte
// (translated when the search translates) with which a match may begin.
// Sets mFastmapAccurate to 1 and mCanBeNull to 0 (every match consumes a
// character), 1 (a match may be empty, or begin with a back reference: the
// map is not used) or 2 (a match may be empty only just before a newline or
// at the end). Sets kRegexCaseFoldSeen when a casefold_on can be reached, and
// then builds the required literal's skip table through the translate table
// so that it agrees with the translated search.
void RegexCompileFastmap(RegexPattern* pattern);

// Horspool search: the offset of the first occurrence of literal in text, or
// -1. Compares from the literal's last byte backwards and moves the window
// by skip[byte under its last position]. With a translate table both sides
// are compared translated, and the skip table must have been built through
// the same table. Without one the same first occurrence is found by testing
// eight window positions at a time for the literal's first and last bytes.
int32_t RegexSkipSearch(const uint8_t* literal, int32_t length, const uint8_t* text, int32_t textLength,
                        const int32_t* skip, const uint8_t* translate);

// Plain scan for a literal that holds 0xFF escape markers: finds each text
// byte equal to the literal's first byte and checks the whole literal there
// with RegexLiteralAt. The offset of the first occurrence, or -1.
int32_t RegexScanSearch(const uint8_t* literal, int32_t length, const uint8_t* text, int32_t textLength,
                        const uint8_t* translate);

// True when the literal [literal, literalEnd) appears at text: the byte after
// each marker is the byte compared; with a translate table both sides are
// compared translated. False when the text ends first.
bool RegexLiteralAt(const uint8_t* literal, const uint8_t* literalEnd, const uint8_t* text,
                    const uint8_t* textEnd, const uint8_t* translate);

#endif
