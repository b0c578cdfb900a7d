// The Boolean field: text input, conversions, flags, the bit searches
// against a model, the record order, the length diagnosis and the stored
// bits in both byte orders.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fields/sets/FBL_ArraySet.h"
#include "fields/sort/FBL_SM.h"
#include "fields/types/BF_Boolean.h"
#include "sql/OBL_ConditionNode.h"
#include "tests/fields/ValueSourceDoubles.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

TEST(BooleanField, Members) {
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> f(CreateFieldByType("b", fbl::kTypeBoolean));
    ASSERT_NE(dynamic_cast<BF_BOOL*>(f.get()), nullptr);
    EXPECT_EQ(f->GetValueSize(), 1u);
    // Five characters are enough for the word FALSE, although the field itself writes only "0" or
    // "1".
    EXPECT_EQ(f->GetMaxTextLength(), 5u);
    // No flags were asked for: a Boolean field is stored and indexed from the start.
    EXPECT_EQ(f->GetFlags(), fbl::kFieldStored | fbl::kFieldIndexed);
    const KeyDescriptor* key = f->GetKeyDescriptor();
    EXPECT_EQ(key->mFirstByte, FirstByteOfByte);
    EXPECT_EQ(key->mReserved, 256);
    EXPECT_EQ(key->mBucketCount, 2);
    // A new field is false and not null.
    EXPECT_FALSE(f->IsNull());
    char text[8];
    f->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "0");
}

TEST(BooleanField, TextInput) {
    // Text is true if it starts with the digit 1 or with the letters TRUE in any case, whatever
    // follows. Everything else is false, including " 1", as leading blanks are not skipped, and
    // "2", as the text is not read as a number.
    struct {
        const char* text;
        bool value;
    } const cases[] = {
        {"1", true},  {"1x", true},   {"TRUE", true}, {"true", true},  {"TrUe", true},
        {"TRUEST", true}, {"T", false}, {"yes", false}, {"2", false}, {"", false},
        {"0", false}, {" 1", false},  {"TRU", false}, {"FALSE", false},
    };
    BF_BOOL f("b");
    for (const auto& c : cases) {
        // The field first gets the opposite value, so a call that left it alone would fail.
        f.SetValueFromText(c.value ? "0" : "1");
        f.SetValueFromText(c.text);
        EXPECT_EQ(f.GetBool(), c.value) << c.text;
        EXPECT_TRUE(f.IsChanged());
        char text[8];
        f.GetValueAsText(text, sizeof text);
        EXPECT_STREQ(text, c.value ? "1" : "0");
    }
}

