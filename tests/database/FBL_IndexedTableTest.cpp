// The indexed table over a real database: indexes (of stored and calculated
// fields) following adds, updates and deletes against a model of the
// values, uniqueness (344 leaving nothing written, calculated Unique fields,
// a dropped index), field orders, field conditions, WHERE trees against
// brute force with NULLs and deleted records, and the fault loops in both
// modes over add, update and delete.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_ErrorTable.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/sort/FBL_SM.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

using Records = std::vector<uint32_t>;

// ---------------------------------------------------------------- a model of the table

// One record of the table of the tests: a (Indexed, Nullable), u (Unique),
// s (String(8), Indexed), c = a * 2 (calculated, Indexed, Nullable) and
// cu = a + u (calculated, Unique, Nullable).
struct Row {
    std::optional<int32_t> a;
    int32_t u = 0;
    std::string s;
    std::optional<int32_t> C() const { return a ? std::optional<int32_t>(*a * 2) : std::nullopt; }
    std::optional<int32_t> CU() const { return a ? std::optional<int32_t>(*a + u) : std::nullopt; }
    bool operator==(const Row&) const = default;
};

std::vector<FieldMaker> ModelFields() {
    return {Long("a", fbl::kFieldIndexed | fbl::kFieldNullable), Long("u", fbl::kFieldUnique),
            String("s", 8, fbl::kFieldIndexed), Calculated("c", "a * 2", fbl::kFieldIndexed | fbl::kFieldNullable),
            Calculated("cu", "a + u", fbl::kFieldUnique | fbl::kFieldNullable)};
}

void Fill(TableDataBase& t, const Row& row) {
    if (row.a)
        SetLong(t.F("a"), *row.a);
    else
        t.F("a")->SetNull();
    SetLong(t.F("u"), row.u);
    t.F("s")->SetValueFromText(row.s.c_str());
}

// The records and their stored values as the walk reads them.
std::map<uint32_t, Row> ReadRows(TableDataBase& t) {
    std::map<uint32_t, Row> rows;
    for (bool ok = t.table->FirstRecord(); ok; ok = t.table->NextRecord()) {
        Row row;
        if (!t.F("a")->IsNull()) row.a = GetLong(t.F("a"));
        row.u = GetLong(t.F("u"));
        std::unique_ptr<FBL_String> s(t.F("s")->GetValueAsString(100));
        row.s = s ? s->c_str() : "";
        rows[t.table->GetCurrentRecord()] = row;
    }
    return rows;
}

// A leaf of the tree.
std::unique_ptr<FBL_ConditionTree> Leaf(FBL_BaseField* field, uint8_t kind, const std::string& value = "",
                                        bool negated = false) {
    std::unique_ptr<FBL_ConditionTree> node(new FBL_ConditionTree);
    node->mKind = kind;
    node->mValue = value.c_str();
    node->mField = field;
    node->mNegated = negated ? 1 : 0;
    return node;
}

Records Select(FBL_IndexedTable& table, const FBL_ConditionTree* node) {
    std::unique_ptr<FBL_BitSet> set(table.SelectByCondition(node));
    return Members(set.get());
}

// Every index answers each record's value (and NULL) with exactly the
// records of the model that hold it.
void ExpectIndexesAgree(TableDataBase& t, const std::map<uint32_t, Row>& model) {
    using Getter = std::function<std::optional<std::string>(const Row&)>;
    auto num = [](std::optional<int32_t> v) { return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt; };
    const std::pair<const char*, Getter> fields[] = {
        {"a", [&](const Row& r) { return num(r.a); }},
        {"u", [&](const Row& r) { return num(r.u); }},
        {"s", [&](const Row& r) { return std::optional<std::string>(r.s); }},
        {"c", [&](const Row& r) { return num(r.C()); }},
        {"cu", [&](const Row& r) { return num(r.CU()); }},
    };
    for (const auto& [name, get] : fields) {
        SCOPED_TRACE(std::string("field ") + name);
        std::set<std::optional<std::string>> values;
        for (const auto& [id, row] : model) values.insert(get(row));
        values.insert(std::string("-77777"));  // a value no record holds
        for (const std::optional<std::string>& v : values) {
            Records expected;
            for (const auto& [id, row] : model)
                if (get(row) == v) expected.push_back(id);
            auto leaf = v ? Leaf(t.F(name), FBL_FieldCondition::kEqual, *v) : Leaf(t.F(name), FBL_FieldCondition::kIsNull);
            EXPECT_EQ(Select(*t.table, leaf.get()), expected) << (v ? *v : "NULL");
        }
    }
}

