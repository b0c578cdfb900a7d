/*
 * Computes byte-string results for one record at a time and hands them out as buffer, text, number
 * or length. The public getters go through Evaluate, which runs the function's Compute, cuts the
 * result to the limit and sets the NULL flag. Compute pulls its arguments with ReadText and
 * ReadLong; an argument that is itself a string function appends straight to the caller's scratch,
 * so nested calls run as one recursion. Each item works in scratches of its own, which are
 * overwritten by its next evaluation. Length modes must be settled before a fixed bound is asked
 * for.
 */
#include "sql/OBL_ItemFuncString.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace obl {

// Leaves mLength alone: the caller writes at the returned place and then calls SetLength or adds
// to the length. The place holds only until the next growth, which may move the storage. Growth at
// least doubles: with 10 bytes used of 16 and n = 10, 20 are needed and 32 are made.
char* Scratch::Reserve(uint32_t n) {
    const size_t needed = size_t{mLength} + n;
    if (needed > mBytes.size()) mBytes.resize(std::max(needed, mBytes.size() * 2));
    return mBytes.data() + mLength;
}

// The source must not lie in this same scratch, since Reserve may move the storage before the
// copy. A length of 0 returns first, so a null pointer from an empty scratch never reaches memcpy.
void Scratch::Append(const char* bytes, uint32_t n) {
    if (!n) return;
    char* p = Reserve(n);
    std::memcpy(p, bytes, n);
    mLength += n;
}

void Scratch::Append(uint32_t n, char c) {
    if (!n) return;
    char* p = Reserve(n);
    std::memset(p, c, n);
    mLength += n;
}

// Works in place and keeps the length. The cipher for short texts is encrypt in both directions,
// so a caller that deciphers must still supply it.
void CipherBytes(uint8_t* bytes, uint32_t length, const FBL_Encryption& encrypt, const FBL_Encryption* decrypt) {
    constexpr uint32_t kBlock = 8;
    if (length == 0) return;
    if (length < kBlock) {
        // No whole block to steal from: the exclusive or with the enciphered
        // block of the length, the same in both directions.
        uint8_t pad[kBlock] = {static_cast<uint8_t>(length), 0, 0, 0, 0, 0, 0, 0};
        encrypt.CryptBlockInPlace(pad);
        for (uint32_t i = 0; i < length; ++i) bytes[i] ^= pad[i];
        return;
    }
    // For 20 bytes, whole is 2 and rest is 4: the block at 0 goes alone, the block at 8 and the
    // tail at 16 are handled together below. For 16 bytes, rest is 0 and both blocks go alone.
    const uint32_t whole = length / kBlock;
    const uint32_t rest = length % kBlock;
    const FBL_Encryption& cipher = decrypt ? *decrypt : encrypt;
    // Every whole block but the one the tail steals from goes as it is.
    const uint32_t plain = rest ? whole - 1 : whole;
    for (uint32_t b = 0; b < plain; ++b) cipher.CryptBlockInPlace(bytes + b * kBlock);
    if (!rest) return;
    uint8_t* last = bytes + (whole - 1) * kBlock;
    uint8_t* tail = bytes + whole * kBlock;
    uint8_t block[kBlock];
    // Enciphering: C' = E(P[n-1]); the tail's cipher is the head of C', and
    // the last whole block is E(tail || the rest of C'). Deciphering undoes
    // the two steps in the other order.
    std::memcpy(block, last, kBlock);
    // When deciphering, this gives the tail's plain bytes followed by the rest of C'. Joined with
    // the stored head of C', that rebuilds C' in other, and the second call turns it into the
    // plain last block. So the same lines serve both directions.
    cipher.CryptBlockInPlace(block);
    uint8_t other[kBlock];
    std::memcpy(other, tail, rest);
    std::memcpy(other + rest, block + rest, kBlock - rest);
    cipher.CryptBlockInPlace(other);
    // The tail may be overwritten only now, because its old bytes had to go into other first.
    std::memcpy(tail, block, rest);
    std::memcpy(last, other, kBlock);
}

} // namespace obl

