// The pattern compiler: pattern text to byte code (RegexByteCode.h).
//
// One pass over the pattern. Quantifiers, alternation and intervals wrap the
// code already written for their atom by inserting ops in front of it, so the
// compiler keeps positions (offsets into the code buffer, which may move when
// it grows), never pointers. Every jump offset is checked to fit in its
// 16 signed bits; a pattern whose code would need a longer jump, or more than
// kRegexMaxCode bytes, is "regular expression too big".
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "regex/RegexByteCode.h"
#include "regex/RegexCharClass.h"
#include "regex/RegexPattern.h"

namespace {

const char kErrInlineOption[] = "undefined (?...) inline option";
const char kErrSequence[] = "undefined (?...) sequence";
const char kErrUnmatchedClose[] = "unmatched )";
const char kErrUnmatchedOpen[] = "unmatched (";
const char kErrBigQuantifier[] = "too big quantifier in {,}";
const char kErrBounds[] = "can't do {n,m} with n > m";
const char kErrInvalid[] = "invalid regular expression";
const char kErrPremature[] = "premature end of regular expression";
const char kErrTooBig[] = "regular expression too big";
const char kErrMemory[] = "memory exhausted";
const char kErrNested[] = "nested *?+ in regexp";

// Options while compiling: the caller's ignore-case bit, and the extended and
// posix bits that inline options set. Only the first reaches mOptions.
constexpr uint32_t kOptFold = kRegexIgnoreCase;
constexpr uint32_t kOptExtended = 0x02;
constexpr uint32_t kOptPosix = 0x04;

// The largest interval bound, and what an unbounded one becomes.
constexpr int32_t kMaxBound = 254;
constexpr int32_t kUnboundedBound = 255;
// Digit runs saturate here, well above every bound and register number.
constexpr uint32_t kDigitSaturation = 100000;
// The longest run a literal may join.
constexpr uint8_t kMaxRunToJoin = 127;

struct CompileError {
    const char* text;
};

enum class GroupKind : uint8_t { kCapture, kNonCapture, kLookAhead, kNegativeLookAhead };

// One open group. The fields after `kind` save the enclosing alternative's
// state, restored at the group's ')'.
struct OpenGroup {
    GroupKind kind;
    int32_t codeStart;     // where the group's code begins (its first op)
    int32_t fixupAlt;      // the enclosing alternative's pending placeholder, or -1
    int32_t begalt;        // the enclosing alternative's start
    uint32_t altOptions;   // options in effect at the enclosing alternative's start
    uint32_t options;      // options in effect after the group
    int32_t regnum;        // capture groups: the register
    int32_t lookStart;     // look-aheads: the start_nowidth
    int32_t lookFailJump;  // negative look-aheads: the on_failure_jump
};

// A 256-bit class table.
struct ClassBits {
    uint8_t bytes[32] = {};
    void Set(uint8_t c) { bytes[c >> 3] = static_cast<uint8_t>(bytes[c >> 3] | (1u << (c & 7))); }
    bool Has(uint8_t c) const { return (bytes[c >> 3] >> (c & 7)) & 1u; }
    void SetRange(uint8_t from, uint8_t to) {
        for (int32_t c = from; c <= to; ++c) Set(static_cast<uint8_t>(c));
    }
};

bool IsExtendedSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsJumpForLineLoop(uint8_t op) {
    switch (op) {
    case RegexOp::jump:
    case RegexOp::jump_past_alt:
    case RegexOp::finalize_jump:
    case RegexOp::maybe_finalize_jump:
    case RegexOp::dummy_failure_jump:
    case RegexOp::jump_n:
        return true;
    default:
        return false;
    }
}

class Compiler {
public:
    Compiler(RegexPattern* record, const uint8_t* pattern, uint32_t length)
        : mRecord(record), mPat(pattern), mLen(length), mTranslate(RegexGetTranslateTable()),
          mOptions(record->mOptions & kOptFold), mAltOptions(mOptions) {}

    // Compiles the whole pattern; throws CompileError.
    void Run();

private:
    // Output.
    uint8_t* Code() { return mRecord->mBuffer; }
    void Need(int32_t n);
    void Op(uint8_t op);
    void OpWithByte(uint8_t op, uint8_t operand);
    void StoreJumpAt(int32_t from, uint8_t op, int32_t to);
    void InsertJump(uint8_t op, int32_t from, int32_t to);
    void EmitClass(uint8_t op, const ClassBits& members);
    void EmitOptionChange(uint32_t from, uint32_t to);