int32_t Add(TableDataBase& t, const Row& row) {
    Fill(t, row);
    return CodeOf([&] { t.table->AddRecord(); });
}

int32_t Update(TableDataBase& t, uint32_t id, const Row& row) {
    if (!t.table->GoToRecord(id)) return -1;
    Fill(t, row);
    return CodeOf([&] { t.table->UpdateRecord(true); });
}

int32_t Delete(TableDataBase& t, uint32_t id) {
    if (!t.table->GoToRecord(id)) return -1;
    return CodeOf([&] { t.table->DeleteRecord(); });
}

} // namespace

// ---------------------------------------------------------------- upkeep

TEST_WITH_CACHES(FBL_IndexedTable, IndexesOfStoredAndCalculatedFieldsFollowAddUpdateAndDelete) {
    TableDataBase t("indexed-upkeep", ModelFields());
    t.Create();
    std::map<uint32_t, Row> model;
    struct Op {
        char what;  // a add, u update, d delete, r reopen
        uint32_t id;
        Row row;
    };
    const Op ops[] = {
        {'a', 1, {1, 10, "one"}},      {'a', 2, {2, 20, "two"}},     {'a', 3, {std::nullopt, 30, "three"}},
        {'a', 4, {2, 40, "two"}},      {'u', 2, {7, 20, "two"}},     // a, c and cu move; s stays
        {'u', 3, {5, 30, "THREE"}},    // from NULL to a value
        {'u', 1, {std::nullopt, 11, "one"}},  // to NULL; u moves
        {'d', 2, {}},                  {'r', 0, {}},                 {'a', 2, {9, 99, "nine"}},
        {'u', 4, {2, 40, "four"}},     {'d', 4, {}},                 {'d', 1, {}},
        {'r', 0, {}},                  {'a', 1, {1, 1, "x"}},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(std::string(1, op.what) + " " + std::to_string(op.id));
        switch (op.what) {
            case 'a':
                ASSERT_EQ(Add(t, op.row), 0);
                EXPECT_EQ(t.table->GetCurrentRecord(), op.id);
                model[op.id] = op.row;
                break;
            case 'u':
                ASSERT_EQ(Update(t, op.id, op.row), 0);
                model[op.id] = op.row;
                break;
            case 'd':
                ASSERT_EQ(Delete(t, op.id), 0);
                model.erase(op.id);
                break;
            case 'r': t.Reopen(); break;
        }
        EXPECT_EQ(ReadRows(t), model);
        ExpectIndexesAgree(t, model);
        if (HasFailure()) return;
    }
}

// A key change leaves its index open for the rest of the session (one change
// mark and one write of the pages per session, not per record); Close and
// Reopen close every index whole, so that the reopened table finds them
// current and agreeing with the values.
TEST_WITH_CACHES(FBL_IndexedTable, AKeyChangeHoldsTheIndexOpenUntilTheTableCloses) {
    struct Case {
        const char* name;
        std::function<void(TableDataBase&)> change;
        bool reopen;  // Reopen of the table object rather than Close
    };
    const Case cases[] = {
        {"add", [](TableDataBase& t) { ASSERT_EQ(Add(t, {3, 30, "three"}), 0); }, false},
        {"update", [](TableDataBase& t) { ASSERT_EQ(Update(t, 1, {7, 11, "seven"}), 0); }, false},
        {"delete", [](TableDataBase& t) { ASSERT_EQ(Delete(t, 2), 0); }, false},
        {"add, then reopen", [](TableDataBase& t) { ASSERT_EQ(Add(t, {3, 30, "three"}), 0); }, true},
    };
    const char* indexed[] = {"a", "u", "s", "c", "cu"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataBase t(std::string("indexed-held-") + std::to_string(&c - cases), ModelFields());
        t.Create();
        std::map<uint32_t, Row> model{{1, {1, 10, "one"}}, {2, {2, 20, "two"}}};
        for (const auto& [id, row] : model) ASSERT_EQ(Add(t, row), 0);
        t.Reopen();
        for (const char* name : indexed) EXPECT_FALSE(t.F(name)->GetIndex()->IsOpen()) << name;
        c.change(t);
        if (HasFailure()) return;
        for (const auto& [id, row] : ReadRows(t)) model[id] = row;
        if (std::string(c.name) == "delete") model.erase(2);
        for (const char* name : indexed) {
            FBL_SecondaryIndex* index = t.F(name)->GetIndex();
            EXPECT_TRUE(index->IsOpen()) << name;
            EXPECT_EQ(index->GetOpenCount(), 1u) << name;
        }
        // Searches inside the session answer the change.
        ExpectIndexesAgree(t, model);
        if (c.reopen)
            t.table->Reopen();
        else
            t.table->Close();
        for (const char* name : indexed) EXPECT_FALSE(t.F(name)->GetIndex()->IsOpen()) << name;
        if (!c.reopen) t.Reopen();
        EXPECT_EQ(ReadRows(t), model);
        ExpectIndexesAgree(t, model);
        if (HasFailure()) return;
    }
}

