// The base field: descriptor sharing, flags and their catalogue rows,
// method fields, properties, the structure-stream header and the old-value
// protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_FileStream.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_Numeric.h"
#include "sql/OBL_Parser.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

// Each test gets a fresh fixture: a database in host byte order, an object and an opened user
// table numbered 9. Tests mostly hand a new field to the table, change it, then compare three
// views of it: the field's own getters, its catalogue rows read through Row, and the files it
// leaves in the database. Some tests build a field by hand instead, to see it before it has a
// table or a catalogue item.
class BaseField : public ::testing::Test {
protected:
    BaseField() : db("base-field", fbl::kHostByteOrder), object(9, 50, &db) {
        table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
        table->Open();
    }
    std::string Row(FBL_BaseField* f, int32_t property) { return db.catalogue.Value(f->GetCatalogueItem(), property); }

    // The declaration order matters. The object and the table hold a pointer to db, so db must be
    // built before them and destroyed after them. The table is made last, in the constructor body,
    // and goes first.
    EngineCaches caches;
    TestDataBase db;
    TestObject object;
    std::unique_ptr<TestTable> table;
};

// Without a name there is no descriptor to hold flags, so both flag calls must return quietly,
// even when asked to store the change. A field that was not copied from another reports itself as
// its source.
TEST_F(BaseField, AFieldWithoutNameHasNoDescriptorAndIgnoresFlags) {
    BF_LONG f;
    EXPECT_EQ(f.GetDescriptor(), nullptr);
    f.SetFlags(fbl::kFieldUnique, true);
    f.ClearFlags(fbl::kFieldStored, true);
    EXPECT_EQ(f.GetFlags(), 0);
    EXPECT_EQ(f.GetType(), fbl::kNoFieldType);
    EXPECT_EQ(f.GetSourceField(), &f);
}

// The request names only Unique, yet four bits are set afterwards. The whole flag word is
// compared, so an extra bit fails the test as well as a missing one.
TEST_F(BaseField, UniqueBringsIndexedAndTheInternalBit) {
    BF_LONG f("u");
    f.SetFlags(fbl::kFieldUnique, false);
    EXPECT_EQ(f.GetFlags(), fbl::kFieldStored | fbl::kFieldUnique | fbl::kFieldIndexed | fbl::kFieldUniqueInternal);
    int writes = db.catalogue.writes;
    f.SetFlags(fbl::kFieldUnique, true);
    EXPECT_EQ(db.catalogue.writes, writes) << "a second request does nothing";
}

TEST_F(BaseField, FlagsAreStoredAndClearedInTheCatalogue) {
    auto* f = table->Add(new BF_LONG("n"), &object);
    EXPECT_EQ(Row(f, fbl::kPropertyNullable), "0");
    // Two flags go in with one call and each must reach its own row, while the row of a flag that
    // was not named stays "0".
    f->SetFlags(fbl::kFieldNullable | fbl::kFieldByWords, true);
    EXPECT_EQ(Row(f, fbl::kPropertyNullable), "1");
    EXPECT_EQ(Row(f, fbl::kPropertyByWords), "1");
    EXPECT_EQ(Row(f, fbl::kPropertyIndexed), "0");
    // Nullable is more than a bit: setting it creates the file of NULL bits, and clearing it must
    // remove both the file object and the stored file.
    ASSERT_TRUE(f->GetNullFile());
    EXPECT_TRUE(f->GetNullFile()->Exists());
    int writes = db.catalogue.writes;
    f->ClearFlags(fbl::kFieldCompressed, true);
    EXPECT_EQ(db.catalogue.writes, writes) << "clearing a clear bit stores nothing";
    f->ClearFlags(fbl::kFieldNullable, true);
    EXPECT_EQ(Row(f, fbl::kPropertyNullable), "0");
    EXPECT_EQ(f->GetNullFile(), nullptr);
    // A new file object over the same ID looks into the data file itself, because a null
    // GetNullFile() only shows that the field let go of its object.
    EXPECT_FALSE(FBL_EmbededFile(db.GetDataFile(), TableFileID(9, fbl::kKindNullBits, 1)).Exists());
}

// A field whose index refuses to be made, as a unique index over
// duplicates does.
class RefusingLong : public BF_LONG {
public:
    explicit RefusingLong(const char* name) : BF_LONG(name) {}
    // Throws before any index exists and counts the call, so a test can tell that SetFlags got as
    // far as the index and did not fail earlier.
    FBL_SecondaryIndex* MakeIndex(bool unique) override {
        ++attempts;
        throw xFBL_FieldIsUnique();
    }
    int attempts = 0;
};

