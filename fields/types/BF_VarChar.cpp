#include "fields/types/BF_VarChar.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldOwner.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/varchar/FBL_VarCharFile.h"

namespace {

// Runs op with the reference file (when there is one) and the value file
// opened, each closed again on every way out.
template <class Op>
void WithFilesOpen(FBL_EmbededFile* values, FBL_EmbededFile* reference, Op op) {
    FBL_StFileOpener<FBL_EmbededFile> openReference(reference);
    FBL_StFileOpener<FBL_EmbededFile> openValues(values);
    op();
}

void CloseFully(FBL_File* f) {
    while (f->IsOpen()) f->Close();
}

// The VarChar file of a field answers for the field's table: the highest
// record id as the page search's hint and the live records for the
// diagnosis. It also remembers that its pages were converted from the former
// format, so that a second call (the key given later) does not convert again.
class FieldVarCharFile : public FBL_VarCharFile, private FBL_VarCharTable {
public:
    FieldVarCharFile(FBL_DataFile* dataFile, uint64_t id, uint32_t maxLength, FBL_FieldTable* table)
        : FBL_VarCharFile(dataFile, id, maxLength, nullptr), mOwnerTable(table) {
        SetTable(this);
    }
    bool mPagesConverted = false;
    // The field whose key the file may wait for (none for the copy of a
    // type change, which never waits).
    BF_VarChar* mField = nullptr;
    // Opened while its field waited for its key: counted, its header (under
    // the key) not read. Nothing may read its pages until the key comes.
    bool mHeaderDeferred = false;

    void Open() override {
        if (mHeaderDeferred || (GetOpenCount() == 0 && mField && mField->WaitsForKey())) {
            FBL_EmbededFile::Open();
            mHeaderDeferred = IsOpen();
            return;
        }
        FBL_VarCharFile::Open();
    }
    void Close() override {
        if (!mHeaderDeferred) {
            FBL_VarCharFile::Close();
            return;
        }
        FBL_EmbededFile::Close();
        if (!IsOpen()) mHeaderDeferred = false;
    }

private:
    uint32_t GetMaxRecordID() override { return mOwnerTable ? mOwnerTable->GetMaxRecordID() : 0; }
    bool IsRecordLive(uint32_t record) override {
        FBL_DataBaseFile* records = mOwnerTable ? mOwnerTable->GetRecordFile() : nullptr;
        return records && record != 0 && record <= mOwnerTable->GetMaxRecordID() && records->TestBit(record);
    }
    FBL_FieldTable* mOwnerTable;
};

// New files of a type change: closed and removed again unless Release()d.
class NewFilesGuard {
public:
    NewFilesGuard(FBL_VarCharFile* values, FBL_EmbededFile* reference) : mValues(values), mReference(reference) {}
    NewFilesGuard(const NewFilesGuard&) = delete;
    NewFilesGuard& operator=(const NewFilesGuard&) = delete;
    ~NewFilesGuard() {
        for (FBL_EmbededFile* f : {static_cast<FBL_EmbededFile*>(mValues), mReference}) {
            if (!f) continue;
            FBL_DropFailure([&] {
                CloseFully(f);
                if (f->Exists()) f->Delete();
            });
        }
        delete mValues;
        delete mReference;
    }
    FBL_VarCharFile* Values() const { return mValues; }
    FBL_EmbededFile* Reference() const { return mReference; }
    void Release() { mValues = nullptr, mReference = nullptr; }

private:
    FBL_VarCharFile* mValues;
    FBL_EmbededFile* mReference;
};

} // namespace

