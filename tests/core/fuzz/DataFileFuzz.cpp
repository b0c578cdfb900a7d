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

void ReadAll(FBL_DataFile& data) {
    for (uint64_t id : ListedIDs(data)) {
        FBL_EmbededFile file(&data, id);
        GiveCiphersFor(&file);
        try {
            file.Open();
            if (!file.IsOpen()) continue;
            ReadEverything(file);
            file.Close();
        } catch (const xFBL_Exception&) {
        }
    }
}

// One step; an error the engine raises ends only that step.
template <typename Step>
bool Try(Step step) {
    try {
        step();
        return true;
    } catch (const xFBL_Exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1024 || size > (1u << 20)) return 0;
    Choices choose(bytes, size);
    Run run("datafile", bytes, size);
    if (!run.Data()) return 0;
    FBL_DataFile& data = *run.Data();
    ReadAll(data);

    std::vector<uint64_t> ids = ListedIDs(data);
    const uint64_t fresh = choose.Next(2) ? 0x00000005000A0001ull : kBlobEnciphered + 0x10000;
    std::vector<uint8_t> written = SeedPattern(1 + choose.Next(5000), choose.Next(1000));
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
        Try([&] {
            FBL_EmbededFile file(&data, id);
            GiveCiphersFor(&file);
            file.Open();
            if (!file.IsOpen()) return;
            std::vector<uint8_t> more = SeedPattern(1 + choose.Next(3000), 5);
            file.SetPosition(file.GetLength());
            file.Write(more.data(), static_cast<uint32_t>(more.size()));
            file.SetLength(choose.Next(2) ? file.GetLength() / 2 : file.GetLength() + choose.Next(4000));
            file.Close();
            file.Flush();
        });
        uint64_t gone = ids[choose.Next(static_cast<uint32_t>(ids.size()))];
        Try([&] {
            FBL_EmbededFile file(&data, gone);
            file.Delete();
        });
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
    if (intact && !written.empty()) {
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
        if (read && back != written) Fail("a written file reads back other bytes");
    }
    return 0;
}
