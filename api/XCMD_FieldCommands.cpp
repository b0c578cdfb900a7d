/*
 * Carries out the commands on base objects and fields and converts field values to and from text.
 * A handler first resolves its reference through BaseObjectArgument or FieldArgument, which record
 * a failure in LastError and return null, so that the handler can stop without an exception. A
 * field designator that matches nothing, or a field of an unsuitable type, is raised as an
 * xFBL_Exception instead. One table serves type names in both directions, and FieldValueToText and
 * FieldValueFromText choose the conversion by the field's type code.
 */
#include "api/XCMD_FieldCommands.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/API_Registry.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/XCMD_BlobCommands.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_DatabaseCommands.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "core/FBL_String.h"

namespace xcmd {

namespace {

// One spelling of a field type with its code. A code may have several rows, as 27 and 28 do, but a
// spelling has one.
struct TypeRow {
    const char* name;
    uint8_t code;
};

// Output names first: the lookup by code takes the first row of a code.
constexpr TypeRow kTypes[] = {
    {"Boolean", 2},     {"Byte", 3},         {"Short", 4},     {"UShort", 5},   {"Medium", 22},
    {"UMedium", 23},    {"Long", 6},         {"ULong", 7},     {"LLong", 27},   {"ULLong", 28},
    {"Float", 8},       {"Double", 9},       {"ObjectPtr", 15}, {"Date", 12},   {"Time", 13},
    {"DateTime", 14},   {"String", 10},      {"VarChar", 26},  {"FixedBinary", 24}, {"VarBinary", 25},
    {"BLOB", 21},       {"Text", 17},        {"Picture", 19},
    // The type-name table's spellings of the 64-bit types, taken at input.
    {"Long Long", 27},  {"ULong Long", 28},
};


// Argument 1 as a live base object; none with 391 (0 included).
ODK_BaseObject* BaseObjectArgument(uint16_t k = 1) {
    // The static_cast relies on the kind passed to ObjectArgument, so the kind and the class must
    // be changed together. Callers must test for null, since nothing is thrown here.
    auto* object = static_cast<ODK_BaseObject*>(ObjectArgument(k, ApiKind::kBaseObject));
    if (!object) LastError = fbl::kWrongBoRef;
    return object;
}

// Argument 1 as a live field; none with 525 (0 included).
ODK_Field* FieldArgument() {
    auto* field = static_cast<ODK_Field*>(ObjectArgument(1, ApiKind::kField));
    if (!field) LastError = fbl::kExpectedFieldNotFound;
    return field;
}

// The field a designator names within the base object; raises 525.
ODK_Field* DesignatedField(ODK_BaseObject* object, const char* text) {
    // Finds a field by position or by name. Once DesignatorPosition accepts the text as a
    // position, the name is not tried: position 0 ends in 525 even if a field should bear that
    // name. A null text that is no position ends there too, so callers can use the result without
    // a null test.
    uint32_t position = 0;
    ODK_Field* field = nullptr;
    if (DesignatorPosition(text, object->GetFieldCount(), &position))
        field = position ? object->GetField(position) : nullptr;
    else if (text)
        field = object->FindField(text);
    if (!field) throw xFBL_Exception(fbl::kExpectedFieldNotFound);
    return field;
}

// Null for a field that is neither String nor VarChar, which lets callers go on to try other types
// instead of catching an exception as with Typed.
ODK_String* AsString(ODK_Field* f) {
    return f->GetType() == fbl::kTypeString || f->GetType() == fbl::kTypeVarChar ? dynamic_cast<ODK_String*>(f) : nullptr;
}

// BLOB, text and picture fields share the ODK_BLOB interface, so all three codes are let through.
ODK_BLOB* AsBlob(ODK_Field* f) {
    uint8_t t = f->GetType();
    return t == fbl::kTypeBLOB || t == fbl::kTypeText || t == fbl::kTypePicture ? dynamic_cast<ODK_BLOB*>(f) : nullptr;
}

void AppendText64(bool isSigned, uint64_t value) {
    // 32 bytes are enough: the longest values, -9223372036854775808 and 18446744073709551615, take
    // 20 characters each plus the terminator.
    char text[32];
    int n = isSigned ? std::snprintf(text, sizeof text, "%" PRId64, int64_t(value))
                     : std::snprintf(text, sizeof text, "%" PRIu64, value);
    AppendResultText(text, uint32_t(n));
}

// Casts a field to the class its type code calls for. Should the code and the actual class
// disagree, the dynamic_cast yields null and 310 is raised, so callers may use the pointer at
// once.
template <class T>
T Typed(ODK_Field* field) {
    auto* typed = dynamic_cast<T>(field);
    if (!typed) throw xFBL_Exception(fbl::kWrongParameterType);
    return typed;
}

} // namespace

// Code 27 gives "LLong", although "Long Long" carries 27 as well. An unlisted code gives null,
// which FieldValueFromText uses to refuse a field.
const char* FieldTypeName(uint8_t code) {
    for (const TypeRow& row : kTypes)
        if (row.code == code) return row.name;
    return nullptr;
}

// Letter case is ignored, so "long long" and "LLONG" both give 27. No row has code 0, which leaves
// 0 free to mean a null or unknown name; callers must test for it before using the code.
uint8_t TypeByName(const char* name) {
    if (!name) return 0;
    for (const TypeRow& row : kTypes)
        if (CompareNoCase(name, row.name) == 0) return row.code;
    return 0;
}

// Moves the flag bits of a command to the positions the field uses: 1 and 2 stay, 4 becomes 16, 8
// becomes 32, 16 becomes 1024 and 32 becomes 64; higher bits are dropped. For example 21 (16 + 4 +
// 1) gives 1024 + 16 + 1 = 1041. The target bits do not overlap, so adding them works like an OR.
uint16_t TranslateFlagMask(uint16_t m) {
    return uint16_t(((m * 4) & 16) + (m & 3) + ((m * 4) & 32) + ((m * 2) & 64) + ((m * 64) & 1024));
}

// Appends the field's value to the result, except for the two binary types, whose bytes go to a
// memory buffer and add nothing to the text. Only those types use address and length.
void FieldValueToText(ODK_Field* field, uint32_t address, uint32_t length) {
    switch (field->GetType()) {
    case fbl::kTypeBoolean: AppendResultBoolText(Typed<ODK_Boolean*>(field)->GetValue() != 0); break;
    case fbl::kTypeByte: AppendResultLongText(Typed<ODK_Byte*>(field)->GetValue()); break;
    case fbl::kTypeShort: AppendResultLongText(Typed<ODK_Short*>(field)->GetValue()); break;
    case fbl::kTypeUShort: AppendResultLongText(Typed<ODK_UShort*>(field)->GetValue()); break;
    case fbl::kTypeMedium: AppendResultLongText(Typed<ODK_Medium*>(field)->GetValue()); break;
    case fbl::kTypeLong: AppendResultLongText(Typed<ODK_Long*>(field)->GetValue()); break;
    case fbl::kTypeUMedium: AppendResultULongText(Typed<ODK_UMedium*>(field)->GetValue()); break;
    case fbl::kTypeULong:
    // A pointer field is read as its unsigned number, not as the target's name; it must cast to
    // ODK_ULong too, or Typed raises 310.
    case fbl::kTypeObjectPtr: AppendResultULongText(Typed<ODK_ULong*>(field)->GetValue()); break;
    case fbl::kTypeLLong: AppendText64(true, uint64_t(Typed<ODK_LLong*>(field)->GetValue())); break;
    case fbl::kTypeULLong: AppendText64(false, Typed<ODK_ULLong*>(field)->GetValue()); break;
    case fbl::kTypeFloat: AppendResultFloat(Typed<ODK_Float*>(field)->GetValue()); break;
    case fbl::kTypeDouble: AppendResultDouble(Typed<ODK_Double*>(field)->GetValue()); break;
    case fbl::kTypeDate:
    case fbl::kTypeTime:
    case fbl::kTypeDateTime: {
        char text[64] = {0};
        field->GetText(text, sizeof text);
        AppendResultText(text, 0);
        break;
    }
    case fbl::kTypeString:
    case fbl::kTypeVarChar: {
        // The local string keeps the characters alive until they have been appended.
        FBL_String value = Typed<ODK_String*>(field)->GetValue();
        AppendResultText(value.c_str(), 0);
        break;
    }
    case fbl::kTypeText: {
        auto* text = Typed<ODK_BLOB*>(field);
        uint32_t n = text->GetDataSize();
        // An empty text must stop here: a length of 0 makes AppendResultText take a terminated
        // string, as the calls above do, and an empty vector has no bytes to offer.
        if (n == 0) break;
        std::vector<char> bytes(n);
        uint32_t got = text->ReadData(bytes.data(), n);
        // Keeps the length appended within the buffer, whatever count ReadData reports.
        if (got > n) got = n;
        AppendResultText(bytes.data(), got);
        break;
    }
    case fbl::kTypeFixedBinary:
    case fbl::kTypeVarBinary: {
        // The bytes go only into a live memory buffer of the registry that
        // holds length bytes; a raw address from a script is never written
        // through. No length, nothing copied.
        if (length == 0) break;
        uint8_t* to = MemBufferBytes(address, length);
        if (field->GetType() == fbl::kTypeFixedBinary)
            Typed<ODK_FixedBinary*>(field)->GetData(to, length);
        else
            Typed<ODK_VarBinary*>(field)->GetData(to, length);
        break;
    }
    // BLOB and picture fields end here as well and append nothing, without an error.
    default: break;
    }
}

// Stores a text in the field, a null text counting as empty. Only the binary types use length; for
// them a length of 0 leaves the old value untouched, whereas an empty text given to a text field
// is still written.
void FieldValueFromText(ODK_Field* field, const char* text, uint32_t length) {
    switch (field->GetType()) {
    case fbl::kTypeFixedBinary:
    case fbl::kTypeVarBinary: {
        if (length == 0) return;
        uint32_t have = text ? uint32_t(std::strlen(text)) : 0;
        // The shorter of the two wins, so the copy never runs past the text: length 10 with "abc"
        // stores 3 bytes, length 2 stores "ab".
        uint32_t n = uint16_t(length) < have ? uint16_t(length) : have;
        if (field->GetType() == fbl::kTypeFixedBinary)
            Typed<ODK_FixedBinary*>(field)->SetData(text ? text : "", n);
        else
            Typed<ODK_VarBinary*>(field)->SetData(text ? text : "", n);
        return;
    }
    case fbl::kTypeText: {
        const char* t = text ? text : "";
        // The whole text up to its terminator is written, whatever length the caller gave.
        Typed<ODK_BLOB*>(field)->WriteData(t, uint32_t(std::strlen(t)));
        return;
    }
    case fbl::kTypeBLOB:
    case fbl::kTypePicture: throw xFBL_Exception(fbl::kWrongParameterType);
    default:
        // Only types listed in the table are converted from text; a code without a name is refused
        // before SetString can touch the field.
        if (!FieldTypeName(field->GetType())) throw xFBL_Exception(fbl::kWrongParameterType);
        field->SetString(text ? text : "");
        return;
    }
}

// ---- base objects

void BaseObject_ChangeName() {
    if (ODK_BaseObject* o = BaseObjectArgument()) o->SetName(NameArgument(2));
}

void BaseObject_GetRecordCount() {
    if (ODK_BaseObject* o = BaseObjectArgument()) AppendResultULong(o->GetRecordCount());
}

// Adds a field and appends its reference. Argument 4 is a plain number for most types but a base
// object reference for ObjectPtr. An unknown type name is reported as kCannotCreateField, just
// like an AddField that returns null.
void BaseObject_MakeNewField() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    uint8_t type = TypeByName(TextArgument(3));
    uintptr_t parameter = uintptr_t(uint32_t(NumericArgument(4)));
    if (type == fbl::kTypeObjectPtr) {
        // The target is a reference like any other: checked, never used raw.
        ODK_BaseObject* target = nullptr;
        // A reference of 0 makes a pointer field without a target. Any other reference must
        // resolve; if not, LastError is already 391 and no field is made.
        if (parameter != 0 && !(target = BaseObjectArgument(4))) return;
        parameter = reinterpret_cast<uintptr_t>(target);
    }
    uintptr_t language = 0;
    const char* lang = TextArgument(5);
    // The first character decides how the language is given: a digit means a number, so "12"
    // passes 12, and anything else is looked up by name. A missing or empty argument passes 0.
    // AddField receives either form in the same word.
    if (lang && *lang && !(*lang >= '0' && *lang <= '9'))
        language = reinterpret_cast<uintptr_t>(FindLanguage(lang));
    else if (lang && *lang)
        language = uintptr_t(uint32_t(NumericArgument(5)));
    const char* method = TextArgument(6);
    // An empty method text is passed as null, the same as a missing one.
    ODK_Field* field = type ? o->AddField(NameArgument(2), type, parameter, language, method && *method ? method : nullptr) : nullptr;
    if (!field) throw xFBL_Exception(fbl::kCannotCreateField);
    AppendResultLong(int32_t(RefOf(field)));
}

