// The search driver and the required-literal searches (RegexSearch.h).
#include "regex/RegexSearch.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "regex/RegexByteCode.h"

namespace {

// True when the code begins with capture group r and refers back to it. The
// text such a group captures begins where the match begins, so a match at a
// later start is not a part of one at an earlier start: the leading loop's
// shortcuts (line starts only, skipping the class run) do not hold.
bool LeadingGroupIsReferenced(const uint8_t* code, int32_t used) {
    if (used < 3 || code[0] != RegexOp::start_memory) return false;
    const uint8_t group = code[1];
    for (int32_t p = 3; p < used;) {
        const int32_t length = RegexOpLength(code, p, used);
        if (length < 0) return true;
        if (code[p] == RegexOp::duplicate && code[p + 1] == group) return true;
        p += length;
    }
    return false;
}

// Where the code's leading loop begins: past one leading start_memory and
// one dummy_failure_jump or try_next, as the compiler looks for it.
int32_t LeadingLoop(const uint8_t* code, int32_t used) {
    int32_t p = 0;
    if (p + 3 <= used && code[p] == RegexOp::start_memory) p += 3;
    if (p + 3 <= used && (code[p] == RegexOp::dummy_failure_jump || code[p] == RegexOp::try_next)) p += 3;
    return p;
}

// True when the code's leading loop matches any character but newline as
// often as it can: anychar_repeat, or on_failure_jump over anychar and a
// loop end that jumps back to it. Only then does a match at a line start
// cover every later start in the line.
bool LeadingLineLoop(const uint8_t* code, int32_t used) {
    const int32_t p = LeadingLoop(code, used);
    if (p < used && code[p] == RegexOp::anychar_repeat) return true;
    if (p + 7 > used || code[p] != RegexOp::on_failure_jump || RegexLoadOffset(code + p + 1) != 4 ||
        code[p + 3] != RegexOp::anychar)
        return false;
    const uint8_t end = code[p + 4];
    return (end == RegexOp::jump || end == RegexOp::finalize_jump || end == RegexOp::maybe_finalize_jump) &&
           RegexJumpTarget(code, p + 4) == p;
}

// True when mStartClass is the class of a greedy loop that begins the code:
// on_failure_jump, the class, and a loop end that jumps back to it.
bool LeadingClassLoop(const uint8_t* code, int32_t used, const uint8_t* startClass) {
    const int32_t p = LeadingLoop(code, used);
    if (p + 3 > used || code[p] != RegexOp::on_failure_jump || code + p + 3 != startClass) return false;
    const int32_t length = RegexOpLength(code, p + 3, used);
    if (length < 0) return false;
    const int32_t end = p + 3 + length;
    if (end + 3 > used) return false;
    const uint8_t op = code[end];
    return (op == RegexOp::jump || op == RegexOp::finalize_jump || op == RegexOp::maybe_finalize_jump) &&
           RegexJumpTarget(code, end) == p;
}

} // namespace

namespace {

// The first occurrence of an exact literal of two bytes or more. Window
// positions are tested in groups: sixteen at a time in vector registers
// where the machine has them, then eight at a time in a 64-bit word. The
// candidates of a group are the positions whose first and last bytes both
// match, and each is checked in full. The few positions too close to the end
// for a whole group are checked one by one.
int32_t FindExact(const uint8_t* literal, int32_t length, const uint8_t* text, int32_t textLength) {
    int32_t i = 0;
#if defined(__SSE2__)
    // Sixteen positions at a time where the machine has 16-byte vectors; the
    // last group overlaps the one before it rather than leaving a tail.
    const int32_t positions = textLength - (length - 1);
    if (positions >= 16) {
        const __m128i first16 = _mm_set1_epi8(static_cast<char>(literal[0]));
        const __m128i last16 = _mm_set1_epi8(static_cast<char>(literal[length - 1]));
        for (;;) {
            if (i > positions - 16) i = positions - 16;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
            uint32_t hits = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first16), _mm_cmpeq_epi8(b, last16))));
            while (hits != 0) {
                const int32_t at = i + std::countr_zero(hits);
                if (std::memcmp(text + at + 1, literal + 1, static_cast<size_t>(length - 2)) == 0) return at;
                hits &= hits - 1;
            }
            if (i == positions - 16) return -1;
            i += 16;
        }
    }
