// What Open refuses, and that every refusal leaves the files' bytes as they
// were: the password, the structure key, a damaged storage mode, a missing
// data or BLOB file, a newer format. Also the password change and the
// structure-key change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/database/FBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// Both byte orders of the headers. The tests that loop over this read or damage header words, so
// the offsets they use have to hold in either order.
const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};

// Returns 0 when the open succeeds, otherwise the code it raised. A success also reads back the
// 3000-byte embedded file, so a database expected to open must hold Pattern(3000, 1) under that
// id.
int32_t OpenCode(const DataBasePaths& paths, const char* password, const char* structureKey = nullptr) {
    RecordingDataBase db;
    // A null key makes no call at all, while "" hands over an empty key. The two reach the
    // database by different paths, and the tests use both.
    if (structureKey) db.EncryptStructure(Key(structureKey));
    int32_t code = CodeOf([&] { db.Open(paths.Spec(), password); });
    if (code == 0) {
        EXPECT_EQ(GetEmbedded(db.GetDataFile(), 0x0000000100030001ull), Pattern(3000, 1));
        db.Close();
    } else {
        // After a refusal the object must be closed and hold no shared file, whichever check
        // refused. Only kCantReadDomain may come after calls were recorded; any other code must be
        // raised before the first of them.
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetSharedFileCount(), 0u);
        EXPECT_TRUE(db.calls.empty() || code == fbl::kCantReadDomain) << "refused before the schema";
    }
    return code;
}

// The open is refused with the code (0: it succeeds); a refusal leaves every
// file's bytes as they were.
void ExpectOpen(const DataBasePaths& paths, const char* password, const char* structureKey, int32_t code) {
    // Taken before the open, so that bytes written ahead of a failing check show as a difference.
    // After a success nothing is compared.
    Snapshot before = TakeSnapshot(paths);
    EXPECT_EQ(OpenCode(paths, password, structureKey), code);
    if (code != 0) {
        ExpectSameFiles(before, TakeSnapshot(paths));
    }
}

// Overwrites one 32-bit word at a byte offset of the closed file and leaves its other bytes and
// its length alone.
void PokeWord(const std::string& path, size_t offset, uint32_t value) {
    std::vector<uint8_t> b = DiskBytes(path);
    PutDiskWord(b, offset, value);
    PutDiskBytes(path, b);
}

} // namespace

