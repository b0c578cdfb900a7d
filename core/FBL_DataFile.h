// FBL_DataFile: a physical database file divided into equal segments that
// hold the embedded logical files (FBL_EmbededFile) of a database.
//
// Layout (S is the segment size, a multiple of 1,024 from 1,024 to 65,536;
// every multi-byte value in the file's own byte order):
//   [0, 44)        the header (FBL_DataFileHeader)
//   [44, 1,024)    zeros at creation; the owner may keep its own bytes
//                  there (the database keeps words at 44 to 63)
//   segment n      [1,024 + (n - 1) * S, 1,024 + n * S), n >= 1
// Segments 1 to M hold the segment map: the 32-bit word of segment n at
// 1,024 + (n - 1) * 4 is 0 (free), 0xFFFFFFFF (last of its chain), the
// segment's own number (a map segment) or the next segment of its chain.
// The files table, itself an embedded file whose chain starts at the
// segment the header names, lists every embedded file (FBL_FilesTableEmb).
//
// The header, the map and the files table go through the small engine
// cache; the bytes of embedded files move between their own blocks of the
// main cache and the segments with raw reads and writes, so that an embedded
// file is cached once, keyed by its logical positions, and its blocks stay
// valid when segments move. The file is marked open on disk while in use; a
// file found marked open was not closed, and its temporary embedded files
// (ids with bit 31 set) are removed when it is opened again.
//
// Soundness rules kept by every operation here:
// - a segment given to a chain reads as zeros (a reused one is cleared), and
//   the bytes past an embedded file's stored length read as zeros, so that a
//   hole never shows the bytes of a deleted file;
// - a read-only file is never written: the conversion of an old files table
//   and the recovery after an unclean close then take effect in memory only;
// - every segment number, count and length read from the file is checked
//   before it is used (301 "DataFile error").
//
// Write order (the process may die after any write; nothing is journaled):
// - new data before what names it: a segment's map word (and its zeros)
//   before the entry that counts it, an embedded file's bytes before the
//   stored length that covers them, a new file's map and files table before
//   its header (a creation cut short leaves no header, which no open takes);
// - what names a segment is let go before the segment: an entry leaves the
//   files table before its chain is freed;
// - a moved segment is copied and given its link before the link to it is
//   switched, and its old place is freed last; a growing map commits with
//   the header, and an open completes a growth whose last step (the new map
//   segment naming itself) is missing (CompleteCutGrowth).
// Whatever a death leaves over (segments in use that no chain reaches,
// segments past the map) an open gives back (FreeUnreachedSegments,
// TruncateFreeTail), so that no later free finds a link too many.
//
// Ownership: the data file owns its files-table object; the embedded files
// registered with it belong to their makers and must be deleted before it
// (those still registered when it goes are detached). Its owner (the
// database) outlives it. Threads: the host's thread only.
#ifndef OSTROVANE_CORE_FBL_DATAFILE_H
#define OSTROVANE_CORE_FBL_DATAFILE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "core/FBL_Array.h"
#include "core/FBL_FileTypes.h"
#include "core/platform/FBL_PlatformFile.h"

class FBL_DataFileOwner;
class FBL_EmbededFile;
class FBL_FilesTableEmb;
struct FBL_FilesTableEntry;

// The 44 header bytes, held in the machine's byte order.
struct FBL_DataFileHeader {
    static constexpr uint32_t kSize = 44;

    uint8_t mZero = 0;            // offset 0: always 0
    uint8_t mByteOrder = 0;       // 1: 1 big-endian, 2 little-endian
    uint16_t mTableMark = 0;      // 2: 32 at creation, 64 once an older files table was converted
    uint32_t mVersion = 0;        // 4: schema version (upper 16 bits) and format number (lower 16)
    uint32_t mSegmentSize = 0;    // 8
    uint32_t mMapSegments = 0;    // 12: M
    uint32_t mFileCount = 0;      // 16: embedded files, the files table included
    uint32_t mTableSegment = 0;   // 20: first segment of the files table
    uint32_t mCreatorValue = 0;   // 24: the byte given at creation (the database's storage mode)
    uint32_t mWord28 = 0;         // 28, 32: the owner's words (the database's password hash)
    uint32_t mWord32 = 0;
    uint32_t mOpenFlag = 0;       // 36: 1 while open, 0 after the last close
    uint32_t mWord40 = 0;         // 40: the owner's flag (the database's structure-encrypted flag)

