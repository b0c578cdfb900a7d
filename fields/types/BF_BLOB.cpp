#include "fields/types/BF_BLOB.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_ByteOrder.h"
#include "core/FBL_Compressor.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FileStream.h"
#include "core/FBL_Guards.h"
#include "core/FBL_HexDump.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_PlatformFile.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"
#include "fields/interfaces/FBL_FieldTable.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/FBL_BLOBFileCheck.h"

namespace {

// deflate never expands a stream's input by more than this factor (its
// longest match of 258 bytes costs at least a bit), so an uncompressed
// length above stored * factor + slack names bytes the stream cannot hold.
constexpr uint64_t kMaxInflateFactor = 1032;
constexpr uint64_t kInflateSlack = 1024;

// A buffer for an empty value: a null buffer would make the value NULL.
const uint8_t* BytesOf(const std::vector<uint8_t>& bytes) {
    static const uint8_t kNoBytes[1] = {0};
    return bytes.empty() ? kNoBytes : bytes.data();
}

[[noreturn]] void PastTheEnd() { throw xFBL_Exception(kFBL_EndOfFileError); }

uint32_t ParseDecimal(const FBL_String& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The words of the import form (FBL_BLOBFile::ImportFile) that export uses.
struct ImportHeader {
    uint32_t creator = 0;
    uint32_t type = 0;
    uint32_t dataLength = 0;
    bool valid = false;
};

ImportHeader ReadImportHeader(const uint8_t* header, uint32_t valueLength, bool swap) {
    ImportHeader h;
    if (valueLength < FBL_BLOBFile::kImportHeaderSize) return h;
    uint32_t data = fbl::Load32(header + 72, swap);
    uint32_t resource = fbl::Load32(header + 76, swap);
    uint64_t total = uint64_t{FBL_BLOBFile::kImportHeaderSize} + data + resource;
    if (total != valueLength) return h;
    h.creator = fbl::Load32(header + 64, swap);
    h.type = fbl::Load32(header + 68, swap);
    h.dataLength = data;
    h.valid = true;
    return h;
}

constexpr uint32_t FourCC(const char (&c)[5]) {
    return (uint32_t{static_cast<uint8_t>(c[0])} << 24) | (uint32_t{static_cast<uint8_t>(c[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(c[2])} << 8) | uint32_t{static_cast<uint8_t>(c[3])};
}

} // namespace

// ---- construction ----

BF_BLOB::BF_BLOB(const char* name, uint16_t flags) : BF_BLOB(name, flags, fbl::kTypeBLOB) {}

BF_BLOB::BF_BLOB(const char* name, uint16_t flags, uint8_t typeCode, uint16_t neverFlags)
    : BF_ULONG(name, static_cast<uint16_t>((flags | fbl::kFieldStored) & ~neverFlags)), mNeverFlags(neverFlags) {
    if (mDescriptor) mDescriptor->mType = typeCode;
    // A field made with the Compressed flag gets its compressor at once, so
    // that no value is ever stored raw under the flag.
    SetCompression(kFBL_DefaultCompressionLevel, false);
}

BF_BLOB::~BF_BLOB() = default;

FBL_BLOBFile* BF_BLOB::GetBLOBFile() const { return static_cast<FBL_BLOBFile*>(GetSecondFile()); }

FBL_Compressor* BF_BLOB::GetCompressor() const { return mDescriptor ? mDescriptor->mCompressor : nullptr; }

uint32_t BF_BLOB::GetReference() const { return fbl::Load32(mBuffer); }

void BF_BLOB::SetReference(uint32_t ref) { fbl::Store32(mBuffer, ref); }

void BF_BLOB::FreeChain(uint32_t ref) {
    if (ref == 0) return;
    FBL_BLOBFile* file = GetBLOBFile();
    if (!file) return;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    file->DeleteValue(ref);
}

void BF_BLOB::ReplaceReference(uint32_t ref) {
    uint32_t old = GetReference();
    SetReference(ref);
    uint32_t unsaved = mUnsaved;
    mUnsaved = ref;
    // The chain written since the last save is named by no record: once
    // the value leaves it, nothing would ever free it.
    if (unsaved != 0 && unsaved == old && unsaved != ref) FreeChain(unsaved);
}

uint32_t BF_BLOB::StoredReference(uint32_t record) {
    FBL_EmbededFile* values = GetValueFile();
    if (!values || record == 0) return 0;
    uint64_t at = uint64_t{record - 1} * 4;
    if (at + 4 > values->GetLength()) return 0;
    uint8_t slot[4];
    values->SetPosition(at);
    values->Read(slot, 4);
    return fbl::Load32(slot, values->GetDataFile()->IsSwapped());
}

void BF_BLOB::WriteStoredReference(uint32_t record, uint32_t ref) {
    FBL_EmbededFile* values = GetValueFile();
    if (!values || record == 0) return;
    uint64_t at = uint64_t{record - 1} * 4;
    if (at + 4 > values->GetLength() && ref == 0) return;
    uint8_t slot[4];
    fbl::Store32(slot, ref, values->GetDataFile()->IsSwapped());
    values->SetPosition(at);
    values->Write(slot, 4);
}

// ---- overridden operations ----

void BF_BLOB::CopyTypeSettings(FBL_BaseField* other) {
    if (auto* blob = dynamic_cast<BF_BLOB*>(other)) mSegmentSize = blob->mSegmentSize;
}

bool BF_BLOB::IsNull() const { return GetReference() == 0; }

void BF_BLOB::AssignFromField(FBL_BaseField* other) {
    mChanged = 1;
    auto* blob = dynamic_cast<BF_BLOB*>(other);
    if (other->IsNull()) {
        ReplaceReference(0);
        mIsNull = 1;
        if (blob) mFreePending = blob->mFreePending;
        return;
    }
    if (!blob) {
        // A binary field's bytes as they are (its text form is their
        // hexadecimal dump).
        const uint8_t type = other->GetType();
        if (type == fbl::kTypeFixedBinary || type == fbl::kTypeVarBinary) {
            if (other->IsMethod()) other->CalculateValue(other->GetCurrentRecord(), other->GetValuePointer());
            uint32_t n = 0;
            if (auto* fixed = dynamic_cast<BF_FixedBinary*>(other))
                n = fixed->GetLength();
            else if (auto* var = dynamic_cast<BF_VarBinary*>(other))
                n = var->GetLength();
            WriteData(n ? other->GetValuePointer() : BytesOf({}), n, 0);
            return;
        }
        // The whole text form: a long string is not cut.
        std::unique_ptr<FBL_String> text(other->GetValueAsString(0xFFFFFFFFu));
        WriteData(text ? text->c_str() : "", text ? text->Length() : 0, 0);
        return;
    }
    // The bytes into a new chain, also from a copy of this field: two
    // records never share blocks.
    uint32_t n = blob->GetDataLength();
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    uint32_t got = blob->ReadData(bytes.get(), n, 0);
    WriteData(bytes.get(), got, 0);
}

bool FBL_FindNullBlobsFormula::Apply(uint32_t record, const void* value, bool) {
    if (record != 0 && record <= mResult->GetMaxRecord() && fbl::Load32(value) == 0) mResult->Append(record);
    return true;
}

FBL_BitSet* BF_BLOB::FindNull() {
    if (!mTable) return new FBL_BitSet(0);
    // Live records only: a deleted record's slot says nothing.
    std::unique_ptr<FBL_BitSet> all(mTable->GetAllRecords());
    std::unique_ptr<FBL_BitSet> result(mTable->MakeEmptySet());
    FBL_FindNullBlobsFormula formula(result.get());
    FBL_StFileOpener<FBL_EmbededFile> open(GetValueFile());
    FBL_BitSetIterator it(*all);
    for (uint32_t r = it.FirstValue(); r != 0; r = it.NextValue()) {
        uint8_t ref[4];
        fbl::Store32(ref, StoredReference(r));
        formula.Apply(r, ref, false);
    }
    return result.release();
}

uint32_t BF_BLOB::ReadRecordReference(uint32_t record) {
    FBL_StFileOpener<FBL_EmbededFile> open(GetValueFile());
    return StoredReference(record);
}

std::vector<uint8_t> BF_BLOB::ReadRecordValue(uint32_t record) {
    const uint32_t ref = ReadRecordReference(record);
    if (ref == 0) return {};
    // The record's reference stands in for the current one while it is read.
    FBL_StValueSaver<uint32_t> keepUnsaved(&mUnsaved, 0);
    uint8_t current[4];
    std::memcpy(current, mBuffer, 4);
    SetReference(ref);
    try {
        std::vector<uint8_t> bytes = ReadAll();
        std::memcpy(mBuffer, current, 4);
        return bytes;
    } catch (...) {
        std::memcpy(mBuffer, current, 4);
        throw;
    }
}

bool BF_BLOB::ReadStoredValue(uint32_t record, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (ReadRecordReference(record) == 0) return false;
    *bytes = ReadRecordValue(record);
    return true;
}

bool BF_BLOB::FileIsSwapped() const {
    FBL_BLOBFile* file = GetBLOBFile();
    return file && file->GetDataFile() && file->GetDataFile()->IsSwapped();
}

uint32_t BF_BLOB::GetValueSize() const { return 4; }

uint32_t BF_BLOB::GetMaxTextLength() const { return 0xFFFFFFFFu; }

FBL_String* BF_BLOB::GetValueAsString(uint32_t maxLength) {
    if (IsNull()) return nullptr;
    uint32_t n = std::min(maxLength, GetDataLength());
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    n = ReadData(bytes.get(), n, 0);
    return HexDumpEncode(bytes.get(), n, false, 0);
}

FBL_String* BF_BLOB::GetValueAsXMLString() {
    uint32_t n = GetDataLength();
    if (n == 0) return new FBL_String();
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
    n = ReadData(bytes.get(), n, 0);
    std::unique_ptr<FBL_String> dump(HexDumpEncode(bytes.get(), n, false, 0));
    auto* out = new FBL_String();
    out->Append('\n');
    out->Append(*dump);
    out->Append('\n');
    return out;
}

void BF_BLOB::SetValueFromString(FBL_String* text) {
    if (!text || text->IsEmpty()) return;
    uint32_t count = text->Length();
    std::unique_ptr<uint8_t[]> bytes(HexDumpDecode(text->c_str(), &count));
    if (bytes && count) WriteData(bytes.get(), count, 0);
}

void BF_BLOB::SetValueFromText(const char* text) {
    // The text form of a BLOB value is its dump; a number read into the
    // reference word would name a chain the record does not own.
    if (!text) return;
    FBL_String copy(text);
    SetValueFromString(&copy);
}

void BF_BLOB::SetFlags(uint16_t flags, bool store) {
    FBL_BaseField::SetFlags(AllowedFlags(flags), store);
    SetCompression(kFBL_DefaultCompressionLevel, store);
}

void BF_BLOB::ClearFlags(uint16_t flags, bool store) {
    // Clearing Compressed turns the stored values back into raw bytes, so
    // that a field reopened without the flag reads what was written.
    FBL_BaseField::ClearFlags(flags, store);
    SetCompression(kFBL_DefaultCompressionLevel, store);
}

FBL_SM* BF_BLOB::GetFieldOrder(bool) { return nullptr; }

bool BF_BLOB::DiagnoseEmptyTable(FBL_String* problems, bool verbose) {
    bool ok = true;
    FBL_BLOBFile* file = GetBLOBFile();
    if (!file) return ok;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    if (file->GetBlockCount() != 0) {
        ok = false;
        if (verbose && problems) problems->Append("(!) Table is empty but BLOB file is not.\n");
    }
    if (file->GetDeletedHead() != 0 && verbose && problems)
        problems->Append("(!) Table is empty but DeleteBlock is not ZERO.\n");
    return ok;
}

bool BF_BLOB::DiagnoseRecordCount(FBL_String* problems, bool verbose) {
    FBL_BLOBFile* file = GetBLOBFile();
    if (!file || !mTable) return true;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    FBL_EmbededFile* values = GetValueFile();
    FBL_StFileOpener<FBL_EmbededFile> openValues(values);
    bool ok = true;
    {
        FBL_BitSet used(file->GetBlockCount());
        uint32_t held = values ? static_cast<uint32_t>(values->GetLength() / 4) : 0;
        std::unique_ptr<FBL_BitSet> live(mTable->GetAllRecords());
        char line[128];
        for (uint32_t r = 1; r <= live->GetMaxRecord(); ++r) {
            if (!live->Include(r)) continue;
            if (r > held) {
                ok = false;
                if (verbose && problems) {
                    std::snprintf(line, sizeof line, "............Record %lu is after EOF.\n",
                                  static_cast<unsigned long>(r));
                    problems->Append(line);
                }
                continue;
            }
            uint32_t ref = StoredReference(r);
            if (ref == 0) continue;
            FBL_String sub;
            if (!FBL_CheckBLOBValueChain(*file, sub, verbose, ref, used)) {
                ok = false;
                if (verbose && problems) {
                    std::snprintf(line, sizeof line, "............Record %lu has the following problems.\n",
                                  static_cast<unsigned long>(r));
                    problems->Append(line);
                    problems->Append(sub);
                }
            }
        }
        FBL_String deleted;
        if (!FBL_CheckBLOBDeletedChain(*file, deleted, verbose, used)) {
            ok = false;
            if (verbose && problems) {
                problems->Append("(!) Problem in the chain of deleted blocks:\n");
                problems->Append(deleted);
            }
        }
        FBL_String orphans;
        if (!DiagnoseOrphans(&orphans, verbose, &used)) {
            ok = false;
            if (problems) problems->Append(orphans);
        }
    }
    return ok;
}

void BF_BLOB::LoadProperties(FBL_FieldCatalogue* catalogue) {
    FBL_BaseField::LoadProperties(catalogue);
    if (!catalogue || !mDescriptor) return;
    // Properties may be loaded before the flags are masked.
    mDescriptor->mFlags = AllowedFlags(static_cast<uint16_t>(mDescriptor->mFlags | fbl::kFieldStored));
    uint32_t item = GetCatalogueItem();
    FBL_String segment = catalogue->GetItemValue(item, fbl::kPropertySegment);
    if (!segment.IsEmpty()) mSegmentSize = std::max(ParseDecimal(segment), fbl::kMinSegmentSize);
    int32_t level = kFBL_DefaultCompressionLevel;
    if (HasFlag(fbl::kFieldCompressed))
        level = static_cast<int32_t>(ParseDecimal(catalogue->GetItemValue(item, fbl::kPropertyCompression)));
    SetCompression(level, false);
}

uint32_t BF_BLOB::SaveProperties() {
    uint32_t item = FBL_BaseField::SaveProperties();
    FBL_FieldCatalogue* catalogue = GetCatalogue();
    if (!catalogue || !item) return item;
    catalogue->SetNumValue(item, fbl::kPropertySegment, mSegmentSize);
    if (FBL_Compressor* c = GetCompressor())
        catalogue->SetNumValue(item, fbl::kPropertyCompression, static_cast<uint16_t>(c->GetLevel()));
    return item;
}

void BF_BLOB::SaveHeader(FBL_FileStream* stream) {
    FBL_BaseField::SaveHeader(stream);
    uint8_t word[4];
    fbl::Store32(word, mSegmentSize, stream->NeedsSwap());
    stream->Write(word, 4);
}

void BF_BLOB::LoadHeader(FBL_FileStream* stream) {
    FBL_BaseField::LoadHeader(stream);
    if (mDescriptor)
        mDescriptor->mFlags = AllowedFlags(static_cast<uint16_t>(mDescriptor->mFlags | fbl::kFieldStored));
    if (SchemaFormatVersion() >= fbl::kFormatWithSegmentSize) {
        uint8_t word[4];
        stream->Read(word, 4);
        mSegmentSize = std::max(fbl::Load32(word, stream->NeedsSwap()), fbl::kMinSegmentSize);
    }
    SetCompression(kFBL_DefaultCompressionLevel, false);
}

void BF_BLOB::MakeStorageFiles(uint16_t fieldNumber) {
    if (mTable && mDescriptor && HasFlag(fbl::kFieldStored)) {
        FBL_DataBaseFile* records = mTable->GetRecordFile();
        if (!records) FBL_RaiseAssertion();
        if (!mDescriptor->mValueFile)
            mDescriptor->mValueFile =
                new FBL_EmbededFile(ChooseDataFile(false), fbl::WithFieldNumber(records->GetID(), fieldNumber));
        if (!mDescriptor->mSecondFile) {
            int16_t tableKind = TableKind();
            int16_t kind = tableKind == fbl::kSystemTable      ? int16_t{fbl::kKindSystemSecondFile}
                           : tableKind == fbl::kTemporaryTable ? int16_t{-fbl::kKindBLOB}
                                                               : int16_t{fbl::kKindBLOB};
            mDescriptor->mSecondFile =
                new FBL_BLOBFile(ChooseDataFile(true), fbl::FieldFileID(records->GetID(), kind, fieldNumber),
                                 mSegmentSize);
        }
    }
    SetEncryption();
}

void BF_BLOB::MakeNullFile() {}

template <class Copy>
void BF_BLOB::CopyIntoNewBLOBFile(FBL_BaseField* oldField, Copy copy) {
    FieldDescriptor* old = oldField->GetDescriptor();
    FBL_FieldTable* table = oldField->GetTable();
    if (!mDescriptor || mDescriptor->mSecondFile || !old || !(old->mFlags & fbl::kFieldStored) || !old->mValueFile ||
        !table || !table->GetRecordFile()) {
        copy();
        return;
    }
    const uint64_t tableID = table->GetRecordFile()->GetID();
    const uint16_t position = oldField->GetFieldPosition();
    auto* blob = new FBL_BLOBFile(oldField->ChooseDataFile(true),
                                  fbl::FieldFileID(tableID, fbl::kKindCopyBLOB, position), mSegmentSize);
    // The copy is enciphered as the old values are (the old field's
    // ciphers: a BLOB-family field's value file of references is plain).
    blob->SetCipher(oldField->GetFirstCipher(), false);
    blob->SetCipher(oldField->GetSecondCipher(), true);
    mDescriptor->mSecondFile = blob;
    std::exception_ptr failure;
    try {
        blob->Create();
        blob->Open();
        SetReference(0);
        mUnsaved = 0;
        // The copy writes the file out and gives it its final id together
        // with the new value file.
        copy();
    } catch (...) {
        failure = std::current_exception();
    }
    // The chains written belong to the records now (or to nothing, after a
    // failure): none is this field's unsaved value.
    SetReference(0);
    mUnsaved = 0;
    mFreePending = 0;
    if (!failure) return;
    // A BLOB file that a failed swap could not put back under the copy kind
    // stays with the field: the next open finishes or undoes the swap.
    if (fbl::FileKindOf(blob->GetID()) != fbl::kKindCopyBLOB) std::rethrow_exception(failure);
    mDescriptor->mSecondFile = nullptr;
    FBL_DropFailure([&] {
        while (blob->IsOpen()) blob->Close();
        blob->Delete();
    });
    delete blob;
    std::rethrow_exception(failure);
}

void BF_BLOB::CopyValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) {
    CopyIntoNewBLOBFile(oldField, [&] { FBL_BaseField::CopyValuesFrom(oldField, dropOldIndex); });
}

void BF_BLOB::TakeValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) {
    CopyIntoNewBLOBFile(oldField, [&] { FBL_BaseField::TakeValuesFrom(oldField, dropOldIndex); });
}

uint32_t BF_BLOB::LoadRecord(uint32_t record, void* buffer) {
    if (!buffer) {
        // Another record replaces the current value: a chain written and
        // not saved is named by nothing any more.
        uint32_t unsaved = std::exchange(mUnsaved, 0);
        mFreePending = 0;
        if (unsaved != 0 && unsaved == GetReference() && unsaved != StoredReference(record)) FreeChain(unsaved);
    }
    uint32_t size = BF_ULONG::LoadRecord(record, buffer);
    // No record: no value (rather than the value of the record before).
    if (record == 0 && !buffer) SetReference(0);
    return size;
}

void BF_BLOB::FlushBLOBFile() {
    FBL_BLOBFile* file = GetBLOBFile();
    if (file && file->GetCachedBlockCount() > 0) file->Flush();
}

void BF_BLOB::FlushValueFile() {
    FBL_EmbededFile* values = GetValueFile();
    if (values && values->GetCachedBlockCount() > 0) values->Flush();
}

void BF_BLOB::SaveRecord(uint32_t record) {
    uint32_t stored = IsMethod() ? 0 : StoredReference(record);
    uint32_t now = GetReference();
    // A new chain reaches the medium before the value file names it: the
    // cache may write the reference's block back first (an eviction, or a
    // flush in its own order), and a process that died then would leave a
    // record naming blocks never written.
    if (!IsMethod() && now != 0 && now != stored) FlushBLOBFile();
    BF_ULONG::SaveRecord(record);
    mUnsaved = 0;
    mFreePending = 0;
    // The new reference is stored first: a failure from here on can only
    // leave blocks unused, never a record naming a freed chain. It reaches
    // the medium before the old chain's blocks are marked free, for the
    // same reason.
    if (stored != 0 && stored != now) {
        FlushValueFile();
        FreeChain(stored);
    }
}

void BF_BLOB::ClearNullBit(uint32_t record) {
    uint32_t stored = StoredReference(record);
    if (stored != 0) {
        WriteStoredReference(record, 0);
        // The slot's 0 is on the medium before the chain is freed.
        FlushValueFile();
        FreeChain(stored);
    }
    if (record == mRecord) {
        uint32_t unsaved = std::exchange(mUnsaved, 0);
        if (unsaved != 0 && unsaved != stored) FreeChain(unsaved);
        SetReference(0);
        mFreePending = 0;
    }
    FBL_BaseField::ClearNullBit(record);
}

void BF_BLOB::ReleaseDeadRecords(const FBL_BitSet& live) {
    FBL_BLOBFile* file = GetBLOBFile();
    FBL_EmbededFile* values = GetValueFile();
    if (IsMethod() || !file || !values || !file->Exists() || !values->Exists()) return;
    const uint32_t highest = live.GetMaxRecord();
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    FBL_StFileOpener<FBL_EmbededFile> openValues(values);
    // A record that is not live names no chain: an add cut off before its
    // live bit, or a delete before its chain went, leaves its slot set.
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(values->GetLength() / 4, UINT32_MAX));
    bool changed = false;
    for (uint32_t r = 1; r <= held && r <= highest; ++r) {
        if (live.Include(r) || StoredReference(r) == 0) continue;
        WriteStoredReference(r, 0);
        changed = true;
    }
    if (values->GetLength() > uint64_t{highest} * 4) {
        values->SetLength(uint64_t{highest} * 4);
        changed = true;
    }
    // The slots' zeros are on the medium before any block they named is freed.
    if (changed) values->Flush();
    // What stays: the chain of every live value and the deleted chain. A
    // check that fails is damage, and nothing is freed on its word.
    FBL_BitSet used(file->GetBlockCount());
    FBL_String unused;
    for (uint32_t r = 1; r <= held && r <= highest; ++r) {
        if (!live.Include(r)) continue;
        const uint32_t ref = StoredReference(r);
        if (ref == 0) continue;
        const uint32_t marked = used.GetCount();
        if (!FBL_CheckBLOBValueChain(*file, unused, false, ref, used)) return;
        // A chain shorter than its value's length has lost its link to the
        // rest, which must not be freed as if no value held it (a chain
        // longer than that is an append cut off before the length).
        if (used.GetCount() - marked < file->BlocksForLength(file->ReadValueLength(ref))) return;
    }
    if (!FBL_CheckBLOBDeletedChain(*file, unused, false, used)) return;
    if (used.GetCount() == used.GetMaxRecord()) return;
    FBL_BitSetBlockMarks kept(used);
    file->FreeUnmarkedBlocks(kept);
}

