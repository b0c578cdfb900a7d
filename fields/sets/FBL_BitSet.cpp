#include "fields/sets/FBL_BitSet.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_ArraySet.h"

namespace {

// Maps are combined 32 bytes at a time in vectors of 16 bytes (the
// compiler picks the machine's vector registers, or plain words where it has
// none), then eight bytes and a last four. The operations are bitwise, so the
// grouping of bytes into words does not change the result on either byte
// order. Values go by reference so that no vector crosses a call boundary.
typedef uint64_t Vector __attribute__((vector_size(16)));

enum class Combine { kOr, kAnd, kAndNot, kNot };

template <Combine kOp, class T>
inline void Apply(T& x, const T& y) {
    if constexpr (kOp == Combine::kOr) x |= y;
    else if constexpr (kOp == Combine::kAnd) x &= y;
    else if constexpr (kOp == Combine::kAndNot) x &= ~y;
    else x = ~x;
}

// dst = op(a, b) over bytes (a multiple of 4); dst may be a.
template <Combine kOp>
inline void CombineMaps(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t bytes) {
    uint32_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        Vector x0, x1, y0, y1;
        std::memcpy(&x0, a + i, 16);
        std::memcpy(&x1, a + i + 16, 16);
        std::memcpy(&y0, b + i, 16);
        std::memcpy(&y1, b + i + 16, 16);
        Apply<kOp>(x0, y0);
        Apply<kOp>(x1, y1);
        std::memcpy(dst + i, &x0, 16);
        std::memcpy(dst + i + 16, &x1, 16);
    }
    for (; i + 8 <= bytes; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        Apply<kOp>(x, y);
        std::memcpy(dst + i, &x, 8);
    }
    if (i < bytes) {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        Apply<kOp>(x, y);
        std::memcpy(dst + i, &x, 4);
    }
}

// Population count of bytes (a multiple of 4) of a map. The portable build
// targets processors without a population-count instruction, where each
// word would go through a library routine; on x86 the instruction is chosen
// at run time when the processor has it. Other processors take the
// compiler's best form for the build's target.
#define FBL_COUNT_BITS_BODY(pop64, pop32)                     \
    uint64_t total = 0;                                       \
    uint32_t i = 0;                                           \
    for (; i + 8 <= bytes; i += 8) {                          \
        uint64_t v;                                           \
        std::memcpy(&v, bits + i, 8);                         \
        total += static_cast<uint64_t>(pop64(v));             \
    }                                                         \
    if (i < bytes) {                                          \
        uint32_t v;                                           \
        std::memcpy(&v, bits + i, 4);                         \
        total += static_cast<uint64_t>(pop32(v));             \
    }                                                         \
    return total;

uint64_t CountBitsPortable(const uint8_t* bits, uint32_t bytes) { FBL_COUNT_BITS_BODY(std::popcount, std::popcount) }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) uint64_t CountBitsPopcnt(const uint8_t* bits, uint32_t bytes) {
    FBL_COUNT_BITS_BODY(__builtin_popcountll, __builtin_popcount)
}

using CountBitsFunction = uint64_t (*)(const uint8_t*, uint32_t);

CountBitsFunction ChooseCountBits() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") ? CountBitsPopcnt : CountBitsPortable;
}

inline uint64_t CountBits(const uint8_t* bits, uint32_t bytes) {
    static const CountBitsFunction count = ChooseCountBits();
    return count(bits, bytes);
}
#else
inline uint64_t CountBits(const uint8_t* bits, uint32_t bytes) { return CountBitsPortable(bits, bytes); }
#endif

#undef FBL_COUNT_BITS_BODY

inline uint32_t RawWord(const uint8_t* bits, uint32_t w) {
    uint32_t v;
    std::memcpy(&v, bits + 4 * w, 4);
    return v;
}

// Bytes of the map for a maximum (0 for maximum 0), and of its allocation:
// the map padded to a whole number of 64-bit chunks.
inline uint32_t MapBytes(uint32_t maximum) { return maximum == 0 ? 0 : 4 * (((maximum - 1) / 8 + 1) / 4 + 1); }
inline uint32_t PaddedBytes(uint32_t bytes) { return (bytes + 7) & ~7u; }

} // namespace

FBL_BitSet::FBL_BitSet(uint32_t maximum) : mByteCount(MapBytes(maximum)), mMaxRecord(maximum), mCount(0) {
    if (mByteCount == 0) return;
    const uint32_t padded = PaddedBytes(mByteCount);
    const uint32_t blocks = GetBlockCount();
    if (blocks <= 2) {
        mBits = new uint8_t[padded]();
        return;
    }
    // Blocks are cleared as members arrive (see the class comment).
    mBits = new uint8_t[padded];
    mTouched = new uint64_t[(blocks + 63) / 64]();
}

FBL_BitSet::FBL_BitSet(uint32_t maximum, Uncleared) : mByteCount(MapBytes(maximum)), mMaxRecord(maximum) {
    if (mByteCount == 0) return;
    const uint32_t padded = PaddedBytes(mByteCount);
    mBits = new uint8_t[padded];
    std::memset(mBits + mByteCount, 0, padded - mByteCount);
}

FBL_BitSet::FBL_BitSet(uint32_t maximum, const FBL_ArraySet& ids) : FBL_BitSet(maximum) {
    for (const uint32_t* p = ids.GetBegin(); p != ids.GetEnd(); ++p) Append(*p);
}

FBL_BitSet::~FBL_BitSet() {
    delete[] mTouched;
    delete[] mBits;
}

void FBL_BitSet::TouchBlock(uint32_t b) const {
    auto clear = [&](uint32_t block) {
        const uint32_t from = block * kBlockBytes;
        std::memset(mBits + from, 0, std::min(kBlockBytes, PaddedBytes(mByteCount) - from));
    };
    clear(b);
    mTouched[b >> 6] |= uint64_t{1} << (b & 63);
    // Once nearly every block is touched (a set of one member in a few
    // hundred records is) the rest are cleared too and the map becomes a
    // plain one: walking and combining it block by block would cost more
    // than the clearing saves.
    const uint32_t blocks = GetBlockCount();
    if (uint64_t{++mTouchedBlocks} * 8 >= uint64_t{blocks} * 7) {
        for (uint32_t c = 0; c < blocks; ++c)
            if (!IsTouched(c)) clear(c);
        mTouchedBlocks = blocks;
        delete[] mTouched;
        mTouched = nullptr;
    }
}

void FBL_BitSet::TouchBytes(uint32_t from, uint32_t to) {
    if (!mTouched || from >= to) return;
    for (uint32_t b = from / kBlockBytes; b <= (to - 1) / kBlockBytes && mTouched; ++b)
        if (!IsTouched(b)) TouchBlock(b);
}

void FBL_BitSet::SettleBlocks() const {
    const uint32_t blocks = GetBlockCount();
    for (uint32_t b = 0; b < blocks && mTouched; ++b)
        if (!IsTouched(b)) TouchBlock(b);
}

uint32_t FBL_BitSet::NextTouchedChunk(uint32_t c) const {
    const uint32_t chunks = GetChunkCount();
    if (c >= chunks) return chunks;
    const uint32_t blocks = GetBlockCount();
    uint32_t b = c / kBlockChunks;
    while (b < blocks) {
        const uint64_t rest = mTouched[b >> 6] >> (b & 63);
        if (rest != 0) {
            const uint32_t found = b + static_cast<uint32_t>(std::countr_zero(rest));
            if (found >= blocks) return chunks;
            return found == c / kBlockChunks ? c : found * kBlockChunks;
        }
        b = (b | 63) + 1;
    }
    return chunks;
}

uint32_t FBL_BitSet::PrevTouchedChunk(uint32_t c) const {
    if (GetChunkCount() == 0) return kNoBit;
    if (c >= GetChunkCount()) c = GetChunkCount() - 1;
    uint32_t b = c / kBlockChunks;
    for (;;) {
        const uint64_t low = mTouched[b >> 6] << (63 - (b & 63));
        if (low != 0) {
            const uint32_t found = b - static_cast<uint32_t>(std::countl_zero(low));
            return found == c / kBlockChunks ? c : found * kBlockChunks + kBlockChunks - 1;
        }
        if (b < 64) return kNoBit;
        b = (b & ~63u) - 1;
    }
}