// A key change that fails drops its index; the next change builds it again
// and holds it, and the close still leaves every index whole.
TEST_WITH_CACHES(FBL_IndexedTable, AnIndexDroppedInASessionIsHeldAgainAfterTheNextChange) {
    TableDataBase t("indexed-held-drop", ModelFields());
    t.Create();
    std::map<uint32_t, Row> model{{1, {1, 10, "one"}}, {2, {2, 20, "two"}}};
    for (const auto& [id, row] : model) ASSERT_EQ(Add(t, row), 0);
    FBL_SecondaryIndex* index = t.F("a")->GetIndex();
    ASSERT_TRUE(index->IsOpen());
    t.F("a")->DropIndex(true);
    EXPECT_FALSE(index->IsOpen());
    ASSERT_EQ(Add(t, {3, 30, "three"}), 0);
    model[3] = {3, 30, "three"};
    ASSERT_EQ(Add(t, {4, 40, "four"}), 0);
    model[4] = {4, 40, "four"};
    EXPECT_TRUE(index->IsOpen());
    EXPECT_EQ(index->GetOpenCount(), 1u);
    ExpectIndexesAgree(t, model);
    t.Reopen();
    EXPECT_EQ(ReadRows(t), model);
    ExpectIndexesAgree(t, model);
}

// ---------------------------------------------------------------- uniqueness

