// FBL_BaseField: the field's storage files (value file, NULL-bit file, the
// second file), their ids and data files, their life cycle and the copy of
// every value into new files when the field's type changes.
//
// A type change works on files of its own: the new value file is made under
// the copy kind (-1, which also marks it temporary, so that the recovery
// after an unclean close removes a half-made copy) and filled; then the old
// file is renamed aside (kind -2, also temporary), the copy takes the old
// file's id, and the old file is deleted. A failure before the copy has its
// id puts the old file back and removes the copy, so the old field keeps
// its values; a failure after it leaves the new values in place and at
// most a temporary file that the next recovery removes.
#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "database/FBL_DataBaseServices.h"
#include "database/FBL_Table.h"
#include "database/OBL_BaseObject.h"
#include "fields/BF_String.h"
#include "fields/FBL_BaseField.h"

namespace {

void CloseFully(FBL_File* f) {
    while (f->IsOpen()) f->Close();
}

} // namespace

int16_t FBL_BaseField::TableKind() const {
    FBL_DataBaseFile* records = mTable ? mTable->GetRecordFile() : nullptr;
    return records ? fbl::FileKindOf(records->GetID()) : 0;
}

bool FBL_BaseField::ValueFileIsSwapped() const {
    FBL_EmbededFile* f = GetValueFile();
    return f && f->GetDataFile() && f->GetDataFile()->IsSwapped();
}

FBL_DataFile* FBL_BaseField::ChooseDataFile(bool blobStorage) const {
    FBL_DataBaseServices* db = GetDataBase();
    if (!db) FBL_RaiseAssertion();
    if (TableKind() == fbl::kSystemTable) return db->GetDescriptionFile();
    if (IsTemporaryObject()) return db->CreateTempFile(true);
    if (blobStorage) return db->GetBLOBFile();
    return db->GetDataFile();
}

void FBL_BaseField::ChangeFileID(FBL_EmbededFile* file, uint64_t id) {
    if (file->GetID() == id) return;
    if (!file->ChangeID(id)) throw xFBL_DataFileError();
}

void FBL_BaseField::SwapInCopy(FBL_EmbededFile* copy, FBL_EmbededFile* old, uint64_t finalID) {
    const uint64_t oldID = old->GetID();
    ChangeFileID(old, fbl::FieldFileID(oldID, fbl::kKindRetiredValue, static_cast<uint16_t>(oldID)));
    try {
        ChangeFileID(copy, finalID);
    } catch (...) {
        old->ChangeID(oldID);
        throw;
    }
    // The new values are in place and the change has succeeded: the old
    // file is only garbage now, under a temporary id that the recovery after
    // the next unclean close removes should its deletion fail here.
    try {
        old->Delete();
    } catch (...) {
    }
}

void FBL_BaseField::MakeStorageFiles(uint16_t fieldNumber) {
    if (mTable && mDescriptor && HasFlag(fbl::kFieldStored) && !mDescriptor->mValueFile) {
        FBL_DataBaseFile* records = mTable->GetRecordFile();
        if (!records) FBL_RaiseAssertion();
        uint64_t id = fbl::WithFieldNumber(records->GetID(), fieldNumber);
        mDescriptor->mValueFile = new FBL_EmbededFile(ChooseDataFile(false), id);
    }
    if (mTable) MakeNullFile();
    SetEncryption();
}

void FBL_BaseField::MakeNullFile() {
    if (!mTable || !mDescriptor || mDescriptor->mNullFile || !HasFlag(fbl::kFieldNullable)) return;
    FBL_DataBaseFile* records = mTable->GetRecordFile();
    if (!records) FBL_RaiseAssertion();
    int16_t kind = TableKind() == fbl::kTemporaryTable ? int16_t{-fbl::kKindNullBits} : int16_t{fbl::kKindNullBits};
    uint64_t id = fbl::FieldFileID(records->GetID(), kind, GetFieldPosition());
    mDescriptor->mNullFile = new FBL_BitSetFile(ChooseDataFile(false), id, 0);
}

std::array<FBL_EmbededFile*, 3> FBL_BaseField::StorageFiles() const {
    if (!mDescriptor) return {nullptr, nullptr, nullptr};
    return {mDescriptor->mValueFile, mDescriptor->mSecondFile, mDescriptor->mNullFile};
}

void FBL_BaseField::CreateStorageFiles() {
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->Create();
}