    // Input.
    bool AtEnd() const { return mPos >= mLen; }
    uint32_t Remaining() const { return mLen - mPos; }
    int32_t Clamp(int32_t n) const { return Remaining() < static_cast<uint32_t>(n) ? static_cast<int32_t>(Remaining()) : n; }
    bool Folding() const { return (mOptions & kOptFold) && mTranslate; }
    uint8_t Fold(uint8_t c) const { return Folding() ? mTranslate[c] : c; }
    uint32_t SkipExtendedSpace(uint32_t p) const;
    bool NextIsRepeatChar() const;
    uint32_t ReadDecimal(uint32_t* p) const;
    uint8_t ReadOctalEscape();

    // Pattern elements.
    void Literal(uint8_t c, bool escaped);
    void Escape();
    void CharClass();
    bool ClassEscape(ClassBits* members, uint8_t* c);
    void Open();
    bool InlineOptions();
    void Close();
    void Alternate();
    void Quantifier(uint8_t c);
    void Repeat(bool zeroOk, bool manyOk, bool greedy);
    bool Interval();
    bool RepeatInPlace(int32_t n);
    void CountedLoop(int32_t lower, int32_t upper, bool greedy);
    void Finish();

    RegexPattern* mRecord;
    const uint8_t* mPat;
    uint32_t mLen;
    uint32_t mPos = 0;
    const uint8_t* mTranslate;

