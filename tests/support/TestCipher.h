// A small cipher for tests and benchmarks, cheaper than Blowfish and easy to
// reason about, and the helpers that give a file a pair of them.
#ifndef OSTROVANE_TESTS_SUPPORT_TESTCIPHER_H
#define OSTROVANE_TESTS_SUPPORT_TESTCIPHER_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/FBL_Encryption.h"
#include "core/FBL_File.h"

namespace fbl_test {

// A cipher of 8-byte blocks that adds (encrypting) or subtracts
// (decrypting) a key byte and the byte's place in the block: the two
// directions differ, so a swapped pair of ciphers is caught, and every byte
// changes.
class TestCipher : public FBL_Encryption {
public:
    TestCipher(uint8_t key, bool decrypt) : FBL_Encryption(decrypt), mKey(key) {}
    bool IsEqual(const FBL_EncryptionPtr& other) const override {
        const TestCipher* o = dynamic_cast<const TestCipher*>(other.get());
        return o && o->mKey == mKey && o->IsDecryption() == IsDecryption();
    }
    void CryptBlockInPlace(uint8_t* block) const override {
        for (int i = 0; i < 8; ++i) {
            uint8_t k = static_cast<uint8_t>(mKey + 37 * i + 1);
            block[i] = IsDecryption() ? static_cast<uint8_t>(block[i] - k) : static_cast<uint8_t>(block[i] + k);
        }
    }
    void CryptBlock(const uint8_t* source, uint8_t* target) const override {
        std::memcpy(target, source, 8);
        CryptBlockInPlace(target);
    }
    uint32_t GetBlockSize() const override { return 8; }

private:
    uint8_t mKey;
};

// Gives the file an enciphering and a deciphering test cipher of the key.
void GiveCiphers(FBL_File* file, uint8_t key);

// The bytes a unit of plain text takes on the medium.
std::vector<uint8_t> Encipher(std::vector<uint8_t> plain, uint8_t key);

} // namespace fbl_test

#endif
