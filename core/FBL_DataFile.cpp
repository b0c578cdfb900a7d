#include "core/FBL_DataFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_Cache.h"
#include "core/FBL_DataFileOwner.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Guards.h"
#include "core/FBL_FileTypes.h"
#include "core/FBL_FilesTableEmb.h"
#include "core/platform/FBL_Platform.h"

namespace {

constexpr uint32_t kUnit = 1024;
// The largest segment, in zeros: reused segments and holes are cleared from it.
const uint8_t kZeros[FBL_DataFile::kMaxSegmentSize] = {};

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// A walked chain runs round in no circle inside its count (a walk stops only
// once it is longer than the file): its segments would be read and written
// twice over. Nor does it name a segment past the file's end (the map may
// describe more): its bytes are not there.
void RequireChainInFile(const std::vector<uint32_t>& chain, uint32_t segments) {
    std::vector<uint32_t> sorted(chain);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) FBL_RaiseDamagedFile();
    if (!sorted.empty() && sorted.back() > segments) FBL_RaiseDamagedFile();
}

} // namespace

// ---------------------------------------------------------------- header

void FBL_DataFileHeader::Load(const uint8_t* b, bool swap) {
    mZero = b[0];
    mByteOrder = b[1];
    mTableMark = fbl::Load16(b + 2, swap);
    mVersion = fbl::Load32(b + 4, swap);
    mSegmentSize = fbl::Load32(b + 8, swap);
    mMapSegments = fbl::Load32(b + 12, swap);
    mFileCount = fbl::Load32(b + 16, swap);
    mTableSegment = fbl::Load32(b + 20, swap);
    mCreatorValue = fbl::Load32(b + 24, swap);
    mWord28 = fbl::Load32(b + 28, swap);
    mWord32 = fbl::Load32(b + 32, swap);
    mOpenFlag = fbl::Load32(b + 36, swap);
    mWord40 = fbl::Load32(b + 40, swap);
}

void FBL_DataFileHeader::Store(uint8_t* b, bool swap) const {
    b[0] = mZero;
    b[1] = mByteOrder;
    fbl::Store16(b + 2, mTableMark, swap);
    fbl::Store32(b + 4, mVersion, swap);
    fbl::Store32(b + 8, mSegmentSize, swap);
    fbl::Store32(b + 12, mMapSegments, swap);
    fbl::Store32(b + 16, mFileCount, swap);
    fbl::Store32(b + 20, mTableSegment, swap);
    fbl::Store32(b + 24, mCreatorValue, swap);
    fbl::Store32(b + 28, mWord28, swap);
    fbl::Store32(b + 32, mWord32, swap);
    fbl::Store32(b + 36, mOpenFlag, swap);
    fbl::Store32(b + 40, mWord40, swap);
}

// ---------------------------------------------------------------- life

FBL_DataFile::FBL_DataFile(const FBL_FileSpec& spec, FBL_DataFileOwner* owner)
    : FBL_PlatformFile(spec), mOpenFiles(20, false), mOwner(owner) {
    SetCache(GetSmallEngineCache());
    // Blocks of one unit never reach past the map into segment data, which
    // moves raw.
    SetIOBlockSize(kUnit);
    mFilesTable = new FBL_FilesTableEmb(this);
}

FBL_DataFile::~FBL_DataFile() {
    FBL_DropFailure([&] {
        while (IsOpen()) Close();
    });
    // Files still registered outlive this one: they must not reach it again.
    for (uint32_t i = mOpenFiles.GetCount(); i >= 1; --i) {
        FBL_EmbededFile* f = mOpenFiles[i];
        if (f != mFilesTable) {
            f->mDataFile = nullptr;
            mOpenFiles.RemoveAt(i, true);
        }
    }
    mFilesTable->Detach();
    delete mFilesTable;
    mFilesTable = nullptr;
}

void FBL_DataFile::InitFields() {
    FBL_PlatformFile::InitFields();
    SetIOBlockSize(kUnit);
}

void FBL_DataFile::RegisterFile(FBL_EmbededFile* file) {
    if (file && !mOpenFiles.Find(file)) mOpenFiles.Append(file);
}

void FBL_DataFile::UnregisterFile(FBL_EmbededFile* file) {
    uint32_t i = mOpenFiles.Find(file);
    if (i) mOpenFiles.RemoveAt(i, true);
}

// ---------------------------------------------------------------- cached structures

void FBL_DataFile::CachedRead(uint64_t position, void* buffer, uint32_t n) {
    SetPosition(position);
    FBL_File::Read(buffer, n);
}

void FBL_DataFile::CachedWrite(uint64_t position, const void* buffer, uint32_t n) {
    SetPosition(position);
    FBL_File::Write(buffer, n);
}

void FBL_DataFile::WriteHeader() {
    uint8_t bytes[FBL_DataFileHeader::kSize];
    mHeader.Store(bytes, mSwap != 0);
    CachedWrite(0, bytes, sizeof bytes);
}

void FBL_DataFile::WriteOpenFlag(uint32_t value) {
    mHeader.mOpenFlag = value;
    WriteHeader();
    // To the medium at once: the flag tells the next open whether this one
    // ended properly.
    FBL_PlatformFile::Flush();
}

void FBL_DataFile::FlushStructures() {
    // The segment map goes to disk before the files table: an entry never
    // counts segments that its chain on disk does not link yet (a write cut
    // off in between leaves at worst a segment that no file names). Writing
    // the table can dirty the map again (a growing table), hence the last
    // write-back.
    FBL_File::Flush();
    if (mOpenCount > 0) mFilesTable->Flush();
    FBL_File::Flush();
}

void FBL_DataFile::Flush() {
    if (mOpenCount > 0) mFilesTable->Flush();
    FBL_PlatformFile::Flush();
}

void FBL_DataFile::WriteBack() {
    if (mOpenCount > 0) mFilesTable->Flush();
    FBL_File::Flush();
}

void FBL_DataFile::RequireOpen(const FBL_EmbededFile* file) const {
    if (mOpenCount == 0) FBL_RaiseAssertion();
    if (file && (file->mDataFile != this || !file->IsOpen())) FBL_RaiseAssertion();
}

void FBL_DataFile::RequireWritable() const {
    if (IsReadOnly()) throw xFBL_Exception(kFBL_NoWritePermission);
    if (mGrowthCut) FBL_RaiseDamagedFile();
}

uint32_t FBL_DataFile::GetSegmentCount() {
    uint32_t s = mHeader.mSegmentSize;
    uint64_t length = GetLength();
    if (s == 0 || length < kHeaderArea) return 0;
    uint64_t n = (length - kHeaderArea) / s;
    if (n >= kEndOfChain) FBL_RaiseDamagedFile();
    return static_cast<uint32_t>(n);
}

uint64_t FBL_DataFile::GetMapCapacity() const {
    uint64_t capacity = uint64_t{mHeader.mMapSegments} * mHeader.mSegmentSize / 4;
    // Segment numbers are 32-bit and 0xFFFFFFFF ends a chain.
    return std::min<uint64_t>(capacity, kEndOfChain - 1);
}

void FBL_DataFile::CheckMapIndex(uint32_t segment) const {
    if (segment == 0 || segment > GetMapCapacity()) FBL_RaiseDamagedFile();
}

uint64_t FBL_DataFile::SegmentOffset(uint32_t segment) {
    uint32_t count = GetSegmentCount();
    if (segment == 0 || count == 0 || segment > count) FBL_RaiseDamagedFile();
    return kHeaderArea + uint64_t{segment - 1} * mHeader.mSegmentSize;
}

uint32_t FBL_DataFile::ReadMapWord(uint32_t segment) {
    CheckMapIndex(segment);
    uint8_t bytes[4];
    CachedRead(kHeaderArea + uint64_t{segment - 1} * 4, bytes, 4);
    return fbl::Load32(bytes, mSwap != 0);
}