void FBL_BaseField::DeleteStorageFiles() {
    for (FBL_EmbededFile* f : StorageFiles()) {
        if (!f) continue;
        CloseFully(f);
        f->Delete();
    }
}

void FBL_BaseField::OpenStorageFiles() {
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->Open();
    CreateIndexIfNeeded();
}

void FBL_BaseField::CloseStorageFiles() {
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->Close();
}

void FBL_BaseField::Flush() {
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) f->Flush();
}

void FBL_BaseField::OpenStorage() {
    CreateStorageFiles();
    ResizeStorageFiles(mTable ? mTable->GetMaxRecordID() : 0);
    OpenStorageFiles();
    if (HasFlag(fbl::kFieldIndexed)) {
        if (!GetIndex()) {
            CreateIndexIfNeeded();
        } else if (FBL_EmbededFile* index = mDescriptor->mIndex.AsFile()) {
            index->Open();
            index->Close();
        }
    }
    if (!IsTemporaryObject()) SaveProperties();
}

void FBL_BaseField::ResizeStorageFiles(uint32_t recordCount) {
    if (!mDescriptor) return;
    if (FBL_EmbededFile* values = mDescriptor->mValueFile) {
        FBL_StFileOpener<FBL_EmbededFile> open(values);
        uint64_t wanted = uint64_t{recordCount} * GetValueSize();
        uint64_t old = values->GetLength();
        if (old == wanted) return;
        values->SetLength(wanted);
        if (wanted > old) values->FillZero(old, wanted - old);
    }
    if (FBL_BitSetFile* nulls = mDescriptor->mNullFile) {
        FBL_StFileOpener<FBL_BitSetFile> open(nulls);
        nulls->SetBitCount(recordCount);
    }
}

void FBL_BaseField::RenumberFiles(uint16_t newNumber) {
    if (!mDescriptor) return;
    for (FBL_EmbededFile* f : StorageFiles())
        if (f) ChangeFileID(f, fbl::WithFieldNumber(f->GetID(), newNumber));
    bool hadIndex = static_cast<bool>(mDescriptor->mIndex);
    CreateIndexIfNeeded();
    if (hadIndex) {
        FBL_EmbededFile* index = mDescriptor->mIndex.AsFile();
        if (index->Exists()) ChangeFileID(index, fbl::WithFieldNumber(index->GetID(), newNumber));
    }
    if (FBL_EmbededFile* order = mDescriptor->mOrder.AsFile())
        if (order->Exists()) ChangeFileID(order, fbl::WithFieldNumber(order->GetID(), newNumber));
}

void FBL_BaseField::ClearNullBit(uint32_t record) {
    if (FBL_BitSetFile* nulls = GetNullFile()) nulls->EnsureBit(record, false);
}

bool FBL_BaseField::StoredNullBit(uint32_t record) {
    FBL_BitSetFile* nulls = GetNullFile();
    return nulls && record != 0 && nulls->TestBit(record);
}

// ---- type change ----

namespace {


// The new value file of a type change: removed again unless the change
// completes (Commit).
class CopyFileGuard {
public:
    explicit CopyFileGuard(FBL_EmbededFile* file) : mFile(file) {}
    CopyFileGuard(const CopyFileGuard&) = delete;
    CopyFileGuard& operator=(const CopyFileGuard&) = delete;
    ~CopyFileGuard() {
        if (!mFile) return;
        try {
            CloseFully(mFile);
            mFile->Delete();
        } catch (...) {
        }
        delete mFile;
    }
    FBL_EmbededFile* Get() const { return mFile; }
    FBL_EmbededFile* Commit() {
        FBL_EmbededFile* f = mFile;
        mFile = nullptr;
        return f;
    }

private:
    FBL_EmbededFile* mFile;
};

} // namespace

void FBL_BaseField::CopyValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) {
    FieldDescriptor* old = oldField->mDescriptor;
    if (!old || !(old->mFlags & fbl::kFieldStored) || !old->mValueFile) return;
    if (old->mType == fbl::kTypeVarChar || old->mType == fbl::kTypeVarBinary) {
        TakeValuesFrom(oldField, dropOldIndex);
        return;
    }
    ConvertValues(oldField, dropOldIndex, false);
}

void FBL_BaseField::TakeValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) {
    FieldDescriptor* old = oldField->mDescriptor;
    if (!old || !(old->mFlags & fbl::kFieldStored) || !old->mValueFile) return;
    ConvertValues(oldField, dropOldIndex, true);
}

