// Calculated fields through the installed parser and the real field
// classes: every result kind computes, is indexed, searched, rebuilt and
// found again after a reopen in both byte orders; the record rule of field
// items over stored records; cycles refused when a formula is set.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/BF_Boolean.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/BF_VarChar.h"
#include "database/FBL_IndexerTask.h"
#include "sql/OBL_ExprParser.h"
#include "sql/OBL_ItemField.h"
#include "tests/support/ExpressionSupport.h"
#include "tests/support/DataFiles.h"

using namespace fbl_test;

namespace {

// Takes the set over before the null test, so the result of a search can be passed straight in and
// is freed on both ways out; a null set gives an empty list. The ids come out ascending whatever
// order the search found them in, so they compare directly with a written list.
std::vector<uint32_t> Members(FBL_BitSet* set) {
    std::unique_ptr<FBL_BitSet> owned(set);
    std::vector<uint32_t> ids;
    if (!set) return ids;
    for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
        if (set->Include(r)) ids.push_back(r);
    return ids;
}

// The value is converted before IsNull is asked, so the null state read is the one the conversion
// leaves. Swapping the two could report the state of an earlier record for a calculated field.
std::string Text(FBL_BaseField* f) {
    char buffer[128];
    f->GetValueAsText(buffer, sizeof buffer);
    return f->IsNull() ? "NULL" : buffer;
}

// A table of stored fields a (Long), b (Double), s (String), day (Date)
// and calculated fields of every result kind over them, string functions
// among them.
class CalculatedTable {
public:
    CalculatedTable(const std::string& name, uint8_t order) : db(name, order), object(&db) {}
    ~CalculatedTable() { Close(); }

    // Builds the table and its fields anew each time: the formulas are given again here, while the
    // records and index keys come from the database. The four stored fields carry no Indexed flag,
    // so only the calculated ones are searched through indexes.
    void Open() {
        table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
        table->Open();
        object.fields.clear();
        Add(new BF_LONG("a", fbl::kFieldNullable));
        Add(new BF_DOUBLE("b", fbl::kFieldNullable));
        Add(new BF_STRING("s", 20, fbl::kFieldNullable));
        Add(new BF_DATE("day", fbl::kFieldNullable));
        AddCalculated(new BF_LONG("cl", fbl::kFieldIndexed | fbl::kFieldNullable), "a * 2 + 1");
        // Needs the 64-bit field: already a = 1 gives 1 << 33 = 8589934592, which does not fit in
        // a Long.
        AddCalculated(new BF_LLong("cll", fbl::kFieldIndexed | fbl::kFieldNullable), "a << 33");
        AddCalculated(new BF_DOUBLE("cd", fbl::kFieldIndexed | fbl::kFieldNullable), "b * 2 + a");
        // A NULL a makes the whole IF NULL instead of choosing 'small', as the third expected row
        // shows.
        AddCalculated(new BF_STRING("cs", 20, fbl::kFieldIndexed | fbl::kFieldNullable), "IF(a > 2, s, 'small')");
        // Not Nullable, unlike its neighbours: with a or b NULL the field answers 0. Record 4 has
        // a = 5 but no b, so "b IS NOT NULL" makes it 0.
        AddCalculated(new BF_BOOL("cb", fbl::kFieldIndexed), "a > 2 AND b IS NOT NULL");
        AddCalculated(new BF_DATE("cday", fbl::kFieldIndexed | fbl::kFieldNullable), "IFNULL(day, '01/01/2000')");
        // A calculated field over another one.
        AddCalculated(new BF_LONG("cc", fbl::kFieldIndexed | fbl::kFieldNullable), "cl + 1");
        AddCalculated(new BF_VarChar("cv", 20, fbl::kFieldIndexed | fbl::kFieldNullable), "s");
        // String functions, their buffers sized by the field.
        AddCalculated(new BF_STRING("cf", 20, fbl::kFieldIndexed | fbl::kFieldNullable),
                      "CONCAT(UPPER(s), '-', REPEAT(s, a))");
    }
    // The table goes first, while the index sides its fields point to still exist. The object's
    // list is then emptied so that F() cannot hand out a field of the closed table. Calling it
    // twice does no harm, which the destructor relies on.
    void Close() {
        table.reset();
        object.fields.clear();
        sides.clear();
    }
    // The table must be gone before the database is reopened, since it was made over that
    // database. Pointers got from F() before this call are no longer valid after it.
    void Reopen() {
        Close();
        db.Reopen();
        Open();
    }
    FBL_BaseField* F(const char* name) const { return object.FindField(name); }