void FBL_DataFile::WriteMapWord(uint32_t segment, uint32_t word) {
    CheckMapIndex(segment);
    RequireWritable();
    uint8_t bytes[4];
    fbl::Store32(bytes, word, mSwap != 0);
    CachedWrite(kHeaderArea + uint64_t{segment - 1} * 4, bytes, 4);
    // In a damaged map a changed word may change what two chains share or
    // what is named free: found again when next asked. (A sound map has
    // neither, and a change keeps it so.)
    if (!mShared.empty() || !mNamedFree.empty()) ForgetMapReferences();
}

// ---------------------------------------------------------------- create

void FBL_DataFile::Create(uint32_t fileType, uint32_t segmentSize, uint8_t creatorValue, uint8_t byteOrder) {
    if (IsOpen()) FBL_RaiseAssertion();
    FBL_PlatformFile::Create(FBL_GetCreatorCode(), fileType);
    Initialise(segmentSize, creatorValue, byteOrder);
}

void FBL_DataFile::CreateExclusive(uint32_t fileType, uint32_t segmentSize, uint8_t creatorValue,
                                   uint8_t byteOrder) {
    if (IsOpen()) FBL_RaiseAssertion();
    InitFields();
    // Fails with kFBL_DuplicateFileName when anything stands under the name.
    FBL_PlatformFile::CreateNew(FBL_GetCreatorCode(), fileType);
    Initialise(segmentSize, creatorValue, byteOrder);
}

void FBL_DataFile::Initialise(uint32_t requested, uint8_t creatorValue, uint8_t byteOrder) {
    uint32_t s = requested - requested % kUnit;
    s = std::clamp(s, kMinSegmentSize, kMaxSegmentSize);
    if (byteOrder != fbl::kBigEndianMark && byteOrder != fbl::kLittleEndianMark) byteOrder = fbl::kHostByteOrder;

    FBL_PlatformFile::Open();
    try {
        mHeader = FBL_DataFileHeader();
        mHeader.mByteOrder = byteOrder;
        mHeader.mTableMark = kCreatedTableMark;
        mHeader.mVersion = kCreatedVersion;
        mHeader.mSegmentSize = s;
        mHeader.mMapSegments = 1;
        mHeader.mFileCount = 1;
        mHeader.mTableSegment = 2;
        mHeader.mCreatorValue = creatorValue;
        mSwap = fbl::NeedsSwap(byteOrder) ? 1 : 0;
        mWasOpen = 0;
        mFreeHint = 0;
        ForgetMapReferences();

        // Header area, the map segment and the files table's segment, all zeros.
        // The header goes last: until it is written the file has no byte
        // order and no open takes it for a data file (a creation cut short
        // by the end of the process leaves no file that seems sound).
        FBL_PlatformFile::SetLength(kHeaderArea + 2 * uint64_t{s});
        WriteMapWord(1, 1);
        WriteMapWord(2, kEndOfChain);
        FBL_FilesTableEntry own;
        own.mFirstSegment = 2;
        own.mSegmentCount = 1;
        own.mLength = FBL_FilesTableEntry::kSize;
        own.mID = FBL_EmbededFile::kFilesTableID;
        uint8_t bytes[FBL_FilesTableEntry::kSize];
        own.Store(bytes, mSwap != 0);
        FBL_PlatformFile::WriteRaw(bytes, SegmentOffset(2), sizeof bytes);
        FBL_File::Flush();
        WriteHeader();
        FBL_PlatformFile::Flush();
        TheCache().DropFileBlocks(this);
    } catch (...) {
        CloseAfterFailure();
        throw;
    }
    FBL_PlatformFile::Close();
    mHeader = FBL_DataFileHeader();
}

// ---------------------------------------------------------------- open and close

void FBL_DataFile::Open() {
    if (mOpenCount > 0) {
        ++mOpenCount;
        return;
    }
    FirstOpen();
}

void FBL_DataFile::FirstOpen() {
    FBL_PlatformFile::Open();
    bool markedOpen = false;
    FBL_CleanUpOnFailure(
        [&] {
            if (GetLength() < kHeaderArea) FBL_RaiseDamagedFile();
            uint8_t bytes[FBL_DataFileHeader::kSize];
            CachedRead(0, bytes, sizeof bytes);
            if (bytes[1] != fbl::kBigEndianMark && bytes[1] != fbl::kLittleEndianMark) FBL_RaiseDamagedFile();
            bool swap = fbl::NeedsSwap(bytes[1]);
            FBL_DataFileHeader h;
            h.Load(bytes, swap);
            // Checked before anything is written: a newer file is not touched.
            if (h.GetFormat() > kFormat) throw xFBL_CantOpenNewVersion(fbl::kCantOpenNewVersion);
            uint32_t s = h.mSegmentSize;
            if (s < kMinSegmentSize || s > kMaxSegmentSize || s % kUnit != 0 || h.mMapSegments == 0 || h.mFileCount == 0)
                FBL_RaiseDamagedFile();
            mHeader = h;
            mSwap = swap ? 1 : 0;
            mFreeHint = 0;
            mGrowthCut = 0;
            ForgetMapReferences();
            uint32_t segments = GetSegmentCount();
            // Segments past what the map describes (a lengthening cut short)
            // are free: they are given out or cut off later.
            if (segments <= h.mMapSegments || h.mTableSegment <= h.mMapSegments || h.mTableSegment > segments ||
                h.mTableSegment > GetMapCapacity())
                FBL_RaiseDamagedFile();

            mWasOpen = h.mOpenFlag != 0 ? 1 : 0;
            if (!mWasOpen) {
                mHeader.mOpenFlag = 1;
                if (!IsReadOnly()) {
                    WriteOpenFlag(1);
                    markedOpen = true;
                }
            }
            // An old format whose table mark says converted was converted by an
            // earlier open (the database raises the format number later): its
            // table already has the new slots and must not be converted again.
            if (h.GetFormat() > kLastOldTableFormat || h.mTableMark == kConvertedTableMark)
                LoadFilesTable();
            else
                ConvertOldFilesTable();
            CountFiles();
            if (mWasOpen) Recover();
            // Space that a change cut short left taken (by the end of the
            // process, or by a failure the session went on after) is given
            // back, so that no segment in use lies outside every chain.
            if (!IsReadOnly()) FreeUnreachedSegments();
        },
        [&] {
            mFilesTable->Detach();
            // Only a mark this open made is taken back: a file found open
            // keeps its mark until a recovery succeeds.
            if (markedOpen) FBL_DropFailure([this] { WriteOpenFlag(0); });
            CloseAfterFailure();
        });
}

// Leaves a file whose create or open failed closed, with none of its blocks
// cached; a failure here would hide the first one, which the caller rethrows.
void FBL_DataFile::CloseAfterFailure() {
    FBL_DropFailure([&] {
        if (GetFirstBlock()) TheCache().DropFileBlocks(this);
        FBL_PlatformFile::Close();
    });
}

// The files table's own entry, as read from its first slot, must start at
// the header's table segment, hold at least one slot of minLength bytes and
// fit its segments; anything else is a damaged file.
void FBL_DataFile::RequireSoundTableEntry(const FBL_FilesTableEntry& own, uint32_t minLength) {
    if (own.mFirstSegment != mHeader.mTableSegment || own.mSegmentCount == 0 ||
        own.mSegmentCount > GetSegmentCount() || own.mLength < minLength ||
        own.mLength > uint64_t{own.mSegmentCount} * mHeader.mSegmentSize)
        FBL_RaiseDamagedFile();
}

void FBL_DataFile::RequireSoundStructures(uint32_t tableSegments) {
    // Segments that the map calls free are given out: neither a map segment
    // nor the files table's last segment may be one (each map segment's word
    // is its own number).
    for (uint32_t n = 1; n <= mHeader.mMapSegments; ++n)
        if (ReadMapWord(n) != n) FBL_RaiseDamagedFile();
    uint32_t last = 0;
    try {
        last = GetNthSegment(mFilesTable, tableSegments);
    } catch (const xFBL_Exception& error) {
        if (error.GetCode() == fbl::kAssertionFail) FBL_RaiseDamagedFile();
        throw;
    }
    if (ReadMapWord(last) == 0) FBL_RaiseDamagedFile();
    RequireChainInFile(mFilesTable->mChain, GetSegmentCount());
}