void BaseObject_RemoveField() {
    if (ODK_BaseObject* o = BaseObjectArgument()) o->RemoveField(DesignatedField(o, TextArgument(2)));
}

void BaseObject_ChangeFieldName() {
    if (ODK_BaseObject* o = BaseObjectArgument()) DesignatedField(o, TextArgument(2))->SetName(NameArgument(3));
}

// An unknown type name raises 310 before the field is touched; a change that ChangeFieldType turns
// down raises kFieldError.
void BaseObject_ChangeFieldType() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    ODK_Field* field = DesignatedField(o, TextArgument(2));
    uint8_t type = TypeByName(TextArgument(3));
    if (!type) throw xFBL_Exception(fbl::kWrongParameterType);
    if (!o->ChangeFieldType(field, type, uint32_t(NumericArgument(4)))) throw xFBL_Exception(fbl::kFieldError);
}

void BaseObject_ChangeFieldLength() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    ODK_String* s = AsString(DesignatedField(o, TextArgument(2)));
    // Only String and VarChar fields take a new length here. Binary fields are refused with 310,
    // although Field_GetLength reports theirs.
    if (!s) throw xFBL_Exception(fbl::kWrongParameterType);
    s->SetMaxLength(uint16_t(NumericArgument(3)));
}

void BaseObject_ChangeFieldLanguage() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    ODK_Field* field = DesignatedField(o, TextArgument(2));
    // Text fields are handled first because AsString covers only String and VarChar; fields of
    // other types have no language to set and raise 310.
    if (field->GetType() == fbl::kTypeText)
        Typed<ODK_Text*>(field)->SetLanguage(NameArgument(3), true);
    else if (ODK_String* s = AsString(field))
        s->SetLanguage(NameArgument(3), true);
    else
        throw xFBL_Exception(fbl::kWrongParameterType);
}