namespace {

// Bounds are summed and multiplied in 64 bits; the minimum is taken before the cast, so a large
// bound becomes 16 MiB instead of wrapping to a small number.
uint32_t Clamp(uint64_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(n, OBL_Item_Func_String::kLongestResult));
}

uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }
uint8_t AsciiUpper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

} // namespace

// ---------------------------------------------------------------- the family

OBL_Item_Func_String::OBL_Item_Func_String(OBL_Item* a) : OBL_Item_Func(a) { MarkFamily(); }
OBL_Item_Func_String::OBL_Item_Func_String(OBL_Item* a, OBL_Item* b) : OBL_Item_Func(a, b) { MarkFamily(); }
OBL_Item_Func_String::OBL_Item_Func_String(OBL_Item* a, OBL_Item* b, OBL_Item* c) : OBL_Item_Func(a, b, c) {
    MarkFamily();
}
OBL_Item_Func_String::OBL_Item_Func_String(OBL_Item* a, OBL_Item* b, OBL_Item* c, OBL_Item* d)
    : OBL_Item_Func(a, b, c, d) {
    MarkFamily();
}
OBL_Item_Func_String::OBL_Item_Func_String(const OBL_ItemArray& items) : OBL_Item_Func(items) { MarkFamily(); }

// Runs at the end of each constructor, when the base has filled mOperands and mCount. The casts
// are done once here and kept by operand index, so an operand exchanged later would leave a stale
// pointer in mStringArgs.
void OBL_Item_Func_String::MarkFamily() {
    mResultKind = kResultText;
    mLengthMode = kLengthUnresolved;
    mMaxLength = 0;
    mStringArgs.resize(mCount);
    for (uint16_t i = 0; i < mCount; ++i) mStringArgs[i] = dynamic_cast<OBL_Item_Func_String*>(mOperands[i]);
}

// Appends behind whatever out already holds, which is how CONCAT gathers its arguments in one
// scratch. On NULL the length goes back to start, so a half-built result disappears and the
// earlier bytes stay.
bool OBL_Item_Func_String::Evaluate(uint32_t record, obl::Scratch& out, uint32_t limit) {
    const uint32_t start = out.Length();
    if (!Compute(record, out, limit)) {
        out.SetLength(start);
        mIsNull = 1;
        return false;
    }
    // INSERT, REPLACE, the pads and the ciphers may append more than limit bytes; this cut is what
    // holds them to it.
    if (out.Length() - start > limit) out.SetLength(start + limit);
    mIsNull = 0;
    return true;
}

char* OBL_Item_Func_String::GetString(uint32_t record, char* buffer, uint32_t size) {
    mResult.Clear();
    // Evaluated even for a size of 0, so that the NULL flag belongs to this record. With size 4,
    // the limit is 3 and 'abcdef' is written as 'abc' and a terminator.
    const bool value = Evaluate(record, mResult, size ? size - 1 : 0);
    if (size == 0) return buffer;
    const uint32_t n = value ? mResult.Length() : 0;
    if (n) std::memcpy(buffer, mResult.Data(), n);
    buffer[n] = 0;
    return buffer + n;
}

// NULL and the empty text both come back as an empty string; the caller tells them apart by the
// NULL flag that Evaluate has set.
FBL_String OBL_Item_Func_String::GetTextUpTo(uint32_t record, uint32_t maxLength) {
    mResult.Clear();
    FBL_String text;
    if (Evaluate(record, mResult, std::min(maxLength, kLongestResult)))
        text.Assign(mResult.Length() ? mResult.Data() : "", mResult.Length());
    return text;
}

// In fixed mode the answer is a bound that does not look at the record. In the other modes the
// function is really computed, which overwrites mResult and sets the NULL flag, and costs as much
// as reading the text.
uint32_t OBL_Item_Func_String::GetMaxLength(uint32_t record) {
    if (mLengthMode == kLengthFixed) return Clamp(FixedBound());
    // Measured: the record's own result.
    mResult.Clear();
    return Evaluate(record, mResult, kLongestResult) ? mResult.Length() : 0;
}

