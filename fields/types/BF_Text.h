// BF_TEXT: text of any length per record (type 17), stored as a BLOB value
// and compared, indexed and searched as text under a language, like the
// String field.
//
// Forms of a value:
//   stored  the BLOB value (BF_BLOB): the text's bytes without a
//           terminator, in the character set that goes with the file's
//           byte order (Mac OS Roman in big-endian files, code page 1252 in
//           little-endian ones). ReadData and WriteData translate bytes
//           128-255 with the String field's tables on a file of the other
//           order, so the text reads back as the same characters.
//   key     a length byte and at most 255 bytes (BF_STRING::MakeKey): a
//           text keys on its first 255 bytes, or, with ByWords, on each of
//           its distinct words.
//
// Key forms and the value pointer. The value pointer normally points at
// the 4-byte value reference (so the old-value protocol swaps references);
// PutValue, GetValue, GetDataSize and CompareWithCurrent then work on the
// field's 256-byte key buffer. For every index operation the field points
// the value pointer at the key buffer, so that the index can lend it a key
// form (a bound, a key of a page) and read the field's key from it; when
// the pointer points at any buffer other than the reference, the key-form
// operations work on that buffer.
//
// Keys and counts. An empty text adds no key but counts in the index's key
// count, as does a text of several words (once). The index keeps repeating
// keys (an FBL_SXString index); a Unique field checks whole values itself,
// since two texts may share their first 255 bytes and differ later. A
// range bound of 255 bytes or more is checked against the whole values.
//
// Writes at an offset. A write at an offset other than 0 (and a length
// change) of an Indexed field writes the whole changed text as a new chain,
// so that the old text, still named by the record until it is saved, gives
// the keys to remove.
//
// Ownership: as BF_BLOB; the language belongs to the language list.
// Threads: as FBL_BaseField.
//
// The value pointer stays on the 4-byte reference (so the old-value protocol
// swaps references) and points at the 256-byte key buffer for every index
// operation; FBL_FieldIndexKeys lends the field whole key forms. The key
// sorter (MakeSorter) is an FBL_FieldSorterStr; the index builds through the
// field's own index table (every live record's text, its keys inserted).
#ifndef OSTROVANE_FIELDS_BF_TEXT_H
#define OSTROVANE_FIELDS_BF_TEXT_H

#include <cstdint>
#include <string>

#include "core/FBL_Language.h"
#include "fields/types/BF_BLOB.h"

class BF_TextIndex;

class BF_TEXT : public BF_BLOB {
public:
    static constexpr uint32_t kMaxKeyLength = 255;

    // The BLOB field with type code 17 (Indexed and Unique allowed, never
    // Nullable); language "ASCII".
    explicit BF_TEXT(const char* name = nullptr, uint16_t flags = 0);
    ~BF_TEXT() override;

    // ---- overridden operations ----