TEST(BooleanField, ConversionsTakeTheLowByteOfTheInteger) {
    RegisterFieldClasses();
    // The source is turned into an integer and its lowest byte decides: 256 is 0x100 with a low
    // byte of 0, hence false, while 257 leaves 1 and -1 leaves 255. A fraction is cut first, so
    // 0.5 becomes 0. The string "TRUE" is no number and gives false here, unlike in
    // SetValueFromText.
    struct {
        uint8_t type;
        const char* text;
        bool value;
    } const cases[] = {
        {fbl::kTypeLong, "256", false}, {fbl::kTypeLong, "257", true},  {fbl::kTypeLong, "-1", true},
        {fbl::kTypeDouble, "0.5", false}, {fbl::kTypeDouble, "1.5", true}, {fbl::kTypeByte, "3", true},
        {fbl::kTypeLLong, "4294967296", false}, {fbl::kTypeBoolean, "TRUE", true},
        {fbl::kTypeString, "TRUE", false}, {fbl::kTypeString, "1", true}, {fbl::kTypeString, "512", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<FBL_BaseField> source;
        if (c.type == fbl::kTypeString) {
            // The string case uses a test double holding the text. The other sources are real
            // fields that parse the text by their own rules, so the Boolean source does accept
            // "TRUE".
            source.reset(new TextSource(c.text));
        } else {
            source.reset(CreateFieldByType("s", c.type));
            source->SetValueFromText(c.text);
        }
        BF_BOOL f("b");
        f.SetValueFromText(c.value ? "0" : "1");
        f.AssignFromField(source.get());
        EXPECT_EQ(f.GetBool(), c.value) << int{c.type} << " " << c.text;
        EXPECT_TRUE(f.IsChanged());
    }
}

TEST(BooleanField, FlagsStayIndexedNeverUniqueOrNullable) {
    // Unique and nullable are dropped by the constructor, while stored and indexed are added to
    // the compressed flag that was asked for.
    BF_BOOL f("b", fbl::kFieldUnique | fbl::kFieldNullable | fbl::kFieldCompressed);
    EXPECT_EQ(f.GetFlags(), fbl::kFieldStored | fbl::kFieldIndexed | fbl::kFieldCompressed);
    f.SetFlags(fbl::kFieldUnique, false);
    f.SetFlags(fbl::kFieldNullable, false);
    f.ClearFlags(fbl::kFieldIndexed, false);
    EXPECT_EQ(f.GetFlags(), fbl::kFieldStored | fbl::kFieldIndexed | fbl::kFieldCompressed);
    // A request that mixes both flags is carried out in part: compressed goes and indexed stays.
    f.ClearFlags(fbl::kFieldCompressed | fbl::kFieldIndexed, false);
    EXPECT_EQ(f.GetFlags(), fbl::kFieldStored | fbl::kFieldIndexed);
    // As the field can never be nullable, it has no file of null bits.
    EXPECT_EQ(f.GetNullFile(), nullptr);
}

TEST(BooleanField, ParseValueTextAndComparisons) {
    struct {
        const char* text;
        const char* out;
        // The number at the start is read and cut to its low byte, but not reduced to 0 or 1: 257
        // gives "1" and -1 gives "255". The pointer moves past what was read, including a leading
        // blank, and stays in place if there is no number.
        size_t consumed;
    } const cases[] = {{"257xyz", "1", 3}, {"-1", "255", 2}, {" 7,", "7", 2}, {"abc", "0", 0}};
    BF_BOOL f("b");
    for (const auto& c : cases) {
        const char* p = c.text;
        std::unique_ptr<FBL_String> s(f.ParseValueText(&p));
        EXPECT_STREQ(s->c_str(), c.out) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
    }
    const uint8_t zero = 0, one = 1;
    f.SetValueFromText("1");
    // The sign tells how the field's value stands to the argument: 1 if the field is greater, -1
    // if it is less. CompareValues does the same for its first argument against its second.
    EXPECT_EQ(f.CompareWithCurrent(&zero), 1);
    EXPECT_EQ(f.CompareWithCurrent(&one), 0);
    f.SetValueFromText("0");
    EXPECT_EQ(f.CompareWithCurrent(&one), -1);
    EXPECT_EQ(f.CompareValues(&one, &zero), 1);
    EXPECT_EQ(f.CompareValues(&zero, &one), -1);
    // The formula yields 256, whose low byte is 0. The result must still be true, so this path
    // differs from AssignFromField.
    f.GetDescriptor()->mMethod = new FixedItem("", 256, false);
    f.CalculateValue(1, f.GetValuePointer());
    EXPECT_TRUE(f.GetBool()) << "a formula's value counts whole, not by its low byte";
    delete f.GetDescriptor()->mMethod;
    // The pointer is cleared right after the delete, so the descriptor is not left with a dangling
    // method when the field is destroyed.
    f.GetDescriptor()->mMethod = nullptr;
}

// ---- with a table ----

class BooleanTable : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // Attach runs in the body, when the table fixture is complete and the null default of field
    // has already been applied.
    BooleanTable() : t(std::string("bool-") + GetParam().name, GetParam().order) { Attach(); }
    // After a reopen this must be called again, since field still points to the object of the
    // former table. The model is kept, so it can be compared with the stored values.
    void Attach() { field = t.table->Add(new BF_BOOL("b"), &t.object); }
    // Adds records with the values; the model remembers them.
    void AddRecords(const std::vector<bool>& values) {
        // Record r is entry r - 1 of both vectors, which relies on records being numbered from 1
        // in the order they are added. Records added without this method are missing from the
        // model.
        for (bool v : values) {
            field->SetValueFromText(v ? "1" : "0");
            t.table->AddRecord();
            model.push_back(v);
            live.push_back(true);
        }
    }
    void Delete(uint32_t record) {
        t.DeleteRecord(record);
        // The value stays in the model and only the live mark is cleared, so later records keep
        // their positions.
        live[record - 1] = false;
    }
    // Lists the numbers of live records whose value matches, in ascending order, the order in
    // which the searches are compared.
    std::vector<uint32_t> Expected(bool (*match)(bool value)) const {
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= model.size(); ++r)
            if (live[r - 1] && match(model[r - 1])) out.push_back(r);
        return out;
    }

    TableFixture t;
    BF_BOOL* field = nullptr;
    std::vector<bool> model, live;
};

