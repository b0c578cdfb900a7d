// The binary fields: raw bytes with an explicit length, never translated
// between character sets, never indexed, shown as hexadecimal dumps
// (core/FBL_HexDump.h: upper-case pairs separated by blanks).
//
// BF_FixedBinary (type code 24) of length L: a fixed slot of L + 2 bytes per
//   record, record r at (r - 1) * (L + 2): a u16 length in the database's
//   byte order, then the L bytes of the value buffer (only the first length
//   bytes count). A stored length above L (a damaged slot) is read as L.
//   The value buffer holds the bytes from its start (L + 2 bytes); the
//   old-value buffer holds the u16 length in machine order, then the bytes.
// BF_VarBinary (type code 25) of length L: item r of the field's VarChar
//   file holds exactly the value's bytes. Value size L; value buffer L + 1.
//
// Ownership and threads: as their bases BF_STRING and BF_VarChar.
#ifndef OSTROVANE_FIELDS_BF_BINARY_H
#define OSTROVANE_FIELDS_BF_BINARY_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fields/types/BF_VarChar.h"

// What both binary classes share over their different bases: the length,
// NULL, assignments, method values, text and hexadecimal forms, no index.
template <class Base>
class BF_BinaryValue : public Base {
public:
    using Base::Base;

    void SetNull() override;
    void AssignFromField(FBL_BaseField* source) override;
    // The method's text result, at most L bytes; its length.
    void CalculateValue(uint32_t record, void* buffer) override;
    // The hexadecimal dump of the first min(length, limit) bytes; an empty
    // text for NULL.
    FBL_String* GetValueAsString(uint32_t maxLength) override;
    FBL_String* GetValueAsXMLString() override;
    // The bytes up to a zero byte.
    char* GetValueAsText(char* buffer, uint32_t maxLength) override;
    // The text's bytes up to its terminator (at most L) with their length.
    void SetValueFromText(const char* text) override;
    // A hexadecimal dump; bytes past L are dropped.
    void SetValueFromString(FBL_String* text) override;
    // Indexed, Unique and ByWords are never taken.
    void SetFlags(uint16_t flags, bool store) override;

    uint16_t GetLength() const { return mLength; }
    // Takes the first min(n, L) bytes as the value; NULL cleared.
    void SetBytes(const uint8_t* bytes, uint32_t n);

protected:
    // The end of a change of the length: the current value's bytes (kept
    // aside before the values were copied) in a buffer of the new size, the
    // record and NULL flag as they were, the property stored when asked.
    void AdoptLength(uint16_t length, const std::vector<uint8_t>& bytes, uint8_t wasNull, uint32_t record,
                     bool store);
    uint32_t BufferSize() const { return std::max<uint32_t>(this->GetValueSize(), uint32_t{this->mMaxLength} + 1); }

    uint16_t mLength = 0;
};

extern template class BF_BinaryValue<BF_STRING>;
extern template class BF_BinaryValue<BF_VarChar>;

class BF_FixedBinary : public BF_BinaryValue<BF_STRING> {
public:
    // Type code 24, length 0.
    explicit BF_FixedBinary(const char* name = nullptr, uint16_t length = kDefaultMaxLength, uint16_t flags = 0);
    ~BF_FixedBinary() override;

    uint32_t GetValueSize() const override { return uint32_t{mMaxLength} + 2; }
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;
    // A type change into this field writes slots of this class.
    void CopyValuesFrom(FBL_BaseField* source, bool dropSourceIndex) override;
    void TakeValuesFrom(FBL_BaseField* source, bool dropSourceIndex) override;
    // The length word of a raw stored slot to machine order.
    void SwapBytes(void* buffer, uint32_t size) override;
    void RememberOldValue() override;
    void LoadOldValue() override;
    bool IsValueChanged() override;
    void UseOldValue() override;
    void UseNewValue() override;
    // Rewrites the slots for the new length (values cut).
    void SetMaxLength(uint16_t length, bool store) override;

private:
    // The type change: every value of the source (read by its LoadRecord,
    // or from its fixed slots) written into new slots, then swapped in.
    void RewriteSlots(FBL_BaseField* source, bool dropSourceIndex, bool through);

    uint16_t mSavedLength = 0;
    // The value pointer is on the old-value bytes (UseOldValue).
    bool mOnOldValue = false;
};

class BF_VarBinary : public BF_BinaryValue<BF_VarChar> {
public:
    // Type code 25, length 0.
    explicit BF_VarBinary(const char* name = nullptr, uint16_t length = kDefaultMaxLength, uint16_t flags = 0);
    ~BF_VarBinary() override;

    uint32_t GetValueSize() const override { return mMaxLength; }
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    uint32_t LoadRecordPart(uint32_t record, void* buffer, uint32_t length) override;
    void ClearNullBit(uint32_t record) override;
    // Bytes stay as they are.
    void SwapBytes(void* buffer, uint32_t size) override;
    void RememberOldValue() override;
    void LoadOldValue() override;
    bool IsValueChanged() override;
    void UseOldValue() override;
    void UseNewValue() override;
    void SetMaxLength(uint16_t length, bool store) override;

protected:
    uint32_t ItemBytes(bool swapped, std::vector<uint8_t>& scratch, const uint8_t*& bytes) override;

private:
    uint16_t mOldLength = 0;
};

#endif
