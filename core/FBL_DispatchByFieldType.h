// The conversions between a stored value and its text by field type code
// (the codes and their names are in core/FBL_FieldTypes.h).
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

#include "core/FBL_FieldTypes.h"
#include "core/FBL_String.h"

struct DateFormatRecord;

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