TEST_P(BooleanTable, ValueSearchesNeverGiveDeletedRecordsOrRecordsBeyondTheTable) {
    std::vector<bool> values;
    // Every third record is true, so 17 is a false record and 18 a true one, and deleting both
    // tests each search. The 20 bits take 3 bytes, which leaves four spare bits that look like
    // false values and must not be reported as records 21 to 24.
    for (uint32_t r = 1; r <= 20; ++r) values.push_back(r % 3 == 0);
    AddRecords(values);
    Delete(17);
    Delete(18);
    const uint8_t kFalse = 0, kTrue = 1;
    std::unique_ptr<FBL_BitSet> falses(field->FindBoolValue(&kFalse)), trues(field->FindBoolValue(&kTrue));
    EXPECT_EQ(Members(*falses), Expected([](bool v) { return !v; }));
    EXPECT_EQ(Members(*trues), Expected([](bool v) { return v; }));
    EXPECT_FALSE(falses->Include(17) || falses->Include(18) || trues->Include(18));
    // The base searches answer the same.
    std::unique_ptr<FBL_BitSet> equal(field->FindEqual(&kFalse));
    EXPECT_EQ(Members(*equal), Members(*falses));
    // Without a value FindEqual searches for the field's current one, so it is set to true first.
    field->SetValueFromText("1");
    std::unique_ptr<FBL_BitSet> current(field->FindEqual(nullptr));
    EXPECT_EQ(Members(*current), Members(*trues));
    std::unique_ptr<FBL_ArraySet> array(field->FindEqualAsArray(&kFalse));
    std::vector<uint32_t> ids;
    // Items of an array set are counted from 1. They are copied in their own order, so the
    // comparison also checks the sorting.
    for (uint32_t i = 1; i <= array->GetCount(); ++i) ids.push_back(array->GetItem(i));
    EXPECT_EQ(ids, Members(*falses)) << "ascending";
}

// The range rules: the model of each bound and flag, with equal bounds
// giving that value whatever the flags.
bool InRange(bool v, int low, bool lowInclusive, int high, bool highInclusive) {
    // A bound of -1 means there is none. With low and high both 1 and neither inclusive, ordinary
    // range logic would match nothing, but the rule here gives all true records.
    if (low >= 0 && high >= 0 && low == high) return v == (low == 1);
    const int x = v ? 1 : 0;
    if (low >= 0 && !(x > low || (x == low && lowInclusive))) return false;
    if (high >= 0 && !(x < high || (x == high && highInclusive))) return false;
    return true;
}