void ForEachSourceValue(FBL_BaseField* source, bool through, const std::function<void(uint32_t)>& each) {
    FieldDescriptor* old = source->GetDescriptor();
    FBL_FieldTable* table = source->GetTable();
    if (!old || !old->mValueFile || !table) FBL_RaiseAssertion();
    FBL_EmbededFile* values = old->mValueFile;
    FBL_EmbededFile* second = old->mSecondFile;
    const uint32_t current = source->GetCurrentRecord();
    // The source's files stay open, with a window over fixed slots, while
    // they are read; closed again on every way out, and the source's
    // current record put back.
    struct RecordBack {
        FBL_BaseField* field;
        uint32_t record;
        ~RecordBack() { field->SetCurrentRecord(record); }
    } recordBack{source, current};
    FBL_StFileOpener<FBL_EmbededFile> openSecond(second);
    FBL_StFileOpener<FBL_EmbededFile> openValues(values);
    FBL_StCacheWindowReset<FBL_EmbededFile> window(values);
    {
        if (!through) {
            values->SetCacheWindow(0, values->GetLength());
            values->SetPosition(0);
        }
        const uint32_t n = table->GetMaxRecordID();
        const uint32_t size = source->GetValueSize();
        const uint64_t length = values->GetLength();
        const bool swapped = values->GetDataFile()->IsSwapped();
        std::unique_ptr<uint8_t[]> slot(new uint8_t[size]);
        for (uint32_t r = 1; r <= n; ++r) {
            if (through) {
                source->LoadRecord(r, nullptr);
            } else {
                if (uint64_t{r} * size <= length) {
                    values->Read(slot.get(), size);
                    if (swapped) source->SwapBytes(slot.get(), size);
                } else {
                    // Slots past the end of a short old file read as zeros.
                    std::memset(slot.get(), 0, size);
                }
                // The slot becomes the source's value, its NULL flag clear.
                source->FBL_BaseField::PutValue(slot.get());
            }
            each(r);
            ThreadYieldThrottled();
        }
    }
}

// ---------------------------------------------------------------- construction

BF_VarChar::BF_VarChar(const char* name, uint16_t maxLength, uint16_t flags) : BF_STRING(name, maxLength, flags) {
    if (mDescriptor) mDescriptor->mType = fbl::kTypeVarChar;
}

BF_VarChar::~BF_VarChar() = default;

FBL_VarCharFile* BF_VarChar::GetVarCharFile() const { return dynamic_cast<FBL_VarCharFile*>(GetValueFile()); }

int16_t BF_VarChar::ReferenceKind() const {
    const int16_t table = TableKind();
    if (table == fbl::kSystemTable) return fbl::kKindSystemSecondFile;
    if (table == fbl::kTemporaryTable) return static_cast<int16_t>(-fbl::kKindVarCharReference);
    return fbl::kKindVarCharReference;
}

// ---------------------------------------------------------------- files

void BF_VarChar::MakeStorageFiles(uint16_t fieldNumber) {
    if (mTable && mDescriptor && HasFlag(fbl::kFieldStored)) {
        FBL_DataBaseFile* records = mTable->GetRecordFile();
        if (!records) FBL_RaiseAssertion();
        FBL_DataFile* dataFile = ChooseDataFile(false);
        if (!mDescriptor->mValueFile) {
            auto* values =
                new FieldVarCharFile(dataFile, fbl::WithFieldNumber(records->GetID(), fieldNumber), mMaxLength, mTable);
            values->mField = this;
            mDescriptor->mValueFile = values;
        }
        if (!mDescriptor->mSecondFile)
            mDescriptor->mSecondFile =
                new FBL_EmbededFile(dataFile, fbl::FieldFileID(records->GetID(), ReferenceKind(), fieldNumber));
        if (FBL_VarCharFile* values = GetVarCharFile()) values->SetReferenceFile(mDescriptor->mSecondFile);
    }
    if (mTable) MakeNullFile();
    SetEncryption();
}

void BF_VarChar::DefragmentIndex(uint32_t argument) {
    BF_STRING::DefragmentIndex(argument);
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values || !values->Exists()) return;
    WithFilesOpen(values, GetSecondFile(), [&] { values->Defragment(argument); });
}