void FBL_BaseField::ConvertValues(FBL_BaseField* oldField, bool dropOldIndex, bool throughOldField) {
    FieldDescriptor* old = oldField->mDescriptor;
    if (!mDescriptor || !oldField->mTable) FBL_RaiseAssertion();
    if (!mTable) mTable = oldField->mTable;
    if (!mObject) mObject = oldField->mObject;

    const uint64_t tableID = oldField->mTable->GetRecordFile()->GetID();
    const uint16_t position = oldField->GetFieldPosition();
    // The copy goes where the field's files belong (the description file of
    // a system table, the temporary file of a temporary object).
    CopyFileGuard copy(new FBL_EmbededFile(oldField->ChooseDataFile(false),
                                           fbl::FieldFileID(tableID, fbl::kKindCopyValue, position)));
    const uint32_t n = oldField->mTable->GetMaxRecordID();
    const uint32_t oldSize = oldField->GetValueSize();
    const uint32_t newSize = GetValueSize();
    FBL_EmbededFile* oldValues = old->mValueFile;
    FBL_EmbededFile* newValues = copy.Get();
    newValues->Create();
    newValues->Open();
    {
        // A VarChar field reads its values itself; fixed slots are streamed
        // from the old value file under a cache window over all of it.
        // The old field's files are open while they are read; closed (and
        // the cache window reset) on every way out.
        FBL_StFileOpener<FBL_EmbededFile> openSecond(old->mSecondFile);
        FBL_StFileOpener<FBL_EmbededFile> openValues(oldValues);
        FBL_StCacheWindowReset<FBL_EmbededFile> window(oldValues);
        if (!throughOldField) oldValues->SetCacheWindow(0, oldValues->GetLength());
        if (mDescriptor->mType == fbl::kTypeObjectPtr) {
            newValues->SetLength(uint64_t{n} * newSize);
            newValues->FillZero(0, 0);
        } else {
            oldValues->SetPosition(0);
            newValues->SetPosition(0);
            const bool oldSwapped = oldValues->GetDataFile()->IsSwapped();
            const bool newSwapped = newValues->GetDataFile()->IsSwapped();
            const uint64_t oldLength = oldValues->GetLength();
            std::unique_ptr<uint8_t[]> slot(new uint8_t[newSize]);
            oldField->mIsNull = 0;
            for (uint32_t r = 1; r <= n; ++r) {
                if (throughOldField) {
                    oldField->LoadRecord(r, nullptr);
                    oldField->mIsNull = 0;
                } else if (uint64_t{r} * oldSize <= oldLength) {
                    oldValues->Read(oldField->mValue, oldSize);
                    if (oldSwapped) oldField->SwapBytes(oldField->mValue, oldSize);
                } else {
                    // Slots past the end of a short old file read as zeros.
                    std::memset(oldField->mValue, 0, oldSize);
                }
                AssignFromField(oldField);
                std::memcpy(slot.get(), mValue, newSize);
                // Text is translated out of the machine's character set on
                // the way to the file, the reverse of SwapBytes' way in.
                if (newSwapped && mDescriptor->mType == fbl::kTypeString)
                    BF_STRING::TranslateTextOut(slot.get(), slot.get(), newSize);
                else if (newSwapped)
                    SwapBytes(slot.get(), newSize);
                newValues->Write(slot.get(), newSize);
                ThreadYieldThrottled();
            }
        }
        newValues->Flush();
    }
    CloseFully(newValues);
    // The new values are complete: the copy takes the table's own kind (a
    // system or temporary table keeps its kind, so its values are found
    // again after reopening) and the old file goes.
    CloseFully(oldValues);
    SwapInCopy(newValues, oldValues, fbl::FieldFileID(tableID, fbl::FileKindOf(tableID), position));
    delete oldValues;
    old->mValueFile = nullptr;
    // The old second file (the BLOB file of a BLOB-family field, the
    // reference file of a VarChar one) goes with the old values.
    if (old->mSecondFile && (throughOldField || fbl::IsBLOBFamilyType(old->mType))) {
        CloseFully(old->mSecondFile);
        old->mSecondFile->Delete();
        delete old->mSecondFile;
        old->mSecondFile = nullptr;
    }
    delete mDescriptor->mValueFile;
    mDescriptor->mValueFile = copy.Commit();
    if (dropOldIndex) {
        oldField->DropIndex(true);
        old->mIndex.Free();
    }
}
