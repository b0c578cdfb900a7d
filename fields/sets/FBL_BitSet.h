// FBL_BitSet, FBL_BitSetIterator: a record set as one bit per possible record.
//
// Memory image (also the image a bit-set file loads and stores, byte for
// byte, in both byte orders): record r (1 <= r <= maximum) is bit (r - 1) % 8
// of byte (r - 1) / 8, bit 0 being the least significant bit (record 1 is
// 0x01 of byte 0, record 8 is 0x80 of byte 0). With b = (maximum - 1) / 8 + 1
// bytes needed, the map holds 4 x (b / 4 + 1) bytes: a whole number of 32-bit
// words with 1 to 4 spare bytes behind the last needed one. A set of maximum
// 0 has no map.
//
// Invariant: the bits above the maximum (the spare bits) are clear after
// every operation of this class, so counts, unions and iteration never see
// them. Code that writes the map directly (GetBits) must keep it so.
//
// The set owns its map. Algebra works on the map a machine word at a time;
// byte order does not matter there, because bitwise operations and
// population counts do not depend on how bytes group into words. Searches for
// the next or previous member read the map as little-endian 64-bit numbers, so
// bit k of chunk c is record 64 c + k + 1 on every machine. The allocation
// behind the map is padded with zero bytes to a whole number of 64-bit
// chunks (the padding is not part of the map and no operation writes it), so
// the last chunk is read as eight bytes like the others.
//
// Sparse maps. A search answer is a set of the table's whole size that often
// holds a handful of records, so a large map is kept in blocks of 64 bytes
// (512 records, a cache line: a lone member costs that much clearing, not
// more) that are brought into memory as members arrive: a block not
// yet touched reads as zeros but its bytes have never been written. Only the
// touched blocks are cleared, counted, walked and combined; a block once
// touched stays so, and when seven in eight blocks are touched the set clears
// the others, drops its directory and works on the whole map as a plain one. Handing out the map
// (GetBits) first clears every untouched block, so direct readers and writers
// see the exact image above. Small maps (two blocks or fewer) are cleared
// whole at construction and never keep a directory.
//
// The count. A set built by Append and Remove carries its number of members
// (an index search fills its answer that way), and GetCount remembers what it
// counted until the next whole-map operation. A set whose writable map was
// handed out (GetBits) may be changed behind its back, so it counts afresh
// each time, for the rest of its life.
//
// Threads: one thread at a time (const operations may fill in the count or
// clear untouched blocks).
//
// Hot loops over a bit set hold an FBL_BitSetIterator as such (the class is
// final and its moves are inline) rather than the FBL_SetIterator that
// MakeIterator returns, which costs a virtual call per member.
#ifndef OSTROVANE_FIELDS_FBL_BITSET_H
#define OSTROVANE_FIELDS_FBL_BITSET_H

#include <bit>
#include <cstdint>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_Set.h"

class FBL_ArraySet;
class FBL_BitSetIterator;

class FBL_BitSet : public FBL_Set {
public:
    // The empty set that can hold the records 1 to maximum.
    explicit FBL_BitSet(uint32_t maximum);
    // The empty set for that maximum, then every id of the array set from 1
    // to the maximum; other ids are skipped.
    FBL_BitSet(uint32_t maximum, const FBL_ArraySet& ids);
    ~FBL_BitSet() override;

    bool IsEmpty() const override;
    uint32_t GetCount() const override;
    FBL_SetIterator* MakeIterator() const override;

    // The highest record the set can hold.
    uint32_t GetMaxRecord() const { return mMaxRecord; }
    // The map and its size in bytes (a multiple of 4; 0 and null for
    // maximum 0). Bit-set files read and write the map through these. Both
    // bring every block into memory first; after the writable form the set
    // no longer carries its count (see the class comment).
    uint8_t* GetBits() {
        Settle();
        mCountKept = false;
        mCount = kCountUnknown;
        return mBits;
    }
    const uint8_t* GetBits() const {
        Settle();
        return mBits;
    }
    uint32_t GetByteCount() const { return mByteCount; }

