// FBL_BaseField: the field's storage files (value file, NULL-bit file, the
// second file), their ids and data files, their life cycle and the copy of
// every value into new files when the field's type changes.
//
// A type change works on files of its own: the new value file is made under
// the copy kind (-1, which also marks it temporary, so that the recovery
// after an unclean close removes a half-made copy) and filled, a new second
// file likewise under -4; the old index is dropped; then the files are
// swapped in by renames (fbl::SwapInByRenames, whose header gives the order).
// A failure puts the old files back and removes the copies, so the old field
// keeps its values. A process that dies during the renames leaves the old
// value file under a retired kind that is not temporary: the field's next
// writable open (CompleteCutSwap) puts the old files back when the new value
// file has not taken its id yet, and otherwise finishes the swap. A
// read-only open cannot rename: it reads the same state where the swap left
// it (the old files under the retired ids before the commit, the new second
// file under the ready id after it), so that it never finds a field without
// its values.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_String.h"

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
    if (!file->RenameTo(id)) throw xFBL_DataFileError();
}

void FBL_BaseField::SwapInCopy(FBL_EmbededFile* copy, FBL_EmbededFile* old, uint64_t finalID,
                               FBL_EmbededFile* oldSecond, bool keepRetired) {
    fbl::FieldFileSwap swap;
    swap.newValues = copy;
    swap.valuesID = finalID;
    swap.oldValues = old;
    swap.oldSecond = oldSecond;
    swap.keepRetired = keepRetired;
    fbl::SwapInByRenames(swap);
}

namespace {

// Deletes the file of the id when there is one.
void DeleteFileOfID(FBL_DataFile* dataFile, uint64_t id) {
    FBL_EmbededFile f(dataFile, id);
    if (f.Exists()) f.Delete();
}

} // namespace

void fbl::SwapInByRenames(const FieldFileSwap& s) {
    if (!s.newValues || !s.oldValues || (s.newSecond && !s.secondID)) FBL_RaiseAssertion();
    const uint64_t retiredValues = SwapFileID(s.valuesID, kKindRetiredValue);
    const uint64_t retiredSecond = SwapFileID(s.valuesID, kKindRetiredSecond);
    const uint64_t readySecond = SwapFileID(s.valuesID, kKindReadySecond);
    // What an earlier swap left where the field's open does not look (a
    // data file of another type's second file) is garbage by now.
    DeleteFileOfID(s.oldValues->GetDataFile(), retiredValues);
    if (s.oldSecond) DeleteFileOfID(s.oldSecond->GetDataFile(), retiredSecond);
    if (s.newSecond) DeleteFileOfID(s.newSecond->GetDataFile(), readySecond);

    struct Done {
        FBL_EmbededFile* file;
        uint64_t from;
    };
    std::vector<Done> done;
    auto rename = [&](FBL_EmbededFile* f, uint64_t to) {
        const uint64_t from = f->GetID();
        // A failing step raises its own error, not the damage of a taken id.
        if (!f->RenameTo(to)) throw xFBL_DataFileError();
        done.push_back({f, from});
    };
    std::exception_ptr failure;
    try {
        rename(s.oldValues, retiredValues);
        if (s.newSecond) rename(s.newSecond, readySecond);
        if (s.oldSecond) rename(s.oldSecond, retiredSecond);
        rename(s.newValues, s.valuesID);
        if (s.newSecond) rename(s.newSecond, s.secondID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) it->file->ChangeID(it->from);
        std::rethrow_exception(failure);
    }
    // The retired value file goes last: while it is there, the next open
    // completes the swap.
    if (s.keepRetired) return;
    if (s.oldSecond) FBL_DropFailure([&] { s.oldSecond->Delete(); });
    FBL_DropFailure([&] { s.oldValues->Delete(); });
}