void FBL_DataFile::LoadFilesTable() {
    uint8_t bytes[FBL_FilesTableEntry::kSize];
    FBL_PlatformFile::ReadRaw(bytes, SegmentOffset(mHeader.mTableSegment), sizeof bytes);
    FBL_FilesTableEntry own;
    own.Load(bytes, mSwap != 0);
    RequireSoundTableEntry(own, FBL_FilesTableEntry::kSize);
    mFilesTable->Attach(own, FBL_FilesTableEntry::kSize);
    // A map growth cut short by the end of the process is completed before
    // the map is checked.
    CompleteCutGrowth();
    // The table's whole chain is known from now on, so that writing its
    // blocks back never has to read the map.
    RequireSoundStructures(own.mSegmentCount);
}

void FBL_DataFile::ConvertOldFilesTable() {
    uint8_t bytes[FBL_FilesTableEntry::kOldSize];
    FBL_PlatformFile::ReadRaw(bytes, SegmentOffset(mHeader.mTableSegment), sizeof bytes);
    FBL_FilesTableEntry own;
    own.LoadOld(bytes, mSwap != 0);
    RequireSoundTableEntry(own, FBL_FilesTableEntry::kOldSize);
    mFilesTable->Attach(own, FBL_FilesTableEntry::kOldSize);
    RequireSoundStructures(own.mSegmentCount);
    // A read-only file keeps its old slots, which the table reads as they
    // are: nothing in memory then differs from the disk.
    if (IsReadOnly()) return;

    uint32_t count = static_cast<uint32_t>(own.mLength / FBL_FilesTableEntry::kOldSize);
    std::vector<FBL_FilesTableEntry> entries(count);
    for (uint32_t i = 1; i < count; ++i) mFilesTable->ReadEntry(static_cast<int32_t>(i), &entries[i]);
    mFilesTable->mEntrySize = FBL_FilesTableEntry::kSize;
    mFilesTable->SetLength(uint64_t{count} * FBL_FilesTableEntry::kSize);
    for (uint32_t i = 1; i < count; ++i) mFilesTable->WriteEntry(static_cast<int32_t>(i), entries[i]);
    mFilesTable->MarkOwnEntryChanged();
    mFilesTable->Flush();
    mHeader.mTableMark = kConvertedTableMark;
    WriteHeader();
    FBL_PlatformFile::Flush();
}

void FBL_DataFile::CountFiles() {
    // The header's count bounds every search of the table: a count below
    // the slots in use (damage, or a change cut short) would hide files, and
    // their slots could be handed out again. The table is what holds them.
    uint32_t used = 0;
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 0; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0) ++used;
    }
    if (used == mHeader.mFileCount) return;
    mHeader.mFileCount = used;
    if (!IsReadOnly()) WriteHeader();
}

void FBL_DataFile::Recover() {
    // The temporary files of the session that did not end are removed; on a
    // read-only file they are only hidden.
    uint32_t expected = mHeader.mFileCount;
    uint32_t seen = 0;
    for (uint32_t slot = 0; seen < expected && slot < mFilesTable->GetSlotCount(); ++slot) {
        FBL_FilesTableEntry e;
        if (!mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) || e.mID == 0) continue;
        ++seen;
        if (slot == 0 || (e.mID & FBL_EmbededFile::kTemporaryBit) == 0) continue;
        if (IsReadOnly()) {
            mFilesTable->Hide(static_cast<int32_t>(slot));
            if (mHeader.mFileCount > 1) --mHeader.mFileCount;
        } else {
            // One whose chain is damaged stays as it is (nothing of it
            // changed): the data file still opens.
            try {
                DeleteEmbeddedFile(e, static_cast<int32_t>(slot));
            } catch (const xFBL_DataFileError&) {
            }
        }
    }
}

void FBL_DataFile::FreeUnreachedSegments() {
    uint64_t capacity = GetMapCapacity();
    uint32_t mapSegments = mHeader.mMapSegments;
    std::vector<uint32_t> map = ReadWholeMap();
    std::vector<uint8_t> reached(map.size(), 0);
    std::vector<uint32_t> lasts;
    std::vector<FBL_FilesTableEntry> entries(1, mFilesTable->mEntry);
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0) entries.push_back(e);
    }
    uint32_t segments = GetSegmentCount();
    for (const FBL_FilesTableEntry& e : entries) {
        uint32_t segment = e.mFirstSegment;
        uint32_t count = e.mSegmentCount;
        if (count == 0 || count > segments || e.mLength > uint64_t{count} * mHeader.mSegmentSize) return;
        for (uint32_t k = 1;; ++k) {
            // A damaged chain (or two that share a segment) is left to the
            // checks that report it: nothing is freed on a guess.
            if (segment <= mapSegments || segment > capacity || map[segment] == 0 || reached[segment]) return;
            reached[segment] = 1;
            if (k == count) break;
            segment = map[segment];
            if (segment == kEndOfChain) return;
        }
        lasts.push_back(segment);
    }
    bool changed = false;
    for (uint64_t n = uint64_t{mapSegments} + 1; n < map.size(); ++n)
        if (map[static_cast<size_t>(n)] != 0 && !reached[static_cast<size_t>(n)]) {
            WriteMapWord(static_cast<uint32_t>(n), 0);
            changed = true;
        }
    // A chain whose link past its count named a segment just freed ends at
    // its count.
    for (uint32_t last : lasts) {
        uint32_t next = map[last];
        if (next != kEndOfChain && (next == 0 || next > capacity || !reached[next])) {
            WriteMapWord(last, kEndOfChain);
            changed = true;
        }
    }
    if (changed) {
        ForgetMapReferences();
        mFreeHint = 0;
        FBL_File::Flush();
    }
    // Free segments at the end, and those past what the map describes (a
    // lengthening cut short), are cut off.
    TruncateFreeTail();
}

void FBL_DataFile::Close() {
    if (mOpenCount == 0) return;
    if (mOpenCount > 1) {
        --mOpenCount;
        return;
    }
    // Everything that still has to reach the segments goes now, while they
    // can be reached.
    for (uint32_t i = 1; i <= mOpenFiles.GetCount(); ++i) {
        FBL_EmbededFile* f = mOpenFiles[i];
        if (f != mFilesTable && f->GetCachedBlockCount() > 0) f->Flush();
    }
    FlushStructures();
    if (IsReadOnly())
        mHeader.mOpenFlag = 0;
    else
        WriteOpenFlag(0);
    mFilesTable->Detach();
    if (GetFirstBlock()) TheCache().DropFileBlocks(this);
    FBL_PlatformFile::Close();
}

// ---------------------------------------------------------------- segments

uint32_t FBL_DataFile::FindMapEntry(uint32_t value, uint32_t start) {
    uint64_t capacity = GetMapCapacity();
    if (start == 0) start = 1;
    uint8_t words[kUnit];
    bool swap = mSwap != 0;
    for (uint64_t n = start; n <= capacity;) {
        uint64_t position = kHeaderArea + (n - 1) * 4;
        // The words up to the end of this unit: one cached block.
        uint64_t inUnit = (kUnit - position % kUnit) / 4;
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(inUnit, capacity - n + 1));
        CachedRead(position, words, count * 4);
        for (uint32_t i = 0; i < count; ++i)
            if (fbl::Load32(words + 4 * i, swap) == value) return static_cast<uint32_t>(n + i);
        n += count;
    }
    return 0;
}

void FBL_DataFile::ForgetMapReferences() {
    mNamedFree.clear();
    mShared.clear();
    mReferencesKnown = 0;
}

