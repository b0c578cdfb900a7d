// OBL_I_CursorTable: the result table behind a cursor (sql/OBL_Cursor.h).
//
// Two kinds: OBL_CursorTable_Indirect (rows are tuples of record ids of the
// stored tables, for a SELECT without aggregates) and OBL_CursorTable_Tmp
// (rows are records of a temporary table, for a SELECT with aggregates).
// Build makes the rows from a parsed statement once; the cursor refuses
// changes on a read-only result before they reach the table.
//
// Threads: the caller's thread only.
#ifndef OSTROVANE_SQL_OBL_I_CURSORTABLE_H
#define OSTROVANE_SQL_OBL_I_CURSORTABLE_H

#include "sql/OBL_I_Table.h"

class OBL_Parser;

class OBL_I_CursorTable : public OBL_I_Table {
public:
    ~OBL_I_CursorTable() override = default;

    // Makes the rows; engine errors (640 and those of the layers below) are
    // raised as xFBL_Exception.
    virtual void Build(OBL_Parser* parser) = 0;
    virtual bool IsReadOnly() = 0;
    // Removes the current row from the result only.
    virtual void DropRecord() = 0;
    // Writes the current row's changed values into every record of the
    // result.
    virtual bool UpdateAllRecords() = 0;
    virtual void Refresh() = 0;
};

#endif
