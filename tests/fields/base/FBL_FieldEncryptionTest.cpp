// A field's key check and key change: a key is installed only after it was
// checked against a stored key-check text (the field's own or its owner's),
// and a change of key re-enciphers the value, NULL-bit and index files so
// that values and searches read the same after a reopen.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/types/BF_Text.h"
#include "tests/fields/FieldTestSupport.h"

using namespace fbl_test;

namespace {

// Record numbers follow the order here: -5 is record 1 and -1 is record 5. No value may repeat,
// because the field is set Unique. -5 stands first because its bytes, FF FF FF FB, read
// differently when swapped, so a slot in the wrong byte order shows up.
const int32_t kValues[] = {-5, 70000, 123456789, 42, -1};

FBL_EncryptionKeyPtr Key(const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); }

// Gives 0 when f throws nothing, so a test can compare with 0 for success. An exception of another
// type passes through and fails the test.
int32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

class FieldEncryption : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    void SetUp() override {
        db = std::make_unique<TestDataBase>(std::string("fenc-") + GetParam().name, GetParam().order);
        object = std::make_unique<TestObject>(80, 90, db.get());
        // The catalogue item is made once and outlives every Attach. The encrypted mark and the
        // key-check text are kept under it, so a field attached later finds them again.
        item = db->catalogue.AddItem(90, fbl::kCatalogueField);
        Attach();
        for (int32_t v : kValues) {
            // The value has to be in the field before AddRecord and InsertKeyIntoIndex, which both
            // work from the field's current value.
            field->PutValue(&v);
            uint32_t r = table->AddRecord();
            field->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        }
    }
    void Attach() {
        table = std::make_unique<TestTable>(db.get(), 80, fbl::kUserTable);
        table->Open();
        field = new BF_LONG("secret", fbl::kFieldNullable);
        field->SetCatalogueItem(item);
        table->Add(field, object.get());
        field->SetFlags(fbl::kFieldUnique, false);
    }
    // Closes the field's files and drops the table before the database reopens beneath them. The
    // TestDataBase object itself stays, so the pointers to it remain good. Attach then makes a new
    // field without a cipher: for an encrypted field a test must call CheckEncryptionKey again
    // before it reads values.
    void Reopen() {
        field->CloseStorageFiles();
        table.reset();
        db->Reopen();
        Attach();
    }
    std::vector<int32_t> Values() {
        std::vector<int32_t> out;
        for (uint32_t r = 1; r <= table->GetMaxRecordID(); ++r) {
            table->GoToRecord(r);
            int32_t v = 0;
            field->GetValue(&v);
            out.push_back(v);
        }
        return out;
    }
    // Reads the first four bytes of the value file directly, past the field and its cipher, so it
    // shows what is stored and needs no key. Both flushes come first, or the file could lag behind
    // the field. A file shorter than four bytes gives 0.
    uint32_t StoredFirstSlot() {
        field->Flush();
        db->Flush();
        std::vector<uint8_t> bytes = FileBytes(*db->GetDataFile(), TableFileID(80, fbl::kUserTable, 1));
        return bytes.size() >= 4 ? fbl::Load32(bytes.data(), fbl::NeedsSwap(GetParam().order)) : 0;
    }
    std::set<uint32_t> Greater(int32_t x) {
        // x is an exclusive lower bound and the null pointer leaves the range open above. The
        // caller owns the returned set.
        std::unique_ptr<FBL_BitSet> set(field->FindRange(&x, false, nullptr, false));
        std::set<uint32_t> out;
        for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
            if (set->Include(r)) out.insert(r);
        return out;
    }

    // Members are destroyed in reverse order: the table goes before the object, both before the
    // database they point to, and the caches last.
    EngineCaches caches;
    std::unique_ptr<TestDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<TestTable> table;
    BF_LONG* field = nullptr;
    uint32_t item = 0;
};

