// libFuzzer target: opens a damaged data file, reads every embedded file it
// lists, makes a few writes (a new file, an append, a change of length, a
// delete, a rename, a compaction), reopens it and reads everything again.
// Whatever damage was reported on the way: a file read whole before the
// writes and touched by none of them reads the same after them and after the
// reopen; a file made here whose writes and flush succeeded is found after
// the reopen and reads back as written; the file appended to is found after
// the reopen, and when its steps succeeded it holds what they wrote.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

using Contents = std::map<uint64_t, std::vector<uint8_t>>;

// Reads every listed file; those read whole go into whole when it is given
// (an id listed twice is left out: which entry answers it may change).
// True when no file reported damage.
bool ReadAll(FBL_DataFile& data, Contents* whole) {
    bool sound = true;
    std::vector<uint64_t> ids = ListedIDs(data);
    for (uint64_t id : ids) {
        FBL_EmbededFile file(&data, id);
        GiveCiphersFor(&file);
        std::vector<uint8_t> bytes;
        bool read = false;
        sound = Try([&] {
            file.Open();
            if (!file.IsOpen()) return;
            read = ReadEverything(file, &bytes);
            file.Close();
        }) && sound;
        if (whole && read && std::count(ids.begin(), ids.end(), id) == 1) (*whole)[id] = bytes;
    }
    return sound;
}

// The file of the id, opened and read whole into bytes; false when it is not
// found. Damage reported here is a finding: the file read whole before.
bool ReadFile(FBL_DataFile& data, uint64_t id, std::vector<uint8_t>* bytes, const char* damaged) {
    FBL_EmbededFile file(&data, id);
    GiveCiphersFor(&file);
    bool found = false;
    if (!Try([&] {
            file.Open();
            if (!file.IsOpen()) return;
            found = true;
            if (!ReadEverything(file, bytes)) Fail("a file read whole before is short now");
            file.Close();
        }))
        Fail(damaged);
    return found;
}

void ReportDifference(uint64_t id, const std::vector<uint8_t>& expected, const std::vector<uint8_t>& back) {
    if (!std::getenv("OSTROVANE_FUZZ_TRACE")) return;
    size_t at = 0;
    while (at < back.size() && at < expected.size() && back[at] == expected[at]) ++at;
    std::fprintf(stderr, "storage fuzz: file %llx of %zu bytes (%zu expected) differs from byte %zu\n",
                 static_cast<unsigned long long>(id), back.size(), expected.size(), at);
}