void BF_VarChar::ResizeStorageFiles(uint32_t recordCount) {
    if (!mDescriptor) return;
    // A file waiting for its key is sized once it can be read.
    if (FBL_VarCharFile* values = WaitsForKey() ? nullptr : GetVarCharFile()) {
        FBL_EmbededFile* reference = GetSecondFile();
        WithFilesOpen(values, reference, [&] {
            // Sizing a file whose reference entries and item counts disagree
            // would make empty items over stored values, or cut them: the
            // damage is reported instead (the open has mended what a
            // cut-off change leaves). A file of the count needs no sizing.
            if (values->GetRecordCount() != recordCount && !values->PagesChain()) FBL_RaiseCorruptedVarChar();
            values->SetRecordCount(recordCount);
            values->SetHeaderChanged(true);
            values->Flush();
            if (reference) reference->Flush();
        });
    }
    if (FBL_BitSetFile* nulls = GetNullFile()) {
        FBL_StFileOpener<FBL_BitSetFile> open(nulls);
        nulls->SetBitCount(recordCount);
    }
}

void BF_VarChar::ReleaseDeadRecords(const FBL_BitSet& live) {
    if (!mDescriptor || IsMethod() || WaitsForKey()) return;
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values || !values->Exists()) return;
    const uint32_t highest = live.GetMaxRecord();
    FBL_EmbededFile* reference = GetSecondFile();
    WithFilesOpen(values, reference, [&] {
        if (!values->PagesChain()) return;
        // An add cut off before its live bit, or a delete before its values
        // went, leaves items no record owns (the diagnosis would call a
        // deleted record's item damage), and an add past the highest RecID
        // leaves items past the record count.
        const uint32_t count = values->GetRecordCount();
        bool changed = false;
        uint8_t probe = 0;
        for (uint32_t r = 1; r <= count && r <= highest; ++r) {
            if (live.Include(r) || values->ReadValue(r, &probe, 1) == 0) continue;
            values->WriteValue(r, &probe, 0);
            changed = true;
        }
        if (count > highest) {
            values->SetRecordCount(highest);
            values->SetHeaderChanged(true);
            changed = true;
        }
        if (!changed) return;
        values->Flush();
        if (reference) reference->Flush();
    });
    if (FBL_BitSetFile* nulls = GetNullFile(); nulls && nulls->Exists()) {
        FBL_StFileOpener<FBL_BitSetFile> open(nulls);
        if (nulls->GetAreaBytes() > (uint64_t{highest} + 7) / 8) nulls->SetBitCount(highest);
    }
}

// ---------------------------------------------------------------- values

void BF_VarChar::SetString(const char* text) {
    const size_t n = text ? strnlen(text, mMaxLength) : 0;
    if (n) std::memmove(mBuffer.get(), text, n);
    mBuffer[n] = 0;
    mIsNull = 0;
    mChanged = 1;
}

uint32_t BF_VarChar::ReadItem(uint32_t record, uint8_t* target, uint32_t limit) {
    FBL_VarCharFile* values = GetVarCharFile();
    // Without its key the field reads empty, as nothing of the file can be
    // read.
    if (!values || record == 0 || WaitsForKey()) {
        target[0] = 0;
        return 0;
    }
    const uint32_t n = values->ReadValue(record, target, limit);
    target[n] = 0;
    if (values->NeedsSwap()) TranslateTextIn(target, target, n);
    return n;
}

void BF_VarChar::WriteItem(uint32_t record, const uint8_t* bytes, uint32_t length) {
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values || record == 0) return;
    values->WriteValue(record, bytes, length);
}

uint32_t BF_VarChar::ItemBytes(bool swapped, std::vector<uint8_t>& scratch, const uint8_t*& bytes) {
    const uint32_t n = (mIsNull && IsNull()) ? 0 : static_cast<uint32_t>(strnlen(GetString(), mMaxLength));
    bytes = mBuffer.get();
    if (swapped && n) {
        scratch.resize(n);
        TranslateTextOut(mBuffer.get(), scratch.data(), n);
        bytes = scratch.data();
    }
    return n;
}