TEST_F(BaseField, AFailedFlagChangeLeavesFlagsAndCatalogueAsTheyWere) {
    auto* f = table->Add(new RefusingLong("dup"), &object);
    const uint16_t before = f->GetFlags();
    EXPECT_EQ(CodeOf([&] { f->SetFlags(fbl::kFieldUnique, true); }), fbl::kFieldIsUnique);
    // Exactly one attempt: the change does ask for the index, and taking the change back does not
    // ask again.
    EXPECT_EQ(f->attempts, 1);
    EXPECT_EQ(f->GetFlags(), before);
    EXPECT_EQ(Row(f, fbl::kPropertyUnique), "0");
    // Unique brings Indexed with it, so a half-finished change could leave this row at "1" even
    // with the Unique row correct.
    EXPECT_EQ(Row(f, fbl::kPropertyIndexed), "0");
    // A field made from the catalogue again is not unique.
    std::unique_ptr<FBL_BaseField> again(FBL_BaseField::MakeFieldFromDescription(&db.catalogue, f->GetCatalogueItem()));
    EXPECT_FALSE(again->HasFlag(fbl::kFieldUnique));
}

// A real field over duplicates: the refused Unique flag leaves the field as
// it was, without the unique index made for it, so its searches still answer.
TEST_F(BaseField, ARefusedUniqueFlagLeavesNoUniqueIndexBehind) {
    // The two starting states differ in what has to be restored: "plain" has no Indexed flag when
    // the values go in, while "indexed" already has an ordinary index that must come back.
    const struct {
        const char* name;
        uint16_t flags;
    } cases[] = {{"plain", 0}, {"indexed", fbl::kFieldIndexed}};
    uint32_t tableID = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own table number, 21 and then 22, so the second case cannot meet
        // files of the first.
        table = std::make_unique<TestTable>(&db, ++tableID, fbl::kUserTable);
        table->Open();
        auto* f = table->Add(new BF_LONG(c.name), &object);
        f->SetFlags(c.flags, true);
        // The value 2 sits in records 2 and 3, which is what makes a unique index impossible and
        // what the search below must find.
        const int32_t values[] = {1, 2, 2, 3};
        for (int32_t v : values) {
            f->SetValueFromText(std::to_string(v).c_str());
            const uint32_t r = table->AddRecord();
            f->InsertKeyIntoIndex(r, nullptr, nullptr, true);
        }
        const uint16_t before = f->GetFlags();
        // Taken from the field just before the change and not from the case table, so the check
        // afterwards compares with the real state.
        const bool indexed = f->GetIndex() != nullptr;
        EXPECT_EQ(CodeOf([&] { f->SetFlags(fbl::kFieldUnique, true); }), fbl::kFieldIsUnique);
        EXPECT_EQ(f->GetFlags(), before);
        EXPECT_EQ(Row(f, fbl::kPropertyUnique), "0");
        EXPECT_EQ(f->GetIndex() != nullptr, indexed);
        if (f->GetIndex()) {
            EXPECT_FALSE(f->GetIndex()->IsUnique());
            EXPECT_TRUE(f->GetIndex()->Exists()) << "the old index is there again";
        }
        int32_t two = 2;
        std::unique_ptr<FBL_BitSet> found;
        // CodeOf gives 0 when nothing was thrown. A unique index left behind would show here as an
        // error, or below as fewer than two records.
        EXPECT_EQ(CodeOf([&] { found.reset(f->FindEqual(&two)); }), 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->GetCount(), 2u);
        EXPECT_TRUE(found->Include(2) && found->Include(3));
        ASSERT_NE(f->GetIndex(), nullptr) << "the search indexed the field";
        EXPECT_FALSE(f->GetIndex()->IsUnique());
        f->CloseStorageFiles();
    }
}