// The value file of references is never enciphered; the BLOB file and the
// index (a Text field's keys are the first bytes of its texts) are.
void BF_BLOB::SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting) {
    if (FBL_BLOBFile* file = GetBLOBFile()) file->SetCipher(cipher, decrypting);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr)
        index->SetCipher(cipher, decrypting);
}

// The value file of references stays plain.
std::vector<FBL_EmbededFile*> BF_BLOB::CipheredFiles() {
    std::vector<FBL_EmbededFile*> files;
    if (FBL_BLOBFile* file = GetBLOBFile()) files.push_back(file);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) files.push_back(index);
    return files;
}

uint64_t BF_BLOB::PlainLengthOf(FBL_EmbededFile*) { return 0; }

void BF_BLOB::RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                           const FBL_EncryptionPtr& newDecryption) {
    const FBL_EncryptionPtr current = GetSecondCipher();
    if (!current.get() ? oldDecryption.get() != nullptr : !oldDecryption.get() || !current->IsEqual(oldDecryption))
        return;  // the files are not under the old cipher
    if (FBL_BLOBFile* file = GetBLOBFile()) file->Recrypt(current, newEncryption, newDecryption);
    if (FBL_EmbededFile* index = mDescriptor ? mDescriptor->mIndex.AsFile() : nullptr) {
        while (index->IsOpen()) index->Close();
        if (index->Exists()) {
            index->Recrypt(current, newEncryption, newDecryption);
        } else {
            index->SetCipher(newEncryption, false);
            index->SetCipher(newDecryption, true);
        }
    }
}

