/*
 * Stores a field's record order as an array of 32-bit ranks in an embedded file. Create makes the
 * file at its full length and leaves it closed; the caller opens it around WriteValue and
 * ReadValue, and Discard removes it.
 */
#include "fields/FBL_SM.h"

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "database/FBL_DataBaseServices.h"
#include "database/FBL_Table.h"
#include "fields/FBL_BaseField.h"

namespace {

FBL_DataFile* OrderDataFile(FBL_BaseField* field) {
    FBL_DataBaseServices* db = field ? field->GetDataBase() : nullptr;
    if (!db) FBL_RaiseAssertion();
    return db->CreateTempFile(false);
}

uint64_t OrderFileID(FBL_BaseField* field) {
    FBL_DataBaseFile* records = field->GetTable()->GetRecordFile();
    if (!records) FBL_RaiseAssertion();
    return fbl::FieldFileID(records->GetID(), fbl::kKindOrder, field->GetFieldPosition());
}

// Opens are counted, so one Close may not be enough to end them.
void CloseFully(FBL_EmbededFile* f) {
    while (f->IsOpen()) f->Close();
}

} // namespace

FBL_SM::FBL_SM(uint32_t positions, FBL_BaseField* field)
    : FBL_EmbededFile(OrderDataFile(field), OrderFileID(field)), mField(field), mPositions(positions) {}

FBL_SM::~FBL_SM() {
    try {
        CloseFully(this);
    } catch (...) {
    }
}

void FBL_SM::Create() {
    ReattachDataFile();
    FBL_EmbededFile::Create();
    Open();
    // The file was opened just to set its length, so a failure must undo that open before the
    // exception goes on.
    try {
        SetLength(uint64_t{mPositions} * 4);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

void FBL_SM::WriteValue(uint32_t position, uint32_t value) {
    uint8_t bytes[4];
    fbl::Store32(bytes, value, GetDataFile()->IsSwapped());
    // Widening before the multiplication keeps large positions from wrapping; position 3 is at
    // byte 12.
    SetPosition(uint64_t{position} * 4);
    Write(bytes, 4);
}

uint32_t FBL_SM::ReadValue(uint32_t position) {
    uint8_t bytes[4] = {};
    SetPosition(uint64_t{position} * 4);
    Read(bytes, 4);
    return fbl::Load32(bytes, GetDataFile()->IsSwapped());
}

void FBL_SM::Discard() {
    CloseFully(this);
    Delete();
}

bool FBL_SM::CanKeep(uint32_t, bool) const { return false; }