// Every file of before that no step touched reads as it did.
void RequireUnchanged(FBL_DataFile& data, const Contents& before, const std::set<uint64_t>& touched) {
    for (const auto& [id, bytes] : before) {
        if (touched.count(id)) continue;
        std::vector<uint8_t> back;
        if (!ReadFile(data, id, &back, "a file read whole before reports damage now"))
            Fail("a file read whole before is gone");
        if (back != bytes) {
            ReportDifference(id, bytes, back);
            Fail("a file no step touched reads other bytes");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (!IsFuzzInput(size)) return 0;
    Choices choose(bytes, size);
    Run run("datafile", bytes, size);
    if (!run.Data()) return 0;
    FBL_DataFile& data = *run.Data();
    Contents before;
    ReadAll(data, &before);
    std::set<uint64_t> touched;

    std::vector<uint64_t> ids = ListedIDs(data);
    const uint64_t fresh = choose.Next(2) ? 0x00000005000A0001ull : kBlobEnciphered + 0x10000;
    touched.insert(fresh);
    std::vector<uint8_t> written = Pattern(1 + choose.Next(5000), choose.Next(1000));
    bool intact = Try([&] {
        FBL_EmbededFile file(&data, fresh);
        GiveCiphersFor(&file);
        if (file.Exists()) {
            written.clear();
            return;
        }
        file.Create();
        file.Open();
        if (!file.IsOpen()) Fail("a created file does not open");
        file.SetPosition(0);
        file.Write(written.data(), static_cast<uint32_t>(written.size()));
        file.Close();
        file.Flush();
    });
    // The file appended to and what it holds when its steps succeed.
    uint64_t grown = 0, gone = 0, renamed = 0;
    bool grownIntact = false, grownOpened = false;
    std::vector<uint8_t> grownBytes;
    if (!ids.empty()) {
        grown = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        touched.insert(grown);
        auto known = before.find(grown);
        std::vector<uint8_t> more = Pattern(1 + choose.Next(3000), 5);
        bool half = choose.Next(2) != 0;
        uint32_t gain = choose.Next(4000);
        grownIntact = Try([&] {
            FBL_EmbededFile file(&data, grown);
            GiveCiphersFor(&file);
            file.Open();
            if (!file.IsOpen()) return;
            grownOpened = true;
            uint64_t length = file.GetLength();
            file.SetPosition(length);
            file.Write(more.data(), static_cast<uint32_t>(more.size()));
            uint64_t target = half ? file.GetLength() / 2 : file.GetLength() + gain;
            file.SetLength(target);
            file.Close();
            file.Flush();
            if (known != before.end() && known->second.size() == length) {
                grownBytes = known->second;
                grownBytes.insert(grownBytes.end(), more.begin(), more.end());
                grownBytes.resize(static_cast<size_t>(target), 0);
            }
        }) && known != before.end() && !grownBytes.empty();
        gone = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        touched.insert(gone);
        Try([&] {
            FBL_EmbededFile file(&data, gone);
            file.Delete();
        });
        renamed = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        touched.insert(renamed);
        touched.insert(renamed ^ 0x0000000000100000ull);
        Try([&] {
            FBL_EmbededFile file(&data, renamed);
            file.ChangeID(renamed ^ 0x0000000000100000ull);
        });
    }
    bool compact = choose.Next(2) != 0;
    if (std::getenv("OSTROVANE_FUZZ_TRACE"))
        std::fprintf(stderr, "storage fuzz: new %llx, appended %llx, deleted %llx, renamed %llx, %s\n",
                     static_cast<unsigned long long>(fresh), static_cast<unsigned long long>(grown),
                     static_cast<unsigned long long>(gone), static_cast<unsigned long long>(renamed),
                     compact ? "compacted" : "not compacted");
    // A file deleted or renamed after its append, or one that did not open
    // (an id the table lists twice, that of the table itself), is not looked for.
    if (gone == grown || renamed == grown || !grownOpened) grown = 0;
    if (compact) intact = Try([&] { data.Compact(); }) && intact;
    bool flushed = Try([&] { data.Flush(); });
    intact = flushed && intact;
    grownIntact = flushed && grownIntact;
    RequireUnchanged(data, before, touched);

    if (!run.Reopen()) return 0;
    ReadAll(*run.Data(), nullptr);
    RequireUnchanged(*run.Data(), before, touched);
    if (grown != 0) {
        std::vector<uint8_t> back;
        bool found = false;
        Try([&] {
            FBL_EmbededFile file(run.Data(), grown);
            found = file.Exists();
            GiveCiphersFor(&file);
            file.Open();
            if (!file.IsOpen()) return;
            ReadEverything(file, &back);
            file.Close();
        });
        if (!found) Fail("a file appended to is gone after reopening");
        // An enciphered file may end in a padded last unit of zeros.
        if (grownIntact && IsEnciphered(grown) && back.size() > grownBytes.size() &&
            std::all_of(back.begin() + static_cast<std::ptrdiff_t>(grownBytes.size()), back.end(),
                        [](uint8_t b) { return b == 0; }))
            back.resize(grownBytes.size());
        if (grownIntact && back != grownBytes) {
            ReportDifference(grown, grownBytes, back);
            Fail("a file appended to reads back other bytes");
        }
    }
    if (intact && !written.empty()) {
        // The new file's steps all succeeded: it reads back.
        FBL_EmbededFile file(run.Data(), fresh);
        GiveCiphersFor(&file);
        std::vector<uint8_t> back(written.size());
        bool read = Try([&] {
            file.Open();
            if (!file.IsOpen()) Fail("a written file is gone after reopening");
            file.SetPosition(0);
            if (file.Read(back.data(), static_cast<uint32_t>(back.size())) != back.size()) Fail("a written file is short");
            file.Close();
        });
        if (read && back != written) {
            ReportDifference(fresh, written, back);
            Fail("a written file reads back other bytes");
        }
    }
    return 0;
}