    int32_t mB = 0;              // output position
    int32_t mLaststart = -1;     // start of the last complete atom, or -1
    int32_t mPendingExact = -1;  // the current literal run, or -1
    int32_t mBegalt = 0;         // start of the current alternative
    int32_t mFixupAlt = -1;      // pending alternative placeholder, or -1
    int32_t mRegnum = 1;         // next register
    uint32_t mOptions;           // current options
    uint32_t mAltOptions;        // options at the current alternative's start
    std::vector<OpenGroup> mGroups;
};

void Compiler::Need(int32_t n) {
    int64_t want = int64_t{mB} + n;
    if (want > kRegexMaxCode) throw CompileError{kErrTooBig};
    if (mRecord->mBuffer && want <= mRecord->mAllocated) return;
    int64_t size = (mRecord->mBuffer && mRecord->mAllocated > 0) ? mRecord->mAllocated : 28;
    while (size < want) size *= 2;
    if (size > kRegexMaxCode) size = kRegexMaxCode;
    void* grown = std::realloc(mRecord->mBuffer, static_cast<size_t>(size));
    if (!grown) throw CompileError{kErrMemory};
    mRecord->mBuffer = static_cast<uint8_t*>(grown);
    mRecord->mAllocated = static_cast<int32_t>(size);
}

void Compiler::Op(uint8_t op) {
    Need(1);
    Code()[mB++] = op;
}

void Compiler::OpWithByte(uint8_t op, uint8_t operand) {
    Need(2);
    Code()[mB] = op;
    Code()[mB + 1] = operand;
    mB += 2;
}

void Compiler::StoreJumpAt(int32_t from, uint8_t op, int32_t to) {
    if (!RegexStoreJump(Code(), from, op, to)) throw CompileError{kErrTooBig};
}

void Compiler::InsertJump(uint8_t op, int32_t from, int32_t to) {
    Need(3);
    if (!RegexInsertJump(Code(), op, from, to, mB)) throw CompileError{kErrTooBig};
    mB += 3;
}

// A class op with its bitmap trimmed of trailing zero bytes. Under folding the
// matcher tests the translated text character, so the members are stored
// translated: a text character matches when it folds to the fold of a member.
void Compiler::EmitClass(uint8_t op, const ClassBits& members) {
    ClassBits stored;
    if (Folding()) {
        for (int32_t c = 0; c < 256; ++c)
            if (members.Has(static_cast<uint8_t>(c))) stored.Set(mTranslate[c]);
    } else {
        stored = members;
    }
    int32_t n = 32;
    while (n > 0 && stored.bytes[n - 1] == 0) --n;
    Need(4 + n);
    uint8_t* at = Code() + mB;
    at[0] = op;
    at[1] = static_cast<uint8_t>(n);
    std::memcpy(at + 2, stored.bytes, static_cast<size_t>(n));
    RegexStore16(at + 2 + n, 0);
    mB += 4 + n;
}

// Ops that take the matcher's folding and posix flags from `from` to `to`.
void Compiler::EmitOptionChange(uint32_t from, uint32_t to) {
    if ((from ^ to) & kOptFold) Op((to & kOptFold) ? RegexOp::casefold_on : RegexOp::casefold_off);
    if ((from ^ to) & kOptPosix) Op((to & kOptPosix) ? RegexOp::posix_on : RegexOp::posix_off);
}

uint32_t Compiler::SkipExtendedSpace(uint32_t p) const {
    for (;;) {
        if (p < mLen && IsExtendedSpace(mPat[p])) {
            ++p;
        } else if (p < mLen && mPat[p] == '#') {
            while (p < mLen && mPat[p] != '\n') ++p;
            if (p < mLen) ++p;
        } else {
            return p;
        }
    }
}

// True when the next pattern character (past skipped space in extended mode)
// is one that would apply to the last character alone.
bool Compiler::NextIsRepeatChar() const {
    uint32_t p = (mOptions & kOptExtended) ? SkipExtendedSpace(mPos) : mPos;
    if (p >= mLen) return false;
    uint8_t c = mPat[p];
    return c == '?' || c == '*' || c == '+' || c == '^' || c == '{';
}

// Reads decimal digits at *p and returns their value, saturating at
// kDigitSaturation; *p moves past the digits.
uint32_t Compiler::ReadDecimal(uint32_t* p) const {
    uint32_t value = 0;
    while (*p < mLen && mPat[*p] >= '0' && mPat[*p] <= '9') {
        value = value * 10 + static_cast<uint32_t>(mPat[*p] - '0');
        if (value > kDigitSaturation) value = kDigitSaturation;
        ++*p;
    }
    return value;
}

// Up to three octal digits at the current position, as one byte: a value
// above 0377 keeps its low 8 bits, as a byte of the text would.
uint8_t Compiler::ReadOctalEscape() {
    int32_t used = 0;
    uint32_t value = RegexReadOctal(mPat + mPos, Clamp(3), &used);
    mPos += static_cast<uint32_t>(used);
    return static_cast<uint8_t>(value & 0xFF);
}

// A literal joins the current run when the run ends here, has room, and the
// next character will not repeat this one alone; otherwise it starts a run.
void Compiler::Literal(uint8_t c, bool escaped) {
    bool marker = escaped || c == kRegexEscapeMarker;
    bool join = false;
    if (mPendingExact >= 0) {
        uint8_t count = Code()[mPendingExact + 1];
        join = mPendingExact + 2 + count == mB && count < kMaxRunToJoin && !NextIsRepeatChar();
    }
    if (!join) {
        Need(2);
        mLaststart = mB;
        mPendingExact = mB;
        Code()[mB] = RegexOp::exactn;
        Code()[mB + 1] = 0;
        mB += 2;
    }
    Need(marker ? 2 : 1);
    uint8_t* code = Code();
    if (marker) {
        code[mB++] = kRegexEscapeMarker;
        ++code[mPendingExact + 1];
    }
    code[mB++] = c;
    ++code[mPendingExact + 1];
}

void Compiler::Escape() {
    if (AtEnd()) throw CompileError{kErrInvalid};
    uint8_t c = mPat[mPos++];
    ClassBits members;
    switch (c) {
    case '0':
        Literal(ReadOctalEscape(), true);
        return;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        uint32_t firstDigit = mPos - 1;
        uint32_t p = firstDigit;
        uint32_t k = ReadDecimal(&p);
        if (k < static_cast<uint32_t>(mRegnum)) {
            // Group k has been opened. A reference to a group still open
            // matches the empty string (the register is active).
            mPos = p;
            mLaststart = mB;
            OpWithByte(RegexOp::duplicate, static_cast<uint8_t>(k));
        } else {
            mPos = firstDigit;
            Literal(ReadOctalEscape(), true);
        }
        return;
    }
    case 'x': {
        int32_t used = 0;
        uint32_t value = RegexReadHex(mPat + mPos, Clamp(2), &used);
        mPos += static_cast<uint32_t>(used);
        Literal(static_cast<uint8_t>(value), true);
        return;
    }
    case 'w':
        mLaststart = mB;
        Op(RegexOp::wordchar);
        return;
    case 'W':
        mLaststart = mB;
        Op(RegexOp::notwordchar);
        return;
    case 's':
    case 'S':
        members.Set(' ');
        members.Set('\t');
        members.Set('\n');
        members.Set('\f');
        members.Set('\r');
        mLaststart = mB;
        EmitClass(c == 's' ? RegexOp::charset : RegexOp::charset_not, members);
        return;
    case 'd':
    case 'D':
        members.SetRange('0', '9');
        mLaststart = mB;
        EmitClass(c == 'd' ? RegexOp::charset : RegexOp::charset_not, members);
        return;
    case 'b': Op(RegexOp::wordbound); return;
    case 'B': Op(RegexOp::notwordbound); return;
    case '<': Op(RegexOp::wordbeg); return;
    case '>': Op(RegexOp::wordend); return;
    case 'A': Op(RegexOp::begbuf); return;
    case 'z': Op(RegexOp::endbuf); return;
    case 'Z': Op(RegexOp::endbuf2); return;
    default:
        // A plain literal, compared with folding like any other, so it is
        // stored folded too.
        Literal(Fold(RegexEscapeLetter(c)), false);
        return;
    }
}

