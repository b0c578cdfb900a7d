// Model-based test of the cache and the stored files: random operations on a
// few files sharing one cache, each file checked against a plain byte vector
// after every step, against its medium after every flush, and again after
// the files are closed, destroyed and reopened.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/platform/FBL_File_Mac.h"
#include "core/platform/FBL_File_MacPaths.h"
#include "tests/support/BytePatterns.h"
#include "tests/support/FaultFile.h"
#include "tests/support/FileAccess.h"
#include "tests/support/RecordingLocker.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

struct ModelCase {
    const char* name;
    uint32_t cacheSize;
    bool platform;   // real files through the File Manager stand-in
    bool cipher;     // every other file enciphered
    uint32_t seed;
    uint32_t steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Larger than the 102,400-byte cache of the small cases, so a single file can outgrow the whole
// cache.
constexpr uint32_t kMaxLength = 150000;

// One file under test with its expected content. The file object is thrown away and rebuilt at
// every reopen, while the model, the medium or spec, and the key stay.
struct Subject {
    std::unique_ptr<FBL_File> file;
    std::vector<uint8_t> model;
    FBL_FaultFile::Medium medium;  // fault files
    FSSpec spec{};                 // platform files
    bool cipher = false;
    uint8_t key = 0;
};

// Drives three files that share one cache. Each operation changes a file and its model alike and
// adds its description to mWhat, which the failure messages print.
class Model {
public:
    Model(const ModelCase& c) : mCase(c), mCache(c.cacheSize), mRandom(c.seed) {
        for (int i = 0; i < 3; ++i) {
            Subject s;
            // Of the indexes 0 to 2 only 1 is odd, so a cipher case mixes one enciphered file with
            // two plain ones in the same cache.
            s.cipher = c.cipher && i % 2 == 1;
            s.key = static_cast<uint8_t>(11 * i + 5);
            if (c.platform) {
                // The case name and index keep the files of different cases apart in the test
                // folder.
                std::string path = TestDir() + "/model-" + c.name + "-" + std::to_string(i) + ".dat";
                EXPECT_EQ(PathToFileSpec(path.c_str(), &s.spec), noErr);
                FBL_FileMacOS f(s.spec);
                f.SetCache(&mCache);
                f.Create(MacFourCC("OSTR"), MacFourCC("Odat"));
            } else {
                s.medium = std::make_shared<std::vector<uint8_t>>();
            }
            mSubjects.push_back(std::move(s));
        }
        for (Subject& s : mSubjects) Reopen(s);
    }

    ~Model() {
        for (Subject& s : mSubjects) {
            // A file pointer is empty here if an exception left ReopenAll between its two loops.
            if (!s.file) continue;
            while (s.file->IsOpen()) s.file->Close();
            s.file.reset();
        }
    }

    void Run() {
        // Stops after the first failing step, because once a file and its model disagree every
        // later comparison would fail too.
        for (uint32_t step = 0; step < mCase.steps && !::testing::Test::HasFailure(); ++step) {
            Subject& s = mSubjects[Pick(0, 2)];
            // The thresholds below act as percentages: 40 write, 15 read, 7 zero, 6 set the
            // length, 12 use a page, 8 flush, and 4 each switch the flush mode, move the window or
            // reopen everything.
            uint32_t op = Pick(0, 99);
            mWhat = std::to_string(step) + ": ";
            if (op < 40)
                Write(s);
            else if (op < 55)
                Read(s);
            else if (op < 62)
                FillZero(s);
            else if (op < 68)
                SetLength(s);
            else if (op < 80)
                Page(s);
            else if (op < 88)
                Flush(s);
            else if (op < 92)
                ToggleFlushMode(s);
            else if (op < 96)
                Window(s);
            else
                ReopenAll();
            // All three files are compared, not just the one used, since work on one can push out
            // or disturb blocks of another in the shared cache.
            for (Subject& each : mSubjects) Compare(each);
        }
        ReopenAll();
        for (Subject& each : mSubjects) Compare(each);
    }

private:
    // Both ends are included, and lo must not exceed hi. The seed makes a run repeatable, though
    // the standard leaves the distribution's algorithm open, so another standard library may draw
    // other numbers.
    uint32_t Pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(mRandom); }
    uint32_t Length(const Subject& s) const { return static_cast<uint32_t>(s.model.size()); }

