// The formula tasks over a real object-layer database with calculated
// fields of the expression language: values and indexes the same in both
// ways of writing, in both byte orders and across reopen; the choice of the
// way; a Unique value refused before it is saved; records of another
// thread skipped and counted; refusals; a fault loop over a bulk run; what
// the reading task hands its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/FBL_Exception.h"
#include "database/FBL_FormulaTasks.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/search/FBL_Formula.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

void OnOtherThread(const std::function<void()>& work) {
    std::thread other(work);
    other.join();
}

// One base object "T": v (Long, Indexed, Nullable), u (Long, Unique,
// Nullable), s (String 20, Nullable), b (BLOB), w = v * 2 (calculated,
// Indexed, Nullable), x = v + 1 (calculated, not indexed), k = u + 1
// (calculated, Indexed). Made again the same way after a reopen.
class FormulaDataBase : public ObjectDataBase {
public:
    explicit FormulaDataBase(const std::string& name) : ObjectDataBase(name) {}

    void CreateObject(uint8_t order = fbl::kHostByteOrder) {
        Create(order);
        MakeObject();
    }
    void ReopenObject() {
        Close();
        Open();
        MakeObject();
    }
    FBL_BaseField* F(const char* name) const { return T->FindField(name); }

    // A record with v and u (nullopt: NULL) and s.
    uint32_t Add(std::optional<int32_t> v, std::optional<int32_t> u, const char* s = nullptr) {
        T->SetBlank();
        if (v) F("v")->SetValueFromText(std::to_string(*v).c_str());
        if (u) F("u")->SetValueFromText(std::to_string(*u).c_str());
        if (s) F("s")->SetValueFromText(s);
        return T->AddRecord();
    }
    // The record's value of the field as text ("NULL" for NULL).
    std::string Text(uint32_t record, const char* field) {
        EXPECT_TRUE(T->GoToRecord(record));
        FBL_BaseField* f = F(field);
        if (f->IsMethod()) f->CalculateValue(record, f->GetValuePointer());
        if (f->IsNull()) return "NULL";
        char buffer[64];
        f->GetValueAsText(buffer, sizeof buffer);
        return buffer;
    }
    std::vector<uint32_t> Records() {
        std::vector<uint32_t> ids;
        std::unique_ptr<FBL_BitSet> all(T->GetAllRecords());
        FBL_BitSetIterator it(*all);
        for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) ids.push_back(r);
        return ids;
    }
    // Every record's stored values of v, u, w and x, and what the indexes of
    // v, u, w and k answer for each value a record holds: a state two
    // databases compare by, and one that shows an index disagreeing with the
    // values.
    std::string Snapshot() {
        std::string out;
        std::map<std::string, std::map<std::string, std::set<uint32_t>>> byValue;
        for (uint32_t r : Records()) {
            out += std::to_string(r);
            for (const char* f : {"v", "u", "w", "x", "k"}) {
                const std::string t = Text(r, f);
                out += " " + t;
                if (t != "NULL" && std::strcmp(f, "x") != 0) byValue[f][t].insert(r);
            }
            out += "\n";
        }
        for (auto& [field, values] : byValue) {
            for (auto& [text, records] : values) {
                FBL_BaseField* f = F(field.c_str());
                const int32_t value = std::stoi(text);
                std::unique_ptr<FBL_BitSet> found(f->FindEqual(&value));
                std::set<uint32_t> got;
                FBL_BitSetIterator it(*found);
                for (uint32_t r = it.FirstValue(); r; r = it.NextValue()) got.insert(r);
                if (got != records) { out += "index of " + field + " disagrees at " + text + " got"; for (uint32_t g : got) out += " " + std::to_string(g); out += "\n"; }
            }
        }
        return out;
    }

    OBL_BaseObject* T = nullptr;

