/*
 * Builds on TestCipher, with one key for both directions.
 */
#include "tests/support/TestCipher.h"

namespace fbl_test {

void GiveCiphers(FBL_File* file, uint8_t key) {
    file->SetCiphers(FBL_EncryptionPtr(new TestCipher(key, false)), FBL_EncryptionPtr(new TestCipher(key, true)));
}

std::vector<uint8_t> Encipher(std::vector<uint8_t> plain, uint8_t key) {
    TestCipher c(key, false);
    // Only whole 1024-byte units change: of 2500 bytes the last 452 stay plain.
    for (size_t u = 0; u + 1024 <= plain.size(); u += 1024) c.CryptBuffer(plain.data() + u, 1024);
    return plain;
}

} // namespace fbl_test
