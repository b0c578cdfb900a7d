// FBL_StringPage: the key page kind of a string index (FBL_SXString):
// counted pages (FBL_CountedPage) whose keys are key forms of varying
// length, a length byte and at most 255 characters.
//
// Page layout (multi-byte values in the database's byte order):
//   0    u16  key count k
//   2    u16  record count r
//   4    u16  offset of the last key item from byte 8
//   6    u16  bytes used by the key items
//   8         key items, ascending by the field's comparison (its
//             language): a length byte n, n characters, then the key's
//             record count in this page (u32); an item takes n + 5 bytes
//   page end downwards: the record numbers, as in a counted page
// Words 4 and 6 follow every change of the key items (both 0 for a page
// without keys). Characters 128 .. 255 of keys are translated by the field
// (TranslateKey) on a database of the other byte order.
//
// Ownership: owned by its index. Threads: the index's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_STRINGPAGE_H
#define OSTROVANE_FIELDS_FBL_STRINGPAGE_H

#include <cstdint>

#include "core/FBL_ByteOrder.h"
#include "fields/index/FBL_CountedPage.h"

class FBL_StringPage : public FBL_CountedPage {
public:
    static constexpr uint16_t kHeaderSize = 8;
    // The longest key form: the length byte and 255 characters.
    static constexpr uint32_t kMaxKeyForm = 256;

    explicit FBL_StringPage(FBL_SecondaryIndex* index);
    ~FBL_StringPage() override;

    // The held page's header words 4 and 6.
    uint32_t GetLastItemOffset() const;
    uint32_t GetKeyBytes() const;

protected:
    uint32_t KeyLength(const uint8_t* b, uint32_t offset) const override;
    uint32_t KeyBytes(const uint8_t* b) const override;
    void KeyAreaChanged(uint8_t* b) const override;
    uint32_t NewKeyLength() override;
    void WriteNewKey(uint8_t* p) override;
    void SwapHeaderWords(uint8_t* b) const override;
    // Walking the items; the last from header word 4.
    uint32_t OffsetOf(const uint8_t* b, uint32_t n) const override;
    uint32_t LastOffset(const uint8_t* b) const override { return fbl::Load16(b + 4); }
    // Linear: keys differ in length.
    void Seek(bool above, uint32_t* offset, uint32_t* number) override;
    // As the counted page's, with the keys' leading characters beside them;
    // the comparison decides from those alone where it can.
    bool ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) override;
    int16_t CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) override;
    bool ValueLead(uint64_t* lead) override;

public:
    // The first eight characters of a key form as one big-endian number,
    // zero past the text's end. For byte-ordered keys (the field's
    // GetByteOrderedKey) a < b between two keys' numbers means the same
    // between the keys; equal numbers leave the keys' order open.
    static uint64_t LeadingCharacters(const uint8_t* keyForm);

private:
    // The current value's key form in mKey; its bytes.
    uint32_t MakeKey();

    uint8_t mKey[kMaxKeyForm + 256];
};

#endif
