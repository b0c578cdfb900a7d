// The API's field classes: declared (unbound) state, the field factory, the
// registry bookkeeping, and every typed value through the engine's value
// buffer and the stored files in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/ODK_Field.h"
#include "api/ODK_FieldFactory.h"
#include "api/ODK_FieldTypes.h"
#include "api/ODK_Link.h"
#include "api/ODK_Picture.h"
#include "core/FBL_Exception.h"
#include "core/FBL_Language.h"
#include "database/OBL_Link.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/sets/FBL_BitSet.h"
#include "tests/api/ODK_FieldSupport.h"

using fbl_test::ApiFieldTest;
using fbl_test::MachineBytes;

namespace {

// The code an operation raises; 0 when it raises nothing.
int32_t CodeOf(const std::function<void()>& operation) {
    // Only xFBL_Exception is turned into a code. Any other exception passes through and fails the
    // calling test, so a result of 0 means that the operation returned normally.
    try {
        operation();
    } catch (const xFBL_Exception& e) {
        return e.GetCode();
    }
    return 0;
}

// The caller passes the size of the bytes it expects, so bytes of the buffer past n are not
// compared. A null value pointer, which an unbound field gives, yields an empty vector, and the
// comparison then fails without a read through null.
std::vector<uint8_t> BufferBytes(ODK_Field* field, size_t n) {
    const uint8_t* value = field->GetValuePointer();
    return value ? std::vector<uint8_t>(value, value + n) : std::vector<uint8_t>();
}

} // namespace

// ---- the factory

TEST_F(ApiFieldTest, FactoryMakesEachTypeWithItsDefaultsAndNoneForCodesWithoutClass) {
    // One row per type code. A row with recorded 0 expects no field, and its isClass stays null
    // because the loop moves on before calling it.
    struct Case {
        uint8_t code;
        uint8_t recorded;  // 0: no field
        std::function<bool(ODK_Field*)> isClass;
    };
    // The casts accept derived classes too, so rows where that could hide a wrong class add casts
    // that must fail. Code 30 makes an ODK_ULong just as code 7 does, yet the field must still
    // report 30 as its type.
    const Case cases[] = {
        {0, 0, nullptr},
        {1, 0, nullptr},
        {2, 2, [](ODK_Field* f) { return dynamic_cast<ODK_Boolean*>(f) != nullptr; }},
        {3, 3, [](ODK_Field* f) { return dynamic_cast<ODK_Byte*>(f) != nullptr; }},
        {4, 4, [](ODK_Field* f) { return dynamic_cast<ODK_Short*>(f) != nullptr; }},
        {5, 5, [](ODK_Field* f) { return dynamic_cast<ODK_UShort*>(f) != nullptr; }},
        {6, 6, [](ODK_Field* f) { return dynamic_cast<ODK_Long*>(f) != nullptr; }},
        {7, 7, [](ODK_Field* f) { return dynamic_cast<ODK_ULong*>(f) != nullptr; }},
        {8, 8, [](ODK_Field* f) { return dynamic_cast<ODK_Float*>(f) != nullptr; }},
        {9, 9, [](ODK_Field* f) { return dynamic_cast<ODK_Double*>(f) != nullptr; }},
        {10, 10,
         [](ODK_Field* f) {
             // A cast to ODK_String alone would also pass for a class derived from it, so the cast
             // to ODK_VarChar has to fail here.
             auto* s = dynamic_cast<ODK_String*>(f);
             return s && !dynamic_cast<ODK_VarChar*>(f) && s->GetMaxLength() == 20 && !s->GetLanguage();
         }},
        {11, 0, nullptr},
        {12, 12, [](ODK_Field* f) { return dynamic_cast<ODK_Date*>(f) != nullptr; }},
        {13, 13, [](ODK_Field* f) { return dynamic_cast<ODK_Time*>(f) != nullptr; }},
        {14, 14, [](ODK_Field* f) { return dynamic_cast<ODK_DateTime*>(f) != nullptr; }},
        {15, 15,
         [](ODK_Field* f) {
             // GetLinkPart must return the link side of this same object, and the flags are
             // compared as a whole: a new pointer field is indexed and carries no other flag.
             auto* p = dynamic_cast<ODK_ObjectPtr*>(f);
             return p && !p->GetTarget() && p->GetDeletionControl() == 0 && p->GetLinkPart() == p &&
                    f->GetFlags() == fbl::kFieldIndexed;
         }},
        {16, 0, nullptr},
        {17, 17,
         [](ODK_Field* f) {
             auto* t = dynamic_cast<ODK_Text*>(f);
             // The conditional keeps a null language away from the std::string constructor, which
             // must not be given a null pointer.
             return t && t->GetSegmentSize() == 10240 && std::string(t->GetLanguage() ? t->GetLanguage() : "") == "ASCII";
         }},
        {18, 0, nullptr},
        {19, 19,
         [](ODK_Field* f) {
             auto* p = dynamic_cast<ODK_Picture*>(f);
             return p && p->GetSegmentSize() == 10240;
         }},
        {20, 0, nullptr},
        {21, 21,
         [](ODK_Field* f) {
             auto* b = dynamic_cast<ODK_BLOB*>(f);
             return b && !dynamic_cast<ODK_Text*>(f) && !dynamic_cast<ODK_Picture*>(f) && b->GetSegmentSize() == 10240;
         }},
        {22, 22, [](ODK_Field* f) { return dynamic_cast<ODK_Medium*>(f) != nullptr; }},
        {23, 23, [](ODK_Field* f) { return dynamic_cast<ODK_UMedium*>(f) != nullptr; }},
        {24, 24,
         [](ODK_Field* f) {
             auto* b = dynamic_cast<ODK_FixedBinary*>(f);
             return b && b->GetMaxLength() == 504;
         }},
        {25, 25,
         [](ODK_Field* f) {
             auto* b = dynamic_cast<ODK_VarBinary*>(f);
             return b && b->GetMaxLength() == 504;
         }},
        {26, 26,
         [](ODK_Field* f) {
             auto* s = dynamic_cast<ODK_VarChar*>(f);
             return s && s->GetMaxLength() == 504;
         }},
        {27, 27, [](ODK_Field* f) { return dynamic_cast<ODK_LLong*>(f) != nullptr; }},
        {28, 28, [](ODK_Field* f) { return dynamic_cast<ODK_ULLong*>(f) != nullptr; }},
        {29, 0, nullptr},
        {30, 30, [](ODK_Field* f) { return dynamic_cast<ODK_ULong*>(f) != nullptr; }},
        {31, 0, nullptr},
        {200, 0, nullptr},
    };
    // The registry count is taken against the start of the test, so each row must leave it at
    // zero. A registration left behind by one code would upset the counts of the codes after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        std::unique_ptr<ODK_Field> field(SwitchOnFieldType("F", c.code));
        if (!c.recorded) {
            EXPECT_EQ(field, nullptr);
            // A refused code must not leave a half-made object in the registry.
            EXPECT_EQ(Registered(), 0u);
            continue;
        }
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetType(), c.recorded);
        EXPECT_STREQ(field->GetNameText(), "F");
        EXPECT_FALSE(field->IsBound());
        EXPECT_EQ(field->GetOwner(), nullptr);
        EXPECT_TRUE(c.isClass(field.get()));
        // The field is registered, and so is a pointer's link side.
        EXPECT_NE(API_Registry::Instance().NumberOf(field.get()), 0u);
        // An ODK_ObjectPtr, code 15, is entered twice, once as a field and once as a link; the
        // other classes are entered once.
        EXPECT_EQ(Registered(), c.code == 15 ? 2u : 1u);
        if (ODK_Link* link = field->GetLinkPart()) {
            // The link side has its own number, and looking that number up with the link kind must
            // lead back to the same pointer.
            EXPECT_EQ(API_Registry::Instance().Find(API_Registry::Instance().NumberOf(link), ApiKind::kLink), link);
        }
        // Deleting the field has to take out both entries of a pointer field, not just the one of
        // its field side.
        field.reset();
        EXPECT_EQ(Registered(), 0u);
    }
}