TEST_WITH_CACHES(FBL_IndexedTable, ADuplicateOfAUniqueValueRaises344AndWritesNothing) {
    struct Case {
        const char* name;
        char what;  // a add, u update of record 2
        Row row;
        int32_t code;
    };
    const Case cases[] = {
        {"add repeats u", 'a', {5, 10, "n"}, fbl::kFieldIsUnique},
        {"add repeats the calculated cu", 'a', {6, 5, "n"}, fbl::kFieldIsUnique},  // 6 + 5 = 1 + 10
        {"update repeats u", 'u', {2, 10, "two"}, fbl::kFieldIsUnique},
        {"update moves cu onto another record's", 'u', {-9, 20, "two"}, fbl::kFieldIsUnique},  // -9 + 20 = 11
        {"update keeps its own u", 'u', {3, 20, "two"}, 0},
        {"add of a NULL cu beside another NULL", 'a', {std::nullopt, 77, "n"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDataBase t("indexed-unique", ModelFields());
        t.Create();
        std::map<uint32_t, Row> model = {{1, {1, 10, "one"}}, {2, {2, 20, "two"}}, {3, {std::nullopt, 30, "n3"}}};
        for (const auto& [id, row] : model) ASSERT_EQ(Add(t, row), 0);
        t.table->Flush();
        t.db->Flush();
        const Snapshot before = TakeSnapshot(t.paths);
        const int32_t code = c.what == 'a' ? Add(t, c.row) : Update(t, 2, c.row);
        EXPECT_EQ(code, c.code);
        if (code == 0) {
            model[c.what == 'a' ? 4 : 2] = c.row;
        } else {
            t.table->Flush();
            t.db->Flush();
            ExpectSameFiles(before, TakeSnapshot(t.paths));
            EXPECT_EQ(t.table->GetRecordCount(), 3u);
            EXPECT_EQ(t.table->GetMaxRecordID(), 3u);
        }
        EXPECT_EQ(ReadRows(t), model);
        ExpectIndexesAgree(t, model);
    }
}

TEST_WITH_CACHES(FBL_IndexedTable, AnUncheckedAddOfADuplicateIsTakenBackAndTheIndexStaysBuildable) {
    TableDataBase t("indexed-unchecked", ModelFields());
    t.Create();
    std::map<uint32_t, Row> model = {{1, {1, 10, "one"}}, {2, {2, 20, "two"}}};
    for (const auto& [id, row] : model) ASSERT_EQ(Add(t, row), 0);
    Fill(t, {5, 20, "dup"});
    EXPECT_EQ(CodeOf([&] { t.table->AddRecord(false); }), fbl::kFieldIsUnique);
    EXPECT_EQ(t.table->GetRecordCount(), 2u);
    EXPECT_EQ(ReadRows(t), model);
    ExpectIndexesAgree(t, model);
    t.table->DropIndexes();
    ASSERT_EQ(Add(t, {3, 30, "three"}), 0) << "the index builds again from the values";
    model[3] = {3, 30, "three"};
    ExpectIndexesAgree(t, model);
}

TEST_WITH_CACHES(FBL_IndexedTable, UniquenessHoldsWhileTheIndexesAreDropped) {
    TableDataBase t("indexed-dropped", ModelFields());
    t.Create();
    std::map<uint32_t, Row> model = {{1, {1, 10, "one"}}, {2, {2, 20, "two"}}};
    for (const auto& [id, row] : model) ASSERT_EQ(Add(t, row), 0);
    t.table->DropIndexes();
    EXPECT_EQ(Add(t, {8, 10, "dup"}), fbl::kFieldIsUnique);
    t.table->DropIndexes();
    EXPECT_EQ(Update(t, 2, {2, 10, "two"}), fbl::kFieldIsUnique);
    t.table->DropIndexes();
    EXPECT_EQ(Add(t, {0, 11, "cu"}), fbl::kFieldIsUnique) << "0 + 11 is record 1's cu";
    EXPECT_EQ(t.table->GetRecordCount(), 2u);
    t.table->DropIndexes();
    ASSERT_EQ(Add(t, {3, 30, "three"}), 0);
    model[3] = {3, 30, "three"};
    ExpectIndexesAgree(t, model);
}

TEST_WITH_CACHES(FBL_IndexedTable, UnbuiltIndexesAreDroppedAndBuiltOnesKept) {
    TableDataBase t("indexed-unbuilt", ModelFields());
    t.Create();
    ASSERT_EQ(Add(t, {1, 10, "one"}), 0);
    EXPECT_TRUE(t.table->DropUnbuiltIndexes());
    EXPECT_NE(t.F("a")->GetIndex(), nullptr);
    t.table->DropIndexes();
    EXPECT_FALSE(t.table->DropUnbuiltIndexes());
    EXPECT_EQ(t.F("a")->GetIndex(), nullptr) << "the descriptor holds no index";
    ASSERT_EQ(Add(t, {2, 20, "two"}), 0);
    EXPECT_EQ(Update(t, 2, {2, 10, "two"}), fbl::kFieldIsUnique) << "a Unique field without index is checked too";
    // The refused values leave the fields (a calculated field's build reads
    // the current record's operands from them).
    ASSERT_TRUE(t.table->GoToRecord(2));
    t.table->CreateIndexesIfNeeded();
    ASSERT_NE(t.F("a")->GetIndex(), nullptr);
    ExpectIndexesAgree(t, {{1, {1, 10, "one"}}, {2, {2, 20, "two"}}});
}

TEST_WITH_CACHES(FBL_IndexedTable, DeleteAllRecordsEmptiesTheTableAndItsIndexes) {
    TableDataBase t("indexed-delete-all", ModelFields());
    t.Create();
    for (int32_t i = 1; i <= 5; ++i) ASSERT_EQ(Add(t, {i, i * 10, "x"}), 0);
    ASSERT_TRUE(t.table->LockRecord(2)) << "the thread's own lock does not stand in the way";
    t.table->DeleteAllRecords();
    EXPECT_EQ(t.table->GetRecordCount(), 0u);
    EXPECT_EQ(t.table->GetMaxRecordID(), 0u);
    EXPECT_EQ(t.table->GetRecordLockOwner(2), 0u);
    ExpectIndexesAgree(t, {});
    ASSERT_EQ(Add(t, {1, 10, "x"}), 0) << "the unique values are free again";
    EXPECT_EQ(t.table->GetCurrentRecord(), 1u);
    t.Reopen();
    ExpectIndexesAgree(t, {{1, {1, 10, "x"}}});
}

TEST_WITH_CACHES(FBL_IndexedTable, AfterTheHeaderIsRepairedNoSearchAnswersARecordThatIsNotLive) {
    // A delete cut off after its live bit: the header and every index still
    // count the record.
    TableDataBase t("indexed-repair", ModelFields());
    t.Create();
    std::map<uint32_t, Row> model;
    for (int32_t i = 1; i <= 5; ++i) {
        model[static_cast<uint32_t>(i)] = {i, i * 10, "r" + std::to_string(i)};
        ASSERT_EQ(Add(t, model[static_cast<uint32_t>(i)]), 0);
    }
    t.table->GetRecordFile()->EnsureBit(3, false);
    model.erase(3);
    t.Reopen();
    EXPECT_TRUE(t.table->HeaderWasRepaired());
    EXPECT_EQ(t.table->GetRecordCount(), 4u);
    EXPECT_EQ(ReadRows(t), model);
    ExpectIndexesAgree(t, model);
    EXPECT_EQ(Add(t, {3, 30, "again"}), 0) << "record 3's unique values are free";
    EXPECT_EQ(t.table->GetCurrentRecord(), 3u);
}

// ---------------------------------------------------------------- orders and conditions

TEST_WITH_CACHES(FBL_IndexedTable, FieldOrderPutsNullsFirstAndTheRestInKeyOrder) {
    TableDataBase t("indexed-order", ModelFields());
    t.Create();
    EXPECT_EQ(t.table->MakeFieldOrder(t.F("a")), nullptr) << "no records";
    const std::optional<int32_t> values[] = {30, std::nullopt, 10, 20, std::nullopt, 10};
    int32_t u = 0;
    for (const std::optional<int32_t>& v : values) ASSERT_EQ(Add(t, {v, ++u, "s"}), 0);
    std::unique_ptr<FBL_SM> order(t.table->MakeFieldOrder(t.F("a")));
    ASSERT_NE(order, nullptr);
    const uint32_t expected[] = {4, 1, 2, 3, 1, 2};  // NULLs at 1, then 10, 20, 30 from 2
    for (uint32_t r = 1; r <= 6; ++r) EXPECT_EQ(order->ReadValue(r), expected[r - 1]) << r;
    order->Discard();
}

TEST_WITH_CACHES(FBL_IndexedTable, FieldConditionsAreIntersectedAndUsedOnce) {
    TableDataBase t("indexed-conditions", ModelFields());
    t.Create();
    for (int32_t i = 1; i <= 8; ++i) ASSERT_EQ(Add(t, {i, 100 + i, i % 2 ? "odd" : "even"}), 0);
    EXPECT_EQ(t.table->FindByFieldConditions(), nullptr) << "no field has a condition";
    t.F("a")->SetCondition("> 2");
    t.F("u")->SetCondition("< 107");
    std::unique_ptr<FBL_BitSet> both(t.table->FindByFieldConditions());
    EXPECT_EQ(Members(both.get()), (Records{3, 4, 5, 6}));
    t.F("a")->SetCondition("> 100");
    t.F("u")->SetCondition("> 0");
    std::unique_ptr<FBL_BitSet> none(t.table->FindByFieldConditions());
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->IsEmpty());
    EXPECT_EQ(t.table->FindByFieldConditions(), nullptr) << "the later condition went with the first";
}

// ---------------------------------------------------------------- WHERE trees

namespace {

// A model row for the WHERE tests: two nullable integers.
struct Pair {
    std::optional<int32_t> x, y;
};

// The brute-force answer of a tree over the live rows: a leaf that tests a
// value is unknown on NULL and so is its negation (the non-NULL rule);
// IS NULL and IS NOT NULL answer every record.
struct ModelTree {
    uint8_t kind;
    bool negated = false;
    int field = 0;  // 0 x, 1 y
    int32_t value = 0;
    std::unique_ptr<ModelTree> left, right;
};

bool Holds(const ModelTree& n, const Pair& p) {
    if (n.kind == FBL_ConditionTree::kAnd) return Holds(*n.left, p) && Holds(*n.right, p);
    if (n.kind == FBL_ConditionTree::kOr) return Holds(*n.left, p) || Holds(*n.right, p);
    const std::optional<int32_t> v = n.field ? p.y : p.x;
    if (n.kind == FBL_FieldCondition::kIsNull) return n.negated ? v.has_value() : !v;
    if (n.kind == FBL_FieldCondition::kIsNotNull) return n.negated ? !v : v.has_value();
    if (!v) return false;
    bool r = false;
    switch (n.kind) {
        case FBL_FieldCondition::kEqual: r = *v == n.value; break;
        case FBL_FieldCondition::kLess: r = *v < n.value; break;
        case FBL_FieldCondition::kGreater: r = *v > n.value; break;
        case FBL_FieldCondition::kLessOrEqual: r = *v <= n.value; break;
        case FBL_FieldCondition::kGreaterOrEqual: r = *v >= n.value; break;
        case FBL_FieldCondition::kNotEqual: r = *v != n.value; break;
    }
    return n.negated ? !r : r;
}

std::unique_ptr<ModelTree> RandomTree(std::mt19937& rng, int depth) {
    std::unique_ptr<ModelTree> n(new ModelTree);
    if (depth > 0 && rng() % 3 != 0) {
        n->kind = rng() % 2 ? FBL_ConditionTree::kAnd : FBL_ConditionTree::kOr;
        n->left = RandomTree(rng, depth - 1);
        n->right = RandomTree(rng, depth - 1);
        return n;
    }
    static const uint8_t kinds[] = {FBL_FieldCondition::kEqual,          FBL_FieldCondition::kLess,
                                    FBL_FieldCondition::kGreater,        FBL_FieldCondition::kLessOrEqual,
                                    FBL_FieldCondition::kGreaterOrEqual, FBL_FieldCondition::kNotEqual,
                                    FBL_FieldCondition::kIsNull,         FBL_FieldCondition::kIsNotNull};
    n->kind = kinds[rng() % std::size(kinds)];
    n->negated = rng() % 3 == 0;
    n->field = static_cast<int>(rng() % 2);
    n->value = static_cast<int32_t>(rng() % 7);
    return n;
}

std::unique_ptr<FBL_ConditionTree> ToTree(const ModelTree& m, TableDataBase& t) {
    if (m.kind == FBL_ConditionTree::kAnd || m.kind == FBL_ConditionTree::kOr) {
        std::unique_ptr<FBL_ConditionTree> n(new FBL_ConditionTree);
        n->mKind = m.kind;
        n->mLeft = ToTree(*m.left, t).release();
        n->mRight = ToTree(*m.right, t).release();
        return n;
    }
    const bool valued = m.kind != FBL_FieldCondition::kIsNull && m.kind != FBL_FieldCondition::kIsNotNull;
    return Leaf(t.F(m.field ? "y" : "x"), m.kind, valued ? std::to_string(m.value) : "", m.negated);
}

void FreeTree(FBL_ConditionTree* n) {
    if (!n) return;
    FreeTree(n->mLeft);
    FreeTree(n->mRight);
    delete n;
}

} // namespace

TEST_WITH_CACHES(FBL_IndexedTable, WhereTreesAgreeWithBruteForceOverNullsAndDeletedRecords) {
    // x is indexed, y is not (its first search makes it indexed).
    TableDataBase t("indexed-where", {Long("x", fbl::kFieldIndexed | fbl::kFieldNullable),
                                      Long("y", fbl::kFieldNullable)});
    t.Create();
    std::mt19937 rng(35);
    std::map<uint32_t, Pair> rows;
    for (uint32_t i = 1; i <= 60; ++i) {
        Pair p;
        if (rng() % 4) p.x = static_cast<int32_t>(rng() % 7);
        if (rng() % 4) p.y = static_cast<int32_t>(rng() % 7);
        p.x ? SetLong(t.F("x"), *p.x) : t.F("x")->SetNull();
        p.y ? SetLong(t.F("y"), *p.y) : t.F("y")->SetNull();
        ASSERT_EQ(t.table->AddRecord(), i);
        rows[i] = p;
    }
    // Deleted records in the middle and at the end (60 trims the tail, so
    // the highest RecID and the sets' size move too).
    for (uint32_t r : {5u, 6u, 17u, 31u, 44u, 60u}) {
        ASSERT_TRUE(t.table->GoToRecord(r));
        t.table->DeleteRecord();
        rows.erase(r);
    }
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<ModelTree> model = RandomTree(rng, 3);
        FBL_ConditionTree* tree = ToTree(*model, t).release();
        Records expected;
        for (const auto& [id, p] : rows)
            if (Holds(*model, p)) expected.push_back(id);
        EXPECT_EQ(Select(*t.table, tree), expected) << "round " << round;
        FreeTree(tree);
        if (HasFailure()) return;
    }
}

