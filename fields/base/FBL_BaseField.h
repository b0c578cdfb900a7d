// FBL_BaseField: the abstract column of a stored table, and FieldDescriptor,
// the record shared by all field objects of one stored field.
//
// A field object holds one record's value in memory (the current record),
// reads and writes that value in the field's stored files, converts it to
// and from text, keeps the field's flags and formula, and stores its
// settings in the system catalogue. Every field type derives from it; the
// table, schema, SQL and API layers use fields only through its virtual
// operations, whose order (the slot order) is fixed: field classes of later
// layers append their own slots after the last one here.
//
// Stored forms (both byte orders, fixed):
//   value file   one slot of GetValueSize bytes per record, record r at
//                (r - 1) * size, in the database's byte order (3-byte values
//                least significant byte first always); no header.
//   NULL bits    an FBL_BitSetFile without header, bit r - 1 set when record
//                r is NULL; bits past the end count as clear.
//   file ids     table id (bits 63..32), kind (31..16, signed), field
//                position from 1 (15..0); see fbl::FieldFileKind.
//   header       in a structure stream: name (u32 length, bytes), type code
//                (byte), flags (u16, stream's byte order), then the method
//                text (u32 length, bytes) only for a method field.
//
// The layers above are seen through interfaces of this layer: the table
// (FBL_FieldTable), its database (FBL_DataBaseServices), the owner object
// (FBL_FieldOwner), the catalogue (FBL_FieldCatalogue), a method's compiled
// formula (FBL_Expression, compiled by FBL_CompileExpression), a WHERE leaf
// (FBL_FieldCondition) and a long operation (FBL_Task). Field objects are
// made by type code through the one registered factory (CreateFieldByType,
// below).
//
// The secondary index takes everything about keys from the field: the key
// size (GetKeySize), the key bytes (GetValue), the comparison of the current
// value with a key (CompareWithCurrent), the class's KeyDescriptor and the
// first byte of a value (GetFirstByte).
//
// Ownership: the descriptor is reference-counted; the last field object that
// lets it go closes and frees the file and index objects (not the stored
// files) and the compiled formula. A field object owns its name, its
// old-value buffer and its pending condition; its table and owner object are
// not owned. Threads: one thread at a time; a field takes no lock.
//
// For the tables layer: it deletes a record after RemoveKeyFromIndex for
// each field; FindNull keeps to live records even where a deleted record kept
// its NULL bit. It changes a field's type with CopyValuesFrom on a new field
// object, then moves the new value file (and a new second file) into the old
// descriptor (new type code) and gives it to the new object with
// InitFromField. The index and order objects live in the descriptor's
// FBL_FileSlots (Take where the class is complete). MakeIndex gives every
// indexed field an index object: a unique one (FBL_SXUnique) for a Unique
// field, which sees the table through the field (record counts, build from
// the stored values); a class that makes other index kinds overrides it.
#ifndef OSTROVANE_FIELDS_FBL_BASEFIELD_H
#define OSTROVANE_FIELDS_FBL_BASEFIELD_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/FBL_BitSetFile.h"
#include "core/FBL_DispatchByFieldType.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Language.h"
#include "core/FBL_String.h"
#include "fields/interfaces/FBL_FieldTable.h"

class FBL_ArraySet;
class FBL_BitSet;
class FBL_Compressor;
class FBL_DataBaseServices;
class FBL_DataFile;
class FBL_Expression;
class FBL_FieldCatalogue;
class FBL_FieldOwner;
class FBL_FieldSorter;
class FBL_FieldTable;
class FBL_FileStream;
class FBL_IndexTable;
class FBL_SecondaryIndex;
class FBL_Set;
class FBL_SM;
class FBL_Task;
struct FBL_FieldCondition;

