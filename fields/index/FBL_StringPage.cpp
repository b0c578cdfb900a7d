#include "fields/index/FBL_StringPage.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"

FBL_StringPage::FBL_StringPage(FBL_SecondaryIndex* index) : FBL_CountedPage(index, kHeaderSize) {
    // The key buffer takes what the field writes for a key.
    if (index->GetField()->GetKeySize() > sizeof(mKey)) FBL_RaiseAssertion();
}

FBL_StringPage::~FBL_StringPage() { Release(); }

uint32_t FBL_StringPage::GetLastItemOffset() const { return fbl::Load16(Bytes() + 4); }

uint32_t FBL_StringPage::GetKeyBytes() const { return fbl::Load16(Bytes() + 6); }

uint32_t FBL_StringPage::KeyLength(const uint8_t* b, uint32_t offset) const {
    return uint32_t{ItemAt(b, offset)[0]} + 1;
}

uint32_t FBL_StringPage::KeyBytes(const uint8_t* b) const { return fbl::Load16(b + 6); }

void FBL_StringPage::KeyAreaChanged(uint8_t* b) const {
    const uint32_t k = Keys(b);
    uint32_t offset = 0;
    uint32_t last = 0;
    for (uint32_t i = 0; i < k; ++i) {
        last = offset;
        offset += ItemSize(b, offset);
    }
    fbl::Store16(b + 4, static_cast<uint16_t>(last));
    fbl::Store16(b + 6, static_cast<uint16_t>(offset));
}

uint32_t FBL_StringPage::MakeKey() {
    std::memset(mKey, 0, sizeof(mKey));
    Field()->WriteKey(mKey);
    // A length byte cannot say more than 255: longer values share the key
    // of their first 255 characters.
    return uint32_t{mKey[0]} + 1;
}

uint32_t FBL_StringPage::NewKeyLength() { return MakeKey(); }

void FBL_StringPage::WriteNewKey(uint8_t* p) {
    uint32_t n = MakeKey();
    std::memcpy(p, mKey, n);
}

void FBL_StringPage::SwapHeaderWords(uint8_t* b) const {
    fbl::Store16(b + 4, fbl::Swap16(fbl::Load16(b + 4)));
    fbl::Store16(b + 6, fbl::Swap16(fbl::Load16(b + 6)));
}

uint64_t FBL_StringPage::LeadingCharacters(const uint8_t* keyForm) {
    uint8_t lead[8] = {};
    std::memcpy(lead, keyForm + 1, std::min<uint32_t>(keyForm[0], 8));
    uint64_t n = 0;
    for (uint8_t c : lead) n = (n << 8) | c;
    return n;
}

bool FBL_StringPage::ReadFence(Fence* fence, uint8_t* firstKey, uint8_t* lastKey) {
    if (!FBL_CountedPage::ReadFence(fence, firstKey, lastKey)) return false;
    // The copied keys (zero-padded) give their leading characters whatever
    // the field's order; the comparison asks the field each time.
    fence->firstLead = fence->keys ? LeadingCharacters(firstKey) : 0;
    fence->lastLead = fence->keys ? LeadingCharacters(lastKey) : 0;
    return true;
}

int16_t FBL_StringPage::CompareFence(const Fence& fence, const uint8_t* firstKey, const uint8_t* lastKey) {
    if (fence.keys != 0) {
        if (const uint8_t* value = Field()->GetByteOrderedKey()) {
            // As CompareKey: below the first key is below the page whatever
            // the record; above the last, above it; strictly between them,
            // within it. A tie with either key needs the keys themselves.
            const uint64_t lead = LeadingCharacters(value);
            if (lead < fence.firstLead) return -1;
            if (lead > fence.lastLead) return 1;
            if (lead > fence.firstLead && lead < fence.lastLead) return 0;
        }
    }
    return FBL_CountedPage::CompareFence(fence, firstKey, lastKey);
}

bool FBL_StringPage::ValueLead(uint64_t* lead) {
    const uint8_t* value = Field()->GetByteOrderedKey();
    if (!value) return false;
    *lead = LeadingCharacters(value);
    return true;
}

void FBL_StringPage::Seek(bool above, uint32_t* offset, uint32_t* number) {
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    // Keys whose leading characters differ from the value's are ordered by
    // them, without a call to the field.
    const uint8_t* value = Field()->GetByteOrderedKey();
    const uint64_t lead = value ? LeadingCharacters(value) : 0;
    uint32_t o = 0;
    for (uint32_t i = 0; i < k; ++i) {
        int32_t c = 0;
        if (value) {
            const uint64_t key = LeadingCharacters(ItemAt(b, o));
            c = lead < key ? -1 : (lead > key ? 1 : CompareItem(o));
        } else {
            c = CompareItem(o);
        }
        if (above ? c < 0 : c <= 0) {
            *offset = o;
            *number = i;
            return;
        }
        o += ItemSize(b, o);
    }
    *offset = kNone;
    *number = k;
}

uint32_t FBL_StringPage::OffsetOf(const uint8_t* b, uint32_t n) const {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < n; ++i) offset += ItemSize(b, offset);
    return offset;
}