TEST_WITH_CACHES(FBL_IndexedTable, TreeShapesAndTheirErrors) {
    TableDataBase t("indexed-shapes", {Long("x", fbl::kFieldIndexed | fbl::kFieldNullable)});
    t.Create();
    for (int32_t v : {1, 2, 1}) {
        SetLong(t.F("x"), v);
        t.table->AddRecord();
    }
    t.F("x")->SetNull();
    t.table->AddRecord();  // 4: NULL
    SetLong(t.F("x"), 1);
    t.table->AddRecord();  // 5: deleted below
    t.table->DeleteRecord();

    // A negated leaf never answers a deleted, never-used or NULL record.
    auto notOne = Leaf(t.F("x"), FBL_FieldCondition::kEqual, "1", true);
    EXPECT_EQ(Select(*t.table, notOne.get()), (Records{2}));
    auto notNull = Leaf(t.F("x"), FBL_FieldCondition::kIsNull, "", true);
    EXPECT_EQ(Select(*t.table, notNull.get()), (Records{1, 2, 3}));
    auto notNotNull = Leaf(t.F("x"), FBL_FieldCondition::kIsNotNull, "", true);
    EXPECT_EQ(Select(*t.table, notNotNull.get()), (Records{4}));

    // A side without a set gives the other side's set unchanged; so does a
    // join predicate's place (kind 1).
    FBL_ConditionTree orNode;
    orNode.mKind = FBL_ConditionTree::kOr;
    orNode.mLeft = Leaf(t.F("x"), 0).release();
    orNode.mRight = Leaf(t.F("x"), FBL_FieldCondition::kEqual, "2").release();
    EXPECT_EQ(Select(*t.table, &orNode), (Records{2}));
    auto join = Leaf(nullptr, FBL_ConditionTree::kNoCondition);
    EXPECT_EQ(t.table->SelectByCondition(join.get()), nullptr);

    // Errors: a leaf without field, an AND without both children.
    auto fieldless = Leaf(nullptr, FBL_FieldCondition::kEqual, "1");
    EXPECT_EQ(CodeOf([&] { delete t.table->SelectByCondition(fieldless.get()); }), fbl::kAssertionFail);
    FBL_ConditionTree half;
    half.mKind = FBL_ConditionTree::kAnd;
    half.mLeft = Leaf(t.F("x"), FBL_FieldCondition::kEqual, "1").release();
    EXPECT_EQ(CodeOf([&] { delete t.table->SelectByCondition(&half); }), fbl::kAssertionNull);
    FreeTree(half.mLeft);
    half.mLeft = nullptr;

    // AND and OR never carry the negated flag: asserted in debug builds,
    // not looked at otherwise.
    orNode.mNegated = 1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(
        {
            std::unique_ptr<FBL_BitSet> set(t.table->SelectByCondition(&orNode));
            EXPECT_EQ(Members(set.get()), (Records{2}));
        },
        "");
    FreeTree(orNode.mLeft);
    FreeTree(orNode.mRight);
    orNode.mLeft = orNode.mRight = nullptr;
}

