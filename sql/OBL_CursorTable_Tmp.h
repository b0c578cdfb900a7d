// OBL_CursorTable_Tmp: the result of a SELECT with aggregates (COUNT(*),
// COUNT, SUM, AVG, MIN, MAX, each with or without DISTINCT; with or without
// GROUP BY).
//
// Build computes the rows once into a temporary base object named "tmp"
// (marked temporary when it is made: a negative id), one column per select
// entry, one record per group (one record without GROUP BY), and the
// cursor walks those records. The rows are collected by an internal
// indirect cursor table over the same statement.
//
// Aggregates as SQL has them: COUNT of no values is 0; a grouped query over
// no rows has no rows; COUNT(DISTINCT f) and the DISTINCT sums count no
// NULL; every DISTINCT aggregate finds its distinct values by a sort of its
// own; SUM and AVG of a field that is not a number are 610 (raised by
// Build).
//
// The result is read-only: every change answers false and changes nothing;
// ImportASCII is refused (605). ExportASCII writes the rows in the cursor's
// order.
//
// Ownership: the table owns its rows and its "tmp" base object, which it
// removes from the database when it is deleted. Threads: the caller's
// thread only.
#ifndef OSTROVANE_SQL_OBL_CURSORTABLE_TMP_H
#define OSTROVANE_SQL_OBL_CURSORTABLE_TMP_H

#include <cstdint>
#include <memory>

#include "sql/OBL_CursorTable_Base.h"

class FBL_ArraySet;
class OBL_BaseObject;

class OBL_CursorTable_Tmp : public OBL_CursorTable_Base {
public:
    explicit OBL_CursorTable_Tmp(OBL_DataBase* db);
    ~OBL_CursorTable_Tmp() override;

    // ---- OBL_I_Table
    uint16_t GetFieldCount() override;
    FBL_BaseField* GetField(uint16_t position) override;
    uint32_t GetRecordCount() override;
    void SetBlank() override {}
    bool AddRecord() override { return false; }
    bool DeleteRecord() override { return false; }
    bool DeleteAllRecords() override { return false; }
    bool UpdateRecord() override { return false; }
    bool ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;
    bool ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;

    // ---- OBL_I_CursorTable
    void Build(OBL_Parser* parser) override;
    bool IsReadOnly() override { return true; }
    void DropRecord() override {}
    bool UpdateAllRecords() override { return false; }
    void Refresh() override {}

    // ---- OBL_CursorTable_Base
    void LoadCurrentRow() override;
    void ReadRowValues(OBL_RowValueList& values, uint32_t row) override;
    void RemoveRow(uint32_t) override {}

    // The "tmp" base object (none before Build).
    OBL_BaseObject* GetTmpTable() const { return mTmp; }

private:
    OBL_BaseObject* mTmp = nullptr;
    std::unique_ptr<FBL_ArraySet> mRows;
};

#endif
