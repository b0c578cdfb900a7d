// Blowfish under the block cache: every 1,024-byte unit of the medium is the
// unit enciphered by itself, the same bytes on machines of either byte order,
// and the file reads back through a cipher pair of the same key only.
#include <gtest/gtest.h>

#include "core/FBL_Blowfish.h"
#include "core/FBL_Cache.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

void GiveBlowfish(FBL_File* file, const char* key) {
    FBL_EncryptionKeyPtr k(new FBL_EncryptionKey(key));
    file->SetCiphers(CreateBlowfish(k, false), CreateBlowfish(k, true));
}

} // namespace

TEST(FBL_CacheBlowfish, UnitsRoundTripAndAWrongKeyReadsGarbage) {
    FBL_Cache cache(102400);
    auto medium = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t> plain = Pattern(3 * 1024, 11);
    {
        FBL_FaultFile f(&cache, medium);
        GiveBlowfish(&f, "right key");
        f.Open();
        WriteAt(f, 0, plain);
        f.Flush();
    }
    ASSERT_EQ(medium->size(), plain.size());
    FBL_EncryptionKeyPtr k(new FBL_EncryptionKey("right key"));
    FBL_EncryptionPtr encrypt = CreateBlowfish(k, false);
    std::vector<uint8_t> expected = plain;
    for (size_t u = 0; u < expected.size(); u += 1024) encrypt->CryptBuffer(expected.data() + u, 1024);
    EXPECT_EQ(*medium, expected);

    FBL_FaultFile again(&cache, medium);
    GiveBlowfish(&again, "right key");
    again.Open();
    EXPECT_EQ(ReadAll(again, 0, static_cast<uint32_t>(plain.size())), plain);

    FBL_FaultFile wrong(&cache, medium);
    GiveBlowfish(&wrong, "wrong key");
    wrong.Open();
    EXPECT_NE(ReadAll(wrong, 0, static_cast<uint32_t>(plain.size())), plain);
}
