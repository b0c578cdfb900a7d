// The indexed table against an in-memory model: one table with a field of
// every stored kind the field factory makes (several Indexed, some Unique,
// some Nullable) takes random adds, updates and deletes; after every step
// the record count, the highest record id, the current record and the
// touched record's values must match the model, and at intervals (and after
// every close and reopen) every live record's values, the walk in both
// directions, the live set and the index answers (FindEqual on values of
// the model and on an absent one, FindNull) must match it too. A duplicate
// of a Unique value must be refused with 344 and change nothing. Files of
// both byte orders.
//
// The count of steps is kModelSteps, half of them on files of each byte
// order; a slow leg (an emulator, a sanitizer) may set OSTROVANE_MODEL_STEPS
// to a smaller count. The seed of each order's run is printed;
// OSTROVANE_MODEL_SEED replays a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "database/FBL_DataBase.h"
#include "database/FBL_IndexedTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_BLOB.h"
#include "fields/types/BF_Binary.h"
#include "fields/types/BF_String.h"
#include "fields/types/BF_Text.h"
#include "fields/types/FBL_FieldClasses.h"
#include "tests/database/BareDataBase.h"
#include "tests/support/EngineCachesTest.h"
#include "tests/support/FieldDoubles.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr uint32_t kModelSteps = 100000;

uint32_t StepCount() {
    const char* text = std::getenv("OSTROVANE_MODEL_STEPS");
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return kModelSteps;
}

uint32_t Seed() {
    const char* text = std::getenv("OSTROVANE_MODEL_SEED");
    if (text && *text) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    return std::random_device{}();
}

// How a field's value is written, read and searched: fixed bytes (the
// numeric, date and time kinds and Boolean), a text (String, VarChar), the
// bytes of a binary field, the bytes of a BLOB-family value.
enum class Access { kFixed, kText, kBinary, kBLOB, kText_BLOB };

struct FieldSpec {
    const char* name;
    uint8_t type;
    uint16_t flags;
    uint16_t length;  // String, VarChar and the binary kinds
    uint32_t domain;  // distinct values drawn
    Access access;
};

constexpr uint16_t kI = fbl::kFieldIndexed;
constexpr uint16_t kU = fbl::kFieldUnique | fbl::kFieldIndexed;
constexpr uint16_t kN = fbl::kFieldNullable;

// Small domains give Indexed fields many records per key; Unique fields
// draw from a wide one (and the model copies a live value now and then to
// force a duplicate). Unique fields are not Nullable: whether two NULLs
// collide is no question of this test.
const FieldSpec kSpecs[] = {
    {"bool", fbl::kTypeBoolean, 0, 0, 2, Access::kFixed},
    {"byte", fbl::kTypeByte, kI | kN, 0, 40, Access::kFixed},
    {"short", fbl::kTypeShort, kN, 0, 1000, Access::kFixed},
    {"ushort", fbl::kTypeUShort, kI, 0, 60, Access::kFixed},
    {"long", fbl::kTypeLong, kU, 0, 200000, Access::kFixed},
    {"ulong", fbl::kTypeULong, kI | kN, 0, 30, Access::kFixed},
    {"float", fbl::kTypeFloat, kI | kN, 0, 50, Access::kFixed},
    {"double", fbl::kTypeDouble, kN, 0, 100000, Access::kFixed},
    {"string", fbl::kTypeString, kI | kN, 12, 70, Access::kText},
    {"date", fbl::kTypeDate, kI, 0, 40, Access::kFixed},
    {"time", fbl::kTypeTime, kN, 0, 100000, Access::kFixed},
    {"datetime", fbl::kTypeDateTime, kU, 0, 200000, Access::kFixed},
    {"text", fbl::kTypeText, kI, 0, 50, Access::kText_BLOB},
    {"picture", fbl::kTypePicture, 0, 0, 1000, Access::kBLOB},
    {"blob", fbl::kTypeBLOB, 0, 0, 1000, Access::kBLOB},
    {"medium", fbl::kTypeMedium, kI | kN, 0, 80, Access::kFixed},
    {"umedium", fbl::kTypeUMedium, kU, 0, 200000, Access::kFixed},
    {"fixbin", fbl::kTypeFixedBinary, kN, 8, 1000, Access::kBinary},
    {"varbin", fbl::kTypeVarBinary, kN, 16, 1000, Access::kBinary},
    {"varchar", fbl::kTypeVarChar, kU, 30, 200000, Access::kText},
    {"llong", fbl::kTypeLLong, kI, 0, 50, Access::kFixed},
    {"ullong", fbl::kTypeULLong, kN, 0, 100000, Access::kFixed},
};
constexpr size_t kFieldCount = sizeof kSpecs / sizeof kSpecs[0];

