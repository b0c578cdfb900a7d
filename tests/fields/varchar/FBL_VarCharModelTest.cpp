// VarChar files against a plain model (a vector of strings): random sets,
// grows, shrinks, empties, deletions, appends and record-count changes over
// many pages, with the page check and the diagnosis after every step and
// reopens in between, for maximum lengths at the page-size edges, in both
// byte orders and enciphered. Also the fault loop: every raw I/O call of a
// change and its write-back fails in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/VarCharTestSupport.h"
#include "tests/support/EngineCachesTest.h"

using namespace fbl_test;

namespace {

// The steps of one model run. The sanitizer and emulated legs run a
// tenth (OSTROVANE_SHORT_MODEL_RUNS); OSTROVANE_VARCHAR_MODEL_STEPS
// overrides both.
uint32_t StepsPerRun(uint32_t native) {
    if (const char* env = std::getenv("OSTROVANE_VARCHAR_MODEL_STEPS")) {
        long n = std::strtol(env, nullptr, 10);
        if (n > 0) return static_cast<uint32_t>(n);
    }
#ifdef OSTROVANE_SHORT_MODEL_RUNS
    return std::max<uint32_t>(native / 10, 50);
#else
    return native;
#endif
}

class Model {
public:
    Model(VarCharFixture& f, uint32_t seed) : f(f), rng(seed) {}

    uint32_t Pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    // A length with weight on the short ones, the longest and the empty one.
    uint32_t Length() {
        const uint32_t m = f.maxLength;
        switch (Pick(0, 9)) {
        case 0: return 0;
        case 1: return m;
        case 2: return m > 0 ? m - 1 : 0;
        case 3:
        case 4:
        case 5: return Pick(0, std::min(m, std::max<uint32_t>(m / 8, 1)));
        default: return Pick(0, m);
        }
    }

    void Set(uint32_t record, uint32_t length) {
        std::string v = ValueOf(length, ++serial);
        f.Write(record, v);
        values[record - 1] = v;
        f.table.deleted.erase(record);
    }

    void SetCount(uint32_t n) {
        f.file->SetRecordCount(n);
        values.resize(n);
        f.table.maxRecord = n;
        for (auto it = f.table.deleted.begin(); it != f.table.deleted.end();)
            it = *it > n ? f.table.deleted.erase(it) : std::next(it);
    }

    // One random step; returns the record it touched (0: none).
    // The model stays below `cap` records.
    uint32_t Step(uint32_t bulk, uint32_t cap) {
        const uint32_t n = static_cast<uint32_t>(values.size());
        const uint32_t choice = n > cap ? 99 : Pick(0, 99);
        if (n == 0 || choice < 15) {
            // Append one record.
            values.push_back(std::string());
            f.table.maxRecord = n + 1;
            Set(n + 1, Length());
            return n + 1;
        }
        const uint32_t r = Pick(1, n);
        const uint32_t old = static_cast<uint32_t>(values[r - 1].size());
        if (choice < 45) {
            Set(r, Length());
        } else if (choice < 60) {
            Set(r, Pick(old, f.maxLength));
        } else if (choice < 75) {
            Set(r, Pick(0, old));
        } else if (choice < 82) {
            Set(r, 0);
        } else if (choice < 88) {
            // A deleted record keeps an empty item.
            Set(r, 0);
            f.table.deleted.insert(r);
        } else if (choice < 94) {
            // A run of neighbours, as a sequential update would write them.
            for (uint32_t k = r; k < std::min(n + 1, r + 20); ++k) Set(k, Length());
        } else if (choice < 97) {
            SetCount(n + Pick(0, bulk));
            return 0;
        } else {
            SetCount(n - Pick(0, std::min(n, bulk / 2)));
            return 0;
        }
        return r;
    }

    ::testing::AssertionResult Matches(uint32_t record) {
        std::string got = f.Read(record);
        if (got == values[record - 1]) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "record " << record << ": " << got.size() << " bytes, model "
                                             << values[record - 1].size();
    }
    ::testing::AssertionResult MatchesAll() {
        if (f.file->GetRecordCount() != values.size())
            return ::testing::AssertionFailure() << "count " << f.file->GetRecordCount() << " model " << values.size();
        for (uint32_t r = 1; r <= values.size(); ++r) {
            auto m = Matches(r);
            if (!m) return m;
        }
        return ::testing::AssertionSuccess();
    }