std::vector<uint32_t> FBL_DataFile::ReadWholeMap() {
    uint64_t capacity = GetMapCapacity();
    std::vector<uint32_t> map(static_cast<size_t>(capacity) + 1, 0);
    // In large reads, not a unit at a time: the cache copies the map's
    // blocks it holds and reads long stretches it does not hold straight
    // from the medium, so that a map larger than the small cache neither
    // costs a read per unit nor pushes the header and the files table out.
    constexpr uint32_t kWordsPerRead = 16384;
    std::vector<uint8_t> words(static_cast<size_t>(std::min<uint64_t>(capacity, kWordsPerRead)) * 4);
    bool swap = mSwap != 0;
    for (uint64_t n = 1; n <= capacity;) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kWordsPerRead, capacity - n + 1));
        CachedRead(kHeaderArea + (n - 1) * 4, words.data(), count * 4);
        for (uint32_t i = 0; i < count; ++i) map[static_cast<size_t>(n + i)] = fbl::Load32(words.data() + 4 * i, swap);
        n += count;
    }
    return map;
}

void FBL_DataFile::CountMapReferences() {
    if (mReferencesKnown) return;
    uint64_t capacity = GetMapCapacity();
    std::vector<uint32_t> map = ReadWholeMap();
    auto isFree = [&](uint32_t w) { return w > capacity || map[w] == 0; };
    // A free segment (or one past the map, free once it grows) that a word
    // or an entry's first segment names.
    std::vector<uint32_t> named;
    for (uint64_t n = 1; n <= capacity; ++n) {
        uint32_t w = map[static_cast<size_t>(n)];
        if (w != 0 && w != kEndOfChain && isFree(w)) named.push_back(w);
    }
    std::vector<FBL_FilesTableEntry> entries(1, mFilesTable->mEntry);
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0) entries.push_back(e);
    }
    for (const FBL_FilesTableEntry& e : entries)
        if (e.mFirstSegment != 0 && e.mFirstSegment != kEndOfChain && isFree(e.mFirstSegment))
            named.push_back(e.mFirstSegment);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // Every entry's chain, as far as its count and its sound links go: the
    // first segment a walk finds taken by an earlier one is in both chains
    // (and from there on the two run the same way), so each segment is
    // walked once.
    std::vector<bool> walked(static_cast<size_t>(capacity) + 1, false);
    std::vector<uint32_t> shared;
    for (const FBL_FilesTableEntry& e : entries) {
        uint32_t segment = e.mFirstSegment;
        for (uint32_t k = 0; k < e.mSegmentCount; ++k) {
            if (segment <= mHeader.mMapSegments || segment == kEndOfChain || isFree(segment)) break;
            if (walked[segment]) {
                shared.push_back(segment);
                break;
            }
            walked[segment] = true;
            segment = map[segment];
        }
    }
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    mNamedFree = std::move(named);
    mShared = std::move(shared);
    mReferencesKnown = 1;
}

bool FBL_DataFile::IsNamedFreeSegment(uint32_t segment) {
    CountMapReferences();
    return std::binary_search(mNamedFree.begin(), mNamedFree.end(), segment);
}

uint32_t FBL_DataFile::FindGivableSegment(uint32_t start) {
    uint32_t n = FindMapEntry(0, start);
    while (n != 0 && IsNamedFreeSegment(n)) n = n < kEndOfChain - 1 ? FindMapEntry(0, n + 1) : 0;
    return n;
}

uint32_t FBL_DataFile::FindFreeSegment() {
    uint32_t segments = GetSegmentCount();
    uint32_t start = mFreeHint ? mFreeHint : 1;
    if (start > segments + 1) start = segments + 1;
    uint32_t n = FindGivableSegment(start);
    // The hint only speeds the search up: before the map is called full,
    // the segments before it are looked at too.
    if (n == 0 && start > 1) n = FindGivableSegment(1);
    if (n) mFreeHint = n;
    return n;
}

void FBL_DataFile::ZeroChainTail(FBL_EmbededFile* file, uint64_t end) {
    // From the stored length up to end, inside the segments the chain already
    // has: those bytes may hold old data and must read as zeros from now on.
    const FBL_FilesTableEntry& e = file->mEntry;
    uint32_t s = mHeader.mSegmentSize;
    uint64_t zeroEnd = std::min<uint64_t>(end, uint64_t{e.mSegmentCount} * s);
    for (uint64_t p = e.mLength; p < zeroEnd;) {
        uint32_t segment = GetNthSegment(file, static_cast<uint32_t>(p / s) + 1);
        uint32_t from = static_cast<uint32_t>(p % s);
        uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(s, zeroEnd - (p - from)));
        ZeroSegmentRange(segment, from, to);
        p += to - from;
    }
}

void FBL_DataFile::ZeroSegmentRange(uint32_t segment, uint32_t from, uint32_t to) {
    uint64_t base = SegmentOffset(segment);
    while (from < to) {
        uint32_t k = std::min<uint32_t>(to - from, sizeof kZeros);
        FBL_PlatformFile::WriteRaw(kZeros, base + from, k);
        from += k;
    }
}

void FBL_DataFile::ExtendToSegment(uint32_t segment, bool zeroFill) {
    uint64_t s = mHeader.mSegmentSize;
    uint64_t end = kHeaderArea + uint64_t{segment} * s;
    uint64_t length = GetLength();
    if (length >= end) return;
    // Bytes of a partial segment at the end (a lengthening cut short) are
    // not left in a segment that is given out.
    uint64_t wholeEnd = kHeaderArea + uint64_t{GetSegmentCount()} * s;
    uint64_t from = zeroFill ? wholeEnd : length;
    if (!zeroFill && length > wholeEnd) {
        for (uint64_t p = wholeEnd; p < length;) {
            uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(length - p, sizeof kZeros));
            FBL_PlatformFile::WriteRaw(kZeros, p, k);
            p += k;
        }
    }
    if (zeroFill) {
        // The size first, so that the zeros go within it (one size change
        // rather than one per piece written past the end).
        FBL_PlatformFile::SetLength(end);
        for (uint64_t p = from; p < end;) {
            uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(end - p, sizeof kZeros));
            FBL_PlatformFile::WriteRaw(kZeros, p, k);
            p += k;
        }
    } else {
        FBL_PlatformFile::SetLength(end);
    }
}

uint32_t FBL_DataFile::AllocateSegment(bool zeroFill) {
    uint32_t n = FindFreeSegment();
    if (n == 0) {
        GrowMap();
        uint64_t firstNew = uint64_t{mHeader.mMapSegments - 1} * mHeader.mSegmentSize / 4 + 1;
        n = FindGivableSegment(static_cast<uint32_t>(std::min<uint64_t>(firstNew, kEndOfChain - 1)));
        if (n == 0) FBL_RaiseDamagedFile();
    }
    if (n == mFreshFrom && n < mFreshEnd) {
        // Added at the end for this allocation: zeros already.
        ++mFreshFrom;
        mFreeHint = n + 1;
        return n;
    }
    if (n <= GetSegmentCount())
        // A reused segment still holds the bytes of the file it belonged to.
        ZeroSegmentRange(n, 0, mHeader.mSegmentSize);
    else
        ExtendToSegment(n, zeroFill);
    mFreeHint = n + 1;
    return n;
}

void FBL_DataFile::ReserveFreshSegments(uint32_t count, bool zeroFill) {
    const uint32_t segments = GetSegmentCount();
    const uint32_t first = FindFreeSegment();
    // A free segment inside the file comes first: allocation goes on as it
    // always did.
    if (first == 0 || first <= segments) return;
    const uint64_t last = std::min<uint64_t>(uint64_t{first} + count - 1, GetMapCapacity());
    if (last <= first) return;
    ExtendToSegment(static_cast<uint32_t>(last), zeroFill);
    // Segments between the old end and the first free one (named by map
    // words) are not part of the run.
    mFreshFrom = first;
    mFreshEnd = static_cast<uint32_t>(last) + 1;
}

