// Field searches: every WHERE leaf kind, the condition language and the
// direct value and range searches, on indexed and unindexed numeric fields
// of a test table with NULLs and deleted records, each compared with a
// brute-force filter of the same records, in both byte orders and after a
// reopen. Also the index given on first search, key maintenance around
// updates, and the diagnosis report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/search/FBL_FieldSearch.h"
#include "fields/search/FBL_QueryParser.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_VarChar.h"
#include "sql/OBL_ConditionNode.h"
#include "tests/fields/FieldTestSupport.h"
#include "tests/support/FaultHook.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

using Records = std::set<uint32_t>;
using Value = std::optional<double>;

// Collects the members into an ordered std::set, so the order and any repeats of the source are
// lost; tests that care about key order look at the array itself. Record 0 ends the walk, which
// works because record numbers start at 1. The set stays with the caller, and a null pointer gives
// an empty result.
Records ToRecords(const FBL_Set* set) {
    Records out;
    if (!set) return out;
    std::unique_ptr<FBL_SetIterator> it(set->MakeIterator());
    for (uint32_t r = it->FirstValue(); r != 0; r = it->NextValue()) out.insert(r);
    return out;
}

// Takes the set (none stays none).
std::optional<Records> Take(FBL_Set* set) {
    // Owns the set from here on, so it is freed on both returns, after ToRecords has copied its
    // members out.
    std::unique_ptr<FBL_Set> owned(set);
    // A null pointer means the field gave no answer at all, while an empty set means it searched
    // and found nothing. Expected makes the same distinction, so the two must not be merged here.
    if (!set) return std::nullopt;
    return ToRecords(set);
}

// The fields of the test table: position, type, flags.
struct FieldSpec {
    const char* name;
    uint8_t type;
    uint16_t flags;
};
// The position in this array is the field index used throughout the fixture: items, the columns of
// each model row and F(i) all follow it. Reordering the entries changes which field each test
// addresses.
const FieldSpec kFields[] = {
    {"n", fbl::kTypeLong, fbl::kFieldNullable},                      // repeating values, no index yet
    {"u", fbl::kTypeLong, fbl::kFieldNullable | fbl::kFieldUnique},  // unique index
    {"d", fbl::kTypeDouble, fbl::kFieldNullable},                    // repeating floats
    {"s", fbl::kTypeShort, 0},                                       // not Nullable
};
// Must equal the number of entries in kFields, since loops use it as the bound for that array and
// it also sizes items and each model row.
constexpr uint32_t kFieldCount = 4;
// Fixes the range of field u as well: its values are 3k - 300 for k from 0 to 239, thus -300 to
// 417, and CheckAllLeaves probes exactly these two ends.
constexpr uint32_t kRecords = 240;

