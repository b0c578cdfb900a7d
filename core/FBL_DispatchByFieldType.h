// Field type codes, their names, and the conversions between a stored value
// and its text by type code.
//
// Values are in memory as the field classes hold them: machine byte order,
// the 3-byte types least significant byte first, texts NUL-terminated. The
// date and time conversions belong to the date and time fields, which plug
// them in through SetDateTimeTextConversions.
// Threads: the conversions are pure functions of their arguments and the
// current date-format record; the plug-in is set at start-up.
#ifndef OSTROVANE_CORE_FBL_DISPATCHBYFIELDTYPE_H
#define OSTROVANE_CORE_FBL_DISPATCHBYFIELDTYPE_H

#include <cstdint>

#include "core/FBL_String.h"

struct DateFormatRecord;

namespace fbl {

// The type codes of the engine's fields, as stored in the schema.
enum FieldTypeCode : uint8_t {
    kTypeTablePtr = 0,  // the parent-table pointer field
    kTypeEnum = 1,
    kTypeBoolean = 2,
    kTypeByte = 3,
    kTypeShort = 4,
    kTypeUShort = 5,
    kTypeLong = 6,
    kTypeULong = 7,
    kTypeFloat = 8,
    kTypeDouble = 9,
    kTypeString = 10,
    kTypeDate = 12,
    kTypeTime = 13,
    kTypeDateTime = 14,
    kTypeObjectPtr = 15,
    kTypeText = 17,
    kTypeSound = 18,
    kTypePicture = 19,
    kTypeMovie = 20,
    kTypeBLOB = 21,
    kTypeMedium = 22,
    kTypeUMedium = 23,
    kTypeFixedBinary = 24,
    kTypeVarBinary = 25,
    kTypeVarChar = 26,
    kTypeLLong = 27,
    kTypeULLong = 28,
    kTypeLDouble = 29,
    kTypeRecID = 30,
    // No field type has this code: FieldTypeFromName's answer for a name it
    // does not know. It survives narrowing to a byte.
    kNoFieldType = 255,
};

} // namespace fbl

// The type code of a type name, byte-exact ("Boolean" 2, "BLOB" 21, ...,
// "LDouble" 29, "ID" 30); fbl::kNoFieldType for any other text. Callers must
// treat kNoFieldType as an error (code 0 is a real type, the parent-table
// pointer).
int32_t FieldTypeFromName(const FBL_String& name);
int32_t FieldTypeFromName(const char* name);

// The display name of a type code, as the field-type-name resource list
// holds it (item number = type code); null for codes without a name (0, 11,
// 16 and codes above 30). Every name reads back through FieldTypeFromName.
const char* FieldTypeDisplayName(int32_t typeCode);

// Reads a text into a value of the type: Boolean 1 when the text begins
// with "1" or with the four letters TRUE in any case, else 0; Byte, Short,
// UShort, Long as signed decimals cut to their width; Medium and UMedium as
// signed and unsigned decimals stored in three bytes, least significant
// first; ULong, ObjectPtr and RecID as unsigned decimals; LLong and ULLong
// as 64-bit numbers (no number leaves the value as it was); Float and
// Double as decimal fractions (no number gives 0); String and VarChar copied,
// at most maxLength - 1 bytes and a NUL; Date, Time and DateTime through the
// date and time conversions. Every other code does nothing; a null value or
// text does nothing.
void DispatchByFieldType(void* value, int32_t typeCode, uint32_t maxLength, const char* text);

// Writes a value of the type as text into out, at most maxLength bytes with
// the NUL, and returns the position of the NUL behind the text (out itself
// when maxLength is 0). Boolean, Byte "%lu"; Short "%ld"; UShort "%lu";
// Medium "%ld" of the sign-extended three bytes; UMedium "%lu"; Long "%ld";
// ULong, ObjectPtr, RecID "%lu"; LLong "%lld"; ULLong "%llu"; Float "%G" of
// the value widened to double; Double "%.16G"; String, FixedBinary,
// VarBinary, VarChar copied up to their NUL, at most maxLength - 1 bytes;
// Date, Time and DateTime through the date and time conversions; every
// other code writes an empty text.
char* DispatchByFieldType2(const void* value, int32_t typeCode, char* out, uint32_t maxLength);

// The date and time conversions of the Date (12), Time (13) and DateTime
// (14) fields, given the current date-format record (which may be null).
// fromText reads text into the value; toText writes at most maxLength bytes
// with the NUL into out and returns the position of the NUL.
struct FBL_DateTimeTextConversions {
    void (*fromText)(void* value, int32_t typeCode, const char* text, const DateFormatRecord* format);
    char* (*toText)(const void* value, int32_t typeCode, char* out, uint32_t maxLength,
                    const DateFormatRecord* format);
};

// Installs the date and time conversions (null: none). Until they are
// installed, reading a date text does nothing and writing one gives an
// empty text.
void SetDateTimeTextConversions(const FBL_DateTimeTextConversions* conversions);

#endif
