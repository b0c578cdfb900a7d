// VarChar files in stop mode: every change runs with nothing persisting
// after its n-th write (a process that dies there), and the reopen must read
// the values of before or of after the change, each record whole, and the
// diagnosis must find the file sound. Covers a value grown over a page split,
// a value shrunk into a merge, an append that starts a page, the record count
// raised over new pages and cut over freed ones, a split and a merge whose
// inventory entries shift across two segments of the data file, a run of
// changes with its appends, and the defragmentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/fields/VarCharTestSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"

using namespace fbl_test;

namespace {

// The VarChar file and its reference file over a data file, for one run.
struct StopFiles {
    VarCharTestTable table;
    std::unique_ptr<FBL_EmbededFile> ref;
    std::unique_ptr<FBL_VarCharFile> file;
    StopFiles(FBL_DataFile* data, const VarCharLeg& leg, uint32_t maxLength, uint32_t records) {
        table.maxRecord = records;
        file.reset(new FBL_VarCharFile(data, kVarCharID, maxLength, &table));
        ref.reset(new FBL_EmbededFile(data, kVarCharRefID));
        if (leg.enciphered) {
            GiveCiphers(file.get(), kVarCharKey);
            GiveCiphers(ref.get(), kVarCharKey + 1);
        }
        file->SetReferenceFile(ref.get());
    }
    ~StopFiles() {
        file.reset();
        ref.reset();
    }
    void Open() {
        ref->Open();
        file->Open();
    }
    // Closes and writes back, the values first, then their references.
    void CloseAndFlush() {
        file->Close();
        file->Flush();
        ref->Close();
        ref->Flush();
    }
};

std::string ReadOf(FBL_VarCharFile& file, uint32_t record) {
    std::vector<char> buffer(file.GetMaxLength() + 1);
    const uint32_t n = file.ReadValue(record, buffer.data(), static_cast<uint32_t>(buffer.size()));
    return std::string(buffer.data(), n);
}

void WriteOf(FBL_VarCharFile& file, uint32_t record, const std::string& value) {
    file.WriteValue(record, value.data(), static_cast<uint32_t>(value.size()));
}

// One change of a VarChar file: the values before it (written in order to a
// new file) and the change itself; the count of records before and after.
struct VarCharChange {
    const char* name;
    uint32_t maxLength;
    std::function<std::vector<std::string>()> before;
    std::function<void(FBL_VarCharFile&)> change;
    uint32_t recordsAfter;
    // The change is many steps (a run of writes, a count over many pages):
    // a reopen may also find some of them done, each record whole.
    bool recordWise = false;
    // Run after the values are written, to lay the pages out.
    std::function<void(FBL_VarCharFile&)> arrange = nullptr;
    // Another embedded file takes the segment behind the VarChar file's
    // first, so that the data file writes that segment and the rest in
    // separate writes (contiguous segments go back in one).
    bool apart = false;
};

// The facts of a state: the record count, a hash per value, the diagnosis.
// Record-wise: the count lies between the two, every record holds its value
// of before or of after, and the file is sound.
bool RecordWise(const StoredState& now, const StoredState& before, const StoredState& after) {
    if (now.openCode != 0 || now.facts.size() < 2 || now.facts.back() != 1) return false;
    const uint64_t count = now.facts[0];
    if (count < std::min(before.facts[0], after.facts[0]) || count > std::max(before.facts[0], after.facts[0]))
        return false;
    if (now.facts.size() != count + 2) return false;
    for (uint64_t r = 1; r <= count; ++r) {
        const bool old = r <= before.facts[0] && now.facts[r] == before.facts[r];
        const bool renewed = r <= after.facts[0] && now.facts[r] == after.facts[r];
        if (!old && !renewed) return false;
    }
    return true;
}

StopCase StopCaseOf(const VarCharChange& c, const VarCharLeg& leg) {
    const std::string name = std::string("stop-vc-") + leg.name + ".dat";
    const uint32_t recordsBefore = static_cast<uint32_t>(c.before().size());
    const uint32_t recordsAfter = c.recordsAfter;
    const uint32_t maxLength = c.maxLength;
    auto prepare = [=] {
        EngineCaches caches;
        std::remove(PathIn(name).c_str());
        OpenDataFile d(name, 4096, leg.order);
        StopFiles f(d.file.get(), leg, maxLength, recordsBefore);
        f.ref->Create();
        f.file->Create();
        if (c.apart) {
            FBL_EmbededFile other(d.file.get(), kVarCharRefID + 1);
            other.Create();
            other.Open();
            const std::vector<uint8_t> bytes(4096, 0x5A);
            other.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
            other.Close();
            other.Flush();
        }
        f.Open();
        const std::vector<std::string> values = c.before();
        for (uint32_t r = 1; r <= values.size(); ++r) WriteOf(*f.file, r, values[r - 1]);
        if (c.arrange) c.arrange(*f.file);
        f.CloseAndFlush();
    };
    auto operation = [=] {
        EngineCaches caches;
        OnDataFile(name, [&](FBL_DataFile& data) {
            StopFiles f(&data, leg, maxLength, recordsAfter);
            f.Open();
            c.change(*f.file);
            f.CloseAndFlush();
        });
    };
    // The record count, every value, and the diagnosis against the table of
    // the count found.
    auto state = [=] {
        return StoredStateAt(PathIn(name), {}, [&](FBL_DataFile& d, StoredState& s) {
            StopFiles f(&d, leg, maxLength, 0);
            f.Open();
            const uint32_t count = f.file->GetRecordCount();
            f.table.maxRecord = count;
            s.facts.push_back(count);
            for (uint32_t r = 1; r <= count; ++r) s.facts.push_back(std::hash<std::string>()(ReadOf(*f.file, r)));
            s.facts.push_back(f.file->Diagnose(nullptr, false, &f.table) ? 1 : 0);
            f.file->Close();
            f.ref->Close();
        });
    };
    return StopCase{c.name, prepare, operation, state, c.recordWise ? RecordWise : nullptr, false};
}

std::vector<std::string> Values(uint32_t n, uint32_t length) {
    std::vector<std::string> v;
    for (uint32_t r = 1; r <= n; ++r) v.push_back(ValueOf(length, r));
    return v;
}

const std::vector<VarCharChange>& VarCharChanges() {
    static const std::vector<VarCharChange> changes = {
        // Three pages of 95-byte values; record 13 grows past its page's
        // free space.
        {"a value grown over a page split", 200, [] { return Values(30, 95); },
         [](FBL_VarCharFile& f) { WriteOf(f, 13, ValueOf(200, 77)); }, 30},
        // Two pages of two 400-byte values; record 4 shrinks after the
        // others did, and page 2 merges into page 1.
        {"a value shrunk into a merge", 400,
         [] { return std::vector<std::string>{"a", "b", "c", ValueOf(400, 4)}; },
         [](FBL_VarCharFile& f) { WriteOf(f, 4, "d"); }, 4},
        // Record 3 does not fit the last page: a new one starts with it.
        {"an append that starts a page", 508,
         [] { return std::vector<std::string>{ValueOf(508, 1), ValueOf(500, 2)}; },
         [](FBL_VarCharFile& f) { WriteOf(f, 3, ValueOf(300, 3)); }, 3},
        {"the record count raised over new pages", 100, [] { return Values(12, 60); },
         [](FBL_VarCharFile& f) { f.SetRecordCount(1500); }, 1500, true},
        {"the record count cut over freed pages", 100, [] { return Values(60, 90); },
         [](FBL_VarCharFile& f) { f.SetRecordCount(7); }, 7, true},
        {"the record count cut inside the last page", 100, [] { return Values(20, 90); },
         [](FBL_VarCharFile& f) { f.SetRecordCount(17); }, 17},
        // Logical page 2 is the last physical page (a split of page 1 put it
        // there) and mostly free; page 3 shrinks and merges into it, and the
        // last physical page moves into page 3's place.
        {"a merge whose place the last page fills", 200, [] { return Values(30, 95); },
         [](FBL_VarCharFile& f) {
             for (uint32_t r = 11; r <= 20; ++r) WriteOf(f, r, "s");
         },
         30, true,
         [](FBL_VarCharFile& f) {
             WriteOf(f, 3, ValueOf(200, 3));
             for (uint32_t r = 6; r <= 10; ++r) WriteOf(f, r, "m");
         }},
        // Three 330-byte values to a page, 800 pages: with 4,096-byte
        // segments the entries of 768 pages lie in the data file's first
        // segment, so that the shift of the entries behind page 2 crosses
        // into the second. Record 5 grows past its page's free space (a
        // split, entries shifted up), or records 4 to 6 shrink until page 2
        // merges into page 1 (entries shifted down).
        {"a split whose entries shift across two segments", 508, [] { return Values(2400, 330); },
         [](FBL_VarCharFile& f) { WriteOf(f, 5, ValueOf(508, 5)); }, 2400, false, nullptr, true},
        {"a merge whose entries shift across two segments", 508, [] { return Values(2400, 330); },
         [](FBL_VarCharFile& f) {
             for (uint32_t r = 4; r <= 6; ++r) WriteOf(f, r, "m");
         },
         2400, true, nullptr, true},
        // As the fail-mode loop of the model: changes all over, then appends.
        {"a run of changes and appends", 100, [] { return Values(200, 45); },
         [](FBL_VarCharFile& f) {
             for (uint32_t r = 5; r <= 200; r += 9) WriteOf(f, r, ValueOf((r * 7) % 100, r + 1000));
             for (uint32_t r = 201; r <= 230; ++r) WriteOf(f, r, ValueOf(r % 60, r));
         },
         230, true},
    };
    return changes;
}

} // namespace

TEST(FBL_VarCharFileStopLoop, EveryChangeCutOffAtEveryWriteReopensOldOrNew) {
    for (const VarCharLeg& leg : VarCharLegs()) {
        SCOPED_TRACE(leg.name);
        for (const VarCharChange& c : VarCharChanges()) RunStopLoop(StopCaseOf(c, leg));
    }
}
