/*
 * Moves a 1-based current row over a result whose size and contents the derived table supplies,
 * and exports those rows as text. A successful move sets mCurrentRow before it calls
 * LoadCurrentRow, which fills the fields for that row. The export walks the rows through
 * GoToRecord, so it disturbs the shared position and has to put it back.
 */
#include "sql/OBL_CursorTable_Base.h"

#include "core/FBL_Guards.h"
#include "database/FBL_Exporter.h"
#include "fields/base/FBL_BaseField.h"

namespace {

// The cursor's rows as the exporter walks them.
class CursorRows : public FBL_ExportRows {
public:
    explicit CursorRows(OBL_CursorTable_Base* table) : mTable(table) {}
    uint32_t GetRowCount() override { return mTable->GetRecordCount(); }
    bool GoToRow(uint32_t row) override { return mTable->GoToRecord(row); }

private:
    OBL_CursorTable_Base* mTable;
};

} // namespace

bool OBL_CursorTable_Base::ExportRows(FBL_File* file, bool takeFile, uint8_t fieldDelimiter,
                                      uint8_t recordDelimiter, const char* name) {
    CursorRows rows(this);
    FBL_TextExporter exporter(&rows, file, takeFile, fieldDelimiter, recordDelimiter, name);
    const uint16_t count = GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i) exporter.AddField(GetField(i));
    const uint32_t current = mCurrentRow;
    auto restore = [&] {
        // The count is asked again: with row 5 saved and 3 rows left, the position becomes 0 and
        // the fields blank.
        if (current != 0 && current <= GetRecordCount()) {
            mCurrentRow = current;
            LoadCurrentRow();
        } else {
            mCurrentRow = 0;
            SetBlank();
        }
    };
    FBL_CleanUpOnFailure([&] { exporter.Run(); }, [&] { FBL_DropFailure(restore); });
    restore();
    return true;
}

bool OBL_CursorTable_Base::FirstRecord() {
    mCurrentRow = GetRecordCount() != 0 ? 1 : 0;
    // On an empty result the fields keep their values; GoToRecord blanks them instead.
    if (mCurrentRow == 0) return false;
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Base::LastRecord() {
    mCurrentRow = GetRecordCount();
    if (mCurrentRow == 0) return false;
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Base::NextRecord() {
    // Position 0 advances to row 1; on the last row nothing moves or reloads.
    if (mCurrentRow >= GetRecordCount()) return false;
    ++mCurrentRow;
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Base::PriorRecord() {
    // Stops at row 1, and keeps the unsigned position from wrapping below 0.
    if (mCurrentRow < 2) return false;
    --mCurrentRow;
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Base::GoToRecord(uint32_t row) {
    if (row >= 1 && row <= GetRecordCount()) {
        mCurrentRow = row;
        LoadCurrentRow();
        return true;
    }
    mCurrentRow = 0;
    SetBlank();
    return false;
}

void OBL_CursorTable_Base::SetBlank() {
    const uint16_t count = GetFieldCount();
    for (uint16_t i = 1; i <= count; ++i)
        if (FBL_BaseField* field = GetField(i)) field->SetNull();
}
