// OBL_Object: a named schema object with an ordered list of fields.
//
// The base object (OBL_BaseObject) and the SELECT parser's table alias are
// both objects: expressions and queries find fields through this interface
// only. Positions are 1-based; none outside 1..count. Names compare
// case-insensitively.
//
// Field kinds of GetFieldCount and GetFields: 1 the fields without the Method
// flag, 2 the method (calculated) fields; GetFieldCount counts all fields for
// any other kind, GetFields copies the whole array for kind 0 and gives the
// non-method fields for any other kind.
//
// Ownership: the object does not own the fields it lists (their tables do);
// the array GetFields returns is new, non-owning, and the caller's.
// Threads: the host's thread only.
#ifndef OSTROVANE_DATABASE_OBL_OBJECT_H
#define OSTROVANE_DATABASE_OBL_OBJECT_H

#include <cstdint>

#include "core/FBL_Array.h"

class FBL_BaseField;

using FBL_FieldArray = FBL_Array<FBL_BaseField*>;

class OBL_Object {
public:
    OBL_Object() = default;
    OBL_Object(const OBL_Object&) = delete;
    OBL_Object& operator=(const OBL_Object&) = delete;
    virtual ~OBL_Object() = default;

    virtual const char* GetName() const = 0;
    virtual uint16_t GetFieldCount(int32_t kind) const = 0;
    virtual FBL_FieldArray* GetFields(int32_t kind) const = 0;
    virtual FBL_BaseField* GetField(uint32_t position) const = 0;
    virtual FBL_BaseField* FindField(const char* name) const = 0;
};

#endif
