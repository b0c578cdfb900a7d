// The BLOB field against a plain in-memory model: random writes, appends,
// overwrites, cuts, deletions of values and of records, compression
// switched on and off, compared with the model and diagnosed (every chain
// sound, no block shared, none orphaned) after every step and after close
// and reopen; and fault loops over a record update and over a switch of
// compression.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "tests/fields/BLOBFieldSupport.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

#ifdef OSTROVANE_SHORT_MODEL_RUNS
constexpr uint32_t kSteps = 40;
constexpr uint32_t kFaultRuns = 10;
#else
constexpr uint32_t kFaultRuns = 40;
constexpr uint32_t kSteps = 240;
#endif

class BLOBModel : public ::testing::TestWithParam<BLOBCase> {};

TEST_P(BLOBModel, RandomOperationsMatchTheModel) {
    BLOBTable t(std::string("bmodel-") + GetParam().name, GetParam());
    std::mt19937 rng(GetParam().order * 7919u + (GetParam().compressed ? 13u : 0u));
    // model[r - 1]: the value of record r, none for NULL; live[r - 1].
    std::vector<std::optional<std::vector<uint8_t>>> model;
    std::vector<bool> live;
    uint32_t seed = 100;

    auto randomLength = [&]() -> uint32_t {
        switch (rng() % 8) {
            case 0: return 0;
            case 1: return rng() % 40;
            case 7: return 30000 + rng() % 90000;
            default: return rng() % 6000;
        }
    };
    auto check = [&](const std::string& where) {
        for (uint32_t r = 1; r <= model.size(); ++r) {
            if (!live[r - 1]) continue;
            t.table->GoToRecord(r);
            if (!model[r - 1]) {
                ASSERT_TRUE(t.field->IsNull()) << where << " record " << r;
                continue;
            }
            ASSERT_FALSE(t.field->IsNull()) << where << " record " << r;
            ASSERT_EQ(t.field->GetDataLength(), model[r - 1]->size()) << where << " record " << r;
            ASSERT_EQ(t.field->ReadAll(), *model[r - 1]) << where << " record " << r;
        }
        ASSERT_EQ(t.Diagnosis(), "") << where;
    };
    auto liveRecord = [&]() -> uint32_t {
        for (int tries = 0; tries < 20; ++tries) {
            uint32_t r = 1 + rng() % static_cast<uint32_t>(model.size());
            if (live[r - 1]) return r;
        }
        return 0;
    };

    for (uint32_t step = 0; step < kSteps; ++step) {
        std::string where = "step " + std::to_string(step);
        uint32_t op = model.size() < 4 ? 0 : rng() % 10;
        uint32_t r = op == 0 ? 0 : liveRecord();
        if (op != 0 && r == 0) op = 0;
        if (op == 0) {
            // A new record, now and then without a value.
            if (rng() % 6 == 0) {
                t.Add(nullptr);
                model.emplace_back();
            } else {
                std::vector<uint8_t> v = ValueBytes(randomLength(), ++seed, rng() % 2 == 0);
                t.Add(&v);
                model.emplace_back(v);
            }
            live.push_back(true);
        } else {
            t.table->GoToRecord(r);
            std::optional<std::vector<uint8_t>>& m = model[r - 1];
            switch (op) {
                case 1:
                case 2: {  // a new value, at times after DeleteData in the same update
                    if (rng() % 3 == 0) t.field->DeleteData();
                    std::vector<uint8_t> v = ValueBytes(randomLength(), ++seed, rng() % 2 == 0);
                    t.field->WriteData(v.empty() ? reinterpret_cast<const uint8_t*>("") : v.data(),
                                       static_cast<uint32_t>(v.size()), 0);
                    m = v;
                    break;
                }
                case 3:
                case 4: {  // append at the end, or overwrite inside (one or two writes)
                    if (!m) break;
                    for (uint32_t k = 1 + rng() % 2; k > 0; --k) {
                        std::vector<uint8_t> v = ValueBytes(1 + rng() % 3000, ++seed, rng() % 2 == 0);
                        uint32_t at = op == 3 || m->empty() ? static_cast<uint32_t>(m->size())
                                                            : static_cast<uint32_t>(rng() % m->size());
                        if (at == 0 && !m->empty()) at = 1;
                        if (at == 0) break;  // offset 0 replaces the value; cases 1 and 2 do that
                        t.field->WriteData(v.data(), static_cast<uint32_t>(v.size()), at);
                        if (m->size() < at + v.size()) m->resize(at + v.size());
                        std::copy(v.begin(), v.end(), m->begin() + at);
                    }
                    break;
                }
                case 5: {  // cut
                    if (!m) break;
                    uint32_t n = m->empty() ? 0 : static_cast<uint32_t>(rng() % m->size());
                    t.field->SetDataLength(n);
                    m->resize(n);
                    break;
                }
                case 6:  // NULL
                    if (rng() % 2) {
                        t.field->DeleteData();
                    } else {
                        t.field->WriteData(nullptr, 0, 0);
                    }
                    m.reset();
                    break;
                case 7: {  // the record is deleted
                    t.field->ClearNullBit(r);
                    t.table->GetRecordFile()->EnsureBit(r, false);
                    t.table->GetRecordFile()->SetRecordCount(t.table->GetRecordCount() - 1);
                    t.table->WriteHeader();
                    live[r - 1] = false;
                    break;
                }
                case 8: {  // copied from another record through a second object of the field
                    uint32_t from = liveRecord();
                    if (from == 0) break;
                    BF_BLOB other;
                    other.InitFromField(t.field, nullptr);
                    other.AttachToTable(t.table.get(), false);
                    other.LoadRecord(from);
                    t.field->AssignFromField(&other);
                    m = model[from - 1];
                    break;
                }
                default:  // a read of a range; nothing changes
                    if (m && !m->empty()) {
                        uint32_t at = static_cast<uint32_t>(rng() % m->size());
                        uint32_t n = static_cast<uint32_t>(rng() % (m->size() - at + 1));
                        std::vector<uint8_t> part(n);
                        ASSERT_EQ(t.field->ReadData(part.data(), n, at), n) << where;
                        ASSERT_TRUE(std::equal(part.begin(), part.end(), m->begin() + at)) << where;
                    }
                    break;
            }
            if (live[r - 1]) t.table->UpdateRecord(false);
        }
        check(where);
        if (step == kSteps / 3) {
            // Compression switched over the table, stored in the catalogue.
            if (t.field->GetCompressor()) {
                t.field->ClearFlags(fbl::kFieldCompressed, true);
            } else {
                t.field->SetFlags(fbl::kFieldCompressed, true);
            }
            t.mCase.compressed = t.field->GetCompressor() != nullptr;
            check(where + " after the switch");
        }
        if (step % 60 == 59) {
            t.Reopen();
            check(where + " after reopen");
        }
    }
    t.Reopen();
    check("at the end after reopen");
}