// The escape after a backslash inside brackets. Either adds a whole class to
// members and returns false, or yields one character in *c and returns true.
bool Compiler::ClassEscape(ClassBits* members, uint8_t* c) {
    if (AtEnd()) throw CompileError{kErrPremature};
    uint8_t e = mPat[mPos++];
    switch (e) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        --mPos;
        *c = ReadOctalEscape();
        return true;
    case 'x': {
        int32_t used = 0;
        uint32_t value = RegexReadHex(mPat + mPos, Clamp(2), &used);
        mPos += static_cast<uint32_t>(used);
        *c = static_cast<uint8_t>(value);
        return true;
    }
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
        for (int32_t i = 0; i < 256; ++i) {
            uint8_t ch = static_cast<uint8_t>(i);
            bool in = false;
            if (e == 'd' || e == 'D') in = ch >= '0' && ch <= '9';
            else if (e == 's' || e == 'S') in = ch == ' ' || (ch >= '\t' && ch <= '\r');
            else in = RegexSyntaxTable[ch] != 0;
            if (e == 'D' || e == 'S' || e == 'W') in = !in;
            if (in) members->Set(ch);
        }
        return false;
    default:
        *c = RegexEscapeLetter(e);
        return true;
    }
}

void Compiler::CharClass() {
    if (AtEnd()) throw CompileError{kErrInvalid};
    uint8_t op = RegexOp::charset;
    if (mPat[mPos] == '^') {
        op = RegexOp::charset_not;
        ++mPos;
    }
    const uint32_t first = mPos;
    ClassBits members;
    for (;;) {
        if (AtEnd()) throw CompileError{kErrPremature};
        uint8_t c = mPat[mPos++];
        if (c == ']') {
            if (mPos - 1 != first) break;
            // A ']' first in the class is a member.
            if (AtEnd()) throw CompileError{kErrInvalid};
        } else if (c == '\\') {
            if (!ClassEscape(&members, &c)) continue;
        } else if (c == '[' && mPos < mLen && mPat[mPos] == ':') {
            const uint32_t nameStart = mPos + 1;
            uint32_t i = nameStart;
            while (i < mLen && i - nameStart < 7 && mPat[i] != ':' && mPat[i] != ']') ++i;
            if (i - nameStart <= 6 && i + 1 < mLen && mPat[i] == ':' && mPat[i + 1] == ']') {
                RegexNamedClass cls;
                if (!RegexFindNamedClass(mPat + nameStart, static_cast<int32_t>(i - nameStart), &cls))
                    throw CompileError{kErrInvalid};
                for (int32_t ch = 0; ch < 128; ++ch)
                    if (RegexInNamedClass(cls, static_cast<uint8_t>(ch))) members.Set(static_cast<uint8_t>(ch));
                mPos = i + 2;
                // A named class cannot start a range.
                if (mPos + 1 < mLen && mPat[mPos] == '-' && mPat[mPos + 1] != ']')
                    throw CompileError{kErrInvalid};
                continue;
            }
            // Not a class name: '[' and ':' are members, and the class is
            // read on from the character after them.
            members.Set('[');
            members.Set(':');
            mPos = nameStart;
            continue;
        }
        // c is a member character; it may start a range "c-e".
        if (mPos + 1 < mLen && mPat[mPos] == '-' && mPat[mPos + 1] != ']') {
            ++mPos;
            uint8_t e = mPat[mPos++];
            if (e == '\\') {
                ClassBits ignored;
                if (!ClassEscape(&ignored, &e)) throw CompileError{kErrInvalid};
            }
            if (e < c) throw CompileError{kErrInvalid};
            members.SetRange(c, e);
        } else {
            members.Set(c);
        }
    }
    mLaststart = mB;
    mPendingExact = -1;
    EmitClass(op, members);
}