// Fixture that keeps the table and a plain copy of its contents side by side. Record r is
// described by model[r - 1] and live[r - 1], and a test that changes a record through the table
// must change these too, or the brute-force answers no longer describe the stored data.
class FieldSearch : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    // The order matters: the table is built on the database and the object, and Fill needs the
    // fields that Attach adds.
    void SetUp() override {
        db = std::make_unique<TestDataBase>(std::string("fsearch-") + GetParam().name, GetParam().order);
        object = std::make_unique<TestObject>(60, 70, db.get());
        Attach();
        Fill();
    }
    void TearDown() override {
        // The table holds pointers to the database and the object, so it goes first; the members
        // left are then destroyed in reverse order of declaration, with the caches last.
        table.reset();
    }

    // Builds the table object and its fields over the current database. It runs once in SetUp and
    // again after a reopen, when it must find the stored records and indexes instead of making new
    // ones; that is why it does not fill anything.
    void Attach() {
        table = std::make_unique<TestTable>(db.get(), 60, fbl::kUserTable);
        table->Open();
        for (uint32_t i = 0; i < kFieldCount; ++i) {
            FBL_BaseField* f = CreateFieldByType(kFields[i].name, kFields[i].type);
            // Zero means that no catalogue item has been made yet. On a second Attach the ids from
            // the first are used again, so each field is tied to the same catalogue entry as
            // before the reopen.
            if (items[i] == 0) items[i] = db->catalogue.AddItem(70, fbl::kCatalogueField);
            f->SetCatalogueItem(items[i]);
            table->Add(f, object.get());
            f->SetFlags(kFields[i].flags, false);
        }
    }

    // Fields count from 1 in the table and from 0 in kFields, so F(0) is Field(1), the field n.
    FBL_BaseField* F(uint32_t i) { return table->Field(i + 1); }

    // Sets the field's current value only; the caller still has to call AddRecord or UpdateRecord
    // to store it. The value goes in as text, the same form in which Leaf passes its probes.
    void Assign(uint32_t i, const Value& v) {
        if (!v) {
            F(i)->SetNull();
        } else {
            F(i)->SetValueFromText(Text(*v).c_str());
        }
    }
    static std::string Text(double v) {
        // Whole numbers are written without a decimal point, so that 7 becomes "7" for the integer
        // fields. The cast needs a value within 64 bits, which all values and probes here are.
        if (v == std::floor(v)) return std::to_string(static_cast<int64_t>(v));
        char b[32];
        // Two decimals are exact for the quarters stored in field d, such as 2.25. A finer
        // fraction would be rounded, and the text searched for would no longer equal the double in
        // the model.
        std::snprintf(b, sizeof b, "%.2f", v);
        return b;
    }

    // Random rows: n in -10..10, u distinct, d in quarters, s in -5..5;
    // about one value in five NULL; then about one record in ten deleted.
    void Fill() {
        // The seed depends only on the byte order, so the rows of a failing run can be produced
        // again.
        std::mt19937 rng(GetParam().order * 7919u);
        std::vector<int> perm(kRecords);
        // Steps of 3 keep the values distinct, as the unique index needs, and leave gaps: the
        // probe 0 is in the list (k = 100), while 7 would need 3k = 307 and falls between two
        // values.
        for (uint32_t k = 0; k < kRecords; ++k) perm[k] = static_cast<int>(k) * 3 - 300;
        std::shuffle(perm.begin(), perm.end(), rng);
        for (uint32_t r = 1; r <= kRecords; ++r) {
            std::vector<Value> row(kFieldCount);
            // The argument is evaluated before the body, so a value is drawn from the generator
            // even when the second draw then turns it into NULL.
            auto maybe = [&](double v) -> Value { return rng() % 5 == 0 ? Value() : Value(v); };
            // The cast comes before the subtraction because the generator returns an unsigned
            // number: a remainder of 3 must give -7, not a huge positive value.
            row[0] = maybe(static_cast<int>(rng() % 21) - 10);
            row[1] = maybe(perm[r - 1]);
            // Remainders 0 to 40 become -20 to 20, and divided by 4 they run from -5 to 5.
            // Quarters are exact in binary, so comparing them with == in Expected is reliable.
            row[2] = maybe((static_cast<int>(rng() % 41) - 20) / 4.0);
            row[3] = static_cast<int>(rng() % 11) - 5;
            for (uint32_t i = 0; i < kFieldCount; ++i) Assign(i, row[i]);
            uint32_t id = table->AddRecord();
            // The whole model rests on record ids running 1, 2, 3 and so on. If one differed,
            // model[r - 1] would describe another record.
            ASSERT_EQ(id, r);
            // The call is made for all four fields, also those without an index object, for which
            // it does nothing. It follows AddRecord because the key needs the record's id.
            for (uint32_t i = 0; i < kFieldCount; ++i) F(i)->InsertKeyIntoIndex(id, nullptr, nullptr, true);
            model.push_back(row);
            live.push_back(true);
        }
        // Deleting starts only when all rows are in, so the ids checked above cannot be affected
        // by freed records. The model keeps the deleted rows; only live turns false.
        for (uint32_t r = 1; r <= kRecords; ++r)
            if (rng() % 10 == 0) Delete(r);
    }

    // The tables layer's deletion: keys out, then the record's live bit.
    void Delete(uint32_t r) {
        // The removal below is given a record number but no value, so the record is made current
        // first and the fields hold its values.
        table->GoToRecord(r);
        for (uint32_t i = 0; i < kFieldCount; ++i) F(i)->RemoveKeyFromIndex(true, r);
        FBL_DataBaseFile* records = table->GetRecordFile();
        records->EnsureBit(r, false);
        // The count of live records is lowered by hand together with the bit, and the header is
        // written after both. Tests compare this count with the number of keys in an index, so bit
        // and count must change together.
        records->SetRecordCount(records->GetRecordCount() - 1);
        table->WriteHeader();
        live[r - 1] = false;
    }

    // Runs over the model alone, never the table, which makes the result independent of the
    // searches under test. Deleted records are left out before the predicate is asked.
    Records Filter(uint32_t i, const std::function<bool(const Value&)>& keep) const {
        Records out;
        for (uint32_t r = 1; r <= model.size(); ++r)
            if (live[r - 1] && keep(model[r - 1][i])) out.insert(r);
        return out;
    }

    // The brute-force answer of a leaf on field i.
    std::optional<Records> Expected(uint32_t i, uint8_t kind, double x) const {
        // Each comparison first requires a value, so a NULL record matches none of them, kNotEqual
        // included. Not-equal is therefore not the complement of equal: with the values 2, 5 and
        // NULL, "not 2" holds only the record with 5.
        switch (kind) {
            case ConditionNode::kEqual: return Filter(i, [&](const Value& v) { return v && *v == x; });
            case ConditionNode::kLess: return Filter(i, [&](const Value& v) { return v && *v < x; });
            case ConditionNode::kGreater: return Filter(i, [&](const Value& v) { return v && *v > x; });
            case ConditionNode::kLessOrEqual: return Filter(i, [&](const Value& v) { return v && *v <= x; });
            case ConditionNode::kGreaterOrEqual: return Filter(i, [&](const Value& v) { return v && *v >= x; });
            case ConditionNode::kNotEqual: return Filter(i, [&](const Value& v) { return v && *v != x; });
            case ConditionNode::kIsNull: return Filter(i, [&](const Value& v) { return !v; });
            case ConditionNode::kIsNotNull: return Filter(i, [&](const Value& v) { return v.has_value(); });
            default: return std::nullopt;  // LIKE, REGEX and LEFT do not apply to numbers
        }
    }

    // Runs one search from a node on the stack. The result is nullopt when the kind does not apply
    // to the field, and text stays alive until the search has returned.
    std::optional<Records> Leaf(uint32_t i, uint8_t kind, const std::string& text, uint32_t word = 1) {
        ConditionNode node;
        node.mKind = kind;
        node.mValue = text.c_str();
        node.mWord = word;
        return Take(F(i)->FindByConditionNode(&node));
    }

    // Sets the condition anew for each search, since a search uses it up. A null result is turned
    // into an empty set, so this helper cannot tell "no search possible" from "nothing found".
    Records Condition(uint32_t i, const char* text) {
        F(i)->SetCondition(text);
        std::optional<Records> r = Take(F(i)->FindByCondition());
        return r ? *r : Records();
    }

    // Every leaf kind with values inside, between, at the edges of and
    // outside the stored ones, against the filter.
    void CheckAllLeaves() {
        // The probes aim at edges: -10 and 10 are the ends of n, with 11 just beyond, and -300 and
        // 417 are the ends of u, with -301 just below. The last one lies above all stored values
        // yet still fits a 32-bit integer.
        const double probes[] = {-10, -3, 0, 2.25, 7, 10, 11, -300, 417, -301, 1e9};
        for (uint32_t i = 0; i < kFieldCount; ++i) {
            // Goes beyond the comparison kinds on purpose: for a kind that means nothing for
            // numbers, both the field and Expected must give no set at all.
            for (uint8_t kind = 0; kind <= 16; ++kind) {
                for (double x : probes) {
                    if (kFields[i].type != fbl::kTypeDouble && x != std::floor(x)) continue;
                    // A Short ends at 32767, so 1e9 cannot be expressed in that field and would
                    // not test the comparison.
                    if (kFields[i].type == fbl::kTypeShort && std::fabs(x) > 30000) continue;
                    std::optional<Records> got = Leaf(i, kind, Text(x));
                    std::optional<Records> want = Expected(i, kind, x);
                    // Checked before either side is dereferenced. A failed ASSERT leaves only this
                    // helper, so a test that goes on afterwards has to ask HasFatalFailure.
                    ASSERT_EQ(got.has_value(), want.has_value()) << kFields[i].name << " kind " << int(kind);
                    if (want) {
                        ASSERT_EQ(*got, *want) << kFields[i].name << " kind " << int(kind) << " " << x;
                    }
                }
            }
        }
    }

    EngineCaches caches;  // outlives the files
    std::unique_ptr<TestDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<TestTable> table;
    // Kept outside the table object so that the ids outlive it and serve the next Attach.
    uint32_t items[kFieldCount] = {};
    std::vector<std::vector<Value>> model;
    std::vector<bool> live;
};

