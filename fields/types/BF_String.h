// BF_STRING: the String field (type code 10), a text of at most a fixed
// number of bytes per record in a fixed-size slot of the value file.
//
// Forms of a value:
//   memory  a zero-terminated text in the value buffer (maximum length + 1
//           bytes); the bytes after the terminator are zero.
//   key     one length byte and that many bytes, at most 255: a longer
//           value keys on its first 255 bytes. The index keeps keys in this
//           form; GetValue, PutValue, GetDataSize and CompareWithCurrent
//           work on key forms, because the index calls them while the value
//           pointer is switched to the key form of the value.
//   stored  one slot of maximum length + 1 bytes per record, record r at
//           (r - 1) * (maximum length + 1): the whole value buffer; no
//           length word, no header.
//
// Character set: text bytes 128-255 are stored in the character set that
// goes with the file's byte order (Mac OS Roman in big-endian files, code
// page 1252 in little-endian ones). A file of the other byte order than the
// machine's is read through TranslateTextIn and written through
// TranslateTextOut, two 128-entry permutations that are each other's
// inverse, so a value written on one order reads back as the same
// characters on the other and is written back as the bytes it was read
// from. Index keys of such a file are translated the same way.
//
// Uniqueness: a Unique field whose values fit the key (maximum length at
// most 255) has a unique index. A longer Unique field keys on the first 255
// bytes, so two values may share a key without being equal: its index
// repeats keys, and the field refuses (344) only a value equal as a whole to
// a value of another record with the same key.
//
// Ownership: the field owns its value buffer; the language belongs to the
// language list. Threads: as FBL_BaseField.
//
// For subclasses and the tables layer: the VarChar and FixedBinary fields
// derive from this class and keep its key forms (MakeKey), its string-key
// index (which also builds keys by words), its searches and its
// character-set tables (TranslateTextIn / TranslateTextOut, used on a file of
// the other byte order; index keys of text fields go through them in
// FBL_FieldIndexKeys::TranslateKey). The factory makes String fields of
// maximum length 20 (kDefaultMaxLength); the tables layer sets the length
// (SetMaxLength, which rewrites the value file). A Unique String of more than
// 255 bytes has an index of repeating keys and checks whole values itself.
// SetString, SetMaxLength and LoadRecordPart are virtual for the VarChar
// field.
#ifndef OSTROVANE_FIELDS_BF_STRING_H
#define OSTROVANE_FIELDS_BF_STRING_H

#include <cstdint>
#include <functional>
#include <memory>

#include "core/FBL_Language.h"
#include "fields/base/FBL_BaseField.h"

class BF_StringIndex;

// The String class's key descriptor: no first-byte function, 0 buckets.
extern const KeyDescriptor kStringKeyDescriptor;

class BF_STRING : public FBL_BaseField {
public:
    static constexpr uint16_t kDefaultMaxLength = 20;
    // Longest key form text.
    static constexpr uint32_t kMaxKeyLength = 255;

    // Type code 10 with Stored added to the flags; language "ASCII".
    explicit BF_STRING(const char* name = nullptr, uint16_t maxLength = kDefaultMaxLength, uint16_t flags = 0);
    ~BF_STRING() override;