#endif
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t first = kOnes * literal[0];
    const uint64_t last = kOnes * literal[length - 1];
    const size_t middle = static_cast<size_t>(length - 2);
    for (; i + length - 1 + 8 <= textLength; i += 8) {
        const uint64_t x = (fbl::Load64(text + i, fbl::kHostIsBigEndian) ^ first) |
                           (fbl::Load64(text + i + length - 1, fbl::kHostIsBigEndian) ^ last);
        // 0x80 in exactly the bytes of x that are zero.
        uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        while (zero != 0) {
            const int32_t at = i + static_cast<int32_t>(std::countr_zero(zero) / 8);
            if (std::memcmp(text + at + 1, literal + 1, middle) == 0) return at;
            zero &= zero - 1;
        }
    }
    for (; i + length <= textLength; ++i)
        if (text[i] == literal[0] && std::memcmp(text + i + 1, literal + 1, static_cast<size_t>(length - 1)) == 0)
            return i;
    return -1;
}

// A byte that every match holds, or -1: the first literal byte of the first
// exactn on the code's one mandatory path from its start. The path goes past
// ops that take no text or one character of any kind, over whole greedy
// loops (an on_failure_jump to the loop's exit whose body ends in a jump
// back to it) and into X+ (whose loop follows its dummy_failure_jump); it
// ends without a byte at an alternative, a fold or anything else.
int32_t RequiredByte(const uint8_t* code, int32_t used) {
    for (int32_t p = 0; p < used;) {
        const int32_t length = RegexOpLength(code, p, used);
        if (length < 0) return -1;
        switch (code[p]) {
        case RegexOp::exactn: {
            const int32_t n = code[p + 1];
            if (n == 0) break;
            if (code[p + 2] != kRegexEscapeMarker) return code[p + 2];
            return n >= 2 ? code[p + 3] : -1;
        }
        case RegexOp::unused:
        case RegexOp::begline:
        case RegexOp::endline:
        case RegexOp::begbuf:
        case RegexOp::endbuf:
        case RegexOp::endbuf2:
        case RegexOp::start_memory:
        case RegexOp::stop_memory:
        case RegexOp::start_paren:
        case RegexOp::stop_paren:
        case RegexOp::posix_on:
        case RegexOp::posix_off:
        case RegexOp::wordbeg:
        case RegexOp::wordend:
        case RegexOp::wordbound:
        case RegexOp::notwordbound:
        case RegexOp::anychar:
        case RegexOp::charset:
        case RegexOp::charset_not:
        case RegexOp::wordchar:
        case RegexOp::notwordchar:
            break;
        case RegexOp::dummy_failure_jump:
            if (RegexJumpTarget(code, p) != p + 6) return -1;
            break;
        case RegexOp::on_failure_jump: {
            const int32_t exit = RegexJumpTarget(code, p);
            const int32_t end = exit - 3;
            if (end <= p || exit > used) return -1;
            // The body must be whole ops up to the loop end.
            int32_t q = p + length;
            while (q < end) {
                const int32_t n = RegexOpLength(code, q, used);
                if (n < 0) return -1;
                q += n;
            }
            const uint8_t op = code[end];
            if (q != end || (op != RegexOp::jump && op != RegexOp::finalize_jump && op != RegexOp::maybe_finalize_jump) ||
                RegexJumpTarget(code, end) != p)
                return -1;
            p = exit;
            continue;
        }
        default:
            return -1;
        }
        p += length;
    }
    return -1;
}

} // namespace

