// The first-character map of a pattern (RegexCompileFastmap, RegexSearch.h).
//
// The map is found by walking the code from its start along every path a
// match can take before it consumes its first character. Each path carries
// the matcher's folding and posix flags as they stand on that path, so a
// casefold_on met on one alternative does not change how another is read.
// The walk first collects the text bytes that can begin a match as the
// matcher sees them (through the translate table only where folding is on),
// then files each under the key the search will look it up by. A place of
// the code is walked once per pair of flags, so the walk is linear in the
// code's length however the paths join.
#include <cstring>
#include <new>
#include <vector>

#include "regex/RegexByteCode.h"
#include "regex/RegexMatch.h"
#include "regex/RegexSearch.h"

namespace {

struct Path {
    int32_t pos;
    bool fold;
    bool posix;
};

class FastmapWalk {
public:
    FastmapWalk(const RegexPattern& pattern, const uint8_t* translate)
        : mCode(pattern.mBuffer), mUsed(pattern.mUsed), mTranslate(translate),
          mSeen(static_cast<size_t>(pattern.mUsed) + 1, 0) {}

    void Run(bool fold);

    bool mFirst[256] = {};
    uint8_t mCanBeNull = 0;
    bool mSawCaseFold = false;

private:
    // Follows one path; pushes the paths that branch off it.
    void Follow(Path path);
    bool Visit(const Path& path);
    uint8_t Fold(const Path& path, uint8_t c) const { return path.fold && mTranslate ? mTranslate[c] : c; }
    int32_t Target(int32_t p) const { return RegexJumpTarget(mCode, p); }
    int32_t LoopExit(int32_t p) const;