void OBL_Item_Func_String::ResolveLength() { mLengthMode = IsFixed() ? kLengthFixed : kLengthVariable; }

// The default fits functions whose result is never longer than their first argument, such as
// REVERSE, the trims, the case functions, HEAD, TAIL and the ciphers. A function that can grow its
// text must override it.
uint64_t OBL_Item_Func_String::FixedBound() { return mCount ? ArgLength(1) : 0; }

// Without arguments the loop does not run and the length is fixed, with a bound of 0 for CONCAT
// ().
bool OBL_Item_Func_String::IsFixed() {
    for (uint16_t i = 1; i <= mCount; ++i)
        if (!ArgFixed(i)) return false;
    return true;
}

// The mode is meaningful only after SettleLength, so that call has to come first.
bool OBL_Item_Func_String::ArgFixed(uint16_t i) {
    OBL_Item* item = mOperands[i - 1];
    item->SettleLength();
    return item->GetLengthMode() == kLengthFixed;
}

// Asks with record 0, because a fixed length does not depend on the record. FixedBound is reached
// only in fixed mode, and there IsFixed has already found the arguments measured here to be fixed.
uint64_t OBL_Item_Func_String::ArgLength(uint16_t i) { return mOperands[i - 1]->LengthOf(0); }

// Both paths append to out and leave the NULL flag on the argument, not on this item. The direct
// path bypasses the argument's mResult and so saves a copy.
bool OBL_Item_Func_String::ReadText(uint32_t record, uint16_t i, obl::Scratch& out, uint32_t limit) {
    if (limit > kLongestResult) limit = kLongestResult;
    if (OBL_Item_Func_String* direct = mStringArgs[i - 1]) return direct->Evaluate(record, out, limit);
    return obl::ReadItemText(mOperands[i - 1], record, out, limit);
}

namespace obl {

bool ReadItemText(OBL_Item* item, uint32_t record, Scratch& out, uint32_t limit) {
    // Capping the limit first also keeps n + 1 below from overflowing.
    if (limit > OBL_Item_Func_String::kLongestResult) limit = OBL_Item_Func_String::kLongestResult;
    item->SettleLength();
    if (item->GetLengthMode() != OBL_Item::kLengthFixed) {
        // Measuring a variable item computes its value, and the text would
        // compute it again: an IF over a string function would run it twice,
        // and twice more at each level of nesting. Its text form runs once.
        const FBL_String text = item->GetTextUpTo(record, limit);
        if (item->IsNull()) return false;
        out.Append(text.Length() ? text.c_str() : "", std::min(text.Length(), limit));
        return true;
    }
    uint32_t n = item->LengthOf(record);
    if (n > limit) n = limit;
    // One byte more than n for the terminator that GetString writes. With a maximum of 20 and a
    // limit of 5, 6 bytes are reserved and the item is asked for 5. The length of out grows only
    // after the NULL check, so nothing of a NULL value counts.
    char* p = out.Reserve(n + 1);
    char* end = item->GetString(record, p, n + 1);
    if (item->IsNull()) return false;
    uint32_t length = static_cast<uint32_t>(end - p);
    if (length > n) length = n;
    out.SetLength(out.Length() + length);
    return true;
}

} // namespace obl

// The value must be fetched before IsNull is asked, since the flag describes the item's latest
// evaluation. value is written even when the answer is NULL.
bool OBL_Item_Func_String::ReadLong(uint32_t record, uint16_t i, int32_t& value) {
    OBL_Item* item = mOperands[i - 1];
    value = item->GetLong(record);
    return !item->IsNull();
}