void Compiler::Open() {
    if (AtEnd()) throw CompileError{kErrPremature};
    OpenGroup g{};
    g.codeStart = mB;
    g.fixupAlt = mFixupAlt;
    g.begalt = mBegalt;
    g.altOptions = mAltOptions;
    g.options = mOptions;
    g.lookStart = -1;
    g.lookFailJump = -1;
    if (mPat[mPos] == '?') {
        ++mPos;
        if (AtEnd()) throw CompileError{kErrPremature};
        uint8_t c = mPat[mPos++];
        switch (c) {
        case ':':
            g.kind = GroupKind::kNonCapture;
            Op(RegexOp::start_paren);
            break;
        case '=':
        case '!':
            g.kind = c == '=' ? GroupKind::kLookAhead : GroupKind::kNegativeLookAhead;
            Need(3);
            g.lookStart = mB;
            StoreJumpAt(mB, RegexOp::start_nowidth, mB + 3);
            mB += 3;
            if (c == '!') {
                Need(3);
                g.lookFailJump = mB;
                StoreJumpAt(mB, RegexOp::on_failure_jump, mB + 3);
                mB += 3;
            }
            break;
        case '#':
            while (!AtEnd())
                if (mPat[mPos++] == ')') return;
            throw CompileError{kErrPremature};
        case '-':
        case 'i':
        case 'x':
        case 'p':
            --mPos;
            // (?opts) changes the options of the enclosing group and pushes
            // nothing. (?opts:...) opens a group whose ')' returns to the
            // options in effect before its letters.
            if (!InlineOptions()) return;
            g.kind = GroupKind::kNonCapture;
            break;
        default:
            throw CompileError{kErrSequence};
        }
    } else {
        if (mRegnum > kRegexMaxRegister) throw CompileError{kErrTooBig};
        g.kind = GroupKind::kCapture;
        g.regnum = mRegnum;
        Need(3);
        Code()[mB] = RegexOp::start_memory;
        Code()[mB + 1] = static_cast<uint8_t>(mRegnum);
        Code()[mB + 2] = 0;
        mB += 3;
        ++mRegnum;
    }
    mGroups.push_back(g);
    mLaststart = -1;
    mPendingExact = -1;
    mFixupAlt = -1;
    mBegalt = mB;
    mAltOptions = mOptions;
}

// Reads an option list after "(?"; emits the flag ops of every change.
// Returns true when it ended with ':' (a group opens: start_paren emitted).
bool Compiler::InlineOptions() {
    bool on = true;
    for (;;) {
        if (AtEnd()) throw CompileError{kErrPremature};
        uint8_t c = mPat[mPos++];
        uint32_t bit = 0;
        switch (c) {
        case '-': on = false; continue;
        case 'i': bit = kOptFold; break;
        case 'x': bit = kOptExtended; break;
        case 'p': bit = kOptPosix; break;
        case ')': return false;
        case ':': Op(RegexOp::start_paren); return true;
        default: throw CompileError{kErrInlineOption};
        }
        uint32_t next = on ? (mOptions | bit) : (mOptions & ~bit);
        EmitOptionChange(mOptions, next);
        mOptions = next;
    }
}

void Compiler::Close() {
    if (mGroups.empty()) throw CompileError{kErrUnmatchedClose};
    OpenGroup g = mGroups.back();
    mGroups.pop_back();
    EmitOptionChange(mOptions, g.options);
    if (mFixupAlt >= 0) {
        Op(RegexOp::push_dummy_failure);
        StoreJumpAt(mFixupAlt, RegexOp::jump, mB);
    }
    mOptions = g.options;
    switch (g.kind) {
    case GroupKind::kNonCapture:
        Op(RegexOp::stop_paren);
        break;
    case GroupKind::kCapture:
        Need(3);
        Code()[g.codeStart + 2] = static_cast<uint8_t>(mRegnum - g.regnum);
        Code()[mB] = RegexOp::stop_memory;
        Code()[mB + 1] = static_cast<uint8_t>(g.regnum);
        Code()[mB + 2] = static_cast<uint8_t>(mRegnum - g.regnum);
        mB += 3;
        break;
    case GroupKind::kNegativeLookAhead:
        Op(RegexOp::pop_and_fail);
        StoreJumpAt(g.lookFailJump, RegexOp::on_failure_jump, mB);
        [[fallthrough]];
    case GroupKind::kLookAhead: {
        Need(3);
        int32_t stop = mB;
        Code()[mB] = RegexOp::stop_nowidth;
        RegexStore16(Code() + mB + 1, 0);
        mB += 3;
        StoreJumpAt(g.lookStart, RegexOp::start_nowidth, stop + 1);
        break;
    }
    }
    mBegalt = g.begalt;
    mFixupAlt = g.fixupAlt;
    mAltOptions = g.altOptions;
    bool lookAhead = g.kind == GroupKind::kLookAhead || g.kind == GroupKind::kNegativeLookAhead;
    mLaststart = lookAhead ? mB : g.codeStart;
    mPendingExact = -1;
}

