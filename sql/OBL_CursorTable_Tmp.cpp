#include "sql/OBL_CursorTable_Tmp.h"

#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "fields/sets/FBL_ArraySet.h"

OBL_CursorTable_Tmp::OBL_CursorTable_Tmp(OBL_DataBase* db) : OBL_CursorTable_Base(db) {}
OBL_CursorTable_Tmp::~OBL_CursorTable_Tmp() = default;
uint16_t OBL_CursorTable_Tmp::GetFieldCount() { return 0; }
FBL_BaseField* OBL_CursorTable_Tmp::GetField(uint16_t) { return nullptr; }
uint32_t OBL_CursorTable_Tmp::GetRecordCount() { return 0; }
bool OBL_CursorTable_Tmp::ImportASCII(FBL_File*, bool, uint8_t, uint8_t, const char*) {
    throw xFBL_Exception(fbl::kInternalError, "ImportASCII of a cursor is not built yet");
}
bool OBL_CursorTable_Tmp::ExportASCII(FBL_File*, bool, uint8_t, uint8_t, const char*) {
    throw xFBL_Exception(fbl::kInternalError, "ExportASCII of a cursor is not built yet");
}
void OBL_CursorTable_Tmp::Build(OBL_Parser*) {
    throw xFBL_Exception(fbl::kInternalError, "The aggregate cursor table is not built yet");
}
void OBL_CursorTable_Tmp::LoadCurrentRow() {}
void OBL_CursorTable_Tmp::ReadRowValues(OBL_RowValueList&, uint32_t) {}
