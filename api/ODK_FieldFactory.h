// SwitchOnFieldType: the API's field factory. It makes the unbound API
// field object of a type code with the type's default settings and no
// flags; the field joins CurrentBaseObject's field list as every field
// does. The base object uses it for MakeFieldByType and when it wraps the
// engine fields of a stored table.
#ifndef OSTROVANE_API_ODK_FIELDFACTORY_H
#define OSTROVANE_API_ODK_FIELDFACTORY_H

#include <cstdint>

class ODK_Field;

// The field (its ODK_Field part), or none for the codes 0, 1, 11, 16, 18,
// 20, 29 and above 30. Defaults: String 20 bytes, VarChar, FixedBinary and
// VarBinary 504, BLOB, Text and Picture segments of 10240 bytes, a pointer
// without target; 30 (RecID) makes a ULong.
ODK_Field* SwitchOnFieldType(const char* name, uint8_t typeCode);

#endif