    const uint8_t* mCode;
    int32_t mUsed;
    const uint8_t* mTranslate;
    std::vector<uint8_t> mSeen;  // per position, one bit per pair of flags
    std::vector<Path> mPending;
    bool mDone = false;          // the map will not be used: stop walking
};

void FastmapWalk::Run(bool fold) {
    mPending.reserve(80);
    mPending.push_back(Path{0, fold, false});
    while (!mPending.empty() && !mDone) {
        Path path = mPending.back();
        mPending.pop_back();
        Follow(path);
    }
}

bool FastmapWalk::Visit(const Path& path) {
    const uint8_t bit = static_cast<uint8_t>(1u << ((path.fold ? 1 : 0) | (path.posix ? 2 : 0)));
    uint8_t& seen = mSeen[static_cast<size_t>(path.pos)];
    if (seen & bit) return false;
    seen = static_cast<uint8_t>(seen | bit);
    return true;
}

// Where a loop-back jump at p leads the walk: the loop's body was walked
// from its entry, so only the loop's exit remains.
int32_t FastmapWalk::LoopExit(int32_t p) const {
    const int32_t t = Target(p);
    if (RegexLoadOffset(mCode + p + 1) >= 0 || t < 0 || t >= mUsed) return t;
    const uint8_t op = mCode[t];
    if (op == RegexOp::on_failure_jump || op == RegexOp::try_next || op == RegexOp::succeed_n) return Target(t);
    return t;
}

void FastmapWalk::Follow(Path path) {
    for (;;) {
        if (path.pos < 0) return;
        if (path.pos >= mUsed) {
            // The end of the code can be reached without a character.
            mCanBeNull = 1;
            mDone = true;
            return;
        }
        if (!Visit(path)) return;
        const int32_t p = path.pos;
        const uint8_t op = mCode[p];
        switch (op) {
        case RegexOp::exactn: {
            const int32_t n = mCode[p + 1];
            if (n == 0) {
                path.pos = p + 2;
                continue;
            }
            uint8_t b = mCode[p + 2];
            bool exact = !(path.fold && mTranslate);
            if (b == kRegexEscapeMarker && n >= 2) {
                b = mCode[p + 3];
                exact = true;
            }
            for (int32_t t = 0; t < 256; ++t)
                if ((exact ? static_cast<uint8_t>(t) : mTranslate[t]) == b) mFirst[t] = true;
            return;
        }
        case RegexOp::endline:
            // An empty match here needs a newline, or the end of the text
            // (in posix mode too).
            mFirst[uint8_t{'\n'}] = true;
            if (mCanBeNull == 0) mCanBeNull = 2;
            return;
        case RegexOp::jump:
        case RegexOp::jump_past_alt:
        case RegexOp::finalize_jump:
        case RegexOp::maybe_finalize_jump:
        case RegexOp::dummy_failure_jump:
        case RegexOp::jump_n:
        case RegexOp::finalize_push:
        case RegexOp::finalize_push_n:
            path.pos = LoopExit(p);
            continue;
        case RegexOp::on_failure_jump: {
            const int32_t t = Target(p);
            if (t < mUsed) mPending.push_back(Path{t, path.fold, path.posix});
            else mCanBeNull = 1;
            path.pos = p + 3;
            continue;
        }
        case RegexOp::succeed_n: {
            if (static_cast<int16_t>(RegexLoad16(mCode + p + 3)) <= 0) {
                const int32_t t = Target(p);
                if (t < mUsed) mPending.push_back(Path{t, path.fold, path.posix});
                else mCanBeNull = 1;
            }
            path.pos = p + 5;
            continue;
        }
        case RegexOp::try_next:
        case RegexOp::start_nowidth:
        case RegexOp::stop_nowidth:
        case RegexOp::start_memory:
        case RegexOp::stop_memory:
            path.pos = p + 3;
            continue;
        case RegexOp::set_number_at:
            path.pos = p + 5;
            continue;
        case RegexOp::anychar:
        case RegexOp::anychar_repeat:
            for (int32_t t = 0; t < 256; ++t)
                if (path.posix || Fold(path, static_cast<uint8_t>(t)) != '\n') mFirst[t] = true;
            if (op == RegexOp::anychar) return;
            path.pos = p + 1;
            continue;
        case RegexOp::charset:
        case RegexOp::charset_not:
            for (int32_t t = 0; t < 256; ++t)
                if (RegexClassMember(Fold(path, static_cast<uint8_t>(t)), mCode + p + 1) == (op == RegexOp::charset))
                    mFirst[t] = true;
            return;
        case RegexOp::casefold_on:
            mSawCaseFold = true;
            path.fold = true;
            path.pos = p + 1;
            continue;
        case RegexOp::casefold_off:
            path.fold = false;
            path.pos = p + 1;
            continue;
        case RegexOp::posix_on:
            path.posix = true;
            path.pos = p + 1;
            continue;
        case RegexOp::posix_off:
            path.posix = false;
            path.pos = p + 1;
            continue;
        case RegexOp::duplicate:
            // What a back reference begins with is not known here.
            for (bool& f : mFirst) f = true;
            mCanBeNull = 1;
            mDone = true;
            return;
        case RegexOp::wordchar:
        case RegexOp::notwordchar:
            for (int32_t t = 0; t < 256; ++t)
                if ((RegexSyntaxTable[t] != 0) == (op == RegexOp::wordchar)) mFirst[t] = true;
            return;
        default:
            // Ops that consume nothing and decide nothing here: the anchors,
            // the word tests, group marks, push_dummy_failure, pop_and_fail,
            // unused and codes above the last op.
            path.pos = p + 1;
            continue;
        }
    }
}

} // namespace

void RegexCompileFastmap(RegexPattern* pattern) {
    uint8_t* map = pattern->mFastmap;
    if (!map) return;
    RegexInitSyntaxTable();
    const uint8_t* table = RegexGetTranslateTable();
    const uint32_t before = pattern->mOptions;
    std::memset(map, 0, 256);
    pattern->mFastmapAccurate = 1;
    try {
        FastmapWalk walk(*pattern, table);
        walk.Run((before & kRegexIgnoreCase) != 0);
        if (walk.mSawCaseFold) pattern->mOptions |= kRegexCaseFoldSeen;
        const bool translates = (pattern->mOptions & (kRegexIgnoreCase | kRegexCaseFoldSeen)) && table;
        for (int32_t c = 0; c < 256; ++c)
            if (walk.mFirst[c]) map[translates ? table[c] : c] = 1;
        pattern->mCanBeNull = walk.mCanBeNull;
        // The compiler built the skip table untranslated; the search now
        // translates, so the table must be keyed the same way.
        const bool builtPlain = !(before & (kRegexIgnoreCase | kRegexCaseFoldSeen));
        if (translates && builtPlain && pattern->mMust && pattern->mMustSkip)
            RegexBuildSkipTable(pattern->mMustSkip, pattern->mMust + 1, pattern->mMust[0], table);
    } catch (const std::bad_alloc&) {
        // Without a map the search tries every position.
        pattern->mCanBeNull = 1;
    }
}
