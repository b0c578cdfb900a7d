// The BLOB file's deleted chain when the process dies: blocks taken from the
// chain and blocks freed onto it, with nothing persisting after the n-th
// write. The reopen (with its repair after an unclean close) and the
// clean-up the BLOB field runs at its table's first open (every block that
// neither a kept value nor the deleted chain holds is freed) must leave the
// kept values as they were, and a file whose every block belongs to exactly
// one chain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FBL_BLOBFile.h"
#include "core/FBL_DataFile.h"
#include "core/FBL_String.h"
#include "tests/core/FBL_BLOBFileSupport.h"
#include "tests/support/FaultLoop.h"
#include "tests/support/FileAccess.h"

using namespace fbl_test;

namespace {

// The file the preparation leaves (block size 1,024, 992 bytes a block):
//   block 1       kKept, 100 bytes
//   blocks 2, 3   free: the deleted chain 2 -> 3
//   block 4       kMiddle, 100 bytes: the chain is not at the end
//   blocks 5 to 8 kTail, 3,000 bytes, the last blocks of the file
constexpr uint32_t kKept = 1;
constexpr uint32_t kMiddle = 4;
constexpr uint32_t kTail = 5;

struct ChainCase {
    const char* name;
    std::function<void(FBL_BLOBFile&)> change;
    bool keepsState;  // a new value no one keeps the reference of changes nothing a user sees
};

struct Opened {
    explicit Opened(const std::string& name) : data(SpecIn(name), nullptr) { data.Open(); }
    EngineCaches caches;
    FBL_DataFile data;
};

// The values kept (a freed one absent) and, in the facts, whether after the
// field's clean-up every block of the file is held by one chain exactly.
StoredState ChainStateAt(const std::string& path) {
    return StoredStateAt(path, {}, [](FBL_DataFile& d, StoredState& s) {
        FBL_BLOBFile f(&d, kBlobID, 1024);
        f.Open();
        std::vector<uint32_t> live;
        for (uint32_t ref : {kKept, kMiddle, kTail}) {
            std::vector<uint8_t> bytes;
            if (CodeOf([&] { bytes = ReadBlob(f, ref); }) != 0) continue;
            s.files[ref] = bytes;
            live.push_back(ref);
        }
        BlobDiagnosis first = DiagnoseBlob(f, live);
        bool sound = first.values && first.deleted;
        if (sound) {
            TestBlockMarks kept(f.GetBlockCount());
            FBL_String report;
            for (uint32_t ref : live) f.CheckValueChain(report, false, ref, kept);
            f.CheckDeletedChain(report, false, kept);
            f.FreeUnmarkedBlocks(kept);
            BlobDiagnosis after = DiagnoseBlob(f, live);
            sound = after.Clean();
            if (!sound) ADD_FAILURE() << "after the clean-up: " << after.report;
        } else {
            ADD_FAILURE() << "after the reopen: " << first.report;
        }
        s.facts.push_back(sound ? 1 : 0);
        f.Close();
    });
}

class BLOBChainStops : public ::testing::TestWithParam<BlobOrder> {};

TEST_P(BLOBChainStops, TakingFromAndFreeingToTheDeletedChainLeavesEveryBlockInOneChain) {
    const BlobOrder& o = GetParam();
    const std::string path = PathIn(std::string("blob-chain-stop-") + o.name + ".dat");
    const std::string name = std::string("blob-chain-stop-") + o.name + ".dat";
    const ChainCase cases[] = {
        {"the last value of the file freed", [](FBL_BLOBFile& f) { f.DeleteValue(kTail); }, false},
        {"the last value freed after a block taken from the chain",
         [](FBL_BLOBFile& f) {
             WriteBlob(f, Pattern(500, 5));
             f.DeleteValue(kTail);
         },
         false},
        {"a value of the whole chain", [](FBL_BLOBFile& f) { WriteBlob(f, Pattern(1500, 6)); }, true},
        {"a value of the whole chain and more", [](FBL_BLOBFile& f) { WriteBlob(f, Pattern(4000, 7)); }, true},
        {"a value replaced by one of the chain's blocks and more",
         [](FBL_BLOBFile& f) {
             WriteBlob(f, Pattern(2500, 8));
             f.DeleteValue(kTail);
         },
         false},
    };
    for (const ChainCase& c : cases) {
        StopCase s;
        s.name = c.name;
        s.prepare = [&] {
            unlink(path.c_str());
            EngineCaches caches;
            OpenDataFile d(name, 1024, o.order);
            FBL_BLOBFile f(d.file.get(), kBlobID, 1024);
            f.Create();
            f.Open();
            ASSERT_EQ(WriteBlob(f, Pattern(100, 1)), kKept);
            uint32_t gone = WriteBlob(f, Pattern(1500, 2));
            ASSERT_EQ(WriteBlob(f, Pattern(100, 4)), kMiddle);
            ASSERT_EQ(WriteBlob(f, Pattern(3000, 3)), kTail);
            f.DeleteValue(gone);
            f.Close();
            d.file->Close();
        };
        s.operation = [&] {
            Opened d(name);
            FBL_BLOBFile f(&d.data, kBlobID, 1024);
            f.Open();
            c.change(f);
            f.Close();
            d.data.Close();
        };
        s.state = [&] { return ChainStateAt(path); };
        s.keepsState = c.keepsState;
        RunStopLoop(s);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, BLOBChainStops, ::testing::ValuesIn(kBlobOrders),
                         [](const ::testing::TestParamInfo<BlobOrder>& i) { return std::string(i.param.name); });

} // namespace