FBL_EncryptionPtr BF_BLOB::GetFirstCipher() {
    FBL_BLOBFile* file = GetBLOBFile();
    return file ? file->GetEncryption() : FBL_EncryptionPtr();
}

FBL_EncryptionPtr BF_BLOB::GetSecondCipher() {
    FBL_BLOBFile* file = GetBLOBFile();
    return file ? file->GetDecryption() : FBL_EncryptionPtr();
}

// ---- own operations ----

uint32_t BF_BLOB::GetDataLength() {
    if (FBL_Expression* item = mDescriptor ? mDescriptor->mMethod : nullptr) {
        if (item->GetLengthMode() == FBL_Expression::kLengthUnresolved) item->ResolveLength();
        return item->GetMaxLength(item->GetLengthMode() == FBL_Expression::kLengthFixed ? 0 : mRecord);
    }
    uint32_t ref = GetReference();
    FBL_BLOBFile* file = GetBLOBFile();
    if (ref == 0 || !file) return 0;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    return GetCompressor() ? CheckedUncompressedLength(ref) : file->ReadValueLength(ref);
}

uint32_t BF_BLOB::CheckedUncompressedLength(uint32_t ref) {
    FBL_BLOBFile* file = GetBLOBFile();
    uint32_t stored = file->ReadValueLength(ref);
    uint32_t length = file->ReadValueInfo(ref);
    if (uint64_t{length} > uint64_t{stored} * kMaxInflateFactor + kInflateSlack) FBL_RaiseDamagedFile();
    return length;
}

