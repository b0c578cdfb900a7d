// The backtracking matcher (RegexMatch.h).
//
// The failure stack is an array of 32-bit words holding failure points. A
// point saves, for each register r = 1..k (k being the highest register
// whose start is set at the push), its start, end and active flag; then five
// words: k, the code position to resume at, the text position, the matcher's
// flags, and the height of the count trail. Dummy points (no code position)
// mark places that later ops drop or look at; the failure routine discards
// them. The look-ahead's point is a dummy that keeps its text position and,
// in place of the flags, the base of the enclosing look-ahead's point: the
// open look-aheads form a chain through the stack, so a look-ahead finds its
// point at any stack depth.
//
// Every iteration of a loop begins with a point that names the loop's exit:
// the point of its on_failure_jump or succeed_n (resuming at the exit), or,
// for an iteration that must be made (the first of X+, those below the lower
// bound of X{n,m}), a dummy marked with the exit. The loop's end finds its
// iteration's point as the nearest one that names its exit, above whatever
// the body left on the stack (the points of alternatives inside it), so an
// iteration that consumed nothing is recognised, and only the iteration's
// own point is dropped.
//
// The counted loops keep their counts in the byte code. Every count written
// while failure points are live is first entered in the trail as (position,
// old value); resuming at a point puts back every count written since its
// push, so backtracking into an earlier iteration sees the counts it had.
#include "regex/RegexMatch.h"

#include <cstdlib>
#include <cstring>

#include "regex/RegexByteCode.h"

namespace {

RegexMatchLimits gLimits = kRegexDefaultMatchLimits;

// The five words at the top of every point, from its tail's start.
constexpr int32_t kTailWords = 5;
constexpr int32_t kTailK = 0;
constexpr int32_t kTailCode = 1;
constexpr int32_t kTailText = 2;
constexpr int32_t kTailFlags = 3;
constexpr int32_t kTailTrail = 4;

// Code positions of the kinds of dummy point. A dummy that begins a loop
// iteration which must be made holds kLoopEntryBase - exit.
constexpr int32_t kDummyPoint = -1;
constexpr int32_t kLookAheadPoint = -2;
constexpr int32_t kLoopEntryBase = -3;
// The text position of a point that has none.
constexpr int32_t kNoText = -1;

constexpr int32_t kFlagFold = 1;
constexpr int32_t kFlagPosix = 2;

// Room for this many points of the largest kind when a match begins.
constexpr int32_t kInitialPoints = 80;

} // namespace

bool RegexAllocRegisters(RegexRegisters* registers, int32_t n) {
    if (n < 0) n = 0;
    const int32_t m = n > 10 ? n : 10;
    if (registers->mCapacity < m || !registers->mStarts || !registers->mEnds) {
        const size_t bytes = static_cast<size_t>(m) * sizeof(int32_t);
        int32_t* starts = static_cast<int32_t*>(std::realloc(registers->mStarts, bytes));
        if (!starts) return false;
        registers->mStarts = starts;
        int32_t* ends = static_cast<int32_t*>(std::realloc(registers->mEnds, bytes));
        if (!ends) return false;
        registers->mEnds = ends;
        registers->mCapacity = m;
    }
    registers->mCount = n;
    for (int32_t i = 0; i < m; ++i) {
        registers->mStarts[i] = -1;
        registers->mEnds[i] = -1;
    }
    return true;
}

void RegexFreeRegisters(RegexRegisters* registers) {
    if (!registers) return;
    std::free(registers->mStarts);
    std::free(registers->mEnds);
    *registers = RegexRegisters{};
}

namespace {

inline bool ClassMember(uint8_t c, const uint8_t* classOperand) {
    const int32_t byte = c >> 3;
    return byte < classOperand[0] && ((classOperand[1 + byte] >> (c & 7)) & 1) != 0;
}

} // namespace

bool RegexClassMember(uint8_t c, const uint8_t* classOperand) { return ClassMember(c, classOperand); }

int32_t RegexFoldCompare(const uint8_t* a, const uint8_t* b, int32_t n) {
    const uint8_t* translate = RegexGetTranslateTable();
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t x = translate ? translate[a[i]] : a[i];
        const uint8_t y = translate ? translate[b[i]] : b[i];
        if (x != y) return 1;
    }
    return 0;
}

RegexMatchLimits RegexSetMatchLimits(RegexMatchLimits limits) {
    RegexMatchLimits previous = gLimits;
    gLimits = limits;
    return previous;
}

RegexMatcher::RegexMatcher()
    : mStack{mStackInline, 0, kInlineWords}, mTrail{mTrailInline, 0, kInlineWords / 4} {}