int64_t OBL_Item_Func_String::GetLLong(uint32_t record) {
    // Only the first 49 bytes of the result take part in the conversion; the fiftieth holds the
    // terminator.
    char text[50];
    GetString(record, text, sizeof text);
    if (mIsNull) return 0;
    return obl::TextToLLong(text);
}

// Clamps instead of cutting off high bits: the text '3000000000' gives 2147483647. NULL gives 0
// with the flag set by GetLLong.
int32_t OBL_Item_Func_String::GetLong(uint32_t record) {
    const int64_t v = GetLLong(record);
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Converts the text itself instead of going through GetLLong, so a fraction such as '1.5' is kept.
double OBL_Item_Func_String::GetDouble(uint32_t record) {
    char text[50];
    GetString(record, text, sizeof text);
    if (mIsNull) return 0;
    return obl::TextToDouble(text);
}

// ---------------------------------------------------------------- CONCAT

bool OBL_Item_Func_Concat::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    const uint32_t start = out.Length();
    // Every argument is read, also when the room is full, so that a NULL
    // one makes the result NULL in every form.
    for (uint16_t i = 1; i <= mCount; ++i)
        if (!ReadText(record, i, out, limit - std::min(limit, out.Length() - start))) return false;
    return true;
}

// Summed in 64 bits, since several large maximums could wrap a 32-bit sum; GetMaxLength clamps the
// total.
uint64_t OBL_Item_Func_Concat::FixedBound() {
    uint64_t n = 0;
    for (uint16_t i = 1; i <= mCount; ++i) n += ArgLength(i);
    return n;
}

// ---------------------------------------------------------------- HEAD, TAIL

OBL_Item_Func_HeadTail::OBL_Item_Func_HeadTail(OBL_Item* s, OBL_Item* set, bool negated, bool tail)
    : OBL_Item_Func_String(s, set), mNot(negated ? 1 : 0), mTail(tail) {}

bool OBL_Item_Func_HeadTail::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    mB.Clear();
    // HEAD's run lies in the first limit bytes; TAIL needs the whole text.
    if (!ReadText(record, 1, mA, mTail ? kLongestResult : limit)) return false;
    if (!ReadText(record, 2, mB, kLongestResult)) return false;
    bool in[256] = {};
    // The cast matters where char is signed: a byte of 128 or above would otherwise index before
    // the table.
    for (uint32_t i = 0; i < mB.Length(); ++i) in[static_cast<uint8_t>(mB.Data()[i])] = true;
    const bool want = mNot == 0;
    // For 'aabc' and the set 'ab', k stops at 3: HEAD gives 'aab' and TAIL 'c'. With an empty set
    // no byte is in the table, so HEAD gives the empty text, and with NOT the whole text.
    uint32_t k = 0;
    while (k < mA.Length() && in[static_cast<uint8_t>(mA.Data()[k])] == want) ++k;
    if (mTail)
        out.Append(mA.Data() + k, std::min(limit, mA.Length() - k));
    else
        out.Append(mA.Data(), k);
    return true;
}

// ---------------------------------------------------------------- LEFT, RIGHT

bool OBL_Item_Func_Left::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    // The count is read before the text, because it limits how much of the text is asked for. With
    // a count below 1 the text is still read, at limit 0, so that a NULL text makes the result
    // NULL.
    int32_t n = 0;
    if (!ReadLong(record, 2, n)) return false;
    const uint32_t take = n > 0 ? std::min(static_cast<uint32_t>(n), limit) : 0;
    return ReadText(record, 1, out, take);
}

uint64_t OBL_Item_Func_Left::FixedBound() {
    const uint64_t s = ArgLength(1);
    if (!ArgConstant(2)) return s;
    const int32_t k = ConstantLong(2);
    return k < 1 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(k), s);
}

// The count does not matter here: it can only shorten the text, and FixedBound falls back to the
// text's own bound when the count is not constant.
bool OBL_Item_Func_Left::IsFixed() { return ArgFixed(1); }

