// FBL_EmbededFile: a logical file with a 64-bit identifier, stored in a chain
// of segments of an FBL_DataFile and listed in that data file's files table.
//
// Its bytes are read and written through the main engine cache like those of
// any FBL_File; the cache's raw reads and writes go to the data file's
// segments. Every stored structure above the data file is one (the files
// table itself, BLOB, bit-set, number and stream files, page files, value
// files of fields).
//
// Lengths. The length field of FBL_File is the working length while the file
// is open; the length in the file's entry is the stored one, raised when
// bytes reach the segments or the length is set. Bytes of the chain past the
// stored length read as zeros. An enciphered file is written in whole
// 1,024-byte units, and its length covers what is written: once its blocks
// are written back, its length is the end of its last unit (the unit's bytes
// past the data are zeros), so that every build deciphers whole units.
// Setting a shorter length keeps the unit the new end lies in, zeros behind
// the end. Files stored by earlier builds with a length inside their last
// unit read as they are (the whole unit is read and deciphered). A hole in
// an enciphered file is filled with zeros through the cache (so that it
// reaches the medium enciphered) before bytes are written past the end.
// Users of enciphered files keep this in mind: a page file counts whole
// pages only, a BLOB file treats the free blocks of its last unit as free,
// and a value file takes its record count from its owner, never from its
// length.
//
// Write order: a write-back stores the bytes in the segments before the
// stored length that covers them is written to the files table, so that a
// process that dies in between leaves the old length over new bytes, never
// a length over bytes not written. An overwrite in place is not whole: a
// structure kept in an embedded file orders its own writes (flushing in
// turn) where a later write depends on an earlier one.
//
// Ownership: a file is made by its user and registered with its data file
// from construction to destruction (it moves only by ReattachDataFile); the
// data file must outlive it or detach it. It holds counted references to its
// ciphers. Threads: the host's thread only.
//
// An embedded file made on a read-only database calls ReattachDataFile()
// before Create(); a temporary file's id sets kTemporaryBit.
#ifndef OSTROVANE_CORE_FBL_EMBEDEDFILE_H
#define OSTROVANE_CORE_FBL_EMBEDEDFILE_H

#include <cstdint>
#include <vector>

#include "core/FBL_File.h"

class FBL_DataFile;

// One files-table slot, in the machine's byte order. On disk (24 bytes, each
// field in the data file's byte order): u32 first segment, u32 segment count,
// u64 length, then the id as u32 bits 63-32, u16 bits 31-16, u16 bits 15-0.
// Files of formats 393 and below have 20-byte slots with a 32-bit length.
struct FBL_FilesTableEntry {
    static constexpr uint32_t kSize = 24;
    static constexpr uint32_t kOldSize = 20;

    uint32_t mFirstSegment = 0;
    uint32_t mSegmentCount = 0;
    uint64_t mLength = 0;
    uint64_t mID = 0;  // 0: a free slot

    void Load(const uint8_t* bytes, bool swap);
    void Store(uint8_t* bytes, bool swap) const;
    void LoadOld(const uint8_t* bytes, bool swap);
    void StoreOld(uint8_t* bytes, bool swap) const;
};

class FBL_EmbededFile : public FBL_File {
public:
    // The id of the files table itself.
    static constexpr uint64_t kFilesTableID = 65536;
    // Ids with this bit set name temporary files, which the recovery after
    // an unclean close deletes.
    static constexpr uint64_t kTemporaryBit = 0x80000000u;

    // Not looked up yet (index -1), the main engine cache; registers with the
    // data file.
    FBL_EmbededFile(FBL_DataFile* dataFile, uint64_t id);
    // Writes the cached blocks back while the data file is open (failures
    // cannot be reported here: flush first to see them), then leaves the
    // data file.
    ~FBL_EmbededFile() override;

    // Frees the file's entry and chain; its cached blocks are dropped
    // unwritten. Nothing when it does not exist or the data file is
    // read-only.
    void Delete() override;
    // Counted. The first Open (re)loads the entry from the files table; a
    // file without an entry does not count as open and its raw reads and
    // writes raise 307. An entry whose first segment, segment count or
    // stored length its chain cannot hold raises 301 (the file stays
    // closed).
    void Open() override;
    // Counted; the last Close writes back in flush mode and returns the
    // position to 0.
    void Close() override;
    // As FBL_File::Write; an enciphered file first fills a hole before the
    // position with zeros.
    uint32_t Write(const void* buffer, uint32_t n) override;
    uint32_t ReadRaw(void* buffer, uint64_t position, uint32_t n) override;
    // What the medium holds at the position: nothing past the stored length
    // (past its 1,024-byte unit for an enciphered file).
    uint32_t ReadRawAvailable(void* buffer, uint64_t position, uint32_t n) override;
    // Raises the working length when the range ends past it, writes the
    // segments, then writes back the files table.
    uint32_t WriteRaw(const void* buffer, uint64_t position, uint32_t n) override;
    // See the class comment; an enciphered file grows by zeros written
    // through the cache and shrinks to the end of the unit the new length
    // lies in. Needs the file open (307).
    void SetLength(uint64_t length) override;
    // Open: the working length; closed: the stored length (or that of
    // cached data not yet written, when longer); 0 without an entry.
    uint64_t GetLength() override;
    bool IsReadOnly() const override;