void BaseObject_ChangeFieldTarget() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    ODK_Field* field = DesignatedField(o, TextArgument(2));
    if (field->GetType() != fbl::kTypeObjectPtr) throw xFBL_Exception(fbl::kWrongParameterType);
    // The new target is resolved before anything is changed, so a bad reference leaves both the
    // target and the deletion control as they were.
    ODK_BaseObject* target = BaseObjectArgument(3);
    if (!target) return;
    auto* pointer = Typed<ODK_ObjectPtr*>(field);
    pointer->SetTarget(target, true);
    pointer->SetDeletionControl(uint8_t(NumericArgument(4)), true);
}

void BaseObject_ChangeFieldMethod() {
    if (ODK_BaseObject* o = BaseObjectArgument()) DesignatedField(o, TextArgument(2))->SetMethodText(TextArgument(3));
}

void BaseObject_ChangeEncryption() {
    if (ODK_BaseObject* o = BaseObjectArgument()) o->ChangeEncryption(KeyArgument(2), KeyArgument(3));
}

void BaseObject_SetEncryption() {
    if (ODK_BaseObject* o = BaseObjectArgument()) o->SetEncryption(KeyArgument(2));
}

void BaseObject_GetFieldCount() {
    if (ODK_BaseObject* o = BaseObjectArgument()) AppendResultULong(o->GetFieldCount());
}