// ---- declared (unbound) fields

TEST_F(ApiFieldTest, DeclaredFieldKeepsItsSettingsUntilBound) {
    // The name has 40 characters and the first 32 are kept, so it ends in "exact". SetName below
    // cuts its 40 digits at the same length, ending in "01".
    ODK_Long field("a-name-of-forty-characters-exactly-here!", fbl::kFieldIndexed);
    EXPECT_STREQ(field.GetNameText(), "a-name-of-forty-characters-exact");
    field.SetName("0123456789012345678901234567890123456789");
    EXPECT_STREQ(field.GetNameText(), "01234567890123456789012345678901");

    EXPECT_TRUE(field.IsFlagSet(fbl::kFieldIndexed));
    // A mask of several flags counts as set only when all its bits are set. Here one of the two is
    // missing, and after the SetFlag below the same mask passes.
    EXPECT_FALSE(field.IsFlagSet(fbl::kFieldIndexed | fbl::kFieldUnique));
    field.SetFlag(fbl::kFieldUnique);
    EXPECT_TRUE(field.IsFlagSet(fbl::kFieldIndexed | fbl::kFieldUnique));
    field.ClearFlag(fbl::kFieldIndexed);
    EXPECT_EQ(field.GetFlags(), fbl::kFieldUnique);

    EXPECT_EQ(field.GetMethodText(), nullptr);
    field.SetMethodText("Other * 2");
    EXPECT_STREQ(field.GetMethodText(), "Other * 2");
    // A null text removes the method, and the getter answers null again, not an empty string.
    field.SetMethodText(nullptr);
    EXPECT_EQ(field.GetMethodText(), nullptr);

    // Without an engine field these general calls answer with zero, false or null, unlike the
    // typed accessors, which raise.
    EXPECT_EQ(field.GetValueSize(), 0u);
    EXPECT_FALSE(field.IsNull());
    EXPECT_EQ(field.GetValuePointer(), nullptr);
    EXPECT_EQ(field.FindNull(), nullptr);
    EXPECT_EQ(field.FindNotNull(), nullptr);
    // Neither call has an expectation of its own: with nothing bound they must simply return,
    // since an exception would fail the test.
    field.SetNull();
    field.SetNullFlag(true);
    EXPECT_EQ(field.GetLinkPart(), nullptr);

    // Both flags are asked for, but an ODK_Text keeps kFieldByWords alone and drops kFieldIndexed,
    // as the exact comparison shows.
    ODK_Text text("T", 4096, fbl::kFieldByWords | fbl::kFieldIndexed);
    EXPECT_EQ(text.GetFlags(), fbl::kFieldByWords);
    // The engine Text field has no index option yet: a clear refusal.
    EXPECT_EQ(CodeOf([&] { text.SetIndexOption(1); }), fbl::kInternalError);
}

