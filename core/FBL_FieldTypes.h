// The type codes of the engine's fields and their names, both ways.
// Threads: pure functions over fixed tables.
//
// FieldTypeFromName answers fbl::kNoFieldType for an unknown name; callers
// treat it as an error.
#ifndef OSTROVANE_CORE_FBL_FIELDTYPES_H
#define OSTROVANE_CORE_FBL_FIELDTYPES_H

#include <cstdint>

#include "core/FBL_String.h"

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
// 16 and codes above 30). Every name but 29's ("Long Double"; the name
// "LDouble" reads as 29) reads back through FieldTypeFromName.
const char* FieldTypeDisplayName(int32_t typeCode);

#endif