uint32_t BF_VarChar::LoadRecordPart(uint32_t record, void* buffer, uint32_t length) {
    mRecord = record;
    uint8_t* target = buffer ? static_cast<uint8_t*>(buffer) : mBuffer.get();
    uint32_t limit = length == 0 ? mMaxLength : length;
    if (!buffer) {
        limit = std::min<uint32_t>(limit, mMaxLength);
        mChanged = 0;
        mIsNull = StoredNullBit(record) ? 1 : 0;
        if (mIsNull) {
            std::memset(target, 0, GetValueSize());
            return 0;
        }
    }
    const uint32_t n = ReadItem(record, target, limit);
    // The value buffer keeps zeros after the text.
    if (!buffer) std::memset(target + n, 0, uint32_t{mMaxLength} + 1 - n);
    return n;
}

uint32_t BF_VarChar::LoadRecord(uint32_t record, void* buffer) { return LoadRecordPart(record, buffer, mMaxLength); }

void BF_VarChar::SaveRecord(uint32_t record) {
    StoreNullBit(record);
    if (FBL_VarCharFile* values = GetVarCharFile(); values && record != 0) {
        std::vector<uint8_t> scratch;
        const uint8_t* bytes = nullptr;
        const uint32_t n = ItemBytes(values->NeedsSwap(), scratch, bytes);
        WriteItem(record, bytes, n);
    }
    mChanged = 0;
}

void BF_VarChar::ClearNullBit(uint32_t record) {
    std::memset(mBuffer.get(), 0, uint32_t{mMaxLength} + 1);
    mIsNull = 0;
    SaveRecord(record);
    FBL_BaseField::ClearNullBit(record);
}

void BF_VarChar::LoadOldValue() {
    if (IsMethod()) return;
    mSavedIsNull = mIsNull;
    mOldIsNull = StoredNullBit(mRecord) ? 1 : 0;
    if (mOldIsNull) return;
    if (!mOldValue) mOldValue = new uint8_t[GetValueSize()]();
    std::memset(mOldValue, 0, GetValueSize());
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values || mRecord == 0 || mRecord > values->GetRecordCount()) return;
    ReadItem(mRecord, mOldValue, mMaxLength);
}

// ---------------------------------------------------------------- maximum length and type changes

void BF_VarChar::SetMaxLength(uint16_t length, bool store) {
    if (length == mMaxLength) return;
    // The copy reads every record through this field: the current value is
    // kept aside.
    const std::string value(GetString());
    const uint8_t wasNull = mIsNull;
    const uint32_t record = mRecord;
    if (mTable && !IsMethod() && GetVarCharFile()) {
        BF_VarChar temporary(mName.c_str(), length, 0);
        temporary.TakeValuesFrom(this, length < mMaxLength);
        FieldDescriptor* own = temporary.GetDescriptor();
        mDescriptor->mValueFile = std::exchange(own->mValueFile, nullptr);
        mDescriptor->mSecondFile = std::exchange(own->mSecondFile, nullptr);
    }
    mMaxLength = length;
    ReallocBuffer();
    SetString(value.c_str());
    mIsNull = wasNull;
    mRecord = record;
    mChanged = 0;
    // A dropped index is made again for the new values (built on its next
    // use).
    if (mTable && HasFlag(fbl::kFieldIndexed) && !GetIndex()) CreateIndexIfNeeded();
    if (store) StoreTextProperty(fbl::kPropertyMaxLength, std::to_string(length).c_str());
}

void BF_VarChar::CopyValuesFrom(FBL_BaseField* source, bool dropSourceIndex) {
    if (HasStoredValues(source)) CopyInto(source, dropSourceIndex, ReadsValuesThroughField(source->GetType()));
}

void BF_VarChar::TakeValuesFrom(FBL_BaseField* source, bool dropSourceIndex) {
    if (HasStoredValues(source)) CopyInto(source, dropSourceIndex, true);
}