// Every typed accessor of a field without engine field raises 327 (the
// database is not open), never a dereference of nothing.
TEST_F(ApiFieldTest, TypedAccessorsOfAnUnboundFieldRaise327) {
    // One object of each typed class, declared while no base object is current because SetUp
    // cleared CurrentBaseObject, so none of them can become bound.
    ODK_Boolean b("b");
    ODK_Byte y("y");
    ODK_Short s("s");
    ODK_UShort us("us");
    ODK_Long l("l");
    ODK_ULong ul("ul");
    ODK_Float f("f");
    ODK_Double d("d");
    ODK_Medium m("m");
    ODK_UMedium um("um");
    ODK_LLong ll("ll");
    ODK_ULLong ull("ull");
    ODK_Date date("date");
    ODK_Time time("time");
    ODK_DateTime dt("dt");
    ODK_String str("str", 10);
    ODK_VarChar vc("vc", 100);
    ODK_FixedBinary fb("fb", 8);
    ODK_VarBinary vb("vb", 8);
    ODK_BLOB blob("blob", 512);
    ODK_Text text("text", 512);
    ODK_Picture picture("picture", 512);
    ODK_ObjectPtr pointer("pointer");
    // These variables give the getters somewhere to write. Their contents are not looked at, since
    // each call is expected to raise.
    char buffer[16] = {};
    int32_t year;
    uint16_t month, day;
    uint32_t hours;
    FBL_String out;
    // FindValue and FindRange belong in this list although FindNull and FindNotNull do not: a
    // search for a value raises on an unbound field, while a search for NULL returns a null set.
    const std::function<void()> operations[] = {
        [&] { b.SetValue(1); },           [&] { b.GetValue(); },
        [&] { y.SetValue(1); },           [&] { y.GetValue(); },
        [&] { s.SetValue(1); },           [&] { s.GetValue(); },
        [&] { us.SetValue(1); },          [&] { us.GetValue(); },
        [&] { l.SetValue(1); },           [&] { l.GetValue(); },
        [&] { ul.SetValue(1); },          [&] { ul.GetValue(); },
        [&] { f.SetValue(1); },           [&] { f.GetValue(); },
        [&] { d.SetValue(1); },           [&] { d.GetValue(); },
        [&] { m.SetValue(1); },           [&] { m.GetValue(); },
        [&] { um.SetValue(1); },          [&] { um.GetValue(); },
        [&] { ll.SetValue(1, 2); },       [&] { ll.GetValue(); },
        [&] { ull.SetValue(1, 2); },      [&] { ull.GetValue(); },
        [&] { date.SetValue(2000, 1, 1); }, [&] { date.GetValue(&year, &month, &day); },
        [&] { time.SetValue(1, 2, 3); },  [&] { time.GetValue(&hours, &month, &day); },
        [&] { dt.SetDate(2000, 1, 1); },  [&] { dt.GetDate(&year, &month, &day); },
        [&] { dt.SetTime(1, 2, 3); },     [&] { dt.GetTime(&hours, &month, &day); },
        [&] { str.SetValue("x"); },       [&] { str.GetValue(); },
        [&] { vc.SetValue("x"); },        [&] { vc.GetValue(); },
        [&] { fb.SetData("x", 1); },      [&] { fb.GetData(buffer, 16); },
        [&] { fb.GetDataLength(); },      [&] { vb.SetData("x", 1); },
        [&] { vb.GetData(buffer, 16); },  [&] { vb.GetDataLength(); },
        [&] { blob.WriteData("x", 1); },  [&] { blob.ReadData(buffer, 16); },
        [&] { blob.GetDataSize(); },      [&] { blob.DeleteData(); },
        [&] { blob.UpdateData("x", 1, 0); }, [&] { blob.ReadValue(buffer, 1, 0); },
        [&] { blob.WriteValue("x", 1, 0); }, [&] { text.WriteData("x", 1); },
        [&] { text.FindLike("x%", true); }, [&] { text.FindRegEx("x", true); },
        [&] { picture.ReadData(buffer, 16); }, [&] { pointer.SetValue(1); },
        [&] { pointer.GetValue(); },      [&] { OBL_RecordPair pair;
                                            pair.mFirst = pair.mSecond = 1;
                                            pointer.LinkRecords(pair); },
        [&] { pointer.CanDeleteRecord(nullptr); }, [&] { l.GetString(out); },
        [&] { l.SetString("1"); },        [&] { l.GetText(buffer, 16); },
        [&] { l.FindValue(buffer); },     [&] { l.FindRange(buffer, true, buffer, true); },
        [&] { l.ApplyFormula(nullptr, nullptr, false, nullptr); },
    };
    // The trace number is the position in the list above, counted from 0, and is what identifies
    // the failing lambda.
    int i = 0;
    for (const auto& operation : operations) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(CodeOf(operation), fbl::kDatabaseIsNotOpened);
    }
}

TEST_F(ApiFieldTest, ClientReferenceIsClearedAndReleaseNoticeCalledOnDelete) {
    // The release notice is a lambda without captures, which can still reach a static local. A
    // plain local would need a capture.
    static uintptr_t released = 0;
    ODK_Field* ref = nullptr;
    auto* field = new ODK_Short("s");
    ref = field;
    // The field is given the address of ref, not its value, so that its destructor can set the
    // caller's pointer to null.
    field->SetClientRef(&ref);
    field->SetClientData(77);
    field->SetOnRelease([](void* object) { released = reinterpret_cast<uintptr_t>(object); });
    // The address is taken before the delete and as an ODK_Field, because a base part can lie at
    // another address than the whole object. Keeping it as an integer avoids using a pointer to a
    // deleted object.
    const uintptr_t address = reinterpret_cast<uintptr_t>(static_cast<ODK_Field*>(field));
    delete field;
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(released, address);
    EXPECT_EQ(Registered(), 0u);
}

// ---- values through the value buffer and the stored files

