// OBL_CursorTable_Base: the row navigation that both cursor tables share.
//
// The current row is 1-based, 0 when there is none; moving onto a row loads
// it into the result fields (LoadCurrentRow), moving off the rows (GoToRecord
// outside 1..count) blanks them.
//
// Ownership: the database is not owned and outlives the table. Threads: the
// caller's thread only.
#ifndef OSTROVANE_SQL_OBL_CURSORTABLE_BASE_H
#define OSTROVANE_SQL_OBL_CURSORTABLE_BASE_H

#include <cstdint>
#include <vector>

#include "sql/OBL_I_CursorTable.h"

class OBL_DataBase;

// One value of a row read into a caller-owned buffer (ReadRowValues): the
// value's bytes (sized by the reader to the field's value size) and its
// NULL state.
struct OBL_RowValue {
    std::vector<uint8_t> mBuffer;
    uint8_t mNull = 1;
};
using OBL_RowValueList = std::vector<OBL_RowValue>;

class OBL_CursorTable_Base : public OBL_I_CursorTable {
public:
    explicit OBL_CursorTable_Base(OBL_DataBase* db) : mDataBase(db) {}
    OBL_CursorTable_Base(const OBL_CursorTable_Base&) = delete;
    OBL_CursorTable_Base& operator=(const OBL_CursorTable_Base&) = delete;
    ~OBL_CursorTable_Base() override = default;

    bool FirstRecord() override;
    bool LastRecord() override;
    bool NextRecord() override;
    bool PriorRecord() override;
    // 1..count: the row becomes current and is loaded; otherwise no current
    // row, the fields blank, false.
    bool GoToRecord(uint32_t row) override;
    uint32_t GetPosition() override { return mCurrentRow; }
    // Every result field is set NULL.
    void SetBlank() override;

    virtual OBL_DataBase* GetDataBase() const { return mDataBase; }
    // Loads the current row into the result fields (NULL without one).
    virtual void LoadCurrentRow() = 0;
    // The values of a row, one list item per result field (the list is
    // resized to the field count).
    virtual void ReadRowValues(OBL_RowValueList& values, uint32_t row) = 0;
    // Removes a row from the result; nothing for row 0.
    virtual void RemoveRow(uint32_t row) = 0;

protected:
    // The text export of the rows in the cursor's order, every result field
    // a column in result order (database/FBL_Exporter.h has the format and
    // the file's ownership). The current row is loaded again afterwards.
    bool ExportRows(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                    const char* name);

    OBL_DataBase* mDataBase;
    uint32_t mCurrentRow = 0;
};

#endif