    // Segment size, language and comparator of another Text field.
    void CopyTypeSettings(FBL_BaseField* other) override;
    // Key forms (see the header comment).
    void PutValue(const void* key) override;
    uint32_t GetValue(void* destination) override;
    // Nothing: a calculated text is asked for when it is read.
    void CalculateValue(uint32_t record, void* buffer) override;
    uint32_t GetDataSize() const override;
    uint32_t GetKeySize() const override { return kMaxKeyLength; }
    const KeyDescriptor* GetKeyDescriptor() const override;
    // The text itself (not a dump), at most maxLength bytes; none for NULL.
    FBL_String* GetValueAsString(uint32_t maxLength) override;
    // The text's bytes as the value.
    void SetValueFromText(const char* text) override;
    // ByWords and Unique exclude each other, as for the String field; a
    // change of ByWords drops the index. Then the compressor follows the
    // Compressed flag.
    void ClearFlags(uint16_t flags, bool store) override;
    void SetFlags(uint16_t flags, bool store) override;
    // Searches on key forms (none: the current key form). The index reads
    // the bounds through the key buffer.
    bool FindFirst(uint32_t* count) override;
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_ArraySet* FindRangeAsArray(const void* low, bool lowInclusive, const void* high, bool highInclusive) override;
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // A regular expression over the whole texts of the live records (both).
    FBL_Set* FindLike(const FBL_String* pattern, bool caseSensitive) override;
    FBL_Set* FindRegEx(const FBL_String* pattern, bool caseSensitive) override;
    FBL_String* ParseValueText(const char** position) override;
    // A string-key index of repeating keys (uniqueness is the field's).
    FBL_SecondaryIndex* MakeIndex(bool unique) override;
    // The value argument, when given, is a value reference (4 bytes,
    // machine order) whose text gives the keys.
    void InsertKeyIntoIndex(uint32_t record, FBL_KeyCollector* collector, const void* value,
                            bool updateOrder) override;
    void RemoveKeyFromIndex(bool updateOrder, uint32_t record) override;
    int32_t CompareWithCurrent(const void* key) override;
    int32_t CompareValues(const void* a, const void* b) override;
    // None for a field indexed by words.
    FBL_SM* GetFieldOrder(bool build) override;
    FBL_FieldSorter* MakeSorter(uint32_t total, FBL_Task* task) override;
    void LoadProperties(FBL_FieldCatalogue* catalogue) override;
    uint32_t SaveProperties() override;
    void SaveHeader(FBL_FileStream* stream) override;
    void LoadHeader(FBL_FileStream* stream) override;
    // Bytes 128-255 translated on a file of the other byte order; a write
    // at an offset of an Indexed field makes a new chain.
    void WriteData(const void* buffer, uint32_t n, uint32_t offset) override;
    // The bytes read, translated; a calculated field reads its expression's
    // text.
    uint32_t ReadData(void* buffer, uint32_t n, uint32_t offset) override;
    void SetDataLength(uint32_t length) override;

    // ---- own operations, in slot order ----

    // Searches by text (zero-terminated; none: no bound). The same text as
    // both bounds, low inclusive and high not: the texts that begin with
    // it. Two empty texts: the records without a value.
    virtual FBL_BitSet* FindEqualText(const char* text);
    virtual FBL_ArraySet* FindEqualTextAsArray(const char* text);
    virtual FBL_BitSet* FindRangeText(const char* low, bool lowInclusive, const char* high, bool highInclusive);
    virtual FBL_ArraySet* FindRangeTextAsArray(const char* low, bool lowInclusive, const char* high,
                                               bool highInclusive);

    // ---- settings ----

    FBL_Language* GetLanguage() const { return mLanguage; }
    void SetLanguage(FBL_Language* language, bool store);
    void SetLanguageByName(const char* name, bool store);
    // A new comparator drops the index (rebuilt on its next use).
    void SetComparator(FBL_CompareFunc comparator);

    // The whole current text (native characters); empty for none.
    std::string ReadText();

private:
    friend class BF_TextIndex;
    class KeyBufferAsValue;

    uint8_t* KeyForm() const;
    // The stored text of a record (a calculated field's for the record).
    std::string StoredText(uint32_t record);
    // The current text for the current record, else the stored one.
    std::string RecordText(uint32_t record);
    // Inserts (removes) the keys of a text for a record on the opened
    // index; the key count moves by one.
    void ChangeKeys(FBL_SecondaryIndex& index, const std::string& text, uint32_t record, bool insert);
    // Raises 344 when another live record holds a text equal as a whole.
    void CheckWholeValueUnique(const std::string& text, uint32_t record);
    // Keeps the records whose whole texts lie in the range.
    void KeepWholeValuesInRange(FBL_BitSet& records, const char* low, bool lowInclusive, const char* high,
                                bool highInclusive, bool prefix);
    int32_t CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb) const;
    template <class Search>
    auto SearchTexts(const char* low, bool lowInclusive, const char* high, bool highInclusive, Search search);

    uint8_t mKey[kMaxKeyLength + 2] = {};
    FBL_Language* mLanguage;
    FBL_CompareFunc mComparator;
};

#endif