    void Write(Subject& s) {
        uint32_t length = Length(s);
        // A plain file may be written up to 3,000 bytes past its end, leaving a gap; an enciphered
        // one is written at its end at the furthest.
        uint32_t position = Pick(0, s.cipher ? length : std::min(length + 3000, kMaxLength));
        uint32_t n = Pick(1, 12000);
        if (position + n > kMaxLength) n = kMaxLength - position + 1;
        std::vector<uint8_t> bytes = Pattern(n, Pick(0, 1u << 30));
        mWhat += "write " + std::to_string(position) + "+" + std::to_string(n);
        s.file->SetPosition(position);
        s.file->Write(bytes.data(), n);
        // The gap counts as zeros: 10 bytes written at 1000 into a file of 100 give a length of
        // 1010 with 100 to 999 zero.
        if (s.model.size() < position + n) s.model.resize(position + n, 0);
        std::copy(bytes.begin(), bytes.end(), s.model.begin() + position);
        EXPECT_EQ(s.file->GetPosition(), position + n) << mWhat;
    }

    void Read(Subject& s) {
        uint32_t length = Length(s);
        uint32_t position = Pick(0, length);
        uint32_t n = Pick(0, 9000);
        mWhat += "read " + std::to_string(position) + "+" + std::to_string(n);
        std::vector<uint8_t> out(n);
        s.file->SetPosition(position);
        // A read that would cross the end must fail as a whole with -39 and leave the position
        // where it was.
        if (position + n > FileLength(s)) {
            EXPECT_EQ(CodeOf([&] { s.file->Read(out.data(), n); }), -39) << mWhat;
            EXPECT_EQ(s.file->GetPosition(), position);
            return;
        }
        s.file->Read(out.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            // An enciphered file can be longer than its model because of whole units; the surplus
            // must read as zero.
            uint8_t expect = position + i < length ? s.model[position + i] : 0;
            if (out[i] != expect) {
                ADD_FAILURE() << mWhat << " differs at " << position + i;
                return;
            }
        }
    }

    void FillZero(Subject& s) {
        uint32_t length = Length(s);
        uint32_t from = Pick(0, length + 10);
        // One time in six the count is 0, which means up to the end of the file.
        uint32_t count = Pick(0, 5) == 0 ? 0 : Pick(1, 20000);
        mWhat += "zero " + std::to_string(from) + "+" + std::to_string(count);
        s.file->FillZero(from, count);
        uint64_t fileLength = FileLength(s);
        // Starting beyond the end, or in an empty file, must change nothing.
        if (from > fileLength || fileLength == 0) return;
        // Comparing with the space left avoids adding first: in a file of 5000, from 4000 with
        // count 2000 stops at 5000, as does count 0.
        uint64_t end = (count == 0 || count > fileLength - from) ? fileLength : from + count;
        for (uint64_t i = from; i < end && i < length; ++i) s.model[i] = 0;
        // No Flush comes first, so FillZero itself must leave the medium up to date, earlier
        // cached writes included.
        CheckMedium(s);
    }

    void SetLength(Subject& s) {
        uint32_t length = Length(s);
        uint32_t to;
        if (s.cipher) {
            // Enciphered files keep whole units on the medium.
            if (length < 1024) return;
            // Cuts at a unit boundary and does not grow the file: a length of 3000 allows 0, 1024
            // or 2048.
            to = Pick(0, length / 1024) * 1024;
        } else {
            to = Pick(0, 3) == 0 ? Pick(length, std::min(length + 20000, kMaxLength)) : Pick(0, length);
        }
        mWhat += "length " + std::to_string(to);
        s.file->SetLength(to);
        // Any added stretch is expected to read as zeros.
        s.model.resize(to, 0);
        EXPECT_EQ(FileLength(s), to) << mWhat;
    }

