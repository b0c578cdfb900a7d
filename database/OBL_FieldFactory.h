// OBL_FieldFactory: the object layer's field factory, by type code.
//
// CreateFieldByType makes the field classes a base object may hold: a new
// field of the type's class with the name (and the class's defaults), or
// none for the codes 0 (the parent-table pointer, which a table makes
// itself), 1, 11, 16, 18, 20, 29 and above 30. It asks the field layer's one
// factory (CreateFieldByType of fields/base/FBL_BaseField.h), which must be
// registered (RegisterFieldClasses); the object pointer (15) is made once
// that factory knows its class.
//
// CloneFieldAsType makes a copy of a field for another table (a child's
// level, a type change): a new field without a name of the given type (the
// source's when 0), which takes the source's descriptor (name, settings,
// files) and, with a table, is attached to it. When the type differs, the
// shared descriptor takes the new type code. None when the type has no
// class.
//
// Ownership: each result is the caller's (or, once attached, the table's).
// Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_FIELDFACTORY_H
#define OSTROVANE_DATABASE_OBL_FIELDFACTORY_H

#include <cstdint>

class FBL_BaseField;
class FBL_FieldTable;

class OBL_FieldFactory {
public:
    static FBL_BaseField* CreateFieldByType(const char* name, uint8_t typeCode);
    static FBL_BaseField* CloneFieldAsType(FBL_BaseField* field, FBL_FieldTable* table, uint8_t typeCode = 0);
    // The type code has a class here (CreateFieldByType gives a field).
    static bool HasClass(uint8_t typeCode);
};

#endif
