// FBL_SecondaryIndex: the index of one Indexed field, a page file that keeps
// the field's keys in ascending order with the records that hold them; and
// FBL_SXUnique, the index of a Unique field (one record per key).
//
// File layout (multi-byte values in the database's byte order):
//   0     u16  inventory page count I
//   2     u16  0; 1 in an index of text keys (String, Text, VarChar) whose
//              keys are ordered in the other character set than the one
//              that goes with the file's byte order (built on a machine of
//              the other order); readers that ignore it lose nothing
//   4     u32  key count: the records the index accounts for (a NULL value
//              is counted without a key); 0xFFFFFFFF while a change is under
//              way (see below)
//   8     u32  page size, 1,024 (a stored value below reads as 1,024)
//   12         zero up to 1,024
//   1024       the first-byte directory (FirstByteDirectory), zero up to 2,048
//   2048 + (n - 1) * 1024   physical page n: 1 .. I inventory, then key pages
// A new index file is 3,072 bytes: header, directory, one inventory page.
//
// There is no tree above the pages: a key is found by its bucket in the
// directory, a binary search over the bucket's pages and a search in one
// page (FBL_LogicalPage and its kinds).
//
// Design notes (what a change must keep):
// - Everything about keys comes from the field: key size, key bytes,
//   comparison with the current value, leading byte and bucket count. Every
//   operation works on the field's current value.
// - An index is derived data. A change that does not complete (an I/O error
//   part way through a split, a write-back that fails) leaves no index that
//   looks sound: before the first change after an open the header is written
//   through with the key count 0xFFFFFFFF, and the real count is written only
//   after every changed page reached the file, at the last close. An open
//   that finds the mark (or a key count that is not its table's record
//   count) deletes the file and builds it again from the table.
// - An operation that fails with an I/O error forgets the index's loaded
//   state and cached pages, so that the next open reads (and rebuilds) it.
//   A duplicate (344) and a missing key on removal (370) change nothing.
// - The open tells whether it built the index (OpenReportingBuild), so that
//   an insertion after a build does not add its key twice, and one after a
//   plain reload still adds it.
// - A held key page is in file order whenever its block is written back
//   (the page file's lock notice 3).
// - Text keys of a database of the other byte order are stored translated
//   to the file's character set but keep the order of the machine that
//   inserted them, which translation does not preserve. The header says in
//   which character set they are ordered; a machine that would compare in
//   the other one treats the index as stale and rebuilds it.
//
// Ownership: the index owns its key page and directory; the field and the
// table seam are not owned and must outlive the index's use. Threads: key
// changes and builds take the key and build mutexes; lookups take none.
//
// For field classes and the tables layer: an index class derives from this
// one and creates its kind of key pages (FBL_LogicalPage). The index sees
// its field's keys through FBL_IndexKeys (FBL_FieldIndexKeys for an
// FBL_BaseField; a text field also translates its keys' upper-half
// characters there) and its table through FBL_IndexTable (record counts and
// the build, which inserts with InsertKey on the opened index). Key pages
// walk their records in key order for FirstRecords, LastRecords, FirstRecord,
// LastRecord and CollectBySet (records whose key's leading 4 bytes are
// members of a sorted set; none for one-byte keys), which SelectBySet and the
// sorters use.
#ifndef OSTROVANE_FIELDS_FBL_SECONDARYINDEX_H
#define OSTROVANE_FIELDS_FBL_SECONDARYINDEX_H

#include <cstdint>
#include <memory>

#include "core/FBL_Encryption.h"
#include "core/FBL_Locks.h"
#include "fields/index/FBL_FirstByteDirectory.h"
#include "fields/pages/FBL_PageFile.h"

class FBL_ArraySet;
class FBL_BaseField;
class FBL_BitSet;
class FBL_LogicalPage;
class FBL_SM;
class FBL_SecondaryIndex;

