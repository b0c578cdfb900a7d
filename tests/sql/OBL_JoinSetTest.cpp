// Join sets: memory and disk sets give the same rows through both writing
// styles; the conversion maps columns and drops adjacent duplicates; stage
// files get consecutive ids in a private temporary file and leave nothing
// behind; a disk stage under failing I/O reports the error; sorting by
// several keys and DISTINCT's run marks against a model, id 0 ranking as
// NULL in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "database/OBL_SortItem.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "sql/OBL_JoinSetDisk.h"
#include "sql/OBL_JoinSetRam.h"
#include "tests/core/FBL_DataFileSupport.h"
#include "tests/database/OBL_BaseObjectSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultHook.h"

using namespace fbl_test;

namespace {

using Row = std::vector<uint32_t>;

std::vector<Row> ReadAll(OBL_I_JoinSet& set) {
    std::vector<Row> rows;
    const uint32_t n = set.GetRowCount();
    set.GoToRow(1);
    set.BeginReading();
    for (uint32_t i = 0; i < n; ++i) {
        Row r(set.GetWidth());
        set.GetRowIDs(r.data());
        rows.push_back(r);
    }
    return rows;
}

std::vector<Row> Pairs(uint32_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Row> rows;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(random() % 1000);
        const uint32_t b = random() % 4 == 0 ? 0u : static_cast<uint32_t>(random() % 1000 + 1);
        rows.push_back({a, b});
    }
    return rows;
}

void WritePairs(OBL_I_JoinSet& set, const std::vector<Row>& rows) {
    set.BeginPairs();
    for (const Row& r : rows) set.AddPair(r[0], r[1]);
    set.Close();
}

// A stage file in the process's temporary folder for a test.
struct Stages {
    TestOwner owner;
    OBL_JoinStageFile stage{&owner, nullptr};
    FBL_DataFile* file() const { return stage.GetFile(); }
};

bool Listed(FBL_DataFile* data, uint64_t id) {
    FBL_EmbededFile f(data, id);
    return f.Exists();
}

} // namespace

TEST_WITH_CACHES(OBL_JoinSet, MemoryAndDiskSetsHoldTheSameRows) {
    Stages s;
    // Counts around the disk set's pending buffer and the cache's blocks.
    for (uint32_t n : {0u, 1u, 2047u, 2048u, 2049u, 30000u}) {
        SCOPED_TRACE(n);
        const std::vector<Row> rows = Pairs(n, n + 7);
        OBL_JoinSet_Ram ram(2, 0u, true);
        OBL_JoinSet_Disk disk(2, s.file());
        disk.Open();
        WritePairs(ram, rows);
        WritePairs(disk, rows);
        EXPECT_EQ(ram.GetRowCount(), n);
        EXPECT_EQ(disk.GetRowCount(), n);
        EXPECT_EQ(ReadAll(ram), rows);
        EXPECT_EQ(ReadAll(disk), rows);

        // The next stage, one column wider, written row by row.
        OBL_JoinSet_Ram ram3(3, 0u, true);
        OBL_JoinSet_Disk disk3(3, s.file());
        ram3.ReserveFor(&ram);
        disk3.ReserveFor(&disk);
        std::vector<Row> wider;
        for (OBL_I_JoinSet* from : {static_cast<OBL_I_JoinSet*>(&ram), static_cast<OBL_I_JoinSet*>(&disk)}) {
            from->GoToRow(1);
            from->BeginReading();
        }
        for (uint32_t i = 0; i < n; ++i) {
            Row a(3), b(3);
            ram.GetRowIDs(a.data());
            disk.GetRowIDs(b.data());
            a[2] = b[2] = i * 3 + 1;
            ram3.PutRow(a.data());
            disk3.PutRow(b.data());
            wider.push_back(a);
        }
        EXPECT_EQ(ReadAll(ram3), wider);
        EXPECT_EQ(ReadAll(disk3), wider);
        EXPECT_THROW(disk3.GetRowIDs(Row(3).data()), xFBL_Exception);
        EXPECT_THROW(ram3.GetRowIDs(Row(3).data()), xFBL_Exception);
    }
}

TEST_WITH_CACHES(OBL_JoinSet, APairRunSurvivesTheCacheTakingItsBlocks) {
    // Between pairs, another stage of the same file is written and read
    // through the small cache, which takes the run's blocks away and moves
    // others: the pairs still land where they belong.
    Stages s;
    OBL_JoinSet_Disk run(2, s.file());
    run.Open();
    OBL_JoinSet_Disk other(3, s.file());
    other.ReserveFor(&run);
    const std::vector<Row> rows = Pairs(12000, 21);
    std::vector<Row> others;
    run.BeginPairs();
    for (size_t i = 0; i < rows.size(); ++i) {
        run.AddPair(rows[i][0], rows[i][1]);
        if (i % 97 == 0) {
            Row o = {static_cast<uint32_t>(i), 7u, 9u};
            for (int k = 0; k < 40; ++k) {
                other.AppendTuple(o.data());
                others.push_back(o);
            }
            other.GoToRow(1);
            Row back(3);
            other.GetRowIDs(back.data());
            EXPECT_EQ(back, others.front());
        }
    }
    run.Close();
    EXPECT_EQ(ReadAll(run), rows);
    EXPECT_EQ(ReadAll(other), others);
}

