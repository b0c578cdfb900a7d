// The field classes beyond the numeric ones, made by type code.
//
// RegisterFieldClasses installs, once at start-up (later calls change
// nothing), the field factory that CreateFieldByType consults for the type
// codes the numeric fields do not cover, and the text conversions of the
// date and time fields. Field families that join later add their classes to
// CreateFieldOfClass.
// Threads: call it before fields are made, on the host's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIELDCLASSES_H
#define OSTROVANE_FIELDS_FBL_FIELDCLASSES_H

#include <cstdint>

class FBL_BaseField;

// A new field of the type code (Boolean, Date, Time, DateTime, RecID, the
// parent-table pointer without its parent table, and the BLOB family: BLOB,
// Text, Picture), or none.
FBL_BaseField* CreateFieldOfClass(const char* name, uint8_t typeCode);

void RegisterFieldClasses();

#endif
