// FBL_Table: a stored table of the tables layer.
//
// The field layer sees a table through FBL_FieldTable
// (fields/interfaces/FBL_FieldTable.h: the database, the record file with its
// counters, the current record, the field list and the few operations
// fields call); this class implements that interface and is the base the
// tables layer fills in, extending rather than replacing it.
//
// Ownership: the table owns its fields (the list deletes them) and its
// record file unless the database shares it; the database is not owned.
// Threads: the host's thread only.
#ifndef OSTROVANE_DATABASE_FBL_TABLE_H
#define OSTROVANE_DATABASE_FBL_TABLE_H

#include "fields/interfaces/FBL_FieldTable.h"

class FBL_Table : public FBL_FieldTable {};

#endif
