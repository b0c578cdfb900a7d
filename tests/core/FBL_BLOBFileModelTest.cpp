// Model-based test of the BLOB file: random new values, appends, overwrites,
// shrinks, growths and deletes of values from 0 bytes to several blocks,
// against a plain map of byte vectors. After every step every value is read
// back and the diagnose checks must be clean (every block in exactly one
// value or in the deleted chain); again after the object, and the whole data
// file, are closed and opened. Plain and enciphered files, both byte orders,
// block sizes that divide the 1,024-byte cipher unit and some that do not.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/core/FBL_BLOBFileSupport.h"

using namespace fbl_test;

namespace {

struct ModelCase {
    const char* name;
    uint8_t order;
    bool cipher;
    uint32_t blockSize;
    uint32_t seed;
    uint32_t steps;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// A value of the model: its bytes, and which of them are defined (a length
// raised by SetValueLength adds bytes of no defined content).
struct Value {
    std::vector<uint8_t> bytes;
    std::vector<bool> known;

    void Put(uint32_t at, const std::vector<uint8_t>& data) {
        if (bytes.size() < at + data.size()) Resize(static_cast<uint32_t>(at + data.size()), true);
        for (size_t i = 0; i < data.size(); ++i) {
            bytes[at + i] = data[i];
            known[at + i] = true;
        }
    }
    void Resize(uint32_t length, bool defined) {
        bytes.resize(length, 0);
        known.resize(length, defined);
    }
};

class BlobModel {
public:
    explicit BlobModel(const ModelCase& c)
        : mCase(c), mBlob(std::string("blob-model-") + c.name + ".dat", c.order, c.blockSize, c.cipher),
          mRandom(c.seed), mCapacity(c.blockSize - 32) {}

    void Run() {
        for (uint32_t step = 0; step < mCase.steps; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step << ": " << mWhat);
            Step(step);
            Verify();
            if (testing::Test::HasFailure()) return;
        }
        mWhat = "final reopen";
        mBlob.Reopen(true);
        Verify();
        // Deleting every value gives every block back.
        while (!mValues.empty()) {
            mBlob->DeleteValue(mValues.begin()->first);
            mValues.erase(mValues.begin());
        }
        EXPECT_EQ(mBlob->GetLength(), 1024u);
        EXPECT_EQ(mBlob->GetDeletedHead(), 0u);
        EXPECT_TRUE(mBlob->IsEmpty());
    }

private:
    uint32_t Pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(mRandom); }

    // Sizes from 0 bytes to several blocks, often close to block edges.
    uint32_t Size(uint32_t maxBlocks) {
        switch (Pick(0, 5)) {
        case 0:
            return Pick(0, 3);
        case 1:
            return mCapacity * Pick(1, maxBlocks) + Pick(0, 2) - 1;
        case 2:
            return Pick(1, mCapacity);
        default:
            return Pick(0, mCapacity * maxBlocks);
        }
    }

    uint32_t AnyRef() {
        auto it = mValues.begin();
        std::advance(it, Pick(0, static_cast<uint32_t>(mValues.size()) - 1));
        return it->first;
    }

