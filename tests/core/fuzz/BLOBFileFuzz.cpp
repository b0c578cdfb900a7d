// libFuzzer target: opens the BLOB files of a damaged data file (plain and
// enciphered), reads every value whose first block it finds, runs the
// diagnose checks of every chain and of the deleted chain, makes a few writes
// (a new value, an append, a change of length, a delete, the release of the
// free tail), reopens the data file and does it all again. A value written
// here that no step failed on must read back as written; whatever damage was
// reported on the way, a value read whole before the writes that no write
// aimed at reads the same after them and after the reopen.
#include <cstdint>
#include <map>
#include <vector>

#include "core/FBL_String.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/FBL_BLOBFileCheck.h"
#include "tests/core/fuzz/StorageFuzz.h"

using namespace storage_fuzz;

namespace {

// The values read whole, by reference.
using Values = std::map<uint32_t, std::vector<uint8_t>>;

// Reads every value and checks every chain; the first blocks are found by
// their headers, as a diagnosis over a table's records would.
// True when nothing reported damage. The values read whole go into whole
// when it is given.
bool ReadAndCheck(FBL_BLOBFile& blob, Values* whole) {
    uint32_t blocks = 0;
    if (!Try([&] { blocks = blob.GetBlockCount(); })) return false;
    bool sound = true;
    if (uint64_t{blocks} * blob.GetBlockSize() > (uint64_t{1} << 26)) Fail("more blocks than the data file holds");
    FBL_BitSet used(blocks);
    FBL_String report;
    std::vector<uint8_t> value;
    for (uint32_t b = 1; b <= blocks && b <= 512; ++b) {
        sound = Try([&] {
            FBL_BLOBBlockHeader h = blob.ReadBlockHeader(b);
            if (h.mIndex != 1 || h.mFirstBlock != b) return;
            uint32_t length = blob.ReadValueLength(b);
            if (uint64_t{length} > uint64_t{blocks} * blob.GetBlockSize()) Fail("a value longer than its blocks");
            value.assign(length, 0);
            blob.ReadValue(value.data(), length, b, 0);
            if (whole) (*whole)[b] = value;
            blob.ReadValueInfo(b);
            if (!FBL_CheckBLOBValueChain(blob, report, true, b, used)) sound = false;
        }) && sound;
    }
    bool deleted = true;
    sound = Try([&] { deleted = FBL_CheckBLOBDeletedChain(blob, report, true, used); }) && deleted && sound;
    return sound;
}

// Every value of before but the one aimed at reads as it did.
void RequireUnchanged(FBL_BLOBFile& blob, const Values& before, uint32_t aimed) {
    for (const auto& value : before) {
        const uint32_t ref = value.first;
        const std::vector<uint8_t>& bytes = value.second;
        if (ref == aimed) continue;
        std::vector<uint8_t> back;
        if (!Try([&] {
                uint32_t length = blob.ReadValueLength(ref);
                back.assign(length, 0);
                blob.ReadValue(back.data(), length, ref, 0);
            }))
            Fail("a value read whole before reports damage now");
        if (back != bytes) Fail("a value no write aimed at reads other bytes");
    }
}

// With choose given, the values read whole go into before and the block
// the writes aimed at into aimed; without, before is checked.
void Visit(FBL_DataFile& data, uint64_t id, Choices* choose, std::vector<uint8_t>* written, uint32_t* ref,
           bool* intact, Values* before, uint32_t* aimed) {
    FBL_BLOBFile blob(&data, id, kBlobBlockSize);
    GiveCiphersFor(&blob);
    if (!Try([&] { blob.Open(); }) || !blob.IsOpen()) {
        if (!choose && !before->empty()) Fail("a BLOB file whose values were read no longer opens");
        return;
    }
    bool sound = ReadAndCheck(blob, choose ? before : nullptr);
    if (choose) {
        bool wrote = Try([&] {
            *ref = blob.WriteValue(written->data(), static_cast<uint32_t>(written->size()), 0, 0);
            std::vector<uint8_t> more = Pattern(choose->Next(700), 3);
            blob.WriteValue(more.data(), static_cast<uint32_t>(more.size()), *ref,
                            static_cast<uint32_t>(written->size()));
            written->insert(written->end(), more.begin(), more.end());
        });
        // Unless damage was reported, the value must read back after reopening.
        *intact = sound && wrote;
        uint32_t blocks = 0;
        Try([&] { blocks = blob.GetBlockCount(); });
        if (blocks > 0) {
            uint32_t victim = 1 + choose->Next(blocks);
            *aimed = victim;
            if (victim != *ref) {
                // Errors for a block that is no value's first are answers too.
                Try([&] { blob.SetValueLength(victim, choose->Next(2000)); });
                Try([&] { blob.DeleteValue(victim); });
            }
        }
        *intact = Try([&] { blob.ReleaseFreeTail(); }) && *intact;
        ReadAndCheck(blob, nullptr);
    }
    RequireUnchanged(blob, *before, *aimed);
    Try([&] {
        blob.Close();
        blob.Flush();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (!IsFuzzInput(size)) return 0;
    Choices choose(bytes, size);
    Run run("blob", bytes, size);
    if (!run.Data()) return 0;
    const uint64_t ids[] = {kBlobPlain, kBlobEnciphered};
    std::vector<uint8_t> written[2];
    uint32_t refs[2] = {};
    bool intact[2] = {};
    Values before[2];
    uint32_t aimed[2] = {};
    for (int i = 0; i < 2; ++i) {
        written[i] = Pattern(choose.Next(1200), static_cast<uint32_t>(i));
        Visit(*run.Data(), ids[i], &choose, &written[i], &refs[i], &intact[i], &before[i], &aimed[i]);
    }
    if (!Try([&] { run.Data()->Flush(); })) intact[0] = intact[1] = false;
    if (!run.Reopen()) return 0;
    for (int i = 0; i < 2; ++i) {
        Visit(*run.Data(), ids[i], nullptr, nullptr, nullptr, nullptr, &before[i], &aimed[i]);
        if (!intact[i] || refs[i] == 0) continue;
        FBL_BLOBFile blob(run.Data(), ids[i], kBlobBlockSize);
        GiveCiphersFor(&blob);
        std::vector<uint8_t> back;
        bool read = Try([&] {
            blob.Open();
            uint32_t length = blob.ReadValueLength(refs[i]);
            back.assign(length, 0);
            blob.ReadValue(back.data(), length, refs[i], 0);
            blob.Close();
        });
        if (read && back != written[i]) Fail("a value written here reads back other bytes");
    }
    return 0;
}