private:
    void MakeObject() {
        T = new OBL_BaseObject(db.get(), "T", 101);
        T->Finish();
        T->AttachField(new BF_LONG("v", fbl::kFieldIndexed | fbl::kFieldNullable));
        T->AttachField(new BF_LONG("u", fbl::kFieldUnique | fbl::kFieldNullable));
        T->AttachField(new BF_STRING("s", 20, fbl::kFieldNullable));
        T->AttachField(new BF_BLOB("b"));
        AttachCalculated(new BF_LONG("w", fbl::kFieldIndexed | fbl::kFieldNullable), "v * 2");
        AttachCalculated(new BF_LONG("x", fbl::kFieldNullable), "v + 1");
        AttachCalculated(new BF_LONG("k", fbl::kFieldIndexed), "u + 1");
        T->InitTables();
    }
    void AttachCalculated(FBL_BaseField* f, const char* formula) {
        f->SetMethod(formula, false, false);
        T->AttachField(f);
        EXPECT_TRUE(f->IsMethod()) << formula;
    }
};

// A value formula of a Long field: the new value from the record and the
// old one (nullopt: NULL).
class LongFormula : public FBL_Formula {
public:
    using Rule = std::function<std::optional<int32_t>(uint32_t record, std::optional<int32_t> old)>;
    explicit LongFormula(Rule rule, uint32_t* calls = nullptr) : mRule(std::move(rule)), mCalls(calls) {}
    bool Apply(uint32_t record, void* destination, bool* isNull) override {
        if (mCalls) ++*mCalls;
        int32_t old = 0;
        std::memcpy(&old, destination, 4);
        std::optional<int32_t> value = mRule(record, *isNull ? std::nullopt : std::optional<int32_t>(old));
        *isNull = !value;
        const int32_t stored = value ? *value : 0;
        std::memcpy(destination, &stored, 4);
        return true;
    }

private:
    Rule mRule;
    uint32_t* mCalls;
};

// The model's rule of the value tests: v + 100 for even records, NULL for
// every fifth, and 7 for a NULL v.
std::optional<int32_t> Rule(uint32_t record, std::optional<int32_t> old) {
    if (record % 5 == 0) return std::nullopt;
    if (!old) return 7;
    return record % 2 == 0 ? *old + 100 : *old;
}

// 40 records: v = r mod 9 (NULL for r mod 11 == 0), u = r.
void Fill(FormulaDataBase& t) {
    for (int32_t r = 1; r <= 40; ++r) {
        if (r % 11 == 0)
            t.Add(std::nullopt, r);
        else
            t.Add(r % 9, r);
    }
}

FBL_BitSet* SetOf(FormulaDataBase& t, const std::vector<uint32_t>& ids) {
    auto* set = new FBL_BitSet(t.T->GetOwnTable()->GetMaxRecordID());
    for (uint32_t r : ids) set->Append(r);
    return set;
}

int32_t Apply(FormulaDataBase& t, const char* field, FBL_Set* set, bool take, LongFormula::Rule rule,
              FBL_ApplyFormula::Walk walk = FBL_ApplyFormula::Walk::kChosen, uint32_t* skipped = nullptr,
              bool* bulk = nullptr) {
    auto* task = new FBL_ApplyFormula(t.F(field), new LongFormula(std::move(rule)), set, take);
    task->SetWalk(walk);
    FBL_Deleter<FBL_Task> holder(reinterpret_cast<FBL_Task**>(&task));
    const int32_t code = CodeOf([&] { task->Run(); });
    if (skipped) *skipped = task->GetSkippedCount();
    if (bulk) *bulk = task->UsedBulkMode();
    return code ? code : task->GetResult();
}

class FormulaTasks : public ::testing::TestWithParam<uint8_t> {
protected:
    EngineCaches caches;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(ByteOrders, FormulaTasks, ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark));