bool IsUnique(const FieldSpec& s) { return (s.flags & fbl::kFieldUnique) != 0; }
bool IsIndexed(const FieldSpec& s) { return s.type == fbl::kTypeBoolean || (s.flags & fbl::kFieldIndexed); }
bool IsNullable(const FieldSpec& s) { return (s.flags & fbl::kFieldNullable) != 0; }

// A value as the model keeps it: the bytes (fixed kinds: the field's
// memory form; texts and binaries: their bytes); none is NULL. A BLOB
// family value is NULL exactly when it is empty, so the model keeps an
// empty value as NULL there.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

template <class T>
std::string BytesOf(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// The memory form of the k-th value of a fixed kind.
std::string FixedValue(uint8_t type, uint32_t k, uint32_t domain) {
    int64_t centred = static_cast<int64_t>(k) - static_cast<int64_t>(domain / 2);
    switch (type) {
    case fbl::kTypeBoolean:
        return std::string(1, static_cast<char>(k & 1));
    case fbl::kTypeByte:
        return std::string(1, static_cast<char>(k * 5));
    case fbl::kTypeShort:
        return BytesOf(static_cast<int16_t>(centred * 7));
    case fbl::kTypeUShort:
        return BytesOf(static_cast<uint16_t>(k * 1000));
    case fbl::kTypeLong:
    case fbl::kTypeDate:
        return BytesOf(static_cast<int32_t>(centred * 9973));
    case fbl::kTypeULong:
    case fbl::kTypeTime:
        return BytesOf(static_cast<uint32_t>(k * 143000000u));
    case fbl::kTypeFloat:
        return BytesOf(static_cast<float>(centred) * 0.5f);
    case fbl::kTypeDouble:
        return BytesOf(static_cast<double>(centred) / 8.0);
    case fbl::kTypeMedium:
    case fbl::kTypeUMedium: {
        // Three bytes, least significant first, on every machine.
        uint32_t v = type == fbl::kTypeMedium ? static_cast<uint32_t>(static_cast<int32_t>(centred * 1021))
                                              : k * 83;
        std::string out(3, '\0');
        for (int i = 0; i < 3; ++i) out[i] = static_cast<char>(v >> (8 * i));
        return out;
    }
    case fbl::kTypeLLong:
    case fbl::kTypeDateTime:
        return BytesOf(static_cast<int64_t>(centred) * 1000000007LL);
    case fbl::kTypeULLong:
        return BytesOf(static_cast<uint64_t>(k) * 0x100000001ull);
    }
    return {};
}

// The k-th text: lower-case letters only (equal texts compare equal under
// every language), distinct for distinct k (the digits of k in the letters
// a to p, then a tail of one letter from q to z whose length varies with k),
// at most max bytes.
std::string TextValue(uint32_t k, uint32_t max) {
    std::string out;
    uint32_t n = k;
    do {
        out += static_cast<char>('a' + n % 16);
        n /= 16;
    } while (n);
    out += std::string(k % 7, static_cast<char>('q' + k % 10));
    if (out.size() > max) out.resize(max);
    return out;
}

// The k-th byte string of a binary or BLOB kind: any bytes, zeros included,
// length 1..max.
std::string BytesValue(uint32_t k, uint32_t max) {
    uint32_t x = k * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string out(1 + next() % max, '\0');
    for (char& c : out) c = static_cast<char>(next() >> 24);
    return out;
}

Value DrawValue(const FieldSpec& s, std::mt19937& rng) {
    if (IsNullable(s) && rng() % 7 == 0) return std::nullopt;
    uint32_t k = rng() % s.domain;
    switch (s.access) {
    case Access::kFixed:
        return FixedValue(s.type, k, s.domain);
    case Access::kText:
        return TextValue(k, s.length);
    case Access::kBinary:
        return BytesValue(k, s.length);
    case Access::kBLOB:
        // Now and then no value; lengths up to a few blocks.
        if (k % 11 == 0) return std::nullopt;
        return BytesValue(k, 3000);
    case Access::kText_BLOB:
        return TextValue(k, 400) + std::string(k % 3 == 0 ? 300 : 0, 'q');
    }
    return std::nullopt;
}

std::string Show(const Value& v) {
    if (!v) return "NULL";
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char c : v->substr(0, 24)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    if (v->size() > 24) out += "... (" + std::to_string(v->size()) + " bytes)";
    return out;
}

// ---- the field side: put, get and search one value ----

void PutValue(FBL_BaseField* f, const FieldSpec& s, const Value& v) {
    switch (s.access) {
    case Access::kFixed:
        if (!v) {
            f->SetNull();
        } else {
            f->PutValue(v->data());
        }
        return;
    case Access::kText:
        if (!v) {
            f->SetNull();
        } else {
            static_cast<BF_STRING*>(f)->SetString(v->c_str());
        }
        return;
    case Access::kBinary:
        if (!v) {
            f->SetNull();
        } else if (s.type == fbl::kTypeFixedBinary) {
            static_cast<BF_FixedBinary*>(f)->SetBytes(reinterpret_cast<const uint8_t*>(v->data()),
                                                     static_cast<uint32_t>(v->size()));
        } else {
            static_cast<BF_VarBinary*>(f)->SetBytes(reinterpret_cast<const uint8_t*>(v->data()),
                                                   static_cast<uint32_t>(v->size()));
        }
        return;
    case Access::kBLOB:
    case Access::kText_BLOB:
        if (!v || v->empty()) {
            static_cast<BF_BLOB*>(f)->WriteData(nullptr, 0, 0);
        } else {
            static_cast<BF_BLOB*>(f)->WriteData(v->data(), static_cast<uint32_t>(v->size()), 0);
        }
        return;
    }
}

Value GetValue(FBL_BaseField* f, const FieldSpec& s) {
    switch (s.access) {
    case Access::kFixed: {
        if (f->IsNull()) return std::nullopt;
        char buffer[16] = {};
        uint32_t n = f->GetValue(buffer);
        return std::string(buffer, n);
    }
    case Access::kText:
        if (f->IsNull()) return std::nullopt;
        return std::string(static_cast<BF_STRING*>(f)->GetString());
    case Access::kBinary: {
        if (f->IsNull()) return std::nullopt;
        uint16_t n = s.type == fbl::kTypeFixedBinary ? static_cast<BF_FixedBinary*>(f)->GetLength()
                                                      : static_cast<BF_VarBinary*>(f)->GetLength();
        return std::string(reinterpret_cast<const char*>(f->GetValuePointer()), n);
    }
    case Access::kBLOB:
    case Access::kText_BLOB: {
        std::vector<uint8_t> all = static_cast<BF_BLOB*>(f)->ReadAll();
        if (all.empty()) return std::nullopt;
        return std::string(all.begin(), all.end());
    }
    }
    return std::nullopt;
}

std::set<uint32_t> Members(const FBL_BitSet* set) {
    std::set<uint32_t> out;
    if (!set) return out;
    for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
        if (set->Include(r)) out.insert(r);
    return out;
}

// The records the field's index answers for the value.
std::set<uint32_t> FindEqual(FBL_BaseField* f, const FieldSpec& s, const std::string& v) {
    std::unique_ptr<FBL_BitSet> set;
    if (s.access == Access::kText_BLOB) {
        set.reset(static_cast<BF_TEXT*>(f)->FindEqualText(v.c_str()));
    } else if (s.access == Access::kText) {
        set.reset(f->FindEqual(v.c_str()));
    } else {
        set.reset(f->FindEqual(v.data()));
    }
    return Members(set.get());
}

std::set<uint32_t> FindNull(FBL_BaseField* f) {
    std::unique_ptr<FBL_BitSet> set(f->FindNull());
    return Members(set.get());
}

// ---- the model ----

// The live records with their values, each field's records by value, and
// the free ids below the highest one.
struct Model {
    std::map<uint32_t, Row> rows;
    std::vector<std::map<Value, std::set<uint32_t>>> byValue = std::vector<std::map<Value, std::set<uint32_t>>>(kFieldCount);
    std::set<uint32_t> holes;

    uint32_t Count() const { return static_cast<uint32_t>(rows.size()); }
    uint32_t Highest() const { return rows.empty() ? 0 : rows.rbegin()->first; }
    // The id the next add takes: the lowest free one, else highest plus one.
    uint32_t NextID() const { return holes.empty() ? Highest() + 1 : *holes.begin(); }

    void Add(uint32_t id, const Row& row) {
        for (uint32_t h = Highest() + 1; h < id; ++h) holes.insert(h);
        holes.erase(id);
        rows[id] = row;
        for (size_t i = 0; i < kFieldCount; ++i) byValue[i][row[i]].insert(id);
    }
    void Remove(uint32_t id) {
        const Row& row = rows.at(id);
        for (size_t i = 0; i < kFieldCount; ++i) Unlist(i, row[i], id);
        rows.erase(id);
        if (rows.empty()) {
            holes.clear();
        } else if (id > Highest()) {
            holes.erase(holes.upper_bound(Highest()), holes.end());
        } else {
            holes.insert(id);
        }
    }
    void Set(uint32_t id, size_t field, const Value& v) {
        Value& old = rows.at(id)[field];
        Unlist(field, old, id);
        old = v;
        byValue[field][v].insert(id);
    }
    // Whether another live record than self holds the value in the field.
    bool Taken(size_t field, const Value& v, uint32_t self) const {
        auto it = byValue[field].find(v);
        if (it == byValue[field].end()) return false;
        return it->second.size() > (it->second.count(self) ? 1u : 0u);
    }
    std::set<uint32_t> Equal(size_t field, const Value& v) const {
        auto it = byValue[field].find(v);
        return it == byValue[field].end() ? std::set<uint32_t>() : it->second;
    }
    // A live record's id drawn at random (none when empty).
    uint32_t AnyLive(std::mt19937& rng) const {
        if (rows.empty()) return 0;
        auto it = rows.lower_bound(1 + rng() % Highest());
        return it == rows.end() ? rows.begin()->first : it->first;
    }
    // The current record after deleting id: the new highest when id was the
    // highest (or none is left), else the next live one after it.
    uint32_t CurrentAfterDelete(uint32_t id) const {
        auto it = rows.upper_bound(id);
        return it == rows.end() ? Highest() : it->first;
    }

private:
    void Unlist(size_t field, const Value& v, uint32_t id) {
        auto it = byValue[field].find(v);
        it->second.erase(id);
        if (it->second.empty()) byValue[field].erase(it);
    }
};

} // namespace