uint32_t BF_BLOB::WriteCompressed(const uint8_t* bytes, uint32_t n) {
    FBL_BLOBFile* file = GetBLOBFile();
    FBL_Compressor* c = GetCompressor();
    uint32_t ref = 0;
    std::exception_ptr failure;
    try {
        c->BeginCompress(bytes, n);
        const uint32_t size = c->GetBufferSize();
        uint32_t at = 0;
        bool more;
        do {
            more = c->Compress();
            // The buffer holds what the stream gave since it was emptied.
            uint32_t piece = more ? size : c->GetOutputLength() - at;
            if (piece != 0 || ref == 0) ref = file->WriteValue(c->GetBuffer(), piece, ref, at);
            c->RewindBuffer(true);
            at += piece;
        } while (more);
        file->RewriteHeader(ref, n);
        c->EndCompress();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The chain goes outside the handler: the first error goes on.
        if (ref != 0) {
            FBL_DropFailure([&] {
                file->DeleteValue(ref);
            });
        }
        std::rethrow_exception(failure);
    }
    return ref;
}

void BF_BLOB::ReadDecompressed(uint32_t ref, uint8_t* target, uint32_t length) {
    FBL_BLOBFile* file = GetBLOBFile();
    FBL_Compressor* c = GetCompressor();
    uint32_t left = file->ReadValueLength(ref);
    const uint32_t size = c->GetBufferSize();
    c->BeginDecompress(target, length);
    uint32_t at = 0;
    int32_t result = kFBL_NeedInput;
    while (left != 0 && result != kFBL_StreamEnd) {
        uint32_t k = std::min(left, size);
        file->ReadValue(c->GetBuffer(), k, ref, at);
        result = c->Decompress(k);
        c->RewindBuffer(false);
        left -= k;
        at += k;
    }
    c->EndDecompress();
}

