// The numeric fields: members, text forms, keys, comparisons, conversions,
// range bounds, calculated values and stored bytes in both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fields/index/FBL_SXKinds.h"
#include "fields/sets/FBL_BitSet.h"
#include "fields/types/BF_Numeric.h"
#include "sql/OBL_Item.h"
#include "tests/fields/FieldTestSupport.h"

using namespace fbl_test;

namespace {

// The caller owns the field. A null from the factory is passed on, so a test can assert on it
// before use.
std::unique_ptr<FBL_BaseField> Make(uint8_t type, uint16_t flags = 0) {
    FBL_BaseField* f = CreateFieldByType("f", type);
    if (f && flags) f->SetFlags(flags, false);
    return std::unique_ptr<FBL_BaseField>(f);
}

// A NULL field gives an empty string here. The buffer has room for the longest text length listed
// in kMembers, which is 50.
std::string Text(FBL_BaseField& f) {
    char buffer[64];
    f.GetValueAsText(buffer, sizeof buffer);
    return buffer;
}

std::string FromText(uint8_t type, const char* text) {
    auto f = Make(type);
    f->SetValueFromText(text);
    return Text(*f);
}

// The expected shape of one numeric type: its sizes, and the key descriptor that the index code
// works from.
struct MemberCase {
    uint8_t type;
    uint32_t size;
    // Counted without the terminating zero: "-32768" gives 6 for Short, and "-9223372036854775808"
    // gives 20 for LLong.
    uint32_t maxText;
    const KeyDescriptor* key;
    FBL_FirstByteFunction firstByte;
    uint16_t buckets;
};

// Three groups differ in how their keys are spread. Types of up to four bytes have a first-byte
// function and 256 buckets, the 64-bit integers have no function and 0 buckets, and the floating
// types have no function and one bucket.
const MemberCase kMembers[] = {
    {fbl::kTypeByte, 1, 3, &kByteKeyDescriptor, FirstByteOfByte, 256},
    {fbl::kTypeShort, 2, 6, &kShortKeyDescriptor, FirstByteOfShort, 256},
    {fbl::kTypeUShort, 2, 5, &kUShortKeyDescriptor, FirstByteOfUShort, 256},
    {fbl::kTypeMedium, 3, 8, &kMediumKeyDescriptor, FirstByteOfMedium, 256},
    {fbl::kTypeUMedium, 3, 8, &kUMediumKeyDescriptor, FirstByteOfULong, 256},
    {fbl::kTypeLong, 4, 11, &kLongKeyDescriptor, FirstByteOfLong, 256},
    {fbl::kTypeULong, 4, 10, &kULongKeyDescriptor, FirstByteOfULong, 256},
    {fbl::kTypeLLong, 8, 20, &kLLongKeyDescriptor, nullptr, 0},
    {fbl::kTypeULLong, 8, 20, &kULLongKeyDescriptor, nullptr, 0},
    {fbl::kTypeFloat, 4, 20, &kFloatKeyDescriptor, nullptr, 1},
    {fbl::kTypeDouble, 8, 50, &kDoubleKeyDescriptor, nullptr, 1},
};

TEST(NumericField, MembersAndKeyDescriptors) {
    for (const MemberCase& c : kMembers) {
        // The braces turn the type code into an int; a uint8_t would be printed as a character.
        SCOPED_TRACE(int{c.type});
        auto f = Make(c.type);
        // The checks below go through the pointer, so a missing field has to end the test here.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetType(), c.type);
        EXPECT_EQ(f->GetValueSize(), c.size);
        EXPECT_EQ(f->GetDataSize(), c.size);
        EXPECT_EQ(f->GetKeySize(), c.size);
        EXPECT_EQ(f->GetMaxTextLength(), c.maxText);
        EXPECT_EQ(f->GetKeyDescriptor(), c.key);
        EXPECT_EQ(c.key->mFirstByte, c.firstByte);
        EXPECT_EQ(c.key->mReserved, 256);
        EXPECT_EQ(c.key->mBucketCount, c.buckets);
        // A fresh field is stored, carries no other flag, is not NULL and reads as zero.
        EXPECT_EQ(f->GetFlags(), fbl::kFieldStored);
        EXPECT_FALSE(f->IsNull());
        EXPECT_EQ(Text(*f), "0");
    }
    EXPECT_EQ(CreateNumericField("f", fbl::kTypeString), nullptr) << "no class of the numeric family";
}

struct TextCase {
    uint8_t type;
    const char* in;
    const char* out;
};

// Integers that do not fit keep their low bytes: 70000 - 65536 is 4464 in a Short, and 8388608
// sets the sign bit of three bytes and reads as -8388608. Leading blanks are skipped and reading
// stops at the first character that is no part of the number. A Float shows six significant digits
// and a Double sixteen, while 1e40 is beyond the range of a Float and becomes INF.
const TextCase kTexts[] = {
    {fbl::kTypeByte, "255", "255"},
    {fbl::kTypeByte, "256", "0"},
    {fbl::kTypeByte, "-1", "255"},
    {fbl::kTypeShort, "70000", "4464"},
    {fbl::kTypeShort, "-32768", "-32768"},
    {fbl::kTypeUShort, "-1", "65535"},
    {fbl::kTypeMedium, "-1", "-1"},
    {fbl::kTypeMedium, "8388608", "-8388608"},
    {fbl::kTypeUMedium, "16777215", "16777215"},
    {fbl::kTypeUMedium, "-1", "16777215"},
    {fbl::kTypeLong, "  -2147483648xyz", "-2147483648"},
    {fbl::kTypeLong, "abc", "0"},
    {fbl::kTypeULong, "-1", "4294967295"},
    {fbl::kTypeLLong, "-9223372036854775808", "-9223372036854775808"},
    {fbl::kTypeULLong, "18446744073709551615", "18446744073709551615"},
    {fbl::kTypeFloat, "0.3333333333", "0.333333"},
    {fbl::kTypeFloat, "1e40", "INF"},
    {fbl::kTypeDouble, "0.1", "0.1"},
    {fbl::kTypeDouble, "0.33333333333333333", "0.3333333333333333"},
    {fbl::kTypeDouble, "none", "0"},
};

TEST(NumericField, TextInputAndOutput) {
    for (const TextCase& c : kTexts) EXPECT_EQ(FromText(c.type, c.in), c.out) << int{c.type} << " " << c.in;
}

TEST(NumericField, SixtyFourBitTypesKeepTheirValueOnTextWithoutDigits) {
    for (uint8_t type : {fbl::kTypeLLong, fbl::kTypeULLong}) {
        auto f = Make(type, fbl::kFieldNullable);
        f->SetValueFromText("77");
        f->SetNull();
        // This text has to lift the NULL mark as well as set the value. The text without digits
        // that follows may then change neither of them.
        f->SetValueFromText("77");
        f->SetValueFromText("no digits");
        EXPECT_EQ(Text(*f), "77");
        EXPECT_FALSE(f->IsNull());
    }
    // The contrast: in a Long, text without digits replaces the 77 by zero.
    auto l = Make(fbl::kTypeLong);
    l->SetValueFromText("77");
    l->SetValueFromText("no digits");
    EXPECT_EQ(Text(*l), "0");
}

TEST(NumericField, StringFormsOfNullAndSmallMaximums) {
    auto f = Make(fbl::kTypeLong, fbl::kFieldNullable);
    f->SetValueFromText("-123456789");
    // The text has 10 characters. The maximums cover nothing at all, two real cuts (3 gives
    // "-12"), the exact length, the type's own maximum of 11, and far more than is needed. substr
    // stops at the end of the text, so the large ones expect it whole.
    for (uint32_t max : {0u, 1u, 3u, 10u, 11u, 100u}) {
        // The string is a new object that the caller has to delete.
        std::unique_ptr<FBL_String> s(f->GetValueAsString(max));
        ASSERT_TRUE(s);
        EXPECT_EQ(std::string(s->c_str()), std::string("-123456789").substr(0, max)) << max;
        EXPECT_LE(s->Length(), max);
    }
    auto d = Make(fbl::kTypeDouble);
    // The cut is made in the finished text and does not round or keep the exponent, so four
    // characters leave "-1.2" of a number near zero.
    d->SetValueFromText("-1.2345678901234567e-300");
    std::unique_ptr<FBL_String> cut(d->GetValueAsString(4));
    EXPECT_EQ(std::string(cut->c_str()), "-1.2");
    // The two text forms report NULL differently: GetValueAsString returns no string, while
    // GetValueAsText returns the caller's buffer holding an empty text.
    f->SetNull();
    EXPECT_EQ(f->GetValueAsString(20), nullptr);
    // The buffer starts with a character in it, so the empty result proves that it was written.
    char buffer[8] = "x";
    EXPECT_EQ(f->GetValueAsText(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "");
    auto plain = Make(fbl::kTypeLong);
    plain->SetNull();
    EXPECT_FALSE(plain->IsNull()) << "a field that is not Nullable is never NULL";
}

TEST(NumericField, XMLFormAndUTF8Input) {
    auto f = Make(fbl::kTypeShort);
    // The leading blanks are skipped on input and so do not come back in the XML form.
    FBL_String text("  -12");
    f->SetValueFromString(&text);
    std::unique_ptr<FBL_String> xml(f->GetValueAsXMLString());
    EXPECT_STREQ(xml->c_str(), "-12");
}

struct FirstByteCase {
    uint8_t type;
    const char* value;
    uint8_t first;
};

// For signed types the leading byte is shifted by 128, so that negative values sort before
// positive ones: a Medium of -1 has the top byte 255 and gives 127, zero gives 128, and the lowest
// value gives 0. LLong and Double have no first-byte function in their descriptors and give 0 for
// any value.
const FirstByteCase kFirstBytes[] = {
    {fbl::kTypeByte, "200", 200},         {fbl::kTypeShort, "-32768", 0},     {fbl::kTypeShort, "0", 128},
    {fbl::kTypeShort, "32767", 255},      {fbl::kTypeUShort, "65535", 255},   {fbl::kTypeUShort, "255", 0},
    {fbl::kTypeMedium, "-8388608", 0},    {fbl::kTypeMedium, "0", 128},       {fbl::kTypeMedium, "8388607", 255},
    {fbl::kTypeMedium, "-1", 127},        {fbl::kTypeUMedium, "16777215", 0}, {fbl::kTypeUMedium, "65536", 0},
    {fbl::kTypeLong, "-1", 127},          {fbl::kTypeLong, "0", 128},         {fbl::kTypeLong, "2147483647", 255},
    {fbl::kTypeULong, "4294967295", 255}, {fbl::kTypeULong, "16777215", 0},   {fbl::kTypeLLong, "-5", 0},
    {fbl::kTypeDouble, "1e300", 0},
};

TEST(NumericField, FirstKeyBytes) {
    for (const FirstByteCase& c : kFirstBytes) {
        auto f = Make(c.type);
        f->SetValueFromText(c.value);
        // A null argument asks for the byte of the field's own current value.
        EXPECT_EQ(f->GetFirstByte(nullptr), c.first) << int{c.type} << " " << c.value;
        uint8_t copy[8];
        f->GetValue(copy);
        // This field still holds zero, so an answer taken from its own value instead of the given
        // one would show, for instance 128 instead of 255 for the largest Short.
        auto other = Make(c.type);
        EXPECT_EQ(other->GetFirstByte(copy), c.first) << "of a given value";
    }
}

TEST(NumericField, FirstByteFunctionsAreMonotonic) {
    // Every leading byte is monotonic in the value across the whole range.
    auto medium = Make(fbl::kTypeMedium);
    uint8_t last = 0;
    // The step is far below 65536, the span of one leading byte, so each leading byte is met
    // several times, and the odd step varies the lower bytes as well.
    for (int32_t v = -8388608; v <= 8388607; v += 4099) {
        uint8_t bytes[4];
        fbl::Store32(bytes, static_cast<uint32_t>(v));
        uint8_t b = FirstByteOfMedium(bytes);
        EXPECT_GE(b, last) << v;
        last = b;
    }
    last = 0;
    // The counter has 64 bits because the last addition goes past INT32_MAX. The step is 2^24 +
    // 43, just over the span of one leading byte, so about 256 steps cross the whole range.
    for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 16777259) {
        uint8_t bytes[4];
        fbl::Store32(bytes, static_cast<uint32_t>(v));
        uint8_t b = FirstByteOfLong(bytes);
        EXPECT_GE(b, last) << v;
        last = b;
    }
}

// Both results describe a against b: positive when a is the larger, negative when b is.
struct CompareCase {
    uint8_t type;
    const char* a;
    const char* b;
    int32_t values;   // CompareValues (a, b)
    int32_t current;  // CompareWithCurrent with a current, b given
};

// Byte is the type whose CompareValues returns the difference, 200 - 10 = 190; the other rows give
// -1, 0 or 1. CompareWithCurrent gives just the sign for Byte too, so callers should rely on the
// sign and not on the size of the result.
const CompareCase kCompares[] = {
    {fbl::kTypeByte, "200", "10", 190, 1},
    {fbl::kTypeByte, "10", "200", -190, -1},
    {fbl::kTypeLong, "200", "10", 1, 1},
    {fbl::kTypeLong, "-1", "1", -1, -1},
    {fbl::kTypeULong, "4294967295", "1", 1, 1},
    {fbl::kTypeShort, "-1", "1", -1, -1},
    {fbl::kTypeUShort, "65535", "1", 1, 1},
    {fbl::kTypeMedium, "-1", "1", -1, -1},
    {fbl::kTypeUMedium, "16777215", "1", 1, 1},
    {fbl::kTypeLLong, "-9223372036854775808", "9223372036854775807", -1, -1},
    {fbl::kTypeULLong, "18446744073709551615", "0", 1, 1},
    {fbl::kTypeDouble, "2.5", "2.5", 0, 0},
    {fbl::kTypeFloat, "-0.5", "0.25", -1, -1},
};

TEST(NumericField, Comparisons) {
    for (const CompareCase& c : kCompares) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.a + " " + c.b);
        // The field fa plays two parts: it compares two given values, and then its own current
        // value with a given one.
        auto fa = Make(c.type), fb = Make(c.type);
        fa->SetValueFromText(c.a);
        fb->SetValueFromText(c.b);
        uint8_t va[8], vb[8];
        fa->GetValue(va);
        fb->GetValue(vb);
        EXPECT_EQ(fa->CompareValues(va, vb), c.values);
        EXPECT_EQ(fa->CompareWithCurrent(vb), c.current);
    }
}