    uint16_t GetFormat() const { return static_cast<uint16_t>(mVersion & 0xFFFF); }
    // From the file's bytes; swap when the file's order is not the machine's.
    void Load(const uint8_t* bytes, bool swap);
    void Store(uint8_t* bytes, bool swap) const;
};

class FBL_DataFile : public FBL_PlatformFile {
public:
    static constexpr uint32_t kHeaderArea = 1024;
    static constexpr uint32_t kMinSegmentSize = 1024;
    static constexpr uint32_t kMaxSegmentSize = 65536;
    static constexpr uint16_t kFormat = 400;          // the format this build writes
    static constexpr uint16_t kLastOldTableFormat = 393;  // 20-byte files-table entries up to here
    static constexpr uint32_t kCreatedVersion = (1u << 16) | kFormat;  // 65,936
    static constexpr uint16_t kCreatedTableMark = 32;
    static constexpr uint16_t kConvertedTableMark = 64;
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFFu;

    // The platform file named by the file record, not yet created or
    // opened; the small engine cache (which, like the main one, must outlive
    // the object); header zeroed; the files-table object made.
    FBL_DataFile(const FBL_FileSpec& spec, FBL_DataFileOwner* owner);
    // Closes the file fully (failures cannot be reported here: close first
    // to see them), detaches embedded files still registered, destroys the
    // files-table object.
    ~FBL_DataFile() override;

    // Counted. The first Open reads and checks the header (301 for a
    // malformed one, 320 for a format above 400), marks the file open on
    // disk unless it is read-only, loads or converts the files table (a
    // format of 393 or below whose table mark is 64 was converted by an
    // earlier open and is not converted again), takes the file count from
    // the slots in use (a damaged count would hide files) and recovers after
    // an unclean close. A failing first Open leaves the file
    // closed and, when it is writable, marked closed again.
    void Open() override;
    // Counted. The last Close writes back every registered embedded file
    // and the files table, marks the file closed on disk unless it is
    // read-only, and closes the platform file. A failure leaves it open.
    void Close() override;
    // Writes back the files table and the header and map, then flushes the
    // platform file to the medium.
    void Flush() override;
    // The same without the medium: once written back, the bytes are the
    // system's and outlive the process. Structures use it to order their
    // writes within one change (new data before the pointers to it); what a
    // caller's flush reports written still goes through Flush.
    void WriteBack();
    // Keeps the one-unit I/O block size.
    void InitFields() override;

    // Makes a new file (an existing one of the name is deleted first) of the
    // file type, stamped with the current creator code (FBL_GetCreatorCode):
    // the header with the byte order (0: the machine's), the segment size
    // (rounded down to a multiple of 1,024, then kept within 1,024 and
    // 65,536) and the creator's value; map segment 1 and the files table in
    // segment 2, 2 * S + 1,024 bytes in all. The file is left closed.
    // Raises 307 while the object is open.
    virtual void Create(uint32_t fileType, uint32_t segmentSize, uint8_t creatorValue, uint8_t byteOrder);
    // Moves the last segments into the lowest free ones and shortens the
    // file; only while open and writable.
    virtual void Compact();
    // Does nothing.
    virtual void Trim();

    // As Create, for a name that must be fresh: the file is created only
    // when no file of the name exists (kFBL_DuplicateFileName raised otherwise), so
    // nothing that stands under the name is ever deleted or opened.
    void CreateExclusive(uint32_t fileType, uint32_t segmentSize, uint8_t creatorValue, uint8_t byteOrder);