const std::vector<int32_t> kAll(std::begin(kValues), std::end(kValues));
// Records 2, 3 and 4 hold 70000, 123456789 and 42; records 1 and 5 hold -5 and -1 and stay out.
const std::set<uint32_t> kAbove0 = {2, 3, 4};

TEST_P(FieldEncryption, AKeyOfItsOwnEnciphersTheFilesAndIsCheckedAfterAReopen) {
    EXPECT_FALSE(field->IsEncrypted());
    EXPECT_EQ(StoredFirstSlot(), static_cast<uint32_t>(-5));
    // The old key is null because the field has none yet. The field goes on with the new key at
    // once, so the reads below need no CheckEncryptionKey.
    field->Encrypt(FBL_EncryptionKeyPtr(), Key("opensesame"));
    EXPECT_TRUE(field->IsEncrypted());
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyEncrypted), "1");
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyEncryptedExample).size(), 16u);
    EXPECT_EQ(Values(), kAll);
    EXPECT_EQ(Greater(0), kAbove0);
    FBL_String report;
    EXPECT_TRUE(field->Diagnose(&report, true)) << report.c_str();

    Reopen();
    EXPECT_NE(StoredFirstSlot(), static_cast<uint32_t>(-5)) << "the slots are enciphered";
    EXPECT_TRUE(field->IsEncrypted()) << "the catalogue says so before a key is given";
    // A wrong key and no key are refused; the ciphers stay as they were.
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("wrong")); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(FBL_EncryptionKeyPtr()); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("")); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(field->GetFirstCipher().get(), nullptr);
    field->CheckEncryptionKey(Key("opensesame"));
    EXPECT_NE(field->GetFirstCipher().get(), nullptr);
    EXPECT_EQ(Values(), kAll);
    EXPECT_EQ(Greater(0), kAbove0);
}

TEST_P(FieldEncryption, AKeyChangeNeedsTheOldKeyAndDecryptingGivesPlainSlots) {
    field->Encrypt(FBL_EncryptionKeyPtr(), Key("first"));
    EXPECT_EQ(CodeOf([&] { field->Encrypt(Key("not-it"), Key("second")); }), fbl::kWrongEncryptionKey);
    // Succeeds with "first", which also shows that the refused call above left the old key in
    // force.
    field->Encrypt(Key("first"), Key("second"));
    EXPECT_EQ(Values(), kAll);
    Reopen();
    // The change replaced the stored key-check text, so the former key no longer passes.
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("first")); }), fbl::kWrongEncryptionKey);
    field->CheckEncryptionKey(Key("second"));
    // A null new key means decrypting.
    field->Encrypt(Key("second"), FBL_EncryptionKeyPtr());
    EXPECT_EQ(db->catalogue.Value(item, fbl::kPropertyEncrypted), "0");
    // Five values of four bytes: the plain file is 20 bytes long, with no padding left.
    EXPECT_EQ(field->GetValueFile()->GetLength(), kAll.size() * 4u);
    Reopen();
    EXPECT_FALSE(field->IsEncrypted());
    EXPECT_EQ(StoredFirstSlot(), static_cast<uint32_t>(-5));
    EXPECT_EQ(Values(), kAll);
    EXPECT_EQ(Greater(0), kAbove0);
}

// Only the catalogue mark is set here and the slots stay plain, so the test asks about keys and
// reads no values.
TEST_P(FieldEncryption, AFieldWithoutAKeyOfItsOwnIsCheckedAgainstItsOwnersCipher) {
    // Not encrypted at all: no key is right.
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("any")); }), fbl::kWrongEncryptionKey);
    // Marked encrypted, no example of its own, and an owner without key:
    // nothing can check the key, so it is refused.
    db->catalogue.SetNumValue(item, fbl::kPropertyEncrypted, 1);
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("any")); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(field->GetFirstCipher().get(), nullptr);
    // The owner holds the key: the same key passes, another does not.
    object->SetCiphers(MakeEncryptedExample(kFBL_CipherBlowfish, Key("owner"), false),
                       CreateBlowfish(Key("owner"), true));
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("other")); }), fbl::kWrongEncryptionKey);
    EXPECT_EQ(field->GetFirstCipher().get(), nullptr);
    EXPECT_EQ(CodeOf([&] { field->CheckEncryptionKey(Key("owner")); }), 0);
    EXPECT_NE(field->GetFirstCipher().get(), nullptr);
}