// What an index needs of its field's keys. FBL_FieldIndexKeys gives them
// for an FBL_BaseField; keys of other forms (tests, tools) implement it.
class FBL_IndexKeys {
public:
    virtual ~FBL_IndexKeys() = default;
    // The field's type code (it selects how keys are swapped).
    virtual uint16_t GetKeyType() = 0;
    // Bytes of a key (the field's value size for fixed-size keys).
    virtual uint32_t GetKeySize() = 0;
    // Entries of the first-byte directory: 0 (none), 1, 2 or 256.
    virtual uint16_t GetBucketCount() = 0;
    // The leading byte of the current value (0 when the field has none).
    virtual uint8_t GetFirstByte() = 0;
    // The current value against the key at p: below 0, 0, above 0.
    virtual int32_t CompareWithCurrent(const void* key) = 0;
    // For text keys whose order is their characters' bytes (key forms: a
    // length byte, then the characters; a text sorts before a longer one
    // that begins with it): the current value's key form, so that the index
    // may decide most comparisons from the leading characters itself.
    // nullptr (the default): every comparison goes to CompareWithCurrent.
    virtual const uint8_t* GetByteOrderedKey() { return nullptr; }
    // Writes the current value's key bytes (GetKeySize of them) to p.
    virtual void WriteKey(void* key) = 0;
    // Makes the value at p (key form) the current value until RestoreValue
    // puts the one it replaced back (one value lent at a time).
    virtual void LendValue(const void* value) = 0;
    virtual void RestoreValue() = 0;
    // Text keys (String, Text, VarChar) of a database of the other byte
    // order: the characters 128 .. 255 behind the length byte translated to
    // the machine's character set (toNative) or back. Nothing by default.
    virtual void TranslateKey(uint8_t* key, bool toNative) {}
    // The ciphers of the field's files (none: not enciphered); an index
    // file without ciphers of its own takes them when it is created or
    // opened. The first enciphers, the second deciphers.
    virtual FBL_EncryptionPtr GetFirstCipher() { return FBL_EncryptionPtr(); }
    virtual FBL_EncryptionPtr GetSecondCipher() { return FBL_EncryptionPtr(); }
    // The index file was deleted: a record order kept for the field, which
    // was read from it, goes too. Nothing by default.
    virtual void DropOrder() {}
};

// The table's side of an index (record counts and the build). An index
// without one counts its keys itself and is built empty.
class FBL_IndexTable {
public:
    virtual ~FBL_IndexTable() = default;
    // Records of the table (live ones), and its highest record number.
    virtual uint32_t GetRecordCount() = 0;
    virtual uint32_t GetMaxRecord() = 0;
    // Fills the newly created, empty index with a key for every record
    // (through InsertKey with the index open). A non-zero result is raised.
    virtual int32_t BuildIndex(FBL_SecondaryIndex& index) = 0;
};

class FBL_SecondaryIndex : public FBL_PageFile {
public:
    static constexpr uint32_t kFirstPageOffset = 2048;
    static constexpr uint32_t kHeaderSize = 12;
    static constexpr uint64_t kNewFileLength = 3072;
    static constexpr uint32_t kReadAhead = 10240;
    static constexpr uint32_t kChangeMark = 0xFFFFFFFFu;
    // The kind in bits 16 .. 31 of an index file's id.
    static constexpr uint16_t kFileKind = 5;

    // The index file's id: the table's id in the high half, the kind and the
    // field's 1-based position in the low half.
    static uint64_t MakeFileID(uint32_t tableID, uint16_t fieldPosition) {
        return (uint64_t{tableID} << 32) | (uint32_t{kFileKind} << 16) | fieldPosition;
    }

    ~FBL_SecondaryIndex() override;

    // The field whose current value the next operation uses (copies of one
    // field share the index); the bucket count must stay the same.
    void SetField(FBL_BaseField* field);
    void SetField(FBL_IndexKeys* field) { mField = field; }
    FBL_IndexKeys* GetField() const { return mField; }
    void SetTable(FBL_IndexTable* table) { mTable = table; }
    FBL_IndexTable* GetTable() const { return mTable; }