    void Step(uint32_t step) {
        FBL_BLOBFile& f = *mBlob;
        uint32_t op = Pick(0, 99);
        if (mValues.empty() || op < 18) {
            std::vector<uint8_t> data = Pattern(Size(5), step);
            mWhat = "new value of " + std::to_string(data.size());
            uint32_t ref = WriteBlob(f, data);
            ASSERT_EQ(mValues.count(ref), 0u) << "a live block was handed out again";
            mValues[ref].Put(0, data);
            mValues[ref].Resize(static_cast<uint32_t>(data.size()), true);
            return;
        }
        uint32_t ref = AnyRef();
        Value& v = mValues[ref];
        uint32_t length = static_cast<uint32_t>(v.bytes.size());
        if (op < 36) {
            std::vector<uint8_t> data = Pattern(Size(3), step);
            mWhat = "append " + std::to_string(data.size()) + " to " + std::to_string(ref);
            ASSERT_EQ(WriteBlob(f, data, ref, length), ref);
            v.Put(length, data);
        } else if (op < 52) {
            uint32_t at = Pick(0, length);
            std::vector<uint8_t> data = Pattern(Size(3), step);
            mWhat = "overwrite " + std::to_string(data.size()) + " at " + std::to_string(at) + " of " +
                    std::to_string(ref);
            ASSERT_EQ(WriteBlob(f, data, ref, at), ref);
            v.Put(at, data);
        } else if (op < 62) {
            uint32_t to = Pick(0, 3) == 0 ? 0 : Pick(0, length);
            mWhat = "shrink " + std::to_string(ref) + " to " + std::to_string(to);
            f.SetValueLength(ref, to);
            v.Resize(to, true);
        } else if (op < 69) {
            uint32_t to = length + Size(3);
            mWhat = "grow " + std::to_string(ref) + " to " + std::to_string(to);
            f.SetValueLength(ref, to);
            v.Resize(to, false);
        } else if (op < 84) {
            mWhat = "delete " + std::to_string(ref);
            f.DeleteValue(ref);
            mValues.erase(ref);
            mGone.push_back(ref);
        } else if (op < 88) {
            if (mGone.empty()) return;
            uint32_t stale = mGone[Pick(0, static_cast<uint32_t>(mGone.size()) - 1)];
            if (mValues.count(stale)) return;  // the block leads a value again
            mWhat = "stale delete " + std::to_string(stale);
            EXPECT_EQ(CodeOf([&] { f.DeleteValue(stale); }), fbl::kDataFileError);
        } else if (op < 90) {
            mWhat = "offset past the end of " + std::to_string(ref);
            EXPECT_EQ(CodeOf([&] { WriteBlob(f, {1, 2}, ref, length + 1); }), kFBL_EndOfFileError);
            EXPECT_EQ(CodeOf([&] {
                          uint8_t b[2];
                          f.ReadValue(b, 2, ref, length);
                      }),
                      kFBL_EndOfFileError);
        } else if (op < 93) {
            uint32_t info = Pick(0, 1u << 30);
            mWhat = "rewrite header of " + std::to_string(ref);
            f.RewriteHeader(ref, info);
            EXPECT_EQ(f.ReadValueInfo(ref), info);
        } else if (op < 95) {
            mWhat = "release free tail";
            f.ReleaseFreeTail();
        } else if (op < 98) {
            mWhat = "reopen the object";
            mBlob.Reopen(false);
        } else {
            mWhat = "reopen the data file";
            mBlob.Reopen(true);
        }
    }

    void Verify() {
        FBL_BLOBFile& f = *mBlob;
        std::vector<uint32_t> refs;
        for (auto& [ref, v] : mValues) {
            refs.push_back(ref);
            ASSERT_EQ(f.ReadValueLength(ref), v.bytes.size()) << "value " << ref;
            std::vector<uint8_t> got = ReadBlob(f, ref);
            for (size_t i = 0; i < got.size(); ++i)
                if (v.known[i] && got[i] != v.bytes[i]) {
                    ADD_FAILURE() << "value " << ref << " byte " << i;
                    return;
                }
        }
        BlobDiagnosis d = DiagnoseBlob(f, refs);
        EXPECT_TRUE(d.Clean()) << d.report << "marked " << d.marked << " of " << d.blocks;
        // The tail of the file is always in use.
        if (d.blocks > 0) {
            EXPECT_NE(f.ReadBlockHeader(d.blocks).mIndex, 0u);
        }
    }

    ModelCase mCase;
    BlobHarness mBlob;
    std::mt19937 mRandom;
    uint32_t mCapacity;
    std::map<uint32_t, Value> mValues;
    std::vector<uint32_t> mGone;
    std::string mWhat;
};

class FBL_BLOBFileModel : public testing::TestWithParam<ModelCase> {};

TEST_P(FBL_BLOBFileModel, EveryValueAndEveryChainAgreesWithTheModel) {
    EngineCaches caches;
    BlobModel model(GetParam());
    model.Run();
}

constexpr uint8_t BE = fbl::kBigEndianMark;
constexpr uint8_t LE = fbl::kLittleEndianMark;

INSTANTIATE_TEST_SUITE_P(
    Cases, FBL_BLOBFileModel,
    testing::Values(ModelCase{"plain_be_1024", BE, false, 1024, 1, 800}, ModelCase{"plain_le_1024", LE, false, 1024, 2, 800},
                    ModelCase{"plain_be_128", BE, false, 128, 3, 800}, ModelCase{"plain_le_1536", LE, false, 1536, 4, 600},
                    ModelCase{"cipher_be_1024", BE, true, 1024, 5, 800}, ModelCase{"cipher_le_1024", LE, true, 1024, 6, 800},
                    ModelCase{"cipher_le_128", LE, true, 128, 7, 800}, ModelCase{"cipher_be_1000", BE, true, 1000, 8, 600}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

} // namespace