    // Tests, adds and removes one record; records outside 1..maximum are
    // never members and are ignored.
    bool Include(uint32_t record) const {
        if (record == 0 || record > mMaxRecord) return false;
        const uint32_t byte = (record - 1) >> 3;
        if (!IsTouched(byte / kBlockBytes)) return false;
        return (mBits[byte] >> ((record - 1) & 7)) & 1u;
    }
    void Append(uint32_t record) {
        if (record == 0 || record > mMaxRecord) return;
        const uint32_t byte = (record - 1) >> 3;
        if (!IsTouched(byte / kBlockBytes)) TouchBlock(byte / kBlockBytes);
        const uint8_t mask = static_cast<uint8_t>(1u << ((record - 1) & 7));
        if (mBits[byte] & mask) return;
        mBits[byte] |= mask;
        if (mCount != kCountUnknown) ++mCount;
    }
    void Remove(uint32_t record) {
        if (record == 0 || record > mMaxRecord) return;
        const uint32_t byte = (record - 1) >> 3;
        if (!IsTouched(byte / kBlockBytes)) return;
        const uint8_t mask = static_cast<uint8_t>(1u << ((record - 1) & 7));
        if (!(mBits[byte] & mask)) return;
        mBits[byte] &= static_cast<uint8_t>(~mask);
        if (mCount != kCountUnknown) --mCount;
    }

    // The n-th member in ascending order (n from 1); 0 when the set has fewer
    // than n members or n is 0.
    uint32_t GetNthRecord(uint32_t n) const;

    // Adds the records a to min(b, maximum); a = 0 counts as 1. Nothing when
    // a > b or a > maximum.
    void SetRange(uint32_t a, uint32_t b);
    // Complement within 1..maximum: every record becomes a member exactly
    // when it was not one. The spare bits stay clear.
    void Invert();
    // this = this OR other. Members of the other set above this set's
    // maximum cannot be held and are not added.
    void Union(const FBL_BitSet& other);
    // this = this AND other: afterwards this set holds exactly the records
    // that were members of both, also where the other set's map is shorter.
    void Intersection(const FBL_BitSet& other);
    // this = this AND NOT other.
    void Difference(const FBL_BitSet& other);

    // New sets (the caller deletes them). The union's maximum is the larger
    // of the two maxima, the intersection's the smaller.
    static FBL_BitSet* MakeUnion(const FBL_BitSet& a, const FBL_BitSet& b);
    static FBL_BitSet* MakeIntersection(const FBL_BitSet& a, const FBL_BitSet& b);

    // The indexes (from 0) of the first and the last non-zero 32-bit word of
    // the map; first = word count and last = word count - 1 when all words
    // are 0 (for a set without a map: first 0, last 0xFFFFFFFF, an empty
    // range). Callers test first < word count before using the range.
    void GetUsedWords(uint32_t& first, uint32_t& last) const;
    uint32_t GetWordCount() const { return mByteCount / 4; }

private:
    friend class FBL_BitSetIterator;

    // Blocks of the map kept in memory one at a time, in bytes and in
    // 64-bit chunks.
    static constexpr uint32_t kBlockBytes = 64;
    static constexpr uint32_t kBlockChunks = kBlockBytes / 8;
    static constexpr uint32_t kCountUnknown = 0xFFFFFFFFu;

    // 64-bit chunks that cover the map (the last one may reach into the
    // padding).
    uint32_t GetChunkCount() const { return (mByteCount + 7) / 8; }
    // Chunk c of a map (c below the chunk count) as a little-endian number:
    // bit k is record 64 c + k + 1. The chunk's block must be touched.
    static uint64_t LoadChunk(const uint8_t* bits, uint32_t c) {
        return fbl::Load64(bits + 8 * c, fbl::kHostIsBigEndian);
    }
    // Chunk c, 0 when its block is not touched.
    uint64_t ChunkAt(uint32_t c) const { return IsTouched(c / kBlockChunks) ? LoadChunk(mBits, c) : 0; }

    // Whether block b holds real bytes (every block does without a
    // directory).
    bool IsTouched(uint32_t b) const { return !mTouched || ((mTouched[b >> 6] >> (b & 63)) & 1u); }
    uint32_t GetBlockCount() const { return (GetChunkCount() + kBlockChunks - 1) / kBlockChunks; }
    // Clears block b and marks it touched; drops the directory when it was
    // the last untouched one.
    void TouchBlock(uint32_t b) const;
    // Touches every block that overlaps the bytes [from, to).
    void TouchBytes(uint32_t from, uint32_t to);
    // Clears every untouched block and drops the directory.
    void Settle() const {
        if (mTouched) SettleBlocks();
    }
    void SettleBlocks() const;
    // The first chunk at or after c in a touched block (the chunk count
    // when there is none), and the last chunk at or before c in a touched
    // block (kNoBit when there is none).
    // Inline for plain maps (no directory), whose walks call these often.
    uint32_t NextRealChunk(uint32_t c) const { return mTouched ? NextTouchedChunk(c) : c; }
    uint32_t PrevRealChunk(uint32_t c) const { return mTouched ? PrevTouchedChunk(c) : c; }
    uint32_t NextTouchedChunk(uint32_t c) const;
    uint32_t PrevTouchedChunk(uint32_t c) const;
    // Zeros the bytes [from, to) of the map where they lie in touched blocks.
    void ZeroBytes(uint32_t from, uint32_t to);
    // Calls visit(from, to) for the byte ranges of touched blocks within
    // [from, to), in order.
    template <class Visit>
    void ForTouchedBytes(uint32_t from, uint32_t to, Visit visit) const;
    // Calls visit(from, to, touched) for the bytes [from, to) split where
    // this set's blocks differ (one call without a directory).
    template <class Visit>
    void ForBlocks(uint32_t from, uint32_t to, Visit visit) const;

    // A set of that maximum whose map is allocated but not cleared (the
    // padding is); the caller writes every byte of it.
    struct Uncleared {};
    FBL_BitSet(uint32_t maximum, Uncleared);

    // The lowest member bit (from 0) at or above the bit, searching from its
    // chunk; kNoBit when there is none.
    uint32_t FindBitFrom(uint32_t bit) const;
    // The highest member bit at or below the bit (below the maximum); kNoBit
    // when there is none.
    uint32_t FindBitAtOrBelow(uint32_t bit) const;
    static constexpr uint32_t kNoBit = 0xFFFFFFFFu;

    void ClearSpareBits();

    uint8_t* mBits = nullptr;
    uint32_t mByteCount = 0;
    uint32_t mMaxRecord = 0;
    // One bit per block, set when the block is touched; null when every
    // block holds real bytes.
    mutable uint64_t* mTouched = nullptr;
    mutable uint32_t mTouchedBlocks = 0;
    // The number of members, kCountUnknown when it must be counted; never
    // remembered once the writable map was handed out.
    mutable uint32_t mCount = kCountUnknown;
    bool mCountKept = true;
};

// Walks a bit set. A new iterator stands at record 1 (0 for a set of maximum
// 0) without testing membership. A failed First, Last, Next or Prev leaves
// the position where it was; a failed Seek leaves it at 0, from where Next
// finds the first member.
//
// Each move reads the map from the current record on: a forward walk keeps
// the rest of the current 64-bit chunk, but only while that chunk still
// reads as it did, so records added or removed between moves are seen. The
// moves are inline: a caller that holds an FBL_BitSetIterator itself (the
// class is final) walks a set without a virtual call per member.
class FBL_BitSetIterator final : public FBL_SetIterator {
public:
    explicit FBL_BitSetIterator(const FBL_BitSet& set)
        : mSet(&set), mBits(set.mBits), mMax(set.GetMaxRecord()), mChunks(set.GetChunkCount()),
          mCurrent(set.GetMaxRecord() >= 1 ? 1 : 0) {}
    ~FBL_BitSetIterator() override = default;

    uint32_t GetCurrent() const override { return mCurrent; }
    bool First() override { return FirstValue() != 0; }
    bool Last() override { return LastValue() != 0; }
    bool Next() override { return NextValue() != 0; }
    bool Prev() override { return PrevValue() != 0; }
    // Moves to the n-th member; false when there are fewer than n members
    // (or n is 0), and the current record is then 0.
    bool Seek(uint32_t n) override;
    uint32_t FirstValue() override { return Land(mSet->FindBitFrom(0)); }
    uint32_t LastValue() override { return mMax == 0 ? 0 : Land(mSet->FindBitAtOrBelow(mMax - 1)); }

    uint32_t NextValue() override {
        // A forward walk keeps the members of the current chunk above the
        // current record; they stand while the chunk reads as it did.
        if (mRestKept) [[likely]] {
            const uint64_t chunk = FBL_BitSet::LoadChunk(mBits, mRestChunk);
            if (chunk == mChunkSeen) [[likely]] {
                if (mRest == 0) return NextChunkMember(mRestChunk + 1);
                const uint32_t bit = 64 * mRestChunk + static_cast<uint32_t>(std::countr_zero(mRest));
                if (bit >= mMax) return 0;
                mRest &= mRest - 1;
                mCurrent = bit + 1;
                return mCurrent;
            }
        }
        // The next record above mCurrent is bit mCurrent.
        const uint32_t bit = mCurrent;
        if (bit >= mMax) return 0;
        const uint64_t rest = mSet->ChunkAt(bit >> 6) >> (bit & 63);
        if (rest == 0) return NextChunkMember((bit >> 6) + 1);
        return Land(bit + static_cast<uint32_t>(std::countr_zero(rest)));
    }

    uint32_t PrevValue() override {
        // The record below mCurrent is bit mCurrent - 2.
        if (mCurrent <= 1) return 0;
        const uint32_t bit = mCurrent - 2;
        const uint64_t chunk = mSet->ChunkAt(bit >> 6);
        const uint64_t low = chunk << (63 - (bit & 63));
        if (low == 0) return PrevChunkMember(bit >> 6);
        return LandIn(bit >> 6, chunk, bit - static_cast<uint32_t>(std::countl_zero(low)));
    }

    // Moves to the record, member or not; false (position unchanged) when it
    // is above the set's maximum.
    bool SetPosition(uint32_t record) {
        if (record > mMax) return false;
        mCurrent = record;
        mRestKept = false;
        return true;
    }

private:
    // Moves to the first member in chunk c or after it; untouched blocks
    // are passed over whole.
    uint32_t NextChunkMember(uint32_t c) {
        for (c = mSet->NextRealChunk(c); c < mChunks;) {
            const uint64_t chunk = FBL_BitSet::LoadChunk(mBits, c);
            if (chunk != 0) return LandIn(c, chunk, 64 * c + static_cast<uint32_t>(std::countr_zero(chunk)));
            ++c;
            if (c % FBL_BitSet::kBlockChunks == 0) c = mSet->NextRealChunk(c);
        }
        return 0;
    }

    // Moves to the last member before chunk c.
    uint32_t PrevChunkMember(uint32_t c) {
        if (c == 0) return 0;
        for (c = mSet->PrevRealChunk(c - 1); c != FBL_BitSet::kNoBit;) {
            const uint64_t chunk = FBL_BitSet::LoadChunk(mBits, c);
            if (chunk != 0) return LandIn(c, chunk, 64 * c + 63 - static_cast<uint32_t>(std::countl_zero(chunk)));
            if (c == 0) return 0;
            c = c % FBL_BitSet::kBlockChunks == 0 ? mSet->PrevRealChunk(c - 1) : c - 1;
        }
        return 0;
    }

    // Moves to the record of the bit unless it is kNoBit or not below the
    // maximum (a failed move); returns the record or 0. Keeps the members of
    // the bit's chunk above it for the next forward move.
    uint32_t Land(uint32_t bit) {
        if (bit >= mMax) return 0;
        return LandIn(bit >> 6, mSet->ChunkAt(bit >> 6), bit);
    }
    // The same for a bit of chunk c, which reads as given.
    uint32_t LandIn(uint32_t c, uint64_t chunk, uint32_t bit) {
        if (bit >= mMax) return 0;
        mCurrent = bit + 1;
        mRestKept = true;
        mRestChunk = c;
        mChunkSeen = chunk;
        mRest = chunk & ~((uint64_t{2} << (bit & 63)) - 1);
        return mCurrent;
    }

    const FBL_BitSet* mSet;
    const uint8_t* mBits;
    uint32_t mMax;
    uint32_t mChunks;
    uint32_t mCurrent;
    // What the last landing saw, kept while the iterator stands where a move
    // left it (SetPosition and Seek drop it): the chunk of the current record
    // as read then, and that chunk's members above the record.
    bool mRestKept = false;
    uint32_t mRestChunk = 0;
    uint64_t mChunkSeen = 0;
    uint64_t mRest = 0;
};

#endif
