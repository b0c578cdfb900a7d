// OBL_CursorTable_Indirect: the result of a SELECT without aggregates.
//
// A row is a tuple of record ids, one per result table (the FROM entries
// that own a selected field, in FROM order), held in a memory join set
// (sql/OBL_JoinSetRam.h). The result fields are shadow copies of the
// selected fields: they share the stored values of their source fields and
// load the row's record when the row becomes current; id 0 (no outer-join
// partner) reads as NULL. Changes go straight to the stored tables.
//
// Build, in order: the result tables, the result fields, one record set per
// FROM entry from the WHERE tree (every single-table subtree restricts its
// own table; two subtrees of one table combine as the tree says: under an
// OR node their union, under AND their intersection), the join, DISTINCT
// (over every selected field), ORDER BY, and the read-only test.
//
// Several result tables: UpdateAllRecords and ImportASCII are refused (605,
// kCantBeUpdated raised), DeleteAllRecords deletes nothing stored and
// answers false after emptying the result. DeleteRecord of a join row
// deletes every record of the row or none; every other row naming one of
// the deleted ids leaves the result with it.
//
// ImportASCII (one table) adds the file's records to the stored table and
// to the result, whose ids are then in ascending order; ExportASCII writes
// the rows in the cursor's order, one column per result field.
//
// Ownership: owns the join set and the result fields; the parser (whose
// FROM entries it points into) and the database outlive it. Threads: the
// caller's thread only.
#ifndef OSTROVANE_SQL_OBL_CURSORTABLE_INDIRECT_H
#define OSTROVANE_SQL_OBL_CURSORTABLE_INDIRECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/FBL_Array.h"
#include "sql/OBL_CursorTable_Base.h"

class FBL_BitSet;
class OBL_BaseObject;
class OBL_I_JoinSet;
class OBL_JoinSet_Ram;
class OBL_Object;
class OBL_Parser;
struct ConditionNode;

class OBL_CursorTable_Indirect : public OBL_CursorTable_Base {
public:
    explicit OBL_CursorTable_Indirect(OBL_DataBase* db);
    ~OBL_CursorTable_Indirect() override;

    // ---- OBL_I_Table
    uint16_t GetFieldCount() override;
    // None outside 1..count, and none at the slot of a COUNT(*) entry of
    // the temporary table's internal rows.
    FBL_BaseField* GetField(uint16_t position) override;
    uint32_t GetRecordCount() override;
    bool AddRecord() override;
    bool DeleteRecord() override;
    bool DeleteAllRecords() override;
    bool UpdateRecord() override;
    bool ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;
    bool ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;

    // ---- OBL_I_CursorTable
    void Build(OBL_Parser* parser) override;
    bool IsReadOnly() override { return mReadOnly != 0; }
    void DropRecord() override;
    bool UpdateAllRecords() override;
    void Refresh() override {}

    // ---- OBL_CursorTable_Base
    void LoadCurrentRow() override;
    void ReadRowValues(OBL_RowValueList& values, uint32_t row) override;
    void RemoveRow(uint32_t row) override;

    // ---- its own
    // Loads one result field for one row; nothing for row 0.
    virtual void LoadFieldAtRow(FBL_BaseField* field, uint32_t row);
    // The join of the FROM entries' record sets (one per FROM entry, in FROM
    // order, taken over) into the rows.
    virtual void MakeJoinSet(OBL_Parser* parser, std::vector<FBL_BitSet*> recordSets);
    virtual uint16_t GetTableCount() const;
    // The base object of the result table (for an alias, the aliased one);
    // none outside 1..count.
    virtual OBL_BaseObject* GetTable(uint16_t position) const;
    virtual void MakeTableList(OBL_Parser* parser);

    // Steps up to the join (result tables, fields, record sets, join): what
    // the temporary table's aggregation collects its rows with. With
    // allEntries every FROM entry is a result table.
    void BuildRows(OBL_Parser* parser, bool allEntries);
    // The FROM entry of the result table (alias or base object).
    OBL_Object* GetTableEntry(uint16_t position) const;
    // The 0-based result table of the result field at the position (1-based).
    uint16_t GetFieldColumn(uint16_t position) const;
    // The result-table column (0-based) of the entry owning the field's base
    // object; -1 when none does.
    int32_t ColumnOfField(const FBL_BaseField* field) const;
    // The field belongs to a parent level of the result table's base object
    // (0-based column).
    bool IsInherited(uint32_t column, const FBL_BaseField* field) const;
    // Raises "not built yet" for a sort key of a parent level.
    void RequireOwnLevel(uint32_t column, const FBL_BaseField* field) const;
    OBL_JoinSet_Ram* GetJoinSet() const { return mJoinSet.get(); }

private:
    struct ResultField {
        std::unique_ptr<FBL_BaseField> mField;
        uint16_t mColumn = 0;
        // A field of a parent level: its records are not the row's ids, so
        // it is read through the base object's move to the record.
        uint8_t mInherited = 0;
    };

    void MakeResultFields(OBL_Parser* parser);
    void ApplyDistinct(OBL_Parser* parser);
    void ApplyOrderBy(OBL_Parser* parser);
    void TestReadOnly(OBL_Parser* parser);
    void ReadRow(uint32_t row, std::vector<uint32_t>& ids);
    void LoadField(ResultField& field, const std::vector<uint32_t>& ids);
    bool PositionTables();
    void RemoveDeadRows();
    void RequireOneTable() const;

    std::vector<OBL_Object*> mTables;
    std::vector<ResultField> mFields;
    std::unique_ptr<OBL_JoinSet_Ram> mJoinSet;
    uint8_t mReadOnly = 0;
};

#endif