namespace {

// One typed value: how to set it, the bytes the value buffer must then hold
// (machine order; three-byte values least significant first), and the check
// of the typed getter.
struct ValueCase {
    // The type code goes to SwitchOnFieldType. It must be one that yields a field, since the tests
    // use the result without checking for null.
    uint8_t type;
    std::function<void(ODK_Field*)> set;
    std::vector<uint8_t> bytes;
    std::function<void(ODK_Field*)> check;
    // Null means that the text form is not compared for this value.
    const char* text;  // the engine's text form of the value
};

// The same cases serve both byte orders, because the value buffer holds machine order whatever the
// order of the file. Several rows hold limits or odd values: a leap day, the sign bit of a
// three-byte number, a year below zero.
std::vector<ValueCase> ValueCases() {
    // A date packs the day into the low 5 bits, the month into the next 4 and the year from bit 9
    // up: 2024 * 512 + 2 * 32 + 29 = 1036381.
    const int32_t leapDay = 2024 << 9 | 2 << 5 | 29;
    // A time packs seconds and minutes into 6 bits each, with the hours from bit 12 up: 23 * 4096
    // + 59 * 64 + 58 = 98042.
    const uint32_t lastSecond = 23u << 12 | 59u << 6 | 58u;
    // A Boolean set to 7 is stored as 1. Medium -2 and UMedium 16777214 share the bytes FE FF FF,
    // so only the getter's treatment of the sign tells them apart. The two-part setters take the
    // high word first: (-2, 0x89ABCDEF) is -2 * 2^32 + 2309737967 = -6280196625.
    return {
        {2, [](ODK_Field* f) { dynamic_cast<ODK_Boolean*>(f)->SetValue(7); }, {1},
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Boolean*>(f)->GetValue(), 1); }, nullptr},
        {3, [](ODK_Field* f) { dynamic_cast<ODK_Byte*>(f)->SetValue(200); }, {200},
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Byte*>(f)->GetValue(), 200); }, "200"},
        {4, [](ODK_Field* f) { dynamic_cast<ODK_Short*>(f)->SetValue(-12345); }, MachineBytes<int16_t>(-12345),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Short*>(f)->GetValue(), -12345); }, "-12345"},
        {5, [](ODK_Field* f) { dynamic_cast<ODK_UShort*>(f)->SetValue(54321); }, MachineBytes<uint16_t>(54321),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_UShort*>(f)->GetValue(), 54321); }, "54321"},
        {6, [](ODK_Field* f) { dynamic_cast<ODK_Long*>(f)->SetValue(-123456789); }, MachineBytes<int32_t>(-123456789),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Long*>(f)->GetValue(), -123456789); }, "-123456789"},
        {7, [](ODK_Field* f) { dynamic_cast<ODK_ULong*>(f)->SetValue(4000000000u); },
         MachineBytes<uint32_t>(4000000000u),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_ULong*>(f)->GetValue(), 4000000000u); }, "4000000000"},
        {8, [](ODK_Field* f) { dynamic_cast<ODK_Float*>(f)->SetValue(1.5); }, MachineBytes<float>(1.5f),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Float*>(f)->GetValue(), 1.5); }, nullptr},
        {9, [](ODK_Field* f) { dynamic_cast<ODK_Double*>(f)->SetValue(-2.25e100); }, MachineBytes<double>(-2.25e100),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Double*>(f)->GetValue(), -2.25e100); }, nullptr},
        {22, [](ODK_Field* f) { dynamic_cast<ODK_Medium*>(f)->SetValue(-2); }, {0xFE, 0xFF, 0xFF},
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Medium*>(f)->GetValue(), -2); }, "-2"},
        {22, [](ODK_Field* f) { dynamic_cast<ODK_Medium*>(f)->SetValue(0x123456); }, {0x56, 0x34, 0x12},
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_Medium*>(f)->GetValue(), 0x123456); }, "1193046"},
        {23, [](ODK_Field* f) { dynamic_cast<ODK_UMedium*>(f)->SetValue(16777214); }, {0xFE, 0xFF, 0xFF},
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_UMedium*>(f)->GetValue(), 16777214u); }, "16777214"},
        {27, [](ODK_Field* f) { dynamic_cast<ODK_LLong*>(f)->SetValue(-2, 0x89ABCDEFu); },
         MachineBytes<int64_t>(static_cast<int64_t>(0xFFFFFFFE89ABCDEFull)),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_LLong*>(f)->GetValue(), static_cast<int64_t>(0xFFFFFFFE89ABCDEFull)); },
         "-6280196625"},
        {28, [](ODK_Field* f) { dynamic_cast<ODK_ULLong*>(f)->SetValue(0x01234567u, 0x89ABCDEFu); },
         MachineBytes<uint64_t>(0x0123456789ABCDEFull),
         [](ODK_Field* f) { EXPECT_EQ(dynamic_cast<ODK_ULLong*>(f)->GetValue(), 0x0123456789ABCDEFull); },
         "81985529216486895"},
        {12, [](ODK_Field* f) { dynamic_cast<ODK_Date*>(f)->SetValue(2024, 2, 29); }, MachineBytes<int32_t>(leapDay),
         [](ODK_Field* f) {
             // The outputs start at zero, which is no valid part of this date, so a getter that
             // wrote nothing would be noticed.
             int32_t year = 0;
             uint16_t month = 0, day = 0;
             dynamic_cast<ODK_Date*>(f)->GetValue(&year, &month, &day);
             EXPECT_EQ(year, 2024);
             EXPECT_EQ(month, 2);
             EXPECT_EQ(day, 29);
         },
         "02/29/2024"},
        {12, [](ODK_Field* f) { dynamic_cast<ODK_Date*>(f)->SetValue(-44, 3, 15); },
         MachineBytes<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(-44) << 9 | 3 << 5 | 15)),
         [](ODK_Field* f) {
             // The expected value is -44 * 512 + 3 * 32 + 15 = -22417. The shift is done on an
             // unsigned value because shifting a negative one left was undefined before C++20. A
             // getter that lost the sign would return a large positive year.
             int32_t year = 0;
             uint16_t month = 0, day = 0;
             dynamic_cast<ODK_Date*>(f)->GetValue(&year, &month, &day);
             EXPECT_EQ(year, -44);  // the year is read with its sign
             EXPECT_EQ(month, 3);
             EXPECT_EQ(day, 15);
         },
         nullptr},
        {13, [](ODK_Field* f) { dynamic_cast<ODK_Time*>(f)->SetValue(23, 59, 58); }, MachineBytes<uint32_t>(lastSecond),
         [](ODK_Field* f) {
             uint32_t hours = 0;
             uint16_t minutes = 0, seconds = 0;
             dynamic_cast<ODK_Time*>(f)->GetValue(&hours, &minutes, &seconds);
             EXPECT_EQ(hours, 23u);
             EXPECT_EQ(minutes, 59);
             EXPECT_EQ(seconds, 58);
         },
         "23:59:58"},
        // The date is the high word of the 64-bit value, so the engine reads
        // it as that date and time on either machine.
        {14,
         [](ODK_Field* f) {
             // The two setters share one 64-bit value, so SetDate must leave the low word that
             // SetTime has just written. The check reads both halves back to prove it.
             dynamic_cast<ODK_DateTime*>(f)->SetTime(23, 59, 58);
             dynamic_cast<ODK_DateTime*>(f)->SetDate(2024, 2, 29);
         },
         MachineBytes<int64_t>(static_cast<int64_t>(uint64_t{static_cast<uint32_t>(leapDay)} << 32 | lastSecond)),
         [](ODK_Field* f) {
             int32_t year = 0;
             uint16_t month = 0, day = 0, minutes = 0, seconds = 0;
             uint32_t hours = 0;
             dynamic_cast<ODK_DateTime*>(f)->GetDate(&year, &month, &day);
             dynamic_cast<ODK_DateTime*>(f)->GetTime(&hours, &minutes, &seconds);
             EXPECT_EQ(year, 2024);
             EXPECT_EQ(month, 2);
             EXPECT_EQ(day, 29);
             EXPECT_EQ(hours, 23u);
             EXPECT_EQ(minutes, 59);
             EXPECT_EQ(seconds, 58);
         },
         "02/29/2024 23:59:58"},
    };
}