RegexMatcher::~RegexMatcher() {
    if (mStack.mData != mStackInline) std::free(mStack.mData);
    if (mTrail.mData != mTrailInline) std::free(mTrail.mData);
}

// Makes room for capacity words. Leaves the array as it was and returns
// false when the memory cannot be had.
bool RegexMatcher::Reserve(Words* words, int32_t capacity, int32_t* inlineArea) {
    if (capacity <= words->mCapacity) return true;
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(int32_t);
    int32_t* grown;
    if (words->mData == inlineArea) {
        grown = static_cast<int32_t*>(std::malloc(bytes));
        if (grown && words->mSize > 0)
            std::memcpy(grown, inlineArea, static_cast<size_t>(words->mSize) * sizeof(int32_t));
    } else {
        grown = static_cast<int32_t*>(std::realloc(words->mData, bytes));
    }
    if (!grown) return false;
    words->mData = grown;
    words->mCapacity = capacity;
    return true;
}

// One call of the matcher: the machine state and its operations.
class RegexMatcher::Run {
public:
    Run(RegexMatcher* owner, RegexPattern* pattern, const uint8_t* text, int32_t size)
        : mOwner(owner), mCode(pattern->mBuffer), mUsed(pattern->mUsed),
          mText(text), mSize(size), mTranslate(RegexGetTranslateTable()), mLimits(gLimits),
          mRegCount(pattern->mRegisterCount), mStart(pattern->mRegStart), mEnd(pattern->mRegEnd),
          mActive(pattern->mRegInfo) {
        // Without work arrays (an uncompiled record) no register can be used.
        if (!mStart || !mEnd || !mActive) mRegCount = 0;
        mFold = (pattern->mOptions & kRegexIgnoreCase) != 0;
    }

    int32_t Execute(int32_t pos, RegexRegisters* registers);

private:
    enum class Step : uint8_t { kGo, kFail, kError };

    bool Folding() const { return mFold && mTranslate; }
    uint8_t Fold(uint8_t c) const { return Folding() ? mTranslate[c] : c; }
    int32_t Flags() const { return (mFold ? kFlagFold : 0) | (mPosix ? kFlagPosix : 0); }

    // The jump target of the op at p, or -1 when it lies outside the code.
    int32_t Target(int32_t p) const {
        const int32_t t = RegexJumpTarget(mCode, p);
        return t >= 0 && t <= mUsed ? t : -1;
    }
    int32_t Count(int32_t at) const { return static_cast<int16_t>(RegexLoad16(mCode + at)); }

    // Stack.
    int32_t* Stack() { return mOwner->mStack.mData; }
    int32_t& StackSize() { return mOwner->mStack.mSize; }
    bool Room(int32_t words);
    bool Push(int32_t codePos, int32_t textPos, bool withRegisters, int32_t flags);
    bool PushPoint(int32_t codePos, int32_t textPos) { return Push(codePos, textPos, true, Flags()); }
    bool PushDummy() { return Push(kDummyPoint, kNoText, false, 0); }
    bool PushLoopEntry(int32_t exit) {
        return Push(exit >= 0 ? kLoopEntryBase - exit : kDummyPoint, kNoText, false, 0);
    }
    bool PushLookAhead(int32_t textPos);
    int32_t TopBase() { return StackSize() - kTailWords - 3 * Stack()[StackSize() - kTailWords + kTailK]; }
    int32_t TopText() { return Stack()[StackSize() - kTailWords + kTailText]; }
    int32_t TopCode() { return Stack()[StackSize() - kTailWords + kTailCode]; }
    void Shrink(int32_t size);
    void DropTop() {
        if (StackSize() > 0) Shrink(TopBase());
    }

    // Loop counts.
    bool SetCount(int32_t at, int32_t value);
    void UnwindTrail(int32_t height);

    // Loops.
    int32_t LoopExit(int32_t loopStart) const;
    int32_t FindIteration(int32_t exit);  // the tail of the iteration's point, or -1
    bool EmptyIteration(int32_t exit, int32_t* mark);
    bool IsTop(int32_t tail) { return tail >= 0 && tail == StackSize() - kTailWords; }

    // Ops with decisions.
    Step JumpRule(int32_t target, int32_t offset);
    bool FinalizeLoop(int32_t p);
    uint8_t ResolveLoopEnd(int32_t p);
    int32_t SkipGroupEnds(int32_t q) const;
    bool FirstBytes(int32_t at, bool (&set)[256]) const;

    // True when the path from `at` fails at the current text position in its
    // first consuming op, before it changes anything a failure point keeps
    // (group starts and ends before that op are restored by the point).
    bool FailsAtOnce(int32_t at) const;