namespace fbl {

// FieldFlags (u16). Only Indexed, Unique, Nullable, ByWords, Compressed and
// Method are stored as catalogue properties.
enum FieldFlag : uint16_t {
    kFieldIndexed = 0x0001,
    kFieldUnique = 0x0002,          // setting it also sets Indexed and 0x0004
    kFieldUniqueInternal = 0x0004,
    kFieldNullable = 0x0010,        // the field has a NULL-bit file
    kFieldByWords = 0x0020,
    kFieldCompressed = 0x0040,
    kFieldStored = 0x0100,          // the field has a value file
    kFieldMethod = 0x0400,          // calculated from its method text
};

// Catalogue property ids of a field.
enum FieldPropertyID : int32_t {
    kPropertyName = -301,
    kPropertyEncrypted = -302,
    kPropertyType = -303,
    kPropertyIndexed = -305,
    kPropertyUnique = -306,
    kPropertyNullable = -307,
    kPropertyByWords = -308,
    kPropertyCompressed = -309,
    kPropertyMethod = -310,
    kPropertyMaxLength = -320,
    kPropertyLanguage = -321,
    kPropertyMethodText = -325,
    kPropertyEncryptedExample = -332,
};

// Kinds (bits 31..16 of the id) of a field's files. The value file carries
// the table's kind (3, 13 or -3).
enum FieldFileKind : int16_t {
    kKindNullBits = 10,              // -10 in a temporary table
    kKindIndex = 5,
    kKindOrder = 6,
    kKindBLOB = 7,                   // 14 in a system table, -7 in a temporary one
    kKindVarCharReference = 12,      // 14 in a system table, -12 in a temporary one
    kKindSystemSecondFile = 14,
    kKindCopyValue = -1,             // value file while a type change copies values
    kKindCopyBLOB = -4,              // BLOB file while a type change copies values
    // While new files are swapped in (SwapInByRenames): the old value file,
    // the old second file and the complete new second file. Not temporary,
    // so that the recovery after an unclean close keeps them for the
    // field's open (CompleteCutSwap); negated in a temporary table, whose
    // files all go at that recovery.
    kKindRetiredValue = 0x7E01,
    kKindRetiredSecond = 0x7E02,
    kKindReadySecond = 0x7E03,
};

// Structure format numbers that field headers depend on.
enum : uint32_t { kFormatWithMethodText = 384, kCurrentSchemaFormat = 400 };

// The field types whose values live in a BLOB file (BLOB, Text, Picture,
// Sound, Movie).
constexpr bool IsBLOBFamilyType(uint8_t type) {
    return type == kTypeBLOB || type == kTypeText || type == kTypePicture || type == kTypeSound ||
           type == kTypeMovie;
}

// The kind in an embedded-file id, and an id with its kind and field number
// replaced.
constexpr int16_t FileKindOf(uint64_t id) { return static_cast<int16_t>(static_cast<uint16_t>(id >> 16)); }
constexpr uint64_t FieldFileID(uint64_t tableFileID, int16_t kind, uint16_t fieldNumber) {
    return (tableFileID & 0xFFFFFFFF00000000ull) | (uint64_t{static_cast<uint16_t>(kind)} << 16) | fieldNumber;
}
constexpr uint64_t WithFieldNumber(uint64_t id, uint16_t fieldNumber) {
    return (id & ~uint64_t{0xFFFF}) | fieldNumber;
}

// The id of one of the swap's files (kKindRetiredValue, kKindRetiredSecond,
// kKindReadySecond) for the field whose value file has the id given.
constexpr uint64_t SwapFileID(uint64_t valuesID, int16_t kind) {
    return FieldFileID(valuesID, FileKindOf(valuesID) == kTemporaryTable ? int16_t(-kind) : kind,
                       static_cast<uint16_t>(valuesID));
}

// The files of a field before and after all its values were written afresh
// (a type change, a new maximum length, a new form of its BLOB values): the
// new value file and the id it takes (the old values' id), the new second
// file and its id (none: no new second file), and the old files that go
// (the old second file none when it stays).
struct FieldFileSwap {
    FBL_EmbededFile* newValues = nullptr;
    uint64_t valuesID = 0;
    FBL_EmbededFile* newSecond = nullptr;
    uint64_t secondID = 0;
    FBL_EmbededFile* oldValues = nullptr;
    FBL_EmbededFile* oldSecond = nullptr;
    // Step 6 is left to the caller, who has more to store before the old
    // files may go (FBL_BaseField::DeleteRetiredFiles).
    bool keepRetired = false;
};
// Puts the new files (complete, flushed and closed) in the old ones' place
// by renames, each one write to the files table, in this order:
//   1. the old value file takes the retired-value id;
//   2. the new second file takes the ready-second id;
//   3. the old second file takes the retired-second id;
//   4. the new value file takes its final id: from here on the change is
//      made (the commit);
//   5. the new second file takes its final id;
//   6. the old second file, then the old value file are deleted.
// A process that dies between two steps leaves a state the field's next
// writable open recognises (CompleteCutSwap): a retired value file without
// a value file is rolled back (steps 1-3 undone), one beside the value file
// is completed (steps 5-6); a read-only open reads the files of that state
// where they lie. Left-overs of an earlier swap under the three
// ids are deleted first. A failure of steps 1-5 undoes the renames made,
// newest first, and the error goes on, so the old files are found under
// their ids again (an undo that fails too leaves a state the next open
// recognises); a failed deletion of step 6 is dropped, as the next open
// completes it.
void SwapInByRenames(const FieldFileSwap& swap);

} // namespace fbl