void BF_VarChar::CopyInto(FBL_BaseField* source, bool dropSourceIndex, bool through) {
    FieldDescriptor* old = BeginCopyFrom(source);
    FBL_FieldTable* table = source->GetTable();

    const uint64_t tableID = table->GetRecordFile()->GetID();
    const uint16_t position = source->GetFieldPosition();
    FBL_DataFile* dataFile = source->ChooseDataFile(false);
    FBL_EmbededFile* oldValues = old->mValueFile;
    // One object at a time: a length the file refuses (349) leaks nothing.
    std::unique_ptr<FBL_EmbededFile> newReference(
        new FBL_EmbededFile(dataFile, fbl::FieldFileID(tableID, fbl::kKindCopyBLOB, position)));
    auto* newValues =
        new FieldVarCharFile(dataFile, fbl::FieldFileID(tableID, fbl::kKindCopyValue, position), mMaxLength, table);
    NewFilesGuard copy(newValues, newReference.release());
    FBL_VarCharFile* values = copy.Values();
    FBL_EmbededFile* reference = copy.Reference();
    values->SetReferenceFile(reference);
    // The copy is enciphered as the source's values are (the source's
    // ciphers: a BLOB-family source's value file of references is plain).
    values->SetCipher(source->GetFirstCipher(), false);
    values->SetCipher(source->GetSecondCipher(), true);
    reference->Create();
    values->Create();
    reference->Open();
    values->Open();
    // The first open makes the reference file again from the pages (it is
    // derived from them), whatever a process that died left beside them.
    values->MarkReferencesForRebuild();

    const bool swapped = values->NeedsSwap();
    uint32_t opens = 0;
    std::vector<uint8_t> scratch;
    ForEachSourceValue(source, through, [&](uint32_t r) {
        AssignFromField(source);
        const uint8_t* bytes = nullptr;
        const uint32_t length = ItemBytes(swapped, scratch, bytes);
        values->WriteValue(r, bytes, length);
    });
    values->Flush();
    reference->Flush();
    CloseFully(values);
    CloseFully(reference);

    // Every value is copied: the new files take the final ids of the table's
    // kinds (a system or temporary table keeps its kinds, so its values are
    // found again after reopening), the old files go: the old second file
    // (the reference file of a VarChar source, the BLOB file of a
    // BLOB-based one) with the old values.
    FBL_EmbededFile* oldSecond =
        old->mSecondFile && (through || fbl::IsBLOBFamilyType(old->mType)) ? old->mSecondFile : nullptr;
    while (oldValues->IsOpen()) {
        oldValues->Close();
        ++opens;
    }
    if (oldSecond) CloseFully(oldSecond);
    try {
        // The old keys go before the new values take their place (an index
        // left beside them would look sound); without its file the index is
        // built again on its next use.
        if (dropSourceIndex) source->DropIndex(true);
        fbl::FieldFileSwap swap;
        swap.newValues = values;
        swap.valuesID = fbl::FieldFileID(tableID, fbl::FileKindOf(tableID), position);
        swap.newSecond = reference;
        swap.secondID = fbl::FieldFileID(tableID, ReferenceKind(), position);
        swap.oldValues = oldValues;
        swap.oldSecond = oldSecond;
        swap.keepRetired = mKeepRetiredFiles != 0;
        fbl::SwapInByRenames(swap);
    } catch (...) {
        FBL_EmbededFile* oldReference = through ? oldSecond : nullptr;
        for (; opens; --opens) {
            if (oldReference) oldReference->Open();
            oldValues->Open();
        }
        throw;
    }
    copy.Release();
    delete oldValues;
    old->mValueFile = nullptr;
    if (oldSecond) {
        delete oldSecond;
        old->mSecondFile = nullptr;
    }
    delete mDescriptor->mValueFile;
    delete mDescriptor->mSecondFile;
    mDescriptor->mValueFile = values;
    mDescriptor->mSecondFile = reference;
    // The new files are open as often as the old values were.
    for (; opens; --opens) {
        reference->Open();
        values->Open();
    }
    if (dropSourceIndex) old->mIndex.Free();
}

// ---------------------------------------------------------------- encryption