// A declared base object with one field per value case, named "F<i>".
class ValueTable : public ODK_BaseObject {
public:
    // The ODK_BaseObject part is constructed first and becomes the current base object, so the
    // fields made in the body join this table. The field for case i is called "F" plus i and sits
    // at index i.
    explicit ValueTable(const std::vector<ValueCase>& cases) : ODK_BaseObject("Values") {
        for (size_t i = 0; i < cases.size(); ++i)
            mValueFields.push_back(SwitchOnFieldType(("F" + std::to_string(i)).c_str(), cases[i].type));
    }
    // Plain pointers in the order of the cases. They stay valid across Close and Open, which
    // unbind and rebind the same field objects.
    std::vector<ODK_Field*> mValueFields;
};

} // namespace

// Each value is checked twice, right after it is set and again after the file was closed and
// reopened. The first pass tests the conversion into the value buffer, the second the path through
// the file.
TEST_F(ApiFieldTest, EveryTypedValueRoundTripsByteForByteInBothByteOrders) {
    const std::vector<ValueCase> cases = ValueCases();
    for (uint8_t order : fbl_test::kApiOrders) {
        SCOPED_TRACE(int(order));
        const std::string path = DataBasePath("values", order);
        ODK_DataBase db;
        // The table is declared before Create so that Create makes the engine table and binds the
        // fields. It is not deleted here, because the database owns it.
        auto* table = new ValueTable(cases);
        // The last argument is the byte order of the file. One of the two differs from the
        // machine's own, so both the swapped and the unswapped path are run.
        db.Create(path.c_str(), 32768, 4, order);
        ASSERT_TRUE(table->GetBaseObject());
        table->SetBlank();
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            ODK_Field* field = table->mValueFields[i];
            ASSERT_TRUE(field->IsBound());
            cases[i].set(field);
            // Setting a value must clear the null flag and mark the engine field as changed,
            // besides filling the buffer.
            EXPECT_FALSE(field->GetEngineField()->GetNullFlag());
            EXPECT_TRUE(field->GetEngineField()->IsChanged());
            // The expected bytes do not depend on order, so any swapping has to happen between
            // this buffer and the file.
            EXPECT_EQ(BufferBytes(field, cases[i].bytes.size()), cases[i].bytes);
            cases[i].check(field);
        }
        const uint32_t recID = table->AddRecord();
        ASSERT_NE(recID, 0u);
        db.Close();
        // Close takes the engine fields away but leaves the wrappers alive, and the Open below
        // binds these same objects again.
        for (ODK_Field* field : table->mValueFields) EXPECT_FALSE(field->IsBound());

        db.Open(path.c_str());
        ASSERT_TRUE(table->GoToRecord(recID));
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(i);
            ODK_Field* field = table->mValueFields[i];
            ASSERT_TRUE(field->IsBound());
            // This is the comparison that would show a swap missed or done twice, since the bytes
            // now come from the stored record.
            EXPECT_EQ(BufferBytes(field, cases[i].bytes.size()), cases[i].bytes);
            cases[i].check(field);
            if (cases[i].text) {
                // The text form is asked for after the reopen, so it is built from the stored
                // value.
                FBL_String text;
                field->GetString(text);
                EXPECT_STREQ(text.c_str(), cases[i].text);
            }
        }
        db.Close();
    }
}

// ---- text and byte values, settings

namespace {

// A declared table with one field of each text and byte class.
class TextTable : public ODK_BaseObject {
public:
    // The fields are members, so they are constructed after the ODK_BaseObject part and in the
    // order of their declaration, which lets each one join this table.
    TextTable() : ODK_BaseObject("Texts") {}
    ODK_String name{"Name", 8, nullptr, fbl::kFieldIndexed};
    ODK_VarChar note{"Note", 300};
    ODK_FixedBinary fixed{"Fixed", 4};
    ODK_VarBinary var{"Var", 6};
    ODK_BLOB blob{"Blob", 1024};
    ODK_Text text{"Text", 2048, fbl::kFieldByWords};
};

} // namespace