// The format number of the structure being read (process-wide): 400 for
// the current format; upgrade steps set the old format while they convert.
uint32_t SchemaFormatVersion();
void SetSchemaFormatVersion(uint32_t format);

// Maps a pointer to a value to its leading key byte 0..255.
using FBL_FirstByteFunction = uint8_t (*)(const void* value);

// The static record each field class gives for its index keys: the
// first-byte function or none, the word 256, and the bucket count of the
// index's first-byte directory.
struct KeyDescriptor {
    FBL_FirstByteFunction mFirstByte;
    uint16_t mReserved;
    uint16_t mBucketCount;
};

// What the index build hands to InsertKeyIntoIndex: a key buffer of the
// field's key size and an operation that adds the buffer's key for a record.
class FBL_KeyCollector {
public:
    virtual ~FBL_KeyCollector() = default;
    virtual uint8_t* GetKeyBuffer() = 0;
    virtual void AddKey(uint32_t record) = 0;
};

// An owned embedded-file object of a type this header does not see whole
// (the index and the order file). Take() is instantiated where the type is
// complete and remembers the object as an embedded file too, so that the
// descriptor can close and delete it without knowing its class.
template <class T>
class FBL_FileSlot {
public:
    FBL_FileSlot() = default;
    FBL_FileSlot(const FBL_FileSlot&) = delete;
    FBL_FileSlot& operator=(const FBL_FileSlot&) = delete;
    ~FBL_FileSlot() { Free(); }

    T* Get() const { return mObject; }
    FBL_EmbededFile* AsFile() const { return mFile; }
    explicit operator bool() const { return mObject != nullptr; }
    // Deletes the object held before, then holds the new one.
    void Take(T* object) {
        Free();
        mObject = object;
        mFile = object;
    }
    // Deletes the object (not its stored file) and holds none.
    void Free() {
        FBL_EmbededFile* file = mFile;
        mObject = nullptr;
        mFile = nullptr;
        delete file;
    }
    // Closes the file while it is open (every open count).
    void CloseAll() {
        if (mFile)
            while (mFile->IsOpen()) mFile->Close();
    }

private:
    T* mObject = nullptr;
    FBL_EmbededFile* mFile = nullptr;
};

// Shared by all field objects of one stored field; created by the field
// constructor that gets a name, freed when the last holder lets go.
struct FieldDescriptor {
    FieldDescriptor(uint8_t type) : mType(type) {}
    FieldDescriptor(const FieldDescriptor&) = delete;
    FieldDescriptor& operator=(const FieldDescriptor&) = delete;
    // Closes the value, second and NULL-bit files, the index and the order
    // file, then deletes them, the formula, its text and the compressor.
    ~FieldDescriptor();