    void CopyTypeSettings(FBL_BaseField* other) override;
    void AssignFromField(FBL_BaseField* source) override;
    // Key forms (see the header comment).
    void PutValue(const void* key) override;
    uint32_t GetValue(void* destination) override;
    void CalculateValue(uint32_t record, void* buffer) override;
    uint32_t GetValueSize() const override { return uint32_t{mMaxLength} + 1; }
    uint32_t GetMaxTextLength() const override { return mMaxLength; }
    uint32_t GetDataSize() const override;
    uint32_t GetKeySize() const override { return kMaxKeyLength; }
    const KeyDescriptor* GetKeyDescriptor() const override { return &kStringKeyDescriptor; }
    void SetValueFromText(const char* text) override;
    void SetValueFromString(FBL_String* text) override;
    // ByWords and Unique exclude each other: setting ByWords clears Unique,
    // and setting Unique on a ByWords field raises 303. Only a change of the
    // keys (ByWords set or cleared, Nullable cleared) drops the index.
    void ClearFlags(uint16_t flags, bool store) override;
    void SetFlags(uint16_t flags, bool store) override;
    // Searches take texts (zero-terminated), the current value for none.
    bool FindFirst(uint32_t* count) override;
    FBL_BitSet* FindEqual(const void* text) override;
    FBL_ArraySet* FindEqualAsArray(const void* text) override;
    // The same pointer as both bounds, low inclusive and high not: the
    // values that begin with the text.
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_ArraySet* FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // The pattern is a regular expression in both.
    FBL_Set* FindLike(const FBL_String* pattern, bool caseSensitive) override;
    FBL_Set* FindRegEx(const FBL_String* pattern, bool caseSensitive) override;
    FBL_String* ParseValueText(const char** position) override;
    FBL_SecondaryIndex* MakeIndex(bool unique) override;
    void InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                            bool updateOrder) override;
    void RemoveKeyFromIndex(bool updateOrder, uint32_t record) override;
    int32_t CompareWithCurrent(const void* key) override;
    int32_t CompareValues(const void* a, const void* b) override;
    // The value's key form while the comparison is the ASCII language's.
    const uint8_t* GetByteOrderedKey() override;
    FBL_SM* GetFieldOrder(bool build) override;
    // An FBL_FieldSorterStr over the field, started; items hold at most
    // min(maximum length, 255) characters.
    FBL_FieldSorter* MakeSorter(uint32_t total, FBL_Task* task) override;
    void LoadProperties(FBL_FieldCatalogue* catalogue) override;
    uint32_t SaveProperties() override;
    void SaveHeader(FBL_FileStream* stream) override;
    void LoadHeader(FBL_FileStream* stream) override;
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;
    // TranslateTextIn in place.
    void SwapBytes(void* buffer, uint32_t size) override;
    void RememberOldValue() override;
    bool IsValueChanged() override;

    // ---- String operations ----

    // Copies at most the maximum length of the text, zero-fills the rest;
    // NULL cleared, changed set.
    virtual void SetString(const char* text);
    const char* GetString() const { return reinterpret_cast<const char*>(mBuffer.get()); }
    uint16_t GetMaxLength() const { return mMaxLength; }
    // Rewrites the value file with slots of the new size (values cut at the
    // new maximum; every record kept), fault-safe: the old values stay
    // readable until the new file is complete.
    virtual void SetMaxLength(uint16_t length, bool store);
    FBL_Language* GetLanguage() const { return mLanguage; }
    void SetLanguage(FBL_Language* language, bool store);
    void SetLanguageByName(const char* name, bool store);
    // A new comparator drops the index (rebuilt on its next use).
    void SetComparator(FBL_CompareFunc comparator);
    // Reads the first min(length, maximum length + 1) bytes of the slot (all
    // of it for 0); returns the bytes read.
    virtual uint32_t LoadRecordPart(uint32_t record, void* buffer, uint32_t length);
    // The key form of a text, cut at limit and at 255 bytes, into key (256
    // bytes).
    static void MakeKey(const char* text, uint8_t* key, uint32_t limit);
    // The high key of the range of the values that begin with a key's text:
    // the key (256 bytes) filled up to limit bytes (at most 255: the longest
    // key a value can have) with the language's greatest character. Every
    // value that begins with the text keys on at most that many bytes, none
    // sorting after the greatest character, so no key of such a value sorts
    // after this one; a key closed by one greatest character would leave out
    // the values whose next character is that character itself. A key of
    // limit bytes already stays as it is: nothing can follow its text.
    static void ClosePrefixKey(uint8_t* key, uint32_t limit, uint8_t greatest);

    // Translation of text bytes 128-255 between the file's character set
    // and the machine's (source and destination may be the same).
    static void TranslateTextIn(const uint8_t* source, uint8_t* destination, uint32_t n);
    static void TranslateTextOut(const uint8_t* source, uint8_t* destination, uint32_t n);
    // The table from code page 1252 to Mac OS Roman (bytes 128-255).
    static const uint8_t kWindowsToMac[128];

protected:
    friend class BF_StringIndex;

    // The value pointer points at a key-form buffer for one index
    // operation and back at the value buffer after.
    class KeyFormValue;
    struct CutBounds;
    // Inserts (removes) the keys of a text for a record on the opened
    // index: one per distinct word for ByWords, else one; the key count
    // moves by one either way.
    void ChangeKeys(FBL_SecondaryIndex& index, const char* text, uint32_t record, bool insert);
    // A Unique field with values longer than its keys: raises 344 when
    // another record holds a value equal to the text as a whole.
    void CheckWholeValueUnique(const char* text, uint32_t record);
    // Values longer than 255 bytes: keeps the records whose whole values lie
    // in the range (prefix: begin with the text).
    void KeepWholeValuesInRange(FBL_BitSet& records, const char* low, bool lowInclusive, const char* high,
                                bool highInclusive, bool prefix);
    bool KeysCutValues() const { return mMaxLength > kMaxKeyLength; }
    int32_t CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb) const;
    void ReallocBuffer();
    // The value file rewritten with slots of length + 1 bytes.
    void RewriteValueFile(uint16_t length);
    // A Unique field's index changes kind with the new length (whole values
    // become, or stop being, its keys).
    bool UniqueKindChanges(uint16_t length) const;
    // The first step of SaveRecord: the record becomes current and its NULL
    // bit is stored (a method's value calculated first).
    void StoreNullBit(uint32_t record);
    // The start of a copy of source's values into this field's files (a
    // type change): source's descriptor; this field takes source's table
    // and owner when it has none. An assertion when either lacks what a
    // copy needs.
    FieldDescriptor* BeginCopyFrom(FBL_BaseField* source);
    // A value file written afresh: write fills a copy (made under the copy
    // kind of the position in dataFile, with old's ciphers, created and
    // opened); then old is closed, the times it was open counted into
    // *opens, and the copy is swapped in under the value-file id. After a
    // failure the copy is gone, old is open as before and the error goes
    // on. The caller deletes old and reopens the copy *opens times. An old
    // second file given (closed) goes with old; the caller deletes its
    // object. What must go before the new values are in (an index whose
    // keys change) goes in write, after the copy is complete.
    static std::unique_ptr<FBL_EmbededFile> WriteValueFileAfresh(FBL_DataFile* dataFile, FBL_EmbededFile* old,
                                                                 uint64_t tableID, uint16_t position,
                                                                 uint32_t* opens,
                                                                 const std::function<void(FBL_EmbededFile&)>& write,
                                                                 FBL_EmbededFile* oldSecond = nullptr,
                                                                 bool keepRetired = false);

    uint16_t mMaxLength;
    std::unique_ptr<uint8_t[]> mBuffer;
    FBL_Language* mLanguage;
    FBL_CompareFunc mComparator;
};

#endif