uint32_t FBL_DataFile::GetNthSegment(FBL_EmbededFile* file, uint32_t k) {
    if (!file || k == 0) FBL_RaiseAssertion();
    std::vector<uint32_t>& chain = file->mChain;
    uint32_t first = file->mEntry.mFirstSegment;
    if (!chain.empty() && chain.front() != first) chain.clear();
    if (chain.empty()) {
        if (first == 0) FBL_RaiseAssertion();
        if (first <= mHeader.mMapSegments || first > GetMapCapacity()) FBL_RaiseDamagedFile();
        chain.push_back(first);
    }
    if (k <= chain.size()) return chain[k - 1];
    // The chain is the entry's count of segments: links past its last one
    // (left over, or damage) lead to segments that may belong to others.
    if (k > std::max<uint32_t>(1, file->mEntry.mSegmentCount)) FBL_RaiseAssertion();
    uint64_t capacity = GetMapCapacity();
    uint32_t mapSegments = mHeader.mMapSegments;
    uint32_t segments = GetSegmentCount();
    // Room for the chain at once, but never more than the file can hold: the
    // count and k may come from a damaged entry.
    chain.reserve(static_cast<size_t>(
        std::min<uint64_t>(std::max<uint64_t>(k, file->mEntry.mSegmentCount), segments)));
    while (chain.size() < k) {
        uint32_t next = ReadMapWord(chain.back());
        if (next == kEndOfChain) FBL_RaiseAssertion();
        // A chain longer than the file's segments runs round in a circle.
        if (next == 0 || next <= mapSegments || next > capacity || chain.size() >= segments) FBL_RaiseDamagedFile();
        chain.push_back(next);
    }
    return chain[k - 1];
}

void FBL_DataFile::AppendSegments(FBL_EmbededFile* file, uint32_t count, bool zeroFill) {
    if (count == 0) return;
    RequireWritable();
    FBL_FilesTableEntry& e = file->mEntry;
    // The end of the chain, from the segments it has.
    GetNthSegment(file, std::max<uint32_t>(1, e.mSegmentCount));
    if (file->mChain.size() > std::max<uint32_t>(1, e.mSegmentCount)) file->mChain.resize(std::max<uint32_t>(1, e.mSegmentCount));
    if (uint64_t{e.mSegmentCount} + count >= kEndOfChain) FBL_RaiseDamagedFile();
    // The fresh run lives for this call only, however it ends.
    struct FreshRun {
        FBL_DataFile* file;
        ~FreshRun() { file->mFreshFrom = file->mFreshEnd = 0; }
    } fresh{this};
    for (uint32_t i = 0; i < count; ++i) {
        // Free segments inside the file are taken first; once the next one
        // lies past the end, the rest come from one growth. Only a growth
        // that clears its segments (a length set: index and page files grow
        // so) is batched; a write keeps its one size change per segment,
        // which the order of I/O calls of the rewrites relies on.
        if (zeroFill && mFreshFrom >= mFreshEnd && count - i > 1) ReserveFreshSegments(count - i, zeroFill);
        uint32_t n = AllocateSegment(zeroFill);
        // Read after the allocation: a growing map may have moved it.
        uint32_t last = file->mChain.back();
        WriteMapWord(last, n);
        WriteMapWord(n, kEndOfChain);
        file->mChain.push_back(n);
        ++e.mSegmentCount;
    }
    WriteEntryOf(file);
    FlushStructures();
}

void FBL_DataFile::RequireSoundEntry(FBL_EmbededFile* file) {
    const FBL_FilesTableEntry& e = file->mEntry;
    uint64_t room = uint64_t{e.mSegmentCount} * mHeader.mSegmentSize;
    uint32_t segments = GetSegmentCount();
    // The files table's own segment is no other file's.
    if (e.mFirstSegment <= mHeader.mMapSegments || e.mFirstSegment > segments || e.mSegmentCount == 0 ||
        e.mSegmentCount > segments || e.mLength > room || e.mFirstSegment == mHeader.mTableSegment)
        FBL_RaiseDamagedFile();
    // The chain holds as many segments as the entry counts (a walk that
    // meets the end, a free segment or a circle first raises), and its last
    // one is not marked free: a segment given out again would be shared.
    uint32_t last = 0;
    try {
        last = GetNthSegment(file, e.mSegmentCount);
    } catch (const xFBL_Exception& error) {
        // A chain that ends before its count is damage here too.
        if (error.GetCode() == fbl::kAssertionFail) FBL_RaiseDamagedFile();
        throw;
    }
    if (ReadMapWord(last) == 0) FBL_RaiseDamagedFile();
    // A chain checked at an earlier open and unchanged since needs no new
    // sort: files opened and closed for every search stay cheap.
    if (file->mCheckedFirst != e.mFirstSegment || file->mCheckedLength != file->mChain.size()) {
        RequireChainInFile(file->mChain, segments);
        file->mCheckedFirst = e.mFirstSegment;
        file->mCheckedLength = file->mChain.size();
    }
    // Nor is a segment of it in another entry's chain as well: writing one
    // file would change the other.
    CountMapReferences();
    if (!mShared.empty())
        for (uint32_t segment : file->mChain)
            if (std::binary_search(mShared.begin(), mShared.end(), segment)) FBL_RaiseDamagedFile();
}

uint32_t FBL_DataFile::CheckChainFrom(uint32_t segment, uint32_t limit) {
    uint32_t mapSegments = mHeader.mMapSegments;
    uint64_t capacity = GetMapCapacity();
    uint32_t segments = GetSegmentCount();
    if (segment <= mapSegments || segment > capacity) FBL_RaiseDamagedFile();
    uint32_t length = 1;
    // A segment met twice is a circle inside the chain.
    std::vector<bool> seen(size_t{segments} + 1, false);
    if (segment <= segments) seen[segment] = true;
    // Links past the limit (the entry's count) lead to segments that may
    // have been given out again: they are not part of the chain.
    for (uint32_t next = ReadMapWord(segment); next != kEndOfChain && length < limit; next = ReadMapWord(next)) {
        if (next <= segments && next != 0) {
            if (seen[next]) FBL_RaiseDamagedFile();
            seen[next] = true;
        }
        // A chain that runs into a free or a map segment, out of the map or
        // round in a circle (longer than the file has segments) is damaged.
        if (next == 0 || next <= mapSegments || next > capacity || length >= segments) FBL_RaiseDamagedFile();
        ++length;
    }
    return length;
}

void FBL_DataFile::RequireUnsharedChain(uint32_t segment, uint32_t length, bool withFirst, int32_t ownSlot) {
    // The segments to be freed: those after the first, the first too when
    // withFirst is set.
    std::vector<uint32_t> chain;
    chain.reserve(length);
    chain.push_back(segment);
    while (chain.size() < length) chain.push_back(ReadMapWord(chain.back()));
    const uint32_t last = chain.back();
    std::vector<uint32_t> freed(chain.begin() + (withFirst ? 0 : 1), chain.end());
    std::sort(freed.begin(), freed.end());
    auto isFreed = [&](uint32_t n) { return std::binary_search(freed.begin(), freed.end(), n); };
    if (freed.empty()) return;
    // Links that name a freed segment: the chain's own length - 1 and no
    // other. The last segment's word is left out: a link past the count is
    // no part of the chain.
    uint64_t links = 0;
    std::vector<uint32_t> map = ReadWholeMap();
    for (size_t n = 1; n < map.size(); ++n)
        if (n != last && isFreed(map[n])) ++links;
    if (links != length - 1) FBL_RaiseDamagedFile();
    // Nor is a freed segment the first of another entry.
    if (isFreed(mFilesTable->mEntry.mFirstSegment)) FBL_RaiseDamagedFile();
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (static_cast<int32_t>(slot) != ownSlot && mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) &&
            e.mID != 0 && isFreed(e.mFirstSegment))
            FBL_RaiseDamagedFile();
    }
}

void FBL_DataFile::FreeChainFrom(uint32_t segment, uint32_t newWord, uint32_t limit) {
    RequireWritable();
    // The whole chain is checked before anything changes, so that a damaged
    // one is left as it was found; so is one that shares segments with
    // another chain (freeing them would free the other's).
    uint32_t length = CheckChainFrom(segment, limit);
    RequireUnsharedChain(segment, length, newWord == 0, -1);
    uint32_t next = ReadMapWord(segment);
    WriteMapWord(segment, newWord);
    uint32_t lowest = newWord == 0 ? segment : kEndOfChain;
    for (uint32_t k = 1; k < length; ++k) {
        uint32_t after = ReadMapWord(next);
        WriteMapWord(next, 0);
        lowest = std::min(lowest, next);
        next = after;
    }
    if (lowest != kEndOfChain && mFreeHint != 0) mFreeHint = std::min(mFreeHint, lowest);
}