    // ---- operations for embedded files (FBL_EmbededFile calls them)
    // Those that need the data file open raise 307 when it, or the embedded
    // file, is not; those that change it raise kFBL_NoWritePermission first when it is read-only.

    // Gives the file a free files-table slot, an entry with its id and
    // length 0, and a first segment of zeros.
    void CreateEmbeddedFile(FBL_EmbededFile* file);
    // Frees the chain and the slot of the entry at index (> 0). A damaged
    // chain raises 301 before anything changes.
    void DeleteEmbeddedFile(const FBL_FilesTableEntry& entry, int32_t index);
    // n bytes at the position of the file's chain, raw; the chain must hold
    // them (307 when it ends first). Returns n.
    uint32_t ReadEmbedded(FBL_EmbededFile* file, void* buffer, uint64_t position, uint32_t n);
    // n bytes at the position, raw, lengthening the chain first when needed;
    // the stored length rises to storedEnd when that is beyond it (a file
    // that leaves its ciphers keeps its own length). Returns n.
    uint32_t WriteEmbedded(FBL_EmbededFile* file, const void* buffer, uint64_t position, uint32_t n,
                           uint64_t storedEnd);
    uint32_t WriteEmbedded(FBL_EmbededFile* file, const void* buffer, uint64_t position, uint32_t n) {
        return WriteEmbedded(file, buffer, position, n, position + n);
    }
    // The stored length becomes length: a shorter file frees the segments
    // it no longer needs (it keeps at least one), a longer one gets segments
    // of zeros appended (written when zeroFill is set, else by lengthening
    // the platform file).
    void SetEmbeddedLength(FBL_EmbededFile* file, uint64_t length, bool zeroFill);
    // The k-th segment (k >= 1) of the file's chain. The file keeps the
    // chain as far as it was walked, so that the k-th segment of a long file
    // costs one look-up once known; a chain that ends before k, or a k past
    // the entry's segment count, raises 307.
    uint32_t GetNthSegment(FBL_EmbededFile* file, uint32_t k);

    // ---- map primitives
    // The first segment number >= start whose map word is value, or 0.
    uint32_t FindMapEntry(uint32_t value, uint32_t start);
    // The first free segment from the free hint (from 1 when there is none
    // free past it), kept as the new hint; 0 when the map has none. A free
    // segment that a map word or an entry names (a damaged chain runs into
    // it) is never given out: the chain would share it.
    uint32_t FindFreeSegment();
    // Appends count segments of zeros to the file's chain.
    void AppendSegments(FBL_EmbededFile* file, uint32_t count, bool zeroFill);
    // The segment's map word becomes newWord (kEndOfChain or 0) and every
    // segment after it in its chain is freed. The chain is checked first
    // (CheckChainFrom): a damaged one raises 301 and nothing changes.
    // At most limit segments (the segment itself included: the rest of the
    // entry's count) are the chain.
    void FreeChainFrom(uint32_t segment, uint32_t newWord, uint32_t limit);
    // The number of segments of the chain from the segment to its end;
    // raises 301 when it runs into a free or a map segment, out of the map,
    // or round in a circle. Reads only.
    uint32_t CheckChainFrom(uint32_t segment, uint32_t limit);
    // Raises 301 when a segment of the checked chain of length segments
    // from segment (the first one only when withFirst is set) is named by a
    // map word other than the chain's own links, or is the first segment of
    // an entry other than the one in ownSlot: two chains share it, and
    // freeing it would free the other's. Reads the whole map.
    void RequireUnsharedChain(uint32_t segment, uint32_t length, bool withFirst, int32_t ownSlot);
    // Raises 301 unless the file's entry and chain can hold its stored
    // length: a first segment past the map segments and within the file, a
    // count from 1 to the file's segments, a length within count * segment
    // size (segments are whole 1,024-byte units, so this holds the padded
    // last unit of an enciphered file as well), and a chain of that many
    // distinct segments within the file whose last one is not marked free,
    // none of them in another entry's chain as well (the map is read once
    // for that, as for IsNamedFreeSegment). The walk is kept by the file, so
    // it is made once per chain.
    void RequireSoundEntry(FBL_EmbededFile* file);
    // True for a free segment (or one past the map) that a map word or an
    // entry's first segment names. The map is read at the first question
    // after an open, and again after a map word changes while it holds such
    // segments or shared ones: in a map that holds none, operations here
    // make none (a free segment is given out only unnamed, a chain is freed
    // only when nothing else names its segments), so the answer stays right.
    bool IsNamedFreeSegment(uint32_t segment);
    // Adds map segment M + 1, moving the segment that stood there to the
    // first segment the old map could not describe.
    void GrowMap();
    // Moves the contents and the chain place of source to the free segment
    // target; the source's word becomes newSourceWord, and its bytes zeros
    // when clearSource is set.
    void MoveSegment(uint32_t source, uint32_t target, bool clearSource, uint32_t newSourceWord);
    // Shortens the file by its free segments at the end.
    void TruncateFreeTail();
    uint32_t ReadMapWord(uint32_t segment);
    void WriteMapWord(uint32_t segment, uint32_t word);

