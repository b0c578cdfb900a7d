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

void FBL_StringPage::Seek(bool above, uint32_t* offset, uint32_t* number) {
    const uint8_t* b = Bytes();
    const uint32_t k = Keys(b);
    uint32_t o = 0;
    for (uint32_t i = 0; i < k; ++i) {
        int32_t c = CompareItem(o);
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
