// FBL_MapSet: an array of (key, record) pairs for sorting record sets by rank.
//
// A record set to be sorted gets one pair per record, the key being the
// record's rank in a field's order file (equal values share a rank). The
// pairs are sorted by key; runs of equal keys are refined by the next sort
// field's ranks (StoreKeyGroups), and the result becomes an FBL_ArraySet in
// the sorted order. Values are never compared here: only ranks.
//
// Pairs are addressed from 1 in the operations that take positions. The map
// set owns its pairs. Threads: one thread at a time.
//
// The order-file operations are templates over the order file's class; they
// call one member of it:
//   uint32_t ReadValue(uint32_t position)   the rank stored for the record
//                                           (may throw the file's errors)
#ifndef OSTROVANE_FIELDS_FBL_MAPSET_H
#define OSTROVANE_FIELDS_FBL_MAPSET_H

#include <cstdint>

class FBL_ArraySet;
class FBL_BitSet;

struct FBL_MapPair {
    uint32_t mKey;
    uint32_t mRecord;
};

class FBL_MapSet {
public:
    // Room for n pairs (none when n is 0), all (0, 0); the count is n and the
    // duplicates flag is set.
    explicit FBL_MapSet(uint32_t n);
    FBL_MapSet(const FBL_MapSet&) = delete;
    FBL_MapSet& operator=(const FBL_MapSet&) = delete;
    virtual ~FBL_MapSet();

    uint32_t GetCount() const { return mCount; }
    FBL_MapPair* GetPairs() { return mPairs; }
    const FBL_MapPair* GetPairs() const { return mPairs; }
    bool IsAscending() const { return mAscending != 0; }
    // Whether some neighbouring pairs may have equal keys.
    bool HasDuplicates() const { return mDuplicates != 0; }

    // The members of the bit set in ascending order become the records of
    // pairs 1, 2, ...; filling stops at the count, and pairs beyond the
    // set's members keep their records.
    void FillFromBitSet(const FBL_BitSet& bits);

    // For every pair: key = the order file's value at the pair's record.
    template <class OrderFile>
    void LoadKeys(OrderFile& orderFile) {
        for (uint32_t i = 0; i < mCount; ++i) mPairs[i].mKey = orderFile.ReadValue(mPairs[i].mRecord);
    }

    // Sort the pairs first..last (1-based, inclusive; clipped to the count)
    // by key, ascending or descending (the twin).
    void SortByKey(uint32_t first, uint32_t last);
    void SortByKeyTwin(uint32_t first, uint32_t last);

    // Duplicates = whether two neighbouring pairs have equal keys; an empty
    // map set leaves the flag as it is.
    void CheckDuplicates();

    // One further sort level, on pairs already sorted by key: every run of
    // equal keys takes the order file's values of its records as keys and is
    // sorted by them (ascending or not); then all keys are renumbered as
    // dense ranks 1, 2, 3, ... in the refined order. Afterwards the
    // duplicates flag tells whether some ranks are still shared.
    template <class OrderFile>
    void StoreKeyGroups(OrderFile& orderFile, bool ascending) {
        if (mCount == 0) return;
        mAscending = ascending ? 1 : 0;
        uint64_t rank = 1;
        for (uint32_t i = 0; i < mCount;) {
            const uint32_t end = RunEnd(i);
            if (end - i > 1)
                for (uint32_t k = i; k < end; ++k) mPairs[k].mKey = orderFile.ReadValue(mPairs[k].mRecord);
            RankRun(i, end, rank);
            i = end;
        }
        mDuplicates = (rank - 1 != mCount) ? 1 : 0;
    }

    // A new bit set (maximum = the count) whose member p marks pair p as the
    // first of a run of equal keys; all pairs when no keys are shared.
    FBL_BitSet* MakeBitSet() const;
    // Sorts every run of equal keys by record ascending, then returns a new
    // array set of the records in pair order (not flagged sorted).
    FBL_ArraySet* MakeArraySet();

private:
    // The index (from 0) one past the run of equal keys that starts at i.
    uint32_t RunEnd(uint32_t i) const;
    // Sorts the run [i, end) by its keys in the stored direction when it
    // holds more than one pair, then replaces its keys by ranks from rank on.
    void RankRun(uint32_t i, uint32_t end, uint64_t& rank);

    FBL_MapPair* mPairs = nullptr;
    uint32_t mCount = 0;
    uint8_t mAscending = 1;
    uint8_t mDuplicates = 1;
};

#endif