TEST_P(FieldSearch, EveryLeafKindGivesTheBruteForceAnswer) { CheckAllLeaves(); }

TEST_P(FieldSearch, AnswersStayRightAfterUpdatesAndAReopen) {
    std::mt19937 rng(11);
    for (int step = 0; step < 60; ++step) {
        uint32_t r = 1 + rng() % kRecords;
        if (!live[r - 1]) continue;
        // Loads the whole record first, so that the fields not assigned below are written back
        // with their own values.
        table->GoToRecord(r);
        // New unique values above the stored ones, or NULL.
        Value v = rng() % 3 == 0 ? Value() : Value(1000 + step);
        Value w = rng() % 3 == 0 ? Value() : Value(static_cast<int>(rng() % 21) - 10);
        Assign(1, v);
        Assign(0, w);
        // No key calls follow here, unlike after AddRecord in Fill: the checks below hold for the
        // unique field only if the update itself moves its key from the old value to the new one.
        table->UpdateRecord(false);
        model[r - 1][1] = v;
        model[r - 1][0] = w;
    }
    CheckAllLeaves();
    if (HasFatalFailure()) return;
    // The storage files are closed while the fields still exist, then the table goes, and only
    // then is the database reopened. Attach afterwards gives new field objects over the stored
    // data, and the unchanged model shows whether that data survived.
    for (uint32_t i = 1; i <= kFieldCount; ++i) table->Field(i)->CloseStorageFiles();
    table.reset();
    db->Reopen();
    Attach();
    CheckAllLeaves();
}

