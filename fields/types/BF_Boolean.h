// BF_BOOL: the Boolean field (type code 2), one truth value per record as
// one bit of a bit-set file.
//
// Stored form: the value file is an FBL_BitSetFile without header; record r
// is bit (r - 1) & 7 of byte (r - 1) >> 3, a set bit is TRUE (the same bytes
// in both byte orders). There is no NULL-bit file and no index: the stored
// bits already are the set of TRUE records, so every search reads them
// straight into a record set (FindBoolValue, FindBoolRange), and the base's
// equality and range searches are answered the same way. A calculated
// (method) field has no stored bits: its searches compute the value of every
// live record. The field is
// always Indexed (so that the engine treats it as searchable) and never
// Unique or Nullable.
//
// The record order (GetFieldOrder) ranks FALSE (1) before TRUE (2); the
// order file belongs to the field's descriptor as the base field's does:
// a valid order file is handed out again, open, to every caller.
//
// Ownership and threads: as FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_BOOLEAN_H
#define OSTROVANE_FIELDS_BF_BOOLEAN_H

#include <cstdint>

#include "fields/base/FBL_BaseField.h"

// FirstByteOfByte, 256, 2 buckets.
extern const KeyDescriptor kBoolKeyDescriptor;

class BF_BOOL : public FBL_BaseField {
public:
    // Type code 2; Stored and Indexed added to the flags (Unique and
    // Nullable are taken out); the value FALSE.
    explicit BF_BOOL(const char* name = nullptr, uint16_t flags = 0);
    ~BF_BOOL() override;

    void AssignFromField(FBL_BaseField* other) override;
    void CalculateValue(uint32_t record, void* buffer) override;
    uint32_t GetValueSize() const override;
    uint32_t GetMaxTextLength() const override;
    const KeyDescriptor* GetKeyDescriptor() const override;
    // 1 when the text begins with "1" or with T, R, U, E in either case.
    void SetValueFromText(const char* text) override;
    // Indexed cannot be cleared; Unique and Nullable cannot be set.
    void ClearFlags(uint16_t flags, bool store) override;
    void SetFlags(uint16_t flags, bool store) override;
    // Through the bit searches below (there is no index).
    FBL_BitSet* FindEqual(const void* value) override;
    FBL_ArraySet* FindEqualAsArray(const void* value) override;
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_ArraySet* FindRangeAsArray(const void* low, bool lowInclusive, const void* high,
                                   bool highInclusive) override;
    // Bounds read by the SetValueFromText rule.
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // A signed decimal; the text of its low 8 bits.
    FBL_String* ParseValueText(const char** position) override;
    FBL_SecondaryIndex* MakeIndex(bool unique) override;
    void CreateIndexStorage() override;
    bool EnsureIndex() override;
    void InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                            bool updateOrder) override;
    void RemoveKeyFromIndex(bool updateOrder, uint32_t record) override;
    int32_t CompareWithCurrent(const void* value) override;
    int32_t CompareValues(const void* a, const void* b) override;
    // The field's order file (built when asked and missing): position 0 is
    // 1 when the table has more than two records, else 0; each record 1
    // (FALSE) or 2 (TRUE). The descriptor keeps it; callers do not free it.
    FBL_SM* GetFieldOrder(bool build) override;
    // The value file is ceil(n / 8) bytes for n records (what SetBitCount
    // gives), or n / 8 + 1 (what saving record n leaves when n is a
    // multiple of 8).
    bool DiagnoseRecordCount(FBL_String* problems, bool verbose) override;
    void MakeStorageFiles(uint16_t fieldNumber) override;
    void ResizeStorageFiles(uint32_t recordCount) override;
    // A bit file longer than either length above for the highest RecID is
    // sized to it.
    void ReleaseDeadRecords(const FBL_BitSet& live) override;
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;
    void LoadOldValue() override;

    // ---- own operations; each result is a new set the caller deletes ----

    // The live records holding the value (a null value: TRUE).
    virtual FBL_BitSet* FindBoolValue(const uint8_t* value);
    virtual FBL_ArraySet* FindBoolValueAsArray(const uint8_t* value);
    // The live records within the bounds (none: unbounded on that side).
    virtual FBL_BitSet* FindBoolRange(const uint8_t* low, bool lowInclusive, const uint8_t* high,
                                      bool highInclusive);
    virtual FBL_ArraySet* FindBoolRangeAsArray(const uint8_t* low, bool lowInclusive, const uint8_t* high,
                                               bool highInclusive);

    bool GetBool() const { return mBool != 0; }

private:
    // The live records whose computed value is the one wanted.
    FBL_BitSet* FindCalculated(bool wanted, uint32_t n);
    FBL_BitSetFile* BitFile() const;
    // The stored bit of a record (FALSE for 0, past the file's end, or
    // without a value file).
    bool StoredBit(uint32_t record);
    FBL_BitSet* AllRecords() const;

    uint8_t mBool = 0;
};

#endif