    virtual uint64_t GetID() const { return mID; }
    // Gives the file its entry and first segment; nothing when it exists.
    virtual void Create();
    // True when the file has an entry in the files table.
    virtual bool Exists();
    // Replaces the deciphering (forDeciphering) or the enciphering cipher;
    // cached blocks are written back and dropped first.
    virtual void SetCipher(const FBL_EncryptionPtr& cipher, bool forDeciphering);
    // Re-enciphers the stored bytes in place, unit by unit: deciphered with
    // the current cipher and enciphered with the new one, then the ciphers
    // are replaced. Nothing when old does not match the deciphering cipher
    // the file has (or when it has none and old is given). A read-only file,
    // or a unit the medium does not take whole, raises.
    virtual void Recrypt(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& newEncryption,
                         const FBL_EncryptionPtr& newDecryption);
    // A change of key by copy: writes the file's bytes, deciphered with its
    // own cipher, into copy (a file of the same data file, not made yet),
    // which takes the new ciphers and is left flushed and closed; this file
    // is not changed. A copy without cipher keeps at most plainLength bytes
    // when it is given (an enciphered file is kept in whole units). A
    // read-only file raises.
    void CopyRecrypted(FBL_EmbededFile* copy, const FBL_EncryptionPtr& newEncryption,
                       const FBL_EncryptionPtr& newDecryption, uint64_t plainLength = 0);
    // Overwrites every segment of the file's chain with zeros on the medium
    // (the cache bypassed, its blocks of the file dropped unwritten), so
    // that a file about to be deleted leaves none of its bytes in the free
    // segments; the entry and the length stay. Nothing when the file does
    // not exist; a read-only file raises.
    void Wipe();
    // After this file's entry was deleted and another object's file took its
    // id (the file closed): the entry, the chain and the cached blocks this
    // object knew are forgotten, and it takes the ciphers given; its next
    // open reads the new entry.
    void AdoptRenamedEntry(const FBL_EncryptionPtr& encryption, const FBL_EncryptionPtr& decryption);

    // Renames the file in the files table. False when it does not exist,
    // when another entry has the new id (or it is 0), or when a step fails
    // (the file then keeps its id).
    bool ChangeID(uint64_t newID);
    // As ChangeID, but a step that fails raises its error (the file keeps
    // its id); false only when the file does not exist or the id is taken.
    bool RenameTo(uint64_t newID);
    // A closed file of a read-only data file reads the entry of another id
    // from now on (GetID answers it); nothing in the files table changes.
    // For a reader that must find a file where a writable open would have
    // renamed it to (a cut-off swap of a field's files). 307 when open or
    // writable.
    void ReadEntryOf(uint64_t storedID);
    // After the length was lowered: cached blocks wholly past it are dropped
    // unwritten, the one across it keeps only its bytes before it.
    void DropBlocksBeyondEOF();
    // For a file made while its data file is read-only: it moves to the
    // temporary data file the owner supplies (CreateTempFile(true)). Nothing
    // when the data file is writable.
    void ReattachDataFile();

    FBL_DataFile* GetDataFile() const { return mDataFile; }
    const FBL_FilesTableEntry& GetEntry() const { return mEntry; }
    int32_t GetIndex() const { return mIndex; }
    // The chain segments known so far, first to last.
    const std::vector<uint32_t>& GetKnownChain() const { return mChain; }

protected:
    friend class FBL_DataFile;
    friend class FBL_FilesTableEmb;

    FBL_DataFile& Data() const;
    // Zeros from the working length up to end, through the cache.
    void FillWithZerosTo(uint64_t end);
    // The raw write into the segments, with the length rules of WriteRaw.
    uint32_t WriteSegments(const void* buffer, uint64_t position, uint32_t n);
    // Finds the entry by id; on success takes it and its slot.
    bool LookUp();
    void ForgetEntry();

    uint64_t mID;
    FBL_DataFile* mDataFile;
    FBL_FilesTableEntry mEntry;
    int32_t mIndex = -1;
    // The chain as far as it is known: mChain[k - 1] is the k-th segment.
    // Kept by the data file as segments are appended, freed and moved.
    std::vector<uint32_t> mChain;
    // The chain found sound at an open (no segment twice, none past the
    // file): its first segment and length. A reopen of the same chain needs
    // no new check; appended segments come from the free ones.
    uint32_t mCheckedFirst = 0;
    size_t mCheckedLength = 0;
};

#endif
