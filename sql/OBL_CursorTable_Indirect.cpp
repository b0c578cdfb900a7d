#include "sql/OBL_CursorTable_Indirect.h"

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_JoinSetRam.h"
#include "sql/OBL_SelectParser.h"

namespace {
[[noreturn]] void NotBuilt() { throw xFBL_Exception(fbl::kInternalError, "The cursor table is not built yet"); }
} // namespace

OBL_CursorTable_Indirect::OBL_CursorTable_Indirect(OBL_DataBase* db) : OBL_CursorTable_Base(db) {}
OBL_CursorTable_Indirect::~OBL_CursorTable_Indirect() = default;
uint16_t OBL_CursorTable_Indirect::GetFieldCount() { return static_cast<uint16_t>(mFields.size()); }
FBL_BaseField* OBL_CursorTable_Indirect::GetField(uint16_t position) {
    return position >= 1 && position <= mFields.size() ? mFields[position - 1].mField.get() : nullptr;
}
uint32_t OBL_CursorTable_Indirect::GetRecordCount() { return mJoinSet ? mJoinSet->GetRowCount() : 0; }
bool OBL_CursorTable_Indirect::AddRecord() { NotBuilt(); }
bool OBL_CursorTable_Indirect::DeleteRecord() { NotBuilt(); }
bool OBL_CursorTable_Indirect::DeleteAllRecords() { NotBuilt(); }
bool OBL_CursorTable_Indirect::UpdateRecord() { NotBuilt(); }
bool OBL_CursorTable_Indirect::ImportASCII(FBL_File*, bool, uint8_t, uint8_t, const char*) { NotBuilt(); }
bool OBL_CursorTable_Indirect::ExportASCII(FBL_File*, bool, uint8_t, uint8_t, const char*) { NotBuilt(); }
void OBL_CursorTable_Indirect::Build(OBL_Parser*) { NotBuilt(); }
void OBL_CursorTable_Indirect::DropRecord() { NotBuilt(); }
bool OBL_CursorTable_Indirect::UpdateAllRecords() { NotBuilt(); }
void OBL_CursorTable_Indirect::LoadCurrentRow() {}
void OBL_CursorTable_Indirect::ReadRowValues(OBL_RowValueList&, uint32_t) { NotBuilt(); }
void OBL_CursorTable_Indirect::RemoveRow(uint32_t) { NotBuilt(); }
void OBL_CursorTable_Indirect::LoadFieldAtRow(FBL_BaseField*, uint32_t) { NotBuilt(); }
void OBL_CursorTable_Indirect::MakeJoinSet(OBL_Parser*, std::vector<FBL_BitSet*>) { NotBuilt(); }
uint16_t OBL_CursorTable_Indirect::GetTableCount() const { return static_cast<uint16_t>(mTables.size()); }
OBL_BaseObject* OBL_CursorTable_Indirect::GetTable(uint16_t position) const {
    return position >= 1 && position <= mTables.size() ? SQL_BaseObjectOf(mTables[position - 1]) : nullptr;
}
void OBL_CursorTable_Indirect::MakeTableList(OBL_Parser*) { NotBuilt(); }
void OBL_CursorTable_Indirect::BuildRows(OBL_Parser*, bool) { NotBuilt(); }
OBL_Object* OBL_CursorTable_Indirect::GetTableEntry(uint16_t position) const {
    return position >= 1 && position <= mTables.size() ? mTables[position - 1] : nullptr;
}
uint16_t OBL_CursorTable_Indirect::GetFieldColumn(uint16_t position) const {
    return position >= 1 && position <= mFields.size() ? mFields[position - 1].mColumn : 0;
}
int32_t OBL_CursorTable_Indirect::ColumnOfField(const FBL_BaseField*) const { return -1; }
