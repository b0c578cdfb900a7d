// The record-id field and the parent-table pointer field: members and
// flags, the record-id range searches against brute force over the live
// records, the pointer's conversions, bounds and stored values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fields/types/BF_Boolean.h"
#include "fields/types/BF_RecID.h"
#include "fields/types/BF_TablePTR.h"
#include "tests/fields/ValueSourceDoubles.h"

using namespace fbl_test;

namespace {

TEST(RecIDField, MembersAndFlags) {
    // The classes must be registered before CreateFieldByType can make a field from its type
    // number.
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> f(CreateFieldByType("RecID", fbl::kTypeRecID));
    ASSERT_NE(dynamic_cast<F_ID*>(f.get()), nullptr);
    EXPECT_EQ(f->GetType(), fbl::kTypeRecID);
    EXPECT_EQ(f->GetValueSize(), 4u);
    // Ten digits are enough for the largest 32-bit number, 4294967295.
    EXPECT_EQ(f->GetMaxTextLength(), 10u);
    EXPECT_EQ(f->GetKeyDescriptor(), &kLongKeyDescriptor);
    EXPECT_EQ(f->GetFlags(), 0) << "not stored, no index";
    // Flags that would claim an index are not taken.
    f->SetFlags(fbl::kFieldIndexed, false);
    f->SetFlags(fbl::kFieldUnique, false);
    EXPECT_EQ(f->GetFlags(), 0);
    EXPECT_EQ(f->ParseValueText(nullptr), nullptr);
    EXPECT_EQ(f->GetFieldOrder(true), nullptr);
    // Read as signed, 0x80000000 would be negative and sort below 1; as a record number it is
    // 2147483648 and sorts above.
    const uint32_t big = 0x80000000u, one = 1;
    EXPECT_EQ(f->CompareValues(&big, &one), 1) << "unsigned";
    EXPECT_EQ(f->CompareValues(&one, &big), -1);
    EXPECT_EQ(f->CompareValues(&one, &one), 0);
}

class RecIDTable : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // The id field is attached in the constructor body, after t has been built, since it needs
    // both the table and its database object.
    RecIDTable() : t(std::string("recid-") + GetParam().name, GetParam().order) {
        id = t.table->Add(new F_ID("RecID"), &t.object);
    }
    TableFixture t;
    F_ID* id = nullptr;
};

TEST_P(RecIDTable, TheValueIsTheRecordNumberAndNothingIsStored) {
    EXPECT_EQ(id->GetValueFile(), nullptr);
    EXPECT_EQ(id->GetNullFile(), nullptr);
    EXPECT_EQ(id->GetIndex(), nullptr);
    // The value comes straight from the number passed in: no record 12 exists yet, and the result
    // is the value's size in bytes.
    EXPECT_EQ(id->LoadRecord(12), 4u);
    EXPECT_FALSE(id->IsNull());
    char text[16];
    id->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "12");
    uint32_t buffer = 0;
    // With a buffer, the number goes there and the field keeps its 12. 4000000000 does not fit a
    // signed 32-bit integer, so a signed path would show.
    EXPECT_EQ(id->LoadRecord(4000000000u, &buffer), 4u);
    EXPECT_EQ(buffer, 4000000000u);
    id->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "12") << "a buffer leaves the value";
    TextSource other("77");
    // Assigning from another field is ignored without an error, because the value follows from the
    // record alone.
    id->AssignFromField(&other);
    id->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "12");
    id->SaveRecord(12);
    t.table->AddRecord();
    // Checked after both SaveRecord and AddRecord, the steps that would have written a value. The
    // pointer field's storage test below finds its values under this same file id.
    FBL_EmbededFile probe(t.db.GetDataFile(), TableFileID(9, fbl::kUserTable, 1));
    EXPECT_FALSE(probe.Exists()) << "the table has no file for the field";
}

// A bound text as a number: negative numbers lie below every record.
std::optional<double> BoundValue(const char* text) {
    // No text means an open end, which is different from a bound of zero.
    if (!text) return std::nullopt;
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // A text without a leading number counts as 0, not as a missing bound, so "abc" as a high
    // bound leaves no records.
    if (*p < '0' || *p > '9') return 0.0;
    // A double holds 99999999999 exactly, beyond the 32-bit range, so oversized bounds need no
    // clamping here. strtod stops at the first foreign character and "6x" gives 6.
    double v = std::strtod(p, nullptr);
    return negative ? -v : v;
}

