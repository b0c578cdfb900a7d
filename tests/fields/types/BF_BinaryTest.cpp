// The binary fields: the FixedBinary slot bytes against a committed
// fixture, hexadecimal text both ways, lengths through updates, a damaged
// slot length, conversions, no index, a new length, type changes and
// reopening in both byte orders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/FBL_FieldClasses.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/FieldTestSupport.h"

using namespace fbl_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The static counter gives each call in the process its own name, so two parameter runs of one
// test do not share a database. The first call with "x" returns "bin1x", the second "bin2x".
std::string NextName(const char* order) {
    static int counter = 0;
    return "bin" + std::to_string(++counter) + order;
}

// The value's bytes of either binary class.
Bytes BytesOf(FBL_BaseField* f) {
    // The length comes from whichever cast succeeds. A field of neither class keeps n at 0 and
    // yields an empty vector.
    uint16_t n = 0;
    if (auto* fixed = dynamic_cast<BF_FixedBinary*>(f)) n = fixed->GetLength();
    if (auto* var = dynamic_cast<BF_VarBinary*>(f)) n = var->GetLength();
    return Bytes(f->GetValuePointer(), f->GetValuePointer() + n);
}

// A field of neither class is left as it was. The size goes along with the pointer, so zero bytes
// inside the value do not end it.
void SetBytes(FBL_BaseField* f, const Bytes& b) {
    if (auto* fixed = dynamic_cast<BF_FixedBinary*>(f)) fixed->SetBytes(b.data(), static_cast<uint32_t>(b.size()));
    if (auto* var = dynamic_cast<BF_VarBinary*>(f)) var->SetBytes(b.data(), static_cast<uint32_t>(b.size()));
}

std::string Hex(FBL_BaseField* f, uint32_t limit = 0xFFFFFFFFu) {
    std::unique_ptr<FBL_String> text(f->GetValueAsString(limit));
    return text ? text->c_str() : "<none>";
}

// Any type other than FixedBinary gives a VarBinary. The caller receives a bare pointer and must
// give it an owner, either a unique_ptr or a table.
FBL_BaseField* MakeBinary(uint8_t type, const char* name, uint16_t length, uint16_t flags = 0) {
    if (type == fbl::kTypeFixedBinary) return new BF_FixedBinary(name, length, flags);
    return new BF_VarBinary(name, length, flags);
}

const uint8_t kBinaryTypes[] = {fbl::kTypeFixedBinary, fbl::kTypeVarBinary};

class Binary : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // Members are built in declaration order, so the engine caches exist before the database opens
    // and are destroyed after it. Swapping the two declarations below would break that.
    Binary() : db(NextName(GetParam().name), GetParam().order) {}

    EngineCaches caches;
    TestDataBase db;
};