INSTANTIATE_TEST_SUITE_P(Cases, BLOBModel, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

// An update that replaces a value, with the n-th I/O call failing for n =
// 1, 2, ...: the error reaches the caller, and once the files are closed a
// reopen finds the old value or the new one, every chain sound.
class BLOBFaults : public ::testing::TestWithParam<BLOBCase> {};

TEST_P(BLOBFaults, AnUpdateLeavesTheOldOrTheNewValue) {
    // Values larger than the smallest engine cache, so that blocks are written
    // back while the update runs.
    const std::vector<uint8_t> oldValue = ValueBytes(150000, 1), newValue = ValueBytes(300000, 2);
    const std::vector<uint8_t> other = ValueBytes(2500, 3);
    std::string name = std::string("bfault-") + GetParam().name;
    auto operation = [&](BLOBTable& t) {
        t.table->GoToRecord(1);
        t.field->DeleteData();
        t.field->WriteData(newValue.data(), static_cast<uint32_t>(newValue.size()), 0);
        t.field->WriteData(other.data(), 100, 50);  // a write at an offset as well
        t.table->UpdateRecord(false);
        t.db.Flush();
    };
    std::vector<uint8_t> expected = newValue;
    std::copy(other.begin(), other.begin() + 100, expected.begin() + 50);

    uint32_t calls = 0;
    {
        BLOBTable t(name, GetParam());
        t.Add(&oldValue);
        t.Add(&other);
        calls = CountIOCalls([&] { operation(t); });
    }
    ASSERT_GT(calls, 0u);
    for (uint32_t n = 1; n <= calls; n += FaultStride(calls, kFaultRuns)) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        BLOBTable t(name, GetParam());
        t.Add(&oldValue);
        t.Add(&other);
        t.db.Flush();
        EXPECT_EQ(CodeWhenCallFails(n, -36, [&] { operation(t); }), -36) << "the failure must reach the caller";
        t.Reopen();
        std::vector<uint8_t> now = t.Read(1);
        EXPECT_TRUE(now == oldValue || now == expected) << "length " << now.size();
        EXPECT_EQ(t.Read(2), other);
        // Blocks a failed write took may be left unused; nothing else.
        std::string report = t.Diagnosis();
        if (report.find("orphan segments") == std::string::npos) {
            EXPECT_EQ(report, "");
        }
        EXPECT_EQ(report.find("has the following problems"), std::string::npos) << report;
        EXPECT_EQ(report.find("deleted blocks"), std::string::npos) << report;
    }
}