// The built-in operators answer false for any ordering with a NaN, which would leave a sorted
// index without a fixed place for it. Here all NaNs count as equal and come before minus infinity.
TEST(NumericField, FloatingCompareIsATotalOrderWithNaNFirst) {
    for (uint8_t type : {fbl::kTypeFloat, fbl::kTypeDouble}) {
        auto f = Make(type);
        // The second NaN has the opposite sign and so other bytes, which rules out a plain
        // comparison of bytes for equality.
        uint8_t nan[8], nan2[8], low[8], high[8];
        if (type == fbl::kTypeFloat) {
            fbl::StoreFloat(nan, std::numeric_limits<float>::quiet_NaN());
            fbl::StoreFloat(nan2, -std::numeric_limits<float>::quiet_NaN());
            fbl::StoreFloat(low, -std::numeric_limits<float>::infinity());
            fbl::StoreFloat(high, 1.0f);
        } else {
            fbl::StoreDouble(nan, std::numeric_limits<double>::quiet_NaN());
            fbl::StoreDouble(nan2, -std::numeric_limits<double>::quiet_NaN());
            fbl::StoreDouble(low, -std::numeric_limits<double>::infinity());
            fbl::StoreDouble(high, 1.0);
        }
        EXPECT_EQ(f->CompareValues(nan, nan2), 0);
        EXPECT_EQ(f->CompareValues(nan, low), -1);
        EXPECT_EQ(f->CompareValues(low, nan), 1);
        EXPECT_EQ(f->CompareValues(low, high), -1);
        // The same rule has to hold when the NaN is the field's current value.
        f->PutValue(nan);
        EXPECT_EQ(f->CompareWithCurrent(nan2), 0);
        EXPECT_EQ(f->CompareWithCurrent(low), -1);
    }
}