// The declared lengths, segment sizes and flags must reach the engine at Create and be stored in
// the file, so the same checks run on the new database and on the reopened one.
TEST_F(ApiFieldTest, DeclaredSettingsArePushedIntoTheEngineFieldsAtCreate) {
    for (uint8_t order : fbl_test::kApiOrders) {
        SCOPED_TRACE(int(order));
        const std::string path = DataBasePath("settings", order);
        ODK_DataBase db;
        auto* table = new TextTable;
        db.Create(path.c_str(), 32768, 4, order);
        // Each pass ends with a close and an open, so pass 1 sees the settings as read from the
        // file. The database is still open after the loop, which is why one more Close follows it.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);  // after create, then after a reopen
            EXPECT_EQ(table->name.GetMaxLength(), 8);
            // The wrapper's own length could be right without the engine knowing it, so the engine
            // field is asked as well.
            EXPECT_EQ(table->name.GetEngineField()->GetMaxTextLength(), 8u);
            EXPECT_EQ(table->note.GetMaxLength(), 300);
            EXPECT_EQ(table->fixed.GetMaxLength(), 4);
            EXPECT_EQ(table->var.GetMaxLength(), 6);
            EXPECT_EQ(table->blob.GetSegmentSize(), 1024u);
            EXPECT_EQ(table->text.GetSegmentSize(), 2048u);
            // The table declares no language for this field, so "ASCII" is the default of
            // ODK_Text.
            EXPECT_STREQ(table->text.GetLanguage(), "ASCII");
            EXPECT_TRUE(table->name.IsFlagSet(fbl::kFieldIndexed));
            EXPECT_FALSE(table->name.IsFlagSet(fbl::kFieldByWords));
            EXPECT_TRUE(table->text.IsFlagSet(fbl::kFieldByWords));
            db.Close();
            db.Open(path.c_str());
        }
        db.Close();
    }
}

// Values that are too long are cut without an error, and lengths are reported as stored. The test
// writes a record, reads it after a reopen, changes it in part, and reads it after another reopen.
TEST_F(ApiFieldTest, TextAndByteValuesRoundTripAndAreCutToTheirMaximum) {
    for (uint8_t order : fbl_test::kApiOrders) {
        SCOPED_TRACE(int(order));
        const std::string path = DataBasePath("texts", order);
        ODK_DataBase db;
        auto* table = new TextTable;
        db.Create(path.c_str(), 32768, 4, order);
        table->SetBlank();
        table->name.SetValue("Christopher");  // 11 bytes into 8
        table->note.SetValue(std::string(250, 'n').c_str());
        table->fixed.SetData("\x01\x02\x03\x04\x05\x06", 6);  // 6 bytes into 4
        // The length is passed along, so the zero bytes are data and not an end. The value is
        // shorter than its maximum of 6 and must come back as 3 bytes, with no padding.
        table->var.SetData("\x00\xFF\x00", 3);
        // The length 3 is given because the literal starts with a zero byte and would otherwise
        // make an empty string. With 3003 bytes in all, the value is longer than two segments of
        // 1024.
        const std::string blobBytes = std::string("\x00\x01\x02", 3) + std::string(3000, 'b');
        table->blob.WriteData(blobBytes.data(), uint32_t(blobBytes.size()));
        table->text.WriteData("quick brown fox", 15);
        const uint32_t recID = table->AddRecord();
        db.Close();
        db.Open(path.c_str());
        ASSERT_TRUE(table->GoToRecord(recID));

        EXPECT_STREQ(table->name.GetValue().c_str(), "Christop");
        EXPECT_EQ(std::string(table->note.GetValue().c_str()), std::string(250, 'n'));
        uint8_t bytes[8] = {};
        EXPECT_EQ(table->fixed.GetDataLength(), 4u);
        EXPECT_EQ(table->fixed.GetData(bytes, 8), 4u);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
        // A smaller buffer takes only its size; the answer is the whole length.
        uint8_t two[2] = {};
        EXPECT_EQ(table->fixed.GetData(two, 2), 4u);
        EXPECT_EQ(std::vector<uint8_t>(two, two + 2), (std::vector<uint8_t>{1, 2}));
        EXPECT_EQ(table->var.GetData(bytes, 8), 3u);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0, 0xFF, 0}));

        ASSERT_EQ(table->blob.GetDataSize(), blobBytes.size());
        // The buffer is 10 bytes longer than the value, so the returned count shows the length of
        // the value and not that of the buffer. The spare bytes are then cut off before comparing.
        std::string read(blobBytes.size() + 10, '\0');
        EXPECT_EQ(table->blob.ReadData(read.data(), uint32_t(read.size())), blobBytes.size());
        read.resize(blobBytes.size());
        EXPECT_EQ(read, blobBytes);
        char middle[4] = {};
        // The arguments are the buffer, a length of 3 and an offset of 1, so the zero byte is
        // skipped and 01 02 'b' is read.
        EXPECT_EQ(table->blob.ReadValue(middle, 3, 1), 3u);
        // The literal is split before the b because a hex escape takes in every hex digit that
        // follows: written together, "\x02b" would be the single byte 2B.
        EXPECT_EQ(std::string(middle, 3), std::string("\x01\x02" "b", 3));

        // The buffer is filled with zeros, so the 15 bytes read are followed by an end of string
        // whether or not ReadData writes one.
        char text[32] = {};
        EXPECT_EQ(table->text.ReadData(text, sizeof text), 15u);
        EXPECT_STREQ(text, "quick brown fox");
        // The pattern is in upper case and the stored text in lower case, so a match depends on
        // the false, which turns case sensitivity off. The caller owns the returned set.
        std::unique_ptr<FBL_Set> like(table->text.FindLike("BROWN", false));
        ASSERT_TRUE(like);
        EXPECT_EQ(like->GetCount(), 1u);
        std::unique_ptr<FBL_Set> regex(table->text.FindRegEx("f.x", true));
        ASSERT_TRUE(regex);
        EXPECT_EQ(regex->GetCount(), 1u);

        // A partial write, then the value emptied.
        table->blob.UpdateData("XY", 2, 1);
        table->text.DeleteData();
        // The changes to the BLOB and the text have to be saved with the record before the close,
        // for the reopened database to show them.
        table->UpdateRecord();
        db.Close();
        db.Open(path.c_str());
        ASSERT_TRUE(table->GoToRecord(recID));
        EXPECT_EQ(table->blob.ReadValue(middle, 4, 0), 4u);
        // Two bytes written at offset 1 turn 00 01 02 'b' into 00 'X' 'Y' 'b'. The byte before
        // them and the rest of the value must stay.
        EXPECT_EQ(std::string(middle, 4), std::string("\x00XY" "b", 4));
        EXPECT_EQ(table->text.GetDataSize(), 0u);
        EXPECT_EQ(table->text.ReadData(text, sizeof text), 0u);
        db.Close();
    }
}

