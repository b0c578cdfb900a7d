/*
 * Keeps a set of record numbers as a bit map, record r at bit r - 1, and does counting, ordered
 * searches and set algebra on it. Maps are whole 32-bit words, zeroed at creation, and operations
 * that could set bits past the maximum clear them again. Set algebra goes through CombineMaps,
 * whatever the byte order, while ordered searches go through LoadChunk, which fixes it. The
 * iterator keeps a pointer to its set and a current record, and asks the set for the neighbouring
 * member when it steps.
 */
#include "fields/FBL_BitSet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "fields/FBL_ArraySet.h"

namespace {

// Combines src into dst, bytes long (a multiple of 4), eight bytes at a time
// and then the last four. The operations are bitwise, so the grouping of
// bytes into words does not change the result on either byte order.
template <class Op>
inline void CombineMaps(uint8_t* dst, const uint8_t* src, uint32_t bytes, Op op) {
    uint32_t i = 0;
    // Copying through locals means the maps need no alignment and dst may be src itself, as in
    // Invert. A map of 44 bytes takes one turn here, one in the eight-byte loop and the four-byte
    // tail.
    for (; i + 32 <= bytes; i += 32) {
        uint64_t a[4], b[4];
        std::memcpy(a, dst + i, 32);
        std::memcpy(b, src + i, 32);
        for (int k = 0; k < 4; ++k) a[k] = op(a[k], b[k]);
        std::memcpy(dst + i, a, 32);
    }
    for (; i + 8 <= bytes; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a = op(a, b);
        std::memcpy(dst + i, &a, 8);
    }
    if (i < bytes) {
        uint32_t a, b;
        std::memcpy(&a, dst + i, 4);
        std::memcpy(&b, src + i, 4);
        a = static_cast<uint32_t>(op(uint64_t{a}, uint64_t{b}));
        std::memcpy(dst + i, &a, 4);
    }
}

inline uint32_t RawWord(const uint8_t* bits, uint32_t w) {
    uint32_t v;
    std::memcpy(&v, bits + 4 * w, 4);
    return v;
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Member searches read the map in 64-bit chunks as little-endian numbers, so
// bit k of chunk c is record 64 c + k + 1 on every machine. The map is a
// whole number of 32-bit words: a last chunk of four bytes is read as such.
inline uint32_t ChunkCount(uint32_t byteCount) { return (byteCount + 7) / 8; }

inline uint64_t LoadChunk(const uint8_t* bits, uint32_t byteCount, uint32_t c) {
    const uint32_t at = 8 * c;
    if (at + 8 <= byteCount) return fbl::Load64(bits + at, fbl::kHostIsBigEndian);
    // A tail of four bytes is widened with zeros, so the searches find no member in its upper half
    // and do not read past the map.
    return fbl::LoadLE32(bits + at);
}

// The lowest set bit at or above bit (bit indexes from 0), below maximum.
inline uint32_t FindSetBitFrom(const uint8_t* bits, uint32_t byteCount, uint32_t maximum, uint32_t bit) {
    if (bit >= maximum) return kNone;
    const uint32_t chunks = ChunkCount(byteCount);
    uint32_t c = bit >> 6;
    // Only the first chunk is masked: a start at bit 70 reads chunk 1 and drops its bits 0 to 5.
    uint64_t word = LoadChunk(bits, byteCount, c) & (~uint64_t{0} << (bit & 63));
    while (word == 0) {
        if (++c >= chunks) return kNone;
        word = LoadChunk(bits, byteCount, c);
    }
    const uint32_t found = 64 * c + static_cast<uint32_t>(std::countr_zero(word));
    return found < maximum ? found : kNone;
}

// The highest set bit at or below bit (clipped to maximum - 1).
inline uint32_t FindSetBitAtOrBelow(const uint8_t* bits, uint32_t byteCount, uint32_t maximum, uint32_t bit) {
    if (maximum == 0) return kNone;
    if (bit >= maximum) bit = maximum - 1;
    uint32_t c = bit >> 6;
    const uint32_t shift = bit & 63;
    // A shift by 64 is undefined, so bit 63 gets the full mask separately. For bit 70 the shift is
    // 6 and the mask 0x7F keeps bits 64 to 70.
    const uint64_t mask = shift == 63 ? ~uint64_t{0} : ((uint64_t{1} << (shift + 1)) - 1);
    uint64_t word = LoadChunk(bits, byteCount, c) & mask;
    while (word == 0) {
        if (c == 0) return kNone;
        word = LoadChunk(bits, byteCount, --c);
    }
    return 64 * c + 63 - static_cast<uint32_t>(std::countl_zero(word));
}

} // namespace

FBL_BitSet::FBL_BitSet(uint32_t maximum) : mMaxRecord(maximum) {
    if (maximum == 0) return;
    const uint32_t needed = (maximum - 1) / 8 + 1;
    // Rounds past the need, so at least one spare byte follows the last record: maximum 100 needs
    // 13 bytes and gets 16, maximum 32 needs 4 and gets 8. ClearSpareBits relies on this when it
    // indexes byte maximum / 8.
    mByteCount = 4 * (needed / 4 + 1);
    mBits = new uint8_t[mByteCount]();
}

FBL_BitSet::FBL_BitSet(uint32_t maximum, const FBL_ArraySet& ids) : FBL_BitSet(maximum) {
    for (const uint32_t* p = ids.GetBegin(); p != ids.GetEnd(); ++p) Append(*p);
}

FBL_BitSet::~FBL_BitSet() { delete[] mBits; }

bool FBL_BitSet::IsEmpty() const { return FindSetBitFrom(mBits, mByteCount, mMaxRecord, 0) == kNone; }

uint32_t FBL_BitSet::GetCount() const {
    uint64_t total = 0;
    uint32_t i = 0;
    for (; i + 8 <= mByteCount; i += 8) {
        uint64_t v;
        std::memcpy(&v, mBits + i, 8);
        total += static_cast<uint64_t>(std::popcount(v));
    }
    if (i < mByteCount) total += static_cast<uint64_t>(std::popcount(RawWord(mBits, i / 4)));
    return total > mMaxRecord ? mMaxRecord : static_cast<uint32_t>(total);
}

FBL_SetIterator* FBL_BitSet::MakeIterator() const { return new FBL_BitSetIterator(*this); }

// Skips whole chunks by their bit counts; n counts from 1. With members 3 and 70, n = 2 passes
// chunk 0 as n = 1, and bit 5 of chunk 1 is bit 69, record 70. An n of 0 or above the count gives
// 0.
uint32_t FBL_BitSet::GetNthRecord(uint32_t n) const {
    if (n == 0) return 0;
    const uint32_t chunks = ChunkCount(mByteCount);
    for (uint32_t c = 0; c < chunks; ++c) {
        uint64_t word = LoadChunk(mBits, mByteCount, c);
        const uint32_t count = static_cast<uint32_t>(std::popcount(word));
        if (n > count) {
            n -= count;
            continue;
        }
        while (--n) word &= word - 1;  // drop the n - 1 lower members
        const uint32_t bit = 64 * c + static_cast<uint32_t>(std::countr_zero(word));
        return bit < mMaxRecord ? bit + 1 : 0;
    }
    return 0;
}

// The search is strictly above record, so 0 yields the first member and the maximum yields 0.
uint32_t FBL_BitSet::NextMember(uint32_t record) const {
    // Bit index record is record + 1.
    const uint32_t bit = FindSetBitFrom(mBits, mByteCount, mMaxRecord, record);
    return bit == kNone ? 0 : bit + 1;
}

uint32_t FBL_BitSet::PrevMember(uint32_t record) const {
    if (record <= 1) return 0;
    // Record - 1 is bit record - 2.
    const uint32_t bit = FindSetBitAtOrBelow(mBits, mByteCount, mMaxRecord, record - 2);
    return bit == kNone ? 0 : bit + 1;
}

void FBL_BitSet::SetRange(uint32_t a, uint32_t b) {
    if (a == 0) a = 1;
    if (a > b || a > mMaxRecord) return;
    if (b > mMaxRecord) b = mMaxRecord;
    const uint32_t firstByte = (a - 1) >> 3, lastByte = (b - 1) >> 3;
    // Records 3 to 12 are bits 2 to 11: head mask 0xFC sets records 3 to 8 in byte 0, tail mask
    // 0x0F sets records 9 to 12 in byte 1.
    const uint8_t headMask = static_cast<uint8_t>(0xFFu << ((a - 1) & 7));
    const uint8_t tailMask = static_cast<uint8_t>(0xFFu >> (7 - ((b - 1) & 7)));
    if (firstByte == lastByte) {
        mBits[firstByte] |= static_cast<uint8_t>(headMask & tailMask);
        return;
    }
    mBits[firstByte] |= headMask;
    std::memset(mBits + firstByte + 1, 0xFF, lastByte - firstByte - 1);
    mBits[lastByte] |= tailMask;
}

// For maximum 100, byte 12 keeps its low 4 bits and bytes 13 to 15 become zero.
void FBL_BitSet::ClearSpareBits() {
    if (mByteCount == 0) return;
    uint32_t byte = mMaxRecord >> 3;
    const uint32_t used = mMaxRecord & 7;
    if (used) mBits[byte++] &= static_cast<uint8_t>((1u << used) - 1);
    std::memset(mBits + byte, 0, mByteCount - byte);
}

void FBL_BitSet::Invert() {
    CombineMaps(mBits, mBits, mByteCount, [](uint64_t a, uint64_t) { return ~a; });
    ClearSpareBits();
}

// This set keeps its maximum, so higher members of the other set are not taken over; MakeUnion
// sizes its result by the larger maximum instead.
void FBL_BitSet::Union(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    CombineMaps(mBits, other.mBits, n, [](uint64_t a, uint64_t b) { return a | b; });
    // The other set may hold records above this maximum within the shared words.
    ClearSpareBits();
}

void FBL_BitSet::Intersection(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    CombineMaps(mBits, other.mBits, n, [](uint64_t a, uint64_t b) { return a & b; });
    // Records beyond the other set's map are not members of it.
    if (mByteCount > n) std::memset(mBits + n, 0, mByteCount - n);
}

// Removing members cannot set a bit, so neither the spare bits nor the bytes beyond the shared
// part need a further step.
void FBL_BitSet::Difference(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    CombineMaps(mBits, other.mBits, n, [](uint64_t a, uint64_t b) { return a & ~b; });
}

// Finds the span of nonzero words, so that MakeUnion and MakeIntersection skip empty ends. An
// empty set gives first equal to the word count; callers test that before using last, which wraps
// when there are no words.
void FBL_BitSet::GetUsedWords(uint32_t& first, uint32_t& last) const {
    const uint32_t words = GetWordCount();
    first = words;
    last = words - 1;
    for (uint32_t w = 0; w < words; ++w) {
        if (RawWord(mBits, w) != 0) {
            first = w;
            break;
        }
    }
    if (first == words) return;
    for (uint32_t w = words; w-- > first;) {
        if (RawWord(mBits, w) != 0) {
            last = w;
            break;
        }
    }
}

FBL_BitSet* FBL_BitSet::MakeUnion(const FBL_BitSet& a, const FBL_BitSet& b) {
    FBL_BitSet* result = new FBL_BitSet(std::max(a.mMaxRecord, b.mMaxRecord));
    for (const FBL_BitSet* s : {&a, &b}) {
        uint32_t first, last;
        s->GetUsedWords(first, last);
        if (first >= s->GetWordCount()) continue;
        CombineMaps(result->mBits + 4 * first, s->mBits + 4 * first, 4 * (last - first + 1),
                    [](uint64_t x, uint64_t y) { return x | y; });
    }
    return result;
}

FBL_BitSet* FBL_BitSet::MakeIntersection(const FBL_BitSet& a, const FBL_BitSet& b) {
    FBL_BitSet* result = new FBL_BitSet(std::min(a.mMaxRecord, b.mMaxRecord));
    uint32_t firstA, lastA, firstB, lastB;
    a.GetUsedWords(firstA, lastA);
    b.GetUsedWords(firstB, lastB);
    if (firstA >= a.GetWordCount() || firstB >= b.GetWordCount()) return result;
    const uint32_t first = std::max(firstA, firstB);
    // Outside the overlap one input is zero, as the new result already is: spans 2 to 9 and 5 to
    // 20 leave words 5 to 9. Both sets have members here, so the result has a word and the
    // subtraction cannot wrap.
    const uint32_t last = std::min({lastA, lastB, result->GetWordCount() - 1});
    if (first > last) return result;
    const uint32_t offset = 4 * first, bytes = 4 * (last - first + 1);
    std::memcpy(result->mBits + offset, a.mBits + offset, bytes);
    CombineMaps(result->mBits + offset, b.mBits + offset, bytes, [](uint64_t x, uint64_t y) { return x & y; });
    // Both inputs keep their spare bits clear; this only guards the smaller
    // maximum against records of the larger set in a shared word.
    result->ClearSpareBits();
    return result;
}

// The set is not owned and must outlive the iterator. The position starts at record 1, member or
// not, so NextValue without FirstValue looks only above record 1.
FBL_BitSetIterator::FBL_BitSetIterator(const FBL_BitSet& set)
    : mSet(&set), mCurrent(set.GetMaxRecord() >= 1 ? 1 : 0) {}

FBL_BitSetIterator::~FBL_BitSetIterator() = default;

uint32_t FBL_BitSetIterator::FirstValue() {
    if (mSet->GetByteCount() == 0) return 0;
    return MoveTo(mSet->NextMember(0));
}

uint32_t FBL_BitSetIterator::LastValue() {
    if (mSet->GetByteCount() == 0) return 0;
    const uint32_t max = mSet->GetMaxRecord();
    return MoveTo(mSet->Include(max) ? max : mSet->PrevMember(max));
}

uint32_t FBL_BitSetIterator::NextValue() { return MoveTo(mSet->NextMember(mCurrent)); }

uint32_t FBL_BitSetIterator::PrevValue() { return MoveTo(mSet->PrevMember(mCurrent)); }

bool FBL_BitSetIterator::First() { return FirstValue() != 0; }

bool FBL_BitSetIterator::Last() { return LastValue() != 0; }

bool FBL_BitSetIterator::Next() { return NextValue() != 0; }

bool FBL_BitSetIterator::Prev() { return PrevValue() != 0; }

// An n past the count leaves the current record at 0, from where NextValue searches from the first
// member again.
bool FBL_BitSetIterator::Seek(uint32_t n) {
    mCurrent = mSet->GetNthRecord(n);
    return mCurrent != 0;
}

// Accepts any record up to the maximum, member or not, and 0 too; a larger one leaves the position
// unchanged.
bool FBL_BitSetIterator::SetPosition(uint32_t record) {
    if (record > mSet->GetMaxRecord()) return false;
    mCurrent = record;
    return true;
}