// A numeric field whose type code says it is another kind of field, for
// the sources the conversion table names (dates, times, record ids, BLOB
// references).
std::unique_ptr<FBL_BaseField> Source(uint8_t storage, uint8_t claimedType, const char* value) {
    auto f = Make(storage);
    f->SetValueFromText(value);
    // The type code changes only after the value is set, so the object still keeps its value in
    // the storage class while reporting another type to the target.
    f->GetDescriptor()->mType = claimedType;
    return f;
}

// The start value 5 tells apart two outcomes that a fresh field would hide: a target left alone
// still shows 5, and one that was cleared shows 0.
struct ConversionCase {
    uint8_t sourceType;  // the class holding the value
    uint8_t claimedType;  // the type code the source reports
    const char* value;
    uint8_t target;
    const char* start;  // the target's value before
    const char* expected;
};

// Floating sources lose their fraction toward zero, so -2.7 gives -2, and 254 in a Byte. Values
// beyond a 32-bit or 64-bit target stop at its nearest limit: 1e20 gives 2147483647 in a Long, and
// -1e20 gives 0 in a ULong. A NaN gives 0. Integer sources are not limited but keep their low
// bytes: 4294967297 is 2^32 + 1 and gives 1 in a Long.
const ConversionCase kConversions[] = {
    {fbl::kTypeDouble, fbl::kTypeDouble, "-2.7", fbl::kTypeLong, "5", "-2"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "-2.7", fbl::kTypeByte, "5", "254"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "-2.7", fbl::kTypeLLong, "5", "-2"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "-2.7", fbl::kTypeFloat, "5", "-2.7"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "3000000000", fbl::kTypeULong, "5", "3000000000"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "1e20", fbl::kTypeLong, "5", "2147483647"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "-1e20", fbl::kTypeLong, "5", "-2147483648"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "-1e20", fbl::kTypeULong, "5", "0"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "1e30", fbl::kTypeULLong, "5", "18446744073709551615"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "nan", fbl::kTypeLong, "5", "0"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "nan", fbl::kTypeLLong, "5", "0"},
    {fbl::kTypeDouble, fbl::kTypeDouble, "1e300", fbl::kTypeFloat, "5", "INF"},
    {fbl::kTypeFloat, fbl::kTypeFloat, "0.5", fbl::kTypeDouble, "5", "0.5"},
    {fbl::kTypeLLong, fbl::kTypeLLong, "4294967297", fbl::kTypeLong, "5", "1"},
    {fbl::kTypeLLong, fbl::kTypeLLong, "4294967297", fbl::kTypeDouble, "5", "4294967297"},
    {fbl::kTypeLLong, fbl::kTypeLLong, "-1", fbl::kTypeULLong, "5", "18446744073709551615"},
    {fbl::kTypeULLong, fbl::kTypeULLong, "18446744073709551615", fbl::kTypeDouble, "5", "1.844674407370955E+19"},
    {fbl::kTypeUMedium, fbl::kTypeUMedium, "16777215", fbl::kTypeLong, "5", "16777215"},
    {fbl::kTypeUMedium, fbl::kTypeUMedium, "16777215", fbl::kTypeDouble, "5", "16777215"},
    {fbl::kTypeUMedium, fbl::kTypeUMedium, "16777215", fbl::kTypeMedium, "5", "-1"},
    {fbl::kTypeMedium, fbl::kTypeMedium, "-1", fbl::kTypeLong, "5", "-1"},
    {fbl::kTypeMedium, fbl::kTypeMedium, "-1", fbl::kTypeULLong, "5", "18446744073709551615"},
    {fbl::kTypeMedium, fbl::kTypeMedium, "-1", fbl::kTypeUMedium, "5", "16777215"},
    {fbl::kTypeShort, fbl::kTypeShort, "-2", fbl::kTypeULong, "5", "4294967294"},
    {fbl::kTypeShort, fbl::kTypeShort, "-2", fbl::kTypeUShort, "5", "65534"},
    {fbl::kTypeUShort, fbl::kTypeUShort, "65535", fbl::kTypeShort, "5", "-1"},
    {fbl::kTypeByte, fbl::kTypeBoolean, "1", fbl::kTypeDouble, "5", "1"},
    {fbl::kTypeByte, fbl::kTypeByte, "255", fbl::kTypeLLong, "5", "255"},
    {fbl::kTypeLong, fbl::kTypeLong, "-1", fbl::kTypeDouble, "5", "-1"},
    {fbl::kTypeULong, fbl::kTypeULong, "4294967295", fbl::kTypeDouble, "5", "4294967295"},
    {fbl::kTypeULong, fbl::kTypeULong, "4294967295", fbl::kTypeLLong, "5", "4294967295"},
    {fbl::kTypeULong, fbl::kTypeULong, "70000", fbl::kTypeShort, "5", "4464"},
    // Dates and times are no numbers: the value stays as it was (the 3-byte
    // targets become 0 for every source they do not convert).
    {fbl::kTypeLong, fbl::kTypeDate, "1034561", fbl::kTypeLong, "5", "5"},
    {fbl::kTypeLong, fbl::kTypeDate, "-512", fbl::kTypeLLong, "5", "5"},
    {fbl::kTypeLong, fbl::kTypeDate, "1034561", fbl::kTypeDouble, "5", "5"},
    {fbl::kTypeLong, fbl::kTypeDate, "1034561", fbl::kTypeByte, "5", "5"},
    {fbl::kTypeLong, fbl::kTypeDate, "1034561", fbl::kTypeMedium, "5", "0"},
    {fbl::kTypeULong, fbl::kTypeTime, "4294967295", fbl::kTypeLLong, "5", "5"},
    {fbl::kTypeULong, fbl::kTypeTime, "98043", fbl::kTypeULong, "5", "5"},
    {fbl::kTypeULong, fbl::kTypeTime, "98043", fbl::kTypeUMedium, "5", "0"},
    {fbl::kTypeLLong, fbl::kTypeDateTime, "4443183480893", fbl::kTypeLLong, "5", "5"},
    {fbl::kTypeLLong, fbl::kTypeDateTime, "4443183480893", fbl::kTypeULLong, "5", "5"},
    {fbl::kTypeLLong, fbl::kTypeDateTime, "4443183480893", fbl::kTypeLong, "5", "5"},
    // Record ids and object pointers convert as unsigned 32-bit numbers,
    // except into ULLong: an object pointer gives 0, a record id leaves it.
    {fbl::kTypeULong, fbl::kTypeRecID, "42", fbl::kTypeULLong, "5", "5"},
    {fbl::kTypeULong, fbl::kTypeRecID, "42", fbl::kTypeLLong, "5", "42"},
    {fbl::kTypeULong, fbl::kTypeRecID, "4294967295", fbl::kTypeDouble, "5", "4294967295"},
    {fbl::kTypeULong, fbl::kTypeObjectPtr, "42", fbl::kTypeULLong, "5", "0"},
    {fbl::kTypeULong, fbl::kTypeObjectPtr, "42", fbl::kTypeLLong, "5", "42"},
    {fbl::kTypeULong, fbl::kTypeObjectPtr, "42", fbl::kTypeDouble, "5", "42"},
    // BLOB-family and binary sources give 0; other codes leave the value,
    // except in the 3-byte targets.
    {fbl::kTypeULong, fbl::kTypeBLOB, "42", fbl::kTypeLong, "5", "0"},
    {fbl::kTypeULong, fbl::kTypePicture, "42", fbl::kTypeDouble, "5", "0"},
    {fbl::kTypeULong, fbl::kTypeFixedBinary, "42", fbl::kTypeLong, "5", "0"},
    {fbl::kTypeULong, fbl::kTypeTablePtr, "42", fbl::kTypeLong, "5", "5"},
    {fbl::kTypeULong, fbl::kTypeLDouble, "42", fbl::kTypeLLong, "5", "5"},
    {fbl::kTypeULong, fbl::kTypeTablePtr, "42", fbl::kTypeMedium, "5", "0"},
    {fbl::kTypeULong, fbl::kTypeTablePtr, "42", fbl::kTypeUMedium, "5", "0"},
};

