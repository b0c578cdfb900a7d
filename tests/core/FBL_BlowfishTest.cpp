/*
 * Checks the Blowfish cipher against fixed vectors in both directions, then its buffer call, its
 * equality rule and its refusal to be built without a key. The KeyCheck tests build on that:
 * MakeEncryptedExample yields an encryption cipher that carries a short check text, and
 * CheckKeyExample takes a key with a stored text and either returns such a cipher or throws. Small
 * helpers turn hex or text literals into the byte vectors and key objects passed in. The tests
 * share constants but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/FBL_Blowfish.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"

namespace {

// Takes two digits per byte, so "F0E1" gives F0 E1 and a lone last digit is dropped.
std::vector<uint8_t> FromHex(const char* hex) {
    std::vector<uint8_t> bytes;
    // The first digit is tested before the second, so the loop does not read past the terminator.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

// Writes the high half of each byte first and in upper case, the form of the literals in kVectors,
// so results can be compared as text: 0x4E becomes "4E".
std::string ToHex(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}

// Passes the length along with the bytes, so a zero byte inside the key does not end it; the
// all-zero vector and the "a zero byte is part of the key" case need this.
FBL_EncryptionKeyPtr Key(const std::vector<uint8_t>& bytes) {
    return FBL_EncryptionKeyPtr(
        new FBL_EncryptionKey(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
}
FBL_EncryptionKeyPtr Key(const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); }

// A cipher of another family, for the equality test.
class NullCipher : public FBL_Encryption {
public:
    NullCipher() : FBL_Encryption(false) {}
    // The equality test asks the Blowfish cipher about this one, not the other way round, so the
    // answer under test is not this constant.
    bool IsEqual(const FBL_EncryptionPtr&) const override { return false; }
    void CryptBlockInPlace(uint8_t*) const override {}
    // Unlike memcpy, memmove stays defined when source and target overlap or are the same block.
    void CryptBlock(const uint8_t* s, uint8_t* t) const override { std::memmove(t, s, 8); }
    uint32_t GetBlockSize() const override { return 8; }
};

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published Blowfish vectors (key, plain block, cipher block), blocks as
// big-endian words. The last group takes prefixes of one key of 1 to 24
// bytes, so key lengths that are not multiples of four wrap mid-word.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

} // namespace

TEST(Blowfish, PublishedVectorsBothDirections) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        // One key object serves both ciphers, so building the first must leave the key fit for the
        // second.
        FBL_EncryptionKeyPtr key = Key(FromHex(v.key));
        FBL_EncryptionPtr enc = CreateBlowfish(key, false);
        FBL_EncryptionPtr dec = CreateBlowfish(key, true);
        // Ends the test here if either pointer is empty, since the lines below dereference both.
        ASSERT_TRUE(enc && dec);
        EXPECT_FALSE(enc->IsDecryption());
        EXPECT_TRUE(dec->IsDecryption());
        EXPECT_EQ(enc->GetBlockSize(), 8u);

        std::vector<uint8_t> plain = FromHex(v.plain);
        uint8_t out[8];
        enc->CryptBlock(plain.data(), out);
        EXPECT_EQ(ToHex(out, 8), v.cipher);

        // In place, at an odd address: the same bytes, and back again.
        uint8_t buffer[9];
        std::memcpy(buffer + 1, plain.data(), 8);
        enc->CryptBlockInPlace(buffer + 1);
        EXPECT_EQ(ToHex(buffer + 1, 8), v.cipher);
        // Works on the result of the step above, so an encryption fault shows up here as well.
        dec->CryptBlockInPlace(buffer + 1);
        EXPECT_EQ(ToHex(buffer + 1, 8), v.plain);
    }
}

TEST(Blowfish, CryptBufferTransformsWholeBlocksOnly) {
    FBL_EncryptionPtr enc = CreateBlowfish(Key("buffer key"), false);
    // Covers no data, less than one block, exactly one, two blocks with four bytes over, and many
    // blocks.
    const size_t lengths[] = {0, 7, 8, 20, 1024};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> original(n);
        // The step 37 is odd, so the byte values repeat only after 256 positions and neighbouring
        // blocks differ: the data starts 11, 48, 85. A block written to the wrong place would
        // therefore be noticed.
        for (size_t i = 0; i < n; ++i) original[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> buffer = original;
        enc->CryptBuffer(buffer.data(), static_cast<uint32_t>(n));
        // Integer division drops the remainder: 20 gives 16, and 7 gives 0.
        size_t whole = n / 8 * 8;
        // Each expected block is made from the original data alone, so the buffer call must not
        // chain one block into the next.
        for (size_t at = 0; at < whole; at += 8) {
            uint8_t expected[8];
            enc->CryptBlock(original.data() + at, expected);
            EXPECT_EQ(0, std::memcmp(buffer.data() + at, expected, 8)) << "block at " << at;
        }
        // The bytes after the last whole block must come through untouched: four of them for
        // length 20, all seven for length 7.
        EXPECT_TRUE(std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(whole), buffer.end(),
                               original.begin() + static_cast<std::ptrdiff_t>(whole)));

        // The decrypting cipher must leave the same tail alone, otherwise the comparison of the
        // full buffers below would fail.
        CreateBlowfish(Key("buffer key"), true)->CryptBuffer(buffer.data(), static_cast<uint32_t>(n));
        EXPECT_EQ(buffer, original);
    }
}

TEST(Blowfish, EqualityFollowsKeyAndDirection) {
    // The copies are taken before any of them is changed, so each pair further down differs in a
    // single byte.
    std::vector<uint8_t> long72(72, 'k'), long72b = long72, long73 = long72, long73b = long72;
    // Index 71 is byte 72, the last one that counts towards equality.
    long72b[71] = 'x';
    long73.push_back('a');
    long73b.push_back('b');  // differs after the 72 bytes that take part
    struct Case {
        const char* name;
        FBL_EncryptionPtr a, b;
        bool equal;
    } cases[] = {
        {"same key, both encrypting", CreateBlowfish(Key("secret"), false), CreateBlowfish(Key("secret"), false), true},
        {"same key, both decrypting", CreateBlowfish(Key("secret"), true), CreateBlowfish(Key("secret"), true), true},
        {"encrypting against decrypting", CreateBlowfish(Key("secret"), false), CreateBlowfish(Key("secret"), true),
         false},
        {"last byte differs", CreateBlowfish(Key("secret"), false), CreateBlowfish(Key("secreT"), false), false},
        {"a zero byte is part of the key", CreateBlowfish(Key(std::vector<uint8_t>{'a', 0, 'b'}), false),
         CreateBlowfish(Key("a"), false), false},
        {"byte 72 differs", CreateBlowfish(Key(long72), false), CreateBlowfish(Key(long72b), false), false},
        {"only byte 73 differs", CreateBlowfish(Key(long73), false), CreateBlowfish(Key(long73b), false), true},
        {"another cipher family", CreateBlowfish(Key("secret"), false), FBL_EncryptionPtr(new NullCipher), false},
        {"no other cipher", CreateBlowfish(Key("secret"), false), FBL_EncryptionPtr(), false},
    };
    // The left cipher is a Blowfish one in every case; the right one may be of another class or an
    // empty pointer, and IsEqual must answer false for both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a->IsEqual(c.b), c.equal);
    }
}

TEST(Blowfish, NoKeyGivesNoCipher) {
    EXPECT_FALSE(CreateBlowfish(FBL_EncryptionKeyPtr(), false));
    EXPECT_FALSE(CreateBlowfish(Key(""), true));
    // A null pointer with a length of 5 must count as no key, whatever the length says.
    EXPECT_FALSE(CreateBlowfish(FBL_EncryptionKeyPtr(new FBL_EncryptionKey(nullptr, 5)), false));
    EXPECT_FALSE(MakeEncryptedExample(kFBL_CipherBlowfish, FBL_EncryptionKeyPtr(), false));
    EXPECT_FALSE(MakeEncryptedExample(kFBL_CipherBlowfish, Key(""), false));
    // The key is good here, so the refusal can only come from the cipher number.
    EXPECT_FALSE(MakeEncryptedExample(2, Key("secret"), false));
    EXPECT_FALSE(MakeEncryptedExample(0, Key("secret"), false));
}

TEST(KeyCheck, TextIsFixedForAKeyAndDiffersBetweenKeys) {
    FBL_EncryptionPtr a = MakeEncryptedExample(kFBL_CipherBlowfish, Key("secret"), false);
    FBL_EncryptionPtr b = MakeEncryptedExample(kFBL_CipherBlowfish, Key("secreT"), false);
    // The pointers are tested from left to right, and a null text ends the test before strlen and
    // the loop below would read it.
    ASSERT_TRUE(a && b && a->GetKeyCheck() && b->GetKeyCheck());
    // Stored in databases: this text must stay the same in every build.
    EXPECT_STREQ(a->GetKeyCheck(), "2BBA1624BBD91CA7");
    EXPECT_EQ(std::strlen(b->GetKeyCheck()), 16u);
    EXPECT_STRNE(a->GetKeyCheck(), b->GetKeyCheck());
    // Together with the length check this fixes the form: 16 upper-case hex digits.
    for (const char* p = b->GetKeyCheck(); *p; ++p) EXPECT_TRUE(std::strchr("0123456789ABCDEF", *p)) << *p;

    // The example cipher is the key's ordinary encryption cipher.
    EXPECT_TRUE(a->IsEqual(CreateBlowfish(Key("secret"), false)));
    // A decryption cipher carries no text; a plain cipher has none either.
    FBL_EncryptionPtr dec = MakeEncryptedExample(kFBL_CipherBlowfish, Key("secret"), true);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->GetKeyCheck(), nullptr);
    EXPECT_EQ(CreateBlowfish(Key("secret"), false)->GetKeyCheck(), nullptr);
}

TEST(KeyCheck, RightKeyPassesWrongKeyRaises) {
    // The text is copied into a string because the temporary cipher pointer is gone at the end of
    // this statement. The cases keep pointers into this string and into the lower-case copy, so
    // both must outlive them.
    std::string stored = MakeEncryptedExample(kFBL_CipherBlowfish, Key("the right key"), false)->GetKeyCheck();
    std::string lower = stored;
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        FBL_EncryptionKeyPtr key;
        const char* stored;
        // Selects which of the two exception types a refusal must raise.
        bool structure;
        int32_t code;  // 0: accepted
    } cases[] = {
        {"right key", Key("the right key"), stored.c_str(), false, 0},
        {"right structure key", Key("the right key"), stored.c_str(), true, 0},
        {"wrong key", Key("the wrong key"), stored.c_str(), false, fbl::kWrongEncryptionKey},
        {"wrong structure key", Key("the wrong key"), stored.c_str(), true, fbl::kWrongStructureEncryptionKey},
        {"no key", FBL_EncryptionKeyPtr(), stored.c_str(), false, fbl::kWrongEncryptionKey},
        {"empty key", Key(""), stored.c_str(), false, fbl::kWrongEncryptionKey},
        {"nothing stored", Key("the right key"), nullptr, false, fbl::kWrongEncryptionKey},
        {"stored text compared byte for byte", Key("the right key"), lower.c_str(), false,
         fbl::kWrongEncryptionKey},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays 0 unless a handler runs, so a case that should throw but does not fails at the
        // final comparison.
        int32_t code = 0;
        try {
            FBL_EncryptionPtr cipher = CheckKeyExample(c.key, c.stored, c.structure);
            ASSERT_TRUE(cipher);
            EXPECT_STREQ(cipher->GetKeyCheck(), stored.c_str());
            EXPECT_FALSE(cipher->IsDecryption());
        } catch (const xFBL_WrongStructureEncryptionKey& e) {
            // Which handler runs shows the exception type; the code it carries is compared after
            // the try block.
            code = e.GetCode();
            EXPECT_TRUE(c.structure);
        } catch (const xFBL_WrongEncryptionKey& e) {
            code = e.GetCode();
            EXPECT_FALSE(c.structure);
        }
        EXPECT_EQ(code, c.code);
    }
}
