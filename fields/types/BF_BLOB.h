// BF_BLOB: the field of values of any length and any bytes (type 21), the
// base of the Text and Picture fields.
//
// Per record the value file holds only a 32-bit value reference (the first
// block of the value's chain in the field's own FBL_BLOBFile, 0 = no value;
// a u32 in the database's byte order at 4 * (record - 1)). The field object
// keeps the current record's reference in BF_ULONG's value word; the bytes
// move only through GetDataLength, ReadData, WriteData, DeleteData and
// SetDataLength. A BLOB field is never Indexed, Unique or Nullable: its
// value is NULL exactly when its reference is 0.
//
// Compressed values (the Compressed flag; the descriptor then holds an
// FBL_ZipCompressor) are one zlib stream each; the first block's value
// length is the stream's length and its uncompressed length the value's.
// Reads and writes at any offset act on the uncompressed bytes: a write at
// offset o > 0 decompresses the value, changes it and compresses it whole
// into a new chain; a partial read decompresses whole and cuts.
//
// Chains and records (what must hold between operations):
//   - A write at offset 0 (and every rewrite of a compressed value) starts a
//     new chain; the chain the record stored before is freed exactly once,
//     by SaveRecord, after the new reference is in the value file. So a
//     failure part way leaves the old value or the new one, never a record
//     naming a freed chain.
//   - A chain written since the last save or load and not saved (the
//     unsaved chain) is named by no record: it is freed when a later write
//     or DeleteData replaces it, when another record is loaded, or when the
//     record is deleted.
//   - Copies never share chains: assigning from any BLOB-family field, also
//     one of the same descriptor, writes the bytes into a new chain.
//   - A deleted record's slot is set to 0, so a record id used again never
//     names a chain.
//
// Write order (a process may die between any two writes, and the cache may
// write a block back early when it evicts it): a new chain's blocks reach
// the medium before the value file names it (SaveRecord flushes the BLOB
// file first), and the value file's new reference (or a deleted record's
// 0) reaches it before the old chain's blocks are freed (the value file is
// flushed first). A process that dies part way so leaves the old value or
// the new one, at worst with blocks no record names (the diagnosis counts
// them as orphan segments), never a record naming blocks not written or
// freed.
//
// Ownership: the descriptor owns the BLOB file (its second file) and the
// compressor. Each own operation opens the BLOB file around its work.
// Threads: as FBL_BaseField.
//
// For subclasses and the tables layer: the BLOB-family fields (BF_TEXT,
// BF_Picture) move their bytes only through GetDataLength, ReadData,
// WriteData, DeleteData and SetDataLength. The tables layer calls SaveRecord
// for a written value (that frees the chain the record held) and ClearNullBit
// when a record is deleted (that frees its chain and clears its slot). A
// compression switch rewrites every value into new chains and a copy of the
// reference file swapped in whole: all values change form, or none. Whole
// reads keep the exact-length check of FBL_Compressor::BeginDecompress; reads
// of the first n bytes of a compressed value use BeginDecompressPrefix.
#ifndef OSTROVANE_FIELDS_BF_BLOB_H
#define OSTROVANE_FIELDS_BF_BLOB_H

#include <cstdint>
#include <vector>

#include "core/platform/FBL_Platform.h"
#include "fields/search/FBL_Formula.h"
#include "fields/types/BF_Numeric.h"

class FBL_BLOBFile;
class FBL_Compressor;

namespace fbl {
// Catalogue properties of the BLOB family.
constexpr int32_t kPropertySegment = -322;
constexpr int32_t kPropertyCompression = -323;
// The segment size of a new field, and the smallest one.
constexpr uint32_t kDefaultSegmentSize = 1024;
constexpr uint32_t kMinSegmentSize = 128;
// The structure format from which a BLOB entry holds its segment size.
constexpr uint32_t kFormatWithSegmentSize = 292;
} // namespace fbl

class BF_BLOB : public BF_ULONG {
public:
    // Stored always; never Indexed, Unique or Nullable. Segment size 1024,
    // no compressor (it comes with SetFlags or LoadProperties).
    explicit BF_BLOB(const char* name = nullptr, uint16_t flags = 0);
    ~BF_BLOB() override;

    // ---- overridden operations ----