TEST_P(Binary, FixedBinarySlotsMatchTheCommittedFixture) {
    auto fixture = ReadFixture(std::string("fixed-binary-") + GetParam().name + ".hex");
    // The two entries are "values1", the slots of the field, and "nulls1", its null bits. Both are
    // compared byte for byte below.
    ASSERT_EQ(fixture.size(), 2u);
    TestObject object(2, 50, &db);
    // Row index 1 only stands in for the null record, while index 2 is an empty value that is not
    // null. The last row fills all 8 bytes of its slot and mixes a zero byte with bytes above 127.
    const Bytes rows[] = {{1, 2, 3}, {}, {}, {0x80, 0xFF, 0x00, 0x7F, 'A', 'B', 'C', 'D'}};
    {
        TestTable table(&db, 2, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_FixedBinary("b", 8, fbl::kFieldNullable), &object);
        for (int i = 0; i < 4; ++i) {
            if (i == 1) {
                f->SetNull();
            } else {
                f->SetBytes(rows[i].data(), static_cast<uint32_t>(rows[i].size()));
            }
            table.AddRecord();
        }
        // The files are closed and the table goes out of scope before the reopen, so the
        // comparison below reads what was stored and not what these objects still hold.
        f->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    FBL_DataFile& data = *db.GetDataFile();
    // The raw files are compared before a field is attached again, so nothing the second attach
    // does can affect the bytes.
    EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kUserTable, 1)), fixture["values1"]);
    EXPECT_EQ(FileBytes(data, TableFileID(2, fbl::kKindNullBits, 1)), fixture["nulls1"]);

    TestTable table(&db, 2, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_FixedBinary("b", 8, fbl::kFieldNullable), &object);
    for (uint32_t r = 1; r <= 4; ++r) {
        table.GoToRecord(r);
        // Records 2 and 3 both read as zero bytes. Only the null flag tells them apart.
        EXPECT_EQ(f->IsNull(), r == 2) << r;
        EXPECT_EQ(BytesOf(f), rows[r - 1]) << "bytes of 128 and above are not translated, record " << r;
    }
    uint8_t buffer[10] = {};
    // With a buffer passed in, the result is the number of value bytes, 3 for record 1, and the
    // buffer receives the bytes without the length word of the slot.
    EXPECT_EQ(f->LoadRecord(1, buffer), 3u);
    EXPECT_EQ(Bytes(buffer, buffer + 3), rows[0]);
}

TEST_P(Binary, ADamagedSlotLengthReadsAtMostTheFieldsLength) {
    TestObject object(3, 50, &db);
    TestTable table(&db, 3, fbl::kUserTable);
    table.Open();
    auto* f = table.Add(new BF_FixedBinary("b", 4), &object);
    const Bytes value = {9, 8, 7, 6};
    f->SetBytes(value.data(), 4);
    // The value is set once and added twice, so both records hold 9, 8, 7, 6 and differ only in
    // the damage done below.
    table.AddRecord();
    table.AddRecord();
    // Record 1 claims 65535 bytes, record 2 five.
    for (uint16_t claim : {uint16_t{0xFFFF}, uint16_t{5}}) {
        // The claims are the largest length a word can hold and a length just one above the
        // field's 4, so both a wild value and an off-by-one in the bound are caught.
        uint8_t word[2];
        // The word is stored in the database's own byte order. Unswapped in a swapped database,
        // the claim 5 (0x0005) would read back as 0x0500, which is 1280.
        fbl::Store16(word, claim, db.GetDataFile()->IsSwapped());
        // A slot is a 2 byte length followed by the 4 value bytes, 6 bytes in all. Record 1
        // therefore has its length word at offset 0 and record 2 at offset 6.
        f->GetValueFile()->SetPosition(claim == 5 ? 6 : 0);
        f->GetValueFile()->Write(word, 2);
    }
    for (uint32_t r = 1; r <= 2; ++r) {
        table.GoToRecord(r);
        EXPECT_EQ(f->GetLength(), 4u) << r;
        EXPECT_EQ(BytesOf(f), value) << r;
        uint8_t buffer[6] = {};
        EXPECT_EQ(f->LoadRecord(r, buffer), 4u) << "a caller's buffer of the value size is enough";
        // The old value is read from the same damaged slot. If its length were not cut to 4 as
        // well, it would differ from the current value and an untouched record would count as
        // changed.
        f->LoadOldValue();
        EXPECT_FALSE(f->IsValueChanged()) << "the old value is bounded the same way";
        f->FreeOldValueBuffer();
    }
}

// Hexadecimal text: the dump of the value, and back.
struct HexCase {
    Bytes value;
    // The limit counts bytes of the value, not characters of the text: with a limit of 1 the value
    // 0A FF gives "0A".
    uint32_t limit;
    const char* text;
};