bool OBL_Item_Func_Right::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    // The whole text is needed, since the start of the result depends on its measured length. For
    // 'abcdef' with count 4 and limit 2, c is 4, the copy starts at offset 2 and gives 'cd': the
    // limit cuts the end of the result, not its start.
    if (!ReadText(record, 1, mA)) return false;
    int32_t n = 0;
    if (!ReadLong(record, 2, n)) return false;
    const uint32_t c = n > 0 ? std::min(static_cast<uint32_t>(n), mA.Length()) : 0;
    out.Append(mA.Data() + (mA.Length() - c), std::min(c, limit));
    return true;
}

uint64_t OBL_Item_Func_Right::FixedBound() {
    const uint64_t s = ArgLength(1);
    if (!ArgConstant(2)) return s;
    const int32_t k = ConstantLong(2);
    return k < 1 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(k), s);
}

bool OBL_Item_Func_Right::IsFixed() { return ArgFixed(1); }

// ---------------------------------------------------------------- SUBSTR

bool OBL_Item_Func_SubStr::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    int32_t pos = 0;
    if (!ReadLong(record, 2, pos)) return false;
    // Without a third argument the span runs to the end of the text.
    int32_t len = std::numeric_limits<int32_t>::max();
    if (mCount >= 3 && !ReadLong(record, 3, len)) return false;
    // Only the bytes up to the end of the span are read, the span counted
    // in 64 bits.
    const bool empty = pos < 1 || len < 1;
    // For position 3, length 4 and a large limit, end is 2 + 4 = 6: six bytes are read and four
    // are copied from offset 2. An empty span reads 0 bytes but still finds out whether the text
    // is NULL.
    const uint64_t end = empty ? 0 : uint64_t(pos) - 1 + std::min<uint64_t>(uint64_t(len), limit);
    mA.Clear();
    if (!ReadText(record, 1, mA, Clamp(end))) return false;
    if (empty || uint64_t(pos) - 1 >= mA.Length()) return true;
    const uint32_t from = static_cast<uint32_t>(pos - 1);
    out.Append(mA.Data() + from, std::min<uint32_t>(mA.Length() - from, Clamp(std::min<uint64_t>(uint64_t(len), limit))));
    return true;
}

// For a text of at most 10 bytes, a constant position 4 leaves 7, and a constant length 5 lowers
// that to 5. A position outside 1 to 10 gives 0. A position or length that is not constant does
// not lower the bound.
uint64_t OBL_Item_Func_SubStr::FixedBound() {
    const uint64_t s = ArgLength(1);
    uint64_t r = s;
    if (ArgConstant(2)) {
        const int32_t p = ConstantLong(2);
        r = (p >= 1 && uint64_t(p) <= s) ? s - (uint64_t(p) - 1) : 0;
    }
    if (mCount >= 3 && ArgConstant(3)) {
        const int32_t n = ConstantLong(3);
        r = std::min<uint64_t>(r, n < 0 ? 0 : uint64_t(n));
    }
    return r;
}

bool OBL_Item_Func_SubStr::IsFixed() { return ArgFixed(1); }

// ---------------------------------------------------------------- INSERT

bool OBL_Item_Func_Insert::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    mB.Clear();
    if (!ReadText(record, 1, mA)) return false;
    int32_t pos = 0;
    int32_t len = 0;
    if (!ReadLong(record, 2, pos) || !ReadLong(record, 3, len)) return false;
    if (!ReadText(record, 4, mB)) return false;
    const uint32_t m = mA.Length();
    // A position just past the end counts as out of range too, so INSERT cannot append to s; it
    // gives s unchanged.
    if (pos < 1 || uint32_t(pos) > m || len < 0) {
        out.Append(mA.Data(), std::min(m, limit));
        return true;
    }
    const uint32_t at = uint32_t(pos) - 1;
    const uint32_t gone = std::min<uint32_t>(uint32_t(len), m - at);
    // Tested against the whole length and not the limit, so whether the result is NULL does not
    // depend on the caller's room. gone never exceeds m - at, so the subtraction cannot wrap.
    if (uint64_t{m} - gone + mB.Length() > kLongestResult) return false;
    out.Append(mA.Data(), at);
    out.Append(mB.Data(), mB.Length());
    out.Append(mA.Data() + at + gone, m - at - gone);
    return true;
}