void FBL_DataFile::GrowMap() {
    RequireWritable();
    // The map takes over segments; nothing fresh is promised from here on.
    mFreshFrom = mFreshEnd = 0;
    uint32_t m = mHeader.mMapSegments;
    uint64_t target = uint64_t{m} * mHeader.mSegmentSize / 4 + 1;
    uint32_t source = m + 1;
    uint32_t segments = GetSegmentCount();
    if (target >= kEndOfChain - 1 || source > segments) FBL_RaiseDamagedFile();
    // A word that names the target already would share it with the moved segment.
    if (IsNamedFreeSegment(static_cast<uint32_t>(target))) FBL_RaiseDamagedFile();
    ExtendToSegment(static_cast<uint32_t>(target), false);
    MoveSegmentImpl(source, static_cast<uint32_t>(target), true, source, true);
}

void FBL_DataFile::MoveSegment(uint32_t source, uint32_t target, bool clearSource, uint32_t newSourceWord) {
    RequireWritable();
    if (ReadMapWord(target) != 0) FBL_RaiseAssertion();
    if (IsNamedFreeSegment(target)) FBL_RaiseDamagedFile();
    MoveSegmentImpl(source, target, clearSource, newSourceWord, false);
}

void FBL_DataFile::FindSegmentOwner(uint32_t source, int32_t* ownerSlot, uint32_t* predecessor) {
    // In a sound file exactly one thing links to a segment: an entry's first
    // segment, else the segment before it in its chain. A second one (damage:
    // two chains share the segment) would leave the other chain naming a
    // segment that is freed, so it raises before anything changes.
    *ownerSlot = -1;
    *predecessor = 0;
    if (mFilesTable->mEntry.mFirstSegment == source) *ownerSlot = 0;
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0 && e.mFirstSegment == source) {
            if (*ownerSlot >= 0) FBL_RaiseDamagedFile();
            *ownerSlot = static_cast<int32_t>(slot);
        }
    }
    *predecessor = FindMapEntry(source, 1);
    if (*ownerSlot < 0 ? *predecessor == 0 || FindMapEntry(source, *predecessor + 1) != 0 : *predecessor != 0)
        FBL_RaiseDamagedFile();
}

void FBL_DataFile::MoveSegmentImpl(uint32_t source, uint32_t target, bool clearSource, uint32_t newSourceWord,
                                   bool becomesMapSegment) {
    RequireWritable();
    if (source == target || source <= mHeader.mMapSegments) FBL_RaiseAssertion();
    uint32_t s = mHeader.mSegmentSize;

    // What links to the source, found before any word changes.
    int32_t ownerSlot = -1;
    uint32_t predecessor = 0;
    FindSegmentOwner(source, &ownerSlot, &predecessor);
    uint32_t sourceWord = ReadMapWord(source);
    // Every cached block the move changes is read last, after the searches
    // (which may have pushed them out of the cache): a failing read then
    // stops the move before its first change, never halfway. (A target
    // that becomes a map segment has its word in the new map segment.)
    if (!becomesMapSegment) ReadMapWord(target);
    FBL_FilesTableEntry ownerEntry;
    if (ownerSlot > 0)
        mFilesTable->ReadEntry(ownerSlot, &ownerEntry);
    else if (ownerSlot < 0)
        ReadMapWord(predecessor);

    // Order of the writes, so that a process that dies between any two of
    // them leaves a file that opens with every chain whole:
    // 1. the bytes go to the target, which nothing names yet (a files
    //    table moving names itself there already: its slot 0 is patched in
    //    the copy);
    // 2. the target gets the source's link: a segment in use that no chain
    //    reaches (an unclean open frees it);
    // 3. the link to the source (an entry, the header or the predecessor's
    //    word) is switched to the target: the chain now runs through the
    //    target, and the source is the unreached one;
    // 4. the source's word becomes its new word.
    // A growing map commits with the header (step 3 comes first there, as
    // the target's word lives in the new map segment): see GrowMapAfterCopy.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[s]);
    FBL_PlatformFile::ReadRaw(bytes.get(), SegmentOffset(source), s);
    if (ownerSlot == 0) {
        FBL_FilesTableEntry own = mFilesTable->mEntry;
        own.mFirstSegment = target;
        own.Store(bytes.get(), mSwap != 0);
    }
    FBL_PlatformFile::WriteRaw(bytes.get(), SegmentOffset(target), s);
    bytes.reset();

    // Every registered file, open or not, names the new place from now on
    // (the files table included, whose blocks are written to the target).
    auto renameInMemory = [&] {
        for (uint32_t i = 1; i <= mOpenFiles.GetCount(); ++i) {
            FBL_EmbededFile* f = mOpenFiles[i];
            if (f != mFilesTable && f->mEntry.mFirstSegment == source) f->mEntry.mFirstSegment = target;
            std::replace(f->mChain.begin(), f->mChain.end(), source, target);
        }
        if (ownerSlot == 0) {
            mFilesTable->mEntry.mFirstSegment = target;
            std::replace(mFilesTable->mChain.begin(), mFilesTable->mChain.end(), source, target);
        }
    };
    auto switchLink = [&] {
        if (ownerSlot == 0) {
            mHeader.mTableSegment = target;
            WriteHeader();
            FBL_File::Flush();
        } else if (ownerSlot > 0) {
            ownerEntry.mFirstSegment = target;
            mFilesTable->WriteEntry(ownerSlot, ownerEntry);
            mFilesTable->Flush();
        } else {
            WriteMapWord(predecessor, target);
            FBL_File::Flush();
        }
    };

    if (becomesMapSegment) {
        GrowMapAfterCopy(source, target, sourceWord, ownerSlot, predecessor, ownerEntry, renameInMemory);
        FlushStructures();
        return;
    }
    // Until the link is switched a failure takes the target back (an open
    // would free it too).
    FBL_CleanUpOnFailure(
        [&] {
            WriteMapWord(target, sourceWord);
            FBL_File::Flush();
        },
        [&] { FBL_DropFailure([&] { WriteMapWord(target, 0); }); });
    renameInMemory();
    switchLink();
    if (clearSource) ZeroSegmentRange(source, 0, s);
    WriteMapWord(source, newSourceWord);
    FlushStructures();
}

void FBL_DataFile::GrowMapAfterCopy(uint32_t source, uint32_t target, uint32_t sourceWord, int32_t ownerSlot,
                                    uint32_t predecessor, const FBL_FilesTableEntry& ownerEntry,
                                    const std::function<void()>& renameInMemory) {
    // The header commits the growth: from its write on, the source is map
    // segment M + 1 (and a moving files table starts at the target, whose
    // slot 0 already says so). Until the source holds its map words and its
    // own number stands in its word, an open finds the growth cut short and
    // completes it (CompleteCutGrowth): the source's old word, still in the
    // old map, is the target's link.
    const FBL_DataFileHeader before = mHeader;
    ++mHeader.mMapSegments;
    if (ownerSlot == 0) mHeader.mTableSegment = target;
    // A header that did not reach the medium leaves the old map in force,
    // in memory and in the cached header alike.
    FBL_CleanUpOnFailure(
        [&] {
            WriteHeader();
            FBL_File::Flush();
        },
        [&] {
            mHeader = before;
            FBL_DropFailure([&] { WriteHeader(); });
        });
    renameInMemory();
    // Past the commit a failing step leaves the new map segment unusable in
    // this session: nothing more changes the file until an open completes
    // the growth.
    FBL_CleanUpOnFailure(
        [&] {
            WriteNewMapSegment(source, target, sourceWord);
            FinishGrowth(source, target, ownerSlot, predecessor, ownerEntry);
        },
        [&] { mGrowthCut = 1; });
}