TEST(FBL_DataBasePassword, TheHashSkipsBlanksAndTabsAndIsTheSameInEveryBuild) {
    // Start at 1, so that the zeros expected after the null password show that the call wrote both
    // words.
    uint32_t a = 1, b = 1;
    FBL_HashPassword(nullptr, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    // Text with nothing but blanks and tabs hashes like no password at all, to two zero words. The
    // tests of absent and removed passwords below rest on this.
    for (const char* empty : {"", " ", "\t \t  "}) {
        FBL_HashPassword(empty, &a, &b);
        EXPECT_EQ(a, 0u) << '"' << empty << '"';
        EXPECT_EQ(b, 0u);
    }
    // Pinned: databases made by any build open in every other.
    const struct {
        const char* text;
        uint32_t word1, word2;
    } pinned[] = {{"secret", 0x4F85916Du, 0x4B2EBAECu}, {"a", 0x0CB7F41Fu, 0x15124957u},
                  {"\xE9t\xE9", 0x58014AE1u, 0x7D05F5A6u}};
    // The third text holds bytes above 0x7F. Plain char is signed on some platforms and unsigned
    // on others, so its pinned words fail if the hash lets that difference through.
    for (const auto& p : pinned) {
        FBL_HashPassword(p.text, &a, &b);
        EXPECT_EQ(a, p.word1) << p.text << std::hex << " got " << a;
        EXPECT_EQ(b, p.word2) << p.text << std::hex << " got " << b;
        // The top bit of both words stays clear, so they keep the same value when read as signed
        // 32-bit numbers.
        EXPECT_LT(a, 0x80000000u);
        EXPECT_LT(b, 0x80000000u);
    }
    // Dropping the leading blank, the tab, the inner blank and the trailing one leaves "secret",
    // so both words must agree. Case does count: for "secreT" at least one of the two words has to
    // differ.
    uint32_t c = 0, d = 0;
    FBL_HashPassword(" se\tcr et ", &a, &b);
    FBL_HashPassword("secret", &c, &d);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    FBL_HashPassword("secreT", &c, &d);
    EXPECT_FALSE(a == c && b == d);
}

TEST_WITH_CACHES(FBL_DataBasePassword, OpenChecksThePasswordBeforeAnythingIsWritten) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(int(order));
        DataBasePaths paths("pw" + std::to_string(order) + ".oxd");
        MakeDataBase(paths, order, "se cret");
        // The index file holds derived data only and carries no password.
        for (const std::string& p : {paths.description, paths.data, paths.blob}) {
            std::vector<uint8_t> b = DiskBytes(p);
            uint32_t a = 0, c = 0;
            FBL_HashPassword("secret", &a, &c);
            // The header words at 28 and 32 hold the two hash words. The database was made with
            // "se cret", yet they equal the hash of "secret", since blanks are skipped before
            // hashing.
            EXPECT_EQ(DiskWord(b, 28), a) << p;
            EXPECT_EQ(DiskWord(b, 32), c) << p;
        }
        const struct {
            const char* password;
            int32_t code;
        } cases[] = {{"secret", 0},        {"se cret", 0},         {" s e c r e t\t", 0}, {nullptr, fbl::kWrongPassword},
                     {"", fbl::kWrongPassword}, {"  ", fbl::kWrongPassword}, {"secreT", fbl::kWrongPassword},
                     {"secret2", fbl::kWrongPassword}};
        // The first three passwords differ only in blanks and tabs and must open. Null, "" and the
        // blank one hash to zero words, which do not match the stored ones, so they are refused
        // like a wrong text.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.password ? c.password : "(none)");
            ExpectOpen(paths, c.password, nullptr, c.code);
        }
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBasePassword, ADatabaseWithoutPasswordOpensWithAnAbsentEmptyOrBlankOne) {
    DataBasePaths paths("nopw.oxd");
    MakeDataBase(paths, 0, nullptr);
    for (const char* password : {static_cast<const char*>(nullptr), "", "   ", "\t"}) EXPECT_EQ(OpenCode(paths, password), 0);
    // The rule works both ways: a password given to a database that has none is refused, not
    // ignored.
    ExpectOpen(paths, "x", nullptr, fbl::kWrongPassword);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBasePassword, AWrongPasswordLeavesADatabaseOfAnOldFormatUnconverted) {
    DataBasePaths paths("oldpw.oxd");
    MakeDataBase(paths, 0, "right");
    // Format 393 with a files table never converted: the data file's open
    // would rewrite it.
    for (const std::string& p : paths.All()) {
        std::vector<uint8_t> b = DiskBytes(p);
        // Replaces only the lower half of the word at 4, the format number, and keeps the upper
        // half. A word of 0x00010190 would become 0x00010189, as 393 is 0x189.
        PutDiskWord(b, 4, (DiskWord(b, 4) & 0xFFFF0000u) | 393u);
        PutDiskBytes(p, b);
    }
    // The files must stay byte for byte the same, so the password has to be compared before any
    // conversion to the newer format starts.
    ExpectOpen(paths, "wrong", nullptr, fbl::kWrongPassword);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBasePassword, StoreKeyHashChangesThePasswordOnlyFromTheRightOne) {
    DataBasePaths paths("change.oxd");
    MakeDataBase(paths, fbl::kLittleEndianMark, "first");
    {
        RecordingDataBase db;
        db.Open(paths.Spec(), "first");
        EXPECT_TRUE(db.CheckPassword("first"));
        EXPECT_FALSE(db.CheckPassword(nullptr));
        // A wrong old password is answered with false, not with an exception. Exceptions are for a
        // database that is closed or read-only, so a caller has to handle both.
        EXPECT_FALSE(db.StoreKeyHash("wrong", "second"));
        EXPECT_TRUE(db.CheckPassword("first")) << "nothing changed";
        db.Close();
    }
    // Opening anew with the old password shows that the refused change did not reach the disk
    // either.
    EXPECT_EQ(OpenCode(paths, "first"), 0);
    {
        RecordingDataBase db;
        db.Open(paths.Spec(), "first");
        EXPECT_TRUE(db.StoreKeyHash("first", "second"));
        EXPECT_TRUE(db.CheckPassword("second"));
        db.Close();
    }
    EXPECT_EQ(OpenCode(paths, "first"), fbl::kWrongPassword);
    EXPECT_EQ(OpenCode(paths, "second"), 0);
    {
        RecordingDataBase db;
        db.Open(paths.Spec(), "second");
        // An empty new password removes the protection: the database then opens with null, and
        // both hash words in the files are zero again.
        EXPECT_TRUE(db.StoreKeyHash("second", ""));
        db.Close();
    }
    EXPECT_EQ(OpenCode(paths, nullptr), 0);
    for (const std::string& p : paths.All()) {
        std::vector<uint8_t> b = DiskBytes(p);
        EXPECT_EQ(DiskWord(b, 28), 0u) << p;
        EXPECT_EQ(DiskWord(b, 32), 0u) << p;
    }
    RecordingDataBase closed;
    // A closed object answers false even to null, which would be right for an open database
    // without a password. StoreKeyHash raises in the same state.
    EXPECT_FALSE(closed.CheckPassword(nullptr));
    EXPECT_EQ(CodeOf([&] { closed.StoreKeyHash(nullptr, "x"); }), fbl::kDatabaseIsNotOpened);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBasePassword, ABLOBFileMadeAfterThePasswordCarriesIt) {
    DataBasePaths paths("lateblob.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 6, 0);
        ASSERT_TRUE(db.StoreKeyHash(nullptr, "gate"));
        db.Close();
    }
    {
        RecordingDataBase db;
        db.Open(paths.Spec(), "gate");
        // Without this the test could pass on a BLOB file made together with the others. The file
        // has to appear only in this session, after the password was stored in the earlier one.
        ASSERT_FALSE(FileExists(paths.blob));
        PutEmbedded(db.GetBLOBFile(), 0x0000000100070001ull, Pattern(100, 4));
        db.Close();
    }
    RecordingDataBase db;
    // The new BLOB file must have received the hash words when it was made, or this open with the
    // password would not accept it.
    db.Open(paths.Spec(), "gate");
    EXPECT_EQ(GetEmbedded(db.GetBLOBFile(), 0x0000000100070001ull), Pattern(100, 4));
    db.Close();
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBasePassword, AReadOnlyDatabaseKeepsItsPassword) {
    DataBasePaths paths("ropw.oxd");
    MakeDataBase(paths, 0, "keep");
    paths.Lock(true);
    Snapshot before = TakeSnapshot(paths);
    {
        RecordingDataBase db;
        db.Open(paths.Spec(), "keep");
        EXPECT_TRUE(db.IsReadOnly());
        // The old password is the right one, so only the read-only state can cause the refusal. It
        // comes as an exception, unlike the false for a wrong password.
        EXPECT_EQ(CodeOf([&] { db.StoreKeyHash("keep", "other"); }), kFBL_NoWritePermission);
        EXPECT_TRUE(db.CheckPassword("keep"));
        db.Close();
    }
    // Compared after the close, so that the open, the refused change and the close are all shown
    // to write nothing.
    ExpectSameFiles(before, TakeSnapshot(paths));
    paths.RemoveAll();
}

