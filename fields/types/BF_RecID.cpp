// F_ID: the record-id field.
#include "fields/types/BF_RecID.h"

#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"

namespace fbl {

// Scans with a local pointer and moves the caller's position only once digits were found. From "
// -5x" it sets below and stops at the x.
RecordBound ReadRecordBound(const char** position) {
    RecordBound bound;
    const char* p = *position;
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Text without digits gives the default bound, 0 and not below, with the position left where
    // it was, even after white space or a sign.
    if (*p < '0' || *p > '9') return bound;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Accumulation stops once v exceeds 32 bits, so it cannot overflow 64 bits however long
        // the number is; the remaining digits are still skipped.
        if (v <= 0xFFFFFFFFu) v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    *position = p;
    // The test for zero makes "-0" an ordinary bound of 0.
    if (negative && v != 0) {
        bound.below = true;
        return bound;
    }
    bound.value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return bound;
}

// A high text without digits reads as the bound 0, which matches no record, while such a low text
// excludes nothing.
RecordRange ReadRecordRange(const FBL_String* low, const FBL_String* high) {
    RecordRange r;
    if (low) {
        const char* p = low->c_str();
        RecordBound b = ReadRecordBound(&p);
        r.hasLow = !b.below;
        r.low = b.value;
    }
    if (high) {
        const char* p = high->c_str();
        RecordBound b = ReadRecordBound(&p);
        r.empty = b.below;
        r.hasHigh = !b.below;
        r.high = b.value;
    }
    return r;
}

// Compares instead of subtracting, since a difference taken as signed would misorder numbers that
// lie far apart.
int32_t CompareRecordNumbers(const void* a, const void* b) {
    const uint32_t x = Load32(a), y = Load32(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

} // namespace fbl

F_ID::F_ID(const char* name) : FBL_BaseField(name, fbl::kTypeRecID, 0) {
    // The value pointer refers to the member itself, so setting mID is enough to change the value
    // seen through it.
    mValue = reinterpret_cast<uint8_t*>(&mID);
    mIsNull = 0;
    if (mDescriptor) mDescriptor->mFlags = static_cast<uint16_t>(mDescriptor->mFlags & ~fbl::kFieldStored);
}

F_ID::~F_ID() = default;

void F_ID::AssignFromField(FBL_BaseField*) {}
uint32_t F_ID::GetValueSize() const { return 4; }
uint32_t F_ID::GetMaxTextLength() const { return 10; }
const KeyDescriptor* F_ID::GetKeyDescriptor() const { return &kLongKeyDescriptor; }

void F_ID::SetFlags(uint16_t flags, bool store) {
    constexpr uint16_t kIndexFlags = fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldUniqueInternal;
    flags = static_cast<uint16_t>(flags & ~kIndexFlags);
    // When only index flags were asked for, nothing is left and the base is not called at all.
    if (flags) FBL_BaseField::SetFlags(flags, store);
}

// Exclusive bounds 5 and 8 become 6 and 7. An exclusive low at the maximum or high at 0 would
// wrap, so these report no match. Bounds may still cross, as 5 and 6 become 6 and 5; SelectRecords
// leaves the set empty then.
bool F_ID::MakeInclusive(uint32_t& low, bool lowInclusive, uint32_t& high, bool highInclusive) {
    if (!lowInclusive) {
        if (low == 0xFFFFFFFFu) return false;
        ++low;
    }
    if (!highInclusive) {
        if (high == 0) return false;
        --high;
    }
    return true;
}

// Marks the number range in a new set, then intersects it with the live records so that unused
// numbers drop out. The caller owns the result.
FBL_BitSet* F_ID::SelectRecords(const uint32_t* low, const uint32_t* high) {
    if (!mTable) return new FBL_BitSet(0);
    if (!low && !high) return mTable->GetAllRecords();
    const uint32_t maximum = mTable->GetMaxRecordID();
    std::unique_ptr<FBL_BitSet> set(new FBL_BitSet(maximum));
    if (maximum == 0) return set.release();
    // Record numbers start at 1: a bound of 0 holds no record.
    const uint32_t first = low && *low > 1 ? *low : 1;
    const uint32_t last = high ? *high : maximum;
    if (last != 0 && first <= last) set->SetRange(first, last);
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    set->Intersection(*all);
    return set.release();
}

FBL_BitSet* F_ID::FindEqual(const void* value) {
    // Without a value the search is for the current record number.
    const uint32_t v = value ? fbl::Load32(value) : mID;
    return SelectRecords(&v, &v);
}

FBL_BitSet* F_ID::FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) {
    uint32_t l = low ? fbl::Load32(low) : 0, h = high ? fbl::Load32(high) : 0xFFFFFFFFu;
    // A missing bound counts as inclusive, so its placeholder is never stepped; it is then passed
    // on as null to keep it open.
    if (!MakeInclusive(l, lowInclusive || !low, h, highInclusive || !high)) return MakeEmptySet();
    return SelectRecords(low ? &l : nullptr, high ? &h : nullptr);
}

// Low "-3" with high "10" searches from the first record to 10, because a negative low bound is
// dropped together with its inclusiveness.
FBL_Set* F_ID::FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                 bool highInclusive) {
    fbl::RecordRange r = fbl::ReadRecordRange(low, high);
    if (r.empty) return MakeEmptySet();
    return FindRange(r.hasLow ? &r.low : nullptr, lowInclusive, r.hasHigh ? &r.high : nullptr, highInclusive);
}

FBL_String* F_ID::ParseValueText(const char**) { return nullptr; }
void F_ID::CreateIndexIfNeeded() {}
// The current number is the left operand, so 1 means it is greater than the value given.
int32_t F_ID::CompareWithCurrent(const void* value) { return fbl::CompareRecordNumbers(&mID, value); }
int32_t F_ID::CompareValues(const void* a, const void* b) { return fbl::CompareRecordNumbers(a, b); }
FBL_SM* F_ID::GetFieldOrder(bool) { return nullptr; }

// Loading into a buffer makes the record current but leaves mID alone, so FindEqual without a
// value still uses the number loaded before.
uint32_t F_ID::LoadRecord(uint32_t record, void* buffer) {
    mRecord = record;
    if (buffer) {
        std::memcpy(buffer, &record, 4);
    } else {
        mID = record;
        mIsNull = 0;
    }
    return 4;
}

void F_ID::SaveRecord(uint32_t) {}