TEST_P(BooleanTable, RangeSearchesAgainstTheModel) {
    // The fixed seed makes the same 37 values on every run. They take 5 bytes with 3 bits to
    // spare, so false searches again meet bits beyond the last record.
    std::mt19937 rng(20);
    std::vector<bool> values;
    for (uint32_t r = 1; r <= 37; ++r) values.push_back(rng() % 2 == 0);
    AddRecords(values);
    Delete(5);
    Delete(36);
    const uint8_t bytes[2] = {0, 1};
    for (int low = -1; low <= 1; ++low)
        for (int high = -1; high <= 1; ++high)
            for (int flags = 0; flags < 4; ++flags) {
                // A range without any bound is left out. The remaining 8 pairs of bounds with 4
                // flag settings each make 32 ranges, and each is asked in four ways.
                if (low < 0 && high < 0) continue;
                // Bit 0 of the counter makes the low bound inclusive and bit 1 the high bound.
                const bool li = flags & 1, hi = flags & 2;
                SCOPED_TRACE("low " + std::to_string(low) + (li ? "=" : "") + " high " + std::to_string(high) +
                             (hi ? "=" : ""));
                std::vector<uint32_t> expected;
                for (uint32_t r = 1; r <= model.size(); ++r)
                    if (live[r - 1] && InRange(model[r - 1], low, li, high, hi)) expected.push_back(r);
                const uint8_t* l = low < 0 ? nullptr : &bytes[low];
                const uint8_t* h = high < 0 ? nullptr : &bytes[high];
                std::unique_ptr<FBL_BitSet> bits(field->FindBoolRange(l, li, h, hi));
                EXPECT_EQ(Members(*bits), expected);
                std::unique_ptr<FBL_BitSet> base(field->FindRange(l, li, h, hi));
                EXPECT_EQ(Members(*base), expected);
                std::unique_ptr<FBL_ArraySet> array(field->FindRangeAsArray(l, li, h, hi));
                EXPECT_EQ(array->GetCount(), expected.size());
                // The bounds are written once as words and once as digits, so the text search must
                // read both forms. For a missing bound the string is built but null is passed in
                // its place.
                FBL_String lowText(low == 1 ? "TRUE" : "0"), highText(high == 1 ? "1" : "false");
                std::unique_ptr<FBL_Set> text(field->FindRangeFromText(low < 0 ? nullptr : &lowText, li,
                                                                       high < 0 ? nullptr : &highText, hi));
                EXPECT_EQ(Members(*static_cast<FBL_BitSet*>(text.get())), expected);
            }
}

TEST_P(BooleanTable, WhereLeavesAndFindFirst) {
    AddRecords({true, false, true, false, false});
    Delete(3);
    // With record 3 deleted, 1 is the only true record, and 2, 4 and 5 are false. Nothing is less
    // than false, so kLess with FALSE is empty. As the field has no nulls, kIsNull is empty and
    // kIsNotNull gives every live record.
    struct {
        uint8_t kind;
        const char* value;
        std::vector<uint32_t> records;
    } const cases[] = {
        {ConditionNode::kEqual, "TRUE", {1}},         {ConditionNode::kEqual, "0", {2, 4, 5}},
        {ConditionNode::kNotEqual, "true", {2, 4, 5}}, {ConditionNode::kGreater, "0", {1}},
        {ConditionNode::kLessOrEqual, "1", {1, 2, 4, 5}}, {ConditionNode::kLess, "FALSE", {}},
        {ConditionNode::kIsNull, "", {}},             {ConditionNode::kIsNotNull, "", {1, 2, 4, 5}},
    };
    for (const auto& c : cases) {
        ConditionNode node;
        node.mKind = c.kind;
        node.mValue = FBL_String(c.value);
        std::unique_ptr<FBL_Set> set(field->FindByConditionNode(&node));
        // The result comes as the base set class. The cast checks that it really is a bit set
        // before its members are read.
        auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
        ASSERT_NE(bits, nullptr) << int{c.kind};
        EXPECT_EQ(Members(*bits), c.records) << int{c.kind} << " " << c.value;
    }
    // The field carries the indexed flag, yet the searches work on the stored bits alone.
    EXPECT_EQ(field->GetIndex(), nullptr) << "searches build no index";
    uint32_t count = 0;
    // FindFirst looks for the current value. The count it reports is that of all matches, records
    // 2, 4 and 5, and not just 1 for the first.
    field->SetValueFromText("0");
    EXPECT_TRUE(field->FindFirst(&count));
    EXPECT_EQ(count, 3u);
}

TEST_P(BooleanTable, ARecordBeyondTheFileReadsFalse) {
    AddRecords({true, true});
    field->LoadRecord(1);
    EXPECT_TRUE(field->GetBool());
    // The 7 makes sure the byte is really written: a stored true must arrive as 1.
    uint8_t v = 7;
    EXPECT_EQ(field->LoadRecord(2, &v), 1u);
    EXPECT_EQ(v, 1);
    // The field still holds true at this point, so a load that did nothing for a record past the
    // end would be noticed.
    field->LoadRecord(100);
    EXPECT_FALSE(field->GetBool());
    field->LoadRecord(0);
    EXPECT_FALSE(field->GetBool());
    // The old value of the update protocol is the stored bit.
    field->SetCurrentRecord(1);
    // The record is chosen before the value is changed, and nothing is saved. LoadOldValue
    // therefore still finds the stored true while the field holds false.
    field->SetValueFromText("0");
    field->LoadOldValue();
    ASSERT_NE(field->GetOldValuePointer(), nullptr);
    EXPECT_EQ(field->GetOldValuePointer()[0], 1);
    EXPECT_TRUE(field->IsValueChanged());
    field->FreeOldValueBuffer();
}

TEST_P(BooleanTable, StoredBitsAreTheSameInBothOrdersAndSurviveReopen) {
    std::vector<bool> values = {true, false, false, true, true, false, true, false, true, true};
    AddRecords(values);
    t.table->GoToRecord(4);
    field->SetValueFromText("0");
    t.table->UpdateRecord(false);
    // The record was changed through the table and not through AddRecords, so the model has to be
    // corrected by hand.
    model[3] = false;
    // The file's bytes are read directly next, so pending bits have to be written out first.
    field->Flush();
    std::vector<uint8_t> bytes = FileBytes(*t.db.GetDataFile(), TableFileID(9, fbl::kUserTable, 1));
    // Record r is bit (r - 1) % 8 of byte (r - 1) / 8, counted from the lowest bit. Records 1, 5
    // and 7 give 0x01 + 0x10 + 0x40 = 0x51, and 9 and 10 give 0x03. Record 4 would have added
    // 0x08. Single bytes have no byte order, so both runs expect the same.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x51, 0x03})) << "records 1, 4, 5, 7, 9, 10 then record 4 cleared";
    t.Reopen();
    Attach();
    for (uint32_t r = 1; r <= model.size(); ++r) {
        t.table->GoToRecord(r);
        EXPECT_EQ(field->GetBool(), model[r - 1]) << r;
    }
}

TEST_P(BooleanTable, OrderEntriesRankFalseBeforeTrue) {
    // With false the call only looks for an existing order and returns null if there is none. With
    // true it builds one.
    EXPECT_EQ(field->GetFieldOrder(false), nullptr);
    AddRecords({true, false, true, true, false});
    Delete(2);
    FBL_SM* order = field->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    // Five records need six entries: entry r belongs to record r, and entry 0 is a mark for the
    // size of the table.
    EXPECT_EQ(order->GetPositions(), 6u);
    EXPECT_TRUE(order->IsOpen());
    EXPECT_EQ(order->ReadValue(0), 1u) << "more than two records";
    // The entry is 1 for false and 2 for true. The one for the deleted record 2 only fills the
    // place and is skipped below.
    const uint32_t expected[] = {2, 1, 2, 2, 1};
    for (uint32_t r = 1; r <= 5; ++r)
        if (r != 2) {
            EXPECT_EQ(order->ReadValue(r), expected[r - 1]) << r;
        }
    // A valid order is handed out again, the same open object: a caller
    // holding it keeps a live object.
    EXPECT_EQ(field->GetFieldOrder(false), order);
    EXPECT_EQ(field->GetFieldOrder(true), order);
    EXPECT_TRUE(order->IsOpen());
    EXPECT_EQ(order->ReadValue(3), 2u);
    // Removing a key clears its entry; inserting one drops the order.
    field->RemoveKeyFromIndex(true, 3);
    // An entry of 0 means that the record has no rank.
    EXPECT_EQ(order->ReadValue(3), 0u);
    // An insert does not repair the order but releases it, so the pointer held in order must not
    // be used after this line.
    field->InsertKeyIntoIndex(3, nullptr, nullptr, true);
    EXPECT_EQ(field->GetDescriptor()->mOrder.Get(), nullptr);
    EXPECT_EQ(field->GetFieldOrder(false), nullptr);
    // A new record makes a built order stale: it is built again.
    order = field->GetFieldOrder(true);
    AddRecords({true});
    // The earlier order had 6 entries and the table now needs 7, so it no longer fits. The test
    // goes on with the newly returned pointer only.
    FBL_SM* fresh = field->GetFieldOrder(true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetPositions(), 7u);
    EXPECT_EQ(fresh->ReadValue(6), 2u);
}

// The order file stays in the database between attaches: a field object
// attached again finds it and uses it (a stale one is rebuilt).
TEST_P(BooleanTable, AStoredOrderIsUsedAgainByTheNextAttach) {
    AddRecords({true, false, true, false});
    FBL_SM* order = field->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    // A mark only the stored file can carry into the next attach.
    order->WriteValue(4, 77);
    // The mark must be in the file before the reopen, as the object holding it does not survive.
    // Record 4 is false, so a rebuild would write 1 over the 77 and be noticed.
    order->Flush();
    t.Reopen();
    Attach();
    // Passing false rules out a build, so anything returned must come from the stored file.
    order = field->GetFieldOrder(false);
    ASSERT_NE(order, nullptr) << "the stored order is there without a build";
    EXPECT_EQ(order->GetPositions(), 5u);
    EXPECT_TRUE(order->IsOpen());
    EXPECT_EQ(order->ReadValue(1), 2u);
    EXPECT_EQ(order->ReadValue(2), 1u);
    EXPECT_EQ(order->ReadValue(4), 77u) << "used again, not rebuilt";
    EXPECT_EQ(field->GetFieldOrder(true), order);
    // A record added meanwhile makes the stored order stale.
    t.Reopen();
    Attach();
    field->SetValueFromText("1");
    t.table->AddRecord();
    // The stored order has 5 entries and five records need 6. Without leave to build, the stale
    // order is not handed out.
    EXPECT_EQ(field->GetFieldOrder(false), nullptr);
    order = field->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->GetPositions(), 6u);
    // The rebuild has replaced the mark 77 with the proper rank of a false record.
    EXPECT_EQ(order->ReadValue(4), 1u);
    EXPECT_EQ(order->ReadValue(5), 2u);
}

TEST_P(BooleanTable, OrderOfASmallTable) {
    AddRecords({false, true});
    FBL_SM* order = field->GetFieldOrder(true);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->ReadValue(0), 0u) << "two records or fewer";
    EXPECT_EQ(order->ReadValue(1), 1u);
    EXPECT_EQ(order->ReadValue(2), 2u);
    // Stored in the database's byte order.
    order->Flush();
    // The order is kept in the file that CreateTempFile returns, not in the data file. Three
    // entries of 4 bytes make the 12 bytes expected below.
    std::vector<uint8_t> bytes = FileBytes(*t.db.CreateTempFile(false), TableFileID(9, fbl::kKindOrder, 1));
    ASSERT_EQ(bytes.size(), 12u);
    const bool swap = GetParam().order != fbl::kHostByteOrder;
    // Offset 8 is entry 2, the true record. It is swapped only if the database's order differs
    // from the host's.
    EXPECT_EQ(fbl::Load32(bytes.data() + 8, swap), 2u);
}