// ---------------------------------------------------------------- the structure key

TEST_WITH_CACHES(FBL_DataBaseStructureKey, CreateWithAKeySetsTheFlagAndStoresTheKeysCheck) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(int(order));
        DataBasePaths paths("skey" + std::to_string(order) + ".oxd");
        MakeDataBase(paths, order, nullptr, "structure key");
        std::vector<uint8_t> b = DiskBytes(paths.description);
        EXPECT_EQ(DiskWord(b, 40), 1u);
        FBL_EncryptionPtr cipher = MakeEncryptedExample(kFBL_CipherBlowfish, Key("structure key"), false);
        // The key's check fills bytes 44 to 59, after the flag word at 40. The left string takes
        // exactly 16 bytes and the right one ends at its first zero, so they are equal only if the
        // check is 16 characters long.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 44), 16), std::string(cipher->GetKeyCheck()));
        EXPECT_EQ(DiskWord(DiskBytes(paths.data), 40), 0u) << "the flag is the description file's";

        const struct {
            const char* key;
            int32_t code;
        } cases[] = {{"structure key", 0},
                     {nullptr, fbl::kWrongStructureEncryptionKey},
                     {"", fbl::kWrongStructureEncryptionKey},
                     {"structure kez", fbl::kWrongStructureEncryptionKey}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key ? c.key : "(none)");
            ExpectOpen(paths, nullptr, c.key, c.code);
        }
        // The key is checked before the password.
        EXPECT_EQ(OpenCode(paths, "any", nullptr), fbl::kWrongStructureEncryptionKey);
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBaseStructureKey, AKeyForAStructureThatIsNotEncryptedIsRefused) {
    DataBasePaths paths("nokey.oxd");
    MakeDataBase(paths, 0, nullptr);
    ExpectOpen(paths, nullptr, "some key", fbl::kWrongStructureEncryptionKey);
    EXPECT_EQ(OpenCode(paths, nullptr, ""), 0) << "an empty key is none";
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseStructureKey, TheKeyIsGivenToTheCatalogueAndReleasedAtClose) {
    DataBasePaths paths("keyuse.oxd");
    MakeDataBase(paths, 0, nullptr, "k1");
    RecordingDataBase db;
    db.EncryptStructure(Key("k1"));
    db.Open(paths.Spec(), nullptr);
    EXPECT_TRUE(db.IsStructureEncrypted());
    ASSERT_TRUE(db.catalogueCipher);
    // The catalogue is handed the deciphering side of the key; the second argument true asks for
    // that one.
    EXPECT_TRUE(db.catalogueCipher->IsEqual(CreateBlowfish(Key("k1"), true)));
    db.Close();
    // Close drops the key, so the same object cannot reopen the database by itself.
    // EncryptStructure has to be called again before each Open, as the refusal on the next line
    // shows.
    EXPECT_FALSE(db.GetStructEncryption());
    EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), fbl::kWrongStructureEncryptionKey);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseStructureKey, CheckStructureKeyChangesTheKeyFromTheRightOldOne) {
    DataBasePaths paths("rekey.oxd");
    MakeDataBase(paths, fbl::kBigEndianMark, nullptr);
    {
        // Not encrypted: the old key counts as none.
        RecordingDataBase db;
        db.Open(paths.Spec(), nullptr);
        EXPECT_FALSE(db.IsStructureEncrypted());
        // The structure goes through three changes in this test: from no key to A, from A to B,
        // and from B back to none. Each is then checked by a fresh open.
        db.CheckStructureKey(Key("ignored"), Key("A"));
        EXPECT_TRUE(db.IsStructureEncrypted());
        EXPECT_EQ(db.properties[fbl::kPropStructureEncrypted], "1");
        // Nothing was enciphered before, so there is no old cipher to read the catalogue with. The
        // change from A to B below does pass one, the deciphering side of A.
        EXPECT_FALSE(db.recryptedFrom);
        EXPECT_EQ(DiskWord(DiskBytes(paths.description), 40), 1u) << "written and flushed at once";
        db.Close();
    }
    EXPECT_EQ(OpenCode(paths, nullptr, "A"), 0);
    EXPECT_EQ(OpenCode(paths, nullptr, "B"), fbl::kWrongStructureEncryptionKey);
    {
        RecordingDataBase db;
        db.EncryptStructure(Key("A"));
        db.Open(paths.Spec(), nullptr);
        // Both a wrong and a missing old key are refused. The change from A that follows succeeds,
        // so the refusals left the current key in place.
        EXPECT_EQ(CodeOf([&] { db.CheckStructureKey(Key("B"), Key("C")); }), fbl::kWrongStructureEncryptionKey);
        EXPECT_EQ(CodeOf([&] { db.CheckStructureKey(nullptr, Key("C")); }), fbl::kWrongStructureEncryptionKey);
        db.CheckStructureKey(Key("A"), Key("B"));
        ASSERT_TRUE(db.recryptedFrom);
        EXPECT_TRUE(db.recryptedFrom->IsEqual(CreateBlowfish(Key("A"), true)));
        db.Close();
    }
    EXPECT_EQ(OpenCode(paths, nullptr, "A"), fbl::kWrongStructureEncryptionKey);
    EXPECT_EQ(OpenCode(paths, nullptr, "B"), 0);
    {
        RecordingDataBase db;
        db.EncryptStructure(Key("B"));
        db.Open(paths.Spec(), nullptr);
        db.CheckStructureKey(Key("B"), nullptr);
        EXPECT_EQ(db.properties[fbl::kPropStructureEncrypted], "0");
        db.Close();
    }
    std::vector<uint8_t> b = DiskBytes(paths.description);
    EXPECT_EQ(DiskWord(b, 40), 0u);
    // Removing the key clears the 16 check bytes as well as the flag, so no trace of B stays in
    // the header.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.begin() + 60), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(OpenCode(paths, nullptr, nullptr), 0);
    RecordingDataBase closed;
    EXPECT_EQ(CodeOf([&] { closed.CheckStructureKey(nullptr, Key("x")); }), fbl::kDatabaseIsNotOpened);
    paths.RemoveAll();
}