// Every alternative leaves the matcher's flags as they are after its group,
// and starts with them as the options in force say, so that each path
// through the group sees the options the pattern gives it.
void Compiler::Alternate() {
    if (!mGroups.empty()) EmitOptionChange(mOptions, mGroups.back().options);
    InsertJump(RegexOp::on_failure_jump, mBegalt, mB + 6);
    if (mFixupAlt >= 0) StoreJumpAt(mFixupAlt, RegexOp::jump_past_alt, mB);
    Need(3);
    mFixupAlt = mB;
    std::memset(Code() + mB, 0, 3);
    mB += 3;
    mBegalt = mB;
    EmitOptionChange(mAltOptions, mOptions);
    mLaststart = -1;
    mPendingExact = -1;
}

void Compiler::Quantifier(uint8_t c) {
    if (mLaststart < 0) throw CompileError{kErrInvalid};
    bool greedy = true;
    if (!AtEnd()) {
        uint8_t next = mPat[mPos];
        if (next == '*' || next == '+') throw CompileError{kErrNested};
        if (next == '?') {
            greedy = false;
            ++mPos;
        }
    }
    Repeat(c != '+', c != '?', greedy);
}

// Wraps the atom from mLaststart to mB in a loop:
//   X*  = on_failure_jump->E, X, maybe_finalize_jump->OFJ, E
//   X+  = dummy_failure_jump->X, then as X*
//   X?  = on_failure_jump->E, X, E
//   lazy forms loop with finalize_push, and X*? and X?? begin with try_next->E.
void Compiler::Repeat(bool zeroOk, bool manyOk, bool greedy) {
    mPendingExact = -1;
    const int32_t atom = mLaststart;
    uint8_t* code = Code();
    // Only "." alone (or "." closing a group) becomes one anychar_repeat; an
    // atom of two bytes that merely starts with anychar (".{2}") stays a loop.
    const bool lone = mB - atom == 1 || (mB - atom == 2 && code[mB - 1] == RegexOp::stop_paren);
    if (greedy && manyOk && atom < mB && code[atom] == RegexOp::anychar && lone) {
        if (mB - atom == 2) --mB;
        if (zeroOk) code[atom] = RegexOp::anychar_repeat;
        else Op(RegexOp::anychar_repeat);
        return;
    }
    if (manyOk) {
        Need(3);
        // Written before the on_failure_jump goes in front of the atom; both
        // then move up together, so the target is the on_failure_jump.
        StoreJumpAt(mB, greedy ? RegexOp::maybe_finalize_jump : RegexOp::finalize_push, atom - 3);
        mB += 3;
    }
    InsertJump(RegexOp::on_failure_jump, atom, mB + 3);
    if (!zeroOk) InsertJump(RegexOp::dummy_failure_jump, atom, atom + 6);
    else if (!greedy) InsertJump(RegexOp::try_next, atom, mB + 3);
}

// Reads an interval after '{'. Returns false when the '{' is a literal.
bool Compiler::Interval() {
    if (mLaststart < 0 || AtEnd()) throw CompileError{kErrInvalid};
    uint32_t p = mPos;
    uint32_t digitsStart = p;
    uint32_t lower = ReadDecimal(&p);
    bool haveLower = p > digitsStart;
    uint32_t upper = lower;
    bool unbounded = false;
    if (p < mLen && mPat[p] == ',') {
        ++p;
        digitsStart = p;
        upper = ReadDecimal(&p);
        unbounded = p == digitsStart;
    }
    if (!haveLower || p >= mLen || mPat[p] != '}') return false;
    mPos = p + 1;
    if (lower > kMaxBound || (!unbounded && upper > kMaxBound)) throw CompileError{kErrBigQuantifier};
    if (unbounded) upper = kUnboundedBound;
    if (upper < lower) throw CompileError{kErrBounds};
    bool greedy = true;
    if (!AtEnd() && mPat[mPos] == '?') {
        greedy = false;
        ++mPos;
    }
    mPendingExact = -1;
    int32_t n = static_cast<int32_t>(lower);
    int32_t m = static_cast<int32_t>(upper);
    if (n == 0 && unbounded) Repeat(true, true, greedy);
    else if (n == 0 && m == 1) Repeat(true, false, greedy);
    else if (n == 1 && unbounded) Repeat(false, true, greedy);
    else if (n == 1 && m == 1) {}
    else if (m == 0) InsertJump(RegexOp::jump, mLaststart, mB + 3);
    else if (n != m || !RepeatInPlace(n)) CountedLoop(n, m, greedy);
    return true;
}