    VarCharFixture& f;
    std::mt19937 rng;
    std::vector<std::string> values;
    uint32_t serial = 0;
};

// Records for about forty pages of values of a third of the longest length.
uint32_t RecordsFor(uint32_t maxLength, uint32_t pageSize) {
    uint64_t bytes = 40ull * pageSize * 6 / 10;
    uint64_t records = bytes / (maxLength / 3 + 1);
    return static_cast<uint32_t>(std::clamp<uint64_t>(records, 60, 4000));
}

struct ModelCase {
    uint32_t maxLength;
    uint32_t seed;
};

// Around the page-size edges: 507/508 and 1019/1020 (mod 512) end just
// below and at a multiple of 1,024 for 2m + 8; 5,116 fills a block of the
// smallest cache, the longest maximum a page of 65,536 bytes (offsets up to
// the top of 16 bits).
const ModelCase kModelCases[] = {{24, 1}, {200, 2}, {507, 3}, {508, 4}, {1019, 5}, {1020, 6}, {2044, 7},
                                 {5116, 8}, {FBL_VarCharFile::kMaxLength, 9}};

} // namespace

TEST(FBL_VarCharModel, RandomChangesMatchTheModel) {
    EngineCaches caches(2 * 1024 * 1024);
    const uint32_t steps = StepsPerRun(3200);
    uint64_t total = 0;
    for (const VarCharLeg& leg : VarCharLegs()) {
        for (const ModelCase& c : kModelCases) {
            SCOPED_TRACE(std::string(leg.name) + " max " + std::to_string(c.maxLength));
            VarCharFixture f("varchar-model", leg, c.maxLength);
            Model model(f, c.seed * 977 + leg.order);
            const uint32_t records = RecordsFor(c.maxLength, f.file->GetPageSize());
            model.SetCount(records / 2);
            for (uint32_t r = 1; r <= records / 2; ++r) model.Set(r, model.Length());
            ASSERT_TRUE(model.MatchesAll());
            // Every step checks all pages: pages above 10,240 bytes take
            // fewer steps, so that each case costs about the same.
            const uint32_t pageSize = f.file->GetPageSize();
            const uint32_t caseSteps =
                pageSize <= 10240 ? steps : std::max<uint32_t>(50, uint32_t(uint64_t{steps} * 10240 / pageSize));
            for (uint32_t s = 1; s <= caseSteps; ++s) {
                uint32_t touched = model.Step(records / 4, records);
                if (touched) {
                    ASSERT_TRUE(model.Matches(touched)) << "step " << s;
                }
                FBL_VarCharPage_2& page = f.file->Page();
                if (page.GetLogicalPage() != 0) {
                    FBL_String report;
                    ASSERT_TRUE(page.CheckPage(&report, true, &f.table)) << "step " << s << "\n" << report.c_str();
                }
                ASSERT_TRUE(f.Diagnosed()) << "step " << s;
                ASSERT_TRUE(f.HoldsReferenceBytes(4ull * f.file->GetPhysicalPageCount())) << "step " << s;
                if (s % 400 == 0 || model.Pick(0, 499) == 0) {
                    f.Reopen();
                    ASSERT_TRUE(model.MatchesAll()) << "after reopen, step " << s;
                } else if (s % 100 == 0) {
                    ASSERT_TRUE(model.MatchesAll()) << "step " << s;
                }
                ++total;
            }
            f.Reopen();
            ASSERT_TRUE(model.MatchesAll());
            ASSERT_TRUE(f.Diagnosed());
        }
    }
    std::printf("VarChar model: %llu steps\n", static_cast<unsigned long long>(total));
}

// A sequential pass in record order loads each page once.
TEST_WITH_CACHES(FBL_VarCharModel, SequentialAccessStaysOnOnePage) {
    VarCharFixture f("varchar-sequential", VarCharLegs()[0], 200);
    for (uint32_t r = 1; r <= 2000; ++r) f.Write(r, ValueOf(r % 150, r));
    f.Reopen();
    uint32_t changes = 0, last = 0;
    for (uint32_t r = 1; r <= 2000; ++r) {
        ASSERT_EQ(f.Read(r), ValueOf(r % 150, r));
        if (f.file->Page().GetLogicalPage() != last) ++changes;
        last = f.file->Page().GetLogicalPage();
    }
    EXPECT_EQ(changes, f.file->GetLogicalPageCount());
}