    uint16_t mRefCount = 1;
    uint8_t mType;
    uint16_t mFlags = 0;
    FBL_FileSlot<FBL_SecondaryIndex> mIndex;
    FBL_FileSlot<FBL_SM> mOrder;
    FBL_EmbededFile* mValueFile = nullptr;
    FBL_EmbededFile* mSecondFile = nullptr;
    FBL_BitSetFile* mNullFile = nullptr;
    FBL_Expression* mMethod = nullptr;
    FBL_String* mMethodText = nullptr;
    // The code of the error the stored formula raised when the field was
    // attached (0: it compiled); its formula then answers NULL.
    int32_t mMethodError = 0;
    uint32_t mCatalogueItem = 0;
    FBL_Compressor* mCompressor = nullptr;
    // The table's side of the field's index (its build task), not owned;
    // none while the tables layer gives none.
    FBL_IndexTable* mIndexTable = nullptr;
    // CompleteCutSwap has looked at the field's files.
    uint8_t mSwapChecked = 0;
};

class FBL_BaseField {
public:
    // No name: no descriptor (until InitFromField). With a name: a fresh
    // descriptor of the type code, then SetFlags (flags, no store).
    FBL_BaseField(const char* name, uint8_t typeCode, uint16_t flags);
    FBL_BaseField(const FBL_BaseField&) = delete;
    FBL_BaseField& operator=(const FBL_BaseField&) = delete;

    // ---- virtual operations, in slot order ----