    // ---- state
    const FBL_DataFileHeader& GetHeader() const { return mHeader; }
    // The owner may change the words it keeps in the header (version, its
    // own words) and then write the header (through the cache; Flush takes
    // it to the medium).
    FBL_DataFileHeader& Header() { return mHeader; }
    void WriteHeader();
    bool IsSwapped() const { return mSwap != 0; }
    bool WasOpen() const { return mWasOpen != 0; }
    uint32_t GetSegmentSize() const { return mHeader.mSegmentSize; }
    // The number of whole segments the file holds.
    uint32_t GetSegmentCount();
    // The number of segments the map can describe (M * S / 4).
    uint64_t GetMapCapacity() const;
    uint32_t GetFreeHint() const { return mFreeHint; }
    FBL_FilesTableEmb* GetFilesTable() const { return mFilesTable; }
    FBL_DataFileOwner* GetOwner() const { return mOwner; }
    // The embedded files registered with this data file (not owned).
    const FBL_Array<FBL_EmbededFile*>& GetOpenFiles() const { return mOpenFiles; }
    void RegisterFile(FBL_EmbededFile* file);
    void UnregisterFile(FBL_EmbededFile* file);

private:
    // The platform file's Create would make an empty file without a header.
    using FBL_PlatformFile::Create;