TEST(NumericField, ConversionMatrix) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(std::to_string(c.claimedType) + " " + c.value + " -> " + std::to_string(c.target));
        auto source = Source(c.sourceType, c.claimedType, c.value);
        auto target = Make(c.target);
        target->SetValueFromText(c.start);
        target->AssignFromField(source.get());
        EXPECT_EQ(Text(*target), c.expected);
        // The target counts as changed in the rows that leave its value at 5 too.
        EXPECT_TRUE(target->IsChanged());
    }
}

TEST(NumericField, AssigningANullSourceZeroesAndSetsNull) {
    for (const MemberCase& s : kMembers) {
        // All pairs of types are tried, since the target has to clear its value whatever the width
        // of the source.
        for (const MemberCase& t : kMembers) {
            auto source = Make(s.type, fbl::kFieldNullable);
            source->SetNull();
            auto target = Make(t.type, fbl::kFieldNullable);
            // A value other than zero, so that a target which only set its NULL mark would be
            // caught.
            target->SetValueFromText("7");
            target->AssignFromField(source.get());
            EXPECT_TRUE(target->IsNull());
            // Both buffers start as zeros and GetValue fills just the width of the type, so eight
            // bytes can be compared for the narrow types as well.
            uint8_t zero[8] = {}, value[8] = {};
            target->GetValue(value);
            EXPECT_EQ(std::memcmp(value, zero, 8), 0) << int{s.type} << " -> " << int{t.type};
        }
    }
}

