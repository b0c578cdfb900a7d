// The fence keys of the key pages (the first and last pair of every page,
// kept in memory so that a search over pages loads one page): random
// inserts and removes against a model, on unique, counted and string pages,
// in both byte orders; the fences must equal their pages' bounds at every
// check, look-ups must answer as the model, and after a reopen the fences
// are learnt again from the file. String keys run in a language with its own
// order and in ASCII, whose byte order lets the pages decide comparisons
// from the keys' leading characters.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_FieldTypes.h"
#include "core/FBL_Language.h"
#include "fields/index/FBL_StringPage.h"
#include "fields/index/FBL_LogicalPage.h"
#include "fields/index/FBL_SXKinds.h"
#include "fields/types/BF_Numeric.h"
#include "tests/fields/IndexTestSupport.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/StringKeyField.h"

using namespace fbl_test;

namespace {

#ifdef OSTROVANE_SHORT_MODEL_RUNS
constexpr uint32_t kSteps = 1500;
#else
constexpr uint32_t kSteps = 6000;
#endif

enum class Kind { kUnique, kCounted, kString, kByteString };

using Key = std::vector<uint8_t>;

class FenceFixture {
public:
    FenceFixture(Kind kind, const IndexLeg& leg)
        : kind(kind), data(std::string("fences-") + std::to_string(int(kind)) + "-" + leg.name + ".dat", 65536, leg.order) {
        if (kind == Kind::kString)
            field.reset(new StringKeyField("Swedish"));
        else if (kind == Kind::kByteString)
            field.reset(new StringKeyField("ASCII"));
        else
            field.reset(CreateNumericField("f", fbl::kTypeULong));
        Make();
    }
    ~FenceFixture() { index.reset(); }

    void Make() {
        const uint64_t id = FBL_SecondaryIndex::MakeFileID(4, 1);
        switch (kind) {
        case Kind::kUnique: index.reset(new FBL_SXUnique(data.file.get(), id, field.get())); break;
        case Kind::kCounted: index.reset(new FBL_SXNotUnique(data.file.get(), id, field.get())); break;
        case Kind::kString:
        case Kind::kByteString: index.reset(new FBL_SXString(data.file.get(), id, field.get())); break;
        }
    }
    void Reopen() {
        while (index->IsOpen()) index->Close();
        index.reset();
        data.Reopen();
        Make();
    }
    // Key n: numbers spread over the leading bytes (a few of them crowd
    // one bucket), texts with a shared stem of varying length.
    Key KeyOf(uint32_t n) const {
        if (kind == Kind::kString) return StringKeyField::KeyForm(std::string(n % 37, 'k') + std::to_string(n));
        if (kind == Kind::kByteString) {
            // Stems shorter and longer than the eight leading characters,
            // of a low and a high character, so that keys tie on them, end
            // within them and begin one another.
            const char stem = n % 2 ? 'k' : '\xE5';
            return StringKeyField::KeyForm(std::string(n % 29, stem) + std::to_string(n % 700) +
                                           std::string(n / 700 % 3 * 4, stem));
        }
        Key key(8, 0);
        ValueBytes(fbl::kTypeULong, n % 5 == 0 ? double(n) : double(n * 2654435761u), key.data());
        return key;
    }
    uint32_t Count(uint32_t n) {
        Key key = KeyOf(n);
        field->PutValue(key.data());
        uint32_t count = 0;
        index->FindFirst(&count);
        return count;
    }
    FBL_LogicalPage& Page() { return *index->GetKeyPage(); }