// Changing the Unique flag either way with the n-th I/O call failing: the
// error reaches the caller and the field keeps its flags and its kind of
// index, whose searches answer right.
TEST_F(BaseField, AFailingUniqueFlagChangeLeavesTheIndexOfTheOldFlags) {
    // The 40 values v * 7 % 41 are all different because 41 is prime: 7, 14, 21 and so on, with v
    // = 6 giving 42 % 41 = 1. The unique index can therefore be built, and only the injected I/O
    // error can make the change fail.
    auto* f = table->Add(new BF_LONG("u"), &object);
    f->SetFlags(fbl::kFieldIndexed, true);
    for (int32_t v = 1; v <= 40; ++v) {
        f->SetValueFromText(std::to_string(v * 7 % 41).c_str());
        f->InsertKeyIntoIndex(table->AddRecord(), nullptr, nullptr, true);
    }
    int32_t probe = 14;  // record 2
    // An ASSERT inside a lambda leaves only the lambda, so callers must test HasFatalFailure()
    // themselves before they go on.
    auto check = [&](bool unique) {
        EXPECT_EQ(f->HasFlag(fbl::kFieldUnique), unique);
        ASSERT_NE(f->GetIndex(), nullptr);
        EXPECT_EQ(f->GetIndex()->IsUnique(), unique);
        std::unique_ptr<FBL_BitSet> found(f->FindEqual(&probe));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->GetCount(), 1u);
        EXPECT_TRUE(found->Include(2));
    };
    // The order of the two passes matters: the first ends with the field unique, which is the
    // state the "clear" pass starts from.
    for (bool toUnique : {true, false}) {
        SCOPED_TRACE(toUnique ? "set" : "clear");
        auto change = [&] {
            if (toUnique)
                f->SetFlags(fbl::kFieldUnique, true);
            else
                f->ClearFlags(fbl::kFieldUnique, true);
        };
        auto undo = [&] {
            if (toUnique)
                f->ClearFlags(fbl::kFieldUnique, true);
            else
                f->SetFlags(fbl::kFieldUnique, true);
        };
        // A run without faults tells how many I/O calls the change makes. It really changes the
        // field, so it is undone before the fault loop starts.
        const uint32_t calls = CountIOCalls(change);
        ASSERT_GT(calls, 0u);
        undo();
        // Call numbers count from 1. The stride depends on the number of calls, so a long change
        // need not be repeated for each of its calls.
        for (uint32_t n = 1; n <= calls; n += FaultStride(calls, 60)) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            const int32_t code = CodeWhenCallFails(n, -36, change);
            // Code 0 means that no error left the change although a fault was armed. The field
            // must then be fully in the new state, and it is put back so that the next n starts
            // from the old one.
            if (code == 0) {
                check(toUnique);
                if (HasFatalFailure()) return;
                undo();
                continue;
            }
            // The injected code must arrive unaltered. No undo follows, because check(!toUnique)
            // has just shown that the failed change left the old state in place.
            EXPECT_EQ(code, -36);
            check(!toUnique);
            if (HasFatalFailure()) return;
        }
        // Makes the change once more without a fault, which moves the field on to the state the
        // next pass needs.
        change();
    }
}

TEST_F(BaseField, PropertiesRoundTripThroughTheCatalogue) {
    auto* f = table->Add(new BF_DOUBLE("Price", fbl::kFieldNullable | fbl::kFieldCompressed), &object);
    uint32_t item = f->GetCatalogueItem();
    ASSERT_NE(item, 0u);
    // The field's item hangs under 50, the number the fixture gave the object, not under the
    // table's 9.
    EXPECT_EQ(db.catalogue.kinds[item], std::make_pair(50u, int32_t{fbl::kCatalogueField}));
    EXPECT_EQ(Row(f, fbl::kPropertyName), "Price");
    EXPECT_EQ(Row(f, fbl::kPropertyType), "9");
    EXPECT_EQ(Row(f, fbl::kPropertyEncrypted), "0");
    EXPECT_EQ(Row(f, fbl::kPropertyCompressed), "1");
    EXPECT_EQ(Row(f, fbl::kPropertyMethod), "0");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The check tells a missing text from an empty one.
    EXPECT_FALSE((db.catalogue.rows[{item, fbl::kPropertyMethodText}].hasText));
    EXPECT_EQ(f->SaveProperties(), item) << "the item is made once";

    // Rebuilds the field from its rows alone. Comparing the whole flag word shows that Nullable,
    // Compressed and Stored all survive, and the new object keeps the item it was read from.
    std::unique_ptr<FBL_BaseField> again(FBL_BaseField::MakeFieldFromDescription(&db.catalogue, item));
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->GetName().c_str(), "Price");
    EXPECT_EQ(again->GetType(), fbl::kTypeDouble);
    EXPECT_EQ(again->GetFlags(), f->GetFlags());
    EXPECT_EQ(again->GetCatalogueItem(), item);

    f->SetName("Cost", true);
    EXPECT_EQ(Row(f, fbl::kPropertyName), "Cost");
    f->DeleteProperties();
    EXPECT_EQ(Row(f, fbl::kPropertyName), "<none>");

    // An item written by hand with nothing but a type row: the loader must cope without a name,
    // flags or method.
    db.catalogue.SetValue(7000, fbl::kPropertyType, "10");
    std::unique_ptr<FBL_BaseField> text(FBL_BaseField::MakeFieldFromDescription(&db.catalogue, 7000));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetType(), fbl::kTypeString);
    // An unknown type in the catalogue gives a null pointer, while the stream loader throws for
    // the same problem, so callers of the two must handle it differently.
    db.catalogue.SetValue(7000, fbl::kPropertyType, "250");
    EXPECT_EQ(FBL_BaseField::MakeFieldFromDescription(&db.catalogue, 7000), nullptr) << "no class for the code";
}

// The parser is installed as a plain function with no object behind it, so it leaves its last
// arguments in globals for the test to read.
OBL_ParserContext gLastContext;
std::string gLastText;
OBL_Item* TestParser(const OBL_ParserContext& context, const char* text) {
    gLastContext = context;
    gLastText = text;
    // The arguments are recorded before the throw, so a refused text still shows up in gLastText.
    if (std::string(text) == "bad") throw xOBL_ParserError();
    return new OBL_Item();
}