// Every raw read and write of a change and of its write-back fails in turn.
// The error reaches the caller; the engine keeps unwritten blocks, so the
// write-back tried again stores the new state, and a reopen finds it. Reads
// of a cold file that fail leave nothing changed.
TEST(FBL_VarCharModel, EveryFailingIOCallReachesTheCaller) {
    EngineCaches caches(1024 * 1024);
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        std::vector<std::string> before, after;
        for (uint32_t r = 1; r <= 200; ++r) before.push_back(ValueOf(r % 90, r));
        after = before;
        for (uint32_t r = 5; r <= 200; r += 9) after[r - 1] = ValueOf((r * 7) % 100, r + 1000);
        for (uint32_t r = 201; r <= 230; ++r) after.push_back(ValueOf(r % 60, r));

        uint32_t failures = 0;
        for (uint32_t n = 1;; ++n) {
            FaultCounter faults;
            VarCharFixture f("varchar-faults", leg, 100, &faults);
            for (uint32_t r = 1; r <= before.size(); ++r) f.Write(r, before[r - 1]);
            f.Reopen();
            // A warm cache: the change itself needs no raw call, its
            // write-back does.
            for (uint32_t r = 1; r <= before.size(); ++r) ASSERT_EQ(f.Read(r), before[r - 1]);
            faults.calls = 0;
            faults.failAt = n;
            int32_t code = 0;
            uint32_t at = 0;
            try {
                for (uint32_t r = 1; r <= after.size(); ++r) {
                    at = r;
                    if (r > before.size() || after[r - 1] != before[r - 1]) f.Write(r, after[r - 1]);
                }
                at = 0;
                f.file->Flush();
                f.ref->Flush();
            } catch (const xFBL_Exception& e) {
                code = e.GetCode();
            }
            faults.failAt = 0;
            if (code == 0) {
                ASSERT_GT(n, 1u);
                break;
            }
            ++failures;
            ASSERT_EQ(code, -36) << "call " << n;
            f.file->Flush();
            f.ref->Flush();
            f.Reopen();
            ASSERT_TRUE(f.Diagnosed()) << "call " << n;
            // The writes before the failing one hold, those after it never
            // began; the failing one wrote its value or left the old one.
            const uint32_t stop = at == 0 ? static_cast<uint32_t>(after.size()) + 1 : at;
            const uint32_t count = f.file->GetRecordCount();
            ASSERT_GE(count, std::max<uint32_t>(static_cast<uint32_t>(before.size()), std::min<uint32_t>(stop - 1, static_cast<uint32_t>(after.size()))));
            for (uint32_t r = 1; r <= count; ++r) {
                std::string got = f.Read(r);
                if (r < stop)
                    ASSERT_EQ(got, after[r - 1]) << "call " << n << " record " << r;
                else if (r > stop)
                    ASSERT_EQ(got, before.at(r - 1)) << "call " << n << " record " << r;
                else
                    ASSERT_TRUE(got == after[r - 1] || (r <= before.size() && got == before[r - 1]))
                        << "call " << n << " record " << r;
            }
        }
        EXPECT_GT(failures, 0u);

        // Cold reads.
        for (uint32_t n = 1;; ++n) {
            FaultCounter faults;
            VarCharFixture f("varchar-faults-read", leg, 100, &faults);
            for (uint32_t r = 1; r <= before.size(); ++r) f.Write(r, before[r - 1]);
            // New objects over a reopened data file: nothing is cached.
            f.Reopen();
            faults.calls = 0;
            faults.failAt = n;
            int32_t code = CodeOf([&] {
                for (uint32_t r = 1; r <= before.size(); ++r) ASSERT_EQ(f.Read(r), before[r - 1]);
            });
            faults.failAt = 0;
            if (code == 0) break;
            ASSERT_EQ(code, -36) << "call " << n;
            for (uint32_t r = 1; r <= before.size(); ++r) ASSERT_EQ(f.Read(r), before[r - 1]) << "call " << n;
            ASSERT_TRUE(f.Diagnosed());
        }
    }
}