// Records the bounds that reach FindRange.
template <class F>
class RangeSpy : public F {
public:
    RangeSpy() : F("spy") {}
    // This stands in for the real search. FindRangeFromText reaches it only when a search is
    // needed, so the call count shows whether the result was settled from the bounds alone.
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override {
        ++calls;
        hasLow = low != nullptr;
        hasHigh = high != nullptr;
        // The bounds become text during the call, so the spy keeps no pointer to them.
        if (low) lowText = TextOf(low);
        if (high) highText = TextOf(high);
        // The parameters hide the members of the same name, hence the explicit this.
        this->lowInclusive = lowInclusive;
        this->highInclusive = highInclusive;
        // The caller takes over this set; CheckBounds deletes it through its unique_ptr.
        return new FBL_BitSet(1);
    }
    std::string TextOf(const void* value) {
        // A separate field decodes the bytes, which leaves the spy's own value untouched.
        F other("other");
        other.PutValue(value);
        char buffer[64];
        other.GetValueAsText(buffer, sizeof buffer);
        return buffer;
    }
    int calls = 0;
    bool hasLow = false, hasHigh = false, lowInclusive = false, highInclusive = false;
    std::string lowText, highText;
};

// A bound outside the range of the type either drops away or empties the result. The last two
// members are read only when a search is expected.
struct BoundCase {
    const char* low;   // none: nullptr
    const char* high;
    bool empty;        // the result is empty without a search
    const char* lowSeen;  // "" for no bound
    const char* highSeen;
};