TEST(BinaryText, HexDumpsBothWays) {
    // Bytes are two upper case digits joined by one space, and a line feed takes the place of the
    // space after every 16 bytes. That is why the last case has 17 bytes: the final AB starts the
    // second line.
    const HexCase cases[] = {
        {{0x0A, 0xFF}, 0xFFFFFFFFu, "0A FF"},
        {{0x0A, 0xFF}, 1, "0A"},
        {{}, 0xFFFFFFFFu, ""},
        {{0x00, 0x41, 0x80}, 0xFFFFFFFFu, "00 41 80"},
        {Bytes(17, 0xAB), 0xFFFFFFFFu,
         "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\nAB"},
    };
    for (uint8_t type : kBinaryTypes) {
        for (const HexCase& c : cases) {
            SCOPED_TRACE(std::to_string(type) + " " + c.text);
            std::unique_ptr<FBL_BaseField> f(MakeBinary(type, "h", 20));
            SetBytes(f.get(), c.value);
            EXPECT_EQ(Hex(f.get(), c.limit), c.text);
            std::unique_ptr<FBL_BaseField> back(MakeBinary(type, "k", 20));
            // The target starts with 12 bytes, more than most of the cases have, so decoding has
            // to set the length too. With the empty text it must go from 12 down to 0.
            SetBytes(back.get(), Bytes(12, 0x55));
            // The whole value is dumped again here without the case's limit. The case cut to "0A"
            // therefore still has to come back as both bytes, 0A FF.
            FBL_String text(Hex(f.get()).c_str());
            back->SetValueFromString(&text);
            EXPECT_EQ(BytesOf(back.get()), c.value) << "the decoded bytes and their length";
            // An empty text decodes to an empty value, which is not the same as null.
            EXPECT_FALSE(back->IsNull());
        }
        // A dump longer than the field is cut at its length.
        std::unique_ptr<FBL_BaseField> f(MakeBinary(type, "c", 2));
        FBL_String text("01 02 03");
        f->SetValueFromString(&text);
        EXPECT_EQ(BytesOf(f.get()), (Bytes{1, 2}));
        // The XML form: empty for no bytes, else the dump on lines of its own.
        std::unique_ptr<FBL_String> xml(f->GetValueAsXMLString());
        EXPECT_STREQ(xml->c_str(), "\n01 02\n");
        f->SetNull();
        xml.reset(f->GetValueAsXMLString());
        EXPECT_STREQ(xml->c_str(), "");
        // Plain text: the bytes up to a zero byte.
        SetBytes(f.get(), {'h', 0});
        char buffer[8];
        // Unlike GetValueAsString, this gives the bytes as characters and no hexadecimal digits:
        // 'h' followed by 0 reads as "h".
        f->GetValueAsText(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "h");
        // SetValueFromText takes the characters themselves as bytes, whereas SetValueFromString
        // decodes a dump. Three characters into a field of length 2 leave 'x' and 'y'.
        f->SetValueFromText("xyz");
        EXPECT_EQ(BytesOf(f.get()), (Bytes{'x', 'y'}));
    }
}

TEST(BinaryText, AssignmentsTakeTheSourcesBytesCutAtTheLength) {
    BF_STRING text("s", 20);
    text.SetString("abcdefghij");
    BF_FixedBinary fixed("f", 4);
    // The string has ten characters and the field room for four, so the rest is dropped without an
    // error.
    fixed.AssignFromField(&text);
    EXPECT_EQ(BytesOf(&fixed), (Bytes{'a', 'b', 'c', 'd'}));
    BF_FixedBinary zeros("z", 8);
    const Bytes withZero = {1, 0, 2};
    zeros.SetBytes(withZero.data(), 3);
    BF_VarBinary var("v", 8);
    // The length passed on is that of the value, 3. It is neither the declared length 8 nor the 1
    // byte that stands before the zero.
    var.AssignFromField(&zeros);
    EXPECT_EQ(BytesOf(&var), withZero) << "zero bytes are part of a binary value";
    BF_FixedBinary back("b", 2);
    back.AssignFromField(&var);
    EXPECT_EQ(BytesOf(&back), (Bytes{1, 0}));
    BF_LONG number("n");
    number.SetValueFromText("1");
    BF_VarBinary raw("r", 8);
    raw.AssignFromField(&number);
    // Only the length is compared, because the order of the four bytes in memory depends on the
    // host.
    EXPECT_EQ(raw.GetLength(), 4u) << "another type gives its value as it lies in memory";
}

