#include "core/FBL_EmbededFile.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_DataFileOwner.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/FBL_Guards.h"

namespace {

constexpr uint32_t kUnit = 1024;

uint64_t RoundUpToUnit(uint64_t v) { return (v + kUnit - 1) / kUnit * kUnit; }

} // namespace

// ---------------------------------------------------------------- entries

void FBL_FilesTableEntry::Load(const uint8_t* b, bool swap) {
    mFirstSegment = fbl::Load32(b, swap);
    mSegmentCount = fbl::Load32(b + 4, swap);
    mLength = fbl::Load64(b + 8, swap);
    // The id is stored in three parts, each swapped by itself.
    mID = (uint64_t{fbl::Load32(b + 16, swap)} << 32) | (uint64_t{fbl::Load16(b + 20, swap)} << 16) |
          uint64_t{fbl::Load16(b + 22, swap)};
}

void FBL_FilesTableEntry::Store(uint8_t* b, bool swap) const {
    fbl::Store32(b, mFirstSegment, swap);
    fbl::Store32(b + 4, mSegmentCount, swap);
    fbl::Store64(b + 8, mLength, swap);
    fbl::Store32(b + 16, static_cast<uint32_t>(mID >> 32), swap);
    fbl::Store16(b + 20, static_cast<uint16_t>(mID >> 16), swap);
    fbl::Store16(b + 22, static_cast<uint16_t>(mID), swap);
}

void FBL_FilesTableEntry::LoadOld(const uint8_t* b, bool swap) {
    mFirstSegment = fbl::Load32(b, swap);
    mSegmentCount = fbl::Load32(b + 4, swap);
    mLength = fbl::Load32(b + 8, swap);
    mID = (uint64_t{fbl::Load32(b + 12, swap)} << 32) | (uint64_t{fbl::Load16(b + 16, swap)} << 16) |
          uint64_t{fbl::Load16(b + 18, swap)};
}

void FBL_FilesTableEntry::StoreOld(uint8_t* b, bool swap) const {
    fbl::Store32(b, mFirstSegment, swap);
    fbl::Store32(b + 4, mSegmentCount, swap);
    fbl::Store32(b + 8, static_cast<uint32_t>(mLength), swap);
    fbl::Store32(b + 12, static_cast<uint32_t>(mID >> 32), swap);
    fbl::Store16(b + 16, static_cast<uint16_t>(mID >> 16), swap);
    fbl::Store16(b + 18, static_cast<uint16_t>(mID), swap);
}

// ---------------------------------------------------------------- life

FBL_EmbededFile::FBL_EmbededFile(FBL_DataFile* dataFile, uint64_t id) : mID(id), mDataFile(dataFile) {
    if (mDataFile) mDataFile->RegisterFile(this);
}

FBL_EmbededFile::~FBL_EmbededFile() {
    if (!mDataFile) return;
    if (mDataFile->IsOpen() && GetCachedBlockCount() > 0) {
        FBL_DropFailure([&] {
            FBL_File::Flush();
        });
    }
    mDataFile->UnregisterFile(this);
}

FBL_DataFile& FBL_EmbededFile::Data() const {
    if (!mDataFile) throw xFBL_Exception(fbl::kAssertionNull);
    return *mDataFile;
}

bool FBL_EmbededFile::IsReadOnly() const { return mDataFile ? mDataFile->IsReadOnly() : true; }

void FBL_EmbededFile::ForgetEntry() {
    mEntry = FBL_FilesTableEntry();
    mIndex = -1;
    mChain.clear();
}

bool FBL_EmbededFile::LookUp() {
    if (!mDataFile) return false;
    int32_t slot = -1;
    FBL_FilesTableEntry e;
    if (!mDataFile->GetFilesTable()->FindEntry(mID, &slot, &e) || slot <= 0) return false;
    if (e.mFirstSegment != mEntry.mFirstSegment) mChain.clear();
    mEntry = e;
    mIndex = slot;
    return true;
}

bool FBL_EmbededFile::Exists() {
    if (mIndex >= 0) return true;
    return LookUp();
}

void FBL_EmbededFile::Create() {
    if (Exists()) return;
    InitFields();
    mChain.clear();
    Data().CreateEmbeddedFile(this);
}