    // A null pointer stands for NULL in that column. Only the stored fields are set; the
    // calculated ones get their values from them.
    void AddRecord(const int32_t* a, const double* b, const char* s, const char* day) {
        if (a) F("a")->PutValue(a); else F("a")->SetNull();
        if (b) F("b")->PutValue(b); else F("b")->SetNull();
        if (s) F("s")->SetValueFromText(s); else F("s")->SetNull();
        if (day) F("day")->SetValueFromText(day); else F("day")->SetNull();
        // The keys are inserted here by hand and after the record is added, because a key needs
        // the id that AddRecord returns.
        const uint32_t id = table->AddRecord();
        for (FBL_BaseField* f : object.fields)
            if (f->HasFlag(fbl::kFieldIndexed)) f->InsertKeyIntoIndex(id, nullptr, nullptr, true);
    }

    // Declared before the object and the table, which both take its address, so it is made first
    // and destroyed last.
    TestDataBase db;
    FieldsObject object;
    // The tables layer's side of each index: its build evaluates the
    // calculated fields record by record. They outlive the table's fields.
    std::vector<std::unique_ptr<FBL_TableIndexSide>> sides;
    std::unique_ptr<TestTable> table;

private:
    // Every field gets an index side, indexed or not. The sides are held by pointer, so the
    // address given to the field stays good when the vector grows.
    void Add(FBL_BaseField* f) {
        object.Add(f);
        sides.push_back(std::make_unique<FBL_TableIndexSide>(f, "T"));
        f->SetIndexTable(sides.back().get());
        table->Add(f, &object);
    }
    // The formula is set while the field does not yet belong to the object, so the last argument
    // is false: a formula is then accepted without being checked on the spot. The check that it
    // took comes after the field is attached.
    void AddCalculated(FBL_BaseField* f, const char* formula) {
        f->SetMethod(formula, false, false);
        Add(f);
        EXPECT_TRUE(f->IsMethod()) << formula;
    }
};

// The members stand in the order of the names list in the test below, which reads a row by
// position starting at cl. A new column goes to the same place in both, and the loop's count of 9
// changes with it.
struct ExpectedRow {
    const char* cl;
    const char* cll;
    const char* cd;
    const char* cs;
    const char* cb;
    const char* cday;
    const char* cc;
    const char* cv;
    const char* cf;
};

class CalculatedFields : public ::testing::TestWithParam<uint8_t> {
protected:
    EngineCaches caches;
};

// Records 2, 3 and 4 each have a NULL in a different column (day, a, b), so each formula meets its
// NULL case. The same check runs four times: on keys inserted one by one, on those keys read back,
// on rebuilt indexes, and on the rebuilt ones read back.
TEST_P(CalculatedFields, EveryResultKindComputesIndexesAndSearchesAcrossReopen) {
    CalculatedTable t(GetParam() == fbl::kBigEndianMark ? "calc-be" : "calc-le", GetParam());
    t.Open();
    const int32_t one = 1, three = 3, five = 5;
    const double half = 0.5, oneHalf = 1.5, twoHalf = 2.5;
    t.AddRecord(&one, &half, "x", "05/06/2020");
    t.AddRecord(&three, &oneHalf, "y", nullptr);
    t.AddRecord(nullptr, &twoHalf, "z", "12/31/2019");
    t.AddRecord(&five, nullptr, "w", "01/02/2003");
    // Row 2, from a = 3, b = 1.5, s = "y": cl = 3 * 2 + 1 = 7, cc = 7 + 1 = 8, cd = 1.5 * 2 + 3 =
    // 6, cf = "Y" + "-" + "yyy". In row 3 the NULL a spreads to every formula that reads it except
    // cb, which is 0; cday and cv do not read a and keep their values.
    const ExpectedRow expected[] = {
        {"3", "8589934592", "2", "small", "0", "05/06/2020", "4", "x", "X-x"},
        {"7", "25769803776", "6", "y", "1", "01/01/2000", "8", "y", "Y-yyy"},
        {"NULL", "NULL", "NULL", "NULL", "0", "12/31/2019", "NULL", "z", "NULL"},
        {"11", "42949672960", "NULL", "w", "0", "01/02/2003", "12", "w", "W-wwwww"},
    };
    const char* names[] = {"cl", "cll", "cd", "cs", "cb", "cday", "cc", "cv", "cf"};

    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (uint32_t r = 1; r <= 4; ++r) {
            t.table->GoToRecord(r);
            const char* const* row = &expected[r - 1].cl;
            for (int i = 0; i < 9; ++i) EXPECT_EQ(Text(t.F(names[i])), row[i]) << names[i] << " of record " << r;
        }
        const int32_t seven = 7, twelve = 12;
        EXPECT_EQ(Members(t.F("cl")->FindEqual(&seven)), std::vector<uint32_t>({2}));
        EXPECT_EQ(Members(t.F("cc")->FindEqual(&twelve)), std::vector<uint32_t>({4}));
        // The 3 is widened before the shift; shifting a plain int by 33 would be undefined.
        const int64_t big = int64_t{3} << 33;
        EXPECT_EQ(Members(t.F("cll")->FindEqual(&big)), std::vector<uint32_t>({2}));
        // 1.5 * 2 + 3 is exact in binary floating point, so a search for equality can find it.
        const double six = 6;
        EXPECT_EQ(Members(t.F("cd")->FindEqual(&six)), std::vector<uint32_t>({2}));
        EXPECT_EQ(Members(t.F("cs")->FindEqual("small")), std::vector<uint32_t>({1}));
        EXPECT_EQ(Members(t.F("cv")->FindEqual("z")), std::vector<uint32_t>({3}));
        EXPECT_EQ(Members(t.F("cf")->FindEqual("Y-yyy")), std::vector<uint32_t>({2}));
        // Record 2 has no day, so it is found under the default its formula supplies. The search
        // value is the packed integer form of the date, not its text.
        const int32_t y2000 = fbl::PackDate(2000, 1, 1);
        EXPECT_EQ(Members(t.F("cday")->FindEqual(&y2000)), std::vector<uint32_t>({2}));
        EXPECT_EQ(Members(t.F("cl")->FindNull()), std::vector<uint32_t>({3}));
        // A calculated Boolean has no stored bits: its searches compute.
        const uint8_t yes = 1, no = 0;
        EXPECT_EQ(Members(t.F("cb")->FindEqual(&yes)), std::vector<uint32_t>({2}));
        // Record 3 is among the false ones although its a is NULL: the field holds no NULL, so the
        // two searches together cover all four records.
        EXPECT_EQ(Members(t.F("cb")->FindEqual(&no)), std::vector<uint32_t>({1, 3, 4}));
        // The flag after each bound says whether the bound itself counts. With 0 left out only
        // record 2 remains; with 0 let in, as in the next search, all four are found.
        EXPECT_EQ(Members(t.F("cb")->FindRange(&no, false, &yes, true)), std::vector<uint32_t>({2}));
        EXPECT_EQ(Members(t.F("cb")->FindRange(&no, true, &yes, true)), std::vector<uint32_t>({1, 2, 3, 4}));
    };
    check("after adding");
    t.Reopen();
    check("after a reopen");
    // The index build evaluates every record while the fields stand on
    // another one.
    t.table->GoToRecord(1);
    for (const char* name : names) t.F(name)->RebuildIndex();
    check("after rebuilding the indexes");
    t.Reopen();
    check("after rebuilding and reopening");
}