TEST_F(BaseField, MethodTextsAndTheirCompilation) {
    auto* f = new BF_LONG("calc");
    f->SetOwnerObject(&object);
    // Setting a text only stores it and swaps Stored for Method. IsMethod() stays false until a
    // compilation has succeeded.
    f->SetMethod("a + 1", false, false);
    EXPECT_TRUE(f->HasFlag(fbl::kFieldMethod));
    EXPECT_FALSE(f->HasFlag(fbl::kFieldStored));
    EXPECT_FALSE(f->IsMethod()) << "not compiled yet";
    EXPECT_EQ(CodeOf([&] { f->CompileMethod(); }), fbl::kSyntaxError) << "no parser installed";
    OBL_SetExpressionParser(TestParser);
    f->CompileMethod();
    EXPECT_TRUE(f->IsMethod());
    EXPECT_EQ(gLastContext.mObject, &object);
    EXPECT_EQ(gLastText, "a + 1");
    f->SetMethod("a + 1", true, true);
    EXPECT_EQ(object.dependentMarks, 0) << "the same text changes nothing";
    // Another letter case is another formula ('x' and 'X' are other texts).
    f->SetMethod("A + 1", false, true);
    EXPECT_EQ(object.dependentMarks, 1);
    ASSERT_TRUE(f->GetDescriptor()->mMethodText);
    EXPECT_STREQ(f->GetDescriptor()->mMethodText->c_str(), "A + 1");
    EXPECT_EQ(gLastText, "A + 1") << "the new text is compiled";
    // With false as the last argument the bad text is accepted without an error, and the error
    // comes from CompileMethod. The compiled form of "A + 1" is gone by then, so the field is no
    // longer a usable method.
    f->SetMethod("bad", false, false);
    EXPECT_EQ(object.dependentMarks, 2);
    EXPECT_EQ(CodeOf([&] { f->CompileMethod(); }), fbl::kSyntaxError);
    EXPECT_FALSE(f->IsMethod());
    // The installed parser outlives this test, and the check above for "no parser installed"
    // depends on finding none.
    OBL_SetExpressionParser(nullptr);
    // This field was never added to a table, so the test deletes it itself.
    delete f;

    auto* stored = table->Add(new BF_LONG("stored"), &object);
    stored->SetMethod("x", true, false);
    EXPECT_FALSE(stored->HasFlag(fbl::kFieldMethod)) << "a field with a value file takes no method";
}

TEST_F(BaseField, MethodPropertiesAreStoredAndLoaded) {
    auto* f = new BF_LONG("calc");
    f->SetOwnerObject(&object);
    // The method is set before the field is attached, so opening the storage creates no value
    // file. The other order would leave a stored field, which takes no method.
    f->SetMethod("b * 2", false, false);
    f->AttachToTable(table.get(), true, true);
    f->OpenStorage();
    EXPECT_EQ(f->GetValueFile(), nullptr);
    EXPECT_EQ(Row(f, fbl::kPropertyMethod), "1");
    EXPECT_EQ((db.catalogue.rows[{f->GetCatalogueItem(), fbl::kPropertyMethodText}].text), "b * 2");
    std::unique_ptr<FBL_BaseField> again(FBL_BaseField::MakeFieldFromDescription(&db.catalogue, f->GetCatalogueItem()));
    EXPECT_TRUE(again->HasFlag(fbl::kFieldMethod));
    ASSERT_TRUE(again->GetDescriptor()->mMethodText);
    EXPECT_STREQ(again->GetDescriptor()->mMethodText->c_str(), "b * 2");
}

// ---- structure-stream header ----

class FieldHeader : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // The format version is a global setting that the test lowers, so it is restored here even
    // when an assertion ends the test early.
    void TearDown() override { SetSchemaFormatVersion(fbl::kCurrentSchemaFormat); }
    EngineCaches caches;
};

