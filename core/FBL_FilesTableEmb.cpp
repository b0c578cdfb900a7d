#include "core/FBL_FilesTableEmb.h"

#include <algorithm>

#include "core/FBL_Cache.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"

namespace {
constexpr uint32_t kUnit = 1024;
}

FBL_FilesTableEmb::FBL_FilesTableEmb(FBL_DataFile* dataFile) : FBL_EmbededFile(dataFile, kFilesTableID) {
    mEntry.mID = kFilesTableID;
    mIndex = 0;
    SetCache(GetSmallEngineCache());
    SetIOBlockSize(kUnit);
}

FBL_FilesTableEmb::~FBL_FilesTableEmb() {
    if (mDataFile && mDataFile->IsOpen() && mOpenCount > 0) {
        FBL_DropFailure([&] {
            Flush();
        });
    }
    if (GetFirstBlock()) TheCache().DropFileBlocks(this);
}

void FBL_FilesTableEmb::InitFields() {
    FBL_EmbededFile::InitFields();
    SetIOBlockSize(kUnit);
}

void FBL_FilesTableEmb::Attach(const FBL_FilesTableEntry& own, uint32_t entrySize) {
    if (GetFirstBlock()) TheCache().DropFileBlocks(this);
    InitFields();
    mEntry = own;
    // Slot 0 is the table's own whatever id it holds: a damaged one must
    // not let another slot of the table's id pass for the table.
    mEntry.mID = kFilesTableID;
    mIndex = 0;
    mEntrySize = entrySize;
    mOwnEntryChanged = 0;
    mHidden.clear();
    mChain.clear();
    mLength = own.mLength;
    mPosition = 0;
    mOpenCount = 1;
}

void FBL_FilesTableEmb::Detach() {
    InitFields();
    mEntry = FBL_FilesTableEntry();
    mEntry.mID = kFilesTableID;
    mIndex = 0;
    mEntrySize = FBL_FilesTableEntry::kSize;
    mOwnEntryChanged = 0;
    mHidden.clear();
    mChain.clear();
}

void FBL_FilesTableEmb::Open() {
    // Only the data file loads the table; the cache's opens around a write
    // back just count.
    if (mOpenCount > 0) ++mOpenCount;
}

void FBL_FilesTableEmb::Close() {
    if (mOpenCount > 1) --mOpenCount;
}

uint64_t FBL_FilesTableEmb::GetLength() { return mOpenCount ? mLength : GetCachedDataEnd(); }

uint32_t FBL_FilesTableEmb::WriteRaw(const void* buffer, uint64_t position, uint32_t n) {
    return WriteSegments(buffer, position, n);
}

void FBL_FilesTableEmb::Flush() {
    if (mFlushing) return;
    FBL_StValueSaver<uint8_t> flushing(&mFlushing, 1);
    for (;;) {
        FBL_File::Flush();
        if (!mOwnEntryChanged || mOpenCount == 0) return;
        mOwnEntryChanged = 0;
        uint8_t bytes[FBL_FilesTableEntry::kSize];
        mEntry.Store(bytes, Data().IsSwapped());
        SetPosition(0);
        FBL_File::Write(bytes, sizeof bytes);
    }
}

uint32_t FBL_FilesTableEmb::GetSlotCount() const { return static_cast<uint32_t>(mLength / mEntrySize); }

bool FBL_FilesTableEmb::IsHidden(int32_t slot) const {
    return std::binary_search(mHidden.begin(), mHidden.end(), slot);
}

void FBL_FilesTableEmb::Hide(int32_t slot) {
    auto at = std::lower_bound(mHidden.begin(), mHidden.end(), slot);
    if (at == mHidden.end() || *at != slot) mHidden.insert(at, slot);
}

bool FBL_FilesTableEmb::ReadEntry(int32_t slot, FBL_FilesTableEntry* entry) {
    *entry = FBL_FilesTableEntry();
    if (slot < 0 || static_cast<uint32_t>(slot) >= GetSlotCount() || IsHidden(slot)) return false;
    // The table's own entry is current in memory; slot 0 on disk follows it
    // at the next flush.
    if (slot == 0) {
        *entry = mEntry;
        return true;
    }
    uint8_t bytes[FBL_FilesTableEntry::kSize];
    SetPosition(uint64_t{static_cast<uint32_t>(slot)} * mEntrySize);
    FBL_File::Read(bytes, mEntrySize);
    if (mEntrySize == FBL_FilesTableEntry::kOldSize)
        entry->LoadOld(bytes, Data().IsSwapped());
    else
        entry->Load(bytes, Data().IsSwapped());
    return true;
}

void FBL_FilesTableEmb::WriteEntry(int32_t slot, const FBL_FilesTableEntry& entry) {
    if (slot < 0 || mEntrySize != FBL_FilesTableEntry::kSize) FBL_RaiseAssertion();
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (slot == 0) {
        // The table's own entry is the one it keeps in memory.
        MarkOwnEntryChanged();
        return;
    }
    uint64_t end = (uint64_t{static_cast<uint32_t>(slot)} + 1) * FBL_FilesTableEntry::kSize;
    if (end > mEntry.mLength) {
        // A new slot: its segments come now, so that writing the table's
        // blocks back later never lengthens its chain.
        Data().SetEmbeddedLength(this, end, false);
    }
    if (mLength < end) mLength = end;
    uint8_t bytes[FBL_FilesTableEntry::kSize];
    entry.Store(bytes, Data().IsSwapped());
    SetPosition(uint64_t{static_cast<uint32_t>(slot)} * FBL_FilesTableEntry::kSize);
    FBL_File::Write(bytes, sizeof bytes);
}

bool FBL_FilesTableEmb::FindEntry(uint64_t id, int32_t* slot, FBL_FilesTableEntry* entry) {
    *slot = -1;
    *entry = FBL_FilesTableEntry();
    if (id == 0) return false;
    // A failed read is raised: answering "no such file" would let a caller
    // make a second entry of the id, or take a file for missing.
    uint32_t expected = Data().GetHeader().mFileCount;
    uint32_t seen = 0;
    uint32_t slots = GetSlotCount();
    for (uint32_t s = 0; s < slots && seen < expected; ++s) {
        FBL_FilesTableEntry e;
        if (!ReadEntry(static_cast<int32_t>(s), &e) || e.mID == 0) continue;
        ++seen;
        if (e.mID == id) {
            *slot = static_cast<int32_t>(s);
            *entry = e;
            return true;
        }
    }
    return false;
}

int32_t FBL_FilesTableEmb::FindFreeEntry() {
    uint32_t slots = GetSlotCount();
    for (uint32_t s = 1; s < slots; ++s) {
        FBL_FilesTableEntry e;
        if (!IsHidden(static_cast<int32_t>(s)) && ReadEntry(static_cast<int32_t>(s), &e) && e.mID == 0)
            return static_cast<int32_t>(s);
    }
    return static_cast<int32_t>(slots);
}