// The low side is passed as inclusive and the high side as exclusive, so flags that were swapped
// or lost on the way to FindRange would show.
template <class F>
void CheckBounds(const BoundCase& c) {
    SCOPED_TRACE(std::string(c.low ? c.low : "-") + " .. " + (c.high ? c.high : "-"));
    RangeSpy<F> spy;
    FBL_String low(c.low ? c.low : ""), high(c.high ? c.high : "");
    std::unique_ptr<FBL_Set> result(spy.FindRangeFromText(c.low ? &low : nullptr, true, c.high ? &high : nullptr, false));
    // An empty result is still a set, not a null pointer.
    ASSERT_TRUE(result);
    if (c.empty) {
        EXPECT_EQ(spy.calls, 0);
        EXPECT_EQ(result->GetCount(), 0u);
        return;
    }
    EXPECT_EQ(spy.calls, 1);
    EXPECT_EQ(spy.hasLow ? spy.lowText : std::string(), c.lowSeen);
    EXPECT_EQ(spy.hasHigh ? spy.highText : std::string(), c.highSeen);
    EXPECT_TRUE(spy.lowInclusive);
    EXPECT_FALSE(spy.highInclusive);
}

TEST(NumericField, RangeBoundsAreTakenInTheTypesRange) {
    // A bound outside 0 to 255 must not wrap, or "below 300" would turn into "below 44". A high
    // bound above the range, or a low bound under it, restricts nothing and is dropped. A low
    // bound above the range, or a high bound under it, leaves no value to find.
    const BoundCase byteCases[] = {
        {nullptr, "300", false, "", ""},      // < 300: every value
        {"300", nullptr, true, "", ""},       // > 300: none
        {"-5", "10", false, "", "10"},        // the low side is whole
        {"3", "-1", true, "", ""},
        {"7", "9", false, "7", "9"},
    };
    for (const BoundCase& c : byteCases) CheckBounds<BF_BYTE>(c);
    const BoundCase ulongCases[] = {
        {"-1", nullptr, false, "", ""},       // > -1: every value
        {"4294967296", nullptr, true, "", ""},
        {nullptr, "-1", true, "", ""},
        {"5", "4294967295", false, "5", "4294967295"},
    };
    for (const BoundCase& c : ulongCases) CheckBounds<BF_ULONG>(c);
    // The limits themselves are still real bounds and reach the search; only values beyond them
    // are dropped.
    const BoundCase shortCases[] = {
        {"-40000", "40000", false, "", ""},
        {"-32768", "32767", false, "-32768", "32767"},
    };
    for (const BoundCase& c : shortCases) CheckBounds<BF_SHORT>(c);
    const BoundCase mediumCases[] = {{"-8388609", "8388608", false, "", ""}, {"-1", "1", false, "-1", "1"}};
    for (const BoundCase& c : mediumCases) CheckBounds<BF_Medium>(c);
    // Twenty nines do not fit in 64 bits, so the overflow has to be noticed while the text is
    // read.
    const BoundCase llongCases[] = {{"-99999999999999999999", "5", false, "", "5"},
                                   {"99999999999999999999", nullptr, true, "", ""}};
    for (const BoundCase& c : llongCases) CheckBounds<BF_LLong>(c);
    // 1e300 is a valid double but beyond the range of a Float, so it is dropped like an integer
    // that is too large.
    const BoundCase floatCases[] = {{"-1e300", "1e300", false, "", ""}, {"0.5", "2", false, "0.5", "2"}};
    for (const BoundCase& c : floatCases) CheckBounds<BF_FLOAT>(c);
}

// The consumed count includes leading blanks and the sign, so " 9000000" takes 8 characters.
struct ParseCase {
    uint8_t type;
    const char* text;
    const char* value;
    size_t consumed;
};

// Byte and Short texts are cut to the width of the type: 300 - 256 is 44, and -70000 + 65536 is
// -4464. The 3-byte types are not cut here: 9000000 stays above the Medium limit, and -1 comes
// back as a full 32-bit number for UMedium. Text without a number gives "0" and consumes nothing,
// so the unmoved pointer is the only sign of failure.
const ParseCase kParses[] = {
    {fbl::kTypeByte, "300 rest", "44", 3},      {fbl::kTypeShort, "-70000)", "-4464", 6},
    {fbl::kTypeUShort, "-1,", "65535", 2},      {fbl::kTypeMedium, " 9000000", "9000000", 8},
    {fbl::kTypeUMedium, "-1", "4294967295", 2}, {fbl::kTypeLong, "+12 AND", "12", 3},
    {fbl::kTypeULong, "4294967295", "4294967295", 10}, {fbl::kTypeLLong, "-9000000000000", "-9000000000000", 14},
    {fbl::kTypeULLong, "18446744073709551615", "18446744073709551615", 20},
    {fbl::kTypeDouble, "2.5e3x", "2500", 5},    {fbl::kTypeLong, "x", "0", 0},
};

TEST(NumericField, ParseValueTextReadsOneNumber) {
    for (const ParseCase& c : kParses) {
        auto f = Make(c.type);
        // The call moves this pointer past the number, which lets a caller go on with the rest of
        // the text.
        const char* p = c.text;
        std::unique_ptr<FBL_String> value(f->ParseValueText(&p));
        EXPECT_STREQ(value->c_str(), c.value) << int{c.type} << " " << c.text;
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.consumed) << int{c.type} << " " << c.text;
    }
}

