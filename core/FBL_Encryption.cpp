#include "core/FBL_Encryption.h"

#include <cstring>

FBL_EncryptionKey::FBL_EncryptionKey(const char* text)
    : FBL_EncryptionKey(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0) {}

FBL_EncryptionKey::FBL_EncryptionKey(const char* bytes, uint32_t length) : mLength(length) {
    mBytes = new uint8_t[length ? length : 1];
    if (length) std::memcpy(mBytes, bytes, length);
}

FBL_EncryptionKey::~FBL_EncryptionKey() {
    // Key bytes do not outlive the key.
    std::memset(mBytes, 0, mLength);
    delete[] mBytes;
}

FBL_Encryption::~FBL_Encryption() { delete[] mKeyCheck; }

void FBL_Encryption::CryptBuffer(uint8_t* buffer, uint32_t length) const {
    uint32_t blockSize = GetBlockSize();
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
    delete[] mKeyCheck;
    mKeyCheck = copy;
}