// ---------------------------------------------------------------- fault loops

namespace {

const std::map<uint32_t, Row> kBefore = {{1, {1, 10, "one"}}, {2, {2, 20, "two"}}, {3, {std::nullopt, 30, "n3"}}};

// The state a reopen finds: each record's values, and whether every index
// agrees with them (a reopen that cannot open is its own state).
StoredState TableState(const std::string& name) {
    StoredState s;
    TableDataBase t(name, ModelFields());
    try {
        t.Open();
        std::map<uint32_t, Row> rows = ReadRows(t);
        for (const auto& [id, row] : rows) {
            s.facts.push_back(id);
            s.facts.push_back(row.a ? static_cast<uint32_t>(*row.a) : 0xDEADu);
            s.facts.push_back(static_cast<uint32_t>(row.u));
            s.facts.push_back(std::hash<std::string>()(row.s));
        }
        s.facts.push_back(t.table->GetRecordCount());
        s.facts.push_back(t.table->GetMaxRecordID());
        {
            ::testing::ScopedTrace trace(__FILE__, __LINE__, "the indexes after the reopen");
            ExpectIndexesAgree(t, rows);
        }
        t.Close();
    } catch (const xFBL_Exception& e) {
        s.openCode = e.GetCode();
        s.facts.clear();
    }
    return s;
}

struct TableOp {
    const char* name;
    std::function<void(TableDataBase&)> run;
    bool hole = false;  // record 2 is deleted before the operation
    // Two changes: a process that dies between them leaves the first one
    // alone, a state of its own (the indexes' agreement with the values is
    // checked as any state is read).
    bool twoSteps = false;
};

const TableOp kOps[] = {
    {"add",
     [](TableDataBase& t) {
         Fill(t, {4, 40, "four"});
         t.table->AddRecord();
     }},
    // The table's flush, not its close, writes the add: the values reach
    // the files before the live bit and the header that count the record.
    {"add and flush",
     [](TableDataBase& t) {
         Fill(t, {std::nullopt, 41, "forty-one"});
         t.table->AddRecord();
         t.table->Flush();
     }},
    {"add into a hole",
     [](TableDataBase& t) {
         Fill(t, {5, 50, "five"});
         t.table->AddRecord();
     },
     true},
    {"update", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(2));
         SetLong(t.F("a"), 9);  // a, c and cu move
         t.table->UpdateRecord(true);
     }},
    // The second update finds the indexes held open by the table: its keys
    // move without the values' write-back, which the close does first.
    {"two updates", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(2));
         SetLong(t.F("a"), 9);
         t.table->UpdateRecord(true);
         ASSERT_TRUE(t.table->GoToRecord(3));
         SetLong(t.F("a"), 7);
         t.table->UpdateRecord(true);
     },
     false, true},
    {"delete", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(2));
         t.table->DeleteRecord();
     }},
    {"delete the highest", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(3));
         t.table->DeleteRecord();
     }},
};

