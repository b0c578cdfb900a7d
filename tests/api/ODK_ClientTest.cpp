// A C++ client of the API, end to end: it declares a database with a base
// object of every field type (a calculated field and flags among them) and
// a pointer to a second base object declared after it, creates the
// database, fills and searches the records, closes it, and opens it again
// with a new declaration and with none, finding every value and every
// search answer again. On both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_ByteOrder.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/api/ODK_ApiSupport.h"

using namespace fbl_test;

namespace {

const uint8_t kOrders[] = {fbl::kBigEndianMark, fbl::kLittleEndianMark};
// Small enough for the values made from the record number to fit: at 24 the Byte is 224, the
// VarBinary has 25 of its 64 bytes, and the BLOB has 124 bytes, below the 400 of the buffer in
// Check.
constexpr uint32_t kRecords = 24;

struct City : ODK_BaseObject {
    City() : ODK_BaseObject("City") {}
    ODK_String name{"name", 30, nullptr, 0x1};
};

// Every field type, members after RecID in declaration order.
struct Everything : ODK_BaseObject {
    // The body runs after all members are constructed, so twice exists by then. The formula uses
    // the name given to the database, "long", not the C++ member longValue.
    Everything() : ODK_BaseObject("Everything") { twice.SetMethodText("long * 2"); }
    ODK_Boolean boolean{"boolean"};
    ODK_Byte byte{"byte"};
    ODK_Short shortValue{"short"};
    ODK_UShort ushortValue{"ushort"};
    ODK_Medium medium{"medium"};
    ODK_UMedium umedium{"umedium"};
    ODK_Long longValue{"long", 0x1};
    ODK_ULong ulongValue{"ulong"};
    ODK_LLong llong{"llong"};
    ODK_ULLong ullong{"ullong"};
    ODK_Float floatValue{"float"};
    ODK_Double doubleValue{"double"};
    ODK_Date date{"date"};
    ODK_Time time{"time"};
    ODK_DateTime dateTime{"datetime"};
    ODK_String string{"string", 20, nullptr, 0x1};
    ODK_VarChar varChar{"varchar", 200};
    ODK_FixedBinary fixedBinary{"fixedbinary", 8};
    ODK_VarBinary varBinary{"varbinary", 64};
    ODK_BLOB blob{"blob", 512};
    ODK_Text text{"text", 512};
    ODK_Picture picture{"picture", 512};
    // Its target is declared after it and set before the create.
    ODK_ObjectPtr city{"city", nullptr, 0};
    ODK_Long twice{"twice"};
};

std::string TextOf(uint32_t i) { return "text of record " + std::to_string(i); }
// Bytes that depend on both record and position, cut to eight bits, so data of another record or
// at a shifted offset is noticed: record 9 starts with 279 - 256 = 23.
std::vector<uint8_t> BytesOf(uint32_t i, uint32_t n) {
    std::vector<uint8_t> out(n);
    for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(i * 31 + k);
    return out;
}

// Adds record i with values that Check can work out again from i alone. A change to a formula here
// needs the same change there and, for long, string, boolean and ushort, in Search. The picture is
// left unset and twice is not written, being calculated.
void Fill(Everything& e, uint32_t i, uint32_t cityRecord) {
    e.SetBlank();
    e.boolean.SetValue(i % 2);
    e.byte.SetValue(static_cast<uint8_t>(200 + i));
    e.shortValue.SetValue(static_cast<int16_t>(-1000 * int(i)));
    e.ushortValue.SetValue(static_cast<uint16_t>(60000 + i));
    e.medium.SetValue(-8000000 + int32_t(i));
    e.umedium.SetValue(16000000 + i);
    e.longValue.SetValue(int32_t(i % 5));
    e.ulongValue.SetValue(4000000000u + i);
    // The two arguments are the high and the low 32 bits: -2 and 1 give -2 * 4294967296 + 1 =
    // -8589934591.
    e.llong.SetValue(-2, i);
    e.ullong.SetValue(0xFFFFFFF0u, i);
    e.floatValue.SetValue(0.5 * i);
    e.doubleValue.SetValue(1.0 / (i + 1));
    e.date.SetValue(2000 + int32_t(i), 1 + i % 12, 1 + i % 28);
    e.time.SetValue(i % 24, i % 60, (i * 7) % 60);
    e.dateTime.SetDate(1999, 12, 31);
    e.dateTime.SetTime(23, 59, i % 60);
    e.string.SetValue(("s" + std::to_string(i % 3)).c_str());
    e.varChar.SetValue(TextOf(i).c_str());
    const std::vector<uint8_t> fixed = BytesOf(i, 8), var = BytesOf(i, 1 + i);
    e.fixedBinary.SetData(fixed.data(), 8);
    e.varBinary.SetData(var.data(), uint32_t(var.size()));
    e.city.SetValue(cityRecord);
    e.AddRecord();
    // The BLOB family writes to the current record.
    const std::vector<uint8_t> blob = BytesOf(i, 100 + i);
    e.blob.WriteData(blob.data(), uint32_t(blob.size()));
    const std::string text = TextOf(i);
    e.text.WriteData(text.data(), uint32_t(text.size()));
    // Stores the record again, now that blob and text have received their data.
    e.UpdateRecord();
}

// Expects record i to be the current one, so the caller must have gone to it. It only reads, and
// can run on a newly filled database as well as on a reopened one.
void Check(Everything& e, uint32_t i, uint32_t cityRecord) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.boolean.GetValue(), i % 2);
    EXPECT_EQ(e.byte.GetValue(), uint8_t(200 + i));
    EXPECT_EQ(e.shortValue.GetValue(), int16_t(-1000 * int(i)));
    EXPECT_EQ(e.ushortValue.GetValue(), uint16_t(60000 + i));
    EXPECT_EQ(e.medium.GetValue(), -8000000 + int32_t(i));
    EXPECT_EQ(e.umedium.GetValue(), 16000000 + i);
    EXPECT_EQ(e.longValue.GetValue(), int32_t(i % 5));
    EXPECT_EQ(e.ulongValue.GetValue(), 4000000000u + i);
    EXPECT_EQ(e.llong.GetValue(), int64_t(-2) * 4294967296 + i);
    EXPECT_EQ(e.ullong.GetValue(), (uint64_t{0xFFFFFFF0u} << 32) | i);
    // Exact comparison is right here: halves of small whole numbers have no rounding error in a
    // float, and the double below is computed by the same expression as in Fill.
    EXPECT_EQ(e.floatValue.GetValue(), 0.5 * i);
    EXPECT_EQ(e.doubleValue.GetValue(), 1.0 / (i + 1));
    int32_t year = 0;
    uint16_t month = 0, day = 0, minutes = 0, seconds = 0;
    uint32_t hours = 0;
    e.date.GetValue(&year, &month, &day);
    EXPECT_EQ(year, 2000 + int32_t(i));
    EXPECT_EQ(month, 1 + i % 12);
    EXPECT_EQ(day, 1 + i % 28);
    e.time.GetValue(&hours, &minutes, &seconds);
    EXPECT_EQ(hours, i % 24);
    EXPECT_EQ(minutes, i % 60);
    EXPECT_EQ(seconds, (i * 7) % 60);
    e.dateTime.GetDate(&year, &month, &day);
    EXPECT_EQ(year, 1999);
    EXPECT_EQ(day, 31u);
    e.dateTime.GetTime(&hours, &minutes, &seconds);
    EXPECT_EQ(hours, 23u);
    EXPECT_EQ(seconds, i % 60);
    EXPECT_EQ(std::string(e.string.GetValue().c_str()), "s" + std::to_string(i % 3));
    EXPECT_EQ(std::string(e.varChar.GetValue().c_str()), TextOf(i));
    std::vector<uint8_t> got(64);
    // The buffer is larger than the data, so the result shows that GetData returns the bytes
    // stored and not the room offered.
    EXPECT_EQ(e.fixedBinary.GetData(got.data(), 64), 8u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), BytesOf(i, 8));
    EXPECT_EQ(e.varBinary.GetData(got.data(), 64), 1 + i);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 1 + i), BytesOf(i, 1 + i));
    std::vector<uint8_t> blob(400);
    // Stops here on a wrong size, as the read and the comparison below rely on it.
    ASSERT_EQ(e.blob.GetDataSize(), 100 + i);
    EXPECT_EQ(e.blob.ReadData(blob.data(), 100 + i), 100 + i);
    blob.resize(100 + i);
    EXPECT_EQ(blob, BytesOf(i, 100 + i));
    std::string text(e.text.GetDataSize(), '\0');
    e.text.ReadData(text.data(), uint32_t(text.size()));
    EXPECT_EQ(text, TextOf(i));
    EXPECT_TRUE(e.picture.IsNull());
    EXPECT_EQ(e.city.GetValue(), cityRecord);
    // Calculated from long: for record 7 that is 7 % 5 = 2, so 4.
    EXPECT_EQ(e.twice.GetValue(), int32_t(i % 5) * 2);
}