    // Greedy loops over one byte that no longer backtrack.
    bool FinalizedByteLoop(int32_t loop, int32_t exit) const;
    bool ByteMatches(int32_t op, uint8_t c) const;

    // Word characters.
    bool WordAt(int32_t d) const { return d < mSize && RegexSyntaxTable[mText[d]] != 0; }
    bool WordBefore(int32_t d) const {
        return d > 0 && (mText[d - 1] >= 0x80 || RegexSyntaxTable[mText[d - 1]] != 0);
    }

    // The failure routine: resumes at the most recent live point. kGo with
    // mP and mD set, kFail with the stack empty, kError past a limit.
    Step Backtrack();

    void ResetRegisters();
    int32_t Succeed(int32_t pos, RegexRegisters* registers);

    RegexMatcher* mOwner;
    uint8_t* mCode;
    int32_t mUsed;
    const uint8_t* mText;
    int32_t mSize;
    const uint8_t* mTranslate;
    RegexMatchLimits mLimits;
    int32_t mRegCount;
    int32_t* mStart;
    int32_t* mEnd;
    uint32_t* mActive;

    int32_t mP = 0;
    int32_t mD = 0;
    bool mFold = false;
    bool mPosix = false;
    int32_t mRegTop = 0;     // highest register whose start is set
    int32_t mTopLook = -1;   // base of the innermost open look-ahead's point
    int64_t mSteps = 0;
};

bool RegexMatcher::Run::Room(int32_t words) {
    Words& stack = mOwner->mStack;
    const int64_t need = int64_t{stack.mSize} + words;
    if (need + mOwner->mTrail.mSize > mLimits.mMaxStackWords) return false;
    if (need <= stack.mCapacity) return true;
    int64_t capacity = int64_t{stack.mCapacity} * 2;
    if (capacity < need) capacity = need;
    if (capacity > mLimits.mMaxStackWords) capacity = mLimits.mMaxStackWords;
    return mOwner->Reserve(&stack, static_cast<int32_t>(capacity), mOwner->mStackInline);
}

bool RegexMatcher::Run::Push(int32_t codePos, int32_t textPos, bool withRegisters, int32_t flags) {
    const int32_t k = withRegisters ? mRegTop : 0;
    if (!Room(3 * k + kTailWords)) return false;
    int32_t* w = Stack() + StackSize();
    for (int32_t r = 1; r <= k; ++r) {
        *w++ = mStart[r];
        *w++ = mEnd[r];
        *w++ = static_cast<int32_t>(mActive[r]);
    }
    w[kTailK] = k;
    w[kTailCode] = codePos;
    w[kTailText] = textPos;
    w[kTailFlags] = flags;
    w[kTailTrail] = mOwner->mTrail.mSize;
    StackSize() += 3 * k + kTailWords;
    return true;
}

bool RegexMatcher::Run::PushLookAhead(int32_t textPos) {
    const int32_t base = StackSize();
    if (!Push(kLookAheadPoint, textPos, false, mTopLook)) return false;
    mTopLook = base;
    return true;
}

// Cuts the stack to size words; look-aheads whose point went with it are
// no longer open.
void RegexMatcher::Run::Shrink(int32_t size) {
    StackSize() = size;
    while (mTopLook >= size) mTopLook = Stack()[mTopLook + kTailFlags];
}

bool RegexMatcher::Run::SetCount(int32_t at, int32_t value) {
    if (at < 0 || at + 2 > mUsed) return true;
    if (StackSize() > 0) {
        Words& trail = mOwner->mTrail;
        if (int64_t{StackSize()} + trail.mSize + 2 > mLimits.mMaxStackWords) return false;
        if (trail.mSize + 2 > trail.mCapacity) {
            int64_t capacity = int64_t{trail.mCapacity} * 2;
            if (capacity > mLimits.mMaxStackWords) capacity = mLimits.mMaxStackWords;
            if (!mOwner->Reserve(&trail, static_cast<int32_t>(capacity), mOwner->mTrailInline))
                return false;
        }
        trail.mData[trail.mSize] = at;
        trail.mData[trail.mSize + 1] = RegexLoad16(mCode + at);
        trail.mSize += 2;
    }
    RegexStore16(mCode + at, static_cast<uint16_t>(value));
    return true;
}

void RegexMatcher::Run::UnwindTrail(int32_t height) {
    Words& trail = mOwner->mTrail;
    while (trail.mSize > height) {
        trail.mSize -= 2;
        RegexStore16(mCode + trail.mData[trail.mSize], static_cast<uint16_t>(trail.mData[trail.mSize + 1]));
    }
}