int32_t RegexSkipSearch(const uint8_t* literal, int32_t length, const uint8_t* text, int32_t textLength,
                        const int32_t* skip, const uint8_t* translate) {
    if (length <= 0) return 0;
    if (!translate) {
        if (length == 1) {
            const void* at = textLength > 0 ? std::memchr(text, literal[0], static_cast<size_t>(textLength)) : nullptr;
            return at ? static_cast<int32_t>(static_cast<const uint8_t*>(at) - text) : -1;
        }
        return FindExact(literal, length, text, textLength);
    }
    for (int32_t last = length - 1; last < textLength;) {
        int32_t i = length - 1;
        int32_t j = last;
        if (translate) {
            while (i >= 0 && translate[literal[i]] == translate[text[j]]) --i, --j;
        } else {
            while (i >= 0 && literal[i] == text[j]) --i, --j;
        }
        if (i < 0) return last - (length - 1);
        const int32_t shift = skip[translate ? translate[text[last]] : text[last]];
        last += shift > 0 ? shift : 1;
    }
    return -1;
}

bool RegexLiteralAt(const uint8_t* literal, const uint8_t* literalEnd, const uint8_t* text,
                    const uint8_t* textEnd, const uint8_t* translate) {
    while (literal < literalEnd) {
        uint8_t b = *literal++;
        if (b == kRegexEscapeMarker && literal < literalEnd) b = *literal++;
        if (text >= textEnd) return false;
        const uint8_t t = *text++;
        if (translate ? translate[b] != translate[t] : b != t) return false;
    }
    return true;
}

int32_t RegexScanSearch(const uint8_t* literal, int32_t length, const uint8_t* text, int32_t textLength,
                        const uint8_t* translate) {
    if (length <= 0) return 0;
    const bool escapedFirst = literal[0] == kRegexEscapeMarker && length >= 2;
    const bool viaTable = !escapedFirst && translate;
    const uint8_t first = escapedFirst ? literal[1] : viaTable ? translate[literal[0]] : literal[0];
    for (int32_t i = 0; i < textLength; ++i) {
        if ((viaTable ? translate[text[i]] : text[i]) != first) continue;
        if (RegexLiteralAt(literal, literal + length, text + i, text + textLength, translate)) return i;
    }
    return -1;
}

// Position of the last byte b in text[start, size); the caller has found
// one there already.
static int32_t LastOccurrence(const uint8_t* text, int32_t start, int32_t size, uint8_t b) {
    int32_t i = size - 1;
    while (i > start && text[i] != b) --i;
    return i;
}