void FBL_DataFile::WriteNewMapSegment(uint32_t source, uint32_t target, uint32_t sourceWord) {
    uint32_t s = mHeader.mSegmentSize;
    // Zeros, the target's word first (the target is the first segment the
    // new map segment describes).
    std::unique_ptr<uint8_t[]> map(new uint8_t[s]());
    uint64_t firstDescribed = uint64_t{mHeader.mMapSegments - 1} * s / 4 + 1;
    if (target < firstDescribed || target - firstDescribed >= s / 4) FBL_RaiseDamagedFile();
    fbl::Store32(map.get() + (target - firstDescribed) * 4, sourceWord, mSwap != 0);
    uint64_t at = SegmentOffset(source);
    // Cached blocks of these bytes (none in a sound run: they lay past the
    // map until now) would be stale.
    for (FBL_Block* b = GetFirstBlock(); b; b = b->GetFileNext())
        if (b->GetPosition() + b->GetCapacity() > at && b->GetPosition() < at + s) {
            TheCache().TruncateFileBlocks(this, at);
            break;
        }
    FBL_PlatformFile::WriteRaw(map.get(), at, s);
}

void FBL_DataFile::FinishGrowth(uint32_t source, uint32_t target, int32_t ownerSlot, uint32_t predecessor,
                                const FBL_FilesTableEntry& ownerEntry) {
    if (ownerSlot > 0) {
        FBL_FilesTableEntry moved = ownerEntry;
        moved.mFirstSegment = target;
        mFilesTable->WriteEntry(ownerSlot, moved);
        mFilesTable->Flush();
    } else if (ownerSlot < 0 && predecessor != 0) {
        WriteMapWord(predecessor, target);
        FBL_File::Flush();
    }
    // Last: the growth is complete once the source names itself.
    WriteMapWord(source, source);
    FBL_File::Flush();
}

bool FBL_DataFile::CompleteCutGrowth() {
    // Only the last map segment can be one whose growth was cut short, and
    // only after the header counted it: its word is not its own number yet.
    uint32_t m = mHeader.mMapSegments;
    if (m < 2 || IsReadOnly()) return false;
    uint32_t source = m;
    // The source's old word lies in the old map, which the growth does not
    // change before its last step: it is the moved bytes' link.
    uint32_t sourceWord = ReadMapWord(source);
    if (sourceWord == source || mHeader.mTableSegment == source) return false;
    for (uint32_t n = 1; n < m; ++n)
        if (ReadMapWord(n) != n) return false;
    uint32_t s = mHeader.mSegmentSize;
    uint64_t target = uint64_t{m - 1} * s / 4 + 1;
    if (target >= kEndOfChain - 1 || target > GetSegmentCount()) return false;
    // Only a growth cut short is completed, never other damage: the source
    // is already the new map segment (the target's link, zeros after it),
    // or a chain still names it as the data it held (a real map segment is
    // in no chain).
    {
        std::unique_ptr<uint8_t[]> here(new uint8_t[s]);
        FBL_PlatformFile::ReadRaw(here.get(), SegmentOffset(source), s);
        bool mapped = fbl::Load32(here.get(), mSwap != 0) == sourceWord &&
                      std::all_of(here.get() + 4, here.get() + s, [](uint8_t b) { return b == 0; });
        // A moving files table commits with the header: it starts at the
        // target from then on.
        bool named = mHeader.mTableSegment == target;
        uint64_t oldWords = uint64_t{m - 1} * s / 4;
        for (uint64_t n = m + 1; n <= oldWords && !named && !mapped; ++n)
            named = ReadMapWord(static_cast<uint32_t>(n)) == source;
        // The entries are read through the files table, whose chain past its
        // first segment may need the new map segment: only a table of one
        // segment is read before it is written.
        if (!mapped && !named && mFilesTable->mEntry.mSegmentCount == 1)
            for (uint32_t slot = 1; slot < mFilesTable->GetSlotCount() && !named; ++slot) {
                FBL_FilesTableEntry e;
                named = mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0 &&
                        e.mFirstSegment == source;
            }
        if (!mapped && !named) return false;
    }
    // The map segment first: the files table's own chain may run through it.
    WriteNewMapSegment(source, static_cast<uint32_t>(target), sourceWord);
    int32_t ownerSlot = -1;
    FBL_FilesTableEntry ownerEntry;
    uint32_t slots = mFilesTable->GetSlotCount();
    for (uint32_t slot = 1; slot < slots; ++slot) {
        FBL_FilesTableEntry e;
        if (mFilesTable->ReadEntry(static_cast<int32_t>(slot), &e) && e.mID != 0 && e.mFirstSegment == source) {
            ownerSlot = static_cast<int32_t>(slot);
            ownerEntry = e;
        }
    }
    // Only the old map's words can link to the source (the new segment
    // holds zeros and the target's link); one already switched is gone.
    uint32_t predecessor = 0;
    uint64_t oldCapacity = uint64_t{m - 1} * s / 4;
    for (uint64_t n = m + 1; n <= oldCapacity && predecessor == 0; ++n)
        if (ReadMapWord(static_cast<uint32_t>(n)) == source) predecessor = static_cast<uint32_t>(n);
    FinishGrowth(source, static_cast<uint32_t>(target), ownerSlot, predecessor, ownerEntry);
    ForgetMapReferences();
    return true;
}

void FBL_DataFile::TruncateFreeTail() {
    RequireWritable();
    uint32_t segments = GetSegmentCount();
    uint32_t n = segments;
    uint64_t capacity = GetMapCapacity();
    while (n > mHeader.mMapSegments && (n > capacity || ReadMapWord(n) == 0)) --n;
    if (n < segments) {
        FBL_PlatformFile::SetLength(kHeaderArea + uint64_t{n} * mHeader.mSegmentSize);
        if (mFreeHint > n + 1) mFreeHint = n + 1;
    }
}

void FBL_DataFile::Compact() {
    if (mOpenCount == 0 || IsReadOnly()) return;
    uint32_t s = mHeader.mSegmentSize;
    TruncateFreeTail();
    uint32_t start = 1;
    for (;;) {
        uint32_t last = GetSegmentCount();
        uint32_t f = FindGivableSegment(start);
        if (f == 0 || f >= last) break;
        MoveSegmentImpl(last, f, false, 0, false);
        FBL_PlatformFile::SetLength(kHeaderArea + uint64_t{last - 1} * s);
        TruncateFreeTail();
        start = f + 1;
    }
    mFreeHint = 0;
    Flush();
}

void FBL_DataFile::Trim() {}

// ---------------------------------------------------------------- embedded files

void FBL_DataFile::WriteEntryOf(FBL_EmbededFile* file) {
    if (file == mFilesTable) {
        mFilesTable->MarkOwnEntryChanged();
        return;
    }
    if (file->mIndex <= 0) FBL_RaiseAssertion();
    mFilesTable->WriteEntry(file->mIndex, file->mEntry);
}

void FBL_DataFile::CreateEmbeddedFile(FBL_EmbededFile* file) {
    RequireOpen(nullptr);
    RequireWritable();
    // Id 0 marks a free slot, and the files table's own id is taken.
    if (!file || file->mDataFile != this || file->mID == 0 || file->mID == FBL_EmbededFile::kFilesTableID)
        FBL_RaiseAssertion();
    int32_t slot = mFilesTable->FindFreeEntry();
    uint32_t first = AllocateSegment(true);
    WriteMapWord(first, kEndOfChain);
    FBL_FilesTableEntry e;
    e.mFirstSegment = first;
    e.mSegmentCount = 1;
    e.mLength = 0;
    e.mID = file->mID;
    file->mEntry = e;
    file->mIndex = slot;
    file->mChain.assign(1, first);
    ++mHeader.mFileCount;
    WriteHeader();
    mFilesTable->WriteEntry(slot, e);
    FlushStructures();
}