// The exit of the loop that starts with the on_failure_jump or succeed_n at
// loopStart, or -1 when no loop starts there.
int32_t RegexMatcher::Run::LoopExit(int32_t loopStart) const {
    if (loopStart < 0 || loopStart + 3 > mUsed) return -1;
    const uint8_t op = mCode[loopStart];
    if (op != RegexOp::on_failure_jump && op != RegexOp::succeed_n) return -1;
    return Target(loopStart);
}

// The tail (index of its last five words) of the nearest point that begins
// an iteration of the loop with this exit, or -1.
int32_t RegexMatcher::Run::FindIteration(int32_t exit) {
    const int32_t* words = Stack();
    const int32_t entry = kLoopEntryBase - exit;
    for (int32_t top = StackSize(); top > 0;) {
        const int32_t tail = top - kTailWords;
        const int32_t code = words[tail + kTailCode];
        if (code == exit || code == entry) return tail;
        top = tail - 3 * words[tail + kTailK];
        ++mSteps;
    }
    return -1;
}

// True when the current iteration of the loop with this exit began at the
// current text position (an iteration that must be made never counts as
// empty). *mark receives the tail of the iteration's point, or -1.
bool RegexMatcher::Run::EmptyIteration(int32_t exit, int32_t* mark) {
    *mark = FindIteration(exit);
    if (*mark < 0) return false;
    const int32_t* tail = Stack() + *mark;
    return tail[kTailCode] == exit && tail[kTailText] == mD;
}

// A backward jump that would repeat an iteration which consumed nothing
// fails; every other jump goes to its target.
RegexMatcher::Run::Step RegexMatcher::Run::JumpRule(int32_t target, int32_t offset) {
    if (target < 0) return Step::kFail;
    if (offset < 0) {
        const int32_t exit = LoopExit(target);
        int32_t mark;
        if (exit >= 0 ? EmptyIteration(exit, &mark) : (StackSize() > 0 && TopText() == mD)) return Step::kFail;
    }
    mP = target;
    return Step::kGo;
}

// Past the group ends that follow a loop: stop_memory, start_memory and
// stop_paren do nothing a loop's exit depends on.
int32_t RegexMatcher::Run::SkipGroupEnds(int32_t q) const {
    while (q < mUsed) {
        const uint8_t op = mCode[q];
        if ((op == RegexOp::stop_memory || op == RegexOp::start_memory) && q + 3 <= mUsed) q += 3;
        else if (op == RegexOp::stop_paren) q += 1;
        else break;
    }
    return q;
}

// The text bytes with which the op at `at` can begin (under the current
// folding flag); false when it is not an op whose first byte is known.
bool RegexMatcher::Run::FirstBytes(int32_t at, bool (&set)[256]) const {
    const uint8_t op = mCode[at];
    if (op == RegexOp::endline) {
        for (int32_t t = 0; t < 256; ++t) set[t] = t == '\n';
        return true;
    }
    if (op == RegexOp::exactn) {
        const int32_t n = mCode[at + 1];
        if (n == 0) return false;
        uint8_t b = mCode[at + 2];
        bool exact = !Folding();
        if (b == kRegexEscapeMarker && n >= 2) {
            b = mCode[at + 3];
            exact = true;
        }
        for (int32_t t = 0; t < 256; ++t) set[t] = (exact ? static_cast<uint8_t>(t) : mTranslate[t]) == b;
        return true;
    }
    if (op == RegexOp::charset || op == RegexOp::charset_not) {
        for (int32_t t = 0; t < 256; ++t)
            set[t] = RegexClassMember(Fold(static_cast<uint8_t>(t)), mCode + at + 1) != (op == RegexOp::charset_not);
        return true;
    }
    return false;
}

// True when the greedy loop whose loop-back op is at p never needs to give
// back an iteration: nothing follows it, or what follows (a literal, a class
// or the end of a line) cannot begin with a byte that begins the loop's body
// (a literal or a class), so only the longest run can go on.
bool RegexMatcher::Run::FinalizeLoop(int32_t p) {
    int32_t next = SkipGroupEnds(p + 3);
    if (next >= mUsed) return true;
    // X+ begins with a jump into its first X.
    if (mCode[next] == RegexOp::dummy_failure_jump && next + 3 <= mUsed) next = Target(next);
    if (next < 0 || next >= mUsed) return false;
    const int32_t loop = Target(p);
    if (loop < 0 || loop + 3 >= mUsed || mCode[loop] != RegexOp::on_failure_jump) return false;
    bool after[256];
    bool body[256];
    if (!FirstBytes(next, after) || !FirstBytes(loop + 3, body)) return false;
    for (int32_t t = 0; t < 256; ++t)
        if (after[t] && body[t]) return false;
    return true;
}

