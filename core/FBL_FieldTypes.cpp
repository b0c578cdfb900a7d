/*
 * Maps field type names to their codes and back over two fixed tables. Both name lookups end in
 * one length-bounded search, while the reverse lookup indexes an array by code. The tables are
 * independent, so a new named type needs an entry in each, and in the second its index must equal
 * its code.
 */
#include "core/FBL_FieldTypes.h"

#include <cstring>

using namespace fbl;

namespace {

struct TypeName {
    const char* name;
    uint8_t code;
};

// The names FieldTypeFromName knows, grouped by their first byte.
constexpr TypeName kTypeNames[] = {
    {"Boolean", kTypeBoolean}, {"BLOB", kTypeBLOB},
    {"Byte", kTypeByte},       {"Date", kTypeDate},
    {"DateTime", kTypeDateTime}, {"Double", kTypeDouble},
    {"Enum", kTypeEnum},       {"FixedBinary", kTypeFixedBinary},
    {"Float", kTypeFloat},     {"ID", kTypeRecID},
    {"Long", kTypeLong},       {"LDouble", kTypeLDouble},
    {"Long Long", kTypeLLong}, {"Medium", kTypeMedium},
    {"Movie", kTypeMovie},     {"ObjectPtr", kTypeObjectPtr},
    {"Picture", kTypePicture}, {"Short", kTypeShort},
    {"Sound", kTypeSound},     {"String", kTypeString},
    {"Text", kTypeText},       {"Time", kTypeTime},
    {"UShort", kTypeUShort},   {"ULong", kTypeULong},
    {"ULong Long", kTypeULLong}, {"UMedium", kTypeUMedium},
    {"VarBinary", kTypeVarBinary}, {"VarChar", kTypeVarChar},
};

// Display names by type code. Code 29 shows as "Long Double", which is not
// read back (its name for FieldTypeFromName is "LDouble"); "ID" reads back
// as 30.
constexpr const char* kDisplayNames[] = {
    nullptr,       "Enum",        "Boolean",   "Byte",      "Short",     "UShort",  "Long",
    "ULong",       "Float",       "Double",    "String",    nullptr,     "Date",    "Time",
    "DateTime",    "ObjectPtr",   nullptr,     "Text",      "Sound",     "Picture", "Movie",
    "BLOB",        "Medium",      "UMedium",   "FixedBinary", "VarBinary", "VarChar", "Long Long",
    "ULong Long",  "Long Double", "ID",
};
constexpr int32_t kDisplayNameCount = sizeof(kDisplayNames) / sizeof(kDisplayNames[0]);

int32_t TypeFromName(const char* name, uint32_t length) {
    if (!name || length == 0) return kNoFieldType;
    char first = name[0];
    // Every name in the table starts with a letter from B to V, so other text is refused without a
    // scan. A name starting outside that range would need wider bounds to be found.
    if (first < 'B' || first > 'V') return kNoFieldType;
    for (const TypeName& entry : kTypeNames) {
        if (entry.name[0] != first) continue;
        // Lengths are compared first, which keeps memcmp inside both texts and stops a prefix from
        // matching: "Long", of length 4, passes over "Long Long", of length 9.
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) return entry.code;
    }
    return kNoFieldType;
}

} // namespace

int32_t FieldTypeFromName(const FBL_String& name) { return TypeFromName(name.Buffer(), name.Length()); }

int32_t FieldTypeFromName(const char* name) {
    return TypeFromName(name, name ? static_cast<uint32_t>(std::strlen(name)) : 0);
}

const char* FieldTypeDisplayName(int32_t typeCode) {
    // The table has 31 entries, so codes 0 to 30 index it and kNoFieldType, 255, gives null.
    return (typeCode >= 0 && typeCode < kDisplayNameCount) ? kDisplayNames[typeCode] : nullptr;
}