    // ---- file
    // Nothing when the file exists; else a 3,072-byte file with key count 0
    // and an empty directory, left closed.
    void Create() override;
    // Deletes the file, and the record order of the field with it (the
    // field's keys' DropOrder); the next open starts afresh.
    void Delete() override;
    // Counted. The first open after construction, Delete or DropCachedPages
    // loads (or creates, or rebuilds) the index.
    void Open() override;
    // As Open, answering whether this open built the index from its table.
    bool OpenReportingBuild();
    // Counted; the last close writes the changed pages, then the header.
    void Close() override;
    // After a failed change or lookup: everything loaded is forgotten.
    void Forget();
    // Close; when that fails, Forget before the error goes on.
    void CloseOrForget();
    // True for a length of 0 or exactly 3,072 bytes, false when longer;
    // other lengths raise 370.
    bool IsEmpty() override;
    void LoadHeader() override;
    void SaveHeader() override;
    FBL_PhysicalPage* GetCurrentPage() override;
    // Forgets everything loaded: I = 0, key count 0, pages released, the
    // file's cached blocks dropped unwritten.
    void DropCachedPages() override;
    // A cut-off change leaves the change mark, and the open rebuilds the
    // index: the page file leaves pages no entry names counted (their reads
    // report the damage of an index without the mark).
    bool RepairsCutOffChanges() const override { return false; }
    // Opens (creating or building the file when it does not exist), and
    // deletes and builds again an index that is not current; the third
    // stale open in a row raises 371. A damaged file (its open or directory
    // raises 370 or 372) is deleted and built again once: damage found in
    // the file this call built raises, as do I/O errors, and nothing stays
    // loaded.
    void OpenOrRebuild();
    // Takes the build mutex; when the file does not exist, builds it from
    // the table (when that has records) or creates it empty.
    void CreateOrBuild();
    // Closes and deletes the file, then CreateOrBuild.
    void Rebuild();
    // The stored key count is that of the table, no change was cut off, and
    // text keys are ordered in this machine's character set.
    bool IsCurrent();
    // True for text keys (String, Text, VarChar), whose characters are
    // translated between the character sets of the two byte orders.
    bool HasTextKeys();

    // ---- keys (the field's current value)
    // Takes the key mutex, opens, inserts the key with the record unless the
    // open built the index, closes. A key that a unique index holds raises
    // 344 and changes nothing.
    void InsertRecordKey(uint32_t record);
    // Takes the key mutex; when the file exists, opens, removes the key with
    // the record, closes. A key that is not there raises 370.
    void RemoveRecordKey(uint32_t record);
    // The same on an index the caller has opened (builds, bulk loads).
    void InsertKey(uint32_t record);
    void RemoveKey(uint32_t record);
    // A NULL value: only the key count changes (on an opened index).
    void CountNullValue(bool added);

    // ---- lookups (each opens and closes the index)
    // Whether the current value is a key, and its record count.
    bool FindFirst(uint32_t* count);
    // The records whose keys lie in the range, in key order; a null bound
    // is the beginning (end) of the index. The values are key forms.
    FBL_ArraySet* SelectRangeAsArray(const void* left, bool leftInclusive, const void* right,
                                     bool rightInclusive);
    // The same as a bit set for records 1 .. maxRecord (the table's highest
    // record number when 0).
    FBL_BitSet* SelectRangeAsBits(const void* left, bool leftInclusive, const void* right, bool rightInclusive,
                                  uint32_t maxRecord);