bool RegexMatcher::Run::FailsAtOnce(int32_t at) const {
    // Group starts and ends only record positions, which a failure point
    // restores.
    while (at < mUsed) {
        const uint8_t op = mCode[at];
        if ((op == RegexOp::start_memory || op == RegexOp::stop_memory) && at + 3 <= mUsed) at += 3;
        else if (op == RegexOp::start_paren || op == RegexOp::stop_paren) at += 1;
        else break;
    }
    if (at >= mUsed) return false;
    const int32_t d = mD;
    switch (mCode[at]) {
    case RegexOp::exactn: {
        // The whole run: it fails without taking anything when any of its
        // bytes differs, compared as the op compares them.
        if (at + 2 > mUsed) return false;
        const uint8_t* lit = mCode + at + 2;
        const uint8_t* const end = lit + mCode[at + 1];
        if (lit == end || at + 2 + mCode[at + 1] > mUsed) return false;
        const bool folding = Folding();
        for (int32_t t = d; lit < end; ++t) {
            uint8_t b = *lit++;
            bool exact = !folding;
            if (b == kRegexEscapeMarker && lit < end) {
                b = *lit++;
                exact = true;
            }
            if (t >= mSize || (exact ? mText[t] : mTranslate[mText[t]]) != b) return true;
        }
        return false;
    }
    case RegexOp::charset:
    case RegexOp::charset_not:
        if (at + 1 >= mUsed || at + 4 + mCode[at + 1] > mUsed) return false;
        return d >= mSize || ClassMember(Fold(mText[d]), mCode + at + 1) != (mCode[at] == RegexOp::charset);
    case RegexOp::anychar:
        return d >= mSize || (Fold(mText[d]) == '\n' && !mPosix);
    default:
        return false;
    }
}

// True when the on_failure_jump at loop begins a loop whose body is one op
// that takes one byte, closed by a finalize_jump back to it.
bool RegexMatcher::Run::FinalizedByteLoop(int32_t loop, int32_t exit) const {
    const int32_t end = exit - 3;
    const int32_t body = loop + 3;
    if (end <= body || mCode[end] != RegexOp::finalize_jump || RegexJumpTarget(mCode, end) != loop) return false;
    const uint8_t op = mCode[body];
    const int32_t length = end - body;
    switch (op) {
    case RegexOp::exactn:
        return (length == 3 && mCode[body + 1] == 1) ||
               (length == 4 && mCode[body + 1] == 2 && mCode[body + 2] == kRegexEscapeMarker);
    case RegexOp::charset:
    case RegexOp::charset_not:
        return length == 4 + mCode[body + 1];
    case RegexOp::wordchar:
    case RegexOp::notwordchar:
        return length == 1;
    default:
        return false;
    }
}

// True when the one-byte op at `op` (as FinalizedByteLoop accepts) takes c.
bool RegexMatcher::Run::ByteMatches(int32_t op, uint8_t c) const {
    switch (mCode[op]) {
    case RegexOp::exactn:
        if (mCode[op + 1] == 2) return c == mCode[op + 3];
        return Fold(c) == mCode[op + 2];
    case RegexOp::charset:
        return ClassMember(Fold(c), mCode + op + 1);
    case RegexOp::charset_not:
        return !ClassMember(Fold(c), mCode + op + 1);
    case RegexOp::wordchar:
        return RegexSyntaxTable[c] != 0;
    case RegexOp::notwordchar:
        return RegexSyntaxTable[c] == 0;
    default:
        return false;
    }
}

// Rewrites the maybe_finalize_jump at p for good and returns what it became.
uint8_t RegexMatcher::Run::ResolveLoopEnd(int32_t p) {
    const uint8_t op = FinalizeLoop(p) ? RegexOp::finalize_jump : RegexOp::jump;
    mCode[p] = op;
    return op;
}

RegexMatcher::Run::Step RegexMatcher::Run::Backtrack() {
    while (StackSize() > 0) {
        if (++mSteps > mLimits.mMaxSteps) return Step::kError;
        int32_t* tail = Stack() + StackSize() - kTailWords;
        const int32_t k = tail[kTailK];
        const int32_t code = tail[kTailCode];
        const int32_t textPos = tail[kTailText];
        const int32_t flags = tail[kTailFlags];
        const int32_t trail = tail[kTailTrail];
        const int32_t base = StackSize() - kTailWords - 3 * k;
        Shrink(base);
        if (code < 0) continue;
        for (int32_t r = k + 1; r <= mRegTop && r < mRegCount; ++r) {
            mStart[r] = -1;
            mEnd[r] = -1;
            mActive[r] = 0;
        }
        const int32_t* w = Stack() + base;
        for (int32_t r = 1; r <= k; ++r) {
            mStart[r] = *w++;
            mEnd[r] = *w++;
            mActive[r] = static_cast<uint32_t>(*w++);
        }
        mRegTop = k;
        UnwindTrail(trail);
        mFold = (flags & kFlagFold) != 0;
        mPosix = (flags & kFlagPosix) != 0;
        mP = code;
        mD = textPos;
        // A point may resume at the loop end of an enclosing loop (where an
        // inner loop ends): that loop goes on from here, or stops if its
        // iteration took nothing.
        return Step::kGo;
    }
    return Step::kFail;
}