void FBL_EmbededFile::Open() {
    if (mOpenCount == 0) {
        bool found = false;
        if (mDataFile) {
            // The entry is taken from the table at every first open: another
            // object of the same file, or a moved segment, may have changed it.
            // A failing read is raised, not taken for a missing entry.
            FBL_FilesTableEntry e;
            if (mIndex > 0 && mDataFile->GetFilesTable()->ReadEntry(mIndex, &e) && e.mID == mID) {
                if (e.mFirstSegment != mEntry.mFirstSegment) mChain.clear();
                mEntry = e;
                found = true;
            }
            if (!found) {
                // Not found leaves the file unknown (index -1), so that
                // Exists answers false and Create makes the entry.
                ForgetEntry();
                found = LookUp();
            }
        }
        mPosition = 0;
        if (!found || mEntry.mFirstSegment == 0) {
            mLength = std::max<uint64_t>(mEntry.mLength, GetCachedDataEnd());
            return;
        }
        // Values read from the table are checked before they are trusted: a
        // length beyond what the chain holds would size reads, allocations
        // and the growth of the file.
        mDataFile->RequireSoundEntry(this);
        mLength = std::max<uint64_t>(mEntry.mLength, GetCachedDataEnd());
    }
    ++mOpenCount;
}

void FBL_EmbededFile::Close() {
    if (mOpenCount == 0) return;
    if (mOpenCount == 1) {
        if (GetFlushMode()) Flush();
        mPosition = 0;
    }
    --mOpenCount;
}

uint64_t FBL_EmbededFile::GetLength() {
    if (mOpenCount != 0) return mLength;
    uint64_t stored = 0;
    if (mDataFile) {
        FBL_FilesTableEmb* table = mDataFile->GetFilesTable();
        FBL_FilesTableEntry e;
        int32_t slot = -1;
        if (mIndex > 0 && table->ReadEntry(mIndex, &e) && e.mID == mID)
            stored = e.mLength;
        else if (table->FindEntry(mID, &slot, &e) && slot > 0)
            stored = e.mLength;
    }
    return std::max<uint64_t>(stored, GetCachedDataEnd());
}

void FBL_EmbededFile::Delete() {
    if (!mDataFile || mIndex == 0) return;
    if (!Exists() || mDataFile->IsReadOnly()) return;
    Open();
    try {
        mDataFile->DeleteEmbeddedFile(mEntry, mIndex);
    } catch (...) {
        Close();
        throw;
    }
    FBL_File::Delete();
    Close();
    ForgetEntry();
    InitFields();
}

// ---------------------------------------------------------------- bytes

void FBL_EmbededFile::FillWithZerosTo(uint64_t end) {
    static const uint8_t kZeros[kUnit] = {};
    uint64_t from = GetLength();
    while (from < end) {
        uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(end - from, kUnit - from % kUnit));
        SetPosition(from);
        FBL_File::Write(kZeros, k);
        from += k;
    }
}

uint32_t FBL_EmbededFile::Write(const void* buffer, uint32_t n) {
    if (n > 0 && GetEncryption() && !IsReadOnly()) {
        // A hole must reach the medium as enciphered zeros: raw zeros would
        // decipher to noise.
        uint64_t at = GetPosition();
        if (at > GetLength()) {
            FillWithZerosTo(at);
            SetPosition(at);
        }
    }
    return FBL_File::Write(buffer, n);
}

uint32_t FBL_EmbededFile::ReadRaw(void* buffer, uint64_t position, uint32_t n) {
    return Data().ReadEmbedded(this, buffer, position, n);
}

uint32_t FBL_EmbededFile::ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) {
    if (!IsOpen()) FBL_RaiseAssertion();
    uint64_t extent = mEntry.mLength;
    // An enciphered unit is read whole: the cache deciphers it and clears
    // what lies past the length.
    if (GetDecryption()) extent = RoundUpToUnit(extent);
    if (position >= extent) return 0;
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, extent - position));
    return Data().ReadEmbedded(this, buffer, position, k);
}

uint32_t FBL_EmbededFile::WriteSegments(const void* buffer, uint64_t position, uint32_t n) {
    // The length covers what is written: the cache writes an enciphered file
    // in whole units, so its length becomes a multiple of 1,024 there.
    uint64_t end = position + n;
    if (end > mLength) mLength = end;
    return Data().WriteEmbedded(this, buffer, position, n, end);
}