TEST_P(FieldSearch, NegatingByOperatorAndByComplementAgree) {
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        for (uint8_t kind = ConditionNode::kEqual; kind <= ConditionNode::kNotEqual; ++kind) {
            // The value 7 lies outside the ranges of d and s and in a gap of u, so negating a
            // search that finds no equal record is covered too.
            for (const char* x : {"-3", "0", "7"}) {
                ConditionNode node;
                node.mKind = kind;
                node.mValue = x;
                // One way takes the records found by the node away from those that are not NULL;
                // the other, below, searches with the opposite operator, so that "less than 0"
                // becomes "0 or greater". The inner set is handed on to FBL_NotNullExcept and not
                // freed here.
                std::optional<Records> complement =
                    Take(FBL_NotNullExcept(*F(i), F(i)->FindByConditionNode(&node)));
                std::optional<Records> swapped = Leaf(i, ConditionNode::Negated(kind), x);
                ASSERT_TRUE(swapped && complement);
                EXPECT_EQ(*swapped, *complement) << kFields[i].name << " kind " << int(kind) << " " << x;
                // Neither holds a NULL record.
                for (uint32_t r : *swapped) EXPECT_TRUE(model[r - 1][i].has_value());
            }
        }
    }
}

TEST_P(FieldSearch, NotEqualWhenEveryRecordHoldsTheValueIsEmptyOfTheTablesSize) {
    // Field s of the live records, all set to 2.
    for (uint32_t r = 1; r <= kRecords; ++r) {
        if (!live[r - 1]) continue;
        table->GoToRecord(r);
        Assign(3, 2.0);
        table->UpdateRecord(false);
    }
    ConditionNode node;
    node.mKind = ConditionNode::kNotEqual;
    node.mValue = "2";
    std::unique_ptr<FBL_Set> set(F(3)->FindByConditionNode(&node));
    // An empty answer must still be a bit set that spans the table's record ids, not a null
    // pointer or a set of size zero. Leaf would hide both properties, hence the direct call.
    auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
    ASSERT_NE(bits, nullptr);
    EXPECT_TRUE(bits->IsEmpty());
    EXPECT_EQ(bits->GetMaxRecord(), table->GetMaxRecordID());
}

TEST_P(FieldSearch, TheFirstSearchOfAnUnindexedFieldMakesItIndexedAndStoresTheFlag) {
    FBL_BaseField* n = F(0);
    EXPECT_FALSE(n->HasFlag(fbl::kFieldIndexed));
    // The fixture makes no search while filling, so this is the first one on n, and the flag
    // appears between the two checks around it.
    std::optional<Records> got = Leaf(0, ConditionNode::kEqual, "4");
    EXPECT_TRUE(n->HasFlag(fbl::kFieldIndexed));
    EXPECT_EQ(db->catalogue.Value(items[0], fbl::kPropertyIndexed), "1");
    EXPECT_EQ(*got, *Expected(0, ConditionNode::kEqual, 4));
    // A field of repeating values gets an index of repeating keys, built
    // from its values, and the next searches go through it.
    ASSERT_NE(n->GetIndex(), nullptr);
    EXPECT_TRUE(n->GetIndex()->Exists());
    EXPECT_EQ(*Leaf(0, ConditionNode::kGreater, "2"), *Expected(0, ConditionNode::kGreater, 2));
}

TEST_P(FieldSearch, ADroppedIndexIsBuiltAgainByTheNextSearch) {
    FBL_BaseField* u = F(1);
    ASSERT_NE(u->GetIndex(), nullptr);
    // Dropping removes the stored index but leaves the index object in place, which is why
    // GetIndex can still be used on the next line to ask whether it exists.
    u->DropIndex(true);
    EXPECT_FALSE(u->GetIndex()->Exists());
    EXPECT_EQ(*Leaf(1, ConditionNode::kGreater, "0"), *Expected(1, ConditionNode::kGreater, 0));
    EXPECT_TRUE(u->GetIndex()->Exists());
    // With the index already there, EnsureIndex reports success. The rebuild that follows must
    // give the same answers as the index made by the search.
    EXPECT_TRUE(u->EnsureIndex());
    u->RebuildIndex();
    EXPECT_EQ(*Leaf(1, ConditionNode::kLessOrEqual, "-3"), *Expected(1, ConditionNode::kLessOrEqual, -3));
    // The index counts every live record, NULL ones without a key.
    EXPECT_EQ(u->GetIndex()->GetKeyCount(), table->GetRecordCount());
}

