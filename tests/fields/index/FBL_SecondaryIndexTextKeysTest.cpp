// Text keys of a unique index (no first-byte directory: one bucket) on
// databases of both byte orders: characters 128-255 are translated between
// the character sets of the two orders, which does not keep their order, so
// an index whose keys were ordered in the other character set is rebuilt on
// open, and every search finds every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/index/FBL_UniquePage.h"
#include "fields/sets/FBL_ArraySet.h"
#include "tests/support/DataFiles.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TestCipher.h"

using namespace fbl_test;

namespace {

constexpr uint32_t kKeySize = 12;

// The other character set of the tests: the upper half in reverse order,
// so that translated keys sort differently.
uint8_t Translate(uint8_t c) { return c >= 128 ? static_cast<uint8_t>(383 - c) : c; }

// String keys: a length byte and up to 11 characters of the machine's
// character set, compared byte by byte (shorter first on a common start).
class TextKeys : public FBL_IndexKeys {
public:
    uint16_t GetKeyType() override { return fbl::kTypeString; }
    uint32_t GetKeySize() override { return kKeySize; }
    uint16_t GetBucketCount() override { return 0; }
    uint8_t GetFirstByte() override { return 0; }
    int32_t CompareWithCurrent(const void* key) override {
        const uint8_t* k = static_cast<const uint8_t*>(key);
        uint32_t n = std::min<uint32_t>(value[0], k[0]);
        int r = std::memcmp(value + 1, k + 1, n);
        if (r != 0) return r < 0 ? -1 : 1;
        return value[0] == k[0] ? 0 : (value[0] < k[0] ? -1 : 1);
    }
    void WriteKey(void* key) override { std::memcpy(key, value, kKeySize); }
    void LendValue(const void* v) override {
        std::memcpy(saved, value, kKeySize);
        std::memcpy(value, v, kKeySize);
    }
    void RestoreValue() override { std::memcpy(value, saved, kKeySize); }
    void TranslateKey(uint8_t* key, bool) override {
        for (uint32_t i = 1; i <= std::min<uint32_t>(key[0], kKeySize - 1); ++i) key[i] = Translate(key[i]);
    }

    FBL_EncryptionPtr GetFirstCipher() override { return first; }
    FBL_EncryptionPtr GetSecondCipher() override { return second; }

    void Set(const std::string& s) {
        std::memset(value, 0, kKeySize);
        value[0] = static_cast<uint8_t>(s.size());
        std::memcpy(value + 1, s.data(), s.size());
    }

    uint8_t value[kKeySize] = {};
    uint8_t saved[kKeySize] = {};
    FBL_EncryptionPtr first;
    FBL_EncryptionPtr second;
};

class TextTable : public FBL_IndexTable {
public:
    explicit TextTable(TextKeys& keys) : keys(keys) {}
    uint32_t GetRecordCount() override { return static_cast<uint32_t>(records.size()); }
    uint32_t GetMaxRecord() override { return records.empty() ? 0 : records.rbegin()->first; }
    int32_t BuildIndex(FBL_SecondaryIndex& index) override {
        ++builds;
        index.Open();
        for (auto& [record, text] : records) {
            keys.Set(text);
            index.InsertKey(record);
        }
        index.Close();
        return 0;
    }

    TextKeys& keys;
    std::map<uint32_t, std::string> records;
    int builds = 0;
};

struct Leg {
    const char* name;
    uint8_t order;
    bool enciphered;
};

const Leg kLegs[] = {{"big", fbl::kBigEndianMark, false},
                     {"little", fbl::kLittleEndianMark, false},
                     {"big-enciphered", fbl::kBigEndianMark, true},
                     {"little-enciphered", fbl::kLittleEndianMark, true}};

std::vector<uint32_t> Ids(const FBL_ArraySet& set) { return std::vector<uint32_t>(set.GetBegin(), set.GetEnd()); }

std::string Text(uint32_t i) {
    // Mixed ASCII and upper-half characters, many keys on several pages.
    std::string s;
    s += static_cast<char>(i % 3 == 0 ? 0xC4 : (i % 3 == 1 ? 'A' : 0x8A));
    s += static_cast<char>(0x80 + (i * 37) % 128);
    s += static_cast<char>('a' + i % 26);
    s += std::to_string(i);
    return s;
}

} // namespace

