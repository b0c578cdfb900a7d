// The BLOB field when the process dies: an update of a record's value, and
// the deletion of a record with a value, with nothing persisting after the
// n-th write, as when the process ends there. The reopen must find the old
// value or the new one, every other value as it was, and sound chains.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FBL_Cache.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

class BLOBStops : public ::testing::TestWithParam<BLOBCase> {};

// The database's flush: both caches in the order they hold their blocks
// (most recently used first), then the data files.
void FlushAsTheDataBaseDoes(BLOBTable& t) {
    GetSmallEngineCache()->FlushAll();
    GetMainEngineCache()->FlushAll();
    t.db.Flush();
}

// Runs the stop-mode loop over change, applied to a table of two records
// (old values a and b) that is flushed and closed before.
void RunBLOBStopLoop(const std::string& name, const BLOBCase& c, const std::function<void(BLOBTable&)>& change) {
    const std::vector<uint8_t> a = ValueBytes(40000, 3, c.compressed);
    const std::vector<uint8_t> b = ValueBytes(3000, 4);
    std::unique_ptr<BLOBTable> t;
    StopCase s;
    s.name = name.c_str();
    s.prepare = [&] {
        t.reset();
        t = std::make_unique<BLOBTable>(name, c);
        t->Add(&a);
        t->Add(&b);
        FlushAsTheDataBaseDoes(*t);
        t->Reopen();
    };
    // The change, its flush, and every file object closed: what the change
    // writes after the stop point is lost with the process.
    s.operation = [&] {
        change(*t);
        FlushAsTheDataBaseDoes(*t);
        t->table.reset();
        t->field = nullptr;
        for (OpenDataFile* f : {&t->db.description, &t->db.data, &t->db.temp}) f->file->Close();
    };
    s.state = [&] {
        StoredState state;
        t->table.reset();
        t->field = nullptr;
        try {
            t->db.Reopen();
            t->Attach();
            for (uint32_t r : {1u, 2u}) state.files[r] = t->Read(r);
            const std::string report = t->Diagnosis();
            bool damaged = report.find("has the following problems") != std::string::npos ||
                           report.find("Problem in the chain of deleted blocks") != std::string::npos;
            state.facts.push_back(damaged ? 1 : 0);
        } catch (const xFBL_Exception& e) {
            state.openCode = e.GetCode();
        }
        return state;
    };
    RunStopLoop(s);
    t.reset();
}

TEST_P(BLOBStops, AnUpdateLeavesTheOldOrTheNewValue) {
    const BLOBCase& c = GetParam();
    const std::vector<uint8_t> fresh = ValueBytes(60000, 5, c.compressed);
    RunBLOBStopLoop(std::string("bstop-update-") + c.name, c, [&](BLOBTable& t) {
        t.table->GoToRecord(1);
        t.field->WriteData(fresh.data(), static_cast<uint32_t>(fresh.size()), 0);
        t.table->UpdateRecord(false);
    });
}

// An append at the value's end (a compressed value is written anew).
TEST_P(BLOBStops, AnAppendLeavesTheOldOrTheNewValue) {
    const BLOBCase& c = GetParam();
    const std::vector<uint8_t> more = ValueBytes(5000, 6, c.compressed);
    RunBLOBStopLoop(std::string("bstop-append-") + c.name, c, [&](BLOBTable& t) {
        t.table->GoToRecord(1);
        t.field->WriteData(more.data(), static_cast<uint32_t>(more.size()), t.field->GetDataLength());
        t.table->UpdateRecord(false);
    });
}

TEST_P(BLOBStops, ADeletedRecordLeavesNoOtherValueDamaged) {
    RunBLOBStopLoop(std::string("bstop-delete-") + GetParam().name, GetParam(), [&](BLOBTable& t) {
        // The value goes with its record (the record file's bits are the
        // tables layer's).
        t.table->GoToRecord(1);
        t.field->ClearNullBit(1);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, BLOBStops, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

} // namespace
