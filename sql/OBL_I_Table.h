// OBL_I_Table: the record-navigation and field-access interface that a
// cursor and its cursor tables share.
//
// Positions of fields and rows are 1-based; row 0 means "no current row".
// The change operations (AddRecord ... UpdateRecord) write the stored
// tables behind the rows; ImportASCII and ExportASCII take the arguments of
// the text importer and exporter (database/FBL_Importer.h,
// database/FBL_Exporter.h): the file, whether the callee takes it over, the
// field and record delimiters and the task's name.
//
// Threads: the caller's thread only.
#ifndef OSTROVANE_SQL_OBL_I_TABLE_H
#define OSTROVANE_SQL_OBL_I_TABLE_H

#include <cstdint>

class FBL_BaseField;
class FBL_File;

class OBL_I_Table {
public:
    virtual ~OBL_I_Table() = default;

    virtual uint16_t GetFieldCount() = 0;
    // None outside 1..GetFieldCount.
    virtual FBL_BaseField* GetField(uint16_t position) = 0;
    virtual uint32_t GetRecordCount() = 0;
    virtual bool FirstRecord() = 0;
    virtual bool LastRecord() = 0;
    virtual bool NextRecord() = 0;
    virtual bool PriorRecord() = 0;
    virtual bool GoToRecord(uint32_t row) = 0;
    // The current row, 0 when there is none.
    virtual uint32_t GetPosition() = 0;
    // Every result field becomes NULL.
    virtual void SetBlank() = 0;
    virtual bool AddRecord() = 0;
    // Deletes the stored records of the current row.
    virtual bool DeleteRecord() = 0;
    virtual bool DeleteAllRecords() = 0;
    virtual bool UpdateRecord() = 0;
    virtual bool ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) = 0;
    virtual bool ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                             const char* name) = 0;
};

#endif