// Ascending RecIDs from 1 to max; a null set counts as empty.
std::vector<uint32_t> Members(const FBL_BitSet* set, uint32_t max) {
    std::vector<uint32_t> out;
    for (uint32_t r = 1; set && r <= max; ++r)
        if (set->Include(r)) out.push_back(r);
    return out;
}

// The searches a client runs: a Find of two groups, a field search and a
// sort, each compared with what the filled values give.
void Search(Everything& e, uint32_t max) {
    ODK_FindRequest request;
    request.AddGroup()->AddPair(&e.longValue, "= 3");
    ODK_FindGroup* second = request.AddGroup();
    second->AddPair(&e.string, "= s1");
    second->AddPair(&e.boolean, "= 0");
    std::vector<uint32_t> expected;
    // Record i has RecID i, since all were added in sequence to a new database. The first group
    // finds 3, 8, 13, 18 and 23, the second 4, 10, 16 and 22.
    for (uint32_t i = 1; i <= kRecords; ++i)
        if (i % 5 == 3 || (i % 3 == 1 && i % 2 == 0)) expected.push_back(i);
    std::unique_ptr<FBL_BitSet> found(e.Find(&request));
    EXPECT_EQ(Members(found.get(), max), expected);

    std::unique_ptr<FBL_BitSet> nulls(e.picture.FindNull());
    EXPECT_EQ(Members(nulls.get(), max).size(), kRecords);

    // The ushort values rise with the record number, so descending order starts with 24 and item k
    // is 25 - k. Sort takes over the set from GetAllRecords, and the result is the caller's.
    std::unique_ptr<FBL_ArraySet> sorted(e.Sort(e.GetAllRecords(), &e.ushortValue, false));
    ASSERT_NE(sorted, nullptr);
    ASSERT_EQ(sorted->GetCount(), kRecords);
    for (uint32_t k = 1; k <= kRecords; ++k) EXPECT_EQ(sorted->GetItem(k), kRecords + 1 - k);
}

} // namespace

