// BF_TablePTR: the parent-table pointer field.
#include "fields/types/BF_TablePTR.h"

#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_RecID.h"

// Nullable is masked out first, then Indexed and Stored are added, so the base class never sees a
// flag set that breaks the field's fixed flags.
BF_TablePTR::BF_TablePTR(const char* name, FBL_FieldTable* parent, uint16_t flags)
    : BF_ULONG(name, static_cast<uint16_t>((flags & ~fbl::kFieldNullable) | fbl::kFieldIndexed | fbl::kFieldStored)),
      mParent(parent) {
    if (mDescriptor) mDescriptor->mType = fbl::kTypeTablePtr;
}

BF_TablePTR::~BF_TablePTR() = default;

void BF_TablePTR::CopyTypeSettings(FBL_BaseField* other) {
    // A field of another type leaves the parent table as it was.
    if (auto* pointer = dynamic_cast<BF_TablePTR*>(other)) mParent = pointer->mParent;
}

void BF_TablePTR::AssignFromField(FBL_BaseField* other) {
    mChanged = 1;
    mIsNull = other->IsNull() ? 1 : 0;
    // A NULL source still leaves a defined number behind: four zero bytes, which read as record 0,
    // no parent.
    if (mIsNull) {
        std::memset(mBuffer, 0, sizeof mBuffer);
        return;
    }
    if (other->GetValueSize() < 4) {
        // A narrower value is not read past its end: it converts as a number.
        BF_ULONG::AssignFromField(other);
        return;
    }
    // A calculated source holds no fresh value until asked, so it is computed into its own buffer
    // before the four bytes are copied.
    if (other->IsMethod()) other->CalculateValue(other->GetCurrentRecord(), other->GetValuePointer());
    std::memcpy(mBuffer, other->GetValuePointer(), 4);
}

const KeyDescriptor* BF_TablePTR::GetKeyDescriptor() const { return &kLongKeyDescriptor; }

void BF_TablePTR::ClearFlags(uint16_t flags, bool store) {
    // Indexed is taken out of the flags to clear, so a request to clear it together with others
    // still clears the others.
    BF_ULONG::ClearFlags(static_cast<uint16_t>(flags & ~fbl::kFieldIndexed), store);
}

void BF_TablePTR::SetFlags(uint16_t flags, bool store) {
    BF_ULONG::SetFlags(static_cast<uint16_t>(flags & ~fbl::kFieldNullable), store);
}

FBL_Set* BF_TablePTR::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                        bool highInclusive) {
    fbl::RecordRange r = fbl::ReadRecordRange(low, high);
    if (r.empty) return MakeEmptySet();
    // The index places keys by their signed first byte: it orders record
    // numbers below 2^31 only. A bound above them holds no record (low) or
    // every one (high).
    constexpr uint32_t kLargest = 0x7FFFFFFFu;
    // With a low bound of 3000000000 nothing can match, since the largest key in order is
    // 2147483647. The same number as a high bound excludes nothing and is dropped.
    if (r.hasLow && r.low > kLargest) return MakeEmptySet();
    if (r.hasHigh && r.high > kLargest) r.hasHigh = false;
    uint8_t l[4], h[4];
    fbl::Store32(l, r.low);
    fbl::Store32(h, r.high);
    // An absent bound goes on as a null pointer, so whatever its four bytes hold is not used.
    return FindRange(r.hasLow ? l : nullptr, lowInclusive, r.hasHigh ? h : nullptr, highInclusive);
}

FBL_String* BF_TablePTR::ParseValueText(const char** position) {
    fbl::RecordBound b = fbl::ReadRecordBound(position);
    auto* out = new FBL_String();
    out->SetULong(b.value);
    return out;
}

int32_t BF_TablePTR::CompareWithCurrent(const void* value) { return fbl::CompareRecordNumbers(mBuffer, value); }
int32_t BF_TablePTR::CompareValues(const void* a, const void* b) { return fbl::CompareRecordNumbers(a, b); }

void BF_TablePTR::PointToCurrentRecord(FBL_FieldTable* table) {
    // Without a table the number becomes 0, and the field still counts as not NULL and changed.
    fbl::Store32(mBuffer, table ? table->GetCurrentRecord() : 0);
    mIsNull = 0;
    mChanged = 1;
}

uint32_t BF_TablePTR::GetRecordNumber() const { return fbl::Load32(mBuffer); }
