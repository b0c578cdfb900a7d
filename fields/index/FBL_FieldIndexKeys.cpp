#include "fields/index/FBL_FieldIndexKeys.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/base/FBL_BaseFieldIndex.h"
#include "fields/types/BF_String.h"

namespace {

// Text fields (String, Text, VarChar) give and take key forms: a length
// byte and at most 255 characters, however long their values are.
bool IsTextType(uint8_t type) {
    return type == fbl::kTypeString || type == fbl::kTypeText || type == fbl::kTypeVarChar;
}

// Bytes of the key form at p.
uint32_t KeyFormSize(const void* p) { return uint32_t{*static_cast<const uint8_t*>(p)} + 1; }

} // namespace

uint16_t FBL_FieldIndexKeys::GetKeyType() { return mField->GetType(); }

uint32_t FBL_FieldIndexKeys::GetKeySize() { return mField->GetKeySize(); }

uint16_t FBL_FieldIndexKeys::GetBucketCount() {
    const KeyDescriptor* key = mField->GetKeyDescriptor();
    return key ? key->mBucketCount : 0;
}

uint8_t FBL_FieldIndexKeys::GetFirstByte() { return mField->GetFirstByte(nullptr); }

int32_t FBL_FieldIndexKeys::CompareWithCurrent(const void* key) { return mField->CompareWithCurrent(key); }

const uint8_t* FBL_FieldIndexKeys::GetByteOrderedKey() { return mField->GetByteOrderedKey(); }

void FBL_FieldIndexKeys::WriteKey(void* key) {
    if (IsTextType(mField->GetType())) {
        // The key form, at most 256 bytes whatever the value's size.
        if (mField->GetValue(key) > 256) FBL_RaiseAssertion();
        return;
    }
    // The key is the value's bytes; a value longer than the key would run
    // past its item.
    if (mField->GetValueSize() > mField->GetKeySize()) FBL_RaiseAssertion();
    mField->GetValue(key);
}

void FBL_FieldIndexKeys::LendValue(const void* value) {
    uint8_t* buffer = mField->GetValuePointer();
    if (!buffer) FBL_RaiseAssertion();
    uint32_t size = mField->GetValueSize();
    // A text bound is a key form, often shorter than the value buffer. A
    // Text field's value is its reference: it points the value pointer at
    // its key buffer for index operations, which holds any key form.
    if (mField->GetType() == fbl::kTypeText)
        size = KeyFormSize(value);
    else if (IsTextType(mField->GetType()))
        size = std::min(size, KeyFormSize(value));
    mSaved.assign(buffer, buffer + size);
    std::memcpy(buffer, value, size);
}

void FBL_FieldIndexKeys::RestoreValue() {
    uint8_t* buffer = mField->GetValuePointer();
    if (buffer && !mSaved.empty()) std::memcpy(buffer, mSaved.data(), mSaved.size());
    mSaved.clear();
}

void FBL_FieldIndexKeys::TranslateKey(uint8_t* key, bool toNative) {
    if (!IsTextType(mField->GetType())) return;
    if (toNative)
        BF_STRING::TranslateTextIn(key + 1, key + 1, key[0]);
    else
        BF_STRING::TranslateTextOut(key + 1, key + 1, key[0]);
}

FBL_EncryptionPtr FBL_FieldIndexKeys::GetFirstCipher() { return mField->GetFirstCipher(); }

FBL_EncryptionPtr FBL_FieldIndexKeys::GetSecondCipher() { return mField->GetSecondCipher(); }

void FBL_FieldIndexKeys::DropOrder() {
    if (mField) fbl::DiscardFieldOrder(mField->GetDescriptor());
}