    void Initialise(uint32_t segmentSize, uint8_t creatorValue, uint8_t byteOrder);
    void FirstOpen();
    void ForgetMapReferences();
    // Every word the map holds, at index n for segment n (index 0 unused).
    std::vector<uint32_t> ReadWholeMap();
    // Reads the whole map and walks the entries' chains once: mNamedFree
    // and mShared.
    void CountMapReferences();
    // The first free segment from start that may be given out, or 0.
    uint32_t FindGivableSegment(uint32_t start);
    void LoadFilesTable();
    // Raises 301 when a map segment's word is not its own number, or the
    // files table's chain of that many segments ends early or in a segment
    // marked free.
    void RequireSoundStructures(uint32_t tableSegments);
    void ConvertOldFilesTable();
    void CountFiles();
    void Recover();
    void WriteOpenFlag(uint32_t value);
    void RequireOpen(const FBL_EmbededFile* file) const;
    void RequireWritable() const;
    uint64_t SegmentOffset(uint32_t segment);
    // The bytes of one transfer from offset in the segment, the index-th of
    // the file's chain, at most n: on into the chain's next segments while
    // they follow on disk. The index moves past the segments taken.
    uint32_t SegmentRun(FBL_EmbededFile* file, uint32_t* index, uint32_t segment, uint32_t offset, uint32_t n);
    void CheckMapIndex(uint32_t segment) const;
    uint32_t AllocateSegment(bool zeroFill);
    // When the next free segment lies past the file's end, grows the file
    // once for up to count segments from there (as far as the map reaches)
    // and marks them as the fresh run AllocateSegment gives out in order.
    void ReserveFreshSegments(uint32_t count, bool zeroFill);
    void ZeroSegmentRange(uint32_t segment, uint32_t from, uint32_t to);
    void ZeroChainTail(FBL_EmbededFile* file, uint64_t end);
    void CloseAfterFailure();
    void RequireSoundTableEntry(const FBL_FilesTableEntry& own, uint32_t minLength);
    void ExtendToSegment(uint32_t segment, bool zeroFill);
    void MoveSegmentImpl(uint32_t source, uint32_t target, bool clearSource, uint32_t newSourceWord,
                         bool becomesMapSegment);
    // What links to the segment: the slot of the entry it starts (0 the
    // files table's own), else -1 and the segment before it in its chain.
    void FindSegmentOwner(uint32_t source, int32_t* ownerSlot, uint32_t* predecessor);
    // The steps of a growing map after the source's bytes reached the
    // target: the header, the new map segment, the link, the source's word.
    void GrowMapAfterCopy(uint32_t source, uint32_t target, uint32_t sourceWord, int32_t ownerSlot,
                          uint32_t predecessor, const FBL_FilesTableEntry& ownerEntry,
                          const std::function<void()>& renameInMemory);
    void WriteNewMapSegment(uint32_t source, uint32_t target, uint32_t sourceWord);
    void FinishGrowth(uint32_t source, uint32_t target, int32_t ownerSlot, uint32_t predecessor,
                      const FBL_FilesTableEntry& ownerEntry);
    // At open: a map growth that the header counts but whose last step did
    // not happen (the process died) is completed. False when there is none.
    bool CompleteCutGrowth();
    // At every writable open: segments in use that no entry's chain reaches (a
    // move, an append or a delete cut short) are freed, and a chain's link
    // past its count to such a segment ends it. Nothing when a chain is
    // damaged.
    void FreeUnreachedSegments();
    // Writes the file's entry into its files-table slot (the files table's
    // own entry is written when the table is flushed).
    void WriteEntryOf(FBL_EmbededFile* file);
    // Writes back the files table and the data file's own cached blocks
    // (without flushing the platform file to the medium).
    void FlushStructures();
    void CachedRead(uint64_t position, void* buffer, uint32_t n);
    void CachedWrite(uint64_t position, const void* buffer, uint32_t n);

    FBL_Array<FBL_EmbededFile*> mOpenFiles;
    FBL_DataFileHeader mHeader;
    uint8_t mSwap = 0;
    FBL_FilesTableEmb* mFilesTable = nullptr;
    FBL_DataFileOwner* mOwner;
    uint8_t mWasOpen = 0;
    uint32_t mFreeHint = 0;
    // Segments [mFreshFrom, mFreshEnd) were just added at the file's end for
    // the AppendSegments under way and hold zeros; empty outside it.
    uint32_t mFreshFrom = 0;
    uint32_t mFreshEnd = 0;
    // The free segments map words or entries name (IsNamedFreeSegment), and
    // segments in the chains of two entries, each sorted.
    std::vector<uint32_t> mNamedFree;
    std::vector<uint32_t> mShared;
    uint8_t mReferencesKnown = 0;
    // A map growth failed after its header was written: the new map
    // segment may not hold its words yet, so nothing more is changed until
    // the next open completes the growth.
    uint8_t mGrowthCut = 0;
};

// Makes, in the system's temporary-items folder (a folder private to this
// process), a new data file named like `name` (a length-prefixed name; " 1",
// " 2" ... are added while the name is taken), of type "Otmp" with the
// current creator code, segment size 32,768, the creator's value given and
// the machine's byte order, and opens it. Nothing standing in the folder is deleted or opened. A folder that
// cannot be found or made raises the system's code. The caller owns the
// file, closes it and deletes it from disk when done.
FBL_DataFile* FBL_CreateTemporaryDataFile(const unsigned char* name, uint8_t creatorValue, FBL_DataFileOwner* owner);

#endif