TEST_P(FieldHeader, HeaderBytesAndFormats) {
    const bool big = GetParam().order == fbl::kBigEndianMark;
    OpenDataFile data(std::string("field-header-") + GetParam().name + ".dat", 1024, GetParam().order);
    FBL_FileStream stream(data.file.get(), 0x0000000900080000ull);
    stream.Create();
    stream.Open();
    BF_SHORT plain("ab", fbl::kFieldNullable);
    BF_LONG method("m");
    method.SetMethod("x+1", false, false);
    plain.SaveHeader(&stream);
    method.SaveHeader(&stream);
    // A header is a 4-byte name length, the name, one type byte and 2 bytes of flags; a method
    // adds a 4-byte length and its text. Only the numbers follow the file's byte order: flags
    // 0x0110 are stored as 01 10 or 10 01. The first header takes 4 + 2 + 1 + 2 = 9 bytes, the
    // second 8 up to its flags, which ends at 17, and 7 more for the text, 24 in all.
    const std::vector<uint8_t> expected = big ? std::vector<uint8_t>{0, 0, 0, 2, 'a', 'b', 4, 0x01, 0x10,
                                                                     0, 0, 0, 1, 'm', 6, 0x04, 0x00,
                                                                     0, 0, 0, 3, 'x', '+', '1'}
                                              : std::vector<uint8_t>{2, 0, 0, 0, 'a', 'b', 4, 0x10, 0x01,
                                                                     1, 0, 0, 0, 'm', 6, 0x00, 0x04,
                                                                     3, 0, 0, 0, 'x', '+', '1'};
    EXPECT_EQ(ReadAll(stream, 0, static_cast<uint32_t>(expected.size())), expected);

    // The same bytes are read under three format versions. From 384 on the method text belongs to
    // the header, so 400 and 390 read all 24 bytes. Under 292 the Method flag is still read, but
    // the reader stops at 17 and leaves the text alone.
    for (uint32_t format : {400u, 390u, 292u}) {
        SCOPED_TRACE(format);
        SetSchemaFormatVersion(format);
        stream.SetPosition(0);
        std::unique_ptr<FBL_BaseField> a(FBL_BaseField::LoadFieldFromStream(&stream));
        std::unique_ptr<FBL_BaseField> b(FBL_BaseField::LoadFieldFromStream(&stream));
        EXPECT_STREQ(a->GetName().c_str(), "ab");
        EXPECT_EQ(a->GetType(), fbl::kTypeShort);
        EXPECT_EQ(a->GetFlags(), fbl::kFieldNullable | fbl::kFieldStored);
        EXPECT_EQ(b->GetType(), fbl::kTypeLong);
        EXPECT_TRUE(b->HasFlag(fbl::kFieldMethod));
        if (format >= 384) {
            ASSERT_TRUE(b->GetDescriptor()->mMethodText);
            EXPECT_STREQ(b->GetDescriptor()->mMethodText->c_str(), "x+1");
            EXPECT_EQ(stream.GetPosition(), expected.size());
        } else {
            EXPECT_EQ(b->GetDescriptor()->mMethodText, nullptr);
            EXPECT_EQ(stream.GetPosition(), 17u) << "no text is read after the flags";
        }
    }
    // A method text longer than the stream is damage, found before
    // anything is allocated for it.
    SetSchemaFormatVersion(fbl::kCurrentSchemaFormat);
    uint8_t huge[4];
    // Write puts down raw bytes, so the length is first brought into the stream's byte order.
    // Offset 17 is where the second header's text length starts.
    fbl::Store32(huge, 0x7FFFFFF0u, stream.NeedsSwap());
    stream.SetPosition(17);
    stream.Write(huge, 4);
    stream.SetPosition(0);
    // Reads past the intact first header, so the next load starts at offset 9 with the damaged
    // one.
    delete FBL_BaseField::LoadFieldFromStream(&stream);
    EXPECT_EQ(CodeOf([&] { delete FBL_BaseField::LoadFieldFromStream(&stream); }), fbl::kDataFileError);
    // A type code without a class.
    stream.SetPosition(0);
    // Overwrites the start of the stream: the name, then the type byte 99 right behind it, where
    // the loader looks for the type.
    stream.WriteString("s");
    uint8_t type = 99;
    stream.Write(&type, 1);
    stream.SetPosition(0);
    EXPECT_EQ(CodeOf([&] { delete FBL_BaseField::LoadFieldFromStream(&stream); }), fbl::kCantReadDomain);
    stream.Close();
}

