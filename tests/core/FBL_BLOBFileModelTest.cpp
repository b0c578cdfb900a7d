// Model-based test of the BLOB file: random new values, appends, overwrites,
// shrinks, growths and deletes of values from 0 bytes to several blocks, in
// two BLOB files of one data file, against plain maps of byte vectors. After every step every value is read
// back and the diagnose checks must be clean (every block in exactly one
// value or in the deleted chain); again after the object, and the whole data
// file, are closed and opened. Plain and enciphered files, both byte orders,
// block sizes that divide the 1,024-byte cipher unit and some that do not.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FBL_Guards.h"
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

// Two BLOB files in one data file, as two BLOB fields of a table have. Each
// step opens the file it works on and closes it again, as the fields do, so
// that the other file's blocks are written back by the cache while their
// file is closed.
class BlobModel {
public:
    explicit BlobModel(const ModelCase& c)
        : mCase(c), mData(std::string("blob-model-") + c.name + ".dat", 1024, c.order), mRandom(c.seed) {
        mSubjects[0].blockSize = c.blockSize;
        mSubjects[1].blockSize = 1024;
        for (uint32_t i = 0; i < 2; ++i) {
            mSubjects[i].id = kBlobID + i;
            Make(mSubjects[i], true);
        }
    }
    ~BlobModel() { Drop(); }

    void Run() {
        for (uint32_t step = 0; step < mCase.steps; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step << ": " << mWhat);
            Subject& s = mSubjects[Pick(0, 3) == 0 ? 1 : 0];
            s.file->Open();
            Step(s, step);
            if (s.file->IsOpen()) s.file->Close();
            for (Subject& each : mSubjects) Verify(each);
            if (testing::Test::HasFailure()) return;
        }
        mWhat = "final reopen";
        Reopen(true);
        for (Subject& s : mSubjects) {
            Verify(s);
            // Deleting every value gives every block back.
            s.file->Open();
            while (!s.values.empty()) {
                s.file->DeleteValue(s.values.begin()->first);
                s.values.erase(s.values.begin());
            }
            EXPECT_EQ(s.file->GetLength(), 1024u);
            EXPECT_EQ(s.file->GetDeletedHead(), 0u);
            EXPECT_TRUE(s.file->IsEmpty());
            s.file->Close();
        }
    }