// Settings are changed here while the fields are bound, so each change has to reach both the
// wrapper and the engine field and be found again after a reopen.
TEST_F(ApiFieldTest, BoundFlagsMethodNameAndLengthChangesAreStored) {
    const std::string path = DataBasePath("bound", fbl::kHostByteOrder);
    ODK_DataBase db;
    auto* table = new TextTable;
    // Both fields are made after the table and join it because it is still the current base
    // object.
    auto* base = new ODK_Long("Base");
    auto* twice = new ODK_Long("Twice");
    twice->SetMethodText("Base * 2");  // declared: the engine field is made calculated
    db.Create(path.c_str());

    // The flag is checked through the wrapper and on the engine field. It is also what lets this
    // field take NULL further down.
    base->SetFlag(fbl::kFieldNullable);
    EXPECT_TRUE(base->IsFlagSet(fbl::kFieldNullable));
    EXPECT_TRUE(base->GetEngineField()->HasFlag(fbl::kFieldNullable));
    table->name.ClearFlag(fbl::kFieldIndexed);
    EXPECT_FALSE(table->name.IsFlagSet(fbl::kFieldIndexed));
    EXPECT_TRUE(twice->IsFlagSet(fbl::kFieldMethod));
    // A stored field does not become calculated; that is no silent success.
    EXPECT_EQ(CodeOf([&] { base->SetMethodText("7"); }), fbl::kFieldError);
    // The refused call must leave no trace: neither the engine's method nor the declared text may
    // hold the "7", or a later bind could bring it back.
    EXPECT_EQ(base->GetMethodText(), nullptr);
    EXPECT_EQ(base->GetDeclaredMethodText(), nullptr);
    // The opposite change is refused as well: a calculated field cannot become a stored one.
    EXPECT_EQ(CodeOf([&] { twice->SetMethodText(nullptr); }), fbl::kFieldError);
    // Replacing one method by another is allowed. Both formulas give the same number, so it is the
    // texts that show which one is in force.
    twice->SetMethodText("Base + Base");
    EXPECT_STREQ(twice->GetDeclaredMethodText(), "Base + Base");
    twice->SetMethodText("Base * 2");
    EXPECT_STREQ(twice->GetMethodText(), "Base * 2");
    // The maximum goes from 8 to 12 before the value is set. "Christopher!!" has 13 bytes, so it
    // loses one exclamation mark.
    table->name.SetMaxLength(12);
    table->note.SetName("Remark");

    table->SetBlank();
    base->SetValue(21);
    table->name.SetValue("Christopher!!");
    const uint32_t recID = table->AddRecord();
    EXPECT_EQ(twice->GetValue(), 42);  // calculated by the getter

    db.Close();
    // Typed access raises again once the engine field is gone, while the name and the maximum
    // length below are still answered from the wrapper, with the changed values.
    EXPECT_EQ(CodeOf([&] { twice->GetValue(); }), fbl::kDatabaseIsNotOpened);
    EXPECT_EQ(CodeOf([&] { table->name.SetValue("x"); }), fbl::kDatabaseIsNotOpened);
    EXPECT_STREQ(table->note.GetNameText(), "Remark");  // the declared name, unbound
    EXPECT_EQ(table->name.GetMaxLength(), 12);

    db.Open(path.c_str());
    ASSERT_TRUE(table->GoToRecord(recID));
    EXPECT_TRUE(base->IsFlagSet(fbl::kFieldNullable));
    EXPECT_FALSE(table->name.IsFlagSet(fbl::kFieldIndexed));
    // The method was stored with the field definition, so the reopened field calculates again: 21
    // * 2 = 42.
    EXPECT_STREQ(twice->GetMethodText(), "Base * 2");
    EXPECT_EQ(twice->GetValue(), 42);
    EXPECT_EQ(table->name.GetMaxLength(), 12);
    EXPECT_STREQ(table->name.GetValue().c_str(), "Christopher!");
    EXPECT_STREQ(table->note.GetEngineField()->GetName().c_str(), "Remark");

    // NULL through the flag and through SetNull.
    base->SetNullFlag(true);
    EXPECT_TRUE(base->IsNull());
    // Setting a value takes the field out of the NULL state without a separate call.
    base->SetValue(5);
    EXPECT_FALSE(base->IsNull());
    base->SetNull();
    // SetNull changes the current value only. The record must be updated before FindNull, which
    // searches the stored records, can list it.
    table->UpdateRecord();
    std::unique_ptr<FBL_BitSet> nulls(base->FindNull());
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->Include(recID));
    db.Close();
}

// The records get the RecIDs 1 to 5 in the order they are added, holding 5, 7, 7, 9 and NULL, and
// the searches are checked against those numbers.
TEST_F(ApiFieldTest, SearchesForwardToTheEngineField) {
    const std::string path = DataBasePath("searches", fbl::kHostByteOrder);
    ODK_DataBase db;
    auto* table = new ODK_BaseObject("Numbers");
    auto* number = new ODK_Long("Number", fbl::kFieldIndexed | fbl::kFieldNullable);
    db.Create(path.c_str());
    // The 0 at the end is a sign for NULL in the loop below and is not stored as a number.
    const int32_t values[] = {5, 7, 7, 9, 0};
    for (int32_t v : values) {
        table->SetBlank();
        if (v)
            number->SetValue(v);
        else
            number->SetNull();
        table->AddRecord();
    }
    // Turns a set into a sorted list of its RecIDs, which start at 1, with GetMaxRecord included.
    // It takes over the set and deletes it; a null set gives an empty list.
    auto members = [](FBL_BitSet* set) {
        std::vector<uint32_t> out;
        if (set)
            for (uint32_t r = 1; r <= set->GetMaxRecord(); ++r)
                if (set->Include(r)) out.push_back(r);
        delete set;
        return out;
    };
    // The searches take the address of a value in the field's own machine type, so the limits need
    // to be int32_t variables.
    const int32_t seven = 7, six = 6, nine = 9;
    EXPECT_EQ(members(number->FindValue(&seven)), (std::vector<uint32_t>{2, 3}));
    // Each flag says whether its limit belongs to the range. From 6 to 9 with both limits gives
    // records 2, 3 and 4; without the upper one, record 4 with its 9 drops out.
    EXPECT_EQ(members(number->FindRange(&six, true, &nine, true)), (std::vector<uint32_t>{2, 3, 4}));
    EXPECT_EQ(members(number->FindRange(&six, true, &nine, false)), (std::vector<uint32_t>{2, 3}));
    std::unique_ptr<FBL_ArraySet> array(number->FindRangeAsArray(&six, true, &nine, true));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->GetCount(), 3u);
    EXPECT_EQ(members(number->FindNull()), (std::vector<uint32_t>{5}));
    EXPECT_EQ(members(number->FindNotNull()), (std::vector<uint32_t>{1, 2, 3, 4}));
    // FindFirst is given no value to look for, so the 9 is put into the field's current value
    // first. This blank record is not added.
    table->SetBlank();
    number->SetValue(9);
    uint32_t count = 0;
    EXPECT_TRUE(number->FindFirst(&count));
    db.Close();
}

// The test goes from no key to a first and then a second key, with a wrong key tried at two
// points. A refusal must leave the field as it was, so that the right key still works afterwards.
TEST_F(ApiFieldTest, FieldKeysForwardToTheEngineField) {
    // Each call makes a new key object, so two keys with the same text have to be accepted as
    // equal by content, not by address.
    auto key = [](const char* text) { return FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)); };
    const std::string path = DataBasePath("keys", fbl::kHostByteOrder);
    ODK_DataBase db;
    auto* table = new ODK_BaseObject("Secrets");
    auto* secret = new ODK_String("Secret", 16);
    // On an unbound field this call has no effect and raises nothing, and the key is not kept for
    // the later bind.
    secret->SetEncryption(key("unbound: nothing"));
    db.Create(path.c_str());
    table->SetBlank();
    secret->SetValue("hidden");
    const uint32_t recID = table->AddRecord();
    // The empty pointer stands for the old key: the field has none yet, although a value is
    // already stored. That value must be readable at the end, so the change has to carry stored
    // data along.
    secret->ChangeEncryption(FBL_EncryptionKeyPtr(), key("first"));
    EXPECT_EQ(CodeOf([&] { secret->ChangeEncryption(key("not it"), key("second")); }), fbl::kWrongEncryptionKey);
    // This succeeds only if the refused change above left the first key in force.
    secret->ChangeEncryption(key("first"), key("second"));
    db.Close();

    db.Open(path.c_str());
    // The key has to be given again after a reopen, before the record is read. The first key is no
    // longer valid, and its refusal does not stop the right key from being set next.
    EXPECT_EQ(CodeOf([&] { secret->SetEncryption(key("first")); }), fbl::kWrongEncryptionKey);
    secret->SetEncryption(key("second"));
    ASSERT_TRUE(table->GoToRecord(recID));
    EXPECT_STREQ(secret->GetValue().c_str(), "hidden");
    db.Close();
}

TEST_F(ApiFieldTest, LanguagesAreDeclaredPushedAndChangedWithStoring) {
    // The expected names are taken from the language table itself, copied into strings, so the
    // checks do not depend on how it spells them.
    const std::string french = FindLanguage("French")->GetName().c_str();
    const std::string english = FindLanguage("English")->GetName().c_str();
    // If both names were equal, the checks after the changes below could not tell a changed
    // language from an unchanged one.
    ASSERT_NE(french, english);
    const std::string path = DataBasePath("languages", fbl::kHostByteOrder);
    ODK_DataBase db;
    new ODK_BaseObject("Words");  // the fields below join it; the database deletes it
    auto* word = new ODK_String("Word", 30, "French");
    auto* note = new ODK_VarChar("Note", 300);
    auto* text = new ODK_Text("Text", 1024);
    // The language comes from the constructor here and from SetLanguage for the text field, while
    // a field declared with none answers null.
    EXPECT_EQ(word->GetLanguage(), french);
    EXPECT_EQ(note->GetLanguage(), nullptr);
    text->SetLanguage("French", false);
    EXPECT_EQ(text->GetLanguage(), french);
    db.Create(path.c_str());
    // Create has bound the fields by now, so this shows that binding did not reset the declared
    // languages.
    EXPECT_EQ(word->GetLanguage(), french);
    EXPECT_EQ(text->GetLanguage(), french);
    // With true the change is stored. The three calls cover a replaced language on a string and on
    // a text field, and a first language on a field that had none.
    word->SetLanguage("English", true);
    note->SetLanguage("French", true);
    text->SetLanguage("English", true);
    db.Close();
    db.Open(path.c_str());
    // Read after the reopen, so these names come from the file: the declared French of the first
    // and third field must not have returned.
    EXPECT_EQ(word->GetLanguage(), english);
    EXPECT_EQ(note->GetLanguage(), french);
    EXPECT_EQ(text->GetLanguage(), english);
    db.Close();
}
