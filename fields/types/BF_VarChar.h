// BF_VarChar: the VarChar field (type code 26), a text of at most a maximum
// number of bytes stored with its own length as item r of the field's
// VarChar file (fields/varchar/FBL_VarCharFile.h) instead of in a fixed slot. In
// memory, keys, searches, languages and conversions it is the String field.
//
// Files (ids: table id, kind, field position):
//   value file   the VarChar file, with the kind of the table's record file
//                (3 user, 13 system, -3 temporary);
//   second file  its reference file, kind 12 (14 in a system table, -12 in
//                a temporary one), never enciphered;
//   NULL bits    as every field; a NULL value is stored as an empty item.
// Stored item: the text's bytes without terminator, translated to the
// file's character set when the file has the other byte order.
//
// A type change or a change of the maximum length writes new files under
// the copy kinds (-1 and -4, temporary) and swaps them in only when every
// value is copied, by renames in an order that a failure undoes and the
// field's next open completes or rolls back after a process died part way
// (fbl::SwapInByRenames), so the field's ids hold all old or all new values.
//
// Ownership: the descriptor owns the VarChar file and its reference file;
// the VarChar file answers for the field's table itself (the table outlives
// its fields' files). Threads: as FBL_BaseField.
//
// For the tables layer: the reference file is the descriptor's second file,
// so a type change moves both files into the old descriptor. A type change or
// a new length writes new files under the copy kinds (-1, -4) and swaps them
// in at the end; the new field takes the old one's settings
// (CopyTypeSettings) before its values are copied. The upgrade from format
// 393 calls ConvertVarCharPages with SetSchemaFormatVersion(393) in force; the
// key of an encrypted field given then converts its pages (once).
#ifndef OSTROVANE_FIELDS_BF_VARCHAR_H
#define OSTROVANE_FIELDS_BF_VARCHAR_H

#include <cstdint>
#include <functional>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "fields/types/BF_String.h"

class FBL_VarCharFile;

class BF_VarChar : public BF_STRING {
public:
    // The String constructor, then type code 26.
    explicit BF_VarChar(const char* name = nullptr, uint16_t maxLength = kDefaultMaxLength, uint16_t flags = 0);
    ~BF_VarChar() override;

    // The index's pages, then the VarChar file's (its reference entries
    // move with them).
    void DefragmentIndex(uint32_t argument) override;
    bool DiagnoseEmptyTable(FBL_String* problems, bool verbose) override;
    bool DiagnoseRecordCount(FBL_String* problems, bool verbose) override;
    // The VarChar file and its reference file (and the NULL-bit file).
    void MakeStorageFiles(uint16_t fieldNumber) override;
    // Sizes the VarChar file to the record count (351, with nothing
    // changed, when its pages do not chain) and the NULL-bit file.
    void ResizeStorageFiles(uint32_t recordCount) override;
    // The items of records that are not live become empty and the file is
    // sized to the highest RecID, when its pages chain (else the diagnosis
    // reports the file as it is).
    void ReleaseDeadRecords(const FBL_BitSet& live) override;
    uint32_t LoadRecord(uint32_t record, void* buffer = nullptr) override;
    void SaveRecord(uint32_t record) override;
    void ClearNullBit(uint32_t record) override;
    void CopyValuesFrom(FBL_BaseField* source, bool dropSourceIndex) override;
    void TakeValuesFrom(FBL_BaseField* source, bool dropSourceIndex) override;
    // Only the VarChar file and the index are enciphered. The key of an
    // encrypted field met while a format-393 database is upgraded also
    // converts its pages (once).
    void SetFilesCipher(const FBL_EncryptionPtr& cipher, bool decrypting) override;
    std::vector<FBL_EmbededFile*> CipheredFiles() override;
    uint64_t PlainLengthOf(FBL_EmbededFile* file) override;
    void RecryptFiles(const FBL_EncryptionPtr& oldDecryption, const FBL_EncryptionPtr& newEncryption,
                      const FBL_EncryptionPtr& newDecryption) override;
    void LoadOldValue() override;

    // Copies at most the maximum length and terminates; the rest of the
    // buffer stays. NULL cleared, changed set.
    void SetString(const char* text) override;
    // Rewrites the VarChar file with pages for the new length (values cut);
    // the old files stay until the new ones are complete.
    void SetMaxLength(uint16_t length, bool store) override;
    // At most n bytes (the maximum length for 0, and never more than it into
    // the value buffer), then a terminator: a given buffer holds n + 1.
    uint32_t LoadRecordPart(uint32_t record, void* buffer, uint32_t length) override;

    // The field is encrypted and has no cipher yet: its file is opened
    // without reading its header (which is under the key), it reads empty
    // and is not sized until the key comes (SetFilesCipher).
    bool WaitsForKey();
    // Converts the VarChar pages of the former format; waits (does nothing)
    // while an encrypted field has no cipher yet. A file is converted once.
    void ConvertVarCharPages();
    // The field's VarChar file, none before MakeStorageFiles.
    FBL_VarCharFile* GetVarCharFile() const;

protected:
    // Reads the record's item (at most limit bytes) into target, terminates
    // and translates it; returns the length. 0 for record 0.
    uint32_t ReadItem(uint32_t record, uint8_t* target, uint32_t limit);
    // Stores length bytes as the record's item, as they are.
    void WriteItem(uint32_t record, const uint8_t* bytes, uint32_t length);
    // The item bytes of the current value in the file's form (a text
    // translated when the file has the other byte order, through scratch);
    // returns their count. Empty for NULL.
    virtual uint32_t ItemBytes(bool swapped, std::vector<uint8_t>& scratch, const uint8_t*& bytes);
    // The reference file's kind for the owner table.
    int16_t ReferenceKind() const;
    // The type change into new VarChar files: the source's values read by
    // its LoadRecord (through) or from its fixed slots; then the files are
    // swapped in.
    void CopyInto(FBL_BaseField* source, bool dropSourceIndex, bool through);
};

// The reading side of a type change: every value of the source for records
// 1 .. its table's highest id, by its LoadRecord (through) or from its fixed
// slots (each made its value, NULL flag clear); each(record) follows every
// value. The source's files are open meanwhile; its current record stays.
void ForEachSourceValue(FBL_BaseField* source, bool through, const std::function<void(uint32_t)>& each);

// A type change reads these sources through their LoadRecord: variable
// values, and fixed binary slots, which begin with their length word.
inline bool ReadsValuesThroughField(uint8_t type) {
    return type == fbl::kTypeVarChar || type == fbl::kTypeVarBinary || type == fbl::kTypeFixedBinary;
}
// The field keeps values in a value file (a type change has something to
// copy).
inline bool HasStoredValues(const FBL_BaseField* field) {
    const FieldDescriptor* d = field->GetDescriptor();
    return d && (d->mFlags & fbl::kFieldStored) && d->mValueFile;
}

#endif