uint32_t FBL_EmbededFile::WriteRaw(const void* buffer, uint64_t position, uint32_t n) {
    uint32_t written = WriteSegments(buffer, position, n);
    Data().GetFilesTable()->Flush();
    return written;
}

void FBL_EmbededFile::SetLength(uint64_t length) {
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (!IsOpen()) FBL_RaiseAssertion();
    uint64_t old = mLength;
    if (length < old) {
        // Cut first: blocks past the new end must not be written back (and
        // lengthen the file again) while the segments are freed.
        mLength = length;
        DropBlocksBeyondEOF();
    }
    if (!GetEncryption()) {
        Data().SetEmbeddedLength(this, length, true);
        mLength = length;
    } else if (length > old) {
        // Zeros through the cache reach the medium enciphered; the length
        // becomes a whole unit when they are written back.
        FillWithZerosTo(length);
        mLength = length;
    } else {
        // An enciphered file keeps whole units: the last one is kept with
        // zeros behind the new end, and the length is its end.
        uint64_t padded = RoundUpToUnit(length);
        Data().SetEmbeddedLength(this, padded, true);
        mLength = length;
        FillWithZerosTo(padded);
        mLength = padded;
    }
}

void FBL_EmbededFile::DropBlocksBeyondEOF() {
    if (GetFirstBlock()) TheCache().TruncateFileBlocks(this, mLength);
}

// ---------------------------------------------------------------- id, ciphers, data file

void FBL_EmbededFile::ReadEntryOf(uint64_t storedID) {
    if (IsOpen() || !IsReadOnly() || storedID == 0) FBL_RaiseAssertion();
    mID = storedID;
    ForgetEntry();
    mCheckedFirst = 0;
    mCheckedLength = 0;
}

bool FBL_EmbededFile::ChangeID(uint64_t newID) {
    try {
        return RenameTo(newID);
    } catch (const xFBL_Exception&) {
        return false;
    }
}

bool FBL_EmbededFile::RenameTo(uint64_t newID) {
    if (!mDataFile || mIndex == 0 || newID == 0 || !Exists()) return false;
    if (newID == mID) return true;
    FBL_FilesTableEmb* table = mDataFile->GetFilesTable();
    int32_t slot = -1;
    FBL_FilesTableEntry other;
    if (table->FindEntry(newID, &slot, &other)) return false;
    uint64_t oldID = mID;
    uint32_t before = GetOpenCount();
    FBL_CleanUpOnFailure(
        [&] {
            Open();
            if (GetOpenCount() == before) return;  // the entry is gone
            FBL_StFileCloser<FBL_EmbededFile> closer(this);
            mID = newID;
            mEntry.mID = newID;
            FBL_CleanUpOnFailure(
                [&] {
                    table->WriteEntry(mIndex, mEntry);
                    table->Flush();
                },
                [&] {
                    // Memory and table keep the old id.
                    mID = oldID;
                    mEntry.mID = oldID;
                    FBL_DropFailure([&] { table->WriteEntry(mIndex, mEntry); });
                });
        },
        [&] {
            mID = oldID;
            mEntry.mID = oldID;
        });
    return mID == newID;
}

void FBL_EmbededFile::SetCipher(const FBL_EncryptionPtr& cipher, bool forDeciphering) {
    if (GetFirstBlock()) {
        FBL_File::Flush();
        TheCache().DropFileBlocks(this);
    }
    if (forDeciphering)
        SetCiphers(FBL_EncryptionPtr(GetEncryption()), cipher);
    else
        SetCiphers(cipher, FBL_EncryptionPtr(GetDecryption()));
}

