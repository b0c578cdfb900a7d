// A VarChar field of an object under a key of its own: the database opens
// without that key (the object waits for it, as with every other field
// type; the VarChar file's header is enciphered and is read once the key
// comes), and a database of format 393 whose encrypted VarChar pages can
// only be converted under the key stays 393, converting, until the key is
// given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/types/BF_VarChar.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/database/OBL_SchemaSupport.h"
#include "tests/database/support/OldFormatFixtures.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

const char kKey[] = "varchar key";

// T (a Long, an indexed VarChar, a second VarChar) under its own key, with
// a child K; P, a plain object with a VarChar, beside it. The values of T
// and K as text.
std::vector<std::string> MakeLockedVarChars(SchemaDataBase& t, uint8_t order) {
    t.Create(order);
    OBL_BaseObject* T = t.Root("T");
    T->AddField("n", fbl::kTypeLong);
    T->AddField("v", fbl::kTypeVarChar, 60)->SetFlags(fbl::kFieldIndexed, true);
    T->AddField("w", fbl::kTypeVarChar, 200);
    OBL_BaseObject* K = t.Child("K", T);
    K->AddField("k", fbl::kTypeVarChar, 20);
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i), v = "locked value " + n, w = std::string(40 * i, 'w');
        if (i % 2)
            SchemaDataBase::Add(T, {{"n", n.c_str()}, {"v", v.c_str()}, {"w", w.c_str()}});
        else
            SchemaDataBase::Add(K, {{"n", n.c_str()}, {"v", v.c_str()}, {"w", w.c_str()}, {"k", n.c_str()}});
    }
    OBL_BaseObject* P = t.Root("P");
    P->AddField("p", fbl::kTypeVarChar, 40);
    SchemaDataBase::Add(P, {{"p", "plain beside"}});
    T->Encrypt(Key(""), Key(kKey));
    std::vector<std::string> values = Contents(T);
    for (const std::string& line : Contents(K)) values.push_back(line);
    return values;
}

std::vector<std::string> ValuesOf(SchemaDataBase& t) {
    std::vector<std::string> values = Contents(t.Object("T"));
    for (const std::string& line : Contents(t.Object("K"))) values.push_back(line);
    return values;
}

} // namespace

// Without the key the database opens (writable and read-only), the object
// says it is encrypted and the other objects read; a wrong key is refused;
// the right key reads every value, the index finds them, and changes made
// then are there after a reopen.
TEST_WITH_CACHES(OBL_VarCharKeys, AnObjectWaitingForItsKeyOpensAndReadsOnceTheKeyComes) {
    for (uint8_t order : {fbl::kBigEndianMark, fbl::kLittleEndianMark}) {
        SCOPED_TRACE(order);
        SchemaDataBase t("varchar-keys");
        const std::vector<std::string> values = MakeLockedVarChars(t, order);
        t.Close();
        for (bool readOnly : {false, true}) {
            SCOPED_TRACE(readOnly ? "read-only" : "writable");
            if (readOnly) t.paths.Lock(true);
            ASSERT_EQ(t.OpenCode(), 0) << "the open waits for the object's key";
            EXPECT_EQ(t.db->IsReadOnly(), readOnly);
            OBL_BaseObject* T = t.Object("T");
            EXPECT_TRUE(T->IsEncrypted());
            ASSERT_TRUE(t.Object("P")->GoToRecord(1));
            EXPECT_EQ(ValueText(t.Object("P")->FindField("p")), "plain beside");
            EXPECT_EQ(CodeOf([&] { T->CheckEncryptionKey(Key("not the key")); }), fbl::kWrongEncryptionKey);
            T->CheckEncryptionKey(Key(kKey));
            EXPECT_EQ(ValuesOf(t), values);
            EXPECT_EQ(FindText(T->FindField("v"), "locked value 3"), (std::vector<uint32_t>{3}));
            t.Close();
            if (readOnly) t.paths.Lock(false);
        }
        // A change made under the key given after the open.
        t.Open();
        OBL_BaseObject* T = t.Object("T");
        T->CheckEncryptionKey(Key(kKey));
        ASSERT_TRUE(T->GoToRecord(3));
        T->FindField("v")->SetValueFromText("changed after the key");
        T->UpdateRecord();
        SchemaDataBase::Add(t.Object("K"), {{"v", "added after the key"}, {"k", "9"}});
        const std::vector<std::string> changed = ValuesOf(t);
        t.Reopen();
        t.Object("T")->CheckEncryptionKey(Key(kKey));
        EXPECT_EQ(ValuesOf(t), changed);
        EXPECT_EQ(FindText(t.Object("T")->FindField("v"), "changed after the key"), (std::vector<uint32_t>{3}));
        std::unique_ptr<FBL_String> report(new FBL_String);
        EXPECT_TRUE(t.db->Diagnose(report.get(), true)) << report->c_str();
        t.Close();
    }
}

namespace {

// The database of MakeLockedVarChars with its VarChar pages in the layout
// of format 393 (written under T's key for T's fields) and every header
// saying 393.
std::vector<std::string> MakeLocked393(SchemaDataBase& t) {
    const std::vector<std::string> values = MakeLockedVarChars(t, fbl::kLittleEndianMark);
    CloseAs393(t);
    return values;
}

} // namespace

// The upgrade from 393 converts every VarChar file it can read; the pages
// of the object waiting for its key stay in the old layout, so the headers
// stay 393 and the database converting, across reopens without the key;
// the key converts them, and from then on the database is of the current
// format with every value readable.
TEST_WITH_CACHES(OBL_VarCharKeys, AnEncryptedVarCharOfFormat393IsConvertedWhenItsKeyComes) {
    SchemaDataBase t("varchar-keys-393");
    const std::vector<std::string> values = MakeLocked393(t);
    ASSERT_EQ(StoredFormat(t.paths.description), 393u);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(t.OpenCode(), 0);
        EXPECT_TRUE(t.db->IsConverting()) << "a file waits for its key";
        ASSERT_TRUE(t.Object("P")->GoToRecord(1));
        EXPECT_EQ(ValueText(t.Object("P")->FindField("p")), "plain beside");
        t.Close();
        EXPECT_EQ(StoredFormat(t.paths.description), 393u) << "the headers wait with the file";
    }
    ASSERT_EQ(t.OpenCode(), 0);
    t.Object("T")->CheckEncryptionKey(Key(kKey));
    EXPECT_FALSE(t.db->IsConverting()) << "nothing waits any more";
    EXPECT_EQ(ValuesOf(t), values);
    t.Close();
    EXPECT_EQ(StoredFormat(t.paths.description), 400u);
    ASSERT_EQ(t.OpenCode(), 0);
    EXPECT_FALSE(t.db->IsConverting());
    t.Object("T")->CheckEncryptionKey(Key(kKey));
    EXPECT_EQ(ValuesOf(t), values);
    EXPECT_EQ(FindText(t.Object("T")->FindField("v"), "locked value 1"), (std::vector<uint32_t>{1}));
    t.Close();
}