void RegexMatcher::Run::ResetRegisters() {
    for (int32_t r = 0; r < mRegCount; ++r) {
        mStart[r] = -1;
        mEnd[r] = -1;
        mActive[r] = 0;
    }
}

int32_t RegexMatcher::Run::Succeed(int32_t pos, RegexRegisters* registers) {
    if (registers) {
        registers->mStarts[0] = pos;
        registers->mEnds[0] = mD;
        for (int32_t r = 1; r < mRegCount; ++r) {
            const bool unset = mEnd[r] < 0;
            registers->mStarts[r] = unset ? -1 : mStart[r];
            registers->mEnds[r] = unset ? -1 : mEnd[r];
        }
    }
    return mD - pos;
}

int32_t RegexMatcher::Run::Execute(int32_t pos, RegexRegisters* registers) {
    if (registers && !RegexAllocRegisters(registers, mRegCount > 1 ? mRegCount : 1))
        return kRegexMatchTooComplex;
    ResetRegisters();
    StackSize() = 0;
    mOwner->mTrail.mSize = 0;
    {
        const int32_t largest = 3 * (mRegCount > 0 ? mRegCount : 1) + 3;
        const int64_t initial = int64_t{largest} * kInitialPoints;
        const int32_t room = static_cast<int32_t>(initial < mLimits.mMaxStackWords ? initial : mLimits.mMaxStackWords);
        if (!mOwner->Reserve(&mOwner->mStack, room, mOwner->mStackInline))
            return kRegexMatchTooComplex;
    }
    mP = 0;
    mD = pos;

    const uint8_t* const text = mText;
    const int32_t size = mSize;
    for (;;) {
        Step step = Step::kGo;
        if (mP >= mUsed) return Succeed(pos, registers);
        if (++mSteps > mLimits.mMaxSteps) return kRegexMatchTooComplex;
        const int32_t p = mP;
        const uint8_t op = mCode[p];
        switch (op) {
        case RegexOp::exactn: {
            const uint8_t* lit = mCode + p + 2;
            const uint8_t* const end = lit + mCode[p + 1];
            const bool folding = Folding();
            int32_t d = mD;
            while (lit < end) {
                uint8_t b = *lit++;
                bool exact = !folding;
                if (b == kRegexEscapeMarker && lit < end) {
                    b = *lit++;
                    exact = true;
                }
                if (d >= size || (exact ? text[d] : mTranslate[text[d]]) != b) {
                    step = Step::kFail;
                    break;
                }
                ++d;
            }
            if (step == Step::kGo) {
                mD = d;
                mP = p + 2 + mCode[p + 1];
            }
            break;
        }
        case RegexOp::begline:
            if (size == 0 || mD == 0 || (text[mD - 1] == '\n' && mD != size)) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::endline:
            if (mD == size ? (size == 0 || text[size - 1] != '\n') : text[mD] == '\n') ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::begbuf:
            if (mD == 0) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::endbuf:
            if (mD == size) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::endbuf2:
            if (mD == size ? (size == 0 || text[size - 1] != '\n') : (text[mD] == '\n' && mD + 1 == size)) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::jump:
        case RegexOp::jump_past_alt:
            step = JumpRule(Target(p), RegexLoadOffset(mCode + p + 1));
            break;
        case RegexOp::on_failure_jump: {
            const int32_t t = Target(p);
            if (t < 0) {
                step = Step::kFail;
            } else if (FailsAtOnce(p + 3)) {
                // The path after the op fails at its first character, before
                // it changes anything the point would restore: go where the
                // point would resume, without pushing it.
                mP = t;
            } else if (FinalizedByteLoop(p, t)) {
                // The loop never gives back an iteration and each one takes
                // a byte: take the longest run at once.
                const int32_t body = p + 3;
                while (mD < size && ByteMatches(body, text[mD])) {
                    ++mD;
                    if (++mSteps > mLimits.mMaxSteps) {
                        step = Step::kError;
                        break;
                    }
                }
                mP = t;
            } else if (!PushPoint(t, mD)) {
                step = Step::kError;
            } else {
                mP = p + 3;
            }
            break;
        }
        case RegexOp::finalize_jump: {
            const int32_t t = Target(p);
            const int32_t exit = LoopExit(t);
            int32_t mark = -1;
            if (exit < 0) {
                step = Step::kFail;
            } else if (EmptyIteration(exit, &mark)) {
                // The iteration consumed nothing: leave the loop where its
                // point would have resumed.
                if (IsTop(mark)) DropTop();
                mP = exit;
            } else {
                // Only the longest run can go on: the iteration's point is
                // not wanted, and the next iteration begins.
                DropTop();
                mP = t;
            }
            break;
        }
        case RegexOp::maybe_finalize_jump:
            ResolveLoopEnd(p);
            break;
        case RegexOp::dummy_failure_jump: {
            // X+ is dummy_failure_jump to X, then the loop X*: the dummy
            // begins the first iteration, which must be made.
            const int32_t t = Target(p);
            const int32_t exit = t == p + 6 ? LoopExit(p + 3) : -1;
            if (!PushLoopEntry(exit)) step = Step::kError;
            else step = JumpRule(t, RegexLoadOffset(mCode + p + 1));
            break;
        }
        case RegexOp::push_dummy_failure: {
            // The dummy evens out the stack for a loop end that drops the
            // top point. Before a plain loop-back jump it is not wanted: it
            // would hide an iteration that consumed nothing.
            const int32_t q = SkipGroupEnds(p + 1);
            uint8_t next = q < mUsed ? mCode[q] : uint8_t{RegexOp::unused};
            if (next == RegexOp::maybe_finalize_jump && q + 3 <= mUsed) next = ResolveLoopEnd(q);
            if (next == RegexOp::jump) mCode[p] = RegexOp::unused;
            else if (!PushDummy()) step = Step::kError;
            ++mP;
            break;
        }
        case RegexOp::succeed_n: {
            const int32_t count = Count(p + 3);
            if (count > 0) {
                if (!SetCount(p + 3, count - 1) || !PushLoopEntry(Target(p))) step = Step::kError;
            } else {
                const int32_t t = Target(p);
                if (t < 0) step = Step::kFail;
                else if (!PushPoint(t, mD)) step = Step::kError;
            }
            mP = p + 5;
            break;
        }
        case RegexOp::jump_n: {
            const int32_t count = Count(p + 3);
            if (count > 0) {
                if (!SetCount(p + 3, count - 1)) step = Step::kError;
                else step = JumpRule(Target(p), RegexLoadOffset(mCode + p + 1));
            } else {
                mP = p + 5;
            }
            break;
        }
        case RegexOp::try_next: {
            const int32_t t = Target(p);
            if (t < 0) step = Step::kFail;
            else if (t < mUsed && !PushPoint(p + 3, mD)) step = Step::kError;
            else mP = t;
            break;
        }
        case RegexOp::finalize_push: {
            // The end of a lazy iteration: the iteration's point (leaving the
            // loop before it) leads where the search has already failed, so
            // it is dropped; a point to try one more iteration replaces it,
            // and what follows the loop is tried first.
            const int32_t t = Target(p);
            const int32_t exit = LoopExit(t);
            int32_t mark = -1;
            const bool empty = exit >= 0 && EmptyIteration(exit, &mark);
            if (IsTop(mark)) DropTop();
            if (t < 0 || exit < 0 || (RegexLoadOffset(mCode + p + 1) < 0 && empty)) step = Step::kFail;
            else if (!PushPoint(t, mD)) step = Step::kError;
            else mP = p + 3;
            break;
        }
        case RegexOp::finalize_push_n: {
            const int32_t count = Count(p + 3);
            if (count <= 0) {
                mP = p + 5;
                break;
            }
            const int32_t t = Target(p);
            if (t < 0 || t + 5 > mUsed) {
                step = Step::kFail;
                break;
            }
            if (!SetCount(p + 3, count - 1)) {
                step = Step::kError;
            } else if (Count(t + 3) < 1) {
                // As finalize_push, once the lower bound is reached.
                const int32_t exit = LoopExit(t);
                if (exit >= 0 && IsTop(FindIteration(exit))) DropTop();
                if (!PushPoint(t, mD)) step = Step::kError;
                else mP = p + 5;
            } else {
                step = JumpRule(t, RegexLoadOffset(mCode + p + 1));
            }
            break;
        }
        case RegexOp::set_number_at: {
            const int32_t t = Target(p);
            if (t < 0) step = Step::kFail;
            else if (!SetCount(t, RegexLoad16(mCode + p + 3))) step = Step::kError;
            else mP = p + 5;
            break;
        }
        case RegexOp::anychar:
            if (mD >= size || (Fold(text[mD]) == '\n' && !mPosix)) {
                step = Step::kFail;
            } else {
                ++mD;
                ++mP;
            }
            break;
        case RegexOp::anychar_repeat:
            // One point per character: later failures give the run back a
            // byte at a time.
            mP = p + 1;
            for (;;) {
                if (!PushPoint(mP, mD)) {
                    step = Step::kError;
                    break;
                }
                if (mD >= size || (Fold(text[mD]) == '\n' && !mPosix)) {
                    step = Step::kFail;
                    break;
                }
                ++mD;
                if (++mSteps > mLimits.mMaxSteps) {
                    step = Step::kError;
                    break;
                }
            }
            break;
        case RegexOp::charset:
        case RegexOp::charset_not:
            if (mD < size && ClassMember(Fold(text[mD]), mCode + p + 1) == (op == RegexOp::charset)) {
                ++mD;
                mP = p + 4 + mCode[p + 1];
            } else {
                step = Step::kFail;
            }
            break;
        case RegexOp::start_memory: {
            const int32_t r = mCode[p + 1];
            if (r > 0 && r < mRegCount) {
                mStart[r] = mD;
                mActive[r] = 1;
                if (r > mRegTop) mRegTop = r;
            }
            mP = p + 3;
            break;
        }
        case RegexOp::stop_memory: {
            const int32_t r = mCode[p + 1];
            if (r > 0 && r < mRegCount) {
                mEnd[r] = mD;
                mActive[r] = 0;
            }
            mP = p + 3;
            break;
        }
        case RegexOp::casefold_on:
            mFold = true;
            ++mP;
            break;
        case RegexOp::casefold_off:
            mFold = false;
            ++mP;
            break;
        case RegexOp::posix_on:
            mPosix = true;
            ++mP;
            break;
        case RegexOp::posix_off:
            mPosix = false;
            ++mP;
            break;
        case RegexOp::start_nowidth:
            if (!PushLookAhead(mD)) step = Step::kError;
            else mP = p + 3;
            break;
        case RegexOp::stop_nowidth:
            if (mTopLook < 0) {
                step = Step::kFail;
            } else {
                mD = Stack()[mTopLook + kTailText];
                Shrink(mTopLook);
                mP = p + 3;
            }
            break;
        case RegexOp::pop_and_fail:
            if (mTopLook >= 0) Shrink(mTopLook);
            step = Step::kFail;
            break;
        case RegexOp::duplicate: {
            const int32_t r = mCode[p + 1];
            mP = p + 2;
            if (r <= 0 || r >= mRegCount || mActive[r] || mStart[r] < 0 || mEnd[r] < mStart[r]) break;
            const int32_t length = mEnd[r] - mStart[r];
            if (length == 0) break;
            if (size - mD < length) {
                step = Step::kFail;
            } else if (Folding() ? RegexFoldCompare(text + mStart[r], text + mD, length) != 0
                                 : std::memcmp(text + mStart[r], text + mD, static_cast<size_t>(length)) != 0) {
                step = Step::kFail;
            } else {
                mD += length;
            }
            break;
        }
        case RegexOp::wordchar:
        case RegexOp::notwordchar:
            if (mD < size && WordAt(mD) == (op == RegexOp::wordchar)) {
                ++mD;
                ++mP;
            } else {
                step = Step::kFail;
            }
            break;
        case RegexOp::wordbeg:
            if (WordAt(mD) && !WordBefore(mD)) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::wordend:
            if (WordBefore(mD) && !WordAt(mD)) ++mP;
            else step = Step::kFail;
            break;
        case RegexOp::wordbound:
        case RegexOp::notwordbound: {
            const bool bound = mD == 0 ? WordAt(mD) : WordBefore(mD) != WordAt(mD);
            if (bound == (op == RegexOp::wordbound)) ++mP;
            else step = Step::kFail;
            break;
        }
        default:
            // unused, start_paren, stop_paren and codes above the last op.
            ++mP;
            break;
        }
        if (step == Step::kGo) continue;
        if (step == Step::kFail) step = Backtrack();
        if (step == Step::kFail) return kRegexNoMatch;
        if (step == Step::kError) return kRegexMatchTooComplex;
    }
}

int32_t RegexMatcher::Match(RegexPattern* pattern, const uint8_t* text, int32_t size, int32_t pos,
                            RegexRegisters* registers) {
    if (!pattern || size < 0 || pos < 0 || pos > size || (!text && size > 0)) return kRegexNoMatch;
    Run run(this, pattern, text, size);
    return run.Execute(pos, registers);
}

int32_t RegexMatch(RegexPattern* pattern, const char* text, int32_t size, int32_t pos,
                   RegexRegisters* registers) {
    RegexMatcher matcher;
    return matcher.Match(pattern, reinterpret_cast<const uint8_t*>(text), size, pos, registers);
}