void FBL_BaseField::CompleteCutSwap() {
    FieldDescriptor* d = mDescriptor;
    if (!d || d->mSwapChecked || !d->mValueFile) return;
    FBL_EmbededFile* values = d->mValueFile;
    FBL_DataFile* dataFile = values->GetDataFile();
    if (!dataFile) return;
    const uint64_t id = values->GetID();
    FBL_EmbededFile retired(dataFile, fbl::SwapFileID(id, fbl::kKindRetiredValue));
    if (!retired.Exists()) {
        d->mSwapChecked = 1;
        return;
    }
    if (values->IsReadOnly()) {
        ReadCutSwap();
        return;
    }
    // A swap was cut off. Its second files are looked for where this
    // field's values, its second file and BLOB files are kept.
    FBL_EmbededFile* second = d->mSecondFile;
    std::vector<FBL_DataFile*> places{dataFile};
    auto addPlace = [&](FBL_DataFile* f) {
        if (f && std::find(places.begin(), places.end(), f) == places.end()) places.push_back(f);
    };
    if (second) addPlace(second->GetDataFile());
    addPlace(ChooseDataFile(true));
    auto find = [&](int16_t kind) -> std::unique_ptr<FBL_EmbededFile> {
        for (FBL_DataFile* f : places) {
            std::unique_ptr<FBL_EmbededFile> file(new FBL_EmbededFile(f, fbl::SwapFileID(id, kind)));
            if (file->Exists()) return file;
        }
        return nullptr;
    };
    // Only where this field keeps its second file can one take its place.
    auto fitsSecond = [&](FBL_EmbededFile* f) {
        return second && f->GetDataFile() == second->GetDataFile() && !second->Exists();
    };
    std::unique_ptr<FBL_EmbededFile> ready = find(fbl::kKindReadySecond);
    std::unique_ptr<FBL_EmbededFile> retiredSecond = find(fbl::kKindRetiredSecond);
    if (!values->Exists()) {
        // Cut off before the new values took their id: the old files come
        // back, the new second file goes.
        if (ready) ready->Delete();
        if (retiredSecond && fitsSecond(retiredSecond.get()))
            FBL_BaseField::ChangeFileID(retiredSecond.get(), second->GetID());
        FBL_BaseField::ChangeFileID(&retired, id);
    } else {
        // The new values are in: the new second file takes its id, the old
        // files go (the retired values last).
        if (ready) {
            // A second file this field cannot take keeps the swap open.
            if (!fitsSecond(ready.get())) return;
            FBL_BaseField::ChangeFileID(ready.get(), second->GetID());
        }
        if (retiredSecond) retiredSecond->Delete();
        retired.Delete();
    }
    d->mSwapChecked = 1;
}

bool FBL_BaseField::HasCommittedCutSwap() const {
    FieldDescriptor* d = mDescriptor;
    FBL_EmbededFile* values = d ? d->mValueFile : nullptr;
    FBL_DataFile* dataFile = values ? values->GetDataFile() : nullptr;
    if (!dataFile) return false;
    return values->Exists() &&
           FBL_EmbededFile(dataFile, fbl::SwapFileID(values->GetID(), fbl::kKindRetiredValue)).Exists();
}

void FBL_BaseField::DeleteRetiredFiles(FBL_DataFile* oldSecondPlace) {
    FBL_EmbededFile* values = mDescriptor ? mDescriptor->mValueFile : nullptr;
    if (!values || !values->GetDataFile() || !values->Exists()) return;
    const uint64_t id = values->GetID();
    if (oldSecondPlace) DeleteFileOfID(oldSecondPlace, fbl::SwapFileID(id, fbl::kKindRetiredSecond));
    DeleteFileOfID(values->GetDataFile(), fbl::SwapFileID(id, fbl::kKindRetiredValue));
}

