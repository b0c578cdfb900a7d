#include "sql/OBL_CursorTable_Base.h"

#include "fields/base/FBL_BaseField.h"

bool OBL_CursorTable_Base::FirstRecord() {
    mCurrentRow = GetRecordCount() != 0 ? 1 : 0;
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
    if (mCurrentRow >= GetRecordCount()) return false;
    ++mCurrentRow;
    LoadCurrentRow();
    return true;
}

bool OBL_CursorTable_Base::PriorRecord() {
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