TEST_WITH_CACHES(FBL_SecondaryIndexTextKeys, EverySearchFindsTranslatedKeysAndAForeignOrderIsRebuilt) {
    for (const Leg& leg : kLegs) {
        SCOPED_TRACE(leg.name);
        OpenDataFile data(std::string("text-keys-") + leg.name + ".dat", 65536, leg.order);
        TextKeys keys;
        TextTable table(keys);
        const uint64_t id = FBL_SecondaryIndex::MakeFileID(9, 2);
        auto make = [&] {
            auto index = std::make_unique<FBL_SXUnique>(data.file.get(), id, &keys);
            if (leg.enciphered) GiveCiphers(index.get(), 0x51);
            index->SetTable(&table);
            return index;
        };
        std::map<std::string, uint32_t> model;  // the machine's byte order of texts
        for (uint32_t r = 1; r <= 400; ++r) {
            table.records[r] = Text(r);
            model[Text(r)] = r;
        }
        auto check = [&](FBL_SXUnique& index) {
            for (auto& [text, record] : model) {
                keys.Set(text);
                uint32_t count = 0;
                ASSERT_TRUE(index.FindFirst(&count)) << text;
            }
            std::unique_ptr<FBL_ArraySet> all(index.SelectRangeAsArray(nullptr, true, nullptr, true));
            std::vector<uint32_t> want;
            for (auto& [text, record] : model) want.push_back(record);
            ASSERT_EQ(Ids(*all), want);
            // A range between two upper-half keys.
            TextKeys bound;
            auto low = model.lower_bound("\x8A");
            auto high = model.lower_bound("\xC4");
            bound.Set(low->first);
            std::vector<uint8_t> lb(bound.value, bound.value + kKeySize);
            bound.Set(high->first);
            std::vector<uint8_t> hb(bound.value, bound.value + kKeySize);
            std::unique_ptr<FBL_ArraySet> part(index.SelectRangeAsArray(lb.data(), true, hb.data(), false));
            std::vector<uint32_t> wantPart;
            for (auto it = low; it != high; ++it) wantPart.push_back(it->second);
            ASSERT_EQ(Ids(*part), wantPart);
        };
        {
            auto index = make();
            index->Open();  // built from the table
            index->Close();
            EXPECT_EQ(table.builds, 1);
            check(*index);
            index->Open();
            EXPECT_GT(index->GetLogicalPageCount(), 2u);
            index->Close();
        }
        data.Reopen();
        {
            auto index = make();
            check(*index);
            EXPECT_EQ(table.builds, 1);  // the order is this machine's: no rebuild
        }
        if (!leg.enciphered) {
            // On a database of the other order the stored characters are
            // the other character set's.
            FBL_EmbededFile plain(data.file.get(), id);
            plain.Open();
            std::vector<uint8_t> page(16);
            uint32_t physical = 0;
            plain.ReadRaw(&physical, 2048, 4);
            physical = fbl::Load32(&physical, fbl::NeedsSwap(leg.order));
            plain.ReadRaw(page.data(), 2048 + uint64_t{physical - 1} * 1024, 16);
            plain.Close();
            const std::string& first = model.begin()->first;
            uint8_t stored = page[4 + 2];
            uint8_t machine = static_cast<uint8_t>(first[1]);
            ASSERT_GE(machine, 128);
            EXPECT_EQ(stored, fbl::NeedsSwap(leg.order) ? Translate(machine) : machine);
        }
        // The index as a machine of the other order would have left it: its
        // key order word says the other character set. It is rebuilt.
        if (!leg.enciphered) {
            FBL_EmbededFile plain(data.file.get(), id);
            plain.Open();
            uint8_t word[2];
            fbl::Store16(word, fbl::NeedsSwap(leg.order) ? 0 : 1, fbl::NeedsSwap(leg.order));
            plain.SetPosition(2);
            plain.Write(word, 2);
            plain.Close();
        }
        if (!leg.enciphered) {
            auto index = make();
            check(*index);
            EXPECT_EQ(table.builds, 2);
        }
    }
}

TEST_WITH_CACHES(FBL_SecondaryIndexTextKeys, AnIndexFileTakesItsFieldsCiphers) {
    OpenDataFile data("field-ciphers.dat", 65536, fbl::kLittleEndianMark);
    TextKeys keys;
    keys.first = FBL_EncryptionPtr(new TestCipher(0x44, false));
    keys.second = FBL_EncryptionPtr(new TestCipher(0x44, true));
    const uint64_t id = FBL_SecondaryIndex::MakeFileID(9, 3);
    {
        FBL_SXUnique index(data.file.get(), id, &keys);
        for (uint32_t r = 1; r <= 50; ++r) {
            keys.Set(Text(r));
            index.InsertRecordKey(r);
        }
        EXPECT_TRUE(index.GetEncryption().get() != nullptr);
    }
    FBL_EmbededFile plain(data.file.get(), id);
    plain.Open();
    std::vector<uint8_t> head(1024);
    plain.ReadRaw(head.data(), 0, 1024);
    plain.Close();
    // On the medium the header is the field's cipher's: I = 1, the key
    // order, 50 keys, 1,024-byte pages, enciphered.
    std::vector<uint8_t> header(1024, 0);
    bool swap = fbl::NeedsSwap(fbl::kLittleEndianMark);
    fbl::Store16(header.data(), 1, swap);
    fbl::Store16(header.data() + 2, swap ? 1 : 0, swap);  // text keys ordered on this machine
    fbl::Store32(header.data() + 4, 50, swap);
    fbl::Store32(header.data() + 8, 1024, swap);
    EXPECT_EQ(head, Encipher(header, 0x44));
    data.Reopen();
    FBL_SXUnique index(data.file.get(), id, &keys);
    for (uint32_t r = 1; r <= 50; ++r) {
        keys.Set(Text(r));
        uint32_t count = 0;
        EXPECT_TRUE(index.FindFirst(&count)) << r;
    }
}
