// What a process that dies part way through a record change leaves behind
// the live bits (values of a record whose live bit never reached the disk or
// was cleared before its values went, field files longer than the highest
// RecID, BLOB blocks no value names) is given back at the first writable open
// after the unclean close, durably, and the diagnosis of every field passes
// then; damage stays for the diagnosis to report.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_FieldTypes.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_String.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/FBL_TableSupport.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// k (ULong, Unique), r (Long, Indexed), v (VarChar), b (BLOB), f (Boolean).
std::vector<FieldMaker> DeadFields() {
    return {OfType("k", fbl::kTypeULong, fbl::kFieldUnique | fbl::kFieldIndexed),
            OfType("r", fbl::kTypeLong, fbl::kFieldIndexed), OfType("v", fbl::kTypeVarChar),
            OfType("b", fbl::kTypeBLOB), OfType("f", fbl::kTypeBoolean)};
}

// The values of key k in version n: a VarChar and a BLOB value whose
// lengths change with the version (the BLOB one over several blocks).
std::string TextOf(uint32_t k, uint32_t n) { return std::string(3 + (k * 7 + n * 5) % 30, static_cast<char>('a' + k % 20)); }
std::string BytesOf(uint32_t k, uint32_t n) {
    std::string out(200 + (k * 911 + n * 1733) % 3000, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 31 + k * 7 + n) & 0xFF);
    return out;
}

void Fill(TableDataBase& t, uint32_t k, uint32_t n) {
    t.F("k")->PutValue(&k);
    SetLong(t.F("r"), static_cast<int32_t>(k % 3));
    static_cast<BF_STRING*>(t.F("v"))->SetString(TextOf(k, n).c_str());
    const std::string bytes = BytesOf(k, n);
    static_cast<BF_BLOB*>(t.F("b"))->WriteData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    const uint8_t flag = (k + n) % 2;
    t.F("f")->PutValue(&flag);
}

void AddRecord(TableDataBase& t, uint32_t k, uint32_t n) {
    Fill(t, k, n);
    t.table->AddRecord();
}

// The diagnosis of every field, failures added with their reports.
bool DiagnosisPasses(TableDataBase& t) {
    bool all = true;
    for (uint32_t i = 1; i <= t.table->GetFieldCount(); ++i) {
        FBL_BaseField* f = t.table->GetField(i);
        FBL_String report;
        if (f->Diagnose(&report, true)) continue;
        all = false;
        ADD_FAILURE() << "the diagnosis of field " << f->GetName().c_str() << " fails:\n" << report.c_str();
    }
    return all;
}

// The records (id, key, values) after a first open that tidies and a close,
// read by a second open, whose diagnosis must pass: what the first open gave
// back stays given back.
StoredState DeadRecordsState(const std::string& name) {
    StoredState s;
    TableDataBase t(name, DeadFields());
    try {
        t.Open();
        t.Close();
        t.Open();
        for (bool ok = t.table->FirstRecord(); ok; ok = t.table->NextRecord()) {
            uint32_t k = 0;
            std::memcpy(&k, t.F("k")->GetValuePointer(), 4);
            const std::vector<uint8_t> blob = static_cast<BF_BLOB*>(t.F("b"))->ReadAll();
            s.facts.push_back(t.table->GetCurrentRecord());
            s.facts.push_back(k);
            s.facts.push_back(static_cast<uint32_t>(GetLong(t.F("r"))));
            s.facts.push_back(std::hash<std::string>()(static_cast<BF_STRING*>(t.F("v"))->GetString()));
            s.facts.push_back(std::hash<std::string>()(std::string(blob.begin(), blob.end())));
            s.facts.push_back(*t.F("f")->GetValuePointer());
        }
        s.facts.push_back(t.table->GetRecordCount());
        if (!DiagnosisPasses(t)) s.facts.push_back(0xBAD);
        t.Close();
    } catch (const xFBL_Exception& e) {
        s.openCode = e.GetCode();
        s.facts.clear();
    }
    return s;
}

struct DeadOp {
    const char* name;
    std::function<void(TableDataBase&)> run;
    bool hole = false;  // record 2 is deleted before the operation
};

const DeadOp kDeadOps[] = {
    {"add", [](TableDataBase& t) { AddRecord(t, 4, 1); }},
    {"two adds", [](TableDataBase& t) {
         AddRecord(t, 4, 1);
         AddRecord(t, 5, 1);
     }},
    {"add into a hole", [](TableDataBase& t) { AddRecord(t, 6, 1); }, true},
    // The BLOB value alone (an update of several fields is whole only with
    // the table's own order across fields): its old chain is freed last.
    {"update of the BLOB value", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(2));
         const std::string bytes = BytesOf(2, 2);
         static_cast<BF_BLOB*>(t.F("b"))->WriteData(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
         t.table->UpdateRecord(true);
     }},
    {"delete", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(2));
         t.table->DeleteRecord();
     }},
    {"delete the highest", [](TableDataBase& t) {
         ASSERT_TRUE(t.table->GoToRecord(3));
         t.table->DeleteRecord();
     }},
};