    // Takes the segment size of another BLOB-family field.
    void CopyTypeSettings(FBL_BaseField* other) override;
    // The reference is 0.
    bool IsNull() const override;
    // The whole value of the other field into a new chain: the bytes of a
    // BLOB-family field (also one of the same descriptor), the text form of
    // any other.
    void AssignFromField(FBL_BaseField* other) override;
    // The live records without a value.
    FBL_BitSet* FindNull() override;
    uint32_t GetValueSize() const override;
    // No limit.
    uint32_t GetMaxTextLength() const override;
    // The hex dump of the first min(maxLength, length) bytes; none for NULL.
    FBL_String* GetValueAsString(uint32_t maxLength) override;
    // Empty for an empty value; else a line feed, the dump of the whole
    // value and a line feed.
    FBL_String* GetValueAsXMLString() override;
    // A hex dump read back into the value (at offset 0); an empty text or a
    // text without a byte changes nothing.
    void SetValueFromString(FBL_String* text) override;
    void SetValueFromText(const char* text) override;
    // Without Indexed, Unique and Nullable; then the compressor follows the
    // Compressed flag (each switch rewrites every stored value).
    void SetFlags(uint16_t flags, bool store) override;
    void ClearFlags(uint16_t flags, bool store) override;
    FBL_SM* GetFieldOrder(bool build) override;
    bool DiagnoseEmptyTable(FBL_String* problems, bool verbose) override;
    bool DiagnoseRecordCount(FBL_String* problems, bool verbose) override;
    void LoadProperties(FBL_FieldCatalogue* catalogue) override;
    uint32_t SaveProperties() override;
    void SaveHeader(FBL_FileStream* stream) override;
    void LoadHeader(FBL_FileStream* stream) override;
    // The value file and the BLOB file (kind 7, 14 in a system table, -7 in
    // a temporary one) when missing, then the owner's ciphers.
    void MakeStorageFiles(uint16_t fieldNumber) override;
    void MakeNullFile() override;
    // A type change into this class: the new values go into a new BLOB file
    // (kind -4 while the copy runs, then the table's BLOB kind), which
    // becomes the second file of this field's descriptor.
    void CopyValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) override;
    void TakeValuesFrom(FBL_BaseField* oldField, bool dropOldIndex) override;
    // Forgets an unsaved chain, then loads the reference.
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    // Writes the reference; then frees the chain the record held before
    // when it is another one.
    void SaveRecord(uint32_t record) override;
    // The record is deleted: its chain is freed and its slot set to 0.
    void ClearNullBit(uint32_t record) override;
    // The slots of records that are not live become 0 and the value file is
    // sized to the highest RecID (written back), then every block that no
    // live value's chain and not the deleted chain holds is freed. A chain
    // that does not check leaves the blocks as they are, for the diagnosis.
    void ReleaseDeadRecords(const FBL_BitSet& live) override;
    // The ciphers go to the BLOB file only: the references are never
    // enciphered.
    void SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting) override;
    std::vector<FBL_EmbededFile*> CipheredFiles() override;
    uint64_t PlainLengthOf(FBL_EmbededFile* file) override;
    void RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                      const FBL_EncryptionPtr& newDecryption) override;
    FBL_EncryptionPtr GetFirstCipher() override;
    FBL_EncryptionPtr GetSecondCipher() override;

    // ---- own operations, in slot order ----

    // The length of the current value before compression (0 for none); for
    // a calculated field the expression's result length.
    virtual uint32_t GetDataLength();
    // Writes n bytes at offset o of the current value (o = 0 replaces the
    // value with the n bytes); a null buffer makes the value NULL. An offset
    // beyond the value's length raises -39.
    virtual void WriteData(const void* buffer, uint32_t n, uint32_t offset);
    // Reads n bytes from offset o and returns how many it read (0 without a
    // value); a range past the value's end raises -39.
    virtual uint32_t ReadData(void* buffer, uint32_t n, uint32_t offset);
    // Makes the value empty (NULL); the chain is freed when the record is
    // saved.
    virtual void DeleteData();
    // Cuts or extends the value to the length (added bytes are zeros for a
    // compressed value, undefined otherwise).
    virtual void SetDataLength(uint32_t length);
    // True; nothing calls it.
    virtual bool ReservedCheck();
    // False, with a line when verbose, when blocks of the file are in no
    // chain: the used set's maximum minus its members.
    virtual bool DiagnoseOrphans(FBL_String* problems, bool verbose, FBL_BitSet* used);

    // ---- other operations ----

    uint32_t GetSegmentSize() const { return mSegmentSize; }
    // max(size, 128); with store the "Segment" property is written.
    void SetSegmentSize(uint32_t size, bool store);
    // Makes or drops the compressor to match the Compressed flag, rewriting
    // every stored value of the table.
    void SetCompression(int32_t level, bool store);
    FBL_Compressor* GetCompressor() const;
    // A platform file as the value (the BLOB file's import form: an 88-byte
    // header, the data fork, the resource fork), compressed when the field
    // is.
    void ImportFromFile(const FBL_FileSpec& file);
    // The data fork of a value in the import form, or the whole of any
    // other value, into a new file of the record (its creator and type from
    // the import header, else "Odat"/"BINA"). A NULL value writes an empty
    // file.
    void ExportToFile(const FBL_FileSpec& file);
    // The same by path (its folder must exist).
    void ImportFromPath(const char* path);
    void ExportToPath(const char* path);
    // The whole current value (uncompressed); empty for none.
    std::vector<uint8_t> ReadAll();
    // The whole stored value of a record as ReadData gives it, leaving the
    // current record and value (also one not yet saved) as they are; false
    // when the record has none.
    bool ReadStoredValue(uint32_t record, std::vector<uint8_t>* bytes);
    // The reference of the current value (0: none).
    uint32_t GetReference() const;
    bool IsFreePending() const { return mFreePending != 0; }
    FBL_BLOBFile* GetBLOBFile() const;