TEST_P(RecIDTable, RangesAgainstBruteForce) {
    for (int i = 0; i < 8; ++i) t.table->AddRecord();
    // One hole inside the range and one just below the last record, so a search that merely
    // counted numbers would return deleted records.
    t.DeleteRecord(7);
    t.DeleteRecord(2);
    const std::vector<uint32_t> live = {1, 3, 4, 5, 6, 8};
    ForEachRange({nullptr, "0", "1", "3", "5", "8", "9", "-1", "-5", "-0", "4294967295", "99999999999", "abc",
                  " +4", "6x", "4294967296"},
                 [&](const char* low, bool li, const char* high, bool hi, const FBL_String* lowText,
                     const FBL_String* highText) {
                     std::optional<double> l = BoundValue(low), h = BoundValue(high);
                     std::vector<uint32_t> expected;
                     for (uint32_t r : live) {
                         // A record is dropped as soon as it fails a bound. With low "3" exclusive
                         // and high "5" inclusive, 3 goes at this line and 6 and 8 at the next,
                         // which leaves 4 and 5.
                         if (l && !(r > *l || (li && r == *l && *l <= 4294967295.0))) continue;
                         if (h && !(r < *h || (hi && r == *h))) continue;
                         expected.push_back(r);
                     }
                     std::unique_ptr<FBL_Set> set(id->FindRangeFromText(lowText, li, highText, hi));
                     auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
                     ASSERT_NE(bits, nullptr);
                     EXPECT_EQ(Members(*bits), expected);
                     // The set is sized by the highest record number, not by what was found: it
                     // stays 8 even when the result is empty.
                     EXPECT_EQ(bits->GetMaxRecord(), 8u);
                 });
    // The base searches answer by record number too.
    const uint32_t three = 3, seven = 7;
    std::unique_ptr<FBL_BitSet> equal(id->FindEqual(&three));
    EXPECT_EQ(Members(*equal), (std::vector<uint32_t>{3}));
    // Record 7 was deleted, so its number gives an empty set and not a null pointer.
    std::unique_ptr<FBL_BitSet> deleted(id->FindEqual(&seven));
    EXPECT_EQ(Members(*deleted), std::vector<uint32_t>{});
    std::unique_ptr<FBL_BitSet> range(id->FindRange(&three, false, nullptr, false));
    EXPECT_EQ(Members(*range), (std::vector<uint32_t>{4, 5, 6, 8}));
}

TEST_P(RecIDTable, ATableWithoutRecordsGivesAnEmptySetOfMaximumZero) {
    FBL_String five("5");
    // The two low bits run through the four combinations of inclusive and exclusive ends. Even "5
    // to 5, both inclusive" finds nothing, as there is no record 5.
    for (int flags = 0; flags < 4; ++flags) {
        std::unique_ptr<FBL_Set> set(id->FindRangeFromText(&five, flags & 1, &five, flags & 2));
        auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(bits->GetMaxRecord(), 0u);
        EXPECT_TRUE(bits->IsEmpty());
    }
}

