// Test helpers for secondary indexes: the numeric key types with their value
// bytes, a data file with one unique index over a numeric field, and a
// check of an index's pages and directory against a model.
#ifndef OSTROVANE_TESTS_FIELDS_INDEXTESTSUPPORT_H
#define OSTROVANE_TESTS_FIELDS_INDEXTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_FieldTypes.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/index/FBL_SecondaryIndex.h"
#include "fields/index/FBL_UniquePage.h"
#include "fields/types/BF_Numeric.h"
#include "tests/support/DataFiles.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TestCipher.h"

namespace fbl_test {

// One numeric key type: its type code and the range of values the tests
// draw from (whole numbers unless real).
struct KeyCase {
    const char* name;
    uint8_t type;
    double low;
    double high;
    bool real;
};

inline const std::vector<KeyCase>& KeyCases() {
    static const std::vector<KeyCase> cases = {
        {"Byte", fbl::kTypeByte, 0, 255, false},
        {"Short", fbl::kTypeShort, -32768, 32767, false},
        {"UShort", fbl::kTypeUShort, 0, 65535, false},
        {"Medium", fbl::kTypeMedium, -8388608, 8388607, false},
        {"UMedium", fbl::kTypeUMedium, 0, 16777215, false},
        {"Long", fbl::kTypeLong, -2147483648.0, 2147483647.0, false},
        {"ULong", fbl::kTypeULong, 0, 4294967295.0, false},
        {"Float", fbl::kTypeFloat, -1e6, 1e6, true},
        {"Double", fbl::kTypeDouble, -1e12, 1e12, true},
    };
    return cases;
}

// The value as the field keeps it in memory (8 bytes of room).
inline void ValueBytes(uint8_t type, double v, uint8_t* out) {
    std::memset(out, 0, 8);
    switch (type) {
    case fbl::kTypeByte: out[0] = static_cast<uint8_t>(v); break;
    case fbl::kTypeShort: fbl::Store16(out, static_cast<uint16_t>(static_cast<int16_t>(v))); break;
    case fbl::kTypeUShort: fbl::Store16(out, static_cast<uint16_t>(v)); break;
    case fbl::kTypeMedium:
    case fbl::kTypeUMedium: {
        uint32_t u = static_cast<uint32_t>(static_cast<int64_t>(v));
        out[0] = static_cast<uint8_t>(u);
        out[1] = static_cast<uint8_t>(u >> 8);
        out[2] = static_cast<uint8_t>(u >> 16);
        break;
    }
    case fbl::kTypeLong: fbl::Store32(out, static_cast<uint32_t>(static_cast<int32_t>(v))); break;
    case fbl::kTypeULong: fbl::Store32(out, static_cast<uint32_t>(v)); break;
    case fbl::kTypeFloat: fbl::StoreFloat(out, static_cast<float>(v)); break;
    case fbl::kTypeDouble: fbl::StoreDouble(out, v); break;
    default: FAIL() << "type " << int{type};
    }
}

// A value of the case drawn from the generator (Float values are made
// exact in single precision).
// Three in four values come from a narrow stretch at the low end (for the
// integer types within one leading byte), so that pages of one bucket fill,
// split and merge.
template <class Rng>
double DrawValue(const KeyCase& c, Rng& rng) {
    double high = c.high;
    if (rng() % 4 != 0) high = c.real ? c.low + (c.high - c.low) / 64 : c.low + std::floor((c.high - c.low) / 256);
    std::uniform_real_distribution<double> d(c.low, high);
    double v = d(rng);
    if (!c.real) return std::floor(v);
    if (c.type == fbl::kTypeFloat) return static_cast<double>(static_cast<float>(v));
    return v;
}

struct IndexLeg {
    const char* name;
    uint8_t order;
    bool enciphered;
};

inline const std::vector<IndexLeg>& IndexLegs() {
    static const std::vector<IndexLeg> legs = {
        {"big", fbl::kBigEndianMark, false},
        {"little", fbl::kLittleEndianMark, false},
        {"big-enciphered", fbl::kBigEndianMark, true},
        {"little-enciphered", fbl::kLittleEndianMark, true},
    };
    return legs;
}

constexpr uint8_t kIndexTestKey = 0x3A;

// A data file of the leg's order with a unique index over a numeric field
// of the case's type.
class IndexFixture {
public:
    IndexFixture(const std::string& name, const IndexLeg& leg, uint8_t type)
        : leg(leg), type(type), data(name + "-" + leg.name + ".dat", 65536, leg.order),
          field(CreateNumericField("f", type)) {
        Make();
    }
    ~IndexFixture() { index.reset(); }