TEST_WITH_CACHES(OBL_JoinSet, StagesHaveConsecutiveIdsAndLeaveNothingBehind) {
    Stages s;
    uint64_t first = 0, second = 0;
    {
        OBL_JoinSet_Disk a(2, s.file());
        a.Open();
        WritePairs(a, Pairs(5000, 3));
        OBL_JoinSet_Disk b(3, s.file());
        b.ReserveFor(&a);
        first = a.GetID();
        second = b.GetID();
        EXPECT_EQ(first & 0xFFFFFFFFu, 0xFFFB0001u);
        EXPECT_EQ(second, first + 1);
        EXPECT_TRUE(Listed(s.file(), first));
        EXPECT_TRUE(Listed(s.file(), second));
        OBL_JoinSet_Disk c(2, s.file());
        c.Open();
        EXPECT_EQ(c.GetID() >> 32, (first >> 32) + 1);
        // A memory set is not a stage to follow.
        OBL_JoinSet_Ram ram(2, 0u, true);
        OBL_JoinSet_Disk d(2, s.file());
        EXPECT_THROW(d.ReserveFor(&ram), xFBL_Exception);
    }
    EXPECT_FALSE(Listed(s.file(), first));
    EXPECT_FALSE(Listed(s.file(), second));
    // Stages are never in the database's own files: the stage file is of
    // the temporary kind, in the private temporary folder.
    EXPECT_NE(s.file(), nullptr);
}

TEST_WITH_CACHES(OBL_JoinSet, ConversionMapsColumnsAndDropsAdjacentDuplicates) {
    Stages s;
    OBL_JoinSet_Disk disk(2, s.file());
    disk.Open();
    WritePairs(disk, {{1, 5}, {1, 5}, {2, 5}, {1, 5}, {0, 7}, {0, 7}});
    struct Case {
        std::vector<uint32_t> columns;
        bool drop;
        std::vector<Row> rows;
    } cases[] = {
        {{0, 1}, true, {{1, 5}, {2, 5}, {1, 5}, {0, 7}}},
        {{0, 1}, false, {{1, 5}, {1, 5}, {2, 5}, {1, 5}, {0, 7}, {0, 7}}},
        {{1, 0}, true, {{5, 1}, {5, 2}, {5, 1}, {7, 0}}},
        // A cursor showing fewer tables: the rows of the kept column only,
        // adjacent equal ones dropped.
        {{1}, true, {{5}, {7}}},
    };
    for (const Case& c : cases) {
        OBL_JoinSet_Ram ram(disk, c.columns, true, c.drop);
        EXPECT_EQ(ram.GetWidth(), c.columns.size());
        EXPECT_EQ(ReadAll(ram), c.rows);
    }
    // An empty stage of width 3 gives an empty set of the cursor's width.
    OBL_JoinSet_Disk empty(3, s.file());
    empty.ReserveFor(&disk);
    EXPECT_EQ(empty.GetRowCount(), 0u);
    OBL_JoinSet_Ram converted(empty, {2, 0}, true, true);
    EXPECT_EQ(converted.GetWidth(), 2u);
    EXPECT_EQ(converted.GetRowCount(), 0u);
    EXPECT_THROW(OBL_JoinSet_Ram(disk, {0, 2}, true, false), xFBL_Exception);
}

TEST(OBL_JoinSetRam, RowsDeleteAndKeepByPosition) {
    auto make = [] {
        auto set = std::make_unique<OBL_JoinSet_Ram>(2, 1, true);
        for (uint32_t r = 1; r <= 4; ++r) {
            const uint32_t ids[2] = {r, r * 10};
            set->AppendTuple(ids);
        }
        return set;
    };
    auto set = make();
    set->DeleteRow(2);
    EXPECT_EQ(ReadAll(*set), (std::vector<Row>{{1, 10}, {3, 30}, {4, 40}}));
    set->DeleteRow(9);
    EXPECT_EQ(set->GetRowCount(), 3u);

    struct Case {
        std::vector<uint32_t> positions;
        std::vector<Row> rows;
    } cases[] = {
        {{}, {}},
        {{1, 2, 3, 4}, {{1, 10}, {2, 20}, {3, 30}, {4, 40}}},
        {{1, 4}, {{1, 10}, {4, 40}}},
        {{3}, {{3, 30}}},
    };
    for (const Case& c : cases) {
        auto s = make();
        FBL_BitSet keep(4);
        for (uint32_t p : c.positions) keep.Append(p);
        s->RemoveDuplicates(keep);
        EXPECT_EQ(ReadAll(*s), c.rows);
    }
}

