// Keys and ciphers.
//
// Encryption works below the cache: a stored file holds counted references to
// two ciphers, one that encrypts and one that decrypts, and the block cache
// runs every block through them on its way to and from the disk. Every
// encryption cipher also computes a key-check text that owners store when
// they encrypt and compare when they open again, so that a wrong key is
// detected at once.
//
// Ownership: keys and ciphers are shared objects held through
// FBL_SharablePtr; the last release deletes them. Threads: one at a time.
//
// Owners that check keys store MakeEncryptedExample(...)->GetKeyCheck() and
// compare with CheckKeyExample (326, or 328 for the structure key).
#ifndef OSTROVANE_CORE_FBL_ENCRYPTION_H
#define OSTROVANE_CORE_FBL_ENCRYPTION_H

#include <cstddef>
#include <cstdint>

#include "core/FBL_Sharable.h"

class FBL_EncryptionKey : public FBL_Sharable {
public:
    // The bytes of the key text, without its terminating NUL. A null text or
    // null bytes give a key of length 0, which every cipher maker treats as
    // no key.
    explicit FBL_EncryptionKey(const char* text);
    FBL_EncryptionKey(const char* bytes, uint32_t length);
    FBL_EncryptionKey(const FBL_EncryptionKey&) = delete;
    FBL_EncryptionKey& operator=(const FBL_EncryptionKey&) = delete;
    ~FBL_EncryptionKey() override;

    const uint8_t* GetBytes() const { return mBytes; }
    uint32_t GetLength() const { return mLength; }

private:
    uint8_t* mBytes = nullptr;
    uint32_t mLength = 0;
};

using FBL_EncryptionKeyPtr = FBL_SharablePtr<FBL_EncryptionKey>;

class FBL_Encryption;
using FBL_EncryptionPtr = FBL_SharablePtr<FBL_Encryption>;

class FBL_Encryption : public FBL_Sharable {
public:
    ~FBL_Encryption() override;

    virtual bool IsEqual(const FBL_EncryptionPtr& other) const = 0;
    virtual void CryptBlockInPlace(uint8_t* block) const = 0;
    virtual void CryptBlock(const uint8_t* source, uint8_t* target) const = 0;
    virtual uint32_t GetBlockSize() const = 0;

    // Runs the cipher over each whole block of the buffer in order; bytes
    // after the last whole block stay unchanged.
    void CryptBuffer(uint8_t* buffer, uint32_t length) const;

    bool IsDecryption() const { return mMode == 1; }
    // The 16-character key-check text of an encryption cipher made by
    // MakeEncryptedExample; null for decryption ciphers.
    const char* GetKeyCheck() const { return mKeyCheck; }

protected:
    explicit FBL_Encryption(bool decrypt) : mMode(decrypt ? 1 : 0) {}
    void SetKeyCheck(const char* text);

private:
    uint8_t mMode;
    char* mKeyCheck = nullptr;
    friend FBL_EncryptionPtr MakeEncryptedExample(uint8_t, const FBL_EncryptionKeyPtr&, bool);
};

// The cipher kinds.
constexpr uint8_t kFBL_CipherBlowfish = 1;

// A new Blowfish decryption cipher when decrypt is set, else an encryption
// cipher, for the key (FBL_Blowfish.h). No key, or a key of length 0: none.
FBL_EncryptionPtr CreateBlowfish(const FBL_EncryptionKeyPtr& key, bool decrypt);
// No key (or a key of length 0) or an unknown kind: none. Kind 1:
// CreateBlowfish, with the key-check text computed for an encryption cipher:
// a fixed 8-byte block, the same for every key and build, enciphered and
// written as 16 upper-case hexadecimal digits.
FBL_EncryptionPtr MakeEncryptedExample(uint8_t kind, const FBL_EncryptionKeyPtr& key, bool decrypt);

// The key check of an owner that stored a key-check text when it encrypted:
// makes the key's Blowfish encryption cipher and compares its key-check text
// byte for byte with the stored one. When they differ, or when there is no
// key, raises xFBL_WrongEncryptionKey (326), or for the structure key
// xFBL_WrongStructureEncryptionKey (328). Returns the encryption cipher.
// A null stored text differs from every key's text.
FBL_EncryptionPtr CheckKeyExample(const FBL_EncryptionKeyPtr& key, const char* storedExample,
                                  bool structureKey = false);

// Overwrites key material with zeros in a way the compiler does not drop as a
// dead store before the memory is freed.
void FBL_WipeBytes(void* bytes, size_t count);

#endif
