/*
 * Keeps an array of 32-bit values in an embedded file, one four-byte slot per position. Create
 * sizes the file from the count given at construction; WriteValue and ReadValue then reach one
 * slot each, with the same bounds check, offset and byte-order flag. Each pairs its own Open with
 * a scoped closer.
 */
#include "fields/sort/FBL_SM.h"

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldTable.h"

namespace {

FBL_DataFile* OrderDataFile(FBL_BaseField* field) {
    FBL_DataBaseServices* db = field ? field->GetDataBase() : nullptr;
    if (!db) FBL_RaiseAssertion();
    return db->CreateTempFile(false);
}

uint64_t OrderFileID(FBL_BaseField* field) {
    FBL_FieldTable* table = field->GetTable();
    if (!table || !table->GetRecordFile()) FBL_RaiseAssertion();
    return fbl::FieldFileID(table->GetRecordFile()->GetID(), fbl::kKindOrder, field->GetFieldPosition());
}

} // namespace

FBL_SM::FBL_SM(uint32_t positions, FBL_BaseField* field)
    : FBL_EmbededFile(OrderDataFile(field), OrderFileID(field)), mField(field), mPositions(positions) {}

FBL_SM::FBL_SM(uint32_t positions, FBL_BaseField* field, FBL_DataFile* dataFile, uint64_t id)
    : FBL_EmbededFile(dataFile, id), mField(field), mPositions(positions) {}

FBL_SM::~FBL_SM() {
    // Opens can nest, hence the loop; a failing Close is dropped because an exception must not
    // leave a destructor.
    FBL_DropFailure([&] {
        while (IsOpen()) Close();
    });
}

void FBL_SM::Create() {
    ReattachDataFile();
    FBL_EmbededFile::Create();
    Open();
    FBL_StFileCloser<FBL_SM> closer(this);
    // Widened before multiplying: 2^30 positions need 2^32 bytes, which would wrap to 0 in 32
    // bits.
    SetLength(uint64_t{mPositions} * 4);
}

void FBL_SM::WriteValue(uint32_t position, uint32_t value) {
    // With 10 positions the last slot starts at byte 36; position 10 would start at 40, the file's
    // end.
    if (position >= mPositions) FBL_RaiseAssertion();
    uint8_t bytes[4];
    fbl::Store32(bytes, value, mDataFile->IsSwapped());
    Open();
    FBL_StFileCloser<FBL_SM> closer(this);
    SetPosition(uint64_t{position} * 4);
    Write(bytes, 4);
}

uint32_t FBL_SM::ReadValue(uint32_t position) {
    if (position >= mPositions) FBL_RaiseAssertion();
    uint8_t bytes[4];
    Open();
    FBL_StFileCloser<FBL_SM> closer(this);
    SetPosition(uint64_t{position} * 4);
    Read(bytes, 4);
    return fbl::Load32(bytes, mDataFile->IsSwapped());
}

void FBL_SM::Discard() {
    while (IsOpen()) Close();
    Delete();
}