// An Indexed Text field's index holds the first bytes of every text: a key
// of the field enciphers it with the BLOB file, and the searches read it
// after a reopen with the key.
TEST_P(FieldEncryption, AKeyOfAnIndexedTextFieldEnciphersItsIndex) {
    const uint32_t textItem = db->catalogue.AddItem(90, fbl::kCatalogueField);
    std::unique_ptr<TestTable> texts;
    BF_TEXT* text = nullptr;
    auto attach = [&] {
        texts = std::make_unique<TestTable>(db.get(), 81, fbl::kUserTable);
        texts->Open();
        text = new BF_TEXT("notes");
        text->SetCatalogueItem(textItem);
        texts->Add(text, object.get());
        text->SetFlags(fbl::kFieldIndexed, false);
    };
    // An index can be open more than once, hence the loop until it is really closed. Files are
    // inspected only after this and the flush, when the pages have reached them.
    auto close = [&] {
        if (FBL_SecondaryIndex* index = text->GetIndex())
            while (index->IsOpen()) index->Close();
        text->CloseStorageFiles();
        db->Flush();
    };
    auto holdsPlainText = [&](int16_t kind, FBL_DataFile* file) {
        const std::vector<uint8_t> bytes = FileBytes(*file, TableFileID(81, kind, 1));
        const std::string all(bytes.begin(), bytes.end());
        // An empty file would also lack the word, so it must not pass for an enciphered one.
        EXPECT_FALSE(bytes.empty()) << "kind " << kind;
        return all.find("CONFIDENTIAL") != std::string::npos;
    };
    auto found = [&](const char* condition) {
        text->SetCondition(condition);
        std::unique_ptr<FBL_Set> set(text->FindByCondition());
        std::set<uint32_t> out;
        std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
        // Record numbers start at 1, so 0 ends the walk.
        for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) out.insert(r);
        return out;
    };
    attach();
    for (const char* v : {"CONFIDENTIAL alpha", "CONFIDENTIAL beta", "public gamma"}) {
        text->SetValueFromText(v);
        text->InsertKeyIntoIndex(texts->AddRecord(), nullptr, nullptr, true);
    }
    EXPECT_EQ(found("= 'public gamma'"), std::set<uint32_t>({3}));
    close();
    // Proves that the search for the word works on a plain index; without it the same check after
    // Encrypt would show nothing.
    EXPECT_TRUE(holdsPlainText(fbl::kKindIndex, db->CreateTempFile(false))) << "the index holds the texts' keys";

    // close() shut the storage files, and Encrypt has to read and rewrite them.
    text->OpenStorageFiles();
    text->Encrypt(FBL_EncryptionKeyPtr(), Key("opensesame"));
    close();
    EXPECT_FALSE(holdsPlainText(fbl::kKindBLOB, db->GetBLOBFile()));
    EXPECT_FALSE(holdsPlainText(fbl::kKindIndex, db->CreateTempFile(false))) << "the index is enciphered";

    // Reopen drops only the fixture's own table, so this one must go first.
    texts.reset();
    Reopen();
    attach();
    text->CheckEncryptionKey(Key("opensesame"));
    EXPECT_EQ(found("CONFIDENTIAL"), std::set<uint32_t>({1, 2}));
    EXPECT_EQ(found("= 'public gamma'"), std::set<uint32_t>({3}));
    close();
}

// Runs every test once per byte order, with the case's name as the suffix of the test's name;
// gtest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothOrders, FieldEncryption, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
