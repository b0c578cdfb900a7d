// libFuzzer target: opens the VarChar files of a damaged data file (a plain
// one and one whose value file is enciphered, each with its reference file),
// counts their records, runs the diagnosis and reads every record, then
// writes values of any length (too long ones included), changes the record
// count, writes back, reopens the data file and reads everything again.
// A file the diagnosis calls sound never raises on a read; while it stays
// sound, every record reads what was written last, also after the reopen.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fields/varchar/FBL_VarCharFile.h"
#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

constexpr uint64_t kVarCharPlain = 0x00000003000A0001ull;
constexpr uint64_t kReferencePlain = 0x00000003000B0001ull;
constexpr uint64_t kVarCharEnciphered = 0x00000003000C0001ull;
constexpr uint64_t kReferenceEnciphered = 0x00000003000D0001ull;
constexpr uint32_t kMaxLength = 200;
// Records read and modelled at most (a damaged count may be huge).
constexpr uint32_t kMostRecords = 3000;

// Every record up to the count is live.
class Table : public FBL_VarCharTable {
public:
    uint32_t GetMaxRecordID() override { return maxRecord; }
    bool IsRecordLive(uint32_t record) override { return record >= 1 && record <= maxRecord; }
    uint32_t maxRecord = 0;
};

// The VarChar file of the id and its reference file over a data file; the
// value file of the enciphered pair carries the fixtures' key (a reference
// file is never enciphered).
struct Files {
    Table table;
    FBL_EmbededFile ref;
    FBL_VarCharFile file;
    Files(FBL_DataFile* data, uint64_t id, uint64_t refID) : ref(data, refID), file(data, id, kMaxLength, &table) {
        if (id == kVarCharEnciphered) file.SetCiphers(FixtureCiphers().encrypt, FixtureCiphers().decrypt);
        file.SetReferenceFile(&ref);
    }
    bool Open() {
        if (!Try([&] { ref.Open(); }) || !ref.IsOpen()) return false;
        if (Try([&] { file.Open(); }) && file.IsOpen()) return true;
        Try([&] {
            while (ref.IsOpen()) ref.Close();
        });
        return false;
    }
    void Close() {
        Try([&] {
            file.Page().Release();
            while (file.IsOpen()) file.Close();
            file.Flush();
        });
        Try([&] {
            while (ref.IsOpen()) ref.Close();
            ref.Flush();
        });
    }
};