INSTANTIATE_TEST_SUITE_P(BothOrders, CalculatedFields,
                         ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark));

// ---------------------------------------------------------------- the record rule

class RecordRule : public ::testing::Test {
protected:
    RecordRule() : db("record-rule", fbl::kHostByteOrder), object(&db) {
        table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
        table->Open();
    }
    // Returns the field as its own type, so that tests can call members such as SetBytes or
    // ReadText. No index side is attached here, and the fields of these tests are not indexed.
    template <class F>
    F* Add(F* f) {
        object.Add(f);
        return table->Add(f, &object);
    }
    // Names in the text are looked up among the object's fields, so a field has to be added before
    // an expression that reads it is parsed. The caller owns the item.
    std::unique_ptr<OBL_Item> P(const char* text) { return Parse(&object, text); }

    EngineCaches caches;
    TestDataBase db;
    FieldsObject object;
    std::unique_ptr<TestTable> table;
};

// Record 0 means the current record. Asking for record 1 by number while it is current gives the
// unsaved value too: a * 2 is 200 from the unsaved 100, not 10 from the stored 5. Record 3 is read
// from storage and gives 7 * 2 = 14.
TEST_F(RecordRule, OtherRecordsAreReadWithoutMovingTheFieldOrItsUnsavedValue) {
    auto* a = Add(new BF_LONG("a", fbl::kFieldNullable));
    auto* s = Add(new BF_VarChar("s", 30, fbl::kFieldNullable));
    auto* when = Add(new BF_DateTime("when", fbl::kFieldNullable));
    auto* t = Add(new BF_TEXT("t", fbl::kFieldNullable));
    auto put = [&](const int32_t* v, const char* text, const char* dt, const char* body) {
        if (v) a->PutValue(v); else a->SetNull();
        if (text) s->SetValueFromText(text); else s->SetNull();
        if (dt) when->SetValueFromText(dt); else when->SetNull();
        if (body) t->SetValueFromText(body); else t->SetNull();
    };
    const int32_t five = 5, seven = 7, hundred = 100;
    put(&five, "five", "05/06/2020 10:11:12", "long text one");
    table->AddRecord();
    put(nullptr, nullptr, nullptr, nullptr);
    table->AddRecord();
    put(&seven, "seven", "01/02/2003 04:05:06", "long text three");
    table->AddRecord();
    // Record 1 current with an unsaved value.
    table->GoToRecord(1);
    a->PutValue(&hundred);
    s->SetValueFromText("unsaved");

    // Each expression is parsed once and evaluated for all the cases in turn, so a NULL left over
    // from record 2 would show at record 3.
    auto sum = P("a * 2");
    auto text = P("s");
    auto stamp = P("when");
    auto body = P("t");
    auto isNull = P("t IS NULL");
    const struct {
        uint32_t record;
        int32_t value;
        bool isNull;
        const char* s;
        const char* when;
        const char* body;
        int32_t bodyIsNull;
    } cases[] = {
        {0, 200, false, "unsaved", "05/06/2020 10:11:12", "long text one", 0},
        {1, 200, false, "unsaved", "05/06/2020 10:11:12", "long text one", 0},
        {2, 0, true, "", "", "", 1},
        {3, 14, false, "seven", "01/02/2003 04:05:06", "long text three", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(sum->GetLong(c.record), c.value);
        // IsNull takes no record: it answers for the last evaluation, so it has to follow the
        // GetLong of the same case.
        EXPECT_EQ(sum->IsNull(), c.isNull);
        EXPECT_EQ(TextOf(text.get(), c.record), c.s);
        EXPECT_EQ(text->IsNull(), c.isNull);
        EXPECT_EQ(TextOf(stamp.get(), c.record), c.when);
        EXPECT_EQ(stamp->IsNull(), c.isNull);
        if (c.record >= 2) {
            // The Text field holds no unsaved value: it is moved and back.
            EXPECT_STREQ(body->GetText(c.record).c_str(), c.body);
            EXPECT_EQ(isNull->GetLong(c.record), c.bodyIsNull);
        } else {
            EXPECT_STREQ(body->GetText(c.record).c_str(), c.body);
        }
        // Nothing moved, nothing overwritten.
        EXPECT_EQ(a->GetCurrentRecord(), 1u);
        EXPECT_EQ(s->GetCurrentRecord(), 1u);
        int32_t v = 0;
        std::memcpy(&v, a->GetValuePointer(), 4);
        // 7 here would mean that reading record 3 had left its value in the field.
        EXPECT_EQ(v, 100);
        EXPECT_TRUE(a->IsChanged());
        EXPECT_STREQ(reinterpret_cast<const char*>(s->GetValuePointer()), "unsaved");
        EXPECT_EQ(t->GetCurrentRecord(), 1u);
    }
}

TEST_F(RecordRule, TextAndBinaryFieldsReadOtherRecordsPastTheirUnsavedValue) {
    auto* t = Add(new BF_TEXT("t"));
    auto* vb = Add(new BF_VarBinary("vb", 8, fbl::kFieldNullable));
    auto* fb = Add(new BF_FixedBinary("fb", 4, fbl::kFieldNullable));
    // The length comes from strlen, so the test bytes must not contain a zero; a null pointer sets
    // both binary fields to NULL.
    auto put = [&](const char* body, const char* bytes) {
        if (body) t->SetValueFromText(body); else t->SetNull();
        for (auto* b : {static_cast<FBL_BaseField*>(vb), static_cast<FBL_BaseField*>(fb)}) {
            if (!bytes) {
                b->SetNull();
                continue;
            }
            if (b == vb) vb->SetBytes(reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(std::strlen(bytes)));
            else fb->SetBytes(reinterpret_cast<const uint8_t*>(bytes), static_cast<uint32_t>(std::strlen(bytes)));
        }
    };
    put("stored one", "AB");
    table->AddRecord();
    put(nullptr, nullptr);
    table->AddRecord();
    put("stored three", "A\x01");
    table->AddRecord();
    // Record 1 current, every field changed and not saved.
    table->GoToRecord(1);
    put("unsaved", "Z");

    auto body = P("t");
    auto isNull = P("t IS NULL");
    auto var = P("vb");
    auto fixed = P("fb");
    // Binary values read as hexadecimal text: the unsaved "Z" is 5A, the stored "A\x01" is 41 01.
    // The fixed field of 4 bytes gives only the bytes that were set, with no padding shown.
    const struct {
        uint32_t record;
        const char* body;
        int32_t bodyIsNull;
        const char* bytes;
    } cases[] = {
        {1, "unsaved", 0, "5A"},
        {2, "", 1, ""},
        {3, "stored three", 0, "41 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_STREQ(body->GetText(c.record).c_str(), c.body);
        EXPECT_EQ(isNull->GetLong(c.record), c.bodyIsNull);
        EXPECT_EQ(TextOf(var.get(), c.record), c.bytes);
        EXPECT_EQ(TextOf(fixed.get(), c.record), c.bytes);
        // The fields stay on record 1 with their unsaved values.
        for (FBL_BaseField* f : {static_cast<FBL_BaseField*>(t), static_cast<FBL_BaseField*>(vb),
                                 static_cast<FBL_BaseField*>(fb)}) {
            EXPECT_EQ(f->GetCurrentRecord(), 1u) << f->GetName().c_str();
            EXPECT_TRUE(f->IsChanged()) << f->GetName().c_str();
        }
        EXPECT_EQ(t->ReadText(), "unsaved");
        // Length 1 belongs to the unsaved "Z"; the stored values of records 1 and 3 are 2 bytes
        // long, so a value left behind by a read would show here.
        EXPECT_EQ(vb->GetLength(), 1u);
        EXPECT_EQ(fb->GetLength(), 1u);
    }
    // The unsaved values are what the record saves.
    table->UpdateRecord(false);
    // Leaving record 1 and coming back makes the fields load what was saved, instead of showing
    // the values they still held.
    table->GoToRecord(3);
    table->GoToRecord(1);
    EXPECT_EQ(t->ReadText(), "unsaved");
    EXPECT_EQ(TextOf(var.get(), 0), "5A");
}

// The values are picked so that a narrower comparison gives the wrong answer. p is 2^32 + 5, whose
// low 32 bits equal q = 5; u is 0x80000000, which is negative as a signed 32-bit number and would
// then be less than v = 1.
TEST_F(RecordRule, WideIntegerFieldsCompareAsSixtyFourBits) {
    auto* p = Add(new BF_LLong("p"));
    auto* q = Add(new BF_LLong("q"));
    auto* u = Add(new BF_ULONG("u"));
    auto* v = Add(new BF_ULONG("v"));
    const int64_t pv = (int64_t{1} << 32) + 5, qv = 5;
    const uint32_t uv = 0x80000000u, vv = 1;
    p->PutValue(&pv);
    q->PutValue(&qv);
    u->PutValue(&uv);
    v->PutValue(&vv);
    table->AddRecord();
    EXPECT_EQ(P("p = q")->GetLong(0), 0);
    EXPECT_EQ(P("p <> q")->GetLong(1), 1);
    EXPECT_EQ(P("u > v")->GetLong(1), 1);
    EXPECT_EQ(P("u < v")->GetLong(0), 0);
}

// Record 1 holds an empty text and record 2 a NULL, so the two states are told apart after being
// stored, not just in the field's current value.
TEST_F(RecordRule, TextFieldIsNullFollowsItsNullState) {
    auto* t = Add(new BF_TEXT("t", fbl::kFieldNullable));
    t->SetValueFromText("");
    table->AddRecord();
    t->SetNull();
    table->AddRecord();
    auto isNull = P("t IS NULL");
    auto notNull = P("t IS NOT NULL");
    table->GoToRecord(1);
    EXPECT_EQ(isNull->GetLong(0), 0) << "an empty text is not NULL";
    EXPECT_EQ(notNull->GetLong(0), 1);
    table->GoToRecord(2);
    EXPECT_EQ(isNull->GetLong(0), 1);
    EXPECT_EQ(notNull->GetLong(0), 0);
    EXPECT_EQ(P("t")->GetDouble(0), 0) << "a Text value is no number";
}

// ---------------------------------------------------------------- cycles and dependencies

TEST_F(RecordRule, FormulasThatReadTheirOwnFieldAreRefused) {
    auto* a = Add(new BF_LONG("a"));
    auto* c1 = new BF_LONG("c1");
    c1->SetMethod("a + 1", false, false);
    Add(c1);
    auto* c2 = new BF_LONG("c2");
    c2->SetMethod("c1 * 2", false, false);
    Add(c2);
    ASSERT_TRUE(c2->IsMethod());
    // The last formula is refused although c2 stands in only one branch of the IF: what counts is
    // which fields a formula reads, not which branch its values would take.
    const struct {
        FBL_BaseField* field;
        const char* formula;
    } refused[] = {
        {c1, "c1 + 1"},  // itself
        {c1, "c2 - 1"},  // through c2, which reads c1
        {c1, "IF(a, 1, c2)"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.formula);
        try {
            // With true as the last argument the formula is checked at once and a bad one throws,
            // unlike the false used when the fields were made.
            r.field->SetMethod(r.formula, false, true);
            ADD_FAILURE() << "accepted";
        } catch (const xFBL_Exception& e) {
            EXPECT_EQ(e.GetCode(), fbl::kWrongExpression);
        }
        // A refused formula does not leave the former one in place: c1 is no longer calculated at
        // all.
        EXPECT_FALSE(r.field->IsMethod());
        // A formula without the cycle is taken again.
        r.field->SetMethod("a + 1", false, true);
        EXPECT_TRUE(r.field->IsMethod());
    }
    // What reads what: a calculated field is not reported, the fields its
    // formula reads are.
    auto reader = P("c2");
    EXPECT_TRUE(reader->UsesField(a));
    EXPECT_FALSE(reader->UsesField(c2));
    EXPECT_FALSE(reader->UsesField(c1));
    // Unlike UsesField, this follows calculated fields, so it finds c1 behind c2; that is what a
    // search for cycles needs.
    EXPECT_TRUE(OBL_FormulaReaches(reader.get(), c1));
    const int32_t four = 4;
    a->PutValue(&four);
    // c1 = 4 + 1 = 5, and c2 = 5 * 2 = 10.
    EXPECT_EQ(reader->GetLong(0), 10);
    EXPECT_TRUE(reader->TestFieldFlag()) << "a changed, so c2 has";
    EXPECT_TRUE(c2->IsChanged()) << "the answer is c2's own flag";
}

} // namespace

namespace {

// A stored formula that no longer compiles (here: it names a field that is
// gone) opens as a formula that answers NULL, and the diagnosis says so;
// setting it anew is refused.
TEST_F(RecordRule, StoredFormulaThatNoLongerCompilesOpensAsNull) {
    Add(new BF_LONG("a"));
    auto* c = new BF_LONG("c", fbl::kFieldNullable);
    // Accepted without an exception because the last argument is false, which is how the test gets
    // a broken formula into a field.
    c->SetMethod("gone + 1", false, false);
    Add(c);
    // The field still counts as calculated although its formula cannot be compiled, so it answers
    // NULL rather than a stored value.
    ASSERT_TRUE(c->IsMethod());
    table->AddRecord();
    table->GoToRecord(1);
    EXPECT_EQ(Text(c), "NULL");
    FBL_String report;
    EXPECT_FALSE(c->Diagnose(&report, true));
    // Searched for as a part of the report, so other text around it does not matter; the formula
    // itself has to be quoted in it.
    EXPECT_NE(std::string(report.c_str()).find("\"gone + 1\" does not compile (error 603)"), std::string::npos)
        << report.c_str();
    try {
        c->SetMethod("gone * 2", false, true);
        ADD_FAILURE() << "accepted";
    } catch (const xFBL_Exception& e) {
        EXPECT_EQ(e.GetCode(), fbl::kSqlFieldNotFound);
    }
    // A good formula set after the refusal brings the field back, and the diagnosis then finds
    // nothing wrong.
    c->SetMethod("a * 2", false, true);
    EXPECT_TRUE(c->Diagnose(&report, false));
}

} // namespace