void BaseObject_GetFieldName() {
    ODK_BaseObject* o = BaseObjectArgument();
    if (!o) return;
    int32_t position = NumericArgument(2);
    // Takes a position only, counted from 1, not a name. The signed test comes before the cast, so
    // -1 is refused instead of turning into 4294967295.
    ODK_Field* field = position >= 1 && position <= o->GetFieldCount() ? o->GetField(uint32_t(position)) : nullptr;
    if (!field) throw xFBL_Exception(fbl::kExpectedFieldNotFound);
    AppendResultText(field->GetNameText(), 0);
}

void BaseObject_GetFieldRef() {
    if (ODK_BaseObject* o = BaseObjectArgument()) AppendResultLong(int32_t(RefOf(DesignatedField(o, TextArgument(2)))));
}

// ---- fields

void Field_IsNull() {
    if (ODK_Field* f = FieldArgument()) AppendResultBool(f->IsNull());
}

void Field_GetName() {
    if (ODK_Field* f = FieldArgument()) AppendResultText(f->GetNameText(), 0);
}

void Field_GetType() {
    if (ODK_Field* f = FieldArgument()) AppendResultText(FieldTypeName(f->GetType()), 0);
}

// Reports the maximum length, not that of the current value. Types other than String, VarChar and
// the two binary ones raise 310.
void Field_GetLength() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    if (ODK_String* s = AsString(f))
        AppendResultULong(s->GetMaxLength());
    else if (f->GetType() == fbl::kTypeFixedBinary)
        AppendResultULong(Typed<ODK_FixedBinary*>(f)->GetMaxLength());
    else if (f->GetType() == fbl::kTypeVarBinary)
        AppendResultULong(Typed<ODK_VarBinary*>(f)->GetMaxLength());
    else
        throw xFBL_Exception(fbl::kWrongParameterType);
}