    // In-place changes of a locked page, as the page file makes them.
    void Page(Subject& s) {
        uint32_t length = Length(s);
        if (length < 1024) return;
        // Picks only pages that lie wholly inside the model: a length of 3000 gives position 0 or
        // 1024.
        uint64_t position = uint64_t{Pick(0, length / 1024 - 1)} * 1024;
        bool change = Pick(0, 1) == 1;
        mWhat += std::string("page ") + (change ? "change " : "read ") + std::to_string(position);
        FBL_Cache& cache = *s.file->GetCache();
        FBL_Block* b = cache.GetPageBlock(s.file.get(), position, 1024, change);
        EXPECT_EQ(b->GetPosition(), position) << mWhat;
        EXPECT_GE(b->GetCapacity(), 1024u) << mWhat;
        RecordingLocker pager;
        // Held until the method returns, so the comparison, the changes and MarkDirty all happen
        // under the lock. It is declared after pager and therefore released before pager is
        // destroyed.
        FBL_StBlockLock lock(b, &pager);
        uint32_t inFile = static_cast<uint32_t>(std::min<uint64_t>(1024, length - position));
        for (uint32_t i = 0; i < inFile; ++i)
            if (b->GetData()[i] != s.model[position + i]) {
                ADD_FAILURE() << mWhat << " page differs at " << position + i;
                return;
            }
        if (!change) return;
        // The changed range stays inside the page: starting at 1000, it can be 1 to 24 bytes long.
        uint32_t at = Pick(0, inFile - 1);
        uint32_t n = Pick(1, inFile - at);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t v = static_cast<uint8_t>(Pick(0, 255));
            b->GetData()[at + i] = v;
            s.model[position + at + i] = v;
        }
        // The bytes were changed directly in the block's memory, so the cache has to be told. It
        // takes a position in the file, not in the page: page 2048 with offset 1000 gives 3048.
        cache.MarkDirty(b, position + at, n);
    }

    void Flush(Subject& s) {
        mWhat += "flush";
        s.file->Flush();
        CheckMedium(s);
    }

    void ToggleFlushMode(Subject& s) {
        bool on = !s.file->GetFlushMode();
        mWhat += on ? "flush mode on" : "flush mode off";
        s.file->SetFlushMode(on);
        // Switching the mode on must write out what is pending, so the medium is checked without a
        // Flush; switching it off promises nothing of the kind.
        if (on) CheckMedium(s);
    }

    // These settings may change how data is cached but not what it is, so the model stays as it is
    // and the comparison after the step shows any damage.
    void Window(Subject& s) {
        uint32_t length = Length(s);
        uint32_t start = Pick(0, length);
        mWhat += "window " + std::to_string(start);
        s.file->SetCacheWindow(start, start + Pick(0, 60000));
        s.file->SetReadAheadSize(Pick(0, 3) == 0 ? 0 : Pick(1, 30000));
    }

    void ReopenAll() {
        mWhat += "reopen";
        for (Subject& s : mSubjects) {
            s.file->Flush();
            // Has to come before the file object is dropped, because for platform files the path
            // is taken from it.
            CheckMedium(s);
            while (s.file->IsOpen()) s.file->Close();
            s.file.reset();
        }
        // Closing every file before reopening the first is what makes this check possible.
        EXPECT_EQ(mCache.GetBlocksInUse(), 0u) << "every file took its blocks along";
        for (Subject& s : mSubjects) Reopen(s);
    }

    void Reopen(Subject& s) {
        if (mCase.platform) {
            auto* f = new FBL_FileMacOS(s.spec);
            f->SetCache(&mCache);
            s.file.reset(f);
        } else {
            s.file.reset(new FBL_FaultFile(&mCache, s.medium));
        }
        // The ciphers are in place before Open, so the file is not used without them.
        if (s.cipher) GiveCiphers(s.file.get(), s.key);
        s.file->Open();
        // An enciphered file's medium ends on a whole unit: what lies past
        // the model is zero.
        uint64_t length = FileLength(s);
        // A model of 1500 bytes becomes 2048 here; from then on the padding belongs to the
        // content.
        if (s.cipher && length > s.model.size()) s.model.resize(length, 0);
        EXPECT_EQ(length, s.model.size()) << mWhat;
    }

    // Can exceed Length for an enciphered file until the next reopen evens them out.
    uint64_t FileLength(Subject& s) { return s.file->GetLength(); }

    void Compare(Subject& s) {
        uint64_t length = FileLength(s);
        if (s.cipher) {
            EXPECT_GE(length, s.model.size()) << mWhat;
            // Rounds up to whole units: 1500 gives 2523 / 1024 * 1024, which is 2048.
            EXPECT_LE(length, (s.model.size() + 1023) / 1024 * 1024) << mWhat;
        } else {
            EXPECT_EQ(length, s.model.size()) << mWhat;
        }
        std::vector<uint8_t> out(length);
        // This moves the file position, so each operation that depends on it sets its own first.
        s.file->SetPosition(0);
        if (length) s.file->Read(out.data(), static_cast<uint32_t>(length));
        for (uint64_t i = 0; i < length; ++i) {
            uint8_t expect = i < s.model.size() ? s.model[i] : 0;
            if (out[i] != expect) {
                ADD_FAILURE() << mWhat << ": differs at " << i << " of " << length;
                return;
            }
        }
    }

    // After a flush the medium holds the model (deciphered unit by unit).
    void CheckMedium(Subject& s) {
        std::vector<uint8_t> medium;
        if (mCase.platform) {
            // The cast holds because Reopen creates this class in every platform case. Reading
            // through stdio goes round the cache and shows what was really written.
            const FBL_String& path = static_cast<FBL_FileMacOS*>(s.file.get())->GetPath();
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            uint8_t buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) medium.insert(medium.end(), buffer, buffer + got);
            std::fclose(f);
        } else {
            // A copy, so that deciphering below does not alter the medium itself.
            medium = *s.medium;
        }
        if (s.cipher) {
            TestCipher decrypt(s.key, true);
            ASSERT_EQ(medium.size() % 1024, 0u) << mWhat;
            // Every unit is deciphered on its own, as a single run over the whole file need not
            // give the same bytes.
            for (size_t u = 0; u < medium.size(); u += 1024) decrypt.CryptBuffer(medium.data() + u, 1024);
            ASSERT_GE(medium.size(), s.model.size()) << mWhat;
            // Drops the padding after the model's end; Compare checks that it reads as zero.
            medium.resize(s.model.size());
        } else {
            ASSERT_EQ(medium.size(), s.model.size()) << mWhat;
        }
        for (size_t i = 0; i < s.model.size(); ++i)
            if (medium[i] != s.model[i]) {
                ADD_FAILURE() << mWhat << ": medium differs at " << i;
                return;
            }
    }

    ModelCase mCase;
    // Declared before mSubjects, so it is built before the files that use it and destroyed after
    // them.
    FBL_Cache mCache;
    std::mt19937 mRandom;
    std::vector<Subject> mSubjects;
    std::string mWhat;
};

class FBL_CacheModel : public ::testing::TestWithParam<ModelCase> {};

} // namespace

TEST_P(FBL_CacheModel, FilesMatchTheirModels) {
    Model model(GetParam());
    model.Run();
}

// The last argument turns the case name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FBL_CacheModel,
                         ::testing::Values(ModelCase{"small", 102400, false, false, 1, 700},
                                           ModelCase{"small_cipher", 102400, false, true, 2, 700},
                                           ModelCase{"large", 1048576, false, false, 3, 500},
                                           ModelCase{"large_cipher", 1048576, false, true, 4, 500},
                                           ModelCase{"platform", 102400, true, false, 5, 250},
                                           ModelCase{"platform_cipher", 102400, true, true, 6, 250}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });
