// The VarChar field in stop mode: values saved through the field over page
// splits and a merge, and a new maximum length, run with nothing persisting
// after their n-th write, and the reopened field must read the old or the
// new values, each record whole, and diagnose sound; never an open that
// raises, never a value that went empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fields/types/BF_VarChar.h"
#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/FieldTestSupport.h"

using namespace fbl_test;

namespace {

constexpr uint32_t kTableID = 11;

std::string Text(FBL_BaseField* f) { return reinterpret_cast<const char*>(f->GetValuePointer()); }

struct FieldChange {
    const char* name;
    uint16_t maxLength;
    std::function<std::string(uint32_t)> before;  // record -> value
    uint32_t records;
    // The change, on the opened table and field.
    std::function<void(TestTable&, BF_VarChar*)> change;
};

StopCase StopCaseOf(const FieldChange& c, const ByteOrderCase& order) {
    const std::string name = std::string("stop-vcfield-") + order.name;
    const std::string scratch = name + "-scratch";
    auto withField = [=](uint16_t maxLength, const std::function<void(TestTable&, BF_VarChar*)>& work) {
        EngineCaches caches;
        TestDataBase db(scratch, order.order);
        OpenExisting(db, name);
        TestObject object(kTableID, 50, &db);
        TestTable table(&db, kTableID, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", maxLength), &object);
        work(table, f);
        f->CloseStorageFiles();
        table.GetRecordFile()->Flush();
        table.GetRecordFile()->Close();
    };
    auto prepare = [=] {
        for (const char* suffix : kTestDataBaseSuffixes) std::remove(PathIn(name + suffix).c_str());
        EngineCaches caches;
        TestDataBase db(name, order.order);
        TestObject object(kTableID, 50, &db);
        TestTable table(&db, kTableID, fbl::kUserTable);
        table.Open();
        auto* f = table.Add(new BF_VarChar("v", c.maxLength), &object);
        for (uint32_t r = 1; r <= c.records; ++r) {
            f->SetString(c.before(r).c_str());
            table.AddRecord();
        }
        f->Flush();
        f->CloseStorageFiles();
        table.GetRecordFile()->Flush();
        table.GetRecordFile()->Close();
    };
    auto operation = [=] {
        withField(c.maxLength, [&](TestTable& table, BF_VarChar* f) {
            c.change(table, f);
            f->Flush();
        });
    };
    // The table's record count, every value as the field of the first
    // maximum length reads it, the diagnosis; the open's error when it
    // raises.
    auto state = [=] {
        StoredState s;
        try {
            withField(c.maxLength, [&](TestTable& table, BF_VarChar* f) {
                const uint32_t count = table.GetMaxRecordID();
                s.facts.push_back(count);
                for (uint32_t r = 1; r <= count; ++r) {
                    table.GoToRecord(r);
                    s.facts.push_back(std::hash<std::string>()(Text(f)));
                }
                FBL_String report;
                s.facts.push_back(f->DiagnoseRecordCount(&report, true) ? 1 : 0);
            });
        } catch (const xFBL_Exception& e) {
            s.openCode = e.GetCode();
            s.facts.clear();
        }
        return s;
    };
    return StopCase{c.name, prepare, operation, state,
                    [](const StoredState& now, const StoredState& before, const StoredState& after) {
                        // Record-wise: every record holds its old or its new
                        // value, and the field is sound.
                        if (now.openCode != 0 || now.facts.size() < 2 || now.facts.back() != 1) return false;
                        const uint64_t count = now.facts[0];
                        if (now.facts.size() != count + 2) return false;
                        for (uint64_t r = 1; r <= count; ++r) {
                            const bool old = r <= before.facts[0] && now.facts[r] == before.facts[r];
                            const bool renewed = r <= after.facts[0] && now.facts[r] == after.facts[r];
                            if (!old && !renewed) return false;
                        }
                        return count >= std::min(before.facts[0], after.facts[0]) &&
                               count <= std::max(before.facts[0], after.facts[0]);
                    },
                    false};
}

std::string Short(uint32_t r) { return std::to_string(r * 7919) + std::string(r % 23, 'k'); }

const std::vector<FieldChange>& FieldChanges() {
    static const std::vector<FieldChange> changes = {
        {"values saved over a split and a merge", 120, Short, 150,
         [](TestTable& table, BF_VarChar* f) {
             for (uint32_t r : {3u, 40u, 41u, 42u, 90u}) {
                 table.GoToRecord(r);
                 f->SetString(std::string(118, static_cast<char>('a' + r % 26)).c_str());
                 f->SaveRecord(r);
             }
             for (uint32_t r = 100; r <= 150; ++r) {
                 table.GoToRecord(r);
                 f->SetString("");
                 f->SaveRecord(r);
             }
         }},
        // New files swapped in by renames; a field of the first maximum
        // length reads the cut values as they are.
        {"a shorter maximum length", 120, Short, 150,
         [](TestTable&, BF_VarChar* f) { f->SetMaxLength(5, false); }},
    };
    return changes;
}

} // namespace

TEST(BF_VarCharStopLoop, ChangesThroughTheFieldCutOffAtEveryWriteReopenOldOrNew) {
    for (const ByteOrderCase& order : kBothByteOrders) {
        SCOPED_TRACE(order.name);
        for (const FieldChange& c : FieldChanges()) RunStopLoop(StopCaseOf(c, order));
    }
}