protected:
    // For the derived classes: the type code in place of 21, and the flags
    // the class never has (Indexed, Unique and Nullable for a BLOB value;
    // a text value may be indexed).
    BF_BLOB(const char* name, uint16_t flags, uint8_t typeCode, uint16_t neverFlags = kBLOBNeverFlags);

    static constexpr uint16_t kBLOBNeverFlags = fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldNullable;
    uint16_t AllowedFlags(uint16_t flags) const { return static_cast<uint16_t>(flags & ~mNeverFlags); }
    // The whole stored value of a record (through ReadData, so in the form
    // the class reads), leaving the current value as it is; empty for none.
    std::vector<uint8_t> ReadRecordValue(uint32_t record);
    // The reference the value file holds for a record (0: none).
    uint32_t ReadRecordReference(uint32_t record);
    // True when the field's files are of the other byte order than the
    // machine's.
    bool FileIsSwapped() const;

    // Rewrite every stored value through the compressor (compress) or raw,
    // all of them or none: a failure before the switch leaves every value
    // in its old form. switched (when given) tells, after a failure,
    // whether the values were switched before it (freeing the old chains
    // failed).
    void CompressAllValues();
    void DecompressAllValues();
    void RewriteAllValues(bool compress, bool* switched = nullptr);

private:
    void SetReference(uint32_t ref);
    // Makes ref the current value, freeing the unsaved chain it replaces.
    void ReplaceReference(uint32_t ref);
    // The reference stored in the value file for the record (0 past its end).
    uint32_t StoredReference(uint32_t record);
    void WriteStoredReference(uint32_t record, uint32_t ref);
    // The compressed form of n bytes as a new chain; a failure leaves no
    // chain behind.
    uint32_t WriteCompressed(const uint8_t* bytes, uint32_t n);
    // The whole uncompressed value into target (of the value's length).
    void ReadDecompressed(uint32_t ref, uint8_t* target, uint32_t length);
    // The stored uncompressed length, checked against what the stream could
    // hold (301 otherwise).
    uint32_t CheckedUncompressedLength(uint32_t ref);
    // Writes back the BLOB file's (the value file's) cached blocks: the
    // order of writes across the two files that a save and a delete keep.
    void FlushBLOBFile();
    void FlushValueFile();
    void FreeChain(uint32_t ref);
    // Runs a type change's copy with a new BLOB file for the values, unless
    // the field has one already.
    template <class Copy>
    void CopyIntoNewBLOBFile(FBL_BaseField* oldField, Copy copy);

    uint32_t mSegmentSize = fbl::kDefaultSegmentSize;
    uint16_t mNeverFlags;
    uint8_t mFreePending = 0;
    // The chain written since the last save or load (named by no record).
    uint32_t mUnsaved = 0;
};

// The test formula of a NULL search: marks the records whose value
// reference is 0. The value handed to Apply is the record's reference (4
// bytes, machine order); records outside 1 .. the set's maximum are left
// out. It always answers true.
class FBL_FindNullBlobsFormula : public FBL_ConstFormula {
public:
    using FBL_ConstFormula::FBL_ConstFormula;
    bool Apply(uint32_t record, const void* value, bool isNull) override;
};

#endif