void PrepareDead(const std::string& name, bool hole) {
    TableDataBase t(name, DeadFields());
    t.Create();
    for (uint32_t k = 1; k <= 3; ++k) AddRecord(t, k, 1);
    if (hole) {
        ASSERT_TRUE(t.table->GoToRecord(2));
        t.table->DeleteRecord();
    }
    t.Close();
}

void RunDeadOp(const std::string& name, const DeadOp& op) {
    TableDataBase t(name, DeadFields());
    t.Open();
    op.run(t);
    t.Close();
}

// Marks the database's data file (which holds the record file) as not
// closed, as a process that died with it open leaves it.
void MarkDataFileOpen(const DataBasePaths& paths) {
    std::fstream file(paths.data, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good()) << paths.data;
    const char one[4] = {1, 1, 1, 1};  // any non-zero word, in either byte order
    file.seekp(36);
    file.write(one, 4);
    ASSERT_TRUE(file.good());
}

} // namespace

TEST_WITH_CACHES(FBL_TableDeadRecords, AProcessThatDiesPartWayLeavesNothingTheDiagnosisFindsAfterTheReopen) {
    RegisterFieldClasses();
    for (const DeadOp& op : kDeadOps) {
        const std::string name = std::string("dead-stop-") + op.name;
        StopCase c{op.name, [&] { PrepareDead(name, op.hole); }, [&] { RunDeadOp(name, op); },
                   [&] { return DeadRecordsState(name); }, nullptr};
        RunStopLoop(c);
        if (HasFailure()) return;
    }
}

// Damage is not tidied away: after an unclean close the open leaves a file
// whose chains do not check as it is, the diagnosis still reports it, and
// the values that read before still read.
TEST_WITH_CACHES(FBL_TableDeadRecords, DamageMetAfterAnUncleanCloseStaysForTheDiagnosis) {
    RegisterFieldClasses();
    struct Damage {
        const char* name;
        std::function<void(TableDataBase&)> inflict;
        const char* reported;
        uint32_t readable;  // a record whose value reads as before
    };
    // The BLOB value file's slot of a record (the database is in the
    // machine's order), and the record's value.
    auto readSlot = [](TableDataBase& t, uint32_t record) {
        FBL_EmbededFile* values = t.F("b")->GetValueFile();
        FBL_StFileOpener<FBL_EmbededFile> open(values);
        uint32_t ref = 0;
        std::memcpy(&ref, ReadAll(*values, uint64_t{record - 1} * 4, 4).data(), 4);
        return ref;
    };
    auto valueOf = [](TableDataBase& t, uint32_t record) {
        EXPECT_TRUE(t.table->GoToRecord(record));
        return static_cast<BF_BLOB*>(t.F("b"))->ReadAll();
    };
    auto writeSlot = [](TableDataBase& t, uint32_t record, uint32_t ref) {
        FBL_EmbededFile* values = t.F("b")->GetValueFile();
        FBL_StFileOpener<FBL_EmbededFile> open(values);
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &ref, 4);
        WriteAt(*values, uint64_t{record - 1} * 4, bytes);
        values->Flush();
    };
    const Damage damages[] = {
        // Record 3 names record 1's chain: record 3's own chain is named by
        // nothing, and the shared blocks make every chain suspect.
        {"two records share a chain",
         [&](TableDataBase& t) {
             writeSlot(t, 3, readSlot(t, 1));
         },
         "already belong to OTHER record", 1},
        // Record 3's first block lost its link: the rest of its chain is
        // named by nothing, but is no cut-off change's to free.
        {"a chain that lost its link",
         [&](TableDataBase& t) {
             auto* blob = static_cast<BF_BLOB*>(t.F("b"));
             const uint32_t ref = readSlot(t, 3);
             FBL_BLOBFile* file = blob->GetBLOBFile();
             FBL_StFileOpener<FBL_EmbededFile> open(file);
             ASSERT_GT(file->BlocksForLength(file->ReadValueLength(ref)), 1u);
             WriteAt(*file, FBL_BLOBFile::kHeaderArea + uint64_t{ref - 1} * file->GetBlockSize(),
                     std::vector<uint8_t>(4, 0));
             file->Flush();
         },
         "orphan segments", 1},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string name = std::string("dead-damage-") + std::to_string(&d - damages);
        PrepareDead(name, false);
        std::vector<uint8_t> first;
        {
            TableDataBase t(name, DeadFields());
            t.Open();
            first = valueOf(t, d.readable);
            d.inflict(t);
            t.Close();
        }
        MarkDataFileOpen(DataBasePaths(name + ".oxd"));
        for (int open = 0; open < 2; ++open) {
            TableDataBase t(name, DeadFields());
            t.Open();
            FBL_String report;
            EXPECT_FALSE(t.F("b")->Diagnose(&report, true)) << "open " << open;
            EXPECT_NE(std::string(report.c_str()).find(d.reported), std::string::npos) << report.c_str();
            EXPECT_EQ(valueOf(t, d.readable), first);
            t.Close();
        }
    }
}