template <class Visit>
void FBL_BitSet::ForTouchedBytes(uint32_t from, uint32_t to, Visit visit) const {
    if (from >= to) return;
    if (!mTouched) {
        visit(from, to);
        return;
    }
    for (uint32_t b = from / kBlockBytes; b <= (to - 1) / kBlockBytes; ++b) {
        // Sixty-four untouched blocks at once.
        if ((b & 63) == 0 && mTouched[b >> 6] == 0) {
            b |= 63;
            continue;
        }
        if (!IsTouched(b)) continue;
        visit(std::max(from, b * kBlockBytes), std::min(to, (b + 1) * kBlockBytes));
    }
}

template <class Visit>
void FBL_BitSet::ForBlocks(uint32_t from, uint32_t to, Visit visit) const {
    if (from >= to) return;
    if (!mTouched) {
        visit(from, to, true);
        return;
    }
    for (uint32_t b = from / kBlockBytes; b <= (to - 1) / kBlockBytes; ++b)
        visit(std::max(from, b * kBlockBytes), std::min(to, (b + 1) * kBlockBytes), IsTouched(b));
}

void FBL_BitSet::ZeroBytes(uint32_t from, uint32_t to) {
    ForTouchedBytes(from, to, [&](uint32_t a, uint32_t b) { std::memset(mBits + a, 0, b - a); });
}

bool FBL_BitSet::IsEmpty() const {
    if (mCount != kCountUnknown) return mCount == 0;
    return FindBitFrom(0) == kNoBit;
}

uint32_t FBL_BitSet::GetCount() const {
    if (mCount != kCountUnknown) return mCount;
    uint64_t total = 0;
    ForTouchedBytes(0, mByteCount, [&](uint32_t a, uint32_t b) { total += CountBits(mBits + a, b - a); });
    const uint32_t count = total > mMaxRecord ? mMaxRecord : static_cast<uint32_t>(total);
    if (mCountKept) mCount = count;
    return count;
}

FBL_SetIterator* FBL_BitSet::MakeIterator() const { return new FBL_BitSetIterator(*this); }

uint32_t FBL_BitSet::GetNthRecord(uint32_t n) const {
    if (n == 0) return 0;
    const uint32_t chunks = GetChunkCount();
    for (uint32_t c = NextRealChunk(0); c < chunks;) {
        uint64_t word = LoadChunk(mBits, c);
        const uint32_t count = static_cast<uint32_t>(std::popcount(word));
        if (n > count) {
            n -= count;
            ++c;
            if (c % kBlockChunks == 0) c = NextRealChunk(c);
            continue;
        }
        while (--n) word &= word - 1;  // drop the n - 1 lower members
        const uint32_t bit = 64 * c + static_cast<uint32_t>(std::countr_zero(word));
        return bit < mMaxRecord ? bit + 1 : 0;
    }
    return 0;
}

uint32_t FBL_BitSet::FindBitFrom(uint32_t bit) const {
    if (bit >= mMaxRecord) return kNoBit;
    const uint32_t chunks = GetChunkCount();
    uint32_t c = bit >> 6;
    uint64_t word = ChunkAt(c) & (~uint64_t{0} << (bit & 63));
    while (word == 0) {
        // Into the next block, or out of an untouched first one, through
        // the directory.
        c = (c + 1) % kBlockChunks == 0 || !IsTouched(c / kBlockChunks) ? NextRealChunk(c + 1) : c + 1;
        if (c >= chunks) return kNoBit;
        word = LoadChunk(mBits, c);
    }
    const uint32_t found = 64 * c + static_cast<uint32_t>(std::countr_zero(word));
    return found < mMaxRecord ? found : kNoBit;
}