// {n} with n > 1 on a short atom: a lone literal run is repeated inside the
// run, other atoms under 10 bytes are copied. A trailing stop_paren of an
// atom without jumps stays once, at the end. False when neither applies.
bool Compiler::RepeatInPlace(int32_t n) {
    const int32_t atom = mLaststart;
    int32_t end = mB;
    // The stop_paren is set aside only when no op of the atom jumps: a jump
    // to the atom's end would land inside the next copy.
    bool parenAside = false;
    bool jumps = false;
    int32_t last = -1;
    for (int32_t at = atom; at < end;) {
        int32_t length = RegexOpLength(Code(), at, end);
        if (length < 0) break;
        jumps = jumps || RegexOpHasOffset(Code()[at]);
        last = at;
        at += length;
    }
    if (!jumps && last == end - 1 && Code()[last] == RegexOp::stop_paren) {
        parenAside = true;
        --end;
    }
    const int32_t length = end - atom;
    const uint8_t* code = Code();
    if (length >= 2 && code[atom] == RegexOp::exactn && 2 + code[atom + 1] == length &&
        int32_t{code[atom + 1]} * n < 256) {
        const int32_t count = code[atom + 1];
        mB = end;
        Need(count * (n - 1) + (parenAside ? 1 : 0));
        for (int32_t i = 1; i < n; ++i) {
            std::memmove(Code() + mB, Code() + atom + 2, static_cast<size_t>(count));
            mB += count;
        }
        Code()[atom + 1] = static_cast<uint8_t>(count * n);
        if (parenAside) Op(RegexOp::stop_paren);
        return true;
    }
    if (n < 5 && length < 10) {
        mB = end;
        Need(length * (n - 1) + (parenAside ? 1 : 0));
        for (int32_t i = 1; i < n; ++i) {
            std::memmove(Code() + mB, Code() + atom, static_cast<size_t>(length));
            mB += length;
        }
        if (parenAside) Op(RegexOp::stop_paren);
        return true;
    }
    return false;
}

// The counted loop of {n,m}:
//   set_number_at(jump_n count, m-1), set_number_at(succeed_n count, n),
//   succeed_n(n)->E, A, jump_n(m-1)->succeed_n, E
// (finalize_push_n in place of jump_n when lazy).
void Compiler::CountedLoop(int32_t lower, int32_t upper, bool greedy) {
    const int32_t atom = mLaststart;
    const int32_t extra = upper > 1 ? 20 : 10;
    Need(extra);
    uint8_t* code = Code();
    if (!RegexInsertJumpN(code, RegexOp::succeed_n, atom, mB + extra / 2, mB, static_cast<uint16_t>(lower)))
        throw CompileError{kErrTooBig};
    mB += 5;
    if (!RegexInsertOp2(code, RegexOp::set_number_at, atom, mB, 5, static_cast<uint16_t>(lower)))
        throw CompileError{kErrTooBig};
    mB += 5;
    if (upper > 1) {
        if (!RegexStoreJumpN(code, mB, greedy ? RegexOp::jump_n : RegexOp::finalize_push_n, atom + 5,
                             static_cast<uint16_t>(upper - 1)))
            throw CompileError{kErrTooBig};
        mB += 5;
        if (!RegexInsertOp2(code, RegexOp::set_number_at, atom, mB, mB - atom, static_cast<uint16_t>(upper - 1)))
            throw CompileError{kErrTooBig};
        mB += 5;
    }
}

void Compiler::Run() {
    RegexInitSyntaxTable();
    while (!AtEnd()) {
        uint8_t c = mPat[mPos++];
        switch (c) {
        case '^':
            Op(RegexOp::begline);
            break;
        case '$':
            Op(RegexOp::endline);
            break;
        case '.':
            mLaststart = mB;
            Op(RegexOp::anychar);
            break;
        case '[':
            CharClass();
            break;
        case '(':
            Open();
            break;
        case ')':
            Close();
            break;
        case '|':
            Alternate();
            break;
        case '*':
        case '+':
        case '?':
            Quantifier(c);
            break;
        case '{':
            if (!Interval()) Literal(Fold(c), false);
            break;
        case '\\':
            Escape();
            break;
        case '#':
            if (mOptions & kOptExtended) {
                while (!AtEnd() && mPat[mPos] != '\n') ++mPos;
                if (!AtEnd()) ++mPos;
            } else {
                Literal(Fold(c), false);
            }
            break;
        default:
            if ((mOptions & kOptExtended) && IsExtendedSpace(c)) break;
            Literal(Fold(c), false);
            break;
        }
    }
    Finish();
}