    virtual ~FBL_BaseField();
    // Binds the field to a table: registers it (AddField) when asked,
    // compiles its formula unless told not to, makes its file objects and its
    // index object; the current record becomes the table's.
    virtual void AttachToTable(FBL_FieldTable* table, bool registerField = true, bool leaveMethodUncompiled = false);
    // Makes this object a copy of another field object sharing its
    // descriptor.
    virtual void InitFromField(FBL_BaseField* other, FBL_FieldTable* table = nullptr);
    // Copies the type's settings (length, language ...); nothing here.
    virtual void CopyTypeSettings(FBL_BaseField* other);
    // Zeroes the value; NULL and changed set.
    virtual void SetNull();
    // False when the field is not Nullable, else the NULL flag.
    virtual bool IsNull() const;
    // Takes the other field's current value, converting from its type.
    virtual void AssignFromField(FBL_BaseField* other) = 0;
    // Copies GetValueSize bytes in; NULL cleared, changed set.
    virtual void PutValue(const void* value);
    // Copies GetValueSize bytes out and returns that size.
    virtual uint32_t GetValue(void* buffer);
    // A new set of the NULL records.
    virtual FBL_BitSet* FindNull();
    // Evaluates a method field for the record into the buffer; the base only
    // makes the record current and sets NULL.
    virtual void CalculateValue(uint32_t record, void* buffer);
    // Nothing for a null name; else sets it and, when asked, stores "Name".
    virtual void SetName(const char* name, bool store);
    virtual uint32_t GetValueSize() const = 0;
    virtual uint32_t GetMaxTextLength() const = 0;
    // Bytes of the value in use; the value size here.
    virtual uint32_t GetDataSize() const;
    // Bytes of an index key; the value size here.
    virtual uint32_t GetKeySize() const;
    // The class's static key descriptor.
    virtual const KeyDescriptor* GetKeyDescriptor() const = 0;
    // The text form, at most maxLength bytes; none when NULL.
    virtual FBL_String* GetValueAsString(uint32_t maxLength);
    // The text form without limit, XML-escaped; none when NULL.
    virtual FBL_String* GetValueAsXMLString();
    // The text form into buffer (maxLength bytes with the NUL); returns the
    // position of the NUL. A NULL value gives an empty text.
    virtual char* GetValueAsText(char* buffer, uint32_t maxLength);
    // The value from text; NULL cleared, changed set.
    virtual void SetValueFromText(const char* text);
    // Folds the string from UTF-8 in place, then SetValueFromText.
    virtual void SetValueFromString(FBL_String* text);
    virtual void SetOwnerObject(FBL_FieldOwner* object);
    // The descriptor's type code (255 without a descriptor).
    virtual uint8_t GetType() const;
    virtual void ClearFlags(uint16_t flags, bool store);
    virtual void SetFlags(uint16_t flags, bool store);
    // Searches; each result is a new set the caller deletes, or none.
    virtual bool FindFirst(uint32_t* count);
    virtual FBL_BitSet* FindEqual(const void* value);
    virtual FBL_ArraySet* FindEqualAsArray(const void* value);
    virtual FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive);
    virtual FBL_ArraySet* FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive);
    // The bounds as texts (either may be none), parsed by the class.
    virtual FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                                       bool highInclusive) = 0;
    virtual FBL_Set* FindByCondition();
    virtual FBL_Set* FindByConditionNode(const FBL_FieldCondition* node);
    // None here.
    virtual FBL_Set* FindLike(const FBL_String* pattern, bool caseSensitive);
    virtual FBL_Set* FindRegEx(const FBL_String* pattern, bool caseSensitive);
    // Reads one value of the type at *position, moves the position past it
    // and returns its text.
    virtual FBL_String* ParseValueText(const char** position) = 0;
    // Index and order operations.
    virtual void CreateIndexIfNeeded();
    virtual FBL_SecondaryIndex* MakeIndex(bool unique);
    virtual void CreateIndexStorage();
    virtual void DropIndex(bool alsoOrder);
    virtual void RebuildIndex();
    virtual bool EnsureIndex();
    virtual void InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                                    bool updateOrder);
    virtual void RemoveKeyFromIndex(bool updateOrder, uint32_t record);
    // The descriptor's first-byte function on the value (the current value
    // for none); 0 when the class has no function.
    virtual uint8_t GetFirstByte(const void* value);
    // The current value against the value at the pointer: <0, 0, >0.
    virtual int32_t CompareWithCurrent(const void* value) = 0;
    virtual int32_t CompareValues(const void* a, const void* b) = 0;
    // A text field whose values compare as their characters' bytes: its
    // current value's key form (FBL_IndexKeys::GetByteOrderedKey); nullptr
    // for every other field.
    virtual const uint8_t* GetByteOrderedKey() { return nullptr; }
    virtual FBL_SM* GetFieldOrder(bool build);
    virtual FBL_FieldSorter* MakeSorter(uint32_t total, FBL_Task* task);
    virtual void DefragmentIndex(uint32_t argument);
    // Diagnosis into a plain-text report.
    virtual bool Diagnose(FBL_String* report, bool verbose);
    virtual bool DiagnoseEmptyTable(FBL_String* problems, bool verbose);
    virtual bool DiagnoseRecordCount(FBL_String* problems, bool verbose);
    // Catalogue properties and the structure-stream header.
    virtual void LoadProperties(FBL_FieldCatalogue* catalogue);
    virtual uint32_t SaveProperties();
    virtual void SaveHeader(FBL_FileStream* stream);
    virtual void LoadHeader(FBL_FileStream* stream);
    // Storage files.
    virtual void MakeStorageFiles(uint16_t fieldNumber);
    virtual void MakeNullFile();
    virtual void CreateStorageFiles();
    virtual void DeleteStorageFiles();
    virtual void ResizeStorageFiles(uint32_t recordCount);
    virtual void OpenStorageFiles();
    virtual void CloseStorageFiles();
    virtual void OpenStorage();
    virtual void DeleteProperties();
    virtual void Flush();
    virtual void RenumberFiles(uint16_t newNumber);
    // Reads the record's value into the buffer, or into the field's own
    // value buffer for none; returns the value size.
    virtual uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) = 0;
    // Writes the current value as the record's value.
    virtual void SaveRecord(uint32_t record) = 0;
    virtual void ClearNullBit(uint32_t record);
    // Type changes: copy every value of the old field into new files of
    // this field.
    virtual void CopyValuesFrom(FBL_BaseField* oldField, bool dropOldIndex);
    virtual void TakeValuesFrom(FBL_BaseField* oldField, bool dropOldIndex);
    // For a caller that stores the new type itself (the schema's type
    // change): the copy of CopyValuesFrom on this field leaves the old files
    // under the retired ids, so that a process that dies before the new
    // type is stored is still told by them that the swap was under way; the
    // caller deletes them (DeleteRetiredFiles) once the new type is stored.
    void KeepRetiredFiles(bool keep) { mKeepRetiredFiles = keep ? 1 : 0; }
    // Deletes what a swap left under the retired ids (the old second file,
    // in the data file given, then the old values), once the new values
    // have their id.
    void DeleteRetiredFiles(FBL_DataFile* oldSecondPlace);
    // The field's files show a swap cut off after its commit: the retired
    // value file lies beside the value file. Looks at the files only (the
    // field attached, its data file open); renames nothing.
    bool HasCommittedCutSwap() const;
    // Reverses a stored value's byte order; nothing here.
    virtual void SwapBytes(void* buffer, uint32_t size);
    virtual void SwapBytesBack(void* buffer);
    // Encryption.
    virtual void SetEncryption();
    virtual bool IsEncrypted();
    virtual void CheckEncryptionKey(const FBL_EncryptionKeyPtr& key);
    virtual void Encrypt(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);
    virtual void SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting);
    virtual void RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                              const FBL_EncryptionPtr& newDecryption);
    virtual FBL_EncryptionPtr GetFirstCipher();
    virtual FBL_EncryptionPtr GetSecondCipher();
    // The files a change of key rewrites (those under the field's ciphers,
    // its index with them), each made already; and the bytes a file keeps
    // once it leaves its ciphers (0: all it has).
    virtual std::vector<FBL_EmbededFile*> CipheredFiles();
    virtual uint64_t PlainLengthOf(FBL_EmbededFile* file);
    // The old-value protocol of record updates.
    virtual void RememberOldValue();
    virtual void LoadOldValue();
    virtual bool IsValueChanged();
    virtual void UseNewValue();
    virtual void UseOldValue();
    // After an unclean close, at the first writable open of the table (its
    // storage files open): gives back what a change cut off by a dying
    // process left of records that are not live (the members of live are
    // the live records, its maximum the highest RecID). Here: a value file
    // longer than the highest RecID is sized to it. The values of live
    // records are never touched, and a file that disagrees in any other way
    // is left for the diagnosis to report. Nothing for a calculated field.
    virtual void ReleaseDeadRecords(const FBL_BitSet& live);

    // ---- other operations ----

    // A field from its catalogue row, or none when its type has no class.
    static FBL_BaseField* MakeFieldFromDescription(FBL_FieldCatalogue* catalogue, uint32_t item);
    // A field from its header in a structure stream; 321 for a type code
    // without a class.
    static FBL_BaseField* LoadFieldFromStream(FBL_FileStream* stream);

    void SetMethod(const char* text, bool store, bool compile);
    // Compiles the formula text; a parse error is raised (and the field has
    // no formula).
    void CompileMethod();
    // Compiles the stored formula of a field being attached: one that no
    // longer compiles (a stricter parser, a field gone) must not make the
    // open fail for ever, so it becomes a formula that answers NULL, its
    // error is kept (mMethodError) and the diagnosis reports it.
    void CompileStoredMethod();
    // The owner table's database, none when not attached.
    FBL_DataBaseServices* GetDataBase() const;
    // The position (from 1) in the owner table's field list; 0 when none.
    uint16_t GetFieldPosition() const;
    // The owner object exists and its identifier is negative.
    bool IsTemporaryObject() const;
    void AllocOldValueBuffer();
    void FreeOldValueBuffer();
    FBL_BitSet* FindNotNull();
    // Takes a search condition text for FindByCondition (a previous one is
    // deleted).
    void SetCondition(const char* text);
    void FlushIndex();
    // The data file of the field's files (value, NULL bits, second file).
    FBL_DataFile* ChooseDataFile(bool blobStorage) const;

    // ---- state access ----

    FieldDescriptor* GetDescriptor() const { return mDescriptor; }
    const FBL_String& GetName() const { return mName; }
    FBL_FieldTable* GetTable() const { return mTable; }
    FBL_FieldOwner* GetOwnerObject() const { return mObject; }
    uint32_t GetCurrentRecord() const { return mRecord; }
    void SetCurrentRecord(uint32_t record) { mRecord = record; }
    uint16_t GetFlags() const { return mDescriptor ? mDescriptor->mFlags : 0; }
    bool HasFlag(uint16_t flag) const { return (GetFlags() & flag) != 0; }
    bool IsMethod() const { return mDescriptor && mDescriptor->mMethod; }
    bool IsChanged() const { return mChanged != 0; }
    // A calculated field's changed flag follows the fields its formula
    // reads (the expression layer sets it when it asks).
    void SetChanged(bool changed) { mChanged = changed ? 1 : 0; }
    bool GetNullFlag() const { return mIsNull != 0; }
    // For the API's typed setters, which write the value buffer themselves:
    // the NULL flag as given, the value changed.
    void SetNullFlag(bool isNull) {
        mIsNull = isNull ? 1 : 0;
        mChanged = 1;
    }
    bool GetOldNullFlag() const { return mOldIsNull != 0; }
    const uint8_t* GetValuePointer() const { return mValue; }
    uint8_t* GetValuePointer() { return mValue; }
    const uint8_t* GetOldValuePointer() const { return mOldValue; }
    FBL_BaseField* GetSourceField() const { return mSource; }
    FBL_EmbededFile* GetValueFile() const { return mDescriptor ? mDescriptor->mValueFile : nullptr; }
    FBL_EmbededFile* GetSecondFile() const { return mDescriptor ? mDescriptor->mSecondFile : nullptr; }
    FBL_BitSetFile* GetNullFile() const { return mDescriptor ? mDescriptor->mNullFile : nullptr; }
    FBL_SecondaryIndex* GetIndex() const { return mDescriptor ? mDescriptor->mIndex.Get() : nullptr; }
    // The table hands the field the side through which its index is built
    // (FBL_TableIndexSide runs the build task); it must outlive the field's
    // index. Without one, the field builds its index from its stored values
    // itself.
    void SetIndexTable(FBL_IndexTable* side) {
        if (mDescriptor) mDescriptor->mIndexTable = side;
    }
    FBL_IndexTable* GetIndexTable() const { return mDescriptor ? mDescriptor->mIndexTable : nullptr; }
    uint32_t GetCatalogueItem() const { return mDescriptor ? mDescriptor->mCatalogueItem : 0; }
    void SetCatalogueItem(uint32_t item) {
        if (mDescriptor) mDescriptor->mCatalogueItem = item;
    }
    // True when the value file's data file keeps the other byte order.
    bool ValueFileIsSwapped() const;