// Both ways give the values of the model and indexes that agree with them
// (v's own, and w's, the calculated field that reads v), for a set of every
// record and for a few; the same state after a reopen.
TEST_P(FormulaTasks, BulkAndPerRecordGiveTheSameValuesAndIndexes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> records;
    };
    std::vector<uint32_t> all, few = {2, 5, 11, 12, 33};
    for (uint32_t r = 1; r <= 40; ++r) all.push_back(r);
    const Case cases[] = {{"every record", all}, {"a few", few}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        for (auto walk : {FBL_ApplyFormula::Walk::kBulk, FBL_ApplyFormula::Walk::kPerRecord}) {
            const bool bulkWanted = walk == FBL_ApplyFormula::Walk::kBulk;
            SCOPED_TRACE(bulkWanted ? "bulk" : "per record");
            FormulaDataBase t(std::string("formula-ways-") + (bulkWanted ? "bulk" : "record"));
            t.CreateObject(GetParam());
            Fill(t);
            // The model: the old values with the rule applied to the set.
            std::map<uint32_t, std::optional<int32_t>> model;
            for (uint32_t r = 1; r <= 40; ++r)
                model[r] = r % 11 == 0 ? std::nullopt : std::optional<int32_t>(r % 9);
            for (uint32_t r : c.records) model[r] = Rule(r, model[r]);

            bool bulk = false;
            ASSERT_EQ(Apply(t, "v", SetOf(t, c.records), true, Rule, walk, nullptr, &bulk), 0);
            EXPECT_EQ(bulk, bulkWanted);
            EXPECT_TRUE(t.F("v")->HasFlag(fbl::kFieldIndexed));
            EXPECT_TRUE(t.F("w")->HasFlag(fbl::kFieldIndexed));
            ASSERT_TRUE(t.F("w")->GetIndex() && t.F("w")->GetIndex()->Exists()) << "w's index is built again";
            for (uint32_t r = 1; r <= 40; ++r) {
                const std::string want = model[r] ? std::to_string(*model[r]) : "NULL";
                ASSERT_EQ(t.Text(r, "v"), want) << r;
                ASSERT_EQ(t.Text(r, "w"), model[r] ? std::to_string(*model[r] * 2) : "NULL") << r;
            }
            const std::string now = t.Snapshot();
            EXPECT_EQ(now.find("disagrees"), std::string::npos) << now;
            if (expected.empty())
                expected = now;
            else
                EXPECT_EQ(now, expected);
            t.ReopenObject();
            EXPECT_EQ(t.Snapshot(), now) << "after reopen";
        }
    }
}

// The way is chosen by the share of the table's records and the flags: from
// 3/10 of the records an Indexed field is written in bulk; a Unique field or
// one with a Unique dependent never is, forced or not.
TEST_WITH_CACHES(FormulaTasks, ChoosesTheWayByShareAndUniqueness) {
    struct Case {
        const char* field;
        uint32_t records;
        FBL_ApplyFormula::Walk walk;
        bool bulk;
    };
    using W = FBL_ApplyFormula::Walk;
    const Case cases[] = {
        {"v", 30, W::kChosen, true},   {"v", 29, W::kChosen, false}, {"v", 100, W::kChosen, true},
        {"s", 100, W::kChosen, false},  // not indexed, no dependent
        {"u", 100, W::kChosen, false},  {"u", 100, W::kBulk, false},  {"v", 100, W::kPerRecord, false},
        {"v", 5, W::kBulk, true},
    };
    FormulaDataBase t("formula-choice");
    t.CreateObject();
    for (int32_t r = 1; r <= 100; ++r) t.Add(r, r, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.records));
        std::vector<uint32_t> ids;
        for (uint32_t r = 1; r <= c.records; ++r) ids.push_back(r);
        bool bulk = !c.bulk;
        if (std::strcmp(c.field, "s") == 0) {
            FBL_ApplyFormula task(t.F("s"), new FBL_ReplaceFormula(nullptr, 0), SetOf(t, ids), true);
            task.SetWalk(c.walk);
            task.Run();
            bulk = task.UsedBulkMode();
        } else {
            // Values that stay unique: the record id again.
            ASSERT_EQ(Apply(t, c.field, SetOf(t, ids), true,
                            [](uint32_t r, std::optional<int32_t>) { return std::optional<int32_t>(r); }, c.walk,
                            nullptr, &bulk),
                      0);
        }
        EXPECT_EQ(bulk, c.bulk);
    }
    EXPECT_EQ(t.Snapshot().find("disagrees"), std::string::npos);
}