TEST(FBL_DataBaseKeys, TheDataKeyMakesBothCiphersAndAnEmptyKeyNone) {
    RecordingDataBase db;
    EXPECT_FALSE(db.IsEncrypted());
    db.Encrypt(Key("data"));
    ASSERT_TRUE(db.GetDataEncryption());
    ASSERT_TRUE(db.GetDataDecryption());
    EXPECT_FALSE(db.GetDataEncryption()->IsDecryption());
    EXPECT_TRUE(db.GetDataDecryption()->IsDecryption());
    EXPECT_STREQ(db.GetDataEncryption()->GetKeyCheck(),
                 MakeEncryptedExample(kFBL_CipherBlowfish, Key("data"), false)->GetKeyCheck());
    EXPECT_TRUE(db.IsEncrypted());
    // An empty key takes the ciphers away again instead of making ciphers from an empty text.
    db.Encrypt(Key(""));
    EXPECT_FALSE(db.GetDataEncryption());
    EXPECT_FALSE(db.IsEncrypted());
}

TEST_WITH_CACHES(FBL_DataBaseKeys, EncryptionIsAlsoReadFromTheCatalogue) {
    DataBasePaths paths("encprop.oxd");
    MakeDataBase(paths, 0, nullptr);
    RecordingDataBase db;
    db.Open(paths.Spec(), nullptr);
    EXPECT_FALSE(db.IsEncrypted());
    EXPECT_FALSE(db.IsStructureEncrypted());
    // Set while the database is open and with no key given. The answers change at once, so they
    // are read from the catalogue at each call and not remembered from the open.
    db.properties[fbl::kPropEncrypted] = "1";
    db.properties[fbl::kPropStructureEncrypted] = "1";
    EXPECT_TRUE(db.IsEncrypted());
    EXPECT_TRUE(db.IsStructureEncrypted());
    db.Close();
    paths.RemoveAll();
}

