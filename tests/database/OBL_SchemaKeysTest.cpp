// Base-object keys over a real object-layer database: an object enciphered
// under a key of its own (right, wrong and missing keys across reopen, the
// stored bytes no longer plain), an object under the database's key checked
// against the database's check text, decrypting with an empty key, and the
// database's key change passing over an object of its own key or a plain
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/OBL_SysItem.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};
const char kSecret[] = "a-secret-value-7Q";

// A base object T of a String, a Long (indexed) and a Text field with three
// records, the String holding the secret in the second.
OBL_BaseObject* MakeSecrets(SchemaDataBase& t) {
    OBL_BaseObject* T = t.Root("T");
    T->AddField("s", fbl::kTypeString, 30);
    T->AddField("n", fbl::kTypeLong)->SetFlags(fbl::kFieldIndexed, true);
    T->AddField("x", fbl::kTypeText, 256);
    SchemaDataBase::Add(T, {{"s", "first"}, {"n", "1"}, {"x", "text one"}});
    SchemaDataBase::Add(T, {{"s", kSecret}, {"n", "2"}, {"x", "text two"}});
    SchemaDataBase::Add(T, {{"s", "third"}, {"n", "3"}, {"x", "text three"}});
    return T;
}

// Some file of the database holds the bytes.
bool FilesHold(const DataBasePaths& paths, const std::string& bytes) {
    for (const std::string& path : paths.All()) {
        if (!FileExists(path)) continue;
        const std::vector<uint8_t> all = DiskBytes(path);
        if (std::search(all.begin(), all.end(), bytes.begin(), bytes.end()) != all.end()) return true;
    }
    return false;
}

} // namespace

TEST_WITH_CACHES(OBL_SchemaKeys, AnObjectOfItsOwnKeyTakesTheRightKeyOnly) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(order);
        SchemaDataBase t("keys-own");
        t.Create(order);
        OBL_BaseObject* T = MakeSecrets(t);
        const std::vector<std::string> plain = Contents(T);
        t.Reopen();
        ASSERT_TRUE(FilesHold(t.paths, kSecret)) << "the value is stored plain before";
        T = t.Object("T");
        EXPECT_FALSE(T->IsEncrypted());
        T->Encrypt(Key(""), Key("object key"));
        EXPECT_TRUE(T->IsEncrypted());
        EXPECT_EQ(Contents(T), plain) << "the values read under the new key at once";
        t.Close();
        EXPECT_FALSE(FilesHold(t.paths, kSecret)) << "no file keeps the value plain";

        t.Open();
        T = t.Object("T");
        EXPECT_TRUE(T->IsEncrypted()) << "the item says so before any key is given";
        for (const char* wrong : {"other key", "", "object ke"}) {
            SCOPED_TRACE(wrong);
            EXPECT_EQ(CodeOf([&] { T->CheckEncryptionKey(Key(wrong)); }), fbl::kWrongEncryptionKey);
        }
        EXPECT_EQ(CodeOf([&] { T->CheckEncryptionKey(FBL_EncryptionKeyPtr()); }), fbl::kWrongEncryptionKey);
        T->CheckEncryptionKey(Key("object key"));
        EXPECT_EQ(Contents(T), plain);
        int32_t two = 2;
        EXPECT_EQ(Members(T->FindField("n")->FindEqual(&two)), (std::vector<uint32_t>{2}));
        // A wrong old key changes nothing.
        EXPECT_EQ(CodeOf([&] { T->Encrypt(Key("nope"), Key("k3")); }), fbl::kWrongEncryptionKey);
        EXPECT_EQ(Contents(T), plain);
        // An empty new key decrypts.
        T->Encrypt(Key("object key"), Key(""));
        EXPECT_FALSE(T->IsEncrypted());
        t.Reopen();
        T = t.Object("T");
        EXPECT_FALSE(T->IsEncrypted());
        EXPECT_EQ(CodeOf([&] { T->CheckEncryptionKey(Key("object key")); }), fbl::kWrongEncryptionKey)
            << "a plain object takes no key";
        EXPECT_EQ(Contents(T), plain);
        t.Close();
        EXPECT_TRUE(FilesHold(t.paths, kSecret));
    }
}

// An object under the database's key has no check text of its own: the
// database's decides, and a wrong key is refused without touching the
// ciphers it holds.
TEST_WITH_CACHES(OBL_SchemaKeys, AnObjectOfTheDatabasesKeyChecksAgainstTheDatabase) {
    SchemaDataBase t("keys-database");
    t.Create(fbl::kHostByteOrder, {"data key"});
    OBL_BaseObject* T = MakeSecrets(t);
    const std::vector<std::string> plain = Contents(T);
    t.Close();
    EXPECT_FALSE(FilesHold(t.paths, kSecret));
    t.Open({"data key"});
    T = t.Object("T");
    EXPECT_TRUE(T->IsEncrypted());
    EXPECT_EQ(t.Items()->FindItem(T->GetCatalogueItem(), fbl::kPropBaseObjectEncryptedExample), 0u)
        << "no check text of its own";
    EXPECT_EQ(Contents(T), plain);
    EXPECT_EQ(CodeOf([&] { T->CheckEncryptionKey(Key("other")); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(Contents(T), plain) << "the refused key changed nothing";
    T->CheckEncryptionKey(Key("data key"));
    EXPECT_EQ(Contents(T), plain);
}

// The database's key change re-enciphers the objects under its key and
// passes over an object of a key of its own and a plain one, whose marks
// stay as they were.
TEST_WITH_CACHES(OBL_SchemaKeys, TheDatabasesKeyChangePassesOverOtherKeys) {
    SchemaDataBase t("keys-change");
    t.Create(fbl::kHostByteOrder, {"d1"});
    OBL_BaseObject* D = t.Root("D");
    D->AddField("s", fbl::kTypeString, 30);
    SchemaDataBase::Add(D, {{"s", "under the database's key"}});
    OBL_BaseObject* O = t.Root("O");
    O->AddField("s", fbl::kTypeString, 30);
    SchemaDataBase::Add(O, {{"s", "under its own key"}});
    O->Encrypt(Key("d1"), Key("own"));
    OBL_BaseObject* P = t.Root("P");
    P->AddField("s", fbl::kTypeString, 30);
    SchemaDataBase::Add(P, {{"s", "plain"}});
    P->Encrypt(Key("d1"), Key(""));
    t.db->ChangeEncryptionKey(Key("d1"), Key("d2"));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        t.Reopen({"d2"});
        D = t.Object("D");
        O = t.Object("O");
        P = t.Object("P");
        EXPECT_FALSE(P->IsEncrypted());
        O->CheckEncryptionKey(Key("own"));
        for (auto [object, value] : {std::pair{D, "under the database's key"}, std::pair{O, "under its own key"},
                                     std::pair{P, "plain"}}) {
            ASSERT_TRUE(object->GoToRecord(1));
            EXPECT_EQ(ValueText(object->FindField("s")), value);
        }
    }
    t.Close();
    EXPECT_TRUE(FilesHold(t.paths, "plain"));
    EXPECT_FALSE(FilesHold(t.paths, "under its own key"));
    EXPECT_FALSE(FilesHold(t.paths, "under the database's key"));
}