void Field_GetLanguage() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    const char* name = nullptr;
    if (f->GetType() == fbl::kTypeText)
        name = Typed<ODK_Text*>(f)->GetLanguage();
    else if (ODK_String* s = AsString(f))
        name = s->GetLanguage();
    else
        throw xFBL_Exception(fbl::kWrongParameterType);
    // A field whose language name is null leaves the result empty, without an error.
    if (name) AppendResultText(name, 0);
}

void Field_GetSegmentSize() {
    // Looks in the registry directly instead of through FieldArgument, so a bad reference answers
    // 0 without setting 525 here. A field that is not a BLOB, text or picture answers 0 as well.
    auto* f = static_cast<ODK_Field*>(API_Registry::Instance().Find(uint32_t(NumericArgument(1)), ApiKind::kField));
    ODK_BLOB* blob = f ? AsBlob(f) : nullptr;
    AppendResultULong(blob ? blob->GetSegmentSize() : 0);
}

void Field_GetTarget() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    ODK_BaseObject* target = f->GetType() == fbl::kTypeObjectPtr ? Typed<ODK_ObjectPtr*>(f)->GetTarget() : nullptr;
    // A field that is no pointer and a pointer without a target raise the same error.
    if (!target) throw xFBL_Exception(fbl::kBaseObjectNotFound);
    AppendResultText(target->GetName(), 0);
}

void Field_GetDeletionControl() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    // Unlike most type mismatches here this raises 525, not 310.
    if (f->GetType() != fbl::kTypeObjectPtr) throw xFBL_Exception(fbl::kExpectedFieldNotFound);
    AppendResultULong(Typed<ODK_ObjectPtr*>(f)->GetDeletionControl());
}

void Field_GetMethod() {
    if (ODK_Field* f = FieldArgument())
        if (const char* text = f->GetMethodText()) AppendResultText(text, 0);
}

void Field_ChangeEncryption() {
    // Reference 0 is ignored silently; without this test FieldArgument would set 525.
    // Field_SetEncryption does the same.
    if (NumericArgument(1) == 0) return;
    if (ODK_Field* f = FieldArgument()) f->ChangeEncryption(KeyArgument(2), KeyArgument(3));
}

void Field_SetEncryption() {
    if (NumericArgument(1) == 0) return;
    if (ODK_Field* f = FieldArgument()) f->SetEncryption(KeyArgument(2));
}

void Field_GetFlag() {
    ODK_Field* f = FieldArgument();
    // A bad reference still appends false, so the caller gets an answer along with the 525 in
    // LastError.
    if (!f) {
        AppendResultBool(false);
        return;
    }
    AppendResultBool(f->IsFlagSet(TranslateFlagMask(uint16_t(NumericArgument(2)))));
}

void Field_SetFlag() {
    ODK_Field* f = FieldArgument();
    if (!f) return;
    // The same translation as in Field_GetFlag, so both commands mean the same flag by the same
    // number. Several flags can be given in one mask.
    uint16_t mask = TranslateFlagMask(uint16_t(NumericArgument(2)));
    if (ParseBool(TextArgument(3)))
        f->SetFlag(mask);
    else
        f->ClearFlag(mask);
}

void Field_GetValue() {
    // Arguments 2 and 3, the memory buffer and its length, matter only for binary fields.
    if (ODK_Field* f = FieldArgument()) FieldValueToText(f, uint32_t(NumericArgument(2)), uint32_t(NumericArgument(3)));
}

void Field_SetValue() {
    if (ODK_Field* f = FieldArgument()) FieldValueFromText(f, TextArgument(2), uint32_t(NumericArgument(3)));
}

void Field_SetBlank() {
    // Blank means null here, which differs from Field_SetValue with an empty text.
    if (ODK_Field* f = FieldArgument()) f->SetNull();
}

} // namespace xcmd