    uint64_t ID() const { return FBL_SecondaryIndex::MakeFileID(7, 3); }
    void Make() {
        index.reset(new FBL_SXUnique(data.file.get(), ID(), field.get()));
        if (leg.enciphered) GiveCiphers(index.get(), kIndexTestKey);
    }
    // Closes the index and the data file, opens both again with new
    // objects.
    void Reopen() {
        while (index->IsOpen()) index->Close();
        index.reset();
        data.Reopen();
        Make();
    }
    void Set(double v) {
        uint8_t bytes[8];
        ValueBytes(type, v, bytes);
        field->PutValue(bytes);
    }
    std::vector<uint8_t> Bytes(double v) const {
        std::vector<uint8_t> b(8);
        ValueBytes(type, v, b.data());
        return b;
    }

    IndexLeg leg;
    uint8_t type;
    OpenDataFile data;
    std::unique_ptr<FBL_BaseField> field;
    std::unique_ptr<FBL_SXUnique> index;
};

// Bytes of an embedded file as the data file stores them, read through a
// second, plain file object of the id (for files without ciphers).
inline std::vector<uint8_t> StoredIndexBytes(FBL_DataFile* data, uint64_t id, uint64_t from, uint32_t n) {
    FBL_EmbededFile plain(data, id);
    plain.Open();
    std::vector<uint8_t> out(n);
    plain.ReadRaw(out.data(), from, n);
    plain.Close();
    return out;
}

// Walks every page of an open unique index: pages are non-empty and within
// their capacity, keys ascend over all pages, each page's keys share one
// leading byte, the directory names exactly the first page of each bucket,
// and the keys and records are the model's (key -> record).
inline ::testing::AssertionResult IndexMatches(FBL_SecondaryIndex& index, FBL_BaseField& field,
                                               const std::map<double, uint32_t>& model, uint8_t type) {
    auto* page = static_cast<FBL_UniquePage*>(index.GetKeyPage());
    const uint32_t logical = index.GetLogicalPageCount();
    FirstByteDirectory& directory = index.GetDirectory();
    std::vector<uint32_t> expected(directory.GetBucketCount(), 0);
    auto it = model.begin();
    std::vector<uint8_t> previous;
    const uint32_t size = field.GetKeySize();
    for (uint32_t p = 1; p <= logical; ++p) {
        page->Load(p);
        uint32_t count = page->GetCount();
        if (count == 0 || count > page->GetCapacity())
            return ::testing::AssertionFailure() << "page " << p << " holds " << count << " items";
        int lead = -1;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* key = page->GetKey(i);
            if (!previous.empty() && field.CompareValues(previous.data(), key) >= 0)
                return ::testing::AssertionFailure() << "keys out of order on page " << p << " item " << i;
            previous.assign(key, key + size);
            int b = directory.GetBucketCount() == 0 ? 0 : field.GetFirstByte(key);
            if (lead >= 0 && b != lead) return ::testing::AssertionFailure() << "two buckets on page " << p;
            lead = b;
            if (it == model.end()) return ::testing::AssertionFailure() << "more keys than the model";
            std::vector<uint8_t> want(8);
            ValueBytes(type, it->first, want.data());
            if (std::memcmp(want.data(), key, size) != 0)
                return ::testing::AssertionFailure() << "page " << p << " item " << i << " is not " << it->first;
            if (page->GetItemRecord(i) != it->second)
                return ::testing::AssertionFailure() << "record of " << it->first << " is " << page->GetItemRecord(i);
            ++it;
        }
        if (!expected.empty() && expected[lead] == 0) expected[lead] = p;
    }
    if (it != model.end()) return ::testing::AssertionFailure() << "fewer keys than the model";
    for (size_t b = 0; b < expected.size(); ++b)
        if (directory.GetEntry(static_cast<uint16_t>(b)) != expected[b])
            return ::testing::AssertionFailure() << "directory entry " << b << " is "
                                                 << directory.GetEntry(static_cast<uint16_t>(b)) << " not "
                                                 << expected[b];
    return ::testing::AssertionSuccess();
}

} // namespace fbl_test

#endif