// The sum covers the widest case, where len is 0 and nothing of s is removed; it therefore holds
// for any position and length, and IsFixed need not ask about them.
uint64_t OBL_Item_Func_Insert::FixedBound() { return ArgLength(1) + ArgLength(4); }

bool OBL_Item_Func_Insert::IsFixed() { return ArgFixed(1) && ArgFixed(4); }

// ---------------------------------------------------------------- REPLACE

bool OBL_Item_Func_Replace::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    mB.Clear();
    mC.Clear();
    if (!ReadText(record, 1, mA) || !ReadText(record, 2, mB) || !ReadText(record, 3, mC)) return false;
    const char* s = mA.Data();
    const uint32_t n = mA.Length();
    const uint32_t f = mB.Length();
    // An empty search text would match everywhere without moving i forward, so the loops below
    // would never end. One longer than s cannot match.
    if (f == 0 || f > n) {
        out.Append(s, std::min(n, limit));
        return true;
    }
    // The result's length first, so that a growth past the longest result
    // is refused before anything is built.
    uint64_t count = 0;
    // Matches are taken from the left and do not overlap: 'aa' is found once in 'aaa'. The
    // building loop must step in the same way, or total would not describe its result.
    for (uint32_t i = 0; i + f <= n;) {
        if (std::memcmp(s + i, mB.Data(), f) == 0) {
            ++count;
            i += f;
        } else {
            ++i;
        }
    }
    // Replacing 'X' by 'YY' in 'aXbX' gives 4 - 2 * 1 + 2 * 2 = 6.
    const uint64_t total = uint64_t{n} - count * f + count * mC.Length();
    if (total > kLongestResult) return false;
    const uint32_t start = out.Length();
    uint32_t done = 0;
    // Once the limit is reached the search stops. What is appended after the loop may then hold
    // unreplaced matches, but it lies past the limit and Evaluate cuts it off.
    for (uint32_t i = 0; i + f <= n && out.Length() - start < limit;) {
        if (std::memcmp(s + i, mB.Data(), f) == 0) {
            out.Append(s + done, i - done);
            out.Append(mC.Data(), mC.Length());
            i += f;
            done = i;
        } else {
            ++i;
        }
    }
    out.Append(s + done, n - done);
    return true;
}

// The length depends on the number of matches in the record, so GetMaxLength always measures and
// the inherited FixedBound is not used.
bool OBL_Item_Func_Replace::IsFixed() { return false; }

// ---------------------------------------------------------------- REVERSE

bool OBL_Item_Func_Reverse::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    // Read without the caller's limit, since the result begins with the last byte: 'abcd' cut to 2
    // is 'dc'.
    if (!ReadText(record, 1, mA)) return false;
    const uint32_t n = std::min(mA.Length(), limit);
    char* p = out.Reserve(n);
    const char* s = mA.Data() + mA.Length();
    for (uint32_t i = 0; i < n; ++i) p[i] = *--s;
    out.SetLength(out.Length() + n);
    return true;
}

// ---------------------------------------------------------------- REPEAT, SPACE

bool OBL_Item_Func_Repeat::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    int32_t n = 0;
    if (!ReadLong(record, 2, n)) return false;
    mA.Clear();
    // Read before the count is judged, so that a NULL text gives NULL even for a count of 0.
    if (!ReadText(record, 1, mA)) return false;
    const uint32_t m = mA.Length();
    if (n < 1 || m == 0) return true;
    // The product needs 64 bits: 2,000,000,000 times 3 bytes would wrap in 32 and could slip under
    // the check.
    const uint64_t total = uint64_t(n) * m;
    if (total > kLongestResult) return false;
    uint32_t left = std::min(static_cast<uint32_t>(total), limit);
    char* p = out.Reserve(left);
    // The length is set before the bytes are filled in; p stays valid because nothing is reserved
    // in between.
    out.SetLength(out.Length() + left);
    while (left) {
        const uint32_t c = std::min(left, m);
        std::memcpy(p, mA.Data(), c);
        p += c;
        left -= c;
    }
    return true;
}