TEST_P(BooleanTable, LengthDiagnosis) {
    // A length is sound if it is the record count divided by 8 and rounded up. If the count is a
    // multiple of 8, one byte more is accepted: 16 records may have 2 or 3 bytes, while 9 records
    // must have exactly 2.
    struct {
        uint32_t records;
        uint64_t length;
        bool sound;
    } const cases[] = {
        {20, 3, true}, {20, 2, false}, {20, 4, false}, {16, 2, true}, {16, 3, true},
        {16, 4, false}, {1, 1, true}, {1, 0, false}, {8, 1, true}, {8, 2, true}, {9, 2, true}, {9, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) + " records, " + std::to_string(c.length) + " bytes");
        FBL_DataBaseFile* records = t.table->GetRecordFile();
        // Only the counters are set and no records are added, since the diagnosis compares numbers
        // with the length of the file.
        records->SetMaxRecordID(c.records);
        records->SetRecordCount(c.records);
        auto* bits = static_cast<FBL_BitSetFile*>(field->GetValueFile());
        bits->Open();
        bits->SetLength(c.length);
        bits->Close();
        FBL_String problems;
        EXPECT_EQ(field->DiagnoseRecordCount(&problems, true), c.sound);
        if (c.sound) {
            EXPECT_EQ(problems.Length(), 0u);
        } else {
            // The message names the shortest sound length, for 20 records (20 + 7) / 8 = 3, even
            // where one more byte would be accepted.
            std::string want = "(!) Table has " + std::to_string(c.records) +
                               " physical records so Bool field must have length = " +
                               std::to_string((c.records + 7) / 8) + " but it is = " + std::to_string(c.length) +
                               "\n";
            EXPECT_EQ(std::string(problems.c_str()), want);
            FBL_String quiet;
            // With false as the second argument the verdict is the same but no text is written.
            EXPECT_FALSE(field->DiagnoseRecordCount(&quiet, false));
            EXPECT_EQ(quiet.Length(), 0u);
        }
    }
    // What the storage makes is sound: resized to a multiple of 8 and saved
    // one by one alike.
    t.table->GetRecordFile()->SetMaxRecordID(16);
    field->ResizeStorageFiles(16);
    EXPECT_TRUE(field->DiagnoseRecordCount(nullptr, true));
    // SaveRecord is called here without the table's help, so the test opens and closes the value
    // file around it.
    field->GetValueFile()->Open();
    field->SaveRecord(16);
    field->GetValueFile()->Close();
    EXPECT_TRUE(field->DiagnoseRecordCount(nullptr, true));
}

// Adding a record that grows the bit file: a failed I/O call reaches the
// caller, and a reopen finds the values from before or after.
INSTANTIATE_TEST_SUITE_P(BothOrders, BooleanTable, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop makes its own tables (one set of engine caches at a time).
class BooleanFaultLoop : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(BooleanFaultLoop, AnAddedRecord) {
    const std::string name = std::string("bool-fault-") + GetParam().name;
    std::unique_ptr<TableFixture> fx;
    // The pointer belongs to the table that is open at the time, so every newly opened table needs
    // a new attach.
    auto attach = [&] { return fx->table->Add(new BF_BOOL("b"), &fx->object); };
    auto prepare = [&] {
        // The old fixture must be gone before the new one is made. Assigning alone would construct
        // the second while the first still exists, giving two sets of engine caches at once.
        fx.reset();
        fx = std::make_unique<TableFixture>(name, GetParam().order);
        BF_BOOL* f = attach();
        // Eight records fill exactly one byte, with the odd ones true: 0x55. The ninth, added by
        // the operation, is the one that makes the file grow.
        for (uint32_t r = 1; r <= 8; ++r) {
            f->SetValueFromText(r % 2 ? "1" : "0");
            fx->table->AddRecord();
        }
        fx->CloseTable();
        fx->db.Reopen();
    };
    auto operation = [&] {
        fx->OpenTable();
        BF_BOOL* f = attach();
        f->SetValueFromText("TRUE");
        fx->table->AddRecord();
        f->Flush();
        f->CloseStorageFiles();
        // Everything is written here; the objects are left to the state's
        // reopen, whose destructors cannot report a failure.
        for (FBL_DataBaseFile* records = fx->table->GetRecordFile(); records->IsOpen();) records->Close();
        fx->db.Flush();
    };
    auto state = [&] {
        // The bits are read through a file object of their own and not through a table, so the
        // facts come from the stored data and not from what a failed operation left in memory.
        fx->CloseTable();  // what a failed operation left open
        fx->db.Reopen();
        StoredState s;
        FBL_BitSetFile bits(fx->db.GetDataFile(), TableFileID(9, fbl::kUserTable, 1), 0);
        bits.Open();
        // Reading 24 bits covers more than the nine records. Before the operation 1, 3, 5 and 7
        // are set, afterwards 9 as well, and a stray bit anywhere in the added bytes would show up
        // as a third state.
        for (uint32_t r = 1; r <= 24; ++r) s.facts.push_back(bits.TestBit(r));
        bits.Close();
        return s;
    };
    RunFaultLoop({"Boolean record added", prepare, operation, state});
    fx.reset();
}

INSTANTIATE_TEST_SUITE_P(BothOrders, BooleanFaultLoop, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