TEST_P(FieldSearch, ValueAndRangeSearchesByBytes) {
    // Both fields are of type Long, so an int32_t holds a bound in the form the byte searches
    // expect.
    for (uint32_t i : {0u, 1u}) {
        FBL_BaseField* f = F(i);
        int32_t low = -9, high = 30;
        std::optional<Records> all = Take(f->FindRange(nullptr, false, nullptr, false));
        EXPECT_EQ(*all, *Expected(i, ConditionNode::kIsNotNull, 0));
        EXPECT_EQ(*Take(f->FindRange(&low, false, &high, true)),
                  Filter(i, [&](const Value& v) { return v && *v > low && *v <= high; }));
        // Key order from the array form.
        std::unique_ptr<FBL_ArraySet> ordered(f->FindRangeAsArray(&low, true, &high, false));
        std::vector<double> keys;
        // Array items count from 1. Looking each record up in the model gives the keys in the
        // order in which the array lists them.
        for (uint32_t k = 1; k <= ordered->GetCount(); ++k) keys.push_back(*model[ordered->GetItem(k) - 1][i]);
        // Equal neighbours are accepted, which n needs because its values repeat.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_EQ(ToRecords(ordered.get()), Filter(i, [&](const Value& v) { return v && *v >= low && *v < high; }));
        // Equality by the given value and by the current one.
        for (uint32_t r = 1; r <= kRecords; ++r) {
            if (!live[r - 1] || !model[r - 1][i]) continue;
            table->GoToRecord(r);
            const double x = *model[r - 1][i];
            Records want = Filter(i, [&](const Value& v) { return v && *v == x; });
            // A null pointer asks for the current value, so this relies on the GoToRecord above;
            // the array form below gets the same value as bytes and must find the same records.
            EXPECT_EQ(*Take(f->FindEqual(nullptr)), want);
            int32_t bytes = static_cast<int32_t>(x);
            EXPECT_EQ(ToRecords(std::unique_ptr<FBL_ArraySet>(f->FindEqualAsArray(&bytes)).get()), want);
            uint32_t count = 0;
            EXPECT_TRUE(f->FindFirst(&count));
            EXPECT_EQ(count, want.size());
            // One live record with a value is enough, so the loop stops after the first that
            // qualifies.
            break;
        }
    }
}

TEST_P(FieldSearch, AFailedIndexBuildReachesTheCallerAndTheNextSearchIsRight) {
    // The search that builds a dropped index, with the n-th I/O call failing.
    const Records want = *Expected(1, ConditionNode::kGreater, 0);
    F(1)->DropIndex(true);
    // A run without failures counts the I/O calls of a search that also builds the index. The
    // index was dropped just before, otherwise the count would cover the search alone.
    const uint32_t calls = CountIOCalls([&] { EXPECT_EQ(*Leaf(1, ConditionNode::kGreater, "0"), want); });
    ASSERT_GT(calls, 0u);
    // Rounds up, so that at most 40 places are tried however long the build is: 100 calls give a
    // step of 3 and the failing calls 1, 4, 7 up to 100, which is 34 runs.
    const uint32_t step = calls > 40 ? (calls + 39) / 40 : 1;
    for (uint32_t n = 1; n <= calls; n += step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        // Each round starts without an index, since the search at the end of the previous round
        // has built one. The drop stands outside the fault plan, so the failure can hit only the
        // search.
        F(1)->DropIndex(true);
        const FaultRun run = RunUnderFaultPlan(FailingCallPlan(n), [&] { Leaf(1, ConditionNode::kGreater, "0"); });
        // A run that made fewer calls than n (the first run's count also
        // holds one-time write-backs) completed without meeting the failure.
        if (run.Reached(n)) EXPECT_EQ(run.code, -36) << "the failure must reach the caller";
        else EXPECT_EQ(run.code, 0) << "a run without a failure succeeds";
        // The same search without a failure must now succeed, whatever the interrupted build left
        // behind.
        ASSERT_EQ(*Leaf(1, ConditionNode::kGreater, "0"), want);
    }
    for (uint32_t i = 1; i <= kFieldCount; ++i) table->Field(i)->CloseStorageFiles();
    table.reset();
    db->Reopen();
    Attach();
    EXPECT_EQ(*Leaf(1, ConditionNode::kGreater, "0"), want);
    EXPECT_EQ(*Leaf(1, ConditionNode::kIsNull, ""), *Expected(1, ConditionNode::kIsNull, 0));
}

// ---- the condition language ----