protected:
    // The stored NULL bit of a record: clear for record 0, past the end of
    // the bit file, or without one.
    bool StoredNullBit(uint32_t record);
    // Stores a 0/1 flag property when the flag is in mask.
    void StoreFlagProperties(uint16_t mask, bool value);
    // Stores a text property in the field's catalogue item and flushes the
    // catalogue (nothing without a catalogue or an item).
    void StoreTextProperty(int32_t property, const char* value);
    // The language setters of the text fields (the String family, Text),
    // over the field's own language and comparator: a new language is
    // stored as the "Language" property (store, in a table) and brings its
    // comparator; a new comparator changes every key, so an Indexed field
    // drops its index. None: nothing changes.
    void ChangeTextLanguage(FBL_Language*& current, FBL_CompareFunc& comparator, FBL_Language* language, bool store);
    void ChangeTextComparator(FBL_CompareFunc& current, FBL_CompareFunc comparator);
    // The catalogue of the field's database (none when not attached or none
    // there), and the object to flush after storing a property.
    FBL_FieldCatalogue* GetCatalogue() const;
    void FlushCatalogue();
    // The kind in the id of the owner table's record file.
    int16_t TableKind() const;
    // Renames a file of the field; a rename the files table refuses raises
    // (301) rather than leaving the file under its old id.
    static void ChangeFileID(FBL_EmbededFile* file, uint64_t id);
    // The last steps of a type change: the copy (closed, under the copy
    // kind) takes the old value file's id and the old file (with the old
    // second file, when one is given) is deleted (fbl::SwapInByRenames).
    static void SwapInCopy(FBL_EmbededFile* copy, FBL_EmbededFile* old, uint64_t finalID,
                           FBL_EmbededFile* oldSecond = nullptr, bool keepRetired = false);
    // Before the field's files are first created or opened: on a writable
    // database, completes or rolls back a swap of new files that a process
    // cut off (see fbl::SwapInByRenames), so that the files under the
    // field's ids hold either all old or all new values. Once a descriptor.
    // On a read-only database nothing is renamed: the field's file objects
    // read the files under the swap's ids instead (ReadCutSwap).
    void CompleteCutSwap();
    // The read-only side of CompleteCutSwap, once a retired value file was
    // found: before the commit (no value file) the value and second file
    // objects read the retired files, after it the second file object reads
    // the ready one while no file has its own id.
    void ReadCutSwap();
    // The type change of CopyValuesFrom and TakeValuesFrom: the old values
    // read from the old value file, or through the old field's LoadRecord.
    void ConvertValues(FBL_BaseField* oldField, bool dropOldIndex, bool throughOldField);
    // The value, second and NULL-bit file objects (each may be none).
    std::array<FBL_EmbededFile*, 3> StorageFiles() const;
    // Drops the index and order files and the index object, then makes and
    // builds the index of the current flags.
    void RemakeIndex();
    // After a refused flag change, with the old flags back: deletes the
    // index object (and its file) made for the new flags and, when the field
    // had an index, makes and builds one of the old flags again.
    void PutBackIndex(bool hadIndex);
    // After the index object was (re)made: builds the index when the field
    // is attached and an index object exists.
    void BuildIndexIfAttached();
    // Exchanges the bytes of the value and the old-value buffers.
    void SwapValueBuffers();
    // A new empty set sized to the table's highest record id.
    FBL_BitSet* MakeEmptySet() const;
    // The order file of GetFieldOrder when it is current for the table's
    // maxID records: open, and the same object for every caller. A stale one
    // is discarded and forgotten (none is returned). adoptStored: an order
    // file left from an earlier attach, which an object made here knows
    // nothing of, is taken as current when its length fits maxID.
    FBL_SM* CurrentFieldOrder(uint32_t maxID, bool adoptStored);
    // The two ends of RecryptFiles: the cipher the field's files are under
    // when it is the one oldDecryption describes (both none counts), else
    // no result; and the index file recrypted, or, not made yet, given the
    // new ciphers.
    bool FilesUnderCipher(const FBL_EncryptionPtr& oldDecryption, FBL_EncryptionPtr* current);
    void RecryptIndexFile(const FBL_EncryptionPtr& current, const FBL_EncryptionPtr& newEncryption,
                          const FBL_EncryptionPtr& newDecryption);

    FieldDescriptor* mDescriptor = nullptr;
    FBL_String mName;
    FBL_FieldTable* mTable = nullptr;
    FBL_FieldOwner* mObject = nullptr;
    uint32_t mRecord = 0;
    uint8_t* mValue = nullptr;
    uint8_t mIsNull = 1;
    uint8_t mChanged = 0;
    uint8_t* mOldValue = nullptr;
    uint8_t mOldIsNull = 1;
    uint8_t mSavedIsNull = 1;
    FBL_String* mCondition = nullptr;
    FBL_BaseField* mSource;
    uint8_t mKeepRetiredFiles = 0;
};

// A new field object of the class of the type code, or none for a code
// without a class or while no factory is registered. The base field knows no
// field class: the one factory, CreateFieldOfClass (fields/types/FBL_FieldClasses.h),
// makes every class and is registered once at start-up by
// RegisterFieldClasses; SetFieldFactory(nullptr) removes it.
using FBL_FieldFactory = FBL_BaseField* (*)(const char* name, uint8_t typeCode);
FBL_BaseField* CreateFieldByType(const char* name, uint8_t typeCode);
void SetFieldFactory(FBL_FieldFactory factory);

#endif