INSTANTIATE_TEST_SUITE_P(BothOrders, FieldHeader, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- copies and the old-value protocol ----

TEST_F(BaseField, FilesOfAnEncryptedOwnerTakeItsCiphers) {
    for (const ByteOrderCase& order : kBothByteOrders) {
        TestDataBase edb(std::string("enc-field-") + order.name, order.order);
        TestObject owner(12, 60, &edb);
        // The ciphers are given to the owner before any field is added, because the field's files
        // take them over when they are made.
        owner.SetCiphers(FBL_EncryptionPtr(new TestCipher(0x31, false)), FBL_EncryptionPtr(new TestCipher(0x31, true)));
        std::vector<std::string> values = {"-5", "70000", "123456789"};
        {
            TestTable etable(&edb, 12, fbl::kUserTable);
            etable.Open();
            auto* f = etable.Add(new BF_LONG("secret", fbl::kFieldNullable), &owner);
            // Compares addresses, not behaviour: the files must share the owner's cipher objects
            // and not hold others that act alike.
            EXPECT_EQ(f->GetValueFile()->GetEncryption().get(), owner.GetEncryption().get());
            EXPECT_EQ(f->GetNullFile()->GetDecryption().get(), owner.GetDecryption().get());
            EXPECT_EQ(edb.catalogue.Value(f->GetCatalogueItem(), fbl::kPropertyEncrypted), "1");
            EXPECT_EQ(edb.catalogue.Value(f->GetCatalogueItem(), fbl::kPropertyEncryptedExample), "<none>")
                << "the owner's own cipher needs no example";
            for (const std::string& v : values) {
                f->SetValueFromText(v.c_str());
                etable.AddRecord();
            }
            f->CloseStorageFiles();
        }
        // The first table is closed and destroyed by now. After reopening, the values can come
        // only from the file, through a new field object.
        edb.Reopen();
        std::vector<uint8_t> stored = FileBytes(*edb.GetDataFile(), TableFileID(12, fbl::kUserTable, 1));
        ASSERT_GE(stored.size(), 4u);
        // Record 1 holds -5. Its slot is read raw, past the cipher, and in the file's byte order,
        // since otherwise swapped plain bytes would pass for enciphered ones.
        EXPECT_NE(fbl::Load32(stored.data(), fbl::NeedsSwap(order.order)), static_cast<uint32_t>(-5))
            << "the slots are enciphered";
        TestTable etable(&edb, 12, fbl::kUserTable);
        etable.Open();
        auto* f = etable.Add(new BF_LONG("secret", fbl::kFieldNullable), &owner);
        for (uint32_t r = 1; r <= 3; ++r) {
            etable.GoToRecord(r);
            char text[16];
            f->GetValueAsText(text, sizeof text);
            EXPECT_EQ(text, values[r - 1]);
        }
    }
}

TEST_F(BaseField, CopiesShareTheDescriptorButNotTheRecord) {
    auto* f = table->Add(new BF_LONG("v"), &object);
    for (const char* v : {"10", "20"}) {
        f->SetValueFromText(v);
        table->AddRecord();
    }
    BF_LONG copy;
    copy.InitFromField(f, nullptr);
    // Attached with false, the copy can read the table's files but is not among the fields that
    // the table moves along with its records.
    copy.AttachToTable(table.get(), false);
    EXPECT_EQ(copy.GetDescriptor(), f->GetDescriptor());
    EXPECT_EQ(f->GetDescriptor()->mRefCount, 2);
    EXPECT_EQ(copy.GetSourceField(), f);
    // The table moves f to record 2 and the copy loads record 1 by itself. Both values stay
    // readable side by side, so the value buffer is not part of the shared descriptor.
    table->GoToRecord(2);
    copy.LoadRecord(1);
    EXPECT_EQ(copy.GetSigned(), 10);
    EXPECT_EQ(f->GetSigned(), 20);
    EXPECT_EQ(table->GetFields().GetCount(), 1u) << "not registered";
}

TEST_F(BaseField, RecordUpdateMovesOnlyChangedValues) {
    auto* a = table->Add(new BF_LONG("a", fbl::kFieldNullable), &object);
    auto* b = table->Add(new BF_SHORT("b"), &object);
    a->SetValueFromText("1");
    b->SetValueFromText("2");
    table->AddRecord();
    table->GoToRecord(1);
    a->SetValueFromText("5");
    table->UpdateRecord(false);
    EXPECT_EQ(table->changedSaves, 1) << "only the changed field is saved";
    EXPECT_EQ(a->GetOldValuePointer(), nullptr) << "the buffer is freed after the update";
    // Going to the record again loads the value from storage, so the next check cannot be met by
    // what was still in the buffer.
    table->GoToRecord(1);
    EXPECT_EQ(a->GetSigned(), 5);
    a->SetNull();
    table->UpdateRecord(false);
    EXPECT_EQ(table->changedSaves, 2) << "a value that became NULL changed";
    table->GoToRecord(1);
    EXPECT_TRUE(a->IsNull());
    a->SetNull();
    table->UpdateRecord(false);
    EXPECT_EQ(table->changedSaves, 2) << "NULL to NULL is no change";
}

// The stored record order of an indexed field: built from the index on
// request, shared while the table has not grown, kept by a key removal (the
// record ranks 0), dropped by a new key, with the index, and when an earlier
// opening of the database left it.
TEST_F(BaseField, TheRecordOrderIsBuiltSharedAndDropped) {
    const uint64_t orderID = fbl::FieldFileID(table->GetRecordFile()->GetID(), fbl::kKindOrder, 1);
    // The order is kept in the database's temporary file, not in its data file. A new file object
    // each time reports the stored state, whatever the field itself still holds.
    auto stored = [&] { return FBL_EmbededFile(db.CreateTempFile(false), orderID).Exists(); };
    auto* f = table->Add(new BF_LONG("a", fbl::kFieldNullable), &object);
    ASSERT_FALSE(f->HasFlag(fbl::kFieldIndexed));
    // Even a request that yields nothing has a lasting effect: the field becomes indexed and the
    // catalogue says so.
    EXPECT_EQ(f->GetFieldOrder(true), nullptr) << "no records, no order";
    EXPECT_TRUE(f->HasFlag(fbl::kFieldIndexed)) << "asking for an order indexes the field";
    EXPECT_EQ(Row(f, fbl::kPropertyIndexed), "1");
    const char* values[] = {"30", nullptr, "10", "30", "20"};
    for (const char* v : values) {
        if (v)
            f->SetValueFromText(v);
        else
            f->SetNull();
        table->AddRecord();
        // Record number 0 stands for the current record, here the one just added.
        f->InsertKeyIntoIndex(0, nullptr, nullptr, true);
    }
    EXPECT_EQ(f->GetFieldOrder(false), nullptr) << "nothing is built without asking";
    FBL_SM* order = f->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(stored());
    EXPECT_EQ(order->GetPositions(), 6u);
    // NULL first, then key order; equal values share a rank.
    const uint32_t ranks[] = {4, 1, 2, 4, 3};
    for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(order->ReadValue(r), ranks[r - 1]) << r;
    EXPECT_EQ(f->GetFieldOrder(false), order) << "a current order is shared";
    EXPECT_EQ(f->GetFieldOrder(true), order);

    // Removing a record's key takes the record out of the order only.
    table->GoToRecord(3);
    f->RemoveKeyFromIndex(true, 3);
    EXPECT_EQ(f->GetFieldOrder(false), order);
    EXPECT_EQ(order->ReadValue(3), 0u);
    // The 20 keeps rank 3 although the 10 below it has gone: a removal does not renumber the
    // others.
    EXPECT_EQ(order->ReadValue(5), 3u);
    table->GoToRecord(2);
    f->RemoveKeyFromIndex(true, 0);  // a NULL value, the current record
    EXPECT_EQ(order->ReadValue(2), 0u);
    f->InsertKeyIntoIndex(2, nullptr, nullptr, true);
    EXPECT_EQ(f->GetFieldOrder(false), nullptr) << "a new key makes the order stale";
    EXPECT_FALSE(stored());
    table->GoToRecord(3);
    f->InsertKeyIntoIndex(3, nullptr, nullptr, false);

    // A record added after the build: the order no longer covers the table.
    order = f->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    // Built anew with records 2 and 3 back in the index: NULL has rank 1 and 10 has rank 2.
    EXPECT_EQ(order->ReadValue(3), 2u);
    f->SetValueFromText("5");
    table->AddRecord();
    f->InsertKeyIntoIndex(0, nullptr, nullptr, false);
    EXPECT_EQ(f->GetFieldOrder(false), nullptr) << "an order of fewer records is not current";
    EXPECT_FALSE(stored());
    order = f->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    // The new 5 comes right after NULL and pushes the rest up: 10 is 3, 20 is 4 and 30 is 5.
    EXPECT_EQ(order->ReadValue(6), 2u);

    // The index goes, and the order read from it with it.
    f->DropIndex(false);
    EXPECT_FALSE(f->GetDescriptor()->mOrder);
    EXPECT_FALSE(stored());
    // Dropping the index with its order takes a stored order the field holds
    // no object for.
    ASSERT_NE(f->GetFieldOrder(true), nullptr);
    // Frees only the object and leaves the stored order. DropIndex(true) must then find the file
    // without help from the field.
    f->GetDescriptor()->mOrder.Free();
    ASSERT_TRUE(stored());
    f->DropIndex(true);
    EXPECT_FALSE(stored());

    // An order file stored by an earlier opening: the new field object
    // deletes it when it makes its index.
    ASSERT_NE(f->GetFieldOrder(true), nullptr);
    // Fields are numbered from 1. Their files are closed before the table goes and the database is
    // reopened.
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) table->Field(i)->CloseStorageFiles();
    table.reset();
    db.Reopen();
    table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
    table->Open();
    ASSERT_TRUE(stored());
    f = table->Add(new BF_LONG("a", fbl::kFieldNullable | fbl::kFieldIndexed), &object);
    EXPECT_FALSE(f->GetDescriptor()->mOrder);
    EXPECT_FALSE(stored());
    order = f->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    // The ranks are worked out again from the index and include record 6: the 30 of record 1 is
    // now fifth, where the first build gave it 4.
    EXPECT_EQ(order->ReadValue(1), 5u);
    EXPECT_EQ(order->ReadValue(2), 1u);
}