TEST_P(FieldSearch, ConditionsGiveTheBruteForceAnswer) {
    struct Case {
        const char* text;
        std::function<bool(const Value&)> keep;
    };
    // Some rows fix how terms combine. "1 OR 2 AND > 1" is read from left to right: 1 or 2, then
    // greater than 1, leaves 2; with AND binding tighter, 1 would match as well. In "< 10 > 5" no
    // connective joins the second term, and only "< 10" counts. Keywords work in either case.
    const Case cases[] = {
        {"> 5 AND < 10", [](const Value& v) { return v && *v > 5 && *v < 10; }},
        {">= -2 and <= 3", [](const Value& v) { return v && *v >= -2 && *v <= 3; }},
        {"7", [](const Value& v) { return v && *v == 7; }},
        {"= 7", [](const Value& v) { return v && *v == 7; }},
        {"'7'", [](const Value& v) { return v && *v == 7; }},
        {"= NULL", [](const Value& v) { return !v; }},
        {"null", [](const Value& v) { return !v; }},
        {"NOT NULL", [](const Value& v) { return v.has_value(); }},
        {"NOT 7", [](const Value& v) { return v && *v != 7; }},
        {"< 10 > 5", [](const Value& v) { return v && *v < 10; }},
        {"<= -8", [](const Value& v) { return v && *v <= -8; }},
        {"> 8", [](const Value& v) { return v && *v > 8; }},
        {"1 OR 2 AND > 1", [](const Value& v) { return v && *v == 2; }},
        {"> 9 OR < -9 OR = 0", [](const Value& v) { return v && (*v > 9 || *v < -9 || *v == 0); }},
        {"NULL or 3", [](const Value& v) { return !v || *v == 3; }},
        {"== 3", [](const Value&) { return false; }},  // no pattern search on numbers
        {"  \t\n> 4 AND < 6  ", [](const Value& v) { return v && *v == 5; }},
    };
    for (const Case& c : cases) EXPECT_EQ(Condition(0, c.text), Filter(0, c.keep)) << c.text;
}

TEST_P(FieldSearch, NotOfAValueEveryRecordHoldsIsEmpty) {
    for (uint32_t r = 1; r <= kRecords; ++r) {
        if (!live[r - 1]) continue;
        table->GoToRecord(r);
        Assign(3, 7.0);
        table->UpdateRecord(false);
    }
    EXPECT_TRUE(Condition(3, "NOT 7").empty());
    // The counterpart of the check above: Condition also returns an empty set when there is no
    // search, so this line shows that NOT does find records, here all live ones, as the field has
    // no NULLs.
    EXPECT_EQ(Condition(3, "NOT 6").size(), table->GetRecordCount());
}

TEST_P(FieldSearch, ConditionErrorsRaiseAndTheConditionIsUsedOnce) {
    struct Case {
        const char* text;
        int32_t code;
    };
    // The codes tell which part is missing: AND at the start has no left bound, "= 3" after "> 5
    // AND" is not accepted as the right one, and an operator or NOT without anything after it
    // lacks its value.
    const Case cases[] = {
        {"AND < 5", fbl::kNeedLeftBound}, {"> 5 AND = 3", fbl::kNeedRightBound},
        {"> AND", fbl::kNeedValue},       {"=", fbl::kNeedValue},
        {"< OR", fbl::kNeedValue},        {"NOT", fbl::kNeedValue},
    };
    for (const Case& c : cases) {
        F(0)->SetCondition(c.text);
        try {
            // Frees the set in case the parser raises nothing; the failure is then recorded on the
            // next line.
            delete F(0)->FindByCondition();
            ADD_FAILURE() << c.text << ": no error";
        } catch (const xFBL_ParserError& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
        }
        // The condition is used up even by a search that raised an error, so a second call finds
        // none and returns null instead of raising again.
        EXPECT_EQ(F(0)->FindByCondition(), nullptr) << c.text;
    }
    EXPECT_EQ(F(0)->FindByCondition(), nullptr);
    F(0)->SetCondition("");
    EXPECT_EQ(F(0)->FindByCondition(), nullptr);
}

// ---- key maintenance and diagnosis ----

TEST_P(FieldSearch, NullValuesAreCountedByTheIndexWithoutAKey) {
    FBL_BaseField* u = F(1);
    const uint32_t before = u->GetIndex()->GetKeyCount();
    u->SetNull();
    // Record 5000 is far above the table's 240, so the entry cannot collide with one made by Fill,
    // and the removal below brings the count back to where it was.
    u->InsertKeyIntoIndex(5000, nullptr, nullptr, false);
    EXPECT_EQ(u->GetIndex()->GetKeyCount(), before + 1);
    u->RemoveKeyFromIndex(false, 5000);
    EXPECT_EQ(u->GetIndex()->GetKeyCount(), before);
}