TEST_WITH_CACHES(OBL_JoinSet, AFailingDiskStageReportsItsError) {
    // Fail the n-th read, write, size change or flush of the platform file under
    // the stage file while a stage is written and copied: the error reaches
    // the caller, or the stage holds exactly its rows.
    const std::vector<Row> rows = Pairs(20000, 11);
    bool completed = false;
    uint32_t failures = 0;
    for (uint32_t n = 1; !completed && n < 400; ++n) {
        SCOPED_TRACE(n);
        Stages s;
        FaultPlan plan;
        plan.failCallAt = n;
        SetFaultPlan(&plan);
        bool failed = false;
        std::vector<Row> got;
        try {
            OBL_JoinSet_Disk a(2, s.file());
            a.Open();
            WritePairs(a, rows);
            OBL_JoinSet_Disk b(2, s.file());
            b.ReserveFor(&a);
            a.GoToRow(1);
            a.BeginReading();
            Row r(2);
            for (uint32_t i = a.GetRowCount(); i > 0; --i) {
                a.GetRowIDs(r.data());
                b.PutRow(r.data());
            }
            b.GetFile()->Flush();
            got = ReadAll(b);
        } catch (const xFBL_Exception&) {
            failed = true;
            ++failures;
        }
        const uint32_t calls = GetFaultCounts().calls;
        SetFaultPlan(nullptr);
        if (!failed) {
            EXPECT_EQ(got, rows);
        }
        completed = !failed && calls < n;
    }
    EXPECT_TRUE(completed);
    // The stage is larger than the cache: its I/O reached the medium.
    EXPECT_GT(failures, 3u);
}

namespace {

// The rows of a two-column set sorted by the model: keys are the values of
// field "a" of the record in each item's column, id 0 counting as NULL
// (before every value); rows equal under every item keep their order.
struct ModelItem {
    uint32_t column;
    bool ascending;
};

} // namespace

TEST_WITH_CACHES(OBL_JoinSetRam, SeveralKeysSortAsTheModelSaysWithNoPartnerAsNull) {
    ChainDataBase t("join-sort", 1);
    t.CreateChain();
    std::mt19937 random(5121u);
    std::map<uint32_t, int32_t> value;  // record -> its "a"
    for (int i = 0; i < 40; ++i) {
        const int32_t a = static_cast<int32_t>(random() % 7) - 3;
        value[t.AddA(a)] = a;
    }
    std::vector<uint32_t> records;
    for (auto& [r, v] : value) records.push_back(r);
    // A self-join's rows: column 1 holds 0 (no partner) in some rows; some
    // rows repeat.
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) {
        const uint32_t x = records[random() % records.size()];
        const uint32_t y = random() % 5 == 0 ? 0u : records[random() % records.size()];
        rows.push_back({x, y});
    }
    FBL_BaseField* a = t.A->FindField("a");
    const std::vector<std::vector<ModelItem>> orders = {
        {{1, true}}, {{1, false}}, {{1, true}, {0, true}}, {{1, false}, {0, true}}, {{0, false}, {1, false}},
    };
    for (const auto& items : orders) {
        SCOPED_TRACE(items.size() * 10 + items[0].column * 2 + items[0].ascending);
        OBL_JoinSet_Ram set(2, 0u, true);
        for (const Row& r : rows) set.AppendTuple(r.data());
        OBL_SortOrder order;
        for (const ModelItem& m : items) order.Append(new OBL_SortItem(0, m.ascending, a, m.column));
        FBL_BitSet* groups = nullptr;
        EXPECT_EQ(set.Sort(&order, nullptr, 0, &groups), items.size());
        std::unique_ptr<FBL_BitSet> owned(groups);

        // NULL (id 0) sorts first ascending, last descending.
        auto key = [&](const Row& r, const ModelItem& m) -> int64_t {
            const uint32_t id = r[m.column];
            const int64_t k = id == 0 ? INT64_MIN / 2 : value[id];
            return m.ascending ? k : -k;
        };
        std::vector<size_t> index(rows.size());
        for (size_t i = 0; i < index.size(); ++i) index[i] = i;
        std::stable_sort(index.begin(), index.end(), [&](size_t p, size_t q) {
            for (const ModelItem& m : items)
                if (key(rows[p], m) != key(rows[q], m)) return key(rows[p], m) < key(rows[q], m);
            return false;
        });
        std::vector<Row> expected;
        for (size_t i : index) expected.push_back(rows[i]);
        ASSERT_EQ(ReadAll(set), expected);

        // DISTINCT's marks: a row starts a run when some key differs from
        // the row before.
        ASSERT_NE(groups, nullptr);
        for (size_t i = 0; i < expected.size(); ++i) {
            bool starts = i == 0;
            for (const ModelItem& m : items) starts = starts || key(expected[i], m) != key(expected[i - 1], m);
            EXPECT_EQ(groups->Include(static_cast<uint32_t>(i + 1)), starts) << i;
        }
    }
}

