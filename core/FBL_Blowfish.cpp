#include "core/FBL_Blowfish.h"

#include <cstring>

#include "core/FBL_BlowfishTables.h"
#include "core/FBL_ByteOrder.h"

namespace {

// The plain block of every key-check text. Databases store the text made
// from it and compare it on every open, in every build: it must never change.
constexpr uint8_t kKeyCheckPlain[8] = {'O', 's', 't', 'r', 'o', 'v', 'a', 'n'};

} // namespace

FBL_Blowfish::FBL_Blowfish(const uint8_t* key, uint32_t length, bool decrypt) : FBL_Encryption(decrypt) {
    std::memcpy(mP, kFBL_BlowfishInitP, sizeof mP);
    std::memcpy(mS, kFBL_BlowfishInitS, sizeof mS);

    // Each P word is XOR-ed with the next four key bytes, big-endian, the key
    // taken cyclically from where the previous word stopped.
    uint32_t k = 0;
    for (uint32_t i = 0; i < kPCount; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            word = (word << 8) | key[k];
            if (++k == length) k = 0;
        }
        mP[i] ^= word;
    }

    // One chain of encryptions from the zero block replaces the P-array, then
    // the S-boxes, two words at a time (9 + 512 encryptions).
    uint32_t left = 0, right = 0;
    for (uint32_t i = 0; i < kPCount; i += 2) {
        CryptWords(left, right);
        mP[i] = left;
        mP[i + 1] = right;
    }
    for (uint32_t i = 0; i < kSCount; i += 2) {
        CryptWords(left, right);
        mS[i] = left;
        mS[i + 1] = right;
    }

    // The same block operation decrypts with the P-array end for end.
    if (decrypt)
        for (uint32_t i = 0; i < kPCount / 2; ++i) {
            uint32_t t = mP[i];
            mP[i] = mP[kPCount - 1 - i];
            mP[kPCount - 1 - i] = t;
        }
}

FBL_Blowfish::~FBL_Blowfish() {
    FBL_WipeBytes(mP, sizeof mP);
    FBL_WipeBytes(mS, sizeof mS);
}

void FBL_Blowfish::CryptWords(uint32_t& left, uint32_t& right) const {
    uint32_t l = left ^ mP[0];
    uint32_t r = right;
    for (uint32_t k = 1; k < 17; k += 2) {
        r ^= F(l) ^ mP[k];
        l ^= F(r) ^ mP[k + 1];
    }
    left = r ^ mP[17];
    right = l;
}

void FBL_Blowfish::CryptBlock(const uint8_t* source, uint8_t* target) const {
    uint32_t left = fbl::LoadBE32(source);
    uint32_t right = fbl::LoadBE32(source + 4);
    CryptWords(left, right);
    fbl::StoreBE32(target, left);
    fbl::StoreBE32(target + 4, right);
}

void FBL_Blowfish::CryptBlockInPlace(uint8_t* block) const { CryptBlock(block, block); }

bool FBL_Blowfish::IsEqual(const FBL_EncryptionPtr& other) const {
    const FBL_Blowfish* cipher = dynamic_cast<const FBL_Blowfish*>(other.get());
    return cipher && std::memcmp(mP, cipher->mP, sizeof mP) == 0;
}

FBL_BlowfishEncryption::FBL_BlowfishEncryption(const FBL_EncryptionKey& key)
    : FBL_Blowfish(key.GetBytes(), key.GetLength(), false) {}
FBL_BlowfishEncryption::~FBL_BlowfishEncryption() = default;

FBL_BlowfishDecryption::FBL_BlowfishDecryption(const FBL_EncryptionKey& key)
    : FBL_Blowfish(key.GetBytes(), key.GetLength(), true) {}
FBL_BlowfishDecryption::~FBL_BlowfishDecryption() = default;

FBL_EncryptionPtr CreateBlowfish(const FBL_EncryptionKeyPtr& key, bool decrypt) {
    // A key of no bytes is no key: there is nothing to expand.
    if (!key || key->GetLength() == 0) return FBL_EncryptionPtr();
    if (decrypt) return FBL_EncryptionPtr(new FBL_BlowfishDecryption(*key));
    return FBL_EncryptionPtr(new FBL_BlowfishEncryption(*key));
}

FBL_EncryptionPtr MakeEncryptedExample(uint8_t kind, const FBL_EncryptionKeyPtr& key, bool decrypt) {
    if (kind != kFBL_CipherBlowfish) return FBL_EncryptionPtr();
    FBL_EncryptionPtr cipher = CreateBlowfish(key, decrypt);
    if (!cipher || decrypt) return cipher;

    uint8_t block[sizeof kKeyCheckPlain];
    std::memcpy(block, kKeyCheckPlain, sizeof block);
    cipher->CryptBuffer(block, sizeof block);

    static const char kHex[] = "0123456789ABCDEF";
    char text[2 * sizeof block + 1];
    for (uint32_t i = 0; i < sizeof block; ++i) {
        text[2 * i] = kHex[block[i] >> 4];
        text[2 * i + 1] = kHex[block[i] & 0x0F];
    }
    text[2 * sizeof block] = '\0';
    cipher->SetKeyCheck(text);
    return cipher;
}