void Compiler::Finish() {
    if (mFixupAlt >= 0) StoreJumpAt(mFixupAlt, RegexOp::jump, mB);
    if (!mGroups.empty()) throw CompileError{kErrUnmatchedOpen};

    RegexPattern* r = mRecord;
    const uint8_t* code = Code();
    const int32_t used = mB;

    // Start analysis: a leading loop that matches anything up to the end of a
    // line, or a leading greedy class loop.
    int32_t p = 0;
    if (p < used && code[p] == RegexOp::start_memory) p += 3;
    if (p < used && (code[p] == RegexOp::dummy_failure_jump || code[p] == RegexOp::try_next)) p += 3;
    if (p < used) {
        if (code[p] == RegexOp::anychar_repeat) {
            r->mOptions |= kRegexLineStartOnly;
        } else if (code[p] == RegexOp::on_failure_jump) {
            const int32_t q = p + 3;
            if (RegexLoadOffset(code + p + 1) == 4 && q + 1 < used && code[q] == RegexOp::anychar &&
                IsJumpForLineLoop(code[q + 1])) {
                r->mOptions |= kRegexLineStartOnly;
            } else if (q < used && (code[q] == RegexOp::charset || code[q] == RegexOp::charset_not)) {
                int32_t length = RegexOpLength(code, q, used);
                if (length > 0 && q + length < used && code[q + length] == RegexOp::maybe_finalize_jump)
                    r->mStartClass = r->mBuffer + q;
            }
        }
    }

    // The required literal: a run at the very start (a leading start_memory
    // aside) must occur in every match.
    p = (used > 0 && code[0] == RegexOp::start_memory) ? 3 : 0;
    if (p < used && code[p] == RegexOp::exactn) {
        r->mMust = r->mBuffer + p + 1;
        r->mOptions |= kRegexMustAtStart;
        const int32_t count = r->mMust[0];
        const uint8_t* literal = r->mMust + 1;
        bool escaped = false;
        for (int32_t i = 0; i + 1 < count; ++i)
            if (literal[i] == kRegexEscapeMarker) escaped = true;
        if (escaped) {
            r->mOptions |= kRegexMustEscaped;
        } else {
            r->mMustSkip = static_cast<int32_t*>(std::malloc(256 * sizeof(int32_t)));
            if (!r->mMustSkip) throw CompileError{kErrMemory};
            bool translate = (r->mOptions & (kRegexIgnoreCase | kRegexCaseFoldSeen)) && mTranslate;
            RegexBuildSkipTable(r->mMustSkip, literal, count, translate ? mTranslate : nullptr);
        }
    }

    const size_t registers = static_cast<size_t>(mRegnum);
    r->mRegStart = static_cast<int32_t*>(std::malloc(registers * sizeof(int32_t)));
    r->mRegEnd = static_cast<int32_t*>(std::malloc(registers * sizeof(int32_t)));
    r->mRegInfo = static_cast<uint32_t*>(std::calloc(registers, sizeof(uint32_t)));
    if (!r->mRegStart || !r->mRegEnd || !r->mRegInfo) throw CompileError{kErrMemory};
    for (size_t i = 0; i < registers; ++i) {
        r->mRegStart[i] = -1;
        r->mRegEnd[i] = -1;
    }
    r->mUsed = used;
    r->mRegisterCount = mRegnum;
}

// Drops everything a compile derives, so the record reads as uncompiled.
void ResetCompiled(RegexPattern* r) {
    std::free(r->mMustSkip);
    std::free(r->mRegStart);
    std::free(r->mRegEnd);
    std::free(r->mRegInfo);
    r->mMustSkip = nullptr;
    r->mRegStart = nullptr;
    r->mRegEnd = nullptr;
    r->mRegInfo = nullptr;
    r->mMust = nullptr;
    r->mStartClass = nullptr;
    r->mUsed = 0;
    r->mRegisterCount = 0;
    r->mFastmapAccurate = 0;
    // The case-fold bit belongs to the first-character map of the old code.
    r->mOptions &= ~uint32_t{kRegexCaseFoldSeen | kRegexLineStartOnly | kRegexMustAtStart | kRegexMustEscaped};
}

} // namespace

const char* RegexCompile(const char* pattern, uint32_t length, RegexPattern* record) {
    ResetCompiled(record);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pattern);
    if (!bytes) length = 0;
    const char* error = nullptr;
    try {
        Compiler compiler(record, bytes, length);
        compiler.Run();
    } catch (const CompileError& e) {
        error = e.text;
    } catch (const std::bad_alloc&) {
        error = kErrMemory;
    }
    if (error) ResetCompiled(record);
    return error;
}