// Reads the count as a constant, which holds because IsFixed requires it.
uint64_t OBL_Item_Func_Repeat::FixedBound() {
    const int32_t n = ConstantLong(2);
    return n < 1 ? 0 : uint64_t(n) * ArgLength(1);
}

bool OBL_Item_Func_Repeat::IsFixed() { return ArgConstant(2) && ArgFixed(1); }

bool OBL_Item_Func_Space::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    int32_t n = 0;
    if (!ReadLong(record, 1, n)) return false;
    if (n < 1) return true;
    // The cast is harmless here, as counts below 1 have already returned.
    if (uint32_t(n) > kLongestResult) return false;
    out.Append(std::min(uint32_t(n), limit), ' ');
    return true;
}

uint64_t OBL_Item_Func_Space::FixedBound() {
    const int32_t n = ConstantLong(1);
    return n < 1 ? 0 : uint64_t(n);
}

bool OBL_Item_Func_Space::IsFixed() { return ArgConstant(1); }

// ---------------------------------------------------------------- LPAD, RPAD

OBL_Item_Func_Pad::OBL_Item_Func_Pad(OBL_Item* s, OBL_Item* n, OBL_Item* pad, bool left)
    : OBL_Item_Func_String(s, n, pad), mLeft(left) {}

bool OBL_Item_Func_Pad::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    int32_t n = 0;
    if (!ReadLong(record, 2, n)) return false;
    mA.Clear();
    mB.Clear();
    if (!ReadText(record, 1, mA) || !ReadText(record, 3, mB)) return false;
    // Comes after the reads, so a NULL text or pad still gives NULL for such a count.
    if (n < 1) return true;
    const uint32_t m = mA.Length();
    const uint32_t p = mB.Length();
    // Stands before the check against kLongestResult, so an empty pad with a huge n gives s and
    // not NULL.
    if (uint32_t(n) <= m || p == 0) {
        out.Append(mA.Data(), std::min(m, limit));
        return true;
    }
    if (uint32_t(n) > kLongestResult) return false;
    const uint32_t padCount = uint32_t(n) - m;
    const uint32_t start = out.Length();
    if (!mLeft) out.Append(mA.Data(), m);
    // The pad bytes, no more of them than the limit can show.
    uint32_t left = std::min(padCount, limit - std::min(limit, out.Length() - start));
    char* q = out.Reserve(left);
    out.SetLength(out.Length() + left);
    for (uint32_t i = 0; left; ++i, --left) q[i] = mB.Data()[i % p];
    if (mLeft) {
        if (out.Length() - start < padCount) return true;  // cut inside the pad
        out.Append(mA.Data(), m);
    }
    return true;
}

// The larger of the two, since s is not cut: n = 3 with a text of at most 10 bytes gives 10.
uint64_t OBL_Item_Func_Pad::FixedBound() {
    const int32_t n = ConstantLong(2);
    return std::max<uint64_t>(n < 0 ? 0 : uint64_t(n), ArgLength(1));
}

bool OBL_Item_Func_Pad::IsFixed() { return ArgConstant(2) && ArgFixed(1); }

// ---------------------------------------------------------------- trimming

bool OBL_Item_Func_LTrim::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    if (!ReadText(record, 1, mA)) return false;
    uint32_t b = 0;
    while (b < mA.Length() && mA.Data()[b] == ' ') ++b;
    out.Append(mA.Data() + b, std::min(mA.Length() - b, limit));
    return true;
}