void BF_BLOB::WriteData(const void* buffer, uint32_t n, uint32_t offset) {
    FBL_BLOBFile* file = GetBLOBFile();
    if (!file) return;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    mChanged = 1;
    mFreePending = 0;
    if (!buffer) {
        ReplaceReference(0);
        mIsNull = 1;
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t ref = GetReference();
    if (offset != 0 && ref == 0) PastTheEnd();
    if (FBL_Compressor* c = GetCompressor()) {
        (void)c;
        if (offset == 0) {
            ReplaceReference(WriteCompressed(bytes, n));
        } else {
            // The change applies to the uncompressed bytes: the whole value
            // is rebuilt and compressed anew.
            uint32_t length = CheckedUncompressedLength(ref);
            if (offset > length) PastTheEnd();
            uint64_t end = uint64_t{offset} + n;
            if (end > 0xFFFFFFFFu) PastTheEnd();
            uint32_t total = std::max(length, static_cast<uint32_t>(end));
            std::unique_ptr<uint8_t[]> whole(new uint8_t[total ? total : 1]);
            ReadDecompressed(ref, whole.get(), length);
            if (n) std::memcpy(whole.get() + offset, bytes, n);
            ReplaceReference(WriteCompressed(whole.get(), total));
        }
    } else if (offset == 0) {
        ReplaceReference(file->WriteValue(bytes, n, 0, 0));
    } else {
        file->WriteValue(bytes, n, ref, offset);
    }
    mIsNull = 0;
}

uint32_t BF_BLOB::ReadData(void* buffer, uint32_t n, uint32_t offset) {
    uint32_t ref = GetReference();
    FBL_BLOBFile* file = GetBLOBFile();
    if (ref == 0 || !file) return 0;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    if (!GetCompressor()) {
        file->ReadValue(buffer, n, ref, offset);
        return n;
    }
    uint32_t length = CheckedUncompressedLength(ref);
    if (uint64_t{offset} + n > length) PastTheEnd();
    if (n == 0) return 0;
    if (offset == 0 && n == length) {
        ReadDecompressed(ref, static_cast<uint8_t*>(buffer), length);
    } else {
        // A part of a compressed value: the whole value, then the range.
        std::unique_ptr<uint8_t[]> whole(new uint8_t[length]);
        ReadDecompressed(ref, whole.get(), length);
        std::memcpy(buffer, whole.get() + offset, n);
    }
    return n;
}

void BF_BLOB::DeleteData() {
    if (GetReference() != 0) {
        mFreePending = 1;
        ReplaceReference(0);
    }
    mIsNull = 1;
    mChanged = 1;
}

void BF_BLOB::SetDataLength(uint32_t length) {
    uint32_t ref = GetReference();
    FBL_BLOBFile* file = GetBLOBFile();
    if (ref == 0 || !file) return;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    mChanged = 1;
    if (!GetCompressor()) {
        file->SetValueLength(ref, length);
        return;
    }
    // The length of a compressed value is its uncompressed length: the value
    // is cut or extended with zeros and compressed anew.
    uint32_t old = CheckedUncompressedLength(ref);
    if (old == length) return;
    std::unique_ptr<uint8_t[]> whole(new uint8_t[std::max(old, length) ? std::max(old, length) : 1]());
    ReadDecompressed(ref, whole.get(), old);
    if (length > old) std::memset(whole.get() + old, 0, length - old);
    ReplaceReference(WriteCompressed(whole.get(), length));
}

bool BF_BLOB::ReservedCheck() { return true; }

bool BF_BLOB::DiagnoseOrphans(FBL_String* problems, bool verbose, FBL_BitSet* used) {
    if (!used) return true;
    uint32_t orphans = used->GetMaxRecord() - used->GetCount();
    if (orphans == 0) return true;
    if (verbose && problems) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "(!) Minor problem: exists %lu orphan segments.(indicate mistake in algorithm.)\n",
                      static_cast<unsigned long>(orphans));
        problems->Append(line);
    }
    return false;
}

