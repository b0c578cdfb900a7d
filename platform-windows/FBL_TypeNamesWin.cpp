// The Windows build's field type names: the engine's one table of names
// (core/FBL_FieldTypes.h), so that both builds write and read the same names.
#include "core/FBL_FieldTypes.h"
#include "platform-windows/FBL_SystemWin.h"

FBL_String GetFieldTypeName(int32_t typeCode) {
    const char* name = FieldTypeDisplayName(typeCode);
    return FBL_String(name ? name : "");
}

int32_t GetFieldTypeByName(const FBL_String& name) { return FieldTypeFromName(name); }
