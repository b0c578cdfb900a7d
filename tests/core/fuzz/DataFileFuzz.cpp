// libFuzzer target: opens a damaged data file, reads every embedded file it
// lists, makes a few writes (a new file, an append, a change of length, a
// delete, a rename, a compaction), reopens it and reads everything again.
// A file made here that no step failed on must read back as written.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

// True when no file reported damage.
bool ReadAll(FBL_DataFile& data) {
    bool sound = true;
    for (uint64_t id : ListedIDs(data)) {
        FBL_EmbededFile file(&data, id);
        GiveCiphersFor(&file);
        sound = Try([&] {
            file.Open();
            if (!file.IsOpen()) return;
            ReadEverything(file);
            file.Close();
        }) && sound;
    }
    return sound;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (!IsFuzzInput(size)) return 0;
    Choices choose(bytes, size);
    Run run("datafile", bytes, size);
    if (!run.Data()) return 0;
    FBL_DataFile& data = *run.Data();
    // Once damage is reported, the engine guarantees nothing about the other
    // files that share the damaged map: a file made here must read back only
    // when no step reported any.
    bool sound = ReadAll(data);

    std::vector<uint64_t> ids = ListedIDs(data);
    const uint64_t fresh = choose.Next(2) ? 0x00000005000A0001ull : kBlobEnciphered + 0x10000;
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
    if (!ids.empty()) {
        uint64_t id = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        sound = Try([&] {
            FBL_EmbededFile file(&data, id);
            GiveCiphersFor(&file);
            file.Open();
            if (!file.IsOpen()) return;
            std::vector<uint8_t> more = Pattern(1 + choose.Next(3000), 5);
            file.SetPosition(file.GetLength());
            file.Write(more.data(), static_cast<uint32_t>(more.size()));
            file.SetLength(choose.Next(2) ? file.GetLength() / 2 : file.GetLength() + choose.Next(4000));
            file.Close();
            file.Flush();
        }) && sound;
        uint64_t gone = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        sound = Try([&] {
            FBL_EmbededFile file(&data, gone);
            file.Delete();
        }) && sound;
        uint64_t renamed = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        Try([&] {
            FBL_EmbededFile file(&data, renamed);
            file.ChangeID(renamed ^ 0x0000000000100000ull);
        });
    }
    if (choose.Next(2)) intact = Try([&] { data.Compact(); }) && intact;
    intact = Try([&] { data.Flush(); }) && intact;

    if (!run.Reopen()) return 0;
    ReadAll(*run.Data());
    if (intact && sound && !written.empty()) {
        // Unless another step reported damage, the new file reads back.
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
            if (std::getenv("OSTROVANE_FUZZ_TRACE")) {
                size_t at = 0;
                while (at < back.size() && back[at] == written[at]) ++at;
                std::fprintf(stderr, "storage fuzz: file %llx of %zu bytes differs from byte %zu; ids:",
                             static_cast<unsigned long long>(fresh), written.size(), at);
                for (uint64_t id : ids) std::fprintf(stderr, " %llx", static_cast<unsigned long long>(id));
                std::fprintf(stderr, "\n");
            }
            Fail("a written file reads back other bytes");
        }
    }
    return 0;
}