TEST_F(BaseField, OldValueProtocolOfTheValueFormulas) {
    auto* f = table->Add(new BF_ULONG("f", fbl::kFieldNullable), &object);
    for (const char* v : {"100", "200", "300"}) {
        f->SetValueFromText(v);
        table->AddRecord();
    }
    // One buffer is allocated for the whole run. Each round must then remember the old value
    // before setting a new one, and save only after UseNewValue, or the old value would be written
    // back.
    f->AllocOldValueBuffer();
    const uint8_t* buffer = f->GetOldValuePointer();
    for (uint32_t r = 1; r <= 3; ++r) {
        f->LoadRecord(r);
        f->RememberOldValue();
        uint32_t old = static_cast<uint32_t>(f->GetUnsigned());
        f->SetValueFromText(std::to_string(old + 1).c_str());
        // Exchanges the two values, so code that works on the active value sees the old one. In
        // round 1 that is 100, and UseNewValue brings back 101.
        f->UseOldValue();
        EXPECT_EQ(f->GetUnsigned(), old) << "the old value is active for the key removal";
        f->UseNewValue();
        EXPECT_EQ(f->GetUnsigned(), old + 1);
        f->SaveRecord(r);
    }
    EXPECT_EQ(f->GetOldValuePointer(), buffer) << "one buffer for the whole run";
    f->FreeOldValueBuffer();
    for (uint32_t r = 1; r <= 3; ++r) {
        f->LoadRecord(r);
        EXPECT_EQ(f->GetUnsigned(), 100u * r + 1);
    }
}

