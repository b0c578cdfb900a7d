// The numeric fields: BF_BYTE, BF_SHORT, BF_USHORT, BF_Medium, BF_UMedium,
// BF_LONG, BF_ULONG, BF_LLong, BF_ULLong, BF_FLOAT and BF_DOUBLE.
//
// Each stores one value of a fixed width per record and fills in what the
// base field leaves to the type: value size, text length, comparisons, the
// key descriptor, conversions from other fields, loading and saving one
// record's value and byte swapping. All eleven are one pattern
// (BF_Numeric<Traits>); the classes below only name it.
//
// In memory a value sits in an 8-byte word: machine order for the 2-, 4-
// and 8-byte types; the 3-byte types keep their three bytes least
// significant first (the first three bytes of the word) on every machine.
// In the value file the 2-, 4- and 8-byte types are in the database's byte
// order, bytes and 3-byte values as they are.
//
// Comparisons give a total order: integers by value (3-byte types after
// sign or zero extension); IEEE numbers numerically, with every NaN equal to
// every NaN and before every number, so that index pages and sorts stay
// consistent. The index reads them through CompareWithCurrent.
//
// Ownership and threads: as FBL_BaseField.
#ifndef OSTROVANE_FIELDS_BF_NUMERIC_H
#define OSTROVANE_FIELDS_BF_NUMERIC_H

#include <cstdint>

#include "fields/base/FBL_BaseField.h"

// Leading key bytes; each is monotonic in the value, so keys of a bucket are
// never smaller than keys of a lower bucket. The pointer addresses a value
// in machine order (Medium: the 4-byte sign-extended integer).
uint8_t FirstByteOfByte(const void* value);    // the byte itself
uint8_t FirstByteOfShort(const void* value);   // (value >> 8) + 128, signed shift
uint8_t FirstByteOfUShort(const void* value);  // value >> 8
uint8_t FirstByteOfMedium(const void* value);  // ((value >> 16) + 128) & 255
uint8_t FirstByteOfLong(const void* value);    // (value >> 24) + 128, signed shift
uint8_t FirstByteOfULong(const void* value);   // value >> 24

// The key descriptors of the numeric classes (also used by the Boolean,
// record-id, table-pointer, date and time fields).
extern const KeyDescriptor kByteKeyDescriptor;     // FirstByteOfByte, 256 buckets
extern const KeyDescriptor kShortKeyDescriptor;    // FirstByteOfShort, 256
extern const KeyDescriptor kUShortKeyDescriptor;   // FirstByteOfUShort, 256
extern const KeyDescriptor kMediumKeyDescriptor;   // FirstByteOfMedium, 256
extern const KeyDescriptor kUMediumKeyDescriptor;  // FirstByteOfULong on the zero-extended value: 0 always
extern const KeyDescriptor kLongKeyDescriptor;     // FirstByteOfLong, 256
extern const KeyDescriptor kULongKeyDescriptor;    // FirstByteOfULong, 256
extern const KeyDescriptor kLLongKeyDescriptor;    // none, 0 buckets (also ULLong)
extern const KeyDescriptor kULLongKeyDescriptor;   // none, 0
extern const KeyDescriptor kFloatKeyDescriptor;    // none, 1 bucket
extern const KeyDescriptor kDoubleKeyDescriptor;   // none, 1

namespace fbl {

// What distinguishes the numeric classes. Value is the C++ type of the
// value (the 3-byte types: the extended 32-bit integer); Load and Store move
// it between that type and its memory bytes.
struct ByteTraits;
struct ShortTraits;
struct UShortTraits;
struct MediumTraits;
struct UMediumTraits;
struct LongTraits;
struct ULongTraits;
struct LLongTraits;
struct ULLongTraits;
struct FloatTraits;
struct DoubleTraits;

} // namespace fbl

template <class Traits>
class BF_Numeric : public FBL_BaseField {
public:
    // The class's type code and the flags with Stored added; value zero.
    BF_Numeric(const char* name, uint16_t flags);
    ~BF_Numeric() override;

    void AssignFromField(FBL_BaseField* other) override;
    uint32_t GetValue(void* buffer) override;
    void CalculateValue(uint32_t record, void* buffer) override;
    uint32_t GetValueSize() const override;
    uint32_t GetMaxTextLength() const override;
    const KeyDescriptor* GetKeyDescriptor() const override;
    // Bounds outside the type's range make their side whole (no bound) or
    // the result empty; bounds inside it are taken as they are.
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    FBL_String* ParseValueText(const char** position) override;
    uint8_t GetFirstByte(const void* value) override;
    int32_t CompareWithCurrent(const void* value) override;
    int32_t CompareValues(const void* a, const void* b) override;
    // The base sorter, told to compare the keys inline as the type's
    // numbers (the order of CompareValues).
    FBL_FieldSorter* MakeSorter(uint32_t total, FBL_Task* task) override;
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;
    void SwapBytes(void* buffer, uint32_t size) override;

    // The current value widened to 64 bits, for tests and converters.
    int64_t GetSigned() const;
    uint64_t GetUnsigned() const;
    double GetDouble() const;

protected:
    alignas(8) uint8_t mBuffer[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

class BF_BYTE : public BF_Numeric<fbl::ByteTraits> {
public:
    explicit BF_BYTE(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
    // The difference of the two unsigned bytes.
    int32_t CompareValues(const void* a, const void* b) override;
};
class BF_SHORT : public BF_Numeric<fbl::ShortTraits> {
public:
    explicit BF_SHORT(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_USHORT : public BF_Numeric<fbl::UShortTraits> {
public:
    explicit BF_USHORT(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_Medium : public BF_Numeric<fbl::MediumTraits> {
public:
    explicit BF_Medium(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_UMedium : public BF_Numeric<fbl::UMediumTraits> {
public:
    explicit BF_UMedium(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_LONG : public BF_Numeric<fbl::LongTraits> {
public:
    explicit BF_LONG(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_ULONG : public BF_Numeric<fbl::ULongTraits> {
public:
    explicit BF_ULONG(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_LLong : public BF_Numeric<fbl::LLongTraits> {
public:
    explicit BF_LLong(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_ULLong : public BF_Numeric<fbl::ULLongTraits> {
public:
    explicit BF_ULLong(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_FLOAT : public BF_Numeric<fbl::FloatTraits> {
public:
    explicit BF_FLOAT(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};
class BF_DOUBLE : public BF_Numeric<fbl::DoubleTraits> {
public:
    explicit BF_DOUBLE(const char* name = nullptr, uint16_t flags = 0) : BF_Numeric(name, flags) {}
};

// A new numeric field of the type code, or none when the code is not one of
// the eleven.
FBL_BaseField* CreateNumericField(const char* name, uint8_t typeCode);

#endif