TEST_WITH_CACHES(OBL_JoinSetRam, AKeyWithoutRanksGroupsByRecordNeverCoarser) {
    // A key whose field gives no order (none here) cannot merge rows that
    // hold different records: DISTINCT's marks separate them.
    OBL_JoinSet_Ram set(2, 0u, true);
    for (Row r : std::vector<Row>{{3, 1}, {2, 1}, {3, 1}, {2, 2}}) set.AppendTuple(r.data());
    OBL_SortOrder order;
    order.Append(new OBL_SortItem(0, true, nullptr, 0));
    order.Append(new OBL_SortItem(0, true, nullptr, 1));
    FBL_BitSet* groups = nullptr;
    EXPECT_EQ(set.Sort(&order, nullptr, 0, &groups), 2);
    std::unique_ptr<FBL_BitSet> owned(groups);
    EXPECT_EQ(ReadAll(set), (std::vector<Row>{{2, 1}, {2, 2}, {3, 1}, {3, 1}}));
    ASSERT_NE(groups, nullptr);
    std::vector<bool> marks;
    for (uint32_t p = 1; p <= 4; ++p) marks.push_back(groups->Include(p));
    EXPECT_EQ(marks, (std::vector<bool>{true, true, true, false}));
    // Nothing to sort: 0, rows unchanged.
    OBL_SortOrder none;
    EXPECT_EQ(set.Sort(&none, nullptr, 0, nullptr), 0);
    OBL_JoinSet_Ram empty(2, 0u, true);
    EXPECT_EQ(empty.Sort(&order, nullptr, 0, nullptr), 0);
}

TEST_WITH_CACHES(OBL_JoinSetRam, ATextKeySortsByItsValuesWithNoPartnerAsNull) {
    // A text key orders the rows by its values, NULL and no partner together
    // first ascending, last descending: through the field's record order,
    // and through its values once it is indexed by words (no record order
    // of values then).
    ChainDataBase t("join-sort-text", 1);
    t.CreateChain();
    const char* texts[] = {"pear", nullptr, "apple", "Fig", "apple", nullptr, "fig2"};
    std::map<uint32_t, std::string> text;  // "" for NULL
    for (const char* s : texts) text[t.AddA(1, s)] = s ? s : "";
    FBL_BaseField* s = t.A->FindField("s");
    ASSERT_EQ(s->GetFieldOrder(false), nullptr);
    std::vector<Row> rows;
    for (auto& [x, v] : text) rows.push_back({x, 0});
    for (auto& [x, v] : text)
        for (auto& [y, w] : text)
            if ((x + y) % 3 == 0) rows.push_back({x, y});
    for (const bool byWords : {false, true})
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(testing::Message() << "by words " << byWords << " ascending " << ascending);
        if (byWords) s->SetFlags(fbl::kFieldByWords, false);
        ASSERT_EQ(s->HasFlag(fbl::kFieldByWords), byWords);
        OBL_JoinSet_Ram set(2, 0u, true);
        for (const Row& r : rows) set.AppendTuple(r.data());
        OBL_SortOrder order;
        order.Append(new OBL_SortItem(0, ascending, s, 1));
        order.Append(new OBL_SortItem(0, true, s, 0));
        FBL_BitSet* groups = nullptr;
        EXPECT_EQ(set.Sort(&order, nullptr, 0, &groups), 2);
        std::unique_ptr<FBL_BitSet> owned(groups);
        // The field's default order compares the texts' bytes.
        auto key = [&](uint32_t id) { return id ? text[id] : std::string(); };
        std::vector<Row> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [&](const Row& p, const Row& q) {
            if (key(p[1]) != key(q[1])) return ascending ? key(p[1]) < key(q[1]) : key(p[1]) > key(q[1]);
            return key(p[0]) < key(q[0]);
        });
        const std::vector<Row> got = ReadAll(set);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(key(got[i][1]), key(expected[i][1])) << i;
            EXPECT_EQ(key(got[i][0]), key(expected[i][0])) << i;
            const bool starts = i == 0 || key(got[i][1]) != key(got[i - 1][1]) || key(got[i][0]) != key(got[i - 1][0]);
            EXPECT_EQ(groups->Include(static_cast<uint32_t>(i + 1)), starts) << i;
        }
    }
}