// The prepared database (three records) of the name.
void Prepare(const std::string& name, bool hole) {
    TableDataBase t(name, ModelFields());
    t.Create();
    for (const auto& [id, row] : kBefore) ASSERT_EQ(Add(t, row), 0);
    if (hole) {
        ASSERT_EQ(Delete(t, 2), 0);
    }
    t.Close();
}

// The operation opens the database, runs and closes; what it leaves after a
// failure goes with its scope.
void RunOp(const std::string& name, const TableOp& op) {
    TableDataBase t(name, ModelFields());
    t.Open();
    op.run(t);
    t.Close();
}

} // namespace

TEST_WITH_CACHES(FBL_IndexedTable, EveryFailingCallOfAnAddUpdateOrDeleteReachesTheCallerAndAReopenFindsOldOrNew) {
    for (const TableOp& op : kOps) {
        // A failure in the second of two changes leaves the first: the
        // loop's old-or-new rule is for one change.
        if (op.twoSteps) continue;
        const std::string name = std::string("indexed-fault-") + op.name;
        FaultCase c{op.name, [&] { Prepare(name, op.hole); }, [&] { RunOp(name, op); }, [&] { return TableState(name); },
                    false, false};
        RunFaultLoop(c);
        if (HasFailure()) return;
    }
}

