// F_ID: the record-id field "RecID" (type code 30), whose value is the
// record number itself.
//
// It owns no files (the Stored flag is cleared, so nothing is made for it)
// and never has an index: flags that would claim one are not taken. Its
// searches are computed from the table's live records. Values compare as
// unsigned 32-bit numbers; the key descriptor is that of the signed 32-bit
// integers (the two orders agree below 2^31).
//
// Ownership and threads: as FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_RECID_H
#define OSTROVANE_FIELDS_BF_RECID_H

#include <cstdint>

#include "fields/base/FBL_BaseField.h"

namespace fbl {

// A record-number bound read from text: white space, an optional sign and
// digits; no digits read as 0, numbers above 4294967295 as 4294967295. A
// negative number lies below every record number (below is set). The
// position moves past the last digit when there is one.
struct RecordBound {
    uint32_t value = 0;
    bool below = false;
};
RecordBound ReadRecordBound(const char** position);

// Both bounds of a range search read from their texts (either may be none):
// a negative low bound is no bound, a negative high bound leaves nothing
// to find (empty).
struct RecordRange {
    uint32_t low = 0, high = 0;
    bool hasLow = false, hasHigh = false, empty = false;
};
RecordRange ReadRecordRange(const FBL_String* low, const FBL_String* high);

// Unsigned 32-bit comparison: 1, 0 or -1.
int32_t CompareRecordNumbers(const void* a, const void* b);

} // namespace fbl

class F_ID : public FBL_BaseField {
public:
    explicit F_ID(const char* name = nullptr);
    ~F_ID() override;

    // Nothing: the value is always the record number.
    void AssignFromField(FBL_BaseField* other) override;
    uint32_t GetValueSize() const override;
    uint32_t GetMaxTextLength() const override;
    const KeyDescriptor* GetKeyDescriptor() const override;
    // The base's, without Indexed and Unique.
    void SetFlags(uint16_t flags, bool store) override;
    // The live records among the numbers within the bounds.
    FBL_BitSet* FindEqual(const void* value) override;
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // None.
    FBL_String* ParseValueText(const char** position) override;
    void CreateIndexIfNeeded() override;
    int32_t CompareWithCurrent(const void* value) override;
    int32_t CompareValues(const void* a, const void* b) override;
    FBL_SM* GetFieldOrder(bool build) override;
    // The record becomes current; the record number is the value (into the
    // buffer, 4 bytes machine order, when one is given).
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;

private:
    // The live records r with low <= r <= high (each bound inclusive here;
    // a missing bound is open).
    FBL_BitSet* SelectRecords(const uint32_t* low, const uint32_t* high);
    // Bounds of either kind made inclusive; false when nothing can match.
    static bool MakeInclusive(uint32_t& low, bool lowInclusive, uint32_t& high, bool highInclusive);

    uint32_t mID = 0;
};

#endif
