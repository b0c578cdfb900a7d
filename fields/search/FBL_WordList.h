// FBL_WordList: the distinct words of a text, for fields indexed by words.
//
// The list cuts a text into words (maximal runs of the ASCII letters and
// digits; every other byte, including 128-255, separates words), sorts them
// with the field's comparison and marks repeated words, so that a field
// inserts or removes one index key per distinct word of a value. The words
// are counted first, so both arrays are allocated once at their final size.
//
// Ownership: the list does not copy the text; its entries point into the
// caller's text, which must outlive the list. The list owns its two arrays.
// Threads: one thread; Sort and RemoveDuplicates yield cooperatively.
#ifndef OSTROVANE_FIELDS_FBL_WORDLIST_H
#define OSTROVANE_FIELDS_FBL_WORDLIST_H

#include <cstdint>

class FBL_WordList {
public:
    // One word of the text: its first byte (none once removed as a repeat)
    // and its length, capped at 255 bytes (the longest key a word can give).
    struct Entry {
        const char* mWord;
        uint8_t mLength;
    };
    // Compares two words: below 0, 0 or above 0.
    using Comparator = int16_t (*)(const char* a, uint8_t aLength, const char* b, uint8_t bLength, void* argument);

    static constexpr uint32_t kMaxWordLength = 255;

    // Builds the list of the words of the NUL-terminated text (none: no
    // words) whose length is greater than minLength.
    FBL_WordList(const char* text, uint8_t minLength);
    ~FBL_WordList();
    FBL_WordList(const FBL_WordList&) = delete;
    FBL_WordList& operator=(const FBL_WordList&) = delete;

    // Orders the words ascending by the comparator (heap sort, not stable).
    void Sort(Comparator compare, void* argument);
    // In a sorted list, marks every word equal byte for byte to the one
    // before it (its word pointer becomes none). The argument is not used.
    void RemoveDuplicates(void* argument);

    uint32_t GetCapacity() const { return mCapacity; }
    uint32_t GetCount() const { return mCount; }
    // The n-th entry in order (from 0 to GetCount() - 1).
    const Entry& GetOrdered(uint32_t n) const { return *mOrder[n]; }

    // True for the bytes that make up words.
    static bool IsWordChar(uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }

private:
    uint32_t mCapacity = 0;
    uint32_t mCount = 0;
    Entry* mEntries = nullptr;
    Entry** mOrder = nullptr;
};

#endif