void FBL_DataFile::DeleteEmbeddedFile(const FBL_FilesTableEntry& entry, int32_t index) {
    RequireOpen(nullptr);
    if (index <= 0) return;
    RequireWritable();
    uint32_t slots = mFilesTable->GetSlotCount();
    if (static_cast<uint32_t>(index) >= slots) FBL_RaiseAssertion();
    // A damaged chain raises here, before the count, the entry or any
    // segment changes: the file stays listed and its segments stay taken.
    if (entry.mFirstSegment != 0) {
        uint32_t length = CheckChainFrom(entry.mFirstSegment, std::max<uint32_t>(1, entry.mSegmentCount));
        RequireUnsharedChain(entry.mFirstSegment, length, true, index);
    }
    // The entry goes first and reaches the disk before its segments are
    // freed: a failure in between leaves segments that no entry names (space
    // lost until a compaction), never an entry whose chain is free.
    const FBL_FilesTableEntry gone = entry;
    if (static_cast<uint32_t>(index) == slots - 1)
        mFilesTable->SetLength(uint64_t{static_cast<uint32_t>(index)} * mFilesTable->GetEntrySize());
    else
        mFilesTable->WriteEntry(index, FBL_FilesTableEntry());
    mFilesTable->Flush();
    if (mHeader.mFileCount > 1) --mHeader.mFileCount;
    // Objects of the freed slot know nothing of it any more.
    for (uint32_t i = 1; i <= mOpenFiles.GetCount(); ++i) {
        FBL_EmbededFile* f = mOpenFiles[i];
        if (f != mFilesTable && f->mIndex == index) f->ForgetEntry();
    }
    if (gone.mFirstSegment != 0) FreeChainFrom(gone.mFirstSegment, 0, std::max<uint32_t>(1, gone.mSegmentCount));
    WriteHeader();
    FBL_File::Flush();
    TruncateFreeTail();
}

uint32_t FBL_DataFile::ReadEmbedded(FBL_EmbededFile* file, void* buffer, uint64_t position, uint32_t n) {
    RequireOpen(file);
    if (n == 0) return 0;
    uint32_t s = mHeader.mSegmentSize;
    uint64_t k = position / s;
    uint32_t offset = static_cast<uint32_t>(position % s);
    if (k + CeilDiv(uint64_t{offset} + n, s) >= kEndOfChain) FBL_RaiseDamagedFile();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    uint32_t index = static_cast<uint32_t>(k) + 1;
    while (done < n) {
        uint32_t segment = GetNthSegment(file, index);
        uint32_t piece = SegmentRun(file, &index, segment, offset, n - done);
        FBL_PlatformFile::ReadRaw(out + done, SegmentOffset(segment) + offset, piece);
        done += piece;
        offset = 0;
    }
    return n;
}

uint32_t FBL_DataFile::SegmentRun(FBL_EmbededFile* file, uint32_t* index, uint32_t segment, uint32_t offset,
                                  uint32_t n) {
    // The chain's next segments that follow this one on disk are taken with
    // it: one transfer instead of one per segment.
    uint32_t s = mHeader.mSegmentSize;
    uint32_t piece = std::min(n, s - offset);
    uint32_t last = segment;
    ++*index;
    while (piece < n && GetNthSegment(file, *index) == last + 1) {
        piece += std::min(n - piece, s);
        ++last;
        ++*index;
    }
    return piece;
}

uint32_t FBL_DataFile::WriteEmbedded(FBL_EmbededFile* file, const void* buffer, uint64_t position, uint32_t n,
                                     uint64_t storedEnd) {
    RequireOpen(file);
    RequireWritable();
    if (n == 0) return 0;
    uint32_t s = mHeader.mSegmentSize;
    uint64_t end = position + n;
    if (end < position) FBL_RaiseDamagedFile();
    uint64_t needed = CeilDiv(end, s);
    if (needed >= kEndOfChain) FBL_RaiseDamagedFile();
    FBL_FilesTableEntry& e = file->mEntry;
    // Bytes between the stored end and the position read as zeros from now
    // on; those of segments already in the chain may hold old bytes. (An
    // enciphered file fills its holes through the cache instead.)
    if (position > e.mLength && !file->GetEncryption()) ZeroChainTail(file, position);
    if (needed > e.mSegmentCount) AppendSegments(file, static_cast<uint32_t>(needed - e.mSegmentCount), false);

    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t offset = static_cast<uint32_t>(position % s);
    uint32_t index = static_cast<uint32_t>(position / s) + 1;
    uint32_t done = 0;
    while (done < n) {
        uint32_t segment = GetNthSegment(file, index);
        uint32_t piece = SegmentRun(file, &index, segment, offset, n - done);
        FBL_PlatformFile::WriteRaw(in + done, SegmentOffset(segment) + offset, piece);
        done += piece;
        offset = 0;
    }
    if (storedEnd > e.mLength) {
        e.mLength = storedEnd;
        WriteEntryOf(file);
    }
    return n;
}

void FBL_DataFile::SetEmbeddedLength(FBL_EmbededFile* file, uint64_t length, bool zeroFill) {
    RequireOpen(file);
    RequireWritable();
    FBL_FilesTableEntry& e = file->mEntry;
    if (length == e.mLength) return;
    uint32_t s = mHeader.mSegmentSize;
    uint64_t keep = std::max<uint64_t>(1, CeilDiv(length, s));
    if (keep >= kEndOfChain) FBL_RaiseDamagedFile();
    bool shorter = length < e.mLength;
    if (shorter) {
        if (keep < e.mSegmentCount) {
            uint32_t last = GetNthSegment(file, static_cast<uint32_t>(keep));
            FreeChainFrom(last, kEndOfChain, e.mSegmentCount - static_cast<uint32_t>(keep) + 1);
            e.mSegmentCount = static_cast<uint32_t>(keep);
            if (file->mChain.size() > keep) file->mChain.resize(static_cast<size_t>(keep));
        }
    } else {
        // The bytes gained in segments the chain has already read as zeros.
        if (!file->GetEncryption()) ZeroChainTail(file, length);
        if (keep > e.mSegmentCount) AppendSegments(file, static_cast<uint32_t>(keep - e.mSegmentCount), zeroFill);
    }
    e.mLength = length;
    WriteEntryOf(file);
    if (shorter) {
        mFilesTable->Flush();
        TruncateFreeTail();
    }
}

// ---------------------------------------------------------------- temporary data files

FBL_DataFile* FBL_CreateTemporaryDataFile(const unsigned char* name, uint8_t creatorValue, FBL_DataFileOwner* owner) {
    static const char kDefaultName[] = "Ostrovane temporary";
    const char* base = name && name[0] ? reinterpret_cast<const char*>(name + 1) : kDefaultName;
    size_t baseLength = name && name[0] ? name[0] : sizeof kDefaultName - 1;
    for (uint32_t attempt = 0; attempt < 10000; ++attempt) {
        char suffix[16] = "";
        if (attempt > 0) std::snprintf(suffix, sizeof suffix, " %u", static_cast<unsigned>(attempt));
        size_t suffixLength = std::strlen(suffix);
        size_t keep = std::min<size_t>(baseLength, 63 - suffixLength);
        unsigned char candidate[64];
        candidate[0] = static_cast<unsigned char>(keep + suffixLength);
        std::memcpy(candidate + 1, base, keep);
        std::memcpy(candidate + 1 + keep, suffix, suffixLength);

        FBL_FileSpec spec;
        if (!FBL_TemporaryFileSpec(candidate, &spec)) continue;  // taken
        std::unique_ptr<FBL_DataFile> file(new FBL_DataFile(spec, owner));
        try {
            file->CreateExclusive(fbl::kFileTypeTemporary, 32768, creatorValue, 0);
        } catch (const xFBL_Exception& e) {
            if (e.GetCode() == kFBL_DuplicateFileName) continue;  // taken meanwhile
            throw;
        }
        FBL_CleanUpOnFailure([&] { file->Open(); }, [&] { FBL_DropFailure([&] { file->Delete(); }); });
        return file.release();
    }
    throw xFBL_Exception(kFBL_DuplicateFileName);
}