TEST_F(ApiTest, AClientCreatesFillsSearchesAndReopensADatabaseOfEveryFieldType) {
    for (uint8_t order : kOrders) {
        SCOPED_TRACE(int(order));
        ApiPaths paths("client-every-type");
        {
            ODK_DataBase db;
            // Made after db, so that both objects join it as the current database.
            auto* e = new Everything;
            auto* city = new City;
            // Has to come before Create, which makes the stored pointer field with the target set
            // at that time.
            e->city.SetTarget(city, false);
            db.Create(paths.c_str(), 32768, 4, order);
            ASSERT_EQ(db.GetBaseObjectCount(), 2u);
            ASSERT_EQ(e->GetFieldCount(), 24u);
            EXPECT_TRUE(e->longValue.IsFlagSet(0x1));
            ASSERT_NE(e->twice.GetMethodText(), nullptr);
            // Lisbon becomes record 1 and Porto record 2, so 1 + i % 2 below points even records
            // to Lisbon and odd ones to Porto.
            for (const char* name : {"Lisbon", "Porto"}) {
                city->SetBlank();
                city->name.SetValue(name);
                city->AddRecord();
            }
            for (uint32_t i = 1; i <= kRecords; ++i) Fill(*e, i, 1 + i % 2);
            // A loop of its own, after all the records are added, so that the values come from the
            // stored records and not from what Fill left in the fields.
            for (uint32_t i = 1; i <= kRecords; ++i) {
                ASSERT_TRUE(e->GoToRecord(i));
                Check(*e, i, 1 + i % 2);
            }
            Search(*e, e->GetMaxRecID());
            db.Close();
        }
        // Opened again with the same declaration.
        {
            ODK_DataBase db;
            // No SetTarget follows this time: the target found below has to come from the opened
            // file.
            auto* e = new Everything;
            auto* city = new City;
            db.Open(paths.c_str());
            ASSERT_EQ(db.GetBaseObjectWrapperCount(), 2u);
            // Every stored field is bound to its declared field: none made twice.
            EXPECT_EQ(e->GetFieldListCount(), 25u);
            EXPECT_EQ(city->GetFieldListCount(), 2u);
            EXPECT_EQ(e->city.GetTarget(), city);
            ASSERT_EQ(e->GetRecordCount(), kRecords);
            for (uint32_t i = 1; i <= kRecords; ++i) {
                ASSERT_TRUE(e->GoToRecord(i));
                Check(*e, i, 1 + i % 2);
            }
            Search(*e, e->GetMaxRecID());
            std::unique_ptr<FBL_BitSet> porto(city->name.FindValue("Porto"));
            EXPECT_EQ(Members(porto.get(), 2), std::vector<uint32_t>{2});
            db.Close();
        }
        // Opened without a declaration: the wrappers are made from the file.
        ODK_DataBase db;
        db.Open(paths.c_str());
        // Found in lower case although it was declared as "Everything": names are compared without
        // regard to case.
        ODK_BaseObject* e = db.FindBaseObject("everything");
        ODK_BaseObject* city = db.FindBaseObject("city");
        ASSERT_TRUE(e && city);
        ASSERT_EQ(e->GetFieldListCount(), 25u);
        auto* pointer = dynamic_cast<ODK_ObjectPtr*>(e->FindField("city"));
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(pointer->GetTarget(), city);
        EXPECT_STREQ(e->FindField("twice")->GetMethodText(), "long * 2");
        EXPECT_TRUE(e->FindField("string")->IsFlagSet(0x1));
        // Record 7 gives a text of its own, 7 % 5 * 2 = 4 for twice, and city 1 + 7 % 2 = 2, which
        // is Porto.
        ASSERT_TRUE(e->GoToRecord(7));
        EXPECT_EQ(dynamic_cast<ODK_VarChar*>(e->FindField("varchar"))->GetValue(), FBL_String(TextOf(7).c_str()));
        EXPECT_EQ(dynamic_cast<ODK_Long*>(e->FindField("twice"))->GetValue(), 4);
        // The pointer field is read through ODK_ULong, since its value is the RecID of the record
        // it points to.
        EXPECT_EQ(dynamic_cast<ODK_ULong*>(e->FindField("city"))->GetValue(), 2u);
        db.Close();
    }
}
