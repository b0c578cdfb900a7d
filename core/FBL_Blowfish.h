// The Blowfish cipher: 64-bit blocks, 16 Feistel rounds, a key of 1 to 72
// significant bytes (longer keys take part with their first 72 bytes).
//
// A block is 8 bytes read as two big-endian 32-bit words (left, then right)
// and written back the same way on every machine, so enciphered files are the
// same whichever byte order wrote them.
//
// The key schedule runs once, in the constructor. An encryption cipher keeps
// the P-array as the schedule leaves it; a decryption cipher turns it end for
// end, so that the one block operation decrypts. Either way CryptBlock is the
// whole job; the key is not kept, only the expanded tables, which are wiped
// when the cipher is destroyed.
//
// Ownership: made by CreateBlowfish or MakeEncryptedExample (FBL_Encryption.h)
// and shared through FBL_EncryptionPtr. Threads: one at a time; CryptBlock
// does not change the cipher, so a cipher that is only used may be read by
// several threads.
#ifndef OSTROVANE_CORE_FBL_BLOWFISH_H
#define OSTROVANE_CORE_FBL_BLOWFISH_H

#include <cstdint>

#include "core/FBL_Encryption.h"

class FBL_Blowfish : public FBL_Encryption {
public:
    static constexpr uint32_t kPCount = 18;
    static constexpr uint32_t kSCount = 4 * 256;
    static constexpr uint32_t kBlockSize = 8;

    ~FBL_Blowfish() override;

    // False unless the other cipher is a Blowfish cipher whose 18 P words all
    // equal this one's: ciphers of one key and one direction are equal, the
    // encryption and the decryption cipher of a key are not.
    bool IsEqual(const FBL_EncryptionPtr& other) const override;
    void CryptBlockInPlace(uint8_t* block) const override;
    // Source and target may be the same block; neither need be aligned.
    void CryptBlock(const uint8_t* source, uint8_t* target) const override;
    uint32_t GetBlockSize() const override { return kBlockSize; }

    // One block as two words, left then right, in place.
    void CryptWords(uint32_t& left, uint32_t& right) const;

protected:
    // The key must have at least one byte.
    FBL_Blowfish(const uint8_t* key, uint32_t length, bool decrypt);

private:
    uint32_t F(uint32_t x) const {
        return ((mS[x >> 24] + mS[256 + ((x >> 16) & 0xFF)]) ^ mS[512 + ((x >> 8) & 0xFF)]) +
               mS[768 + (x & 0xFF)];
    }

    uint32_t mP[kPCount];
    uint32_t mS[kSCount];  // S0, S1, S2, S3 one after the other
};

class FBL_BlowfishEncryption : public FBL_Blowfish {
public:
    // The key must have at least one byte.
    explicit FBL_BlowfishEncryption(const FBL_EncryptionKey& key);
    ~FBL_BlowfishEncryption() override;
};

class FBL_BlowfishDecryption : public FBL_Blowfish {
public:
    // The key must have at least one byte.
    explicit FBL_BlowfishDecryption(const FBL_EncryptionKey& key);
    ~FBL_BlowfishDecryption() override;
};

#endif