std::string Read(FBL_VarCharFile& file, uint32_t record) {
    std::vector<char> buffer(file.GetPageSize());
    const uint32_t n = file.ReadValue(record, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (n > buffer.size()) Fail("a read returned more than asked");
    return std::string(buffer.data(), n);
}

// The diagnosis of the file against a table of its record count.
bool Sound(Files& f, uint32_t* count) {
    bool sound = false;
    if (!Try([&] { *count = f.file.GetRecordCount(); })) return false;
    f.table.maxRecord = *count;
    Try([&] { sound = f.file.Diagnose(nullptr, false, &f.table); });
    return sound;
}

// Reads every record of a sound file into values: a read that raises is a
// finding.
void ReadSound(Files& f, uint32_t count, std::vector<std::string>* values) {
    values->clear();
    for (uint32_t r = 1; r <= count && r <= kMostRecords; ++r) {
        std::string v;
        if (!Try([&] { v = Read(f.file, r); })) Fail("a record of a file the diagnosis calls sound does not read");
        values->push_back(v);
    }
}

// With choose given, changes the file and keeps in model what it must read
// (left empty when the file was not sound or a change failed); without,
// checks the model.
void Visit(FBL_DataFile& data, uint64_t id, uint64_t refID, Choices* choose, std::vector<std::string>* model,
           bool* known) {
    Files f(&data, id, refID);
    if (!f.Open()) {
        if (!choose && *known) Fail("a sound VarChar file no longer opens");
        return;
    }
    uint32_t count = 0;
    const bool sound = Sound(f, &count);
    std::vector<std::string> values;
    if (sound) ReadSound(f, count, &values);
    if (!choose) {
        if (*known) {
            if (!sound) Fail("a sound VarChar file is damaged after its changes and a reopen");
            if (count != model->size() || values != *model) Fail("a VarChar file reads other values after a reopen");
        }
        f.Close();
        return;
    }
    // Damaged or sound, the changes run; only a sound file is followed.
    *known = sound && count <= kMostRecords;
    *model = values;
    for (int step = 0; step < 6; ++step) {
        const uint32_t records = static_cast<uint32_t>(model->size());
        bool done = true;
        switch (choose->Next(4)) {
        case 0:
        case 1: {
            // A value of any length, up to past the longest a page takes.
            const uint32_t record = 1 + choose->Next(records + 1);
            const uint32_t length = choose->Next(choose->Next(4) == 0 ? 2 * kMaxLength : kMaxLength / 4);
            const std::vector<uint8_t> bytes = Pattern(length, static_cast<uint32_t>(step) + 7 * record);
            const std::string value(bytes.begin(), bytes.end());
            const bool fits = length <= (f.file.GetPageSize() - 8) / 2;
            done = Try([&] { f.file.WriteValue(record, value.data(), length); });
            if (done && !fits) Fail("a value longer than a page takes was written");
            if (!done && !fits) done = true;  // refused, nothing changed
            else if (done && record <= records) (*model)[record - 1] = value;
            else if (done) model->push_back(value);
            break;
        }
        case 2: {
            const uint32_t n = choose->Next(records + records / 2 + 600);
            done = Try([&] { f.file.SetRecordCount(n); });
            if (done) model->resize(n);
            break;
        }
        default:
            // A write-back in the middle of the changes.
            done = Try([&] { f.file.WriteBack(); });
            break;
        }
        if (!done || model->size() > kMostRecords) *known = false;
        if (*known) {
            uint32_t now = 0;
            if (!Sound(f, &now)) Fail("a change made a sound VarChar file damaged");
            ReadSound(f, now, &values);
            if (values != *model) Fail("a VarChar file reads other values than written");
        }
    }
    f.Close();
}

// The seeds' VarChar files: values over several pages (one grown over a
// split, a run shrunk so that two pages merged), then the count cut.
void AddVarCharFile(FBL_DataFile& data, uint64_t id, uint64_t refID) {
    Files f(&data, id, refID);
    f.ref.Create();
    f.file.Create();
    f.ref.Open();
    f.file.Open();
    for (uint32_t r = 1; r <= 60; ++r) {
        const std::vector<uint8_t> v = Pattern(r % 3 == 0 ? 0 : 20 + r % 70, r);
        f.file.WriteValue(r, v.data(), static_cast<uint32_t>(v.size()));
    }
    const std::vector<uint8_t> grown = Pattern(kMaxLength, 99);
    f.file.WriteValue(5, grown.data(), kMaxLength);
    for (uint32_t r = 40; r <= 60; ++r) f.file.WriteValue(r, nullptr, 0);
    f.file.SetRecordCount(50);
    f.Close();
}

const bool kSeedFiles = [] {
    gExtraSeedFiles = [](FBL_DataFile& data) {
        AddVarCharFile(data, kVarCharPlain, kReferencePlain);
        AddVarCharFile(data, kVarCharEnciphered, kReferenceEnciphered);
    };
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (!IsFuzzInput(size)) return 0;
    Choices choose(bytes, size);
    Run run("varchar", bytes, size);
    if (!run.Data()) return 0;
    const uint64_t ids[2][2] = {{kVarCharPlain, kReferencePlain}, {kVarCharEnciphered, kReferenceEnciphered}};
    std::vector<std::string> models[2];
    bool known[2] = {false, false};
    for (int i = 0; i < 2; ++i) Visit(*run.Data(), ids[i][0], ids[i][1], &choose, &models[i], &known[i]);
    if (!Try([&] { run.Data()->Flush(); })) return 0;
    if (!run.Reopen()) {
        if (known[0] || known[1]) Fail("a data file with sound VarChar files no longer opens");
        return 0;
    }
    for (int i = 0; i < 2; ++i) Visit(*run.Data(), ids[i][0], ids[i][1], nullptr, &models[i], &known[i]);
    (void)kSeedFiles;
    return 0;
}