uint32_t FBL_BitSet::FindBitAtOrBelow(uint32_t bit) const {
    if (mMaxRecord == 0) return kNoBit;
    if (bit >= mMaxRecord) bit = mMaxRecord - 1;
    uint32_t c = bit >> 6;
    uint64_t word = ChunkAt(c) << (63 - (bit & 63)) >> (63 - (bit & 63));
    while (word == 0) {
        if (c == 0) return kNoBit;
        c = c % kBlockChunks == 0 || !IsTouched(c / kBlockChunks) ? PrevRealChunk(c - 1) : c - 1;
        if (c == kNoBit) return kNoBit;
        word = LoadChunk(mBits, c);
    }
    return 64 * c + 63 - static_cast<uint32_t>(std::countl_zero(word));
}

void FBL_BitSet::SetRange(uint32_t a, uint32_t b) {
    if (a == 0) a = 1;
    if (a > b || a > mMaxRecord) return;
    if (b > mMaxRecord) b = mMaxRecord;
    mCount = kCountUnknown;
    const uint32_t firstByte = (a - 1) >> 3, lastByte = (b - 1) >> 3;
    TouchBytes(firstByte, lastByte + 1);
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

void FBL_BitSet::ClearSpareBits() {
    if (mByteCount == 0) return;
    uint32_t byte = mMaxRecord >> 3;
    const uint32_t used = mMaxRecord & 7;
    if (used) {
        if (IsTouched(byte / kBlockBytes)) mBits[byte] &= static_cast<uint8_t>((1u << used) - 1);
        ++byte;
    }
    ZeroBytes(byte, mByteCount);
}

void FBL_BitSet::Invert() {
    Settle();
    mCount = kCountUnknown;
    CombineMaps<Combine::kNot>(mBits, mBits, mBits, mByteCount);
    ClearSpareBits();
}

// The combinations visit only the blocks that can change: those the other
// set has touched for a union (this set's block is brought in first), those
// this set has touched for an intersection or a difference.
void FBL_BitSet::Union(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    mCount = kCountUnknown;
    other.ForTouchedBytes(0, n, [&](uint32_t a, uint32_t b) {
        TouchBytes(a, b);
        CombineMaps<Combine::kOr>(mBits + a, mBits + a, other.mBits + a, b - a);
    });
    // The other set may hold records above this maximum within the shared words.
    ClearSpareBits();
}

void FBL_BitSet::Intersection(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    mCount = kCountUnknown;
    ForTouchedBytes(0, n, [&](uint32_t from, uint32_t to) {
        // Block by block of the other set: real, or zeros.
        other.ForBlocks(from, to, [&](uint32_t a, uint32_t b, bool touched) {
            if (touched)
                CombineMaps<Combine::kAnd>(mBits + a, mBits + a, other.mBits + a, b - a);
            else
                std::memset(mBits + a, 0, b - a);
        });
    });
    // Records beyond the other set's map are not members of it.
    ZeroBytes(n, mByteCount);
}

void FBL_BitSet::Difference(const FBL_BitSet& other) {
    const uint32_t n = std::min(mByteCount, other.mByteCount);
    mCount = kCountUnknown;
    ForTouchedBytes(0, n, [&](uint32_t from, uint32_t to) {
        other.ForBlocks(from, to, [&](uint32_t a, uint32_t b, bool touched) {
            if (touched) CombineMaps<Combine::kAndNot>(mBits + a, mBits + a, other.mBits + a, b - a);
        });
    });
}

void FBL_BitSet::GetUsedWords(uint32_t& first, uint32_t& last) const {
    const uint32_t words = GetWordCount();
    first = words;
    last = words - 1;
    const uint32_t chunks = GetChunkCount();
    // A word lies in the block of its chunk; untouched blocks hold no
    // members and are passed over.
    for (uint32_t c = NextRealChunk(0); c < chunks && first == words;) {
        for (uint32_t w = 2 * c; w < std::min(2 * c + 2, words); ++w) {
            if (RawWord(mBits, w) != 0) {
                first = w;
                break;
            }
        }
        ++c;
        if (c % kBlockChunks == 0) c = NextRealChunk(c);
    }
    if (first == words) return;
    for (uint32_t c = PrevRealChunk(chunks - 1); c != kNoBit && c >= first / 2;) {
        for (uint32_t w = std::min(2 * c + 2, words); w-- > 2 * c;) {
            if (RawWord(mBits, w) != 0) {
                last = w;
                return;
            }
        }
        if (c == 0) break;
        c = c % kBlockChunks == 0 ? PrevRealChunk(c - 1) : c - 1;
    }
}

// With two plain maps the new sets are written in one pass over their map:
// zeros outside the used words, the combination inside. A sparse input
// makes a sparse result built block by block.
FBL_BitSet* FBL_BitSet::MakeUnion(const FBL_BitSet& a, const FBL_BitSet& b) {
    if (a.mTouched || b.mTouched) {
        std::unique_ptr<FBL_BitSet> result(new FBL_BitSet(std::max(a.mMaxRecord, b.mMaxRecord)));
        result->Union(a);
        result->Union(b);
        return result.release();
    }
    FBL_BitSet* result = new FBL_BitSet(std::max(a.mMaxRecord, b.mMaxRecord), Uncleared{});
    uint8_t* out = result->mBits;
    uint32_t firstA, lastA, firstB, lastB;
    a.GetUsedWords(firstA, lastA);
    b.GetUsedWords(firstB, lastB);
    const bool usedA = firstA < a.GetWordCount(), usedB = firstB < b.GetWordCount();
    if (!usedA && !usedB) {
        if (result->mByteCount) std::memset(out, 0, result->mByteCount);
        return result;
    }
    // The used range, in bytes; a set without members adds nothing to it.
    const uint32_t from = 4 * std::min(usedA ? firstA : firstB, usedB ? firstB : firstA);
    const uint32_t to = 4 * (std::max(usedA ? lastA : lastB, usedB ? lastB : lastA) + 1);
    // Within [from, to) both maps are read where both have storage; beyond
    // the shorter one the longer is copied.
    const FBL_BitSet& longer = a.mByteCount >= b.mByteCount ? a : b;
    const uint32_t shared = std::clamp(std::min(a.mByteCount, b.mByteCount), from, to);
    std::memset(out, 0, from);
    CombineMaps<Combine::kOr>(out + from, a.mBits + from, b.mBits + from, shared - from);
    std::memcpy(out + shared, longer.mBits + shared, to - shared);
    std::memset(out + to, 0, result->mByteCount - to);
    return result;
}

FBL_BitSet* FBL_BitSet::MakeIntersection(const FBL_BitSet& a, const FBL_BitSet& b) {
    if (a.mTouched || b.mTouched) {
        // Only the blocks of the sparser input can hold members.
        const FBL_BitSet& sparse = a.mTouched ? a : b;
        const FBL_BitSet& other = a.mTouched ? b : a;
        std::unique_ptr<FBL_BitSet> result(new FBL_BitSet(std::min(a.mMaxRecord, b.mMaxRecord)));
        result->Union(sparse);
        result->Intersection(other);
        return result.release();
    }
    FBL_BitSet* result = new FBL_BitSet(std::min(a.mMaxRecord, b.mMaxRecord), Uncleared{});
    if (result->mByteCount == 0) return result;
    uint8_t* out = result->mBits;
    uint32_t firstA, lastA, firstB, lastB;
    a.GetUsedWords(firstA, lastA);
    b.GetUsedWords(firstB, lastB);
    uint32_t from = 0, to = 0;
    if (firstA < a.GetWordCount() && firstB < b.GetWordCount()) {
        const uint32_t first = std::max(firstA, firstB);
        const uint32_t last = std::min({lastA, lastB, result->GetWordCount() - 1});
        if (first <= last) {
            from = 4 * first;
            to = 4 * (last + 1);
        }
    }
    std::memset(out, 0, from);
    CombineMaps<Combine::kAnd>(out + from, a.mBits + from, b.mBits + from, to - from);
    std::memset(out + to, 0, result->mByteCount - to);
    // Both inputs keep their spare bits clear; this only guards the smaller
    // maximum against records of the larger set in a shared word.
    result->ClearSpareBits();
    return result;
}

bool FBL_BitSetIterator::Seek(uint32_t n) {
    mRestKept = false;
    mCurrent = mSet->GetNthRecord(n);
    return mCurrent != 0;
}
