/*
 * Cuts a text into words, sorts them with a caller's comparison and marks repeats. Entries point
 * into the text instead of copying it, so the text must outlive the list. Sort rearranges only the
 * pointers in mOrder, and it has to run before RemoveDuplicates, which compares neighbours and
 * clears the word pointers of repeats.
 */
#include "fields/search/FBL_WordList.h"

#include "core/FBL_Thread.h"

namespace {

uint32_t CountWords(const char* text) {
    if (!text) return 0;
    uint32_t count = 0;
    bool inWord = false;
    for (const char* p = text; *p; ++p) {
        bool word = FBL_WordList::IsWordChar(static_cast<uint8_t>(*p));
        if (word && !inWord) ++count;
        inWord = word;
    }
    return count;
}

} // namespace

FBL_WordList::FBL_WordList(const char* text, uint8_t minLength) {
    // Counts words of any length, so it is an upper bound: words of 2, 2 and 4 characters with
    // minLength 2 reserve three entries and fill one.
    mCapacity = CountWords(text);
    if (mCapacity == 0) return;
    mEntries = new Entry[mCapacity];
    mOrder = new Entry*[mCapacity];
    const char* p = text;
    while (mCount < mCapacity) {
        while (*p && !IsWordChar(static_cast<uint8_t>(*p))) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && IsWordChar(static_cast<uint8_t>(*p))) ++p;
        uint32_t length = static_cast<uint32_t>(p - start);
        // A word of exactly minLength characters is dropped.
        if (length > minLength) {
            Entry& e = mEntries[mCount];
            e.mWord = start;
            // Longer words are cut to the maximum, so two that differ only beyond it count as
            // duplicates later.
            e.mLength = static_cast<uint8_t>(length > kMaxWordLength ? kMaxWordLength : length);
            mOrder[mCount] = &e;
            ++mCount;
        }
    }
}

FBL_WordList::~FBL_WordList() {
    delete[] mEntries;
    delete[] mOrder;
}

// An in-place heap sort into ascending order; words that compare equal may change their relative
// order.
void FBL_WordList::Sort(Comparator compare, void* argument) {
    if (mCount < 2) return;
    auto less = [&](const Entry* a, const Entry* b) {
        return compare(a->mWord, a->mLength, b->mWord, b->mLength, argument) < 0;
    };
    // Restores the heap below the root within the first n slots.
    auto siftDown = [&](uint32_t root, uint32_t n) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= n) return;
            if (child + 1 < n && less(mOrder[child], mOrder[child + 1])) ++child;
            if (!less(mOrder[root], mOrder[child])) return;
            Entry* t = mOrder[root];
            mOrder[root] = mOrder[child];
            mOrder[child] = t;
            root = child;
            ThreadYieldThrottled();
        }
    };
    // Starts at the last slot that has a child: with 5 entries, slot 1 and then slot 0.
    for (uint32_t i = mCount / 2; i-- > 0;) siftDown(i, mCount);
    // The root holds the largest word of the heap, so it moves to slot n and the heap shrinks by
    // one.
    for (uint32_t n = mCount - 1; n > 0; --n) {
        Entry* t = mOrder[0];
        mOrder[0] = mOrder[n];
        mOrder[n] = t;
        siftDown(0, n);
    }
}

void FBL_WordList::RemoveDuplicates(void*) {
    if (mCount < 2) return;
    Entry* last = mOrder[0];
    for (uint32_t i = 1; i < mCount; ++i) {
        Entry* e = mOrder[i];
        if (!e->mWord) continue;  // marked by an earlier pass
        bool same = e->mLength == last->mLength;
        for (uint32_t k = e->mLength; same && k-- > 0;) same = e->mWord[k] == last->mWord[k];
        if (same) {
            // The repeat keeps its slot and mCount stays the same, so readers of the list must
            // skip entries with a null word.
            e->mWord = nullptr;
        } else {
            last = e;
        }
        if (i % 10 == 0) ThreadYieldThrottled();
    }
}