// ---- the table under test ----

namespace {

using namespace fbl_test;

using ModelDataBase = fbl_test::BareDataBase;

constexpr uint64_t kTableFileID = fbl::FieldFileID(uint64_t{9} << 32, fbl::kUserTable, 0);

// The database (storage mode 4: data, indexes and BLOB values in files of
// their own), its table with the fields of kSpecs, and the model; Reopen
// makes the objects anew over the stored files.
class ModelRun {
public:
    ModelRun(const std::string& name, uint8_t order, uint32_t seed) : spec(SpecIn(name)), rng(seed) {
        db.reset(new ModelDataBase);
        db->Create(spec, 4096, 4, order);
        MakeTable();
    }
    ~ModelRun() {
        table.reset();
        db.reset();
    }

    void MakeTable() {
        object.reset(new TestObject(9, 0, db.get()));
        table.reset(new FBL_IndexedTable(db.get(), kTableFileID));
        fields.clear();
        for (const FieldSpec& s : kSpecs) {
            FBL_BaseField* f = CreateFieldByType(s.name, s.type);
            ASSERT_NE(f, nullptr) << s.name;
            if (s.length) static_cast<BF_STRING*>(f)->SetMaxLength(s.length, false);
            if (s.flags) f->SetFlags(s.flags, false);
            f->SetOwnerObject(object.get());
            f->AttachToTable(table.get());
            fields.push_back(f);
        }
        table->Init();
    }
    // Closes everything (the table, then the database) and opens it again.
    void Reopen() {
        table.reset();
        db->Close();
        db.reset(new ModelDataBase);
        db->Open(spec, nullptr);
        MakeTable();
    }