// An expression with a fixed result. Its NULL state is published in mIsNull by the getters and not
// by the constructor, so it is valid only after a value was asked for.
class ConstantItem : public OBL_Item {
public:
    ConstantItem(int64_t v, double d, bool isNull) : mV(v), mD(d), mNull(isNull) {}
    int32_t GetLong(uint32_t) override {
        mIsNull = mNull;
        // This keeps the low 32 bits, so 0x1FFFFFFFF is returned as -1.
        return static_cast<int32_t>(mV);
    }
    int64_t GetLLong(uint32_t) override {
        mIsNull = mNull;
        return mV;
    }
    double GetDouble(uint32_t) override {
        mIsNull = mNull;
        return mD;
    }
    int64_t mV;
    double mD;
    bool mNull;
};

struct CalculateCase {
    uint8_t type;
    int64_t integer;
    double floating;
    const char* expected;
};

// Results are cut to the field's width: 258 gives 2 in a Byte, and 16777217 is 2^24 + 1 and gives
// 1 in a UMedium. The LLong row does not fit in 32 bits, so it fails if the field asks for
// GetLong. The floating rows hold 0 as their integer, so an answer taken from an integer getter
// would show.
const CalculateCase kCalculations[] = {
    {fbl::kTypeByte, 258, 0, "2"},
    {fbl::kTypeShort, -70000, 0, "-4464"},
    {fbl::kTypeMedium, -1, 0, "-1"},
    {fbl::kTypeUMedium, 16777217, 0, "1"},
    {fbl::kTypeULong, int64_t{0x1FFFFFFFF}, 0, "4294967295"},
    {fbl::kTypeLLong, int64_t{-5000000000}, 0, "-5000000000"},
    {fbl::kTypeFloat, 0, 0.25, "0.25"},
    {fbl::kTypeDouble, 0, 1.0 / 3, "0.3333333333333333"},
};

TEST(NumericField, CalculatedValues) {
    for (const CalculateCase& c : kCalculations) {
        auto f = Make(c.type, fbl::kFieldNullable);
        f->GetDescriptor()->mMethod = new ConstantItem(c.integer, c.floating, false);
        EXPECT_TRUE(f->IsMethod());
        EXPECT_EQ(Text(*f), c.expected) << int{c.type};
        // The test frees the first item itself before the pointer to it is overwritten.
        delete f->GetDescriptor()->mMethod;
        f->GetDescriptor()->mMethod = new ConstantItem(c.integer, c.floating, true);
        EXPECT_EQ(Text(*f), "") << "the item's NULL";
        EXPECT_TRUE(f->IsNull());
    }
}

// ---- stored bytes ----

class NumericStorage : public ::testing::TestWithParam<ByteOrderCase> {
protected:
    EngineCaches caches;
};

// One value with the exact bytes that its slot has in the data file.
struct StoredCase {
    uint8_t type;
    const char* value;
    std::vector<uint8_t> bigEndian;  // the slot in a big-endian file
    bool threeOrOneByte;             // the same bytes in both orders
};

// The values have differing bytes where possible, so a wrong order is visible: 16909060 is
// 0x01020304. The 3-byte types are stored low byte first in both orders: 66051 is 0x010203 and is
// written as 03 02 01.
const StoredCase kStored[] = {
    {fbl::kTypeByte, "171", {0xAB}, true},
    {fbl::kTypeShort, "258", {0x01, 0x02}, false},
    {fbl::kTypeUShort, "65534", {0xFF, 0xFE}, false},
    {fbl::kTypeMedium, "-1", {0xFF, 0xFF, 0xFF}, true},
    {fbl::kTypeMedium, "1", {0x01, 0x00, 0x00}, true},
    {fbl::kTypeUMedium, "66051", {0x03, 0x02, 0x01}, true},
    {fbl::kTypeLong, "16909060", {0x01, 0x02, 0x03, 0x04}, false},
    {fbl::kTypeULong, "4278190081", {0xFF, 0x00, 0x00, 0x01}, false},
    {fbl::kTypeLLong, "72623859790382856", {1, 2, 3, 4, 5, 6, 7, 8}, false},
    {fbl::kTypeULLong, "18446744073709551614", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, false},
    {fbl::kTypeFloat, "1", {0x3F, 0x80, 0x00, 0x00}, false},
    {fbl::kTypeDouble, "-2", {0xC0, 0x00, 0, 0, 0, 0, 0, 0}, false},
};

TEST_P(NumericStorage, SlotsHoldTheDatabasesByteOrder) {
    const uint8_t order = GetParam().order;
    TestDataBase db(std::string("numeric-slots-") + GetParam().name, order);
    TestObject object(7, 50, &db);
    auto table = std::make_unique<TestTable>(&db, 7, fbl::kUserTable);
    table->Open();
    for (const StoredCase& c : kStored) table->Add(CreateFieldByType("f", c.type), &object);
    // The first record is all zeros, so the tested value lands in the second slot and a wrong slot
    // offset would show.
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) table->Field(i)->SetValueFromText("0");
    table->AddRecord();
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i)
        table->Field(i)->SetValueFromText(kStored[i - 1].value);
    table->AddRecord();
    // The bytes are read from the data file below, so whatever the fields still hold back has to
    // be written first.
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) table->Field(i)->Flush();
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) {
        const StoredCase& c = kStored[i - 1];
        SCOPED_TRACE(std::to_string(c.type) + " " + c.value);
        std::vector<uint8_t> expected = c.bigEndian;
        // Only multi-byte values of the other types are turned round for a little-endian file.
        if (order == fbl::kLittleEndianMark && !c.threeOrOneByte) std::reverse(expected.begin(), expected.end());
        std::vector<uint8_t> bytes = FileBytes(*db.GetDataFile(), TableFileID(7, fbl::kUserTable, i));
        // Two records make exactly two slots, with nothing before or between them.
        ASSERT_EQ(bytes.size(), 2 * expected.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + expected.size(), bytes.end()), expected);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()),
                  std::vector<uint8_t>(expected.size(), 0));
    }
    // Reading back gives the values in machine order, into the field and
    // into a caller's buffer alike.
    table->GoToRecord(2);
    for (uint32_t i = 1; i <= table->GetFields().GetCount(); ++i) {
        FBL_BaseField* f = table->Field(i);
        auto expected = Make(kStored[i - 1].type);
        expected->SetValueFromText(kStored[i - 1].value);
        EXPECT_EQ(Text(*f), Text(*expected));
        uint8_t buffer[8] = {}, want[8] = {};
        // Loading into a caller's buffer reports the number of bytes, and has to convert the byte
        // order just as loading into the field does.
        EXPECT_EQ(f->LoadRecord(2, buffer), f->GetValueSize());
        expected->GetValue(want);
        EXPECT_EQ(std::memcmp(buffer, want, f->GetValueSize()), 0);
    }
}