// ---- other operations ----

void BF_BLOB::SetSegmentSize(uint32_t size, bool store) {
    mSegmentSize = std::max(size, fbl::kMinSegmentSize);
    if (!store) return;
    if (FBL_FieldCatalogue* catalogue = GetCatalogue(); catalogue && GetCatalogueItem()) {
        catalogue->SetNumValue(GetCatalogueItem(), fbl::kPropertySegment, mSegmentSize);
        FlushCatalogue();
    }
}

void BF_BLOB::SetCompression(int32_t level, bool store) {
    if (!mDescriptor) return;
    const bool wanted = HasFlag(fbl::kFieldCompressed);
    if (!mDescriptor->mCompressor && wanted) {
        mDescriptor->mCompressor = new FBL_ZipCompressor(level);
        if (store && mTable) {
            if (FBL_FieldCatalogue* catalogue = GetCatalogue(); catalogue && GetCatalogueItem()) {
                catalogue->SetNumValue(GetCatalogueItem(), fbl::kPropertyCompression, static_cast<uint16_t>(level));
                FlushCatalogue();
            }
        }
        bool switched = false;
        try {
            RewriteAllValues(true, &switched);
        } catch (...) {
            // Unless the values were switched (and only freeing the old
            // chains failed), every value is still raw: so is the field.
            if (!switched) {
                delete std::exchange(mDescriptor->mCompressor, nullptr);
                FBL_BaseField::ClearFlags(fbl::kFieldCompressed, store);
            }
            throw;
        }
    } else if (mDescriptor->mCompressor && !wanted) {
        bool switched = false;
        try {
            RewriteAllValues(false, &switched);
        } catch (...) {
            // Unless they were switched, the values are still compressed:
            // the field stays compressed.
            if (switched)
                delete std::exchange(mDescriptor->mCompressor, nullptr);
            else
                FBL_BaseField::SetFlags(fbl::kFieldCompressed, store);
            throw;
        }
        delete std::exchange(mDescriptor->mCompressor, nullptr);
    }
}