// Also runs the RecIDTable test defined further down: googletest combines tests and instantiations
// when the run starts, so their order in the source does not matter.
INSTANTIATE_TEST_SUITE_P(BothOrders, RecIDTable, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the parent-table pointer ----

TEST(TablePtrField, FlagsStayIndexedAndNeverNullable) {
    BF_TablePTR f("TablePtr", nullptr, fbl::kFieldIndexed | fbl::kFieldUnique);
    EXPECT_EQ(f.GetType(), fbl::kTypeTablePtr);
    // Asking for Unique accounts for the bits 0x0006. The remaining 0x0101 is there even when only
    // Nullable is asked for, as the last field in this test shows.
    EXPECT_EQ(f.GetFlags(), 0x0107);
    f.SetFlags(fbl::kFieldNullable, false);
    EXPECT_EQ(f.GetFlags(), 0x0107);
    EXPECT_EQ(f.GetNullFile(), nullptr);
    f.ClearFlags(fbl::kFieldIndexed, false);
    // Clearing Indexed is ignored without an error, and the Unique bits are left alone too.
    EXPECT_EQ(f.GetFlags(), 0x0107);
    f.ClearFlags(fbl::kFieldUnique | fbl::kFieldUniqueInternal, false);
    EXPECT_EQ(f.GetFlags(), 0x0101) << "Unique goes, Indexed stays";
    BF_TablePTR nullable("p", nullptr, fbl::kFieldNullable);
    EXPECT_EQ(nullable.GetFlags(), 0x0101);
    EXPECT_EQ(f.GetKeyDescriptor(), &kLongKeyDescriptor);
    EXPECT_EQ(f.GetValueSize(), 4u);
    EXPECT_EQ(f.GetMaxTextLength(), 10u);
    RegisterFieldClasses();
    std::unique_ptr<FBL_BaseField> made(CreateFieldByType("TablePtr", fbl::kTypeTablePtr));
    EXPECT_NE(dynamic_cast<BF_TablePTR*>(made.get()), nullptr);
}

TEST(TablePtrField, ConversionsSettingsAndText) {
    RegisterFieldClasses();
    BF_TablePTR f("TablePtr", nullptr, 0);
    std::unique_ptr<FBL_BaseField> number(CreateFieldByType("n", fbl::kTypeULong));
    // Above the signed 32-bit range, so a conversion through a signed integer would give a
    // different record number.
    number->SetValueFromText("4000000000");
    f.AssignFromField(number.get());
    EXPECT_EQ(f.GetRecordNumber(), 4000000000u);
    EXPECT_TRUE(f.IsChanged());
    BF_BOOL narrow("b");
    // The source value is a single byte. Copying four bytes from it would mix in whatever lies
    // behind it, and the result would not be 1.
    narrow.SetValueFromText("1");
    f.AssignFromField(&narrow);
    EXPECT_EQ(f.GetRecordNumber(), 1u) << "a one-byte value is not read past its end";
    std::unique_ptr<FBL_BaseField> nullable(CreateFieldByType("z", fbl::kTypeLong));
    nullable->SetFlags(fbl::kFieldNullable, false);
    nullable->SetNull();
    // The field held 1 from the step before, so the 0 below shows that a null source is taken as
    // "no record" and not skipped.
    f.AssignFromField(nullable.get());
    EXPECT_EQ(f.GetRecordNumber(), 0u);

    TableFixture parent("tableptr-parent", fbl::kHostByteOrder);
    BF_TablePTR other("o", parent.table.get(), 0);
    // f was made without a parent table, so the match below can only come from this copy.
    f.CopyTypeSettings(&other);
    EXPECT_EQ(f.GetParentTable(), other.GetParentTable());
    f.CopyTypeSettings(number.get());
    EXPECT_EQ(f.GetParentTable(), other.GetParentTable()) << "only another pointer's setting is taken";

    // The count consumed includes leading spaces and the digits of a number too large to hold: "
    // 4294967295" is 1 + 10 = 11, and all 11 digits of "99999999999" are used up although the
    // result is clamped to 4294967295. With no digit the text is "0" and the position stays put.
    struct {
        const char* text;
        const char* out;
        size_t consumed;
    } const parses[] = {{"123abc", "123", 3}, {" 4294967295", "4294967295", 11}, {"99999999999", "4294967295", 11},
                        {"x", "0", 0}};
    for (const auto& c : parses) {
        // ParseValueText moves this pointer forward, so its distance from the start of the text is
        // the number of characters used. The returned string belongs to the caller.
        const char* p = c.text;
        std::unique_ptr<FBL_String> s(f.ParseValueText(&p));
        EXPECT_STREQ(s->c_str(), c.out) << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << c.text;
    }
    const uint32_t big = 0x80000000u, one = 1;
    EXPECT_EQ(f.CompareValues(&big, &one), 1);
    f.PutValue(&one);
    // The sign is that of the current value against the argument: 1 lies below 0x80000000, so -1.
    EXPECT_EQ(f.CompareWithCurrent(&big), -1);
}

// The tables layer links a child table to its parent and, after adding the
// parent's record, points the child's "TablePtr" at it.
TEST(TablePtrField, PointsToTheParentsCurrentRecord) {
    TableFixture parent("tableptr-current", fbl::kHostByteOrder);
    // The child table in the same database.
    struct Child {
        std::unique_ptr<TestTable> table;
    } child{std::make_unique<TestTable>(&parent.db, 10, fbl::kUserTable)};
    child.table->Open();
    auto* pointer = child.table->Add(new BF_TablePTR("TablePtr", nullptr, fbl::kFieldIndexed | fbl::kFieldUnique),
                                     &parent.object);
    EXPECT_EQ(pointer->GetParentTable(), nullptr);
    pointer->SetParentTable(parent.table.get());
    EXPECT_EQ(pointer->GetParentTable(), parent.table.get());
    for (int i = 0; i < 3; ++i) parent.table->AddRecord();
    // Child records 1, 2 and 3 point to parents 2, 3 and 1. No child has its parent's number, so
    // mixing the two up would fail the checks.
    const uint32_t parents[] = {2, 3, 1};
    for (uint32_t p : parents) {
        parent.table->GoToRecord(p);
        // The value and the changed flag are reset on each round; otherwise the checks after
        // PointToCurrentRecord could pass on what the previous round left behind.
        pointer->SetNull();
        pointer->LoadRecord(0);  // clears the changed flag
        ASSERT_FALSE(pointer->IsChanged());
        pointer->PointToCurrentRecord(parent.table.get());
        EXPECT_EQ(pointer->GetRecordNumber(), p);
        EXPECT_FALSE(pointer->IsNull());
        EXPECT_TRUE(pointer->IsChanged());
        // The pointer must be set before the child record is added, since adding stores the
        // field's current value.
        child.table->AddRecord();
    }
    for (uint32_t r = 1; r <= 3; ++r) {
        child.table->GoToRecord(r);
        EXPECT_EQ(pointer->GetRecordNumber(), parents[r - 1]) << r;
    }
    // The unique index finds the child record of each parent record.
    for (uint32_t r = 1; r <= 3; ++r) {
        const uint32_t p = parents[r - 1];
        std::unique_ptr<FBL_BitSet> found(pointer->FindEqual(&p));
        EXPECT_EQ(Members(*found), std::vector<uint32_t>{r}) << p;
    }
    pointer->PointToCurrentRecord(nullptr);
    EXPECT_EQ(pointer->GetRecordNumber(), 0u) << "no table: no record";
}

// Records what the range search is given.
class PointerProbe : public BF_TablePTR {
public:
    PointerProbe() : BF_TablePTR("probe", nullptr, 0) {}
    FBL_BitSet* FindRange(const void* l, bool li, const void* h, bool hi) override {
        ++calls;
        hasLow = l != nullptr;
        hasHigh = h != nullptr;
        // A missing bound is recorded as 0, so hasLow and hasHigh must be checked to tell it from
        // a real 0.
        low = l ? fbl::Load32(l) : 0;
        high = h ? fbl::Load32(h) : 0;
        inclusive[0] = li;
        inclusive[1] = hi;
        // The caller takes ownership, so each call returns a new, empty set.
        return new FBL_BitSet(0);
    }
    int calls = 0;
    bool hasLow = false, hasHigh = false, inclusive[2] = {};
    uint32_t low = 0, high = 0;
};

TEST(TablePtrField, RangeBoundsAreRecordNumbers) {
    PointerProbe p;
    FBL_String a("17"), b("99999999999"), negative("-3");
    // The unnamed unique_ptr frees the returned set at the end of the statement; only what the
    // probe recorded is of interest.
    std::unique_ptr<FBL_Set>(p.FindRangeFromText(&a, true, &b, false));
    EXPECT_TRUE(p.hasLow);
    EXPECT_FALSE(p.hasHigh) << "above every record number the index orders";
    EXPECT_EQ(p.low, 17u);
    // This value is still passed on as a bound, in contrast to 99999999999, which was dropped as a
    // high bound because nothing could lie above it.
    FBL_String largest("2147483647");
    std::unique_ptr<FBL_Set>(p.FindRangeFromText(&a, true, &largest, false));
    EXPECT_EQ(p.high, 2147483647u);
    EXPECT_TRUE(p.inclusive[0]);
    EXPECT_FALSE(p.inclusive[1]);
    std::unique_ptr<FBL_Set>(p.FindRangeFromText(&negative, false, &a, true));
    EXPECT_FALSE(p.hasLow) << "a negative low bound is no bound";
    EXPECT_EQ(p.high, 17u);
    // The count is kept so that the next two searches can be shown to answer without calling
    // FindRange.
    int before = p.calls;
    std::unique_ptr<FBL_Set> none(p.FindRangeFromText(nullptr, false, &negative, true));
    EXPECT_EQ(p.calls, before) << "a negative high bound leaves nothing to search";
    EXPECT_TRUE(none->IsEmpty());
    // The same number that is no limit as a high bound excludes everything as a low bound. The
    // answer is an empty set, not null.
    std::unique_ptr<FBL_Set> above(p.FindRangeFromText(&b, false, nullptr, false));
    EXPECT_EQ(p.calls, before);
    EXPECT_TRUE(above->IsEmpty());
}

class TablePtrStorage : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(TablePtrStorage, RecordNumbersSurviveReopenInTheDatabasesByteOrder) {
    TableFixture t(std::string("tableptr-") + GetParam().name, GetParam().order);
    // Used once before and once after Reopen, because the reopened table needs its field attached
    // again and f must be set to the new one.
    auto attach = [&] {
        return t.table->Add(new BF_TablePTR("TablePtr", nullptr, fbl::kFieldIndexed | fbl::kFieldUnique),
                            &t.object);
    };
    BF_TablePTR* f = attach();
    // 0x7FFFFFFF reads differently when its bytes are reversed, so a wrong byte order cannot go
    // unnoticed.
    const uint32_t values[] = {5, 0x7FFFFFFFu, 1};
    for (uint32_t v : values) {
        f->PutValue(&v);
        t.table->AddRecord();
    }
    // The bytes are read from the data file directly below, so the field's values have to be
    // written out first.
    f->Flush();
    std::vector<uint8_t> bytes = FileBytes(*t.db.GetDataFile(), TableFileID(9, fbl::kUserTable, 1));
    ASSERT_EQ(bytes.size(), 12u);
    // Values lie side by side, 4 bytes a record: record 2 starts at (2 - 1) * 4 = 4. They are
    // swapped when the database's order differs from the host's.
    EXPECT_EQ(fbl::Load32(bytes.data() + 4, GetParam().order != fbl::kHostByteOrder), 0x7FFFFFFFu);
    t.Reopen();
    f = attach();
    for (uint32_t r = 1; r <= 3; ++r) {
        t.table->GoToRecord(r);
        EXPECT_EQ(f->GetRecordNumber(), values[r - 1]);
    }
    EXPECT_EQ(f->GetFlags(), 0x0107);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TablePtrStorage, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "sql/OBL_ConditionNode.h"

namespace {

// WHERE leaves on "RecID" and on "TablePtr" (through its unique index)
// against brute force over the live records.
TEST_P(RecIDTable, WhereLeavesAgainstBruteForce) {
    auto* pointer = t.table->Add(new BF_TablePTR("TablePtr", nullptr, fbl::kFieldIndexed | fbl::kFieldUnique),
                                 &t.object);
    // Makes sure that the searches on the pointer below have an index to go through.
    ASSERT_NE(pointer->GetIndex(), nullptr);
    std::vector<uint32_t> pointers;
    for (uint32_t r = 1; r <= 12; ++r) {
        // 5 and 13 have no common factor, so records 1 to 12 give twelve different values from 2
        // to 13: record 1 gets 6, record 2 gets 11 and record 3 gets 3. The searched value 1
        // therefore matches no pointer, while 13 matches record 5.
        const uint32_t p = (r * 5) % 13 + 1;  // distinct parent records
        pointer->PutValue(&p);
        pointers.push_back(p);
        t.table->AddRecord();
    }
    // Deleted after their pointers were stored, so the index search must leave out the pointer
    // values 3 and 9 as well.
    t.DeleteRecord(3);
    t.DeleteRecord(12);
    const uint8_t kinds[] = {ConditionNode::kEqual,        ConditionNode::kLess,
                             ConditionNode::kGreater,      ConditionNode::kLessOrEqual,
                             ConditionNode::kGreaterOrEqual, ConditionNode::kNotEqual};
    for (uint8_t kind : kinds)
        for (const char* value : {"0", "1", "3", "5", "12", "13", "-1", "abc", "99999999999"}) {
            SCOPED_TRACE(std::to_string(kind) + " " + value);
            // The texts in this list are not null, so there is a value to take; "abc" counts as 0.
            const double x = BoundValue(value).value();
            // The comparison is made in doubles, so -1 lies below and 99999999999 above all record
            // numbers without any wrapping.
            auto holds = [&](double v) {
                switch (kind) {
                    case ConditionNode::kEqual: return v == x;
                    case ConditionNode::kLess: return v < x;
                    case ConditionNode::kGreater: return v > x;
                    case ConditionNode::kLessOrEqual: return v <= x;
                    case ConditionNode::kGreaterOrEqual: return v >= x;
                    // kNotEqual is the one kind left for the default branch.
                    default: return v != x;
                }
            };
            ConditionNode node;
            node.mKind = kind;
            node.mValue = FBL_String(value);
            // Round 0 compares the record number itself, round 1 the pointer stored in that
            // record. For "equal to 5" the first expects record 5 and the second record 6, whose
            // pointer is 30 % 13 + 1 = 5.
            for (int which = 0; which < 2; ++which) {
                std::vector<uint32_t> expected;
                for (uint32_t r = 1; r <= 12; ++r)
                    if (r != 3 && r != 12 && holds(which ? pointers[r - 1] : r)) expected.push_back(r);
                FBL_BaseField* f = which ? static_cast<FBL_BaseField*>(pointer) : id;
                std::unique_ptr<FBL_Set> set(f->FindByConditionNode(&node));
                auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
                ASSERT_NE(bits, nullptr);
                EXPECT_EQ(Members(*bits), expected) << (which ? "TablePtr" : "RecID");
            }
        }
}

} // namespace