// A Byte field keeps its one-byte-key index when it is Unique: an index
// that the field wrote without the flag is read as it stands, and a second
// record of a value is refused by the bucket's total.
TEST_P(NumericStorage, AUniqueByteFieldKeepsItsOneByteKeyIndex) {
    TestDataBase db(std::string("unique-byte-") + GetParam().name, GetParam().order);
    TestObject object(7, 50, &db);
    // Record r holds values[r - 1]. The set includes 0 and 255, the two ends of the key range.
    const uint8_t values[] = {5, 200, 0, 255, 17};
    // Collects the record ids found for one key. The key is passed by address, and the set that
    // comes back is owned here.
    auto search = [](FBL_BaseField* f, uint8_t v) {
        std::unique_ptr<FBL_BitSet> found(f->FindEqual(&v));
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= found->GetMaxRecord(); ++r)
            if (found->Include(r)) out.push_back(r);
        return out;
    };
    {
        TestTable table(&db, 7, fbl::kUserTable);
        table.Open();
        FBL_BaseField* f = table.Add(CreateFieldByType("b", fbl::kTypeByte), &object);
        f->SetFlags(fbl::kFieldIndexed, false);
        for (uint8_t v : values) {
            f->SetValueFromText(std::to_string(v).c_str());
            // AddRecord runs first, as an argument, so the record exists before its key goes into
            // the index under the new id.
            f->InsertKeyIntoIndex(table.AddRecord(), nullptr, nullptr, true);
        }
        ASSERT_NE(dynamic_cast<FBL_SXOnBYTE*>(f->GetIndex()), nullptr);
    }
    TestTable table(&db, 7, fbl::kUserTable);
    table.Open();
    // The flags are given to the constructor, so the field is Unique from the start, and the index
    // written by the first table is opened rather than built by a later SetFlags.
    FBL_BaseField* f = table.Add(
        new BF_BYTE("b", fbl::kFieldIndexed | fbl::kFieldUnique | fbl::kFieldUniqueInternal), &object);
    auto* index = dynamic_cast<FBL_SXOnBYTE*>(f->GetIndex());
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->IsUnique());
    // The keys written without the flag have to be found again, one record for each.
    for (uint32_t r = 1; r <= 5; ++r) EXPECT_EQ(search(f, values[r - 1]), std::vector<uint32_t>{r}) << r;
    EXPECT_TRUE(search(f, 6).empty());
    const uint32_t keys = 5;
    // These keys belong to records 2, 3 and 4, and id 6 is the next free one. No record is added
    // for them, so only the index can refuse.
    for (uint8_t v : {uint8_t{200}, uint8_t{0}, uint8_t{255}}) {
        SCOPED_TRACE(int{v});
        f->SetValueFromText(std::to_string(v).c_str());
        EXPECT_EQ(CodeOf([&] { f->InsertKeyIntoIndex(6, nullptr, nullptr, true); }), fbl::kFieldIsUnique);
    }
    f->SetValueFromText("6");
    // The new record takes the id 6 that the refused inserts had used. Finding just that record
    // under 6, and only record 2 under 200, shows that the refusals left nothing behind.
    f->InsertKeyIntoIndex(table.AddRecord(), nullptr, nullptr, true);
    EXPECT_EQ(search(f, 6), std::vector<uint32_t>{6});
    EXPECT_EQ(search(f, 200), std::vector<uint32_t>{2});
    // The index is opened around the count. The total is the five old keys and the one new key,
    // without the three refused ones.
    index->Open();
    EXPECT_EQ(index->GetKeyCount(), keys + 1);
    index->Close();
    // A build of the unique index over a value held twice is refused.
    TestTable other(&db, 8, fbl::kUserTable);
    other.Open();
    FBL_BaseField* twice = other.Add(CreateFieldByType("t", fbl::kTypeByte), &object);
    // The field has no index yet, so the second "3" is accepted as an ordinary record; the
    // conflict comes up only when the index is built.
    for (const char* v : {"3", "9", "3"}) {
        twice->SetValueFromText(v);
        other.AddRecord();
    }
    EXPECT_EQ(CodeOf([&] { twice->SetFlags(fbl::kFieldUnique, false); }), fbl::kFieldIsUnique);
    // After the refusal the field must not claim to be Unique.
    EXPECT_FALSE(twice->HasFlag(fbl::kFieldUnique));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, NumericStorage, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