// ---------------------------------------------------------------- damaged or missing files

TEST_WITH_CACHES(FBL_DataBaseOpen, AStorageModeOutsideOneToEightIsADamagedFile) {
    for (uint8_t order : kOrders) {
        DataBasePaths paths("badmode" + std::to_string(order) + ".oxd");
        // 0 and 9 lie just outside the range. The low byte of 0x104 is 4, a valid mode, so a check
        // of one byte would let it pass; 0xFFFFFFFF is -1 when read as signed.
        for (uint32_t mode : {0u, 9u, 0x104u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(mode);
            MakeDataBase(paths, order, nullptr);
            PokeWord(paths.description, 24, mode);
            ExpectOpen(paths, nullptr, nullptr, fbl::kDataFileError);
        }
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBaseOpen, AMissingDataOrBLOBFileIsAnErrorNamingTheFile) {
    const struct {
        const char* extension;
        bool refused;
    } cases[] = {{".dat", true}, {".blb", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        DataBasePaths paths("missing.oxd");
        MakeDataBase(paths, 0, nullptr);
        std::string gone = c.extension == std::string(".dat") ? paths.data : paths.blob;
        ASSERT_EQ(unlink(gone.c_str()), 0);
        // Taken after the file is removed, so the comparison below expects it to be still missing.
        Snapshot before = TakeSnapshot(paths);
        RecordingDataBase db;
        try {
            db.Open(paths.Spec(), nullptr);
            ADD_FAILURE() << "opened";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), kFBL_FileNotFound);
            ASSERT_NE(e.GetMessage(), nullptr);
            // The code alone does not tell which file is missing, so the message must hold its
            // name, such as missing.dat.
            EXPECT_NE(std::string(e.GetMessage()).find(std::string("missing") + c.extension), std::string::npos)
                << e.GetMessage();
        }
        EXPECT_FALSE(db.IsOpen());
        ExpectSameFiles(before, TakeSnapshot(paths));
        EXPECT_FALSE(FileExists(gone)) << "not made anew";
        paths.RemoveAll();
    }
}

TEST_WITH_CACHES(FBL_DataBaseOpen, ABLOBFileNeverMadeIsNoError) {
    DataBasePaths paths("neverblob.oxd");
    paths.RemoveAll();
    {
        RecordingDataBase db;
        db.Create(paths.Spec(), 1024, 4, 0);
        // OpenCode looks for these bytes when the open succeeds. They are put here by hand because
        // this test does not use MakeDataBase.
        PutEmbedded(db.GetDataFile(), 0x0000000100030001ull, Pattern(3000, 1));
    }
    EXPECT_FALSE(FileExists(paths.blob));
    EXPECT_EQ(OpenCode(paths, nullptr), 0);
    // The open must not make the BLOB file as a side effect. Its absence is an error only where
    // the file had once been made, as in the test before.
    EXPECT_FALSE(FileExists(paths.blob));
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseOpen, NewerAndUnknownFormatsAreRefusedUntouched) {
    DataBasePaths paths("newer.oxd");
    MakeDataBase(paths, 0, nullptr);
    std::vector<uint8_t> b = DiskBytes(paths.description);
    // The upper half is 1 and the lower half is format 401, which has to be refused as too new.
    PutDiskWord(b, 4, (1u << 16) | 401u);
    PutDiskBytes(paths.description, b);
    ExpectOpen(paths, nullptr, nullptr, fbl::kCantOpenNewVersion);

    PutDiskBytes(paths.description, std::vector<uint8_t>(30, 0));
    ExpectOpen(paths, nullptr, nullptr, fbl::kDataFileError);  // too short for a header

    ASSERT_EQ(unlink(paths.description.c_str()), 0);
    EXPECT_EQ(OpenCode(paths, nullptr), kFBL_FileNotFound);
    paths.RemoveAll();
}

TEST_WITH_CACHES(FBL_DataBaseOpen, AFailureAfterTheFilesOpenedLeavesTheObjectClosed) {
    DataBasePaths paths("lateerror.oxd");
    MakeDataBase(paths, 0, nullptr);
    RecordingDataBase db;
    db.failLoad = -36;
    EXPECT_EQ(CodeOf([&] { db.Open(paths.Spec(), nullptr); }), -36);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetSharedFileCount(), 0u);
    EXPECT_EQ(db.catalogueFile, nullptr);
    db.failLoad = 0;
    // The same object opens once the failure is switched off, so the failed attempt left no
    // half-open state behind. Reading the index file shows that its files work again.
    db.Open(paths.Spec(), nullptr);
    EXPECT_EQ(GetEmbedded(db.GetIndexFile(), 0x0000000100040001ull), Pattern(2000, 2));
    db.Close();
    paths.RemoveAll();
}