TEST_P(FieldSearch, KeyMaintenanceWithoutAnIndexObjectDoesNothing) {
    FBL_BaseField* s = F(3);
    // Field s is not unique and has not been searched, so it has no index object. Fill and Delete
    // depend on key calls being harmless in that state, and the calls must not create an index
    // either.
    ASSERT_EQ(s->GetIndex(), nullptr);
    s->InsertKeyIntoIndex(1, nullptr, nullptr, true);
    s->RemoveKeyFromIndex(true, 1);
    EXPECT_EQ(s->GetIndex(), nullptr);
}

TEST_P(FieldSearch, DiagnoseReportsASoundAndADamagedField) {
    FBL_InstallEngineResources();
    FBL_String typeName;
    GetResourceString(&typeName, fbl::kTypeLong);
    const std::string heading = std::string("-----> Field: \"n' of type ") + typeName.c_str() + "\n";

    FBL_String report;
    EXPECT_TRUE(F(0)->Diagnose(&report, true));
    EXPECT_EQ(std::string(report.c_str()), heading + "All right.\n\n");

    // Two values cut off the end of the value file.
    FBL_EmbededFile* values = F(0)->GetValueFile();
    // Shortens the file by exactly two values, leaving 238 for 240 physical records. Deleted
    // records count here, as they keep their place in the value file, so the report names kRecords
    // and not the number of live ones.
    values->SetLength(values->GetLength() - 2 * F(0)->GetValueSize());
    FBL_String damaged;
    EXPECT_FALSE(F(0)->Diagnose(&damaged, true));
    EXPECT_EQ(std::string(damaged.c_str()),
              heading + "Problems found!\n\n(!) Table has " + std::to_string(kRecords) +
                  " physical records but field has " + std::to_string(kRecords - 2) + "\n\n\n");
    FBL_String quiet;
    // With false as the second argument the verdict is the same but no text is written.
    EXPECT_FALSE(F(0)->Diagnose(&quiet, false));
    EXPECT_TRUE(quiet.IsEmpty());
}

// A field whose kind gives no index object is searched by reading its
// stored values.
template <class F>
class Unindexed : public F {
public:
    using F::F;
    // With no index object to build or use, FindRange and FindRangeAsArray have to read the stored
    // values, which is the path tested below.
    FBL_SecondaryIndex* MakeIndex(bool) override { return nullptr; }
};

// One type and its stored values in ascending order, the ends of the
// type's range among them.
struct ScanCase {
    const char* name;
    // Called more than once per case: one field goes into the table, and further ones turn the
    // text of each bound into bytes.
    std::function<FBL_BaseField*()> make;
    // The order carries meaning: the value at position k is stored in record k + 1, and the
    // expected result is worked out by comparing positions, not values.
    std::vector<std::string> ascending;
};

