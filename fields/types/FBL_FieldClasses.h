// The one field factory: every field class, made by type code.
//
// CreateFieldOfClass is the only place that names the field classes; no
// base class includes its subclasses. CreateFieldByType (FBL_BaseField.h)
// asks the registered factory, and RegisterFieldClasses registers this one,
// once at start-up (later calls change nothing), together with the text
// conversions of the date and time fields. A field family that joins later
// adds its type codes here.
//
// What the factory gives: a field of the type code with the class's defaults
// (String, VarChar and the binary fields of maximum length 20; the tables
// layer sets the length with SetMaxLength, which rewrites the value file).
// The table layer makes "RecID" (F_ID) and "TablePtr" (BF_TablePTR with its
// parent table and flags 3) itself; the factory's TablePtr field has no
// parent table.
//
// Threads: register before fields are made, on the host's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIELDCLASSES_H
#define OSTROVANE_FIELDS_FBL_FIELDCLASSES_H

#include <cstdint>

class FBL_BaseField;

// A new field of the type code (the numeric fields, String, VarChar,
// FixedBinary, VarBinary, Boolean, Date, Time, DateTime, RecID, the
// parent-table pointer and the BLOB family), or none.
FBL_BaseField* CreateFieldOfClass(const char* name, uint8_t typeCode);

// A new field of the BLOB family for the type code (BLOB, Text, Picture), or
// none for every other code.
FBL_BaseField* CreateBLOBField(const char* name, uint8_t typeCode);

void RegisterFieldClasses();

#endif