void BF_BLOB::CompressAllValues() { RewriteAllValues(true); }

void BF_BLOB::DecompressAllValues() { RewriteAllValues(false); }

// Design notes. Every value is written in the other form into a new chain,
// and the new references into a copy of the value file under the copy kind;
// the copy takes the value file's place only when it is complete
// (SwapInCopy), and only then are the old chains freed. Until the swap every
// record names its old chain in the old form, so a failure part way leaves
// the table as it was (the new chains and the copy are given back), and a
// later switch starts again from there; after it every record names its
// new chain. Never are the two forms mixed in one table.
void BF_BLOB::RewriteAllValues(bool compress, bool* switched) {
    FBL_BLOBFile* blob = GetBLOBFile();
    FBL_EmbededFile* values = GetValueFile();
    if (!mTable || mTable->GetRecordCount() == 0 || !blob || !values) return;
    FBL_StFileOpener<FBL_EmbededFile> open(blob);
    // A chain written and not saved is named by no record: it goes now, as
    // it would in the old form at the next load.
    LoadRecord(0);
    const uint64_t valuesID = values->GetID();
    std::unique_ptr<FBL_EmbededFile> copy(new FBL_EmbededFile(
        ChooseDataFile(false), fbl::FieldFileID(valuesID, fbl::kKindCopyValue, static_cast<uint16_t>(valuesID))));
    std::vector<uint32_t> made, replaced;
    uint32_t opens = 0;
    std::exception_ptr failure;
    auto giveBack = [&] {
        FBL_DropFailure([&] {
            while (copy->IsOpen()) copy->Close();
            if (copy->Exists()) copy->Delete();
        });
        for (uint32_t ref : made) {
            FBL_DropFailure([&] {
                blob->DeleteValue(ref);
            });
        }
    };
    try {
        std::unique_ptr<FBL_BitSet> live(mTable->GetAllRecords());
        if (copy->Exists()) copy->Delete();  // left by a switch cut off before
        copy->Create();
        copy->Open();
        {
            FBL_StFileOpener<FBL_EmbededFile> openValues(values);
            const uint32_t slots = static_cast<uint32_t>(values->GetLength() / 4);
            const bool swap = values->GetDataFile()->IsSwapped();
            FBL_Compressor* c = mDescriptor->mCompressor;
            for (uint32_t r = 1; r <= slots; ++r) {
                uint32_t ref = StoredReference(r);
                // Live records only: the slot of a deleted one names nothing.
                if (ref != 0 && live->Include(r)) {
                    std::vector<uint8_t> bytes;
                    {
                        FBL_StValueSaver<FBL_Compressor*> form(&mDescriptor->mCompressor, compress ? nullptr : c);
                        const uint32_t n = compress ? blob->ReadValueLength(ref) : CheckedUncompressedLength(ref);
                        bytes.resize(n);
                        if (n && compress) blob->ReadValue(bytes.data(), n, ref, 0);
                        if (n && !compress) ReadDecompressed(ref, bytes.data(), n);
                    }
                    const uint32_t n = static_cast<uint32_t>(bytes.size());
                    const uint32_t fresh = compress ? WriteCompressed(BytesOf(bytes), n) : blob->WriteValue(BytesOf(bytes), n, 0, 0);
                    made.push_back(fresh);
                    replaced.push_back(ref);
                    ref = fresh;
                }
                uint8_t slot[4];
                fbl::Store32(slot, ref, swap);
                copy->SetPosition(uint64_t{r - 1} * 4);
                copy->Write(slot, 4);
                ThreadYieldThrottled();
            }
            copy->Flush();
        }
        while (copy->IsOpen()) copy->Close();
        while (values->IsOpen()) {
            values->Close();
            ++opens;
        }
        SwapInCopy(copy.get(), values, valuesID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Given back outside the handler: the first error goes on.
        giveBack();
        for (; opens; --opens) values->Open();
        LoadRecord(mTable->GetCurrentRecord());
        std::rethrow_exception(failure);
    }
    delete values;
    mDescriptor->mValueFile = copy.release();
    if (switched) *switched = true;
    for (; opens; --opens) mDescriptor->mValueFile->Open();
    // The old chains are named by nothing now: a failure to free one leaves
    // blocks unused, and is reported once the rest are freed.
    for (uint32_t ref : replaced) {
        try {
            blob->DeleteValue(ref);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    LoadRecord(mTable->GetCurrentRecord());
    if (failure) std::rethrow_exception(failure);
}

std::vector<uint8_t> BF_BLOB::ReadAll() {
    if (FBL_Expression* item = mDescriptor ? mDescriptor->mMethod : nullptr) {
        // The length and then the bytes would compute a variable formula
        // twice: its text is both.
        const FBL_String text = item->GetText(mRecord);
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
        return std::vector<uint8_t>(bytes, bytes + text.Length());
    }
    std::vector<uint8_t> out(GetDataLength());
    if (out.empty()) return out;
    out.resize(ReadData(out.data(), static_cast<uint32_t>(out.size()), 0));
    return out;
}

void BF_BLOB::ImportFromFile(const FBL_FileSpec& spec) {
    // The platform reads the file (the Windows build's import of a plain
    // file is not built yet and raises).
    FBL_BLOBFile* file = GetBLOBFile();
    if (!file) return;
    FBL_StFileOpener<FBL_EmbededFile> open(file);
    uint32_t ref = file->ImportFile(spec, GetReference());
    if (!GetCompressor()) {
        ReplaceReference(ref);
    } else {
        // The import form is written raw; a compressed field keeps every
        // value as a stream, so the imported bytes are compressed anew.
        FBL_CleanUpOnFailure(
            [&] {
                uint32_t n = file->ReadValueLength(ref);
                std::vector<uint8_t> bytes(n);
                file->ReadValue(bytes.data(), n, ref, 0);
                uint32_t packed = WriteCompressed(bytes.data(), n);
                file->DeleteValue(ref);
                ref = 0;
                ReplaceReference(packed);
            },
            [&] {
                // The raw import is freed outside the handler: the first error
                // goes on, whatever the freeing raises.
                if (ref) {
                    FBL_DropFailure([&] {
                        file->DeleteValue(ref);
                    });
                }
            });
    }
    mIsNull = 0;
    mChanged = 1;
    mFreePending = 0;
}

void BF_BLOB::ExportToFile(const FBL_FileSpec& spec) {
    std::vector<uint8_t> bytes = ReadAll();
    const uint8_t* data = bytes.data();
    uint32_t n = static_cast<uint32_t>(bytes.size());
    uint32_t creator = FourCC("Odat"), type = FourCC("BINA");
    FBL_BLOBFile* blob = GetBLOBFile();
    bool swap = blob && blob->GetDataFile() && blob->GetDataFile()->IsSwapped();
    ImportHeader h = ReadImportHeader(data, n, swap);
    if (h.valid) {
        creator = h.creator;
        type = h.type;
        data += FBL_BLOBFile::kImportHeaderSize;
        n = h.dataLength;
    }
    FBL_PlatformFile out(spec);
    out.Create(creator, type);
    FBL_StFileOpener<FBL_PlatformFile> open(&out);
    constexpr uint32_t kPiece = 1u << 20;
    for (uint32_t done = 0; done < n;) {
        uint32_t k = std::min(kPiece, n - done);
        out.WriteRaw(data + done, done, k);
        done += k;
    }
    out.Flush();
}

namespace {

FBL_FileSpec SpecOfPath(const char* path) {
    FBL_FileSpec spec;
    int16_t err = PathToFileSpec(path, &spec);
    if (err != 0) throw xFBL_Exception(err);
    return spec;
}

} // namespace

void BF_BLOB::ImportFromPath(const char* path) { ImportFromFile(SpecOfPath(path)); }

void BF_BLOB::ExportToPath(const char* path) { ExportToFile(SpecOfPath(path)); }
