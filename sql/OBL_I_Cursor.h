// OBL_I_Cursor: a SELECT statement's result as its callers drive it: the
// table interface (sql/OBL_I_Table.h) plus the statement, its error and the
// operations that only change the result.
//
// Threads: the caller's thread only.
#ifndef OSTROVANE_SQL_OBL_I_CURSOR_H
#define OSTROVANE_SQL_OBL_I_CURSOR_H

#include <cstdint>

#include "core/FBL_String.h"
#include "sql/OBL_I_Table.h"

class OBL_DataBase;

class OBL_I_Cursor : public OBL_I_Table {
public:
    ~OBL_I_Cursor() override = default;

    // Parses the statement: 0 or the parse error (600-618).
    virtual uint32_t SetSQL(const char* text) = 0;
    // Builds the result: 0 or the error code.
    virtual uint32_t Open() = 0;
    virtual OBL_DataBase* GetDataBase() const = 0;
    // A copy of the statement as parsed (line breaks read as blanks).
    virtual FBL_String GetSQLString() const = 0;
    // The last failure's code, 0 for none.
    virtual uint32_t GetError() const = 0;
    virtual bool IsReadOnly() = 0;
    // Removes the current row from the result only; stored data stays.
    virtual void DropRecord() = 0;
    virtual void Refresh() = 0;
};

#endif
