/*
 * Checks the conversion of field values to and from text by type code, and the lookup of type
 * codes by name. DispatchByFieldType reads a text into a raw value buffer, and
 * DispatchByFieldType2 prints such a buffer; several tests chain the two, so that a value has to
 * survive both directions. Buffers are filled with a mark beforehand, which shows writes that are
 * too long or should not happen. Dates take a detour through a table of conversion functions that
 * has to be installed first, and the last test replaces it with fakes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/FBL_DateFormat.h"
#include "core/FBL_DispatchByFieldType.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "tests/support/TestPlatform.h"

using namespace fbl;

namespace {

// A value buffer of any type, with room to spare so that overruns show.
struct Value {
    alignas(8) unsigned char bytes[64];
    // 0xEE stands for "not written": tests look at the byte just behind a value, or at the first
    // byte where nothing may be stored.
    Value() { std::memset(bytes, 0xEE, sizeof bytes); }
};

// Takes the text from the returned end pointer rather than from the first NUL, and then checks
// that the two agree. The local buffer is larger than the default maximum of 64, so a small
// overrun stays inside it.
std::string Out(const void* value, int32_t type, uint32_t maxLength = 64) {
    char buffer[80];
    std::memset(buffer, 'X', sizeof buffer);
    char* end = DispatchByFieldType2(value, type, buffer, maxLength);
    std::string text(buffer, static_cast<size_t>(end - buffer));
    // With a maximum of 0 there is no room even for the NUL, so the end points at a byte that was
    // not written.
    if (maxLength) {
        EXPECT_EQ(*end, '\0') << "the end is the NUL behind the text";
        EXPECT_EQ(std::strlen(buffer), text.size());
    }
    return text;
}

// Copies the bytes out instead of casting the pointer, which keeps the read within the aliasing
// rules for any plain type.
template <typename T>
T As(const Value& v) {
    T t;
    std::memcpy(&t, v.bytes, sizeof t);
    return t;
}

} // namespace

TEST(FieldTypeFromName, MapsEveryNameOfTheTable) {
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"Boolean", 2},    {"BLOB", 21},      {"Byte", 3},        {"Date", 12},       {"DateTime", 14},
        {"Double", 9},     {"Enum", 1},       {"FixedBinary", 24}, {"Float", 8},      {"ID", 30},
        {"Long", 6},       {"LDouble", 29},   {"Long Long", 27},  {"Medium", 22},     {"Movie", 20},
        {"ObjectPtr", 15}, {"Picture", 19},   {"Short", 4},       {"Sound", 18},      {"String", 10},
        {"Text", 17},      {"Time", 13},      {"UShort", 5},      {"ULong", 7},       {"ULong Long", 28},
        {"UMedium", 23},   {"VarBinary", 25}, {"VarChar", 26},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FieldTypeFromName(c.name), c.code) << c.name;
        // The overload for FBL_String has to give the same code as the one for a C string.
        EXPECT_EQ(FieldTypeFromName(FBL_String(c.name)), c.code) << c.name;
    }
}

// The match is exact: another case, a trailing space, a longer word or a mere beginning of a name
// finds nothing. The display name "Long Double" is unknown here too, because the table's own name
// is "LDouble".
TEST(FieldTypeFromName, UnknownNamesGiveNoTypeNotTheTablePointer) {
    for (const char* name : {"long", "LONG", "Long ", "Longer", "Integer", "", "Abc", "Zed", "Long Double",
                             "B", "ULong Long Long"}) {
        int32_t code = FieldTypeFromName(name);
        EXPECT_EQ(code, kNoFieldType) << name;
        EXPECT_NE(code, kTypeTablePtr) << name;
        EXPECT_EQ(FieldTypeDisplayName(code), nullptr) << name;
    }
    EXPECT_EQ(FieldTypeFromName(static_cast<const char*>(nullptr)), kNoFieldType);
    EXPECT_EQ(FieldTypeFromName(FBL_String()), kNoFieldType);
    // The string is built from nine bytes, with a NUL after the first four; the lookup sees just
    // "Long".
    EXPECT_EQ(FieldTypeFromName(FBL_String("Long\0Long", 9)), kTypeLong) << "the string's text ends at its NUL";
}

TEST(FieldTypeFromName, DisplayNamesReadBackAndFillTheResourceList) {
    FBL_InstallEngineResources();
    // The Mac build reads a resource file only while it is open; the Windows
    // build's installed lists are always searched.
    fbl_test::EngineResourcesOpen resources;
    ASSERT_TRUE(resources.IsOpen());
    // The range goes one code past both ends, 0 and 31, and includes the unused codes 11 and 16,
    // so that gaps are tested as well as names.
    for (int32_t code = 0; code <= 31; ++code) {
        const char* name = FieldTypeDisplayName(code);
        // The old content shows that a missing item empties the string; if it were left alone, the
        // length would be 5 and not 0.
        FBL_String item("stale");
        GetResourceString(&item, static_cast<int16_t>(code));
        bool named = code >= 1 && code <= 30 && code != 11 && code != 16;
        if (!named) {
            EXPECT_EQ(name, nullptr) << code;
            EXPECT_EQ(item.Length(), 0u) << code;
            continue;
        }
        ASSERT_NE(name, nullptr) << code;
        // 29 shows as "Long Double", a name that is not read back.
        EXPECT_EQ(FieldTypeFromName(name), code == kTypeLDouble ? int32_t(kNoFieldType) : code) << name;
        EXPECT_EQ(item, name) << "item " << code << " of the type-name list";
    }
    EXPECT_STREQ(FieldTypeDisplayName(kTypeString), "String");
    EXPECT_STREQ(FieldTypeDisplayName(kTypeLDouble), "Long Double");
    EXPECT_EQ(FieldTypeFromName("LDouble"), kTypeLDouble);
}

// Numbers that are too large keep their low bits: "300" in a byte gives 300 - 256 = 44, and
// "65537" in two bytes gives 1. Leading blanks and a sign are accepted, and reading stops at the
// first character that is no digit. A Boolean is true for "1" or for a text that begins with
// "true" in any case, so "TrUe!" counts and "tru" does not.
TEST(DispatchByFieldType, ReadsNumbersIntoTheirWidths) {
    struct Case {
        int32_t type;
        const char* text;
        uint64_t expected;  // the value's bytes read back as an unsigned number of its width
        uint32_t width;
    } cases[] = {
        {kTypeBoolean, "1", 1, 1},         {kTypeBoolean, "true", 1, 1},    {kTypeBoolean, "TrUe!", 1, 1},
        {kTypeBoolean, "tru", 0, 1},       {kTypeBoolean, "0", 0, 1},       {kTypeBoolean, "yes", 0, 1},
        {kTypeByte, "200", 200, 1},        {kTypeByte, "-1", 255, 1},       {kTypeByte, "300", 44, 1},
        {kTypeShort, "-2", 0xFFFE, 2},     {kTypeShort, "  +12abc", 12, 2}, {kTypeUShort, "65537", 1, 2},
        {kTypeLong, "-2147483648", 0x80000000u, 4}, {kTypeLong, "x12", 0, 4}, {kTypeLong, "4294967297", 1, 4},
        {kTypeULong, "4294967295", 0xFFFFFFFFu, 4}, {kTypeULong, "-1", 0xFFFFFFFFu, 4},
        {kTypeObjectPtr, "77", 77, 4},     {kTypeRecID, "12", 12, 4},
        {kTypeLLong, "-9223372036854775808", 0x8000000000000000ull, 8},
        {kTypeULLong, "18446744073709551615", 0xFFFFFFFFFFFFFFFFull, 8},
    };
    for (const Case& c : cases) {
        Value v;
        DispatchByFieldType(v.bytes, c.type, 0, c.text);
        uint64_t got = 0;
        // The value is read back as an unsigned number of its own width, so -2 in a short is
        // compared as 0xFFFE.
        switch (c.width) {
        case 1: got = As<uint8_t>(v); break;
        case 2: got = As<uint16_t>(v); break;
        case 4: got = As<uint32_t>(v); break;
        default: got = As<uint64_t>(v); break;
        }
        EXPECT_EQ(got, c.expected) << c.type << " " << c.text;
        EXPECT_EQ(v.bytes[c.width], 0xEE) << "nothing written beyond the value: " << c.type;
    }
}

// A three-byte value has no C++ type of its own, so its bytes are compared directly: 66051 is
// 0x010203 and is stored as 03 02 01. The signed type has to extend bit 23 when it prints, so
// 8388608, which is 0x800000, comes back as -8388608.
TEST(DispatchByFieldType, MediumValuesAreThreeBytesLeastSignificantFirst) {
    struct Case {
        int32_t type;
        const char* text;
        unsigned char bytes[3];
        const char* printed;
    } cases[] = {
        {kTypeMedium, "-2", {0xFE, 0xFF, 0xFF}, "-2"},
        {kTypeMedium, "8388607", {0xFF, 0xFF, 0x7F}, "8388607"},
        {kTypeMedium, "8388608", {0x00, 0x00, 0x80}, "-8388608"},
        {kTypeUMedium, "16777215", {0xFF, 0xFF, 0xFF}, "16777215"},
        {kTypeUMedium, "66051", {0x03, 0x02, 0x01}, "66051"},
    };
    for (const Case& c : cases) {
        Value v;
        DispatchByFieldType(v.bytes, c.type, 0, c.text);
        EXPECT_EQ(std::memcmp(v.bytes, c.bytes, 3), 0) << c.text;
        EXPECT_EQ(v.bytes[3], 0xEE);
        EXPECT_EQ(Out(v.bytes, c.type), c.printed) << c.text;
    }
}

// Unlike the narrower integers, where "x12" stores 0, the 64-bit types leave the old value in
// place when the text holds no number. A caller therefore has to initialise the value beforehand.
TEST(DispatchByFieldType, SixtyFourBitTextWithoutANumberLeavesTheValue) {
    Value v;
    int64_t before = 1234;
    std::memcpy(v.bytes, &before, 8);
    DispatchByFieldType(v.bytes, kTypeLLong, 0, "none");
    EXPECT_EQ(As<int64_t>(v), 1234);
    DispatchByFieldType(v.bytes, kTypeULLong, 0, "   ");
    EXPECT_EQ(As<int64_t>(v), 1234);
    DispatchByFieldType(v.bytes, kTypeULLong, 0, " 42");
    EXPECT_EQ(As<uint64_t>(v), 42u);
}

TEST(DispatchByFieldType, ReadsFractions) {
    Value v;
    DispatchByFieldType(v.bytes, kTypeDouble, 0, " -1.5e3xyz");
    EXPECT_EQ(As<double>(v), -1500.0);
    DispatchByFieldType(v.bytes, kTypeDouble, 0, "abc");
    EXPECT_EQ(As<double>(v), 0.0);
    Value f;
    DispatchByFieldType(f.bytes, kTypeFloat, 0, "0.1");
    EXPECT_EQ(As<float>(f), 0.1f);
    EXPECT_EQ(f.bytes[4], 0xEE);
    // The double read earlier filled eight bytes, so the marks are restored before byte 4 can tell
    // whether the float overran its four.
    v = Value();
    DispatchByFieldType(v.bytes, kTypeFloat, 0, "1e300");
    EXPECT_TRUE(std::isinf(As<float>(v)));
    EXPECT_EQ(v.bytes[4], 0xEE);
}

// The maximum counts the closing NUL: with 6, five letters and the NUL are stored, and byte 6
// keeps its mark.
TEST(DispatchByFieldType, CopiesTextsWithinTheMaximumLength) {
    Value v;
    DispatchByFieldType(v.bytes, kTypeString, 6, "abcdefgh");
    EXPECT_STREQ(reinterpret_cast<char*>(v.bytes), "abcde");
    EXPECT_EQ(v.bytes[6], 0xEE);
    DispatchByFieldType(v.bytes, kTypeVarChar, 20, "hi");
    EXPECT_STREQ(reinterpret_cast<char*>(v.bytes), "hi");
    Value untouched;
    DispatchByFieldType(untouched.bytes, kTypeString, 0, "abc");
    EXPECT_EQ(untouched.bytes[0], 0xEE) << "no room, nothing written";
}

TEST(DispatchByFieldType, OtherCodesAndNullArgumentsDoNothing) {
    for (int32_t type : {0, 1, 11, 16, 17, 18, 19, 20, 21, 24, 25, 29, 31, 255, -1}) {
        Value v;
        DispatchByFieldType(v.bytes, type, 64, "123");
        EXPECT_EQ(v.bytes[0], 0xEE) << type;
        // The two binary types print the buffer's characters up to a NUL, and this buffer holds
        // nothing but marks, so they are left out of the empty-text check.
        if (type != kTypeFixedBinary && type != kTypeVarBinary) {
            EXPECT_EQ(Out(v.bytes, type), "") << type;
        }
    }
    DispatchByFieldType(nullptr, kTypeLong, 0, "1");
    Value v;
    DispatchByFieldType(v.bytes, kTypeLong, 0, nullptr);
    EXPECT_EQ(v.bytes[0], 0xEE);
    EXPECT_EQ(Out(nullptr, kTypeLong), "");
}

TEST(DispatchByFieldType2, WritesEachTypesTextForm) {
    struct Case {
        int32_t type;
        const char* input;
        const char* printed;
    } cases[] = {
        {kTypeBoolean, "TRUE", "1"},     {kTypeByte, "255", "255"},         {kTypeShort, "-32768", "-32768"},
        {kTypeUShort, "65535", "65535"}, {kTypeLong, "-7", "-7"},           {kTypeULong, "4294967295", "4294967295"},
        {kTypeObjectPtr, "9", "9"},      {kTypeRecID, "4000000000", "4000000000"},
        {kTypeLLong, "-9000000000", "-9000000000"},
        {kTypeULLong, "18446744073709551615", "18446744073709551615"},
        {kTypeFloat, "0.5", "0.5"},      {kTypeFloat, "1e20", "1E+20"},     {kTypeDouble, "0.3333333333333333", "0.3333333333333333"},
        {kTypeDouble, "123456789", "123456789"},
        {kTypeString, "text", "text"},   {kTypeVarChar, "", ""},
    };
    // The input is first stored and then printed, so a failure here can come from either
    // direction. The printed form need not be the input: "TRUE" prints as "1" and "1e20" as
    // "1E+20".
    for (const Case& c : cases) {
        Value v;
        DispatchByFieldType(v.bytes, c.type, 64, c.input);
        EXPECT_EQ(Out(v.bytes, c.type), c.printed) << c.type << " " << c.input;
    }
    const char binary[] = "bin\0ary";
    EXPECT_EQ(Out(binary, kTypeFixedBinary), "bin");
    EXPECT_EQ(Out(binary, kTypeVarBinary), "bin");
}

TEST(DispatchByFieldType2, NeverWritesPastTheMaximumLength) {
    Value v;
    DispatchByFieldType(v.bytes, kTypeLong, 0, "-123456");
    // Four bytes hold three characters and the NUL, so "-123456" is cut to "-12"; a single byte
    // holds the NUL alone.
    EXPECT_EQ(Out(v.bytes, kTypeLong, 4), "-12");
    EXPECT_EQ(Out(v.bytes, kTypeLong, 1), "");
    EXPECT_EQ(Out(v.bytes, kTypeLong, 0), "");
    const char* text = "abcdefgh";
    EXPECT_EQ(Out(text, kTypeString, 5), "abcd");
    char buffer[4] = {'X', 'X', 'X', 'X'};
    // With no room the start of the buffer is returned as the end, and not even a NUL is stored.
    EXPECT_EQ(DispatchByFieldType2(v.bytes, kTypeLong, buffer, 0), buffer);
    EXPECT_EQ(buffer[0], 'X');
}

namespace {

// A stand-in for the date and time fields' conversions: records what it is
// asked and answers with a mark.
struct Seen {
    // The initial -1 is the code of no type, so a fake that was not called cannot pass for one
    // that was.
    int32_t type = -1;
    std::string text;
    const DateFormatRecord* format = nullptr;
} gSeen;

void FakeFromText(void* value, int32_t type, const char* text, const DateFormatRecord* format) {
    gSeen = {type, text, format};
    // An arbitrary four-byte mark, which shows that the value came from this function and not from
    // parsing the text.
    int32_t mark = 1024927;
    std::memcpy(value, &mark, 4);
}

char* FakeToText(const void*, int32_t type, char* out, uint32_t maxLength, const DateFormatRecord* format) {
    gSeen = {type, "", format};
    // snprintf returns the length of the whole text, so the sum is the end of what was written
    // only while the text fits, as "date14" does in 64 bytes.
    return out + std::snprintf(out, maxLength, "date%d", static_cast<int>(type));
}

} // namespace

TEST(DispatchByFieldType, DatesGoThroughTheDateAndTimeConversions) {
    Value v;
    DispatchByFieldType(v.bytes, kTypeDate, 64, "12/31/2001");
    EXPECT_EQ(v.bytes[0], 0xEE) << "nothing installed: nothing read";
    EXPECT_EQ(Out(v.bytes, kTypeDate), "") << "nothing installed: empty text";

    // Without this call there would be no current format, and the comparison of the format
    // pointers below would prove little.
    InitDateFormat();
    // Static, so that the table is still there for as long as its address may be in use.
    static const FBL_DateTimeTextConversions fake{&FakeFromText, &FakeToText};
    SetDateTimeTextConversions(&fake);
    for (int32_t type : {kTypeDate, kTypeTime, kTypeDateTime}) {
        DispatchByFieldType(v.bytes, type, 64, "12/31/2001");
        EXPECT_EQ(gSeen.type, type);
        EXPECT_EQ(gSeen.text, "12/31/2001");
        EXPECT_EQ(gSeen.format, GetCurrentDateFormat());
        EXPECT_EQ(As<int32_t>(v), 1024927);
        EXPECT_EQ(Out(v.bytes, type), "date" + std::to_string(type));
    }
    // The table is shared by the whole program. Left installed, it would break the checks at the
    // start of this test when the tests are repeated in one process.
    SetDateTimeTextConversions(nullptr);
    FreeDateFormat();
}