    // ---- the steps ----

    // One random step: an add, an update or a delete, more adds while the
    // table is small and more deletes while it is large.
    void Step() {
        uint32_t live = model.Count();
        uint32_t adds = live < 200 ? 60 : live > 1500 ? 25 : 40;
        uint32_t pick = rng() % 100;
        if (pick < adds || live == 0) {
            Add();
        } else if (pick < adds + 35) {
            Update();
        } else {
            Delete();
        }
    }

    // A value for the field of a record: drawn, or (now and then) a value
    // another live record holds, so that Unique fields meet duplicates.
    Value Draw(size_t i) {
        if (IsUnique(kSpecs[i]) && model.Count() && rng() % 40 == 0)
            return model.rows.at(model.AnyLive(rng))[i];
        return DrawValue(kSpecs[i], rng);
    }

    void Add() {
        Row row(kFieldCount);
        bool duplicate = false;
        for (size_t i = 0; i < kFieldCount; ++i) {
            row[i] = Draw(i);
            if (IsUnique(kSpecs[i]) && model.Taken(i, row[i], 0)) duplicate = true;
            PutValue(fields[i], kSpecs[i], row[i]);
        }
        uint32_t id = 0;
        int32_t code = CodeOf([&] { id = table->AddRecord(true); });
        ++adds;
        if (duplicate) {
            ASSERT_EQ(code, fbl::kFieldIsUnique) << "a duplicate of a Unique value is refused";
            ++refused;
            ExpectCounts();
            return;
        }
        ASSERT_EQ(code, 0);
        ASSERT_EQ(id, model.NextID()) << "the lowest free id, else the highest plus one";
        model.Add(id, row);
        ExpectCounts();
        EXPECT_EQ(table->GetCurrentRecord(), id);
        ExpectRecord(id);
    }

