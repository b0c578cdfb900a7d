// Handlers of the BASEOBJECT_ and FIELD_ commands, the field type names and
// the conversion of a field's current value to and from text.
//
// Every reference (base object, field, pointer target) goes through the
// registry at every debug level: 0, an invented number, a stale one or one
// of another kind is refused (391 for base objects, 525 for fields).
#ifndef OSTROVANE_API_XCMD_FIELDCOMMANDS_H
#define OSTROVANE_API_XCMD_FIELDCOMMANDS_H

#include <cstdint>

class ODK_Field;

namespace xcmd {

// The command name of a type code ("LLong", "ULLong" for the 64-bit types);
// null for a code of no type.
const char* FieldTypeName(uint8_t code);
// The code of a type name, compared without regard to case; besides the
// command names, "Long Long" and "ULong Long" are taken. 0 for any other
// text.
uint8_t TypeByName(const char* name);
// The command flag mask (Indexed 1, Unique 2, Nullable 4, ByWords 8,
// Method 16, Compressed 32; higher bits dropped) as the field flag word.
uint16_t TranslateFlagMask(uint16_t mask);

// Appends the field's current value as text (numbers and booleans as text in
// every mode). Binary values are not text: with a length they are copied,
// at most length bytes, into the memory buffer whose registry number is
// address (310 when it is not a live buffer of at least length bytes);
// without a length nothing is copied or appended.
void FieldValueToText(ODK_Field* field, uint32_t address, uint32_t length);
// Sets the field's current value from the text; a binary field takes at most
// min(length, the text's bytes); BLOB and Picture fields refuse with 310.
void FieldValueFromText(ODK_Field* field, const char* text, uint32_t length);

void BaseObject_ChangeName();
void BaseObject_GetRecordCount();
void BaseObject_MakeNewField();
void BaseObject_RemoveField();
void BaseObject_ChangeFieldName();
void BaseObject_ChangeFieldType();
void BaseObject_ChangeFieldLength();
void BaseObject_ChangeFieldLanguage();
void BaseObject_ChangeFieldTarget();
void BaseObject_ChangeFieldMethod();
void BaseObject_ChangeEncryption();
void BaseObject_SetEncryption();
void BaseObject_GetFieldCount();
void BaseObject_GetFieldName();
void BaseObject_GetFieldRef();

void Field_IsNull();
void Field_GetName();
void Field_GetType();
void Field_GetLength();
void Field_GetLanguage();
void Field_GetSegmentSize();
void Field_GetTarget();
void Field_GetDeletionControl();
void Field_GetMethod();
void Field_ChangeEncryption();
void Field_SetEncryption();
void Field_GetFlag();
void Field_SetFlag();
void Field_GetValue();
void Field_SetValue();
void Field_SetBlank();

} // namespace xcmd

#endif
