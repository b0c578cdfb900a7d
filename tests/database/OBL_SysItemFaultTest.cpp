// The catalogue's item changes under the fault loops: the n-th I/O call
// failing (the error reaches the caller, a reopen finds the old rows or the
// new ones) and nothing persisting after the n-th write (a reopen opens, and
// each row is as it was or as the change made it, with no row under a
// parent that is gone).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/FBL_IndexedTable.h"
#include "tests/database/OBL_DataBaseSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

constexpr int32_t kObjectKind = -9;  // procedures: the schema load leaves them alone

struct Row {
    uint32_t parent;
    int32_t kind;
    std::string value;
    std::string text;
    bool operator==(const Row&) const = default;
};

using Rows = std::map<uint32_t, Row>;

Rows ReadRows(OBL_SysItem* c) {
    Rows rows;
    FBL_IndexedTable* table = c->GetOwnTable();
    for (bool live = table->FirstRecord(); live; live = table->NextRecord()) {
        uint32_t id = table->GetCurrentRecord();
        rows[id] = {c->GetItemParent(id), c->GetItemKind(id), c->GetValue(id).c_str(), c->GetTextValue(id).c_str()};
    }
    return rows;
}

uint64_t HashOf(const Row& r);

// The rows of the database at the paths, read from a copy (so that what the
// open repairs leaves the case's files alone); the facts are one number per
// row, the open's code otherwise.
StoredState CatalogueState(const DataBasePaths& original) {
    ObjectDataBase copy("items-fault-copy");
    copy.paths.RemoveAll();
    std::vector<std::string> from = original.All(), to = copy.paths.All();
    for (size_t i = 0; i < from.size(); ++i)
        if (FileExists(from[i])) PutDiskBytes(to[i], DiskBytes(from[i]));
    StoredState s;
    Rows rows;
    s.openCode = CodeOf([&] {
        copy.Open();
        rows = ReadRows(copy.Items());
        copy.Close();
    });
    if (s.openCode != 0) return s;
    for (const auto& [id, r] : rows) {
        s.facts.push_back(id);
        s.facts.push_back(HashOf(r));
    }
    return s;
}

struct Change {
    const char* name;
    std::function<void(OBL_SysItem*, uint32_t own)> apply;
    // Several rows change: without transactions a cut-off change may keep
    // some of them old, so each row is judged on its own.
    bool severalRows = false;
};

uint64_t HashOf(const Row& r) {
    return std::hash<std::string>()(std::to_string(r.parent) + "/" + std::to_string(r.kind) + "/" + r.value + "/" +
                                    r.text);
}

// Every row of the state is as it was before or as the change left it, and
// none stands under a parent that is gone.
bool RowsOldOrNew(const StoredState& now, const Rows& before, const Rows& after) {
    if (now.openCode != 0) return false;
    std::map<uint32_t, uint64_t> rows;
    for (size_t i = 0; i + 1 < now.facts.size(); i += 2) rows[static_cast<uint32_t>(now.facts[i])] = now.facts[i + 1];
    for (const auto& [id, hash] : rows) {
        auto b = before.find(id);
        auto a = after.find(id);
        bool old = b != before.end() && HashOf(b->second) == hash;
        bool fresh = a != after.end() && HashOf(a->second) == hash;
        if (!old && !fresh) return false;
        const Row& r = old ? b->second : a->second;
        if (r.parent != 0 && !rows.count(r.parent)) return false;
    }
    // A row that neither version deletes is there.
    for (const auto& [id, r] : before)
        if (after.count(id) && !rows.count(id)) return false;
    return true;
}

// Items of two objects: a, with a field f under it (Name, a long text), and b.
void MakeItems(ObjectDataBase& t) {
    t.Create(fbl::kLittleEndianMark);
    OBL_SysItem* c = t.Items();
    uint32_t a = c->AddItem(t.Own(), kObjectKind);
    uint32_t b = c->AddItem(t.Own(), kObjectKind);
    c->SetValue(a, -900, "alpha");
    c->SetValue(b, -900, "beta");
    uint32_t f = c->AddItem(a, fbl::kCatalogueField);
    c->SetValue(f, -301, "field");
    c->SetTextValue(f, -325, std::string(700, 't').c_str());
    t.Close();
}

uint32_t Nth(OBL_SysItem* c, uint32_t own, uint32_t n) { return c->FindItems(own, kObjectKind).at(n); }

const Change kChanges[] = {
    {"a changed value", [](OBL_SysItem* c, uint32_t own) { c->SetValue(Nth(c, own, 0), -900, "gamma-delta"); }},
    {"a new value", [](OBL_SysItem* c, uint32_t own) { c->SetValue(Nth(c, own, 1), -901, "new"); }},
    {"a long text",
     [](OBL_SysItem* c, uint32_t own) { c->SetTextValue(Nth(c, own, 1), -901, std::string(1500, 'x').c_str()); }},
    {"an object with its subtree deleted",
     [](OBL_SysItem* c, uint32_t own) { c->DeleteRecordByID(Nth(c, own, 0)); }, true},
};

} // namespace

TEST_WITH_CACHES(OBL_SysItemFaults, AFailingCallReachesTheCallerAndKeepsOldOrNewRows) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        ObjectDataBase t("items-fault");
        FaultCase c;
        c.name = change.name;
        c.prepare = [&] { MakeItems(t); };
        c.operation = [&] {
            ObjectDataBase run("items-fault");
            run.Open();
            change.apply(run.Items(), run.Own());
            run.Close();
        };
        c.state = [&] { return CatalogueState(t.paths); };
        if (!change.severalRows) {
            RunFaultLoop(c);
            continue;
        }
        Rows before, after;
        MakeItems(t);
        t.Open();
        before = ReadRows(t.Items());
        change.apply(t.Items(), t.Own());
        after = ReadRows(t.Items());
        t.Close();
        c.prepare();
        const uint32_t calls = CountIOCalls(c.operation);
        const uint32_t step = FaultStride(calls, kMaxFaultRuns);
        for (uint32_t n = 1; n <= calls; n = (n < calls && n + step > calls) ? calls : n + step) {
            SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
            c.prepare();
            EXPECT_EQ(CodeWhenCallFails(n, -36, c.operation), -36);
            EXPECT_TRUE(RowsOldOrNew(c.state(), before, after));
            if (n == calls) break;
        }
    }
}

// Cut off at any write, a reopen opens and finds every row old or new, and
// no row under a parent that is gone.
TEST_WITH_CACHES(OBL_SysItemFaults, ACrashLeavesRowsOldOrNewAndNoOrphans) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        ObjectDataBase t("items-stop");
        Rows before, after;
        MakeItems(t);
        t.Open();
        before = ReadRows(t.Items());
        change.apply(t.Items(), t.Own());
        after = ReadRows(t.Items());
        t.Close();
        StopCase c;
        c.name = change.name;
        c.prepare = [&] { MakeItems(t); };
        c.operation = [&] {
            ObjectDataBase run("items-stop");
            run.Open();
            change.apply(run.Items(), run.Own());
            run.Close();
        };
        c.state = [&] { return CatalogueState(t.paths); };
        c.acceptable = [&](const StoredState& now, const StoredState&, const StoredState&) {
            return RowsOldOrNew(now, before, after);
        };
        RunStopLoop(c);
    }
}