    void Update() {
        uint32_t id = model.AnyLive(rng);
        ASSERT_TRUE(table->GoToRecord(id));
        Row row = model.rows.at(id);
        bool duplicate = false;
        for (size_t i = 0; i < kFieldCount; ++i) {
            if (rng() % 4) continue;
            Value v = rng() % 10 == 0 ? row[i] : Draw(i);  // the same value is no change
            if (IsUnique(kSpecs[i]) && v != row[i] && model.Taken(i, v, id)) duplicate = true;
            PutValue(fields[i], kSpecs[i], v);
            row[i] = v;
        }
        int32_t code = CodeOf([&] { table->UpdateRecord(true); });
        ++updates;
        if (duplicate) {
            ASSERT_EQ(code, fbl::kFieldIsUnique) << "record " << id;
            ++refused;
        } else {
            ASSERT_EQ(code, 0) << "record " << id;
            for (size_t i = 0; i < kFieldCount; ++i)
                if (row[i] != model.rows.at(id)[i]) model.Set(id, i, row[i]);
        }
        ExpectCounts();
        ExpectRecord(id);
    }

    void Delete() {
        uint32_t id = model.AnyLive(rng);
        ASSERT_TRUE(table->GoToRecord(id));
        ASSERT_EQ(CodeOf([&] { table->DeleteRecord(false); }), 0) << "record " << id;
        ++deletes;
        model.Remove(id);
        ExpectCounts();
        uint32_t current = model.CurrentAfterDelete(id);
        ASSERT_EQ(table->GetCurrentRecord(), current) << "after deleting " << id;
        // The fields follow the new current record.
        if (current) ExpectLoaded(current);
        EXPECT_FALSE(table->GoToRecord(id)) << "a deleted record cannot become current";
        EXPECT_EQ(table->GetCurrentRecord(), current);
    }

    // ---- the checks ----

    void ExpectCounts() {
        ASSERT_EQ(table->GetRecordCount(), model.Count());
        ASSERT_EQ(table->GetMaxRecordID(), model.Highest());
    }
    // The fields' current values are the record's of the model.
    void ExpectLoaded(uint32_t id) {
        const Row& row = model.rows.at(id);
        for (size_t i = 0; i < kFieldCount; ++i)
            ASSERT_EQ(GetValue(fields[i], kSpecs[i]), row[i])
                << kSpecs[i].name << " of record " << id << ": model " << Show(row[i]) << ", table "
                << Show(GetValue(fields[i], kSpecs[i]));
    }
    void ExpectRecord(uint32_t id) {
        ASSERT_TRUE(table->GoToRecord(id)) << id;
        ExpectLoaded(id);
    }

