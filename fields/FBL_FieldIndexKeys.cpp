/*
 * Presents a field to an index as a source of keys by forwarding each question to the field.
 * LendValue and RestoreValue bracket a temporary change of the field's own value buffer.
 */
#include "fields/FBL_FieldIndexKeys.h"

#include <cstring>

#include "core/FBL_Exception.h"
#include "fields/FBL_BaseField.h"

uint16_t FBL_FieldIndexKeys::GetKeyType() { return mField->GetType(); }

uint32_t FBL_FieldIndexKeys::GetKeySize() { return mField->GetKeySize(); }

uint16_t FBL_FieldIndexKeys::GetBucketCount() {
    const KeyDescriptor* key = mField->GetKeyDescriptor();
    return key ? key->mBucketCount : 0;
}

uint8_t FBL_FieldIndexKeys::GetFirstByte() { return mField->GetFirstByte(nullptr); }

int32_t FBL_FieldIndexKeys::CompareWithCurrent(const void* key) { return mField->CompareWithCurrent(key); }

void FBL_FieldIndexKeys::WriteKey(void* key) {
    // The key is the value's bytes; a value longer than the key would run
    // past its item.
    if (mField->GetValueSize() > mField->GetKeySize()) FBL_RaiseAssertion();
    mField->GetValue(key);
}

// Copies as many bytes from value as the field's current value size, so value must supply that
// many. There is one saved copy: a second call before RestoreValue would replace it.
void FBL_FieldIndexKeys::LendValue(const void* value) {
    uint8_t* buffer = mField->GetValuePointer();
    if (!buffer) FBL_RaiseAssertion();
    uint32_t size = mField->GetValueSize();
    mSaved.assign(buffer, buffer + size);
    std::memcpy(buffer, value, size);
}

void FBL_FieldIndexKeys::RestoreValue() {
    uint8_t* buffer = mField->GetValuePointer();
    if (buffer && !mSaved.empty()) std::memcpy(buffer, mSaved.data(), mSaved.size());
    // Clearing the copy makes a repeated restore do nothing.
    mSaved.clear();
}

FBL_EncryptionPtr FBL_FieldIndexKeys::GetFirstCipher() { return mField->GetFirstCipher(); }

FBL_EncryptionPtr FBL_FieldIndexKeys::GetSecondCipher() { return mField->GetSecondCipher(); }