void FBL_EmbededFile::Recrypt(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& newEncryption,
                              const FBL_EncryptionPtr& newDecryption) {
    FBL_EncryptionPtr decrypt = GetDecryption();
    if (decrypt) {
        if (!oldCipher || !decrypt->IsEqual(oldCipher)) return;
    } else if (oldCipher) {
        return;
    }
    if (GetLength() != 0) {
        // Refused before anything changes: a unit that cannot be written
        // must not be retried for ever.
        if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
        Open();
        FBL_StFileCloser<FBL_EmbededFile> closer(this);
        if (!IsOpen()) FBL_RaiseAssertion();
        FBL_File::Flush();
        if (GetFirstBlock()) TheCache().DropFileBlocks(this);
        uint64_t length = mLength;
        FBL_DataFile& data = Data();
        uint8_t unit[kUnit];
        for (uint64_t position = 0; position < length; position += kUnit) {
            // Whole units: the chain always holds the unit the length ends in.
            data.ReadEmbedded(this, unit, position, kUnit);
            if (decrypt) decrypt->CryptBuffer(unit, kUnit);
            if (length - position < kUnit) {
                uint32_t tail = static_cast<uint32_t>(length - position);
                std::memset(unit + tail, 0, kUnit - tail);
            }
            if (newEncryption) newEncryption->CryptBuffer(unit, kUnit);
            // Enciphered units are stored whole, the length at a unit's end;
            // a file that leaves its ciphers keeps its own length.
            uint64_t storedEnd = newEncryption ? position + kUnit : std::min(position + kUnit, length);
            uint32_t written = data.WriteEmbedded(this, unit, position, kUnit, storedEnd);
            if (written != kUnit) FBL_RaiseDamagedFile();
        }
        data.GetFilesTable()->Flush();
        mLength = std::max(mLength, mEntry.mLength);
    }
    SetCiphers(newEncryption, newDecryption);
}

void FBL_EmbededFile::CopyRecrypted(FBL_EmbededFile* copy, const FBL_EncryptionPtr& newEncryption,
                                    const FBL_EncryptionPtr& newDecryption, uint64_t plainLength) {
    if (!copy || copy == this || copy->mDataFile != mDataFile) FBL_RaiseAssertion();
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    copy->SetCiphers(newEncryption, newDecryption);
    copy->Create();
    Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(this);
    copy->Open();
    FBL_StFileCloser<FBL_EmbededFile> copyCloser(copy);
    uint64_t length = GetLength();
    if (!newEncryption && plainLength && plainLength < length) length = plainLength;
    SetPosition(0);
    copy->SetPosition(0);
    uint8_t unit[kUnit];
    for (uint64_t position = 0; position < length; position += kUnit) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kUnit, length - position));
        // Bytes of the chain past the stored length read as zeros.
        const uint32_t got = Read(unit, n);
        if (got < n) std::memset(unit + got, 0, n - got);
        if (copy->Write(unit, n) != n) FBL_RaiseDamagedFile();
    }
    copy->Flush();
    Data().GetFilesTable()->Flush();
}

void FBL_EmbededFile::Wipe() {
    if (!Exists()) return;
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    Open();
    FBL_StFileCloser<FBL_EmbededFile> closer(this);
    if (GetFirstBlock()) TheCache().DropFileBlocks(this);
    FBL_DataFile& data = Data();
    const uint64_t capacity = uint64_t{mEntry.mSegmentCount} * data.GetSegmentSize();
    const uint64_t stored = mEntry.mLength;
    uint8_t zeros[kUnit] = {};
    for (uint64_t position = 0; position < capacity; position += kUnit) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kUnit, capacity - position));
        // The stored length stays where it is.
        if (data.WriteEmbedded(this, zeros, position, n, std::min(stored, position + n)) != n) FBL_RaiseDamagedFile();
    }
}

void FBL_EmbededFile::AdoptRenamedEntry(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption) {
    if (IsOpen()) FBL_RaiseAssertion();
    // Whatever the cache holds of the old chain is not this file's any more.
    if (GetFirstBlock()) TheCache().DropFileBlocks(this);
    ForgetEntry();
    SetCiphers(encryption, decryption);
}

void FBL_EmbededFile::ReattachDataFile() {
    if (!mDataFile || !mDataFile->IsReadOnly()) return;
    FBL_DataFileOwner* owner = mDataFile->GetOwner();
    if (!owner) throw xFBL_Exception(fbl::kAssertionNull);
    FBL_DataFile* temporary = owner->CreateTempFile(true);
    if (!temporary) throw xFBL_Exception(fbl::kAssertionNull);
    if (temporary == mDataFile) return;
    // Blocks of a read-only file hold nothing to write back.
    InitFields();
    mDataFile->UnregisterFile(this);
    mDataFile = temporary;
    mDataFile->RegisterFile(this);
    ForgetEntry();
}