TEST(BinaryText, NeverIndexed) {
    for (uint8_t type : kBinaryTypes) {
        // The constructor drops the unique flag without complaint and keeps the nullable one.
        std::unique_ptr<FBL_BaseField> f(MakeBinary(type, "i", 8, fbl::kFieldUnique | fbl::kFieldNullable));
        EXPECT_FALSE(f->HasFlag(fbl::kFieldIndexed));
        EXPECT_FALSE(f->HasFlag(fbl::kFieldUnique));
        EXPECT_TRUE(f->HasFlag(fbl::kFieldNullable));
        // Setting the flags later must be refused as well, so the rule cannot be bypassed after
        // construction.
        f->SetFlags(fbl::kFieldIndexed | fbl::kFieldByWords, true);
        EXPECT_FALSE(f->HasFlag(fbl::kFieldIndexed));
        EXPECT_FALSE(f->HasFlag(fbl::kFieldByWords));
    }
}

TEST_P(Binary, UpdatesSaveAValueCutToAPrefixOfItself) {
    TestObject object(4, 50, &db);
    TestTable table(&db, 4, fbl::kUserTable);
    table.Open();
    FBL_BaseField* fields[] = {table.Add(new BF_FixedBinary("f", 8), &object),
                               table.Add(new BF_VarBinary("v", 8), &object)};
    for (FBL_BaseField* f : fields) SetBytes(f, {1, 2, 3});
    table.AddRecord();
    // 1, 2 is the beginning of the stored 1, 2, 3. A comparison over the shorter length alone
    // would find no difference and skip the save, so the lengths have to be compared too.
    for (FBL_BaseField* f : fields) SetBytes(f, {1, 2});
    table.UpdateRecord(true);
    // One save for each of the two fields.
    EXPECT_EQ(table.changedSaves, 2);
    table.GoToRecord(1);
    for (FBL_BaseField* f : fields) EXPECT_EQ(BytesOf(f), (Bytes{1, 2}));
    // The same bytes again are no change; the old value is usable.
    table.UpdateRecord(true);
    // The count stays at 2, since writing back an equal value must not count as a change.
    EXPECT_EQ(table.changedSaves, 2);
    for (FBL_BaseField* f : fields) {
        SetBytes(f, {7});
        // The new value 7 is in memory while the record still holds 1, 2. UseOldValue makes the
        // getters answer from the stored value and UseNewValue turns them back, which is done
        // before the old value's buffer is freed.
        f->LoadOldValue();
        ASSERT_TRUE(f->IsValueChanged());
        f->UseOldValue();
        EXPECT_EQ(BytesOf(f), (Bytes{1, 2}));
        f->UseNewValue();
        EXPECT_EQ(BytesOf(f), (Bytes{7}));
        f->FreeOldValueBuffer();
    }
    // A VarBinary item holds exactly the value's bytes.
    auto* var = static_cast<BF_VarBinary*>(fields[1]);
    // The 7 was never saved, so going to the record brings 1, 2 back into the field. The item read
    // next has those 2 bytes although the buffer offers 8.
    table.GoToRecord(1);
    uint8_t item[8];
    EXPECT_EQ(var->GetVarCharFile()->ReadValue(1, item, 8), 2u);
}

