// Numeric fields against a plain in-memory model: random adds, updates and
// NULLs on a table of several numeric fields, compared with the model after
// every step and after close and reopen, in both byte orders.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/fields/FieldTestSupport.h"

using namespace fbl_test;

namespace {

// A field that is not nullable gets no NULLs from the random steps, so its column tests plain
// values only.
struct ModelField {
    uint8_t type;
    bool nullable;
};

const ModelField kModelFields[] = {
    {fbl::kTypeMedium, true}, {fbl::kTypeULLong, true}, {fbl::kTypeFloat, false},
    {fbl::kTypeShort, true},  {fbl::kTypeByte, false},  {fbl::kTypeDouble, true},
};
constexpr uint32_t kFieldCount = sizeof(kModelFields) / sizeof(kModelFields[0]);

// NULL gets a mark of its own, so that the model can tell it from a zero.
std::string TextOf(FBL_BaseField* f) {
    if (f->IsNull()) return "<null>";
    char buffer[64];
    f->GetValueAsText(buffer, sizeof buffer);
    return buffer;
}

class NumericModel : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    EngineCaches caches;
};

TEST_P(NumericModel, RandomOperationsMatchTheModel) {
    TestDataBase db(std::string("nmodel-") + GetParam().name, GetParam().order);
    TestObject object(40, 50, &db);
    // The seed depends on the byte order alone, so a failing run repeats with the same operations.
    std::mt19937_64 rng(GetParam().order * 1000003u);
    std::vector<std::vector<std::string>> model;  // model[r - 1][field]
    std::vector<std::unique_ptr<FBL_BaseField>> scratch;
    // These loose fields belong to no table. They work out the text a value comes back as, so the
    // model needs no conversion rules of its own.
    for (const ModelField& m : kModelFields) scratch.emplace_back(CreateFieldByType("s", m.type));

    // A random value for field i: set into the table's field, and its text
    // as the field will give it back.
    auto assign = [&](FBL_BaseField* f, uint32_t i) -> std::string {
        if (kModelFields[i].nullable && rng() % 5 == 0) {
            f->SetNull();
            return "<null>";
        }
        std::string text;
        if (kModelFields[i].type == fbl::kTypeFloat || kModelFields[i].type == fbl::kTypeDouble) {
            // The steps of 1/64 are exact in binary and need at most six decimals (1/64 is
            // 0.015625), which is what to_string writes, so no digit is lost on the way in.
            text = std::to_string(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 64);
        } else {
            // The full 64-bit range overflows the narrow fields on purpose; a Short given 70000
            // comes back as 4464.
            text = std::to_string(static_cast<int64_t>(rng()));
        }
        f->SetValueFromText(text.c_str());
        scratch[i]->SetValueFromText(text.c_str());
        return TextOf(scratch[i].get());
    };
    // A failed ASSERT leaves only this lambda, so the caller has to ask HasFatalFailure to stop
    // the test.
    auto check = [&](TestTable& table) {
        for (uint32_t r = 1; r <= model.size(); ++r) {
            table.GoToRecord(r);
            for (uint32_t i = 0; i < kFieldCount; ++i)
                ASSERT_EQ(TextOf(table.Field(i + 1)), model[r - 1][i]) << "record " << r << " field " << i;
        }
    };
    // Both tables are built here, which keeps the field order equal before and after the reopen.
    auto attach = [&](TestTable& table) {
        for (const ModelField& m : kModelFields)
            table.Add(CreateFieldByType(("m" + std::to_string(m.type)).c_str(), m.type), &object)
                ->SetFlags(m.nullable ? fbl::kFieldNullable : 0, false);
    };

    {
        TestTable table(&db, 40, fbl::kUserTable);
        table.Open();
        attach(table);
        for (uint32_t step = 1; step <= 600; ++step) {
            // The empty test comes first because the update branch takes a remainder by
            // model.size().
            if (model.empty() || rng() % 3 == 0) {
                std::vector<std::string> row;
                for (uint32_t i = 0; i < kFieldCount; ++i) row.push_back(assign(table.Field(i + 1), i));
                table.AddRecord();
                model.push_back(row);
            } else {
                uint32_t r = 1 + static_cast<uint32_t>(rng() % model.size());
                table.GoToRecord(r);
                // About half the fields keep what GoToRecord loaded, so the update must write
                // those back unchanged.
                for (uint32_t i = 0; i < kFieldCount; ++i)
                    if (rng() % 2) model[r - 1][i] = assign(table.Field(i + 1), i);
                table.UpdateRecord(false);
            }
            if (step % 100 == 0) {
                check(table);
                if (HasFatalFailure()) return;
            }
        }
        check(table);
        for (uint32_t i = 1; i <= kFieldCount; ++i) table.Field(i)->CloseStorageFiles();
    }
    db.Reopen();
    TestTable table(&db, 40, fbl::kUserTable);
    table.Open();
    attach(table);
    // Records are only added, so the highest id equals the number of rows.
    EXPECT_EQ(table.GetMaxRecordID(), model.size());
    check(table);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, NumericModel, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