    // Everything: the live set, both walks with every value, and the index
    // answers of every Indexed field.
    void ExpectAll() {
        ExpectCounts();
        std::set<uint32_t> live;
        for (const auto& [id, row] : model.rows) live.insert(id);
        {
            std::unique_ptr<FBL_BitSet> all(table->GetAllRecords());
            ASSERT_EQ(Members(all.get()), live);
        }
        std::vector<uint32_t> forwards;
        for (bool on = table->FirstRecord(); on; on = table->NextRecord()) {
            forwards.push_back(table->GetCurrentRecord());
            ExpectLoaded(table->GetCurrentRecord());
            if (HasFatalFailure()) return;
        }
        ASSERT_EQ(std::set<uint32_t>(forwards.begin(), forwards.end()), live);
        ASSERT_EQ(forwards.size(), live.size());
        std::vector<uint32_t> backwards;
        for (bool on = table->LastRecord(); on; on = table->PriorRecord()) backwards.push_back(table->GetCurrentRecord());
        ASSERT_EQ(std::vector<uint32_t>(backwards.rbegin(), backwards.rend()), forwards);
        for (size_t i = 0; i < kFieldCount; ++i) {
            const FieldSpec& s = kSpecs[i];
            if (!IsIndexed(s)) continue;
            // A few held values (NULL aside), one more than once if there
            // is, and one that no record holds.
            std::vector<std::string> probes;
            const auto& byValue = model.byValue[i];
            for (int n = 0; n < 6 && !byValue.empty(); ++n) {
                auto it = byValue.begin();
                std::advance(it, rng() % byValue.size());
                if (it->first && !(s.access == Access::kText_BLOB && it->first->empty())) probes.push_back(*it->first);
            }
            for (int n = 0; n < 20; ++n) {
                Value v = DrawValue(s, rng);
                if (v && !byValue.count(v)) {
                    probes.push_back(*v);
                    break;
                }
            }
            for (const std::string& v : probes)
                ASSERT_EQ(FindEqual(fields[i], s, v), model.Equal(i, v)) << s.name << " = " << Show(v);
            if (IsNullable(s)) {
                ASSERT_EQ(FindNull(fields[i]), model.Equal(i, std::nullopt)) << s.name << " IS NULL";
            }
        }
    }

    void Run(uint32_t steps) {
        for (uint32_t n = 1; n <= steps; ++n) {
            Step();
            if (HasFatalFailure()) {
                ADD_FAILURE() << "at step " << n;
                return;
            }
            if (rng() % 2500 == 0) {
                // Half the time only the table closes and opens.
                if (rng() % 2) {
                    table->Reopen();
                } else {
                    Reopen();
                }
                ++reopens;
                ExpectAll();
            } else if (n % 2000 == 0) {
                ExpectAll();
            }
            if (HasFatalFailure()) {
                ADD_FAILURE() << "at step " << n;
                return;
            }
        }
        Reopen();
        ++reopens;
        ExpectAll();
    }

    bool HasFatalFailure() const { return ::testing::Test::HasFatalFailure(); }

    uint32_t adds = 0;
    uint32_t updates = 0;
    uint32_t deletes = 0;
    uint32_t refused = 0;
    uint32_t reopens = 0;

    FBL_FileSpec spec;
    std::mt19937 rng;
    std::unique_ptr<ModelDataBase> db;
    std::unique_ptr<TestObject> object;
    std::unique_ptr<FBL_IndexedTable> table;
    std::vector<FBL_BaseField*> fields;
    Model model;
};

} // namespace

struct OrderCase {
    const char* name;
    uint8_t order;
};
const OrderCase kOrderCases[] = {{"big", fbl::kBigEndianMark}, {"little", fbl::kLittleEndianMark}};

TEST(FBL_TableModel, EveryFieldKindFollowsTheModelThroughAddsUpdatesDeletesAndReopens) {
    RegisterFieldClasses();
    const uint32_t steps = StepCount() / 2;
    for (const OrderCase& c : kOrderCases) {
        const uint32_t seed = Seed();
        SCOPED_TRACE(std::string(c.name) + "-endian files, seed " + std::to_string(seed) +
                     " (OSTROVANE_MODEL_SEED replays it)");
        std::printf("model run on %s-endian files: %u steps, seed %u\n", c.name, steps, seed);
        EngineCaches caches(32u << 20);
        ModelRun run(std::string("model-") + c.name + ".oxd", c.order, seed);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        run.Run(steps);
        std::printf("  %u adds (%u refused as duplicates in all), %u updates, %u deletes, %u reopens; %u records left\n",
                    run.adds, run.refused, run.updates, run.deletes, run.reopens, run.model.Count());
        if (::testing::Test::HasFailure()) return;
    }
}