void FBL_BaseField::ReadCutSwap() {
    FieldDescriptor* d = mDescriptor;
    FBL_EmbededFile* values = d->mValueFile;
    FBL_EmbededFile* second = d->mSecondFile;
    const uint64_t id = values->GetID();
    // The second file is read where the field keeps it, under the id the
    // swap's own kind gives it, while none is under its own id.
    auto readSecondAs = [&](int16_t kind) {
        if (!second || !second->IsReadOnly() || second->IsOpen() || second->Exists()) return;
        const uint64_t stored = fbl::SwapFileID(id, kind);
        if (FBL_EmbededFile(second->GetDataFile(), stored).Exists()) second->ReadEntryOf(stored);
    };
    if (!values->Exists()) {
        // Cut off before the commit: the old files, under the retired ids.
        if (values->IsOpen()) return;
        values->ReadEntryOf(fbl::SwapFileID(id, fbl::kKindRetiredValue));
        readSecondAs(fbl::kKindRetiredSecond);
    } else {
        // Committed: the new values, and the new second file while it is
        // still under the ready id.
        readSecondAs(fbl::kKindReadySecond);
    }
    d->mSwapChecked = 1;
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
    // Before a missing file is made: a cut-off swap may hold the values.
    CompleteCutSwap();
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
    CompleteCutSwap();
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

void FBL_BaseField::ReleaseDeadRecords(const FBL_BitSet& live) {
    if (!mDescriptor || IsMethod()) return;
    FBL_EmbededFile* values = mDescriptor->mValueFile;
    const uint32_t size = GetValueSize();
    if (!values || size == 0 || !values->Exists()) return;
    const uint32_t highest = live.GetMaxRecord();
    uint64_t length = 0;
    {
        FBL_StFileOpener<FBL_EmbededFile> open(values);
        length = values->GetLength();
    }
    // The slots past the highest RecID belong to an add whose live bit never
    // reached the disk, or to a delete whose trim did not: no record owns
    // them. An enciphered file is kept in whole 1,024-byte units.
    uint64_t kept = uint64_t{highest} * size;
    if (values->GetEncryption()) kept = (kept + 1023) / 1024 * 1024;
    if (length > kept) ResizeStorageFiles(highest);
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
    if (!HasFlag(fbl::kFieldIndexed)) return;
    if (FBL_EmbededFile* order = mDescriptor->mOrder.AsFile()) {
        if (order->Exists()) ChangeFileID(order, fbl::WithFieldNumber(order->GetID(), newNumber));
        return;
    }
    // An order file stored without an object here: under the number the
    // field had before (the caller renumbers the fields after a removed one
    // to their position, one lower).
    if (!mTable || !mTable->GetRecordFile() || !GetDataBase()) return;
    FBL_SM stored(0, this, GetDataBase()->CreateTempFile(false),
                  fbl::FieldFileID(mTable->GetRecordFile()->GetID(), fbl::kKindOrder,
                                   static_cast<uint16_t>(GetFieldPosition() + 1)));
    if (stored.Exists()) ChangeFileID(&stored, fbl::WithFieldNumber(stored.GetID(), newNumber));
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
        FBL_DropFailure([&] {
            CloseFully(mFile);
            mFile->Delete();
        });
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

// The id of a field's BLOB file in a table of the record file's kind.
uint64_t BLOBFileID(uint64_t tableID, uint16_t position) {
    const int16_t tableKind = fbl::FileKindOf(tableID);
    const int16_t kind = tableKind == fbl::kSystemTable      ? int16_t{fbl::kKindSystemSecondFile}
                         : tableKind == fbl::kTemporaryTable ? int16_t{-fbl::kKindBLOB}
                                                             : int16_t{fbl::kKindBLOB};
    return fbl::FieldFileID(tableID, kind, position);
}

} // namespace

void FBL_BaseField::CopyValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) {
    FieldDescriptor* old = oldField->mDescriptor;
    if (!old || !(old->mFlags & fbl::kFieldStored) || !old->mValueFile) return;
    if (old->mType == fbl::kTypeVarChar || old->mType == fbl::kTypeVarBinary) {
        TakeValuesFrom(oldField, dropOldIndex);
        return;
    }
    // A FixedBinary slot holds its length before its bytes, a Boolean's
    // value is one bit: the old field reads its values itself.
    ConvertValues(oldField, dropOldIndex,
                  old->mType == fbl::kTypeFixedBinary || old->mType == fbl::kTypeBoolean);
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
    // The copy is enciphered as the old values are (the old field's
    // ciphers: a BLOB-family field keeps them on its BLOB file); the value
    // file of a BLOB-family type holds references and stays plain, its new
    // BLOB file takes them.
    if (!fbl::IsBLOBFamilyType(mDescriptor->mType)) {
        newValues->SetCipher(oldField->GetFirstCipher(), false);
        newValues->SetCipher(oldField->GetSecondCipher(), true);
    }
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
                // A BLOB-family value is a block reference: each record's
                // value starts as none, so that it takes a chain of its own.
                if (fbl::IsBLOBFamilyType(mDescriptor->mType)) std::memset(mValue, 0, newSize);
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
    // A BLOB-family field's new BLOB file (made for the copy, under the
    // copy kind) is written out before anything of the old field goes.
    FBL_EmbededFile* newSecond = mDescriptor->mSecondFile;
    if (newSecond && fbl::FileKindOf(newSecond->GetID()) != fbl::kKindCopyBLOB) newSecond = nullptr;
    if (newSecond) {
        newSecond->Flush();
        CloseFully(newSecond);
    }
    CloseFully(newValues);
    CloseFully(oldValues);
    // The old second file (the BLOB file of a BLOB-family field, the
    // reference file of a VarChar one) goes with the old values.
    FBL_EmbededFile* oldSecond =
        old->mSecondFile && (throughOldField || fbl::IsBLOBFamilyType(old->mType)) ? old->mSecondFile : nullptr;
    if (oldSecond) CloseFully(oldSecond);
    // The old keys go before the new values take their place: an index
    // left beside the new values would look sound. Without its file the
    // index is built again on its next use, from whichever values are in.
    if (dropOldIndex) oldField->DropIndex(true);
    // The new values are complete: the copy takes the table's own kind (a
    // system or temporary table keeps its kind, so its values are found
    // again after reopening), the new BLOB file the field's BLOB kind, and
    // the old files go.
    fbl::FieldFileSwap swap;
    swap.newValues = newValues;
    swap.valuesID = fbl::FieldFileID(tableID, fbl::FileKindOf(tableID), position);
    swap.newSecond = newSecond;
    swap.secondID = newSecond ? BLOBFileID(tableID, position) : 0;
    swap.oldValues = oldValues;
    swap.oldSecond = oldSecond;
    swap.keepRetired = mKeepRetiredFiles != 0;
    fbl::SwapInByRenames(swap);
    if (oldSecond) {
        delete oldSecond;
        old->mSecondFile = nullptr;
    }
    delete oldValues;
    old->mValueFile = nullptr;
    delete mDescriptor->mValueFile;
    mDescriptor->mValueFile = copy.Commit();
    if (dropOldIndex) old->mIndex.Free();
}
