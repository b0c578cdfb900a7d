// BF_TablePTR: the parent-table pointer field "TablePtr" (type code 0) of a
// table that continues a parent table: for each record, the record number
// of the matching parent record (0 for none).
//
// Stored as an unsigned 32-bit number per record (the value file of the
// numeric fields, 4-byte slots in the database's byte order); it is always
// Indexed and Stored (the table layer adds Unique: flags 0x0107), and it
// cannot be made Nullable through its own SetFlags. Values compare as
// unsigned numbers; the key descriptor is the signed 32-bit integers' (the
// orders agree below 2^31, and stored indexes depend on it). The object-
// pointer field builds on this class.
//
// Ownership: the parent table is not owned. Threads: as FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_TABLEPTR_H
#define OSTROVANE_FIELDS_BF_TABLEPTR_H

#include <cstdint>

#include "fields/types/BF_Numeric.h"

class BF_TablePTR : public BF_ULONG {
public:
    // Type code 0; Indexed and Stored added to the flags.
    explicit BF_TablePTR(const char* name = nullptr, FBL_FieldTable* parent = nullptr, uint16_t flags = 0);
    ~BF_TablePTR() override;

    // Another table pointer's parent table becomes this field's.
    void CopyTypeSettings(FBL_BaseField* other) override;
    // The other field's value as a record number (its first four bytes;
    // narrower values through the numeric conversion).
    void AssignFromField(FBL_BaseField* other) override;
    const KeyDescriptor* GetKeyDescriptor() const override;
    // Indexed stays; Nullable is not taken.
    void ClearFlags(uint16_t flags, bool store) override;
    void SetFlags(uint16_t flags, bool store) override;
    // Bounds read as record numbers; a negative low bound is no bound, a
    // negative high bound leaves nothing; above 2^31 - 1 (where the key
    // bytes stop following the order) a low bound leaves nothing, a high
    // bound is no bound.
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // An unsigned decimal at the position ("%lu" text); the position moves
    // past its last digit.
    FBL_String* ParseValueText(const char** position) override;
    int32_t CompareWithCurrent(const void* value) override;
    int32_t CompareValues(const void* a, const void* b) override;

    FBL_FieldTable* GetParentTable() const { return mParent; }
    // The table whose record numbers the field holds (the tables layer sets
    // it when it links a child table to its parent).
    void SetParentTable(FBL_FieldTable* table) { mParent = table; }
    // The value becomes the table's current record number, not NULL and
    // changed (the child's "TablePtr" after the parent's record was added).
    void PointToCurrentRecord(FBL_FieldTable* table);
    uint32_t GetRecordNumber() const;

private:
    FBL_FieldTable* mParent;
};

#endif