TEST_P(Binary, ValuesKeepAcrossReopenANewLengthAndTypeChanges) {
    TestObject object(5, 50, &db);
    // The first row fills the length of 6 and has a zero byte within the first 4, so it shows both
    // the cut and a value wrongly ended at the zero. The second is empty but not null.
    const Bytes rows[] = {{0xE9, 0x8E, 0x00, 0xFF, 1, 2}, {}, {0x41}};
    {
        TestTable table(&db, 5, fbl::kUserTable);
        table.Open();
        FBL_BaseField* fields[] = {table.Add(new BF_FixedBinary("f", 6, fbl::kFieldNullable), &object),
                                   table.Add(new BF_VarBinary("v", 6, fbl::kFieldNullable), &object)};
        for (const Bytes& row : rows) {
            for (FBL_BaseField* f : fields) SetBytes(f, row);
            table.AddRecord();
        }
        // Record 4 is the null one. It has no entry in rows, so the loops below must not look it
        // up there.
        for (FBL_BaseField* f : fields) f->SetNull();
        table.AddRecord();
        // Shorter: values cut at 4 bytes.
        static_cast<BF_FixedBinary*>(fields[0])->SetMaxLength(4, true);
        static_cast<BF_VarBinary*>(fields[1])->SetMaxLength(4, true);
        // Four slots of a 2 byte length and 4 value bytes make 24 bytes. At the old length of 6
        // the file would have 32, so this shows that the slots were rewritten.
        EXPECT_EQ(fields[0]->GetValueFile()->GetLength(), 4u * 6u);
        table.GoToRecord(1);
        for (FBL_BaseField* f : fields) EXPECT_EQ(BytesOf(f), (Bytes{0xE9, 0x8E, 0x00, 0xFF}));
        for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    {
        TestTable table(&db, 5, fbl::kUserTable);
        table.Open();
        // The FixedBinary must be declared with the stored length. With 4 the slot of record 2
        // starts at byte 6; with the former 6 it would be looked for at byte 8.
        FBL_BaseField* fields[] = {table.Add(new BF_FixedBinary("f", 4, fbl::kFieldNullable), &object),
                                   table.Add(new BF_VarBinary("v", 4, fbl::kFieldNullable), &object)};
        for (uint32_t r = 1; r <= 4; ++r) {
            table.GoToRecord(r);
            for (FBL_BaseField* f : fields) {
                EXPECT_EQ(f->IsNull(), r == 4) << r;
                Bytes want = r == 4 ? Bytes{} : rows[r - 1];
                if (want.size() > 4) want.resize(4);
                EXPECT_EQ(BytesOf(f), want) << r;
            }
        }
        // FixedBinary <-> VarBinary: the bytes with their zero bytes stay.
        FBL_BaseField* var = table.ChangeType(1, fbl::kTypeVarBinary);
        // From here on only the pointers returned by ChangeType are used. The array still holds
        // the pointers from before the change.
        FBL_BaseField* fixed = table.ChangeType(2, fbl::kTypeFixedBinary);
        // The two fields trade storage: field 1 gains a reference file under its own number, and
        // field 2 loses its one, which must also be gone from the database file.
        EXPECT_EQ(var->GetSecondFile()->GetID(), TableFileID(5, fbl::kKindVarCharReference, 1));
        EXPECT_EQ(fixed->GetSecondFile(), nullptr) << "the reference file went with the VarChar file";
        EXPECT_FALSE(FBL_EmbededFile(db.GetDataFile(), TableFileID(5, fbl::kKindVarCharReference, 2)).Exists());
        for (uint32_t r = 1; r <= 3; ++r) {
            table.GoToRecord(r);
            Bytes want = rows[r - 1];
            if (want.size() > 4) want.resize(4);
            EXPECT_EQ(BytesOf(var), want) << r;
            EXPECT_EQ(BytesOf(fixed), Bytes(want.begin(), want.begin() + std::min<size_t>(want.size(), 4)))
                << r;
        }
        table.GoToRecord(4);
        // The null mark has to survive the change of type, since an empty value alone would not
        // show it.
        EXPECT_TRUE(var->IsNull());
        for (uint32_t i = 1; i <= 2; ++i) table.Field(i)->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
    db.Reopen();
    TestTable table(&db, 5, fbl::kUserTable);
    table.Open();
    // Both fields are attached with the types the changes gave them. The VarBinary is now declared
    // with 20 instead of 4, and its value still reads as exactly 4 bytes.
    FBL_BaseField* var = table.Add(new BF_VarBinary("f", 20, fbl::kFieldNullable), &object);
    table.Add(new BF_FixedBinary("v", 4, fbl::kFieldNullable), &object);
    table.GoToRecord(1);
    EXPECT_EQ(BytesOf(var), (Bytes{0xE9, 0x8E, 0x00, 0xFF}));
}

// Between BLOB and the binary classes the bytes travel as they are, zero
// bytes included (a BLOB's or a binary's text form is a hexadecimal dump of
// them), both ways through a type change, and after a reopen.
TEST_P(Binary, TypeChangesBetweenBLOBAndBinaryKeepTheBytes) {
    RegisterFieldClasses();
    // Each row would suffer from a detour through text: cut at a zero byte, the first would shrink
    // to 2 bytes and the last to none, while FF would become two characters if its dump were
    // stored.
    const Bytes rows[] = {{0x41, 0x42, 0x00, 0x43}, {0xFF}, {0x00, 0x00, 0x7F, 0x80, 0x01, 0x02}};
    // A field that is not a BLOB gives no bytes. As no row is empty, a wrong class then fails the
    // comparison instead of crashing.
    auto blobBytes = [](FBL_BaseField* f) {
        auto* blob = dynamic_cast<BF_BLOB*>(f);
        return blob ? blob->ReadAll() : Bytes{};
    };
    const struct {
        uint8_t binary;
        const char* name;
    } kinds[] = {{fbl::kTypeFixedBinary, "fixed"}, {fbl::kTypeVarBinary, "var"}};
    uint32_t tableID = 40;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // Each kind works in its own table, 41 and then 42, because both share one database and
        // their files are told apart by the table's ID.
        ++tableID;
        TestObject object(tableID, 50, &db);
        {
            TestTable table(&db, tableID, fbl::kUserTable);
            table.Open();
            auto* blob = table.Add(new BF_BLOB("b"), &object);
            for (const Bytes& b : rows) {
                blob->WriteData(b.data(), static_cast<uint32_t>(b.size()), 0);
                table.AddRecord();
            }
            // No length is given here, so the new field must by itself have room for the longest
            // row, 6 bytes.
            FBL_BaseField* binary = table.ChangeType(1, k.binary);
            for (uint32_t r = 1; r <= 3; ++r) {
                table.GoToRecord(r);
                EXPECT_EQ(BytesOf(binary), rows[r - 1]) << "BLOB to binary, record " << r;
            }
            FBL_BaseField* back = table.ChangeType(1, fbl::kTypeBLOB);
            for (uint32_t r = 1; r <= 3; ++r) {
                table.GoToRecord(r);
                EXPECT_EQ(blobBytes(back), rows[r - 1]) << "binary to BLOB, record " << r;
            }
            table.Field(1)->CloseStorageFiles();
            table.GetRecordFile()->Close();
        }
        db.Reopen();
        TestTable table(&db, tableID, fbl::kUserTable);
        table.Open();
        // The last type change stored a BLOB, so the field is attached as one again.
        FBL_BaseField* blob = table.Add(new BF_BLOB("b"), &object);
        for (uint32_t r = 1; r <= 3; ++r) {
            table.GoToRecord(r);
            EXPECT_EQ(blobBytes(blob), rows[r - 1]) << "after reopen, record " << r;
        }
        table.Field(1)->CloseStorageFiles();
        table.GetRecordFile()->Close();
    }
}

// Every TEST_P above runs once for each byte order. The order's name becomes the end of the test's
// name, so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothOrders, Binary, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