    Kind kind;
    OpenDataFile data;
    std::unique_ptr<FBL_BaseField> field;
    std::unique_ptr<FBL_SecondaryIndex> index;
};

struct FenceCase {
    const char* name;
    Kind kind;
    // Key numbers are drawn from 0 .. spread - 1; heavy: in percent, draws
    // from the first three only (runs over pages for repeating keys).
    uint32_t spread;
    uint32_t heavy;
};

const FenceCase kFenceCases[] = {
    {"unique", Kind::kUnique, 4000000, 0},
    {"counted", Kind::kCounted, 3000, 30},
    {"string", Kind::kString, 3000, 30},
    {"byte-ordered string", Kind::kByteString, 2100, 30},
};

TEST_WITH_CACHES(FBL_LogicalPageFences, StayTheBoundsOfTheirPagesThroughInsertsRemovesAndReopens) {
    InitLanguages();
    for (const FenceCase& c : kFenceCases) {
        for (const IndexLeg& leg : IndexLegs()) {
            if (leg.enciphered) continue;
            SCOPED_TRACE(std::string(c.name) + " " + leg.name);
            FenceFixture f(c.kind, leg);
            f.index->Open();
            std::mt19937 rng(7);
            std::map<uint32_t, std::set<uint32_t>> model;  // key number -> records
            std::map<uint32_t, uint32_t> byRecord;
            uint32_t nextRecord = 1;
            auto lookups = [&](uint32_t n) {
                for (uint32_t i = 0; i < n; ++i) {
                    uint32_t k = rng() % c.spread;
                    auto it = model.find(k);
                    ASSERT_EQ(f.Count(k), it == model.end() ? 0u : uint32_t(it->second.size())) << "key " << k;
                }
                for (auto& [k, records] : model) ASSERT_EQ(f.Count(k), records.size()) << "key " << k;
            };
            for (uint32_t step = 1; step <= kSteps; ++step) {
                if (byRecord.empty() || rng() % 3 != 0) {
                    uint32_t k = rng() % 100 < c.heavy ? rng() % 3 : rng() % c.spread;
                    if (c.kind == Kind::kUnique && model.count(k)) continue;
                    Key key = f.KeyOf(k);
                    f.field->PutValue(key.data());
                    f.index->InsertKey(nextRecord);
                    model[k].insert(nextRecord);
                    byRecord[nextRecord++] = k;
                } else {
                    auto it = byRecord.begin();
                    std::advance(it, rng() % byRecord.size());
                    Key key = f.KeyOf(it->second);
                    f.field->PutValue(key.data());
                    f.index->RemoveKey(it->first);
                    model[it->second].erase(it->first);
                    if (model[it->second].empty()) model.erase(it->second);
                    byRecord.erase(it);
                }
                if (step % 1000 == 0) {
                    ASSERT_GT(f.index->GetLogicalPageCount(), 8u);
                    ASSERT_GT(f.Page().GetKnownFenceCount(), 0u);
                    ASSERT_TRUE(f.Page().FencesMatchPages()) << "step " << step;
                    lookups(200);
                    ASSERT_TRUE(f.Page().FencesMatchPages()) << "step " << step;
                }
            }
            f.Reopen();
            f.index->Open();
            EXPECT_EQ(f.Page().GetKnownFenceCount(), 0u) << "nothing of them is stored";
            lookups(500);
            EXPECT_GT(f.Page().GetKnownFenceCount(), 0u);
            EXPECT_TRUE(f.Page().FencesMatchPages());
            f.index->Close();
        }
    }
}

// The leading characters of two keys order them as the ASCII comparison
// does wherever they differ: texts that end within eight characters, begin
// one another, tie on eight, or hold characters above 127.
TEST(FBL_StringPageLeadingCharacters, OrderKeysAsTheirBytesWhereTheyDiffer) {
    InitLanguages();
    const std::vector<std::string> texts = {
        "", "a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgz", "abcdefh", "b", "\x7F", "\x80",
        "\xE5", "\xE5\xE5", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", "A", "Z",
    };
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const Key ka = StringKeyField::KeyForm(a);
            const Key kb = StringKeyField::KeyForm(b);
            const uint64_t la = FBL_StringPage::LeadingCharacters(ka.data());
            const uint64_t lb = FBL_StringPage::LeadingCharacters(kb.data());
            const int32_t c = CompareASCII(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size()), nullptr);
            SCOPED_TRACE("'" + a + "' against '" + b + "'");
            if (la < lb) {
                EXPECT_LT(c, 0);
            }
            if (la > lb) {
                EXPECT_GT(c, 0);
            }
            if (a.substr(0, 8) != b.substr(0, 8)) {
                EXPECT_NE(la, lb) << "texts that differ within eight characters";
            }
        }
    }
}

} // namespace