// Switching compression over a table with the n-th I/O call failing: the
// error reaches the caller; every value stays readable, in one form that
// matches the flag, before and after a reopen; a second switch completes.
TEST_P(BLOBFaults, ACompressionSwitchIsAllOrNothing) {
    std::vector<std::optional<std::vector<uint8_t>>> model;
    for (uint32_t i = 0; i < 9; ++i) {
        if (i == 4) {
            model.push_back(std::nullopt);
        } else {
            model.push_back(ValueBytes(i * 9000 + (i % 3) * 70000, 40 + i, i % 2 == 0));
        }
    }
    const std::string name = std::string("bswitch-") + GetParam().name;
    auto fill = [&](BLOBTable& t) {
        for (const auto& v : model) t.Add(v ? &*v : nullptr);
        // A deleted record's slot names nothing.
        t.table->GoToRecord(3);
        t.field->ClearNullBit(3);
        FBL_DataBaseFile* records = t.table->GetRecordFile();
        records->EnsureBit(3, false);
        records->SetRecordCount(records->GetRecordCount() - 1);
        t.table->WriteHeader();
        t.db.Flush();
    };
    auto toggle = [](BLOBTable& t) {
        if (t.field->HasFlag(fbl::kFieldCompressed)) {
            t.field->ClearFlags(fbl::kFieldCompressed, true);
        } else {
            t.field->SetFlags(fbl::kFieldCompressed, true);
        }
        t.db.Flush();
    };
    auto check = [&](BLOBTable& t, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(t.field->GetCompressor() != nullptr, t.field->HasFlag(fbl::kFieldCompressed));
        for (uint32_t r = 1; r <= model.size(); ++r) {
            if (r == 3) continue;
            t.table->GoToRecord(r);
            ASSERT_EQ(t.field->IsNull(), !model[r - 1]) << r;
            if (model[r - 1]) {
                ASSERT_EQ(t.field->ReadAll(), *model[r - 1]) << r;
            }
        }
        const std::string report = t.Diagnosis();
        EXPECT_EQ(report.find("has the following problems"), std::string::npos) << report;
        EXPECT_EQ(report.find("deleted blocks"), std::string::npos) << report;
    };
    uint32_t calls = 0;
    {
        BLOBTable t(name, GetParam());
        fill(t);
        calls = CountIOCalls([&] { toggle(t); });
        check(t, "without failure");
    }
    ASSERT_GT(calls, 0u);
    for (uint32_t n = 1; n <= calls; n += FaultStride(calls, kFaultRuns)) {
        SCOPED_TRACE("failing call " + std::to_string(n) + " of " + std::to_string(calls));
        BLOBTable t(name, GetParam());
        fill(t);
        const bool before = t.field->HasFlag(fbl::kFieldCompressed);
        EXPECT_EQ(CodeWhenCallFails(n, -36, [&] { toggle(t); }), -36) << "the failure must reach the caller";
        check(t, "after the failure");
        t.mCase.compressed = t.field->HasFlag(fbl::kFieldCompressed);
        t.Reopen();
        check(t, "after a reopen");
        if (t.field->HasFlag(fbl::kFieldCompressed) == before) {
            toggle(t);
            EXPECT_NE(t.field->HasFlag(fbl::kFieldCompressed), before);
            check(t, "after the switch again");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BLOBFaults, ::testing::ValuesIn(kBLOBCases), BLOBCaseName);

} // namespace