// A value that repeats a Unique field's is refused before it is saved: the
// records before it keep their new values with their keys, the refused one
// and those after it keep their old values, and the index agrees. A bulk
// walk would have saved every value and found the duplicate only at the
// rebuild.
TEST_WITH_CACHES(FormulaTasks, UniqueValueRefusedBeforeItIsSaved) {
    FormulaDataBase t("formula-unique");
    t.CreateObject();
    for (int32_t r = 1; r <= 10; ++r) t.Add(r, r);
    std::vector<uint32_t> all;
    for (uint32_t r = 1; r <= 10; ++r) all.push_back(r);
    // 101, 102, 103, then 101 again at record 4.
    const int32_t code =
        Apply(t, "u", SetOf(t, all), true,
              [](uint32_t r, std::optional<int32_t>) { return std::optional<int32_t>(100 + ((r - 1) % 3) + 1); },
              FBL_ApplyFormula::Walk::kBulk);
    EXPECT_EQ(code, fbl::kFieldIsUnique) << "the refusal reaches the caller";
    for (uint32_t r = 1; r <= 10; ++r)
        EXPECT_EQ(t.Text(r, "u"), std::to_string(r <= 3 ? 100 + r : r)) << r;
    EXPECT_EQ(t.Snapshot().find("disagrees"), std::string::npos) << t.Snapshot();
    t.ReopenObject();
    EXPECT_EQ(t.Snapshot().find("disagrees"), std::string::npos);
    EXPECT_EQ(t.Text(4, "u"), "4");
}

// Only the records another thread holds are skipped, and counted; the
// caller's own lock does not stop the task. Both ways.
TEST_WITH_CACHES(FormulaTasks, SkipsOnlyRecordsAnotherThreadHolds) {
    for (auto walk : {FBL_ApplyFormula::Walk::kBulk, FBL_ApplyFormula::Walk::kPerRecord}) {
        FormulaDataBase t("formula-locks");
        t.CreateObject();
        for (int32_t r = 1; r <= 6; ++r) t.Add(r, r);
        OBL_ObjectTable* table = t.T->GetOwnTable();
        bool locked = false;
        OnOtherThread([&] { locked = table->LockRecord(2); });
        ASSERT_TRUE(locked);
        ASSERT_TRUE(table->LockRecord(3));
        uint32_t skipped = 99;
        ASSERT_EQ(Apply(t, "v", SetOf(t, {1, 2, 3, 4, 5, 6}), true,
                        [](uint32_t, std::optional<int32_t> old) { return std::optional<int32_t>(*old + 50); }, walk,
                        &skipped),
                  0);
        EXPECT_EQ(skipped, 1u);
        for (uint32_t r = 1; r <= 6; ++r) EXPECT_EQ(t.Text(r, "v"), std::to_string(r == 2 ? r : r + 50)) << r;
        EXPECT_EQ(t.Snapshot().find("disagrees"), std::string::npos);
        // The other thread's lock goes with the database.
        table->UnlockRecord(3);
    }
}