int32_t RegexSearch(RegexPattern* pattern, const char* textChars, int32_t size, int32_t start, int32_t range,
                    RegexRegisters* registers) {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(textChars);
    if (!pattern || size < 0 || (!text && size > 0)) return kRegexNoMatch;
    if (start < 0 || start > size) return kRegexNoMatch;
    // Only positions inside the text are candidates.
    if (range > size - start) range = size - start;
    else if (range < -start) range = -start;

    if (pattern->mFastmap && !pattern->mFastmapAccurate) RegexCompileFastmap(pattern);

    const uint8_t* code = pattern->mBuffer;
    const int32_t used = pattern->mUsed;
    const uint8_t* table = RegexGetTranslateTable();
    const uint8_t* translate =
        (pattern->mOptions & (kRegexIgnoreCase | kRegexCaseFoldSeen)) && table ? table : nullptr;
    // Anchoring. A leading begline allows matches only at line starts (never
    // at the end of a text that has a character); a leading loop to the end
    // of the line makes a match at a line start cover the rest of the line.
    const bool lineStart = used > 0 && code[0] == RegexOp::begline;
    if (used > 0 && code[0] == RegexOp::begbuf && range > 0) {
        if (start > 0) return kRegexNoMatch;
        RegexMatcher matcher;
        const int32_t length = matcher.Match(pattern, text, size, 0, registers);
        return length >= 0 ? 0 : length;
    }
    // The leading-loop facts are taken only when the code bears them out.
    bool trustLeadingLoop = true;
    if ((pattern->mOptions & kRegexLineStartOnly) || pattern->mStartClass)
        trustLeadingLoop = !LeadingGroupIsReferenced(code, used);
    const bool lineLoop =
        (pattern->mOptions & kRegexLineStartOnly) && trustLeadingLoop && LeadingLineLoop(code, used);
    const bool anchored = lineStart || lineLoop;

    // The required literal begins every match: a text without it has none,
    // and a forward search starts at its first occurrence.
    if (pattern->mMust) {
        const int32_t length = pattern->mMust[0];
        const uint8_t* literal = pattern->mMust + 1;
        const int32_t from = range < 0 ? start + range : start;
        const int32_t found = (pattern->mOptions & kRegexMustEscaped) || !pattern->mMustSkip
                                  ? RegexScanSearch(literal, length, text + from, size - from, translate)
                                  : RegexSkipSearch(literal, length, text + from, size - from, pattern->mMustSkip,
                                                    translate);
        if (found < 0) return kRegexNoMatch;
        if (range > 0 && (pattern->mOptions & kRegexMustAtStart)) {
            if (found > range) return kRegexNoMatch;
            start += found;
            range -= found;
        }
    }

    // A byte every match holds: a text without it at or after the start has
    // no match, and no match begins after its last occurrence. Only where the
    // matcher compares it exactly (no folding anywhere on the way). Searches
    // that the required literal or the line starts already narrow do not
    // need it.
    if (range >= 0 && !pattern->mMust && !anchored && !(pattern->mOptions & kRegexIgnoreCase)) {
        const int32_t required = RequiredByte(code, used);
        if (required >= 0) {
            const size_t rest = static_cast<size_t>(size - start);
            if (rest == 0 || !std::memchr(text + start, required, rest)) return kRegexNoMatch;
            const int32_t last = LastOccurrence(text, start, size, static_cast<uint8_t>(required));
            if (range > last - start) range = last - start;
        }
    }

    RegexMatcher matcher;
    const uint8_t* map = pattern->mFastmap;
    const bool useMap = map && pattern->mCanBeNull != 1;
    const uint8_t* startClass = map && trustLeadingLoop && pattern->mStartClass &&
                                        LeadingClassLoop(code, used, pattern->mStartClass)
                                    ? pattern->mStartClass
                                    : nullptr;
    // The leading class is tested as the matcher tests it at the code's start.
    const uint8_t* classFold = (pattern->mOptions & kRegexIgnoreCase) ? table : nullptr;
    const bool classNot = startClass && startClass[0] == RegexOp::charset_not;

    for (;;) {
        bool tryHere = true;
        if (useMap && !(anchored && start == 0)) {
            if (range > 0 && start < size) {
                if (translate) {
                    while (range > 0 && !map[translate[text[start]]]) ++start, --range;
                } else {
                    while (range > 0 && !map[text[start]]) ++start, --range;
                }
            }
            // Where the range ran out the map still rules: no match begins
            // with a byte outside it, and none is empty at the end unless
            // the pattern can match empty there.
            if (start < size) tryHere = map[translate ? translate[text[start]] : text[start]] != 0;
            else tryHere = pattern->mCanBeNull != 0;
        }
        // A leading begline never matches at the end of a text that has a
        // character: a forward search is over, a backward one goes on.
        if (lineStart && size > 0 && start == size) {
            if (range >= 0) return kRegexNoMatch;
            tryHere = false;
        }
        if (tryHere) {
            const int32_t length = matcher.Match(pattern, text, size, start, registers);
            if (length >= 0) return start;
            if (length == kRegexMatchTooComplex) return length;
            if (range > 0) {
                if (anchored && start < size && (start == 0 || text[start - 1] != '\n')) {
                    const void* newline = std::memchr(text + start, '\n', static_cast<size_t>(range));
                    const int32_t skipped =
                        newline ? static_cast<int32_t>(static_cast<const uint8_t*>(newline) - (text + start)) : range;
                    start += skipped;
                    range -= skipped;
                } else if (startClass) {
                    while (range > 0) {
                        const uint8_t c = classFold ? classFold[text[start]] : text[start];
                        const bool member = (c >> 3) < startClass[1] && ((startClass[2 + (c >> 3)] >> (c & 7)) & 1);
                        if (member == classNot) break;
                        ++start, --range;
                    }
                }
            }
        }
        if (range == 0) return kRegexNoMatch;
        if (range > 0) ++start, --range;
        else --start, ++range;
    }
}