// The records holding the values with index in the range, for each bound
// (one of the values, or none) inclusive and exclusive: the scan of stored
// values keeps to both bounds at the ends of the range as inside it. Record
// 1 holds the lowest value, record n the highest; one NULL record and one
// deleted record holding the lowest value are never found.
TEST(FieldSearchScan, EachBoundInclusiveAndExclusiveAtTheEndsOfTheTypesRange) {
    const std::string top(20, '9');
    // The unsigned types include the value where the top bit is first set, such as 2147483648 for
    // ULong. Read as a signed number it would be negative and sort below 0, so a wrong comparison
    // shows up there.
    const ScanCase cases[] = {
        {"Byte", [] { return new Unindexed<BF_BYTE>("v", fbl::kFieldNullable); }, {"0", "1", "128", "254", "255"}},
        {"Short", [] { return new Unindexed<BF_SHORT>("v", fbl::kFieldNullable); },
         {"-32768", "-32767", "0", "32766", "32767"}},
        {"ULong", [] { return new Unindexed<BF_ULONG>("v", fbl::kFieldNullable); },
         {"0", "1", "2147483648", "4294967294", "4294967295"}},
        {"Long", [] { return new Unindexed<BF_LONG>("v", fbl::kFieldNullable); },
         {"-2147483648", "-2147483647", "-1", "0", "2147483646", "2147483647"}},
        {"LLong", [] { return new Unindexed<BF_LLong>("v", fbl::kFieldNullable); },
         {"-9223372036854775808", "-9223372036854775807", "0", "9223372036854775806", "9223372036854775807"}},
        {"ULLong", [] { return new Unindexed<BF_ULLong>("v", fbl::kFieldNullable); },
         {"0", "1", "9223372036854775808", "18446744073709551614", "18446744073709551615"}},
        {"Double", [] { return new Unindexed<BF_DOUBLE>("v", fbl::kFieldNullable); },
         {"-1.797693134862316E+308", "-1", "0", "4.9E-324", "1.797693134862316E+308"}},
        {"String", [] { return new Unindexed<BF_STRING>("v", 20, fbl::kFieldNullable); },
         {"", "0", "00", "5", top}},
        {"VarChar", [] { return new Unindexed<BF_VarChar>("v", 20, fbl::kFieldNullable); },
         {"", "0", "00", "5", top}},
    };
    EngineCaches caches;
    for (const ByteOrderCase& order : kBothByteOrders) {
        for (const ScanCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + order.name);
            TestDataBase db(std::string("fscan-") + c.name + order.name, order.order);
            TestObject object(61, 71, &db);
            TestTable table(&db, 61, fbl::kUserTable);
            table.Open();
            FBL_BaseField* f = table.Add(c.make(), &object);
            const bool text = f->GetType() == fbl::kTypeString || f->GetType() == fbl::kTypeVarChar;
            const uint32_t n = static_cast<uint32_t>(c.ascending.size());
            // Records 1 .. n hold the values; then a NULL and a deleted one.
            for (const std::string& v : c.ascending) {
                f->SetValueFromText(v.c_str());
                table.AddRecord();
            }
            f->SetNull();
            table.AddRecord();
            // Record n + 2 repeats the lowest value and is then deleted. A scan that ignored the
            // live bit would return it for every range that takes in the lowest value.
            f->SetValueFromText(c.ascending[0].c_str());
            const uint32_t deleted = table.AddRecord();
            FBL_DataBaseFile* records = table.GetRecordFile();
            records->EnsureBit(deleted, false);
            records->SetRecordCount(records->GetRecordCount() - 1);
            table.WriteHeader();
            // Each value as a bound: its bytes, or its text for a String.
            std::vector<std::vector<uint8_t>> bounds;
            for (const std::string& v : c.ascending) {
                std::vector<uint8_t> bytes(f->GetValueSize() + 8, 0);
                if (text) {
                    std::memcpy(bytes.data(), v.c_str(), v.size() + 1);
                } else {
                    // A separate field converts the text, so the bound has the type's own form and
                    // the current value of the table's field is not touched.
                    std::unique_ptr<FBL_BaseField> other(c.make());
                    other->SetValueFromText(v.c_str());
                    other->GetValue(bytes.data());
                }
                bounds.push_back(bytes);
            }
            // Here -1 means no bound on that side. The cast of n is needed because in a comparison
            // with an unsigned number -1 would become the largest value and the loop would not
            // run. Pairs with low above high are included and must give an empty result.
            for (int low = -1; low < static_cast<int>(n); ++low) {
                for (int high = -1; high < static_cast<int>(n); ++high) {
                    for (int flags = 0; flags < 4; ++flags) {
                        // Bit 0 makes the lower bound inclusive and bit 1 the upper one. Where a
                        // bound is absent its flag must make no difference.
                        const bool li = flags & 1, hi = flags & 2;
                        std::vector<uint32_t> expected;
                        for (uint32_t k = 0; k < n; ++k) {
                            const int i = static_cast<int>(k);
                            // With low = 1, high = 3 and only the lower bound inclusive, positions
                            // 1 and 2 remain, so records 2 and 3 are expected. With low equal to
                            // high, the value is found only if both bounds are inclusive.
                            if (low >= 0 && (i < low || (i == low && !li))) continue;
                            if (high >= 0 && (i > high || (i == high && !hi))) continue;
                            expected.push_back(k + 1);
                        }
                        SCOPED_TRACE(std::to_string(low) + (li ? "=" : "") + " .. " + std::to_string(high) +
                                     (hi ? "=" : ""));
                        const void* l = low < 0 ? nullptr : bounds[low].data();
                        const void* h = high < 0 ? nullptr : bounds[high].data();
                        // A String takes the same text as both bounds for a
                        // prefix search: the bounds stay apart here.
                        std::vector<uint8_t> highCopy;
                        if (h && h == l) {
                            // The copy is declared outside this block so that it lives until both
                            // searches below are done.
                            highCopy = bounds[high];
                            h = highCopy.data();
                        }
                        std::unique_ptr<FBL_BitSet> bits(f->FindRange(l, li, h, hi));
                        // Even a range without members must come back as a set, not as a null
                        // pointer.
                        ASSERT_TRUE(bits);
                        EXPECT_EQ(ToRecords(bits.get()), Records(expected.begin(), expected.end()));
                        std::unique_ptr<FBL_ArraySet> array(f->FindRangeAsArray(l, li, h, hi));
                        ASSERT_TRUE(array);
                        // In key order: ascending records here.
                        const FBL_ArraySet& members = *array;
                        EXPECT_EQ(std::vector<uint32_t>(members.GetBegin(), members.GetEnd()), expected);
                    }
                }
            }
            // Confirms that none of the searches gave the field an index on the way, so all the
            // results above came from the stored values.
            EXPECT_EQ(f->GetIndex(), nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, FieldSearch, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