TEST_WITH_CACHES(FBL_IndexedTable, AProcessThatDiesPartWayLeavesTheOldOrTheNewRecordWithIndexesThatAgree) {
    for (const TableOp& op : kOps) {
        const std::string name = std::string("indexed-stop-") + op.name;
        StopCase c{op.name, [&] { Prepare(name, op.hole); }, [&] { RunOp(name, op); }, [&] { return TableState(name); },
                   nullptr};
        if (op.twoSteps)
            c.acceptable = [](const StoredState& now, const StoredState&, const StoredState&) { return now.openCode == 0; };
        RunStopLoop(c);
        if (HasFailure()) return;
    }
}

// An update that finds the indexes held open by the table leaves the
// values' write-back to the table's close, which must write them before an
// index's last close writes it as whole again. Every write of the run is
// cut here, not a sample: the window where a wrong order shows is a few
// writes wide.
TEST_WITH_CACHES(FBL_IndexedTable, UpdatesThroughHeldIndexesReachTheFilesBeforeTheIndexesAreWhole) {
    const TableOp* op = nullptr;
    for (const TableOp& o : kOps)
        if (o.twoSteps) op = &o;
    ASSERT_NE(op, nullptr);
    const std::string name = "indexed-stop-held";
    Prepare(name, false);
    uint32_t writes = 0;
    {
        FaultPlan counting;
        SetFaultPlan(&counting);
        RunOp(name, *op);
        writes = GetFaultCounts().writes;
        SetFaultPlan(nullptr);
    }
    ASSERT_GT(writes, 1u);
    for (uint32_t n = 1; n < writes; ++n) {
        SCOPED_TRACE("nothing persists after write " + std::to_string(n) + " of " + std::to_string(writes));
        Prepare(name, false);
        (void)RunUnderFaultPlan(StopPersistingPlan(n), [&] { RunOp(name, *op); });
        // Reading the state checks every index against the values.
        EXPECT_EQ(TableState(name).openCode, 0);
        if (HasFailure()) return;
    }
}