// What is refused, and what ends at once: the RecID field (341, nothing
// taken: the caller still owns the formula and the set); a calculated field
// (nothing written); a read-only database (refused, not every record
// skipped); an empty set (no record visited, 100 and 200 told).
TEST_WITH_CACHES(FormulaTasks, RefusalsAndEmptySets) {
    FormulaDataBase t("formula-refusals");
    t.CreateObject();
    for (int32_t r = 1; r <= 4; ++r) t.Add(r, r);

    auto* formula = new FBL_ReplaceFormula(nullptr, 0);
    auto* set = SetOf(t, {1});
    EXPECT_EQ(CodeOf([&] { FBL_ApplyFormula task(t.T->FindField("RecID"), formula, set, true); }),
              fbl::kFieldIsConstant);
    delete formula;  // still the caller's
    delete set;

    uint32_t calls = 0;
    auto* task = new FBL_ApplyFormula(
        t.F("w"), new LongFormula([](uint32_t, std::optional<int32_t>) { return 1; }, &calls), SetOf(t, {1, 2}), true);
    EXPECT_EQ(RunTask(task), 0);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(t.Text(1, "w"), "2");

    struct Told : FBL_ProgressReceiver {
        void OnProgress(uint32_t step) override { steps.push_back(step); }
        std::vector<uint32_t> steps;
    };
    auto* told = new Told;
    task = new FBL_ApplyFormula(
        t.F("v"), new LongFormula([](uint32_t, std::optional<int32_t>) { return 1; }, &calls), SetOf(t, {}), true);
    task->SetProgress(told, false);
    EXPECT_EQ(RunTask(task), 0);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(told->steps, (std::vector<uint32_t>{100, 200}));
    delete told;

    t.Close();
    t.paths.Lock(true);
    t.Open();
    ASSERT_TRUE(t.db->IsReadOnly());
    // The object as the writable reopen would make it.
    auto* object = new OBL_BaseObject(t.db.get(), "T", 101);
    object->Finish();
    object->AttachField(new BF_LONG("v", fbl::kFieldIndexed | fbl::kFieldNullable));
    object->InitTables();
    EXPECT_EQ(CodeOf([&] {
                  RunTask(new FBL_ApplyFormula(object->FindField("v"),
                                               new LongFormula([](uint32_t, std::optional<int32_t>) { return 1; }),
                                               new FBL_BitSet(4), true));
              }),
              kFBL_NoWritePermission);
    t.Close();
    t.paths.Lock(false);
}

// A fault loop over a bulk run: the n-th I/O call fails; the error reaches
// the caller, the Indexed flags are as before, and the indexes agree with
// whatever values were written, in the session and after a reopen.
TEST_WITH_CACHES(FormulaTasks, FaultLoopOverABulkRun) {
    auto prepare = [](FormulaDataBase& t) {
        t.CreateObject();
        for (int32_t r = 1; r <= 30; ++r) t.Add(r, r);
        t.ReopenObject();
    };
    auto run = [](FormulaDataBase& t) {
        std::vector<uint32_t> all;
        for (uint32_t r = 1; r <= 30; ++r) all.push_back(r);
        const int32_t code =
            Apply(t, "v", SetOf(t, all), true, [](uint32_t r, std::optional<int32_t>) {
                return std::optional<int32_t>(1000 - static_cast<int32_t>(r));
            });
        if (code) throw xFBL_Exception(code);
    };
    uint32_t calls = 0;
    {
        FormulaDataBase t("formula-faults");
        prepare(t);
        calls = CountIOCalls([&] { run(t); });
    }
    ASSERT_GT(calls, 0u);
    const uint32_t step = FaultStride(calls, 40);
    for (uint32_t n = 1; n <= calls; n += step) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        FormulaDataBase t("formula-faults");
        prepare(t);
        bool completed = false;
        const int32_t code = CodeWithFailingCall(n, &completed, [&] { run(t); });
        EXPECT_TRUE(code != 0 || completed) << "the failure must reach the caller";
        EXPECT_TRUE(t.F("v")->HasFlag(fbl::kFieldIndexed));
        EXPECT_TRUE(t.F("w")->HasFlag(fbl::kFieldIndexed));
        std::string session;
        ASSERT_EQ(CodeOf([&] { session = t.Snapshot(); }), 0) << "the session reads its values and indexes";
        EXPECT_EQ(session.find("disagrees"), std::string::npos) << session;
        std::string reopened;
        ASSERT_EQ(CodeOf([&] {
                      t.ReopenObject();
                      reopened = t.Snapshot();
                  }),
                  0);
        EXPECT_EQ(reopened, session) << "after reopen";
    }
}