bool BF_VarChar::WaitsForKey() {
    if (GetFirstCipher().get()) return false;
    // The field's own mark decides when it has one, else its owner's.
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    const uint32_t item = GetCatalogueItem();
    if (catalogue && item && catalogue->FindItem(item, fbl::kPropertyEncrypted)) return IsEncrypted();
    return mObject && mObject->IsEncrypted();
}

void BF_VarChar::SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting) {
    if (FBL_EmbededFile* values = GetValueFile()) values->SetCipher(cipher, decrypting);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr)
        index->SetCipher(cipher, decrypting);
    // A file opened while it waited for the key reads its header now: closed
    // and opened again as often as it was.
    if (auto* deferred = dynamic_cast<FieldVarCharFile*>(GetValueFile());
        deferred && deferred->mHeaderDeferred && decrypting && cipher.get() && !WaitsForKey()) {
        uint32_t opens = 0;
        for (; deferred->IsOpen(); ++opens) deferred->Close();
        for (; opens; --opens) deferred->Open();
    }
    // The key of an encrypted field that an upgrade from format 393 had to
    // wait for: the pages can be read now.
    FBL_DataBaseServices* db = GetDataBase();
    FBL_VarCharFile* values = GetVarCharFile();
    if (values && SchemaFormatVersion() == 393 && decrypting && cipher.get() && db && db->IsOpen()) {
        // Closed and opened again, so that no block read under the old
        // cipher stays; the file is left open as often as it was.
        uint32_t opens = 0;
        while (values->IsOpen()) {
            values->Close();
            ++opens;
        }
        FBL_EmbededFile* reference = GetSecondFile();
        if (reference) reference->Open();
        auto reopen = [&] {
            if (values->IsOpen()) values->Close();
            if (reference) reference->Close();
            for (; opens; --opens) values->Open();
        };
        FBL_CleanUpOnFailure(
            [&] {
                values->Open();
                // A file not made yet has no pages to convert (and is not marked).
                if (values->IsOpen()) ConvertVarCharPages();
            },
            [&] {
                // Reopened outside the handler: the first error goes on.
                FBL_DropFailure([&] {
                    reopen();
                });
            });
        reopen();
    }
}

std::vector<FBL_EmbededFile*> BF_VarChar::CipheredFiles() {
    std::vector<FBL_EmbededFile*> files;
    if (FBL_EmbededFile* values = GetValueFile()) files.push_back(values);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) files.push_back(index);
    return files;
}

// A page file counts whole pages: it keeps what it has.
uint64_t BF_VarChar::PlainLengthOf(FBL_EmbededFile*) { return 0; }

void BF_VarChar::RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                              const FBL_EncryptionPtr& newDecryption) {
    FBL_EncryptionPtr current;
    if (!FilesUnderCipher(oldDecryption, &current)) return;
    if (FBL_EmbededFile* values = GetValueFile()) values->Recrypt(current, newEncryption, newDecryption);
    RecryptIndexFile(current, newEncryption, newDecryption);
}

void BF_VarChar::ConvertVarCharPages() {
    auto* values = dynamic_cast<FieldVarCharFile*>(GetValueFile());
    if (!values || values->mPagesConverted) return;
    if (IsEncrypted() && !GetFirstCipher().get()) return;  // waits for the key
    values->ConvertPages();
    values->mPagesConverted = true;
}

// ---------------------------------------------------------------- diagnosis

bool BF_VarChar::DiagnoseEmptyTable(FBL_String* problems, bool verbose) {
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values) return true;
    values->Open();
    const uint32_t pages = values->GetLogicalPageCount();
    values->Close();
    if (pages == 0) return true;
    if (verbose && problems) {
        problems->Append("(!) Table is empty but VarChar file has ");
        problems->AppendULong(pages);
        problems->Append("logical pages.\n");
    }
    return false;
}

bool BF_VarChar::DiagnoseRecordCount(FBL_String* problems, bool verbose) {
    FBL_VarCharFile* values = GetVarCharFile();
    if (!values) return true;
    bool ok = false;
    WithFilesOpen(values, GetSecondFile(), [&] { ok = values->Diagnose(problems, verbose, values->GetTable()); });
    return ok;
}
