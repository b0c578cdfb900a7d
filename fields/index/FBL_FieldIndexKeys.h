// FBL_FieldIndexKeys: the keys of an FBL_BaseField as its index sees them.
//
// Key size, type code, bucket count and leading byte come from the field's
// virtual operations and its KeyDescriptor; keys are the field's value bytes
// (GetValue) and are compared by CompareWithCurrent. A bound of a range is
// lent to the field by copying it into the field's value buffer and copying
// the saved value back after, so the field's NULL and changed flags stay as
// they were.
//
// Ownership: the field is not owned; its index holds this object. Threads:
// the field's caller's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIELDINDEXKEYS_H
#define OSTROVANE_FIELDS_FBL_FIELDINDEXKEYS_H

#include <cstdint>
#include <vector>

#include "fields/index/FBL_SecondaryIndex.h"

class FBL_BaseField;

class FBL_FieldIndexKeys : public FBL_IndexKeys {
public:
    explicit FBL_FieldIndexKeys(FBL_BaseField* field) : mField(field) {}

    void SetField(FBL_BaseField* field) { mField = field; }
    FBL_BaseField* GetBaseField() const { return mField; }

    uint16_t GetKeyType() override;
    uint32_t GetKeySize() override;
    uint16_t GetBucketCount() override;
    uint8_t GetFirstByte() override;
    int32_t CompareWithCurrent(const void* key) override;
    const uint8_t* GetByteOrderedKey() override;
    void WriteKey(void* key) override;
    void LendValue(const void* value) override;
    void RestoreValue() override;
    // Text keys: the characters behind the length byte through the String
    // field's character-set tables.
    void TranslateKey(uint8_t* key, bool toNative) override;
    FBL_EncryptionPtr GetFirstCipher() override;
    FBL_EncryptionPtr GetSecondCipher() override;
    // Discards the order kept in the field's descriptor.
    void DropOrder() override;

private:
    FBL_BaseField* mField;
    std::vector<uint8_t> mSaved;
};

#endif