bool OBL_Item_Func_RTrim::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    // The end of the whole text must be seen. 'a  b' with limit 2 gives 'a ', whereas trimming an
    // already cut text would lose that inner space.
    mA.Clear();
    if (!ReadText(record, 1, mA)) return false;
    uint32_t e = mA.Length();
    while (e > 0 && mA.Data()[e - 1] == ' ') --e;
    out.Append(mA.Data(), std::min(e, limit));
    return true;
}

bool OBL_Item_Func_Trim::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    mA.Clear();
    if (!ReadText(record, 1, mA)) return false;
    uint32_t b = 0;
    uint32_t e = mA.Length();
    while (b < e && mA.Data()[b] == ' ') ++b;
    while (e > b && mA.Data()[e - 1] == ' ') --e;
    out.Append(mA.Data() + b, std::min(e - b, limit));
    return true;
}

// ---------------------------------------------------------------- case

bool OBL_Item_Func_Lower::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    // Bytes before start belong to the caller, for example earlier arguments of a CONCAT, and must
    // keep their case.
    const uint32_t start = out.Length();
    if (!ReadText(record, 1, out, limit)) return false;
    // Taken after ReadText, which may have moved the storage.
    uint8_t* p = reinterpret_cast<uint8_t*>(out.Data());
    for (uint32_t i = start; i < out.Length(); ++i) p[i] = AsciiLower(p[i]);
    return true;
}

bool OBL_Item_Func_Upper::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    const uint32_t start = out.Length();
    if (!ReadText(record, 1, out, limit)) return false;
    uint8_t* p = reinterpret_cast<uint8_t*>(out.Data());
    for (uint32_t i = start; i < out.Length(); ++i) p[i] = AsciiUpper(p[i]);
    return true;
}

// ---------------------------------------------------------------- ENCODE, DECODE

OBL_Item_Func_Cipher::OBL_Item_Func_Cipher(OBL_Item* s, OBL_Item* key, bool decode)
    : OBL_Item_Func_String(s, key), mDecode(decode) {}

bool OBL_Item_Func_Cipher::PrepareKey() {
    const uint32_t n = mB.Length();
    if (n == 0) return false;
    // The key is compared by length and bytes. mEncrypt is tested as well, so that a cipher that
    // could not be made is tried again instead of being taken as ready.
    if (mEncrypt && mKey.size() == n && std::memcmp(mKey.data(), mB.Data(), n) == 0) return true;
    // The old key is wiped before assign, which may move to new storage or leave the end of a
    // longer key behind.
    if (!mKey.empty()) FBL_WipeBytes(mKey.data(), mKey.size());
    mKey.assign(mB.Data(), mB.Data() + n);
    FBL_EncryptionKeyPtr key(new FBL_EncryptionKey(mB.Data(), n));
    // Made for DECODE too, because CipherBytes uses it for texts shorter than a block.
    mEncrypt = CreateBlowfish(key, false);
    mDecrypt = mDecode ? CreateBlowfish(key, true) : FBL_EncryptionPtr();
    return static_cast<bool>(mEncrypt);
}

bool OBL_Item_Func_Cipher::Compute(uint32_t record, obl::Scratch& out, uint32_t) {
    // The whole input: a cipher of a prefix is not a prefix of the cipher.
    const uint32_t start = out.Length();
    // Read straight into out and enciphered there. The length does not change, so the inherited
    // bound, the length of the first argument, holds.
    if (!ReadText(record, 1, out)) return false;
    mB.Clear();
    const bool keyRead = ReadText(record, 2, mB);
    const bool ready = keyRead && PrepareKey();
    // Done before ready is tested, so the key's bytes in the scratch are wiped on the failing path
    // as well. mKey keeps its own copy for the comparison with the next record's key.
    if (mB.Length()) FBL_WipeBytes(mB.Data(), mB.Length());
    if (!ready) return false;
    obl::CipherBytes(reinterpret_cast<uint8_t*>(out.Data()) + start, out.Length() - start, *mEncrypt,
                     mDecode ? mDecrypt.get() : nullptr);
    return true;
}
