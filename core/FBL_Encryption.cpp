/*
 * Keeps copies of key bytes, runs a cipher over a buffer block by block, and tests a key against a
 * stored key-check text. A key zeroes its copy before freeing it. CheckKeyExample makes an
 * encryption cipher from the key and hands it back only if its text matches the stored one.
 */
#include "core/FBL_Encryption.h"

#include <cstring>

#include "core/FBL_Exception.h"

FBL_EncryptionKey::FBL_EncryptionKey(const char* text)
    : FBL_EncryptionKey(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0) {}

FBL_EncryptionKey::FBL_EncryptionKey(const char* bytes, uint32_t length) : mLength(bytes ? length : 0) {
    // An empty key still gets one byte, so GetBytes never returns null.
    mBytes = new uint8_t[mLength ? mLength : 1];
    if (mLength) std::memcpy(mBytes, bytes, mLength);
}

FBL_EncryptionKey::~FBL_EncryptionKey() {
    // Key bytes do not outlive the key.
    FBL_WipeBytes(mBytes, mLength);
    delete[] mBytes;
}

FBL_Encryption::~FBL_Encryption() { delete[] mKeyCheck; }

void FBL_Encryption::CryptBuffer(uint8_t* buffer, uint32_t length) const {
    uint32_t blockSize = GetBlockSize();
    // With 8-byte blocks and length 20, the blocks at 0 and 8 are run and bytes 16 to 19 are left.
    for (uint32_t offset = 0; offset + blockSize <= length; offset += blockSize)
        CryptBlockInPlace(buffer + offset);
}

void FBL_Encryption::SetKeyCheck(const char* text) {
    char* copy = nullptr;
    if (text) {
        size_t n = std::strlen(text);
        copy = new char[n + 1];
        std::memcpy(copy, text, n + 1);
    }
    // Freed only after the copy is made, so passing in the current key-check text works.
    delete[] mKeyCheck;
    mKeyCheck = copy;
}

FBL_EncryptionPtr CheckKeyExample(const FBL_EncryptionKeyPtr& key, const char* storedExample, bool structureKey) {
    FBL_EncryptionPtr cipher = MakeEncryptedExample(kFBL_CipherBlowfish, key, false);
    const char* made = cipher ? cipher->GetKeyCheck() : nullptr;
    if (!made || !storedExample || std::strcmp(made, storedExample) != 0) {
        if (structureKey) throw xFBL_WrongStructureEncryptionKey();
        throw xFBL_WrongEncryptionKey();
    }
    return cipher;
}

void FBL_WipeBytes(void* bytes, size_t count) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    while (count--) *p++ = 0;
}