private:
    struct Subject {
        uint64_t id = 0;
        uint32_t blockSize = 0;
        std::unique_ptr<FBL_BLOBFile> file;
        std::map<uint32_t, Value> values;
        std::vector<uint32_t> gone;
        uint32_t Capacity() const { return blockSize - 32; }
    };

    void Make(Subject& s, bool create) {
        s.file.reset(new FBL_BLOBFile(mData.file.get(), s.id, s.blockSize));
        if (mCase.cipher) {
            s.file->SetCipher(FBL_EncryptionPtr(new TestCipher(static_cast<uint8_t>(s.id), false)), false);
            s.file->SetCipher(FBL_EncryptionPtr(new TestCipher(static_cast<uint8_t>(s.id), true)), true);
        }
        if (create) s.file->Create();
    }
    void Drop() {
        for (Subject& s : mSubjects) {
            if (!s.file) continue;
            try {
                while (s.file->IsOpen()) s.file->Close();
                s.file->Flush();
            } catch (...) {
                ADD_FAILURE() << "write-back failed";
            }
            s.file.reset();
        }
    }
    // New objects over the same files, and over the data file closed and
    // opened again when asked.
    void Reopen(bool wholeDataFile) {
        Drop();
        if (wholeDataFile) mData.Reopen();
        for (Subject& s : mSubjects) Make(s, false);
    }

    uint32_t Pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(mRandom); }

    // Sizes from 0 bytes to several blocks, often close to block edges.
    uint32_t Size(const Subject& s, uint32_t maxBlocks) {
        uint32_t capacity = s.Capacity();
        switch (Pick(0, 5)) {
        case 0:
            return Pick(0, 3);
        case 1:
            return capacity * Pick(1, maxBlocks) + Pick(0, 2) - 1;
        case 2:
            return Pick(1, capacity);
        default:
            return Pick(0, capacity * maxBlocks);
        }
    }

    uint32_t AnyRef(const Subject& s) {
        auto it = s.values.begin();
        std::advance(it, Pick(0, static_cast<uint32_t>(s.values.size()) - 1));
        return it->first;
    }

    void Step(Subject& s, uint32_t step) {
        FBL_BLOBFile& f = *s.file;
        std::string which = s.id == kBlobID ? "file 0: " : "file 1: ";
        uint32_t op = Pick(0, 99);
        if (s.values.empty() || op < 18) {
            std::vector<uint8_t> data = Pattern(Size(s, 5), step);
            mWhat = which + "new value of " + std::to_string(data.size());
            uint32_t ref = WriteBlob(f, data);
            ASSERT_EQ(s.values.count(ref), 0u) << "a live block was handed out again";
            s.values[ref].Put(0, data);
            s.values[ref].Resize(static_cast<uint32_t>(data.size()), true);
            return;
        }
        uint32_t ref = AnyRef(s);
        Value& v = s.values[ref];
        uint32_t length = static_cast<uint32_t>(v.bytes.size());
        if (op < 36) {
            std::vector<uint8_t> data = Pattern(Size(s, 3), step);
            mWhat = which + "append " + std::to_string(data.size()) + " to " + std::to_string(ref);
            ASSERT_EQ(WriteBlob(f, data, ref, length), ref);
            v.Put(length, data);
        } else if (op < 52) {
            uint32_t at = Pick(0, length);
            std::vector<uint8_t> data = Pattern(Size(s, 3), step);
            mWhat = which + "overwrite " + std::to_string(data.size()) + " at " + std::to_string(at) + " of " +
                    std::to_string(ref);
            ASSERT_EQ(WriteBlob(f, data, ref, at), ref);
            v.Put(at, data);
        } else if (op < 62) {
            uint32_t to = Pick(0, 3) == 0 ? 0 : Pick(0, length);
            mWhat = which + "shrink " + std::to_string(ref) + " to " + std::to_string(to);
            f.SetValueLength(ref, to);
            v.Resize(to, true);
        } else if (op < 69) {
            uint32_t to = length + Size(s, 3);
            mWhat = which + "grow " + std::to_string(ref) + " to " + std::to_string(to);
            f.SetValueLength(ref, to);
            v.Resize(to, false);
        } else if (op < 84) {
            mWhat = which + "delete " + std::to_string(ref);
            f.DeleteValue(ref);
            s.values.erase(ref);
            s.gone.push_back(ref);
        } else if (op < 88) {
            if (s.gone.empty()) return;
            uint32_t stale = s.gone[Pick(0, static_cast<uint32_t>(s.gone.size()) - 1)];
            if (s.values.count(stale)) return;  // the block leads a value again
            mWhat = which + "stale delete " + std::to_string(stale);
            EXPECT_EQ(CodeOf([&] { f.DeleteValue(stale); }), fbl::kDataFileError);
        } else if (op < 90) {
            mWhat = which + "offset past the end of " + std::to_string(ref);
            EXPECT_EQ(CodeOf([&] { WriteBlob(f, {1, 2}, ref, length + 1); }), kFBL_EndOfFileError);
            EXPECT_EQ(CodeOf([&] {
                          uint8_t b[2];
                          f.ReadValue(b, 2, ref, length);
                      }),
                      kFBL_EndOfFileError);
        } else if (op < 93) {
            uint32_t info = Pick(0, 1u << 30);
            mWhat = which + "rewrite header of " + std::to_string(ref);
            f.RewriteHeader(ref, info);
            EXPECT_EQ(f.ReadValueInfo(ref), info);
        } else if (op < 95) {
            mWhat = which + "release free tail";
            f.ReleaseFreeTail();
        } else if (op < 98) {
            mWhat = "reopen the objects";
            f.Close();
            Reopen(false);
        } else {
            mWhat = "reopen the data file";
            f.Close();
            Reopen(true);
        }
    }

    void Verify(Subject& s) {
        FBL_BLOBFile& f = *s.file;
        f.Open();
        FBL_StFileCloser<FBL_BLOBFile> closer(&f);
        std::vector<uint32_t> refs;
        for (auto& [ref, v] : s.values) {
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
        // The tail of the file is always in use, but for the zeros that fill
        // the last 1,024-byte unit of an enciphered file; every block before
        // it belongs to a value or to the deleted chain.
        uint32_t last = d.blocks;
        while (mCase.cipher && last > 0 && f.ReadBlockHeader(last).mIndex == 0) --last;
        EXPECT_TRUE(d.values && d.deleted && d.marked == last)
            << d.report << "marked " << d.marked << " of " << last << " (" << d.blocks << ")";
        if (last > 0) {
            EXPECT_NE(f.ReadBlockHeader(last).mIndex, 0u);
        }
        uint64_t used = FBL_BLOBFile::kHeaderArea + uint64_t{last} * f.GetBlockSize();
        // (Until its blocks are written back, an enciphered file's length
        // may still end where its last write did.)
        EXPECT_GE(f.GetLength(), used);
        EXPECT_LE(f.GetLength(), mCase.cipher ? (used + 1023) / 1024 * 1024 : used);
    }

    ModelCase mCase;
    OpenDataFile mData;
    std::mt19937 mRandom;
    Subject mSubjects[2];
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
    testing::Values(ModelCase{"plain_be_1024", BE, false, 1024, 1, 500}, ModelCase{"plain_le_1024", LE, false, 1024, 2, 500},
                    ModelCase{"plain_be_128", BE, false, 128, 3, 500}, ModelCase{"plain_le_1536", LE, false, 1536, 4, 400},
                    ModelCase{"cipher_be_1024", BE, true, 1024, 5, 500}, ModelCase{"cipher_le_1024", LE, true, 1024, 6, 500},
                    ModelCase{"cipher_le_128", LE, true, 128, 7, 500}, ModelCase{"cipher_be_1000", BE, true, 1000, 8, 400}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

} // namespace