TEST_F(BaseField, LoadOldValueReadsTheStoredValueAndReusesItsBuffer) {
    auto* f = table->Add(new BF_LLong("f", fbl::kFieldNullable), &object);
    f->SetValueFromText("-77");
    table->AddRecord();
    f->SetNull();
    table->AddRecord();
    table->GoToRecord(1);
    f->SetValueFromText("5");
    // Needs no AllocOldValueBuffer before it. It reads record 1 from storage, so it finds -77 and
    // not the unsaved 5, and it leaves the active value alone.
    f->LoadOldValue();
    const uint8_t* first = f->GetOldValuePointer();
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<int64_t>(fbl::Load64(first)), -77);
    f->LoadOldValue();
    EXPECT_EQ(f->GetOldValuePointer(), first) << "no new buffer per call";
    EXPECT_TRUE(f->IsValueChanged());
    // The comparison is by value: writing the stored -77 again counts as no change, although a
    // setter was called.
    f->SetValueFromText("-77");
    EXPECT_FALSE(f->IsValueChanged());
    f->FreeOldValueBuffer();

    // Moves to record 2 without loading it. The active value then comes from the setter, and only
    // LoadOldValue reads the stored NULL.
    f->SetCurrentRecord(2);
    f->SetValueFromText("1");
    f->LoadOldValue();
    EXPECT_TRUE(f->GetOldNullFlag()) << "the stored NULL bit";
    EXPECT_TRUE(f->IsValueChanged());
    f->FreeOldValueBuffer();
}

TEST_F(BaseField, UseOldAndNewValueNeedTheChangedFlag) {
    auto* f = table->Add(new BF_LONG("f"), &object);
    for (const char* v : {"3", "4"}) {
        f->SetValueFromText(v);
        table->AddRecord();
    }
    f->LoadRecord(1);
    f->AllocOldValueBuffer();
    // The buffer now holds the 3 of record 1. Loading record 2 makes 4 the active value, and with
    // the changed flag clear the two must not be exchanged.
    f->RememberOldValue();
    f->LoadRecord(2);  // clears the changed flag
    EXPECT_FALSE(f->IsChanged());
    f->UseOldValue();
    EXPECT_EQ(f->GetSigned(), 4) << "no exchange without a change";
    f->UseNewValue();
    EXPECT_EQ(f->GetSigned(), 4);
    // Setting a value raises the changed flag, so from here the exchange works: 9 gives way to the
    // remembered 3 and then returns.
    f->SetValueFromText("9");
    f->UseOldValue();
    EXPECT_EQ(f->GetSigned(), 3);
    f->UseNewValue();
    EXPECT_EQ(f->GetSigned(), 9);
    f->FreeOldValueBuffer();
}

TEST_F(BaseField, NullSearches) {
    auto* f = table->Add(new BF_LONG("f", fbl::kFieldNullable), &object);
    auto* g = table->Add(new BF_LONG("g"), &object);
    for (int i = 1; i <= 5; ++i) {
        // The odd records 1, 3 and 5 become NULL, and 2 and 4 hold a value.
        if (i % 2) {
            f->SetNull();
        } else {
            f->SetValueFromText("1");
        }
        table->AddRecord();
    }
    std::unique_ptr<FBL_BitSet> nulls(f->FindNull());
    EXPECT_EQ(nulls->GetCount(), 3u);
    EXPECT_TRUE(nulls->Include(1));
    EXPECT_FALSE(nulls->Include(2));
    std::unique_ptr<FBL_BitSet> notNull(f->FindNotNull());
    EXPECT_EQ(notNull->GetCount(), 2u);
    EXPECT_TRUE(notNull->Include(4));
    // The field g is not nullable and was never given a value. FindNull must still return a set,
    // an empty one, and FindNotNull must return all five records.
    std::unique_ptr<FBL_BitSet> none(g->FindNull());
    EXPECT_EQ(none->GetCount(), 0u);
    std::unique_ptr<FBL_BitSet> all(g->FindNotNull());
    EXPECT_EQ(all->GetCount(), 5u);
}

} // namespace