namespace {

// A test formula that keeps what it was handed.
class Recorder : public FBL_ConstFormula {
public:
    Recorder() : FBL_ConstFormula(nullptr) {}
    bool Apply(uint32_t record, const void* value, bool isNull) override {
        std::string text;
        if (isNull)
            text = "NULL";
        else if (mAsText)
            text = static_cast<const char*>(value);
        else {
            int32_t v = 0;
            std::memcpy(&v, value, 4);
            text = std::to_string(v);
        }
        seen.push_back(std::to_string(record) + ":" + text);
        if (stopAfter && seen.size() == stopAfter) mTask->SetState(FBL_Task::kStopped);
        return true;
    }
    bool mAsText = false;
    size_t stopAfter = 0;
    std::vector<std::string> seen;
};

std::vector<std::string> Use(FBL_BaseField* field, FBL_Set* set, bool take, bool asText, bool content = false,
                             size_t stopAfter = 0, std::vector<uint32_t>* steps = nullptr) {
    auto* recorder = new Recorder;
    recorder->mAsText = asText;
    recorder->stopAfter = stopAfter;
    FBL_UseFormula task(field, recorder, set, take, nullptr, content);
    struct Told : FBL_ProgressReceiver {
        void OnProgress(uint32_t step) override { steps.push_back(step); }
        std::vector<uint32_t> steps;
    } told;
    task.SetProgress(&told, false);
    task.Run();
    if (steps) *steps = told.steps;
    return recorder->seen;
}

} // namespace

// The reading task hands every record of the set in record order, whatever
// the kind of set and who owns it: stored values, NULLs, calculated values,
// Strings as text, a BLOB's bytes (an empty BLOB not at all) or its stored
// reference; the field's current value stays the caller's; a stop ends it.
TEST_WITH_CACHES(FormulaTasks, UseFormulaHandsEveryRecordOfTheSet) {
    FormulaDataBase t("formula-use");
    t.CreateObject();
    t.Add(5, 1, "five");
    t.Add(std::nullopt, 2, nullptr);
    t.Add(7, 3, "seven");
    t.T->GoToRecord(3);
    static_cast<BF_BLOB*>(t.F("b"))->WriteData("blob", 4, 0);
    t.T->UpdateRecord();
    t.T->GoToRecord(1);

    const std::vector<std::string> values = {"1:5", "2:NULL", "3:7"};
    auto array = [] {
        auto* a = new FBL_ArraySet();
        for (uint32_t r : {3u, 1u, 2u}) a->AppendItems(&r, 1);
        return a;
    };
    EXPECT_EQ(Use(t.F("v"), array(), true, false), values) << "an array taken is sorted";
    {
        std::unique_ptr<FBL_ArraySet> lent(array());
        EXPECT_EQ(Use(t.F("v"), lent.get(), false, false), values) << "an array lent";
        EXPECT_EQ(lent->GetCount(), 3u);
    }
    {
        std::unique_ptr<FBL_BitSet> lent(SetOf(t, {1, 2, 3}));
        EXPECT_EQ(Use(t.F("v"), lent.get(), false, false), values) << "a bit set lent";
    }
    EXPECT_EQ(Use(t.F("w"), SetOf(t, {1, 2, 3}), true, false), (std::vector<std::string>{"1:10", "2:NULL", "3:14"}));
    EXPECT_EQ(Use(t.F("s"), SetOf(t, {1, 2, 3}), true, true),
              (std::vector<std::string>{"1:five", "2:NULL", "3:seven"}));
    EXPECT_EQ(Use(t.F("b"), SetOf(t, {1, 2, 3}), true, true, true), (std::vector<std::string>{"3:blob"}))
        << "empty BLOBs are not handed";
    std::vector<std::string> references = Use(t.F("b"), SetOf(t, {1, 2, 3}), true, false, false);
    ASSERT_EQ(references.size(), 3u);
    EXPECT_EQ(references[0], "1:0");
    EXPECT_NE(references[2], "3:0") << "a stored BLOB's reference";

    EXPECT_EQ(t.F("v")->GetCurrentRecord(), 1u);
    EXPECT_EQ(t.Text(1, "v"), "5");

    std::vector<uint32_t> steps;
    EXPECT_EQ(Use(t.F("v"), SetOf(t, {1, 2, 3}), true, false, false, 2, &steps).size(), 2u);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 200u), 0) << "a stopped task does not report its end";
    Use(t.F("v"), SetOf(t, {1, 2, 3}), true, false, false, 0, &steps);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[steps.size() - 2], 100u);
    EXPECT_EQ(steps.back(), 200u);
}