    // ---- orders and keys that begin with a record number (pointer fields);
    //      these read each record's key through its field's value
    //      (FBL_SecondaryIndexOrder.cpp)
    // The records whose key's leading 4 bytes (a record number, machine
    // order in memory) are members of the sorted set, in key order; none for
    // an empty index or set.
    FBL_ArraySet* SelectBySet(const FBL_ArraySet& set);
    // Always none, after the check of IsEmpty.
    FBL_ArraySet* SelectBySetAsBits(const FBL_BitSet& set);
    // For every key in key order: the target's word at the key's record
    // becomes the source's word at the record number the key begins with
    // (0 for a number past the source).
    void MapThroughKeys(FBL_SM& source, FBL_SM& target);
    // On an opened index: for every key in key order its position, counting
    // from `first` (records of equal keys share one), into the order file's
    // word at the key's record; word 0 becomes 1 when the last position is
    // not the table's record count (some records have no key), else 0; the
    // order file and its data file are flushed. Returns the last position
    // (first - 1 without keys).
    uint32_t WriteOrder(FBL_SM& order, uint32_t first);

    uint32_t GetKeyCount() const { return mKeyCount; }
    // The records a build accounted for (its keys and its NULL values), on
    // an opened index; the header is marked changed.
    void SetKeyCount(uint32_t count) {
        mKeyCount = count;
        SetHeaderChanged(true);
    }
    // The mutex of key changes, which a build holds while it fills the
    // index (recursive: a build started from inside a key change of the
    // same thread does not wait for itself).
    FBL_Mutex& GetKeyMutex() { return mKeyMutex; }
    bool IsUnique() const { return mUnique != 0; }
    FirstByteDirectory& GetDirectory() { return mDirectory; }
    FBL_LogicalPage* GetKeyPage() { return mPage.get(); }
    // The inventory's disorder in percent, measured once after each change
    // of the page order.
    uint8_t GetDisorder();
    // Called by the key pages when a page was inserted or removed.
    void OnPagesChanged() { mDisorderKnown = 0; }
    // Called before a key page's bytes change: writes the change mark.
    void BeginChange();
    // The process-wide count of stale opens in a row.
    static uint32_t GetOpenAttempts();

protected:
    // The index of the field in the file of that id; the concrete class
    // creates the key page (SetKeyPage).
    FBL_SecondaryIndex(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field);
    FBL_SecondaryIndex(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field);
    void SetKeyPage(FBL_LogicalPage* page);
    void SetUnique(bool unique) { mUnique = unique ? 1 : 0; }

private:
    friend class FBL_LogicalPage;

    // The whole of Open; the answer of OpenReportingBuild.
    bool OpenIndex();
    // Closes whatever opens are left and releases the pages.
    void CloseAll();
    // Without ciphers of its own, the file takes the field's.
    void AdoptFieldCiphers();
    template <class Set, class Collect>
    Set* SelectRange(const void* left, bool leftInclusive, const void* right, bool rightInclusive, Collect collect);

    // The keys of a field given as FBL_BaseField (owned), else none.
    std::unique_ptr<FBL_IndexKeys> mFieldKeys;
    FBL_IndexKeys* mField;
    FBL_IndexTable* mTable = nullptr;
    FBL_Mutex mKeyMutex;
    FBL_Mutex mBuildMutex;
    uint32_t mKeyCount = 0;
    uint8_t mUnique = 0;
    FirstByteDirectory mDirectory;
    std::unique_ptr<FBL_LogicalPage> mPage;
    // The change mark is in the file (set by BeginChange, cleared by the
    // last close after the pages were written).
    uint8_t mChanging = 0;
    // This open built the index (reported by OpenReportingBuild).
    uint8_t mBuilt = 0;
    // The key order word of the header as loaded.
    uint16_t mKeyOrder = 0;
    uint8_t mDisorderKnown = 0;
    uint8_t mDisorder = 0;
    // Delete is under way: the opens and closes the embedded file makes
    // around its deletion only count (an open that loaded the index would
    // rebuild the file being deleted).
    uint8_t mDeleting = 0;
};

// The index of a Unique field: unique-key pages, one record per key.
class FBL_SXUnique : public FBL_SecondaryIndex {
public:
    FBL_SXUnique(FBL_DataFile* dataFile, uint64_t id, FBL_IndexKeys* field);
    FBL_SXUnique(FBL_DataFile* dataFile, uint64_t id, FBL_BaseField* field);
    ~FBL_SXUnique() override;
};

#endif
