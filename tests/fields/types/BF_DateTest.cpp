// The date and time fields: text forms in the three date orders, packing,
// bounded output of the widest values, conversions, the database's date
// format, range bounds and stored values in both byte orders.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "core/FBL_DateFormat.h"
#include "fields/types/BF_Date.h"
#include "tests/fields/ValueSourceDoubles.h"

using namespace fbl_test;

namespace {

// Builds a record with the centuries 1900 and 2000 fixed. With the default pivot of 20, a
// two-digit year up to 20 goes to the 2000s and a later one to the 1900s: 20 reads as 2020, 21 as
// 1921.
DateFormatRecord Format(uint8_t order, char separator = '/', int16_t pivot = 20) {
    return DateFormatRecord{order, separator, ':', 1900, 2000, pivot};
}

// Reads the field through the bounded text call. The longest text in these tests is 28 characters,
// "15/31/-4194304 1048575:63:63", so 64 bytes never cut one short.
std::string Text(FBL_BaseField& f) {
    char buffer[64];
    f.GetValueAsText(buffer, sizeof buffer);
    return buffer;
}

// Widens the field's value to 64 bits by the rule of its type. Dates are signed, so -51167 must
// stay negative, while a time is unsigned: hours from 524288 up set the top bit of its 32 and
// would turn negative if read the way a date is.
int64_t Stored(FBL_BaseField& f) {
    uint8_t v[8] = {};
    f.GetValue(v);
    if (f.GetValueSize() == 8) return static_cast<int64_t>(fbl::Load64(v));
    if (f.GetType() == fbl::kTypeTime) return fbl::Load32(v);
    return static_cast<int32_t>(fbl::Load32(v));
}

// Registers the field classes before asking for one, so each test can run alone or in any order.
// The caller owns the field. Tests that call CreateFieldByType directly do so after a first Make,
// which has done the registration.
std::unique_ptr<FBL_BaseField> Make(uint8_t type) {
    RegisterFieldClasses();
    return std::unique_ptr<FBL_BaseField>(CreateFieldByType("d", type));
}

// Makes a record current for the length of a test and puts the old one back.
class CurrentFormat {
public:
    // Remembers the record that was current before installing its own; the other order would save
    // its own address and restore a dead pointer later. The address of mRecord is handed out, so
    // the object has to stay where it is until it is destroyed.
    explicit CurrentFormat(DateFormatRecord record) : mRecord(record), mOld(GetCurrentDateFormat()) {
        SetCurrentDateFormat(&mRecord);
    }
    // Scopes may nest, since each object puts back what it found and C++ destroys locals in
    // reverse order.
    ~CurrentFormat() { SetCurrentDateFormat(mOld); }
    DateFormatRecord mRecord;

private:
    DateFormatRecord* mOld;
};

// Checks each type code against its class. The key descriptors are compared by address, so a field
// must return the shared descriptor itself and not an equal copy.
TEST(DateField, ClassesAndMembers) {
    struct {
        uint8_t type;
        uint32_t size, maxText;
        const KeyDescriptor* key;
    } const cases[] = {
        {fbl::kTypeDate, 4, fbl::kDateTextLength, &kLongKeyDescriptor},
        {fbl::kTypeTime, 4, fbl::kTimeTextLength, &kULongKeyDescriptor},
        {fbl::kTypeDateTime, 8, fbl::kDateTimeTextLength, &kLLongKeyDescriptor},
    };
    for (const auto& c : cases) {
        auto f = Make(c.type);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetType(), c.type);
        EXPECT_EQ(f->GetValueSize(), c.size);
        EXPECT_EQ(f->GetMaxTextLength(), c.maxText);
        EXPECT_EQ(f->GetKeyDescriptor(), c.key);
        EXPECT_EQ(f->GetFlags(), fbl::kFieldStored);
    }
    // The number class underneath has to match the packing: dates need a signed one because
    // negative years pack to negative numbers, and times an unsigned one because large hours use
    // the top bit. The temporary field lives until the end of its statement, long enough for the
    // cast.
    EXPECT_NE(dynamic_cast<BF_LONG*>(Make(fbl::kTypeDate).get()), nullptr);
    EXPECT_NE(dynamic_cast<BF_ULONG*>(Make(fbl::kTypeTime).get()), nullptr);
    EXPECT_NE(dynamic_cast<BF_LLong*>(Make(fbl::kTypeDateTime).get()), nullptr);
}

// One row of text, packed number and printed text under a given format. The output differs from
// the input where the field normalises it, by padding, completing the year, masking bits or using
// the record's separator.
struct TextCase {
    uint8_t order;
    char separator;
    int16_t pivot;
    uint8_t type;
    const char* in;
    int64_t stored;
    const char* out;
};

// Expected values shared by many rows. A date packs as year * 512 + month * 32 + day, here 2001 *
// 512 + 12 * 32 + 31 = 1024927. A time packs as hours * 4096 + minutes * 64 + seconds, here 23 *
// 4096 + 59 * 64 + 59 = 98043.
constexpr int64_t kDec31 = fbl::PackDate(2001, 12, 31);
constexpr int64_t kLastSecond = fbl::PackTime(23, 59, 59);

// The first rows give the stored numbers as literals, which pins the layout itself: rows that call
// PackDate or PackTime would follow a change in the packing without failing. A date-time holds the
// date in its upper 32 bits, so 1024927 * 4294967296 + 98043 = 4402027945885435.
const TextCase kTexts[] = {
    {0, '/', 20, fbl::kTypeDate, "12/31/2001", 1024927, "12/31/2001"},
    {0, '/', 20, fbl::kTypeTime, "23:59:59", 98043, "23:59:59"},
    {0, '/', 20, fbl::kTypeDateTime, "12/31/2001 23:59:59", 4402027945885435, "12/31/2001 23:59:59"},
    {1, '/', 20, fbl::kTypeDate, "31/12/2001", kDec31, "31/12/2001"},
    {2, '/', 20, fbl::kTypeDate, "2001/12/31", kDec31, "2001/12/31"},
    {1, '.', 20, fbl::kTypeDateTime, "31.12.2001 23:59:59", fbl::PackDateTime(kDec31, kLastSecond),
     "31.12.2001 23:59:59"},
    {2, '-', 20, fbl::kTypeDateTime, "2001-12-31T23:59:59", fbl::PackDateTime(kDec31, kLastSecond),
     "2001-12-31 23:59:59"},
    // Separators are not compared; the output uses the record's.
    {0, '/', 20, fbl::kTypeDate, "12-31-2001", kDec31, "12/31/2001"},
    {0, '/', 20, fbl::kTypeDate, "12.31.2001", kDec31, "12/31/2001"},
    // Two-digit years around the pivot, and with completion off.
    {0, '/', 20, fbl::kTypeDate, "1/2/05", fbl::PackDate(2005, 1, 2), "01/02/2005"},
    {0, '/', 20, fbl::kTypeDate, "1/2/20", fbl::PackDate(2020, 1, 2), "01/02/2020"},
    {0, '/', 20, fbl::kTypeDate, "1/2/21", fbl::PackDate(1921, 1, 2), "01/02/1921"},
    {0, '/', 20, fbl::kTypeDate, "1/2/99", fbl::PackDate(1999, 1, 2), "01/02/1999"},
    {0, '/', 20, fbl::kTypeDate, "1/2/100", fbl::PackDate(100, 1, 2), "01/02/0100"},
    {0, '/', 0, fbl::kTypeDate, "1/2/05", fbl::PackDate(5, 1, 2), "01/02/0005"},
    {1, '/', 20, fbl::kTypeDateTime, "2/1/05 1:02:03", fbl::PackDateTime(fbl::PackDate(2005, 1, 2),
                                                                         fbl::PackTime(1, 2, 3)),
     "02/01/2005 01:02:03"},
    // Negative years: a leading minus, never completed.
    {0, '/', 20, fbl::kTypeDate, "-1/1/100", -51167, "01/01/-0100"},
    {0, '/', 20, fbl::kTypeDate, "-1/1/5", fbl::PackDate(-5, 1, 1), "01/01/-0005"},
    {0, '/', 20, fbl::kTypeDateTime, "-1/1/100 10:00:00",
     fbl::PackDateTime(-51167, fbl::PackTime(10, 0, 0)), "01/01/-0100 10:00:00"},
    // No range test: a month keeps its low 4 bits, a day its low 5.
    {0, '/', 20, fbl::kTypeDate, "13/1/2001", fbl::PackDate(2001, 13, 1), "13/01/2001"},
    {0, '/', 20, fbl::kTypeDate, "1/32/2001", fbl::PackDate(2001, 1, 0), "01/00/2001"},
    {0, '/', 20, fbl::kTypeTime, "1:64:65", fbl::PackTime(1, 0, 1), "01:00:01"},
    // The hours keep the 20 bits a time stores, past 16.
    {0, '/', 20, fbl::kTypeTime, "70000:1:2", fbl::PackTime(70000, 1, 2), "70000:01:02"},
    {0, '/', 20, fbl::kTypeDateTime, "1/2/2001 70000:1:2",
     fbl::PackDateTime(fbl::PackDate(2001, 1, 2), fbl::PackTime(70000, 1, 2)), "01/02/2001 70000:01:02"},
    // Partial input: the numbers not read stay 0.
    {0, '/', 20, fbl::kTypeDate, "2001", fbl::PackDate(2000, 1, 0), "01/00/2000"},
    {0, '/', 20, fbl::kTypeDate, "", fbl::PackDate(2000, 0, 0), "00/00/2000"},
    {0, '/', 20, fbl::kTypeTime, "7", fbl::PackTime(7, 0, 0), "07:00:00"},
    {0, '/', 20, fbl::kTypeTime, "7:xx:30", fbl::PackTime(7, 0, 0), "07:00:00"},
    {0, '/', 20, fbl::kTypeDateTime, "12/31/2001", fbl::PackDateTime(kDec31, 0), "12/31/2001 00:00:00"},
    // Times ignore the order; an unknown order reads and writes no date.
    {2, '/', 20, fbl::kTypeTime, "23:59:59", kLastSecond, "23:59:59"},
    {3, '/', 20, fbl::kTypeDate, "12/31/2001", fbl::PackDate(2000, 0, 0), ""},
    {3, '/', 20, fbl::kTypeDateTime, "12/31/2001 1:2:3", fbl::PackDateTime(fbl::PackDate(2000, 0, 0), 0), ""},
    {3, '/', 20, fbl::kTypeTime, "1:2:3", fbl::PackTime(1, 2, 3), "01:02:03"},
};

// Runs each row through a field and then through the two dispatchers, which must agree with the
// field byte for byte and character for character.
TEST(DateField, TextInputAndOutputInTheThreeOrders) {
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(std::string(c.in) + " order " + std::to_string(c.order) + " type " + std::to_string(c.type));
        // Lives for one row only, so the previous record is back before the next row installs its
        // own. It has to be in place before the field converts anything, and the dispatcher calls
        // below depend on it too, as they are given no format.
        CurrentFormat format(Format(c.order, c.separator, c.pivot));
        auto f = Make(c.type);
        f->SetValueFromText(c.in);
        EXPECT_EQ(Stored(*f), c.stored);
        EXPECT_EQ(Text(*f), c.out);
        EXPECT_TRUE(f->IsChanged());
        // The dispatcher reaches the same conversions by type code.
        uint8_t value[8] = {};
        // Both 8-byte buffers start at zero. A date or time fills only four bytes, and the zeroed
        // rest is what lets the comparison below cover all eight for every type.
        DispatchByFieldType(value, c.type, 8, c.in);
        uint8_t expected[8] = {};
        f->GetValue(expected);
        EXPECT_EQ(std::memcmp(value, expected, 8), 0);
        char out[64];
        // Prints the bytes the first dispatcher produced, so this step does not go through the
        // field at all.
        DispatchByFieldType2(value, c.type, out, sizeof out);
        EXPECT_EQ(std::string(out), c.out);
    }
}

// Passes nullptr in both directions without installing a record. The results show what the default
// does: month first, a slash as separator, and 05 completed to 2005.
TEST(DateField, ANullFormatReadsAsTheDefaultRecord) {
    uint8_t value[4] = {};
    fbl::DateTimeFromText(value, fbl::kTypeDate, "1/2/05", nullptr);
    EXPECT_EQ(static_cast<int32_t>(fbl::Load32(value)), fbl::PackDate(2005, 1, 2));
    char out[32];
    fbl::DateTimeToText(value, fbl::kTypeDate, out, sizeof out, nullptr);
    EXPECT_STREQ(out, "01/02/2005");
}

// Packs and unpacks the corners of each part. The years include both ends of a signed 23-bit
// number, -4194304 and 4194303, and the months and days include 0 and the largest values their 4
// and 5 bits hold, which are no calendar values but must survive.
TEST(DateField, PackingAndUnpacking) {
    for (int32_t year : {-4194304, -32768, -1, 0, 1, 2001, 32767, 4194303})
        for (uint32_t month : {0u, 1u, 12u, 15u})
            for (uint32_t day : {0u, 1u, 31u}) {
                int32_t d = fbl::PackDate(year, month, day);
                EXPECT_EQ(fbl::DateYear(d), year);
                EXPECT_EQ(fbl::DateMonth(d), month);
                EXPECT_EQ(fbl::DateDay(d), day);
                // A negative date is the delicate case: the time in the low half must neither
                // borrow from the date nor be changed by its sign. 65535:63:63 packs to
                // 0x0FFFFFFF.
                int64_t dt = fbl::PackDateTime(d, fbl::PackTime(65535, 63, 63));
                EXPECT_EQ(fbl::DateOf(dt), d);
                EXPECT_EQ(fbl::TimeOf(dt), fbl::PackTime(65535, 63, 63));
            }
    // 4194304 is 2 to the power 22, one past the largest year, and wraps to the smallest. In the
    // same way 0x100000 hours is one bit too wide and leaves 0.
    EXPECT_EQ(fbl::PackDate(4194304, 1, 1), fbl::PackDate(-4194304, 1, 1)) << "the year keeps 23 bits";
    EXPECT_EQ(fbl::PackTime(0x100000, 0, 0), 0u) << "the hours keep 20 bits";
    // From 0x80000 hours on, the packed time has its top bit set; 0xFFFFF covers that, so the
    // hours have to be shifted out as an unsigned number.
    for (uint32_t hours : {65535u, 65536u, 70000u, 0xFFFFFu})
        EXPECT_EQ(fbl::TimeHours(fbl::PackTime(hours, 1, 2)), hours) << "the hours read back all 20 bits";
}

// Every value the packing can hold prints whole within GetMaxTextLength
// bytes, in every order, through every text operation.
TEST(DateField, TheWidestValuesFitTheirTextLength) {
    // The extreme bit patterns, with their text in month-day-year order. INT32_MIN has only the
    // year's sign bit set, hence month 0 and day 0, while INT32_MAX has all bits but that one. In
    // the 64-bit rows the lower half is read as a time, so INT64_MAX ends in 1048575:63:63.
    struct {
        uint8_t type;
        int64_t value;
        const char* mdy;
    } const cases[] = {
        {fbl::kTypeDate, INT32_MIN, "00/00/-4194304"},
        {fbl::kTypeDate, INT32_MAX, "15/31/4194303"},
        {fbl::kTypeDate, fbl::PackDate(-4194304, 15, 31), "15/31/-4194304"},
        {fbl::kTypeTime, 0xFFFFFFFFu, "1048575:63:63"},
        {fbl::kTypeTime, fbl::PackTime(70000, 1, 2), "70000:01:02"},
        {fbl::kTypeDateTime, INT64_MIN, "00/00/-4194304 00:00:00"},
        {fbl::kTypeDateTime, fbl::PackDateTime(fbl::PackDate(-4194304, 15, 31), 0xFFFFFFFFu),
         "15/31/-4194304 1048575:63:63"},
        {fbl::kTypeDateTime, INT64_MAX, "15/31/4194303 1048575:63:63"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mdy);
        for (uint8_t order : {0, 1, 2}) {
            CurrentFormat format(Format(order));
            auto f = Make(c.type);
            uint8_t bytes[8];
            // The value goes in as raw bytes, so the text parser has no say in which bit patterns
            // are tried. The cast to 32 bits keeps the low half, which is the whole value for a
            // date or time: INT32_MIN becomes 0x80000000.
            if (f->GetValueSize() == 8) {
                fbl::Store64(bytes, static_cast<uint64_t>(c.value));
            } else {
                fbl::Store32(bytes, static_cast<uint32_t>(c.value));
            }
            f->PutValue(bytes);
            // A maximum this large cuts nothing, so the length measured is that of the full text.
            // This string is the reference for the checks that follow; only the month-first order
            // is also compared with a literal.
            std::unique_ptr<FBL_String> s(f->GetValueAsString(0xFFFFFFFFu));
            ASSERT_TRUE(s);
            EXPECT_LE(s->Length(), f->GetMaxTextLength());
            if (order == 0) {
                EXPECT_STREQ(s->c_str(), c.mdy);
            }
            // A buffer of exactly the maximum length and its NUL holds it.
            std::unique_ptr<char[]> exact(new char[f->GetMaxTextLength() + 1]);
            // The returned pointer marks the end of the text, just before the NUL, so the string
            // built from the range also checks that position. The heap block has no spare byte,
            // which lets a memory checker notice an overrun by even one.
            char* end = f->GetValueAsText(exact.get(), f->GetMaxTextLength() + 1);
            EXPECT_EQ(std::string(exact.get(), end), s->c_str());
            // Smaller buffers and maximums cut the text, never overrun.
            for (uint32_t max : {0u, 1u, 5u}) {
                std::unique_ptr<FBL_String> cut(f->GetValueAsString(max));
                EXPECT_EQ(std::string(cut->c_str()), std::string(s->c_str()).substr(0, max));
                // The block is one byte longer than the size the field is told, and that last byte
                // is a guard. With a size of 0 the guard is the first byte, so not even a
                // terminating NUL may be written.
                std::unique_ptr<char[]> small(new char[max + 1]);
                std::memset(small.get(), 'x', max + 1);
                f->GetValueAsText(small.get(), max);
                EXPECT_EQ(small[max], 'x');
            }
            // The text reads back to a value of the same text.
            auto back = Make(c.type);
            // Printed text puts the minus directly before the year, as in 15/31/-4194304, while
            // the input rows put it at the front of the whole text. Reading back the output
            // therefore covers the second place the parser has to accept.
            back->SetValueFromText(s->c_str());
            std::unique_ptr<FBL_String> again(back->GetValueAsString(0xFFFFFFFFu));
            EXPECT_STREQ(again->c_str(), s->c_str());
        }
    }
}

// Compares each pair in a list that is sorted by time, so the indexes alone give the expected
// sign. Neighbours differ by a second, a minute, an hour, a day or a month, and the first entry is
// a negative year, which only a signed comparison puts first.
TEST(DateField, DateTimesOrderChronologically) {
    const char* const ascending[] = {"-1/1/100 0:0:0", "12/31/1899 23:59:59", "1/1/1900 0:0:0", "1/1/1900 0:0:1",
                                     "1/1/1900 0:1:0",  "1/1/1900 1:0:0",      "1/2/1900 0:0:0", "2/1/1900 0:0:0",
                                     "1/1/2001 0:0:0",  "12/31/2001 23:59:59", "1/1/32767 0:0:0"};
    CurrentFormat format(Format(0));
    auto a = Make(fbl::kTypeDateTime), b = Make(fbl::kTypeDateTime);
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j) {
            a->SetValueFromText(ascending[i]);
            b->SetValueFromText(ascending[j]);
            uint8_t va[8], vb[8];
            a->GetValue(va);
            b->GetValue(vb);
            int32_t expected = i < j ? -1 : (i > j ? 1 : 0);
            // Comparisons promise a sign and not a size, so the result is reduced to -1, 0 or 1
            // before it is checked.
            EXPECT_EQ((a->CompareValues(va, vb) > 0) - (a->CompareValues(va, vb) < 0), expected)
                << ascending[i] << " " << ascending[j];
            // Field a still holds the text at i, so comparing its current value with vb must give
            // the same sign as comparing va with vb.
            EXPECT_EQ((a->CompareWithCurrent(vb) > 0) - (a->CompareWithCurrent(vb) < 0), expected);
        }
}

// For a date the bucket equals the top byte of the packed number with the sign bit inverted, which
// keeps negative years before positive ones. Years 0 to 32767 pack below 2 to the power 24, so the
// top byte is 0 and the bucket 128; years down to -32768 have 0xFF there and give 127. A time has
// no sign to invert, so 4095:59:59 lands in bucket 0.
TEST(DateField, KeyBucketsOfDatesAndTimes) {
    auto date = Make(fbl::kTypeDate), time = Make(fbl::kTypeTime);
    for (int32_t year : {0, 1, 2001, 32767}) {
        int32_t v = fbl::PackDate(year, 12, 31);
        EXPECT_EQ(date->GetFirstByte(&v), 128) << year;
    }
    for (int32_t year : {-1, -100, -32768}) {
        int32_t v = fbl::PackDate(year, 1, 1);
        EXPECT_EQ(date->GetFirstByte(&v), 127) << year;
    }
    uint32_t t = fbl::PackTime(4095, 59, 59);
    EXPECT_EQ(time->GetFirstByte(&t), 0);
}

// One assignment from a source field to a target. The result is compared as text, in the
// normalised form the target prints and not the form in which the value was given.
struct AssignCase {
    uint8_t target;
    const char* before;  // the target's value before
    uint8_t source;      // 0 for a String source
    const char* sourceText;
    const char* after;
};

// A date-time takes only the half its source has and keeps the other: 1/1/1990 10:00:00 assigned
// the date 12/31/2001 keeps 10:00:00. A source with nothing the target can use, such as a date for
// a time, leaves the value alone.
const AssignCase kAssigns[] = {
    {fbl::kTypeDateTime, "1/1/1990 10:00:00", fbl::kTypeDate, "12/31/2001", "12/31/2001 10:00:00"},
    {fbl::kTypeDateTime, "1/1/1990 10:00:00", fbl::kTypeTime, "23:59:59", "01/01/1990 23:59:59"},
    {fbl::kTypeDateTime, "1/1/1990 10:00:00", fbl::kTypeDateTime, "12/31/2001 1:2:3", "12/31/2001 01:02:03"},
    {fbl::kTypeTime, "10:00:00", fbl::kTypeDateTime, "12/31/2001 23:59:59", "23:59:59"},
    {fbl::kTypeTime, "10:00:00", fbl::kTypeDate, "12/31/2001", "10:00:00"},
    {fbl::kTypeTime, "10:00:00", fbl::kTypeTime, "1:2:3", "01:02:03"},
    {fbl::kTypeDate, "1/1/1990", fbl::kTypeDateTime, "12/31/2001 23:59:59", "12/31/2001"},
    {fbl::kTypeDate, "1/1/1990", fbl::kTypeTime, "23:59:59", "01/01/1990"},
    {fbl::kTypeDate, "1/1/1990", fbl::kTypeDate, "-1/1/100", "01/01/-0100"},
    // Numbers are no dates; texts are the bridge.
    {fbl::kTypeDate, "1/1/1990", fbl::kTypeLong, "1024927", "01/01/1990"},
    {fbl::kTypeDateTime, "1/1/1990 1:1:1", fbl::kTypeLLong, "4402027945885435", "01/01/1990 01:01:01"},
    {fbl::kTypeDate, "1/1/1990", fbl::kTypeString, "12/31/2001", "12/31/2001"},
    {fbl::kTypeTime, "1:1:1", fbl::kTypeVarChar, "23:59:59", "23:59:59"},
    {fbl::kTypeDateTime, "1/1/1990 1:1:1", fbl::kTypeString, "12/31/01 23:59:59", "12/31/2001 23:59:59"},
};

TEST(DateField, ConversionsFromOtherFields) {
    CurrentFormat format(Format(0));
    for (const AssignCase& c : kAssigns) {
        SCOPED_TRACE(std::string(c.sourceText) + " into " + c.before);
        auto target = Make(c.target);
        target->SetValueFromText(c.before);
        std::unique_ptr<FBL_BaseField> source;
        // Text sources come from a test double that reports the given type code, so both string
        // types are tried without their real classes. The remaining sources are real fields that
        // parse their own text first.
        if (c.source == fbl::kTypeString || c.source == fbl::kTypeVarChar) {
            source.reset(new TextSource(c.sourceText, c.source));
        } else {
            source.reset(CreateFieldByType("s", c.source));
            source->SetValueFromText(c.sourceText);
        }
        target->AssignFromField(source.get());
        EXPECT_EQ(Text(*target), c.after);
        EXPECT_TRUE(target->IsChanged());
    }
}

// Through the real classes: a date, time or date-time assigned to a number
// leaves the number as it was; its text in a String field carries it into
// another date field, and a number's text carries it into a String.
TEST(DateField, ATextIsTheBridgeBetweenDatesAndNumbers) {
    CurrentFormat format(Format(0));
    struct {
        uint8_t source;
        const char* text;
    } const cases[] = {
        {fbl::kTypeDate, "12/31/2001"},
        {fbl::kTypeTime, "23:59:59"},
        {fbl::kTypeDateTime, "12/31/2001 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto date = Make(c.source);
        date->SetValueFromText(c.text);
        for (uint8_t number : {fbl::kTypeByte, fbl::kTypeShort, fbl::kTypeLong, fbl::kTypeULong, fbl::kTypeLLong,
                               fbl::kTypeULLong, fbl::kTypeDouble}) {
            std::unique_ptr<FBL_BaseField> target(CreateFieldByType("n", number));
            target->SetValueFromText("7");
            target->AssignFromField(date.get());
            EXPECT_EQ(Text(*target), "7") << int{number};
            EXPECT_TRUE(target->IsChanged());
            EXPECT_FALSE(target->IsNull());
        }
        std::unique_ptr<FBL_BaseField> text(CreateFieldByType("s", fbl::kTypeString));
        text->AssignFromField(date.get());
        EXPECT_EQ(Text(*text), c.text);
        auto again = Make(c.source);
        again->AssignFromField(text.get());
        EXPECT_EQ(Stored(*again), Stored(*date));
    }
    // The reverse direction: a packed date held as a plain number stays the digits 1024927 when it
    // passes through a String, because a number field knows nothing of dates.
    std::unique_ptr<FBL_BaseField> number(CreateFieldByType("n", fbl::kTypeLong));
    number->SetValueFromText("1024927");
    std::unique_ptr<FBL_BaseField> text(CreateFieldByType("s", fbl::kTypeString));
    text->AssignFromField(number.get());
    EXPECT_EQ(Text(*text), "1024927");
    std::unique_ptr<FBL_BaseField> back(CreateFieldByType("n", fbl::kTypeLLong));
    back->AssignFromField(text.get());
    EXPECT_EQ(Text(*back), "1024927");
}

// NULL carries over even where the value would not. A time ignores the value of a date source, yet
// a NULL date makes it NULL and zeroes it. The target is filled first so that the 0 found
// afterwards must come from the assignment.
TEST(DateField, ANullSourceZeroesTheValue) {
    auto source = Make(fbl::kTypeDate);
    source->SetFlags(fbl::kFieldNullable, false);
    source->SetNull();
    for (uint8_t type : {fbl::kTypeDate, fbl::kTypeTime, fbl::kTypeDateTime}) {
        auto f = Make(type);
        f->SetFlags(fbl::kFieldNullable, false);
        f->SetValueFromText("12/31/2001 23:59:59");
        f->AssignFromField(source.get());
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(Stored(*f), 0);
    }
}

// Parsing returns the packed value as decimal text, which the caller owns, and moves the position
// to the first character it did not use, such as the comma, quote or space after the value.
// Missing parts are filled as in plain input: 12/31 gets year 0, completed to 2000, so 2000 * 512
// + 12 * 32 + 31 = 1024415.
TEST(DateField, ParseValueTextGivesThePackedNumber) {
    CurrentFormat format(Format(0));
    struct {
        uint8_t type;
        const char* text;
        const char* number;
        size_t consumed;
    } const cases[] = {
        {fbl::kTypeDate, "12/31/2001", "1024927", 10},
        {fbl::kTypeDate, "-1/1/100, 2/2/2002", "-51167", 8},
        {fbl::kTypeTime, "23:59:59'", "98043", 8},
        {fbl::kTypeDateTime, "12/31/2001 23:59:59 AND", "4402027945885435", 19},
        {fbl::kTypeDate, "12/31", "1024415", 5},
        {fbl::kTypeDate, "x", "1024000", 0},
    };
    for (const auto& c : cases) {
        auto f = Make(c.type);
        const char* position = c.text;
        std::unique_ptr<FBL_String> s(f->ParseValueText(&position));
        // The text "x" still gives a number, 2000 * 512 = 1024000, for year 2000 with month and
        // day 0. Only the unmoved position tells the caller that nothing was read.
        EXPECT_STREQ(s->c_str(), c.number) << c.text;
        EXPECT_EQ(static_cast<size_t>(position - c.text), c.consumed) << "the position moves past the value: " << c.text;
    }
}

TEST(DateField, CalculatedValuesReadTheFormulasText) {
    CurrentFormat format(Format(0));
    auto f = Make(fbl::kTypeDate);
    f->SetFlags(fbl::kFieldNullable, false);
    f->GetDescriptor()->mMethod = new FixedItem("12/31/2001", 0, false);
    EXPECT_EQ(Text(*f), "12/31/2001");
    // The test owns the items it puts into the descriptor, so the old one is deleted before its
    // pointer is overwritten.
    delete f->GetDescriptor()->mMethod;
    f->GetDescriptor()->mMethod = new FixedItem("1/1/1990", 0, true);
    EXPECT_EQ(Text(*f), "");
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(Stored(*f), kDec31) << "a NULL result leaves the value";
    delete f->GetDescriptor()->mMethod;
    // Cleared so that the field is not destroyed while its descriptor still points to a deleted
    // item.
    f->GetDescriptor()->mMethod = nullptr;
}

// Records what the range search is given.
template <class F>
class RangeProbe : public F {
public:
    RangeProbe() : F("probe") {}
    // Copies the bounds, because the caller's buffers need not outlive the call. The parameters
    // hide the members of the same name, hence this->, which GetValueSize also needs as a member
    // of a template base. The empty set returned belongs to the caller. Bytes of a bound that is
    // not given keep their earlier content, so hasLow and hasHigh have to be checked first.
    FBL_BitSet* FindRange(const void* low, bool lowInclusive, const void* high, bool highInclusive) override {
        hasLow = low != nullptr;
        hasHigh = high != nullptr;
        if (low) std::memcpy(this->low, low, this->GetValueSize());
        if (high) std::memcpy(this->high, high, this->GetValueSize());
        inclusive[0] = lowInclusive;
        inclusive[1] = highInclusive;
        return new FBL_BitSet(0);
    }
    bool hasLow = false, hasHigh = false, inclusive[2] = {};
    uint8_t low[8] = {}, high[8] = {};
};

// Uses day-first order, in which 31/12/2001 is the last day of the year, and checks that the
// bounds arrive already packed with their inclusive flags unchanged.
TEST(DateField, RangesFromTextGoToTheRangeSearchAsPackedValues) {
    CurrentFormat format(Format(1));
    RangeProbe<BF_DATE> date;
    FBL_String from("31/12/2001"), to("1/1/05");
    // The unnamed pointer frees the returned set at the end of the statement; only what the probe
    // recorded is of interest.
    std::unique_ptr<FBL_Set>(date.FindRangeFromText(&from, true, &to, false));
    ASSERT_TRUE(date.hasLow && date.hasHigh);
    EXPECT_EQ(static_cast<int32_t>(fbl::Load32(date.low)), kDec31);
    EXPECT_EQ(static_cast<int32_t>(fbl::Load32(date.high)), fbl::PackDate(2005, 1, 1));
    EXPECT_TRUE(date.inclusive[0]);
    EXPECT_FALSE(date.inclusive[1]);
    // A null text must arrive as a null bound, an open end, and not as the value an empty text
    // would give.
    std::unique_ptr<FBL_Set>(date.FindRangeFromText(nullptr, false, &from, true));
    EXPECT_FALSE(date.hasLow);
    EXPECT_TRUE(date.hasHigh);

    RangeProbe<BF_DateTime> dateTime;
    FBL_String moment("31/12/2001 23:59:59");
    std::unique_ptr<FBL_Set>(dateTime.FindRangeFromText(&moment, false, nullptr, false));
    EXPECT_EQ(static_cast<int64_t>(fbl::Load64(dateTime.low)), fbl::PackDateTime(kDec31, kLastSecond));
    EXPECT_FALSE(dateTime.hasHigh);

    RangeProbe<BF_TIME> time;
    FBL_String noon("12:00:00");
    // The same text serves as both bounds, so each has to be converted into storage of its own or
    // kept intact until the search is called.
    std::unique_ptr<FBL_Set>(time.FindRangeFromText(&noon, true, &noon, true));
    EXPECT_EQ(fbl::Load32(time.low), fbl::PackTime(12, 0, 0));
    EXPECT_EQ(fbl::Load32(time.high), fbl::PackTime(12, 0, 0));
}

// ---- with a database ----

class DateStorage : public ::testing::TestWithParam<ByteOrderCase> {};

// Puts a different record in place before the conversions to show that the field picks its
// database's record by itself. Read month first, 31.12.2001 would give day 12 and month 15, the
// low 4 bits of 31, so a wrong choice cannot pass unnoticed.
TEST_P(DateStorage, TheDatabasesFormatIsSelectedForEachConversion) {
    TableFixture t(std::string("date-format-") + GetParam().name, GetParam().order);
    DateFormatRecord own = Format(1, '.');
    t.db.dateFormat = &own;
    CurrentFormat other(Format(0));
    auto* date = t.table->Add(new BF_DATE("d"), &t.object);
    date->SetValueFromText("31.12.2001");
    EXPECT_EQ(Stored(*date), kDec31);
    // The selection outlasts the conversion. That is why the other record is made current again
    // before later steps; without it they would pass on the leftover selection.
    EXPECT_EQ(GetCurrentDateFormat(), &own);
    SetCurrentDateFormat(&other.mRecord);
    EXPECT_EQ(Text(*date), "31.12.2001");
    // The same stored date prints differently after the format changes.
    own = Format(2, '-');
    EXPECT_EQ(Text(*date), "2001-12-31");
    SetCurrentDateFormat(&other.mRecord);
    std::unique_ptr<FBL_String> s(date->GetValueAsString(100));
    EXPECT_STREQ(s->c_str(), "2001-12-31");
    TextSource text("2005-1-2");
    SetCurrentDateFormat(&other.mRecord);
    date->AssignFromField(&text);
    EXPECT_EQ(Stored(*date), fbl::PackDate(2005, 1, 2));
    t.CloseTable();
    // The record is a local declared after the fixture and is destroyed before it, so the database
    // must let go of the address here.
    t.db.dateFormat = nullptr;
}

// Writes three records, looks at the raw bytes in the file and then reads everything back after a
// reopen. Only the printed forms are compared across the reopen, and these are collected from the
// fields before each record is added.
TEST_P(DateStorage, ValuesSurviveReopenInTheDatabasesByteOrder) {
    const uint8_t order = GetParam().order;
    TableFixture t(std::string("date-values-") + GetParam().name, order);
    CurrentFormat format(Format(0));
    const char* const rows[][3] = {
        {"12/31/2001", "23:59:59", "12/31/2001 23:59:59"},
        {"-1/1/100", "65535:63:63", "15/31/-4194304 65535:63:63"},
        {"1/2/05", "0:0:1", "1/1/1900 0:0:0"},
    };
    // Looks up t.table on each call, so it can be used again after the reopen. The order of the
    // Add calls fixes the field numbers 1, 2 and 3 and has to be the same both times.
    auto attach = [&] {
        t.table->Add(new BF_DATE("d"), &t.object);
        t.table->Add(new BF_TIME("t"), &t.object);
        t.table->Add(new BF_DateTime("dt"), &t.object);
    };
    attach();
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        for (uint32_t i = 0; i < 3; ++i) t.table->Field(i + 1)->SetValueFromText(row[i]);
        for (uint32_t i = 0; i < 3; ++i) expected.push_back(Text(*t.table->Field(i + 1)));
        t.table->AddRecord();
    }
    // The file is read directly below, so the values have to be written out of the fields first.
    for (uint32_t i = 1; i <= 3; ++i) t.table->Field(i)->Flush();
    // The slots: 4, 4 and 8 bytes in the database's byte order.
    const bool swap = order != (fbl::kHostIsBigEndian ? fbl::kBigEndianMark : fbl::kLittleEndianMark);
    std::vector<uint8_t> dates = FileBytes(*t.db.GetDataFile(), TableFileID(9, fbl::kUserTable, 1));
    std::vector<uint8_t> dateTimes = FileBytes(*t.db.GetDataFile(), TableFileID(9, fbl::kUserTable, 3));
    // Three records of 4 bytes make 12 and of 8 bytes make 24, so the slots are packed without
    // gaps or headers. The loads that follow read offset 0, the first record.
    ASSERT_EQ(dates.size(), 12u);
    ASSERT_EQ(dateTimes.size(), 24u);
    EXPECT_EQ(static_cast<int32_t>(fbl::Load32(dates.data(), swap)), kDec31);
    EXPECT_EQ(static_cast<int64_t>(fbl::Load64(dateTimes.data(), swap)), 4402027945885435);
    t.Reopen();
    attach();
    for (uint32_t r = 1; r <= 3; ++r) {
        t.table->GoToRecord(r);
        // The expected texts lie row by row, three to a record: field 3 of record 2 is at index (2
        // - 1) * 3 + 2 = 5.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Text(*t.table->Field(i + 1)), expected[(r - 1) * 3 + i]);
    }
}

// The case's name becomes the end of each test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothOrders, DateStorage, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Range searches from text through a field's values (a plain field) and
// through its unique index, against brute force over the live records.
class DateSearch : public ::testing::TestWithParam<ByteOrderCase> {};

// Fills 40 records, deletes three and compares each search with a plain loop over the values noted
// while filling. The loop relies on packed values sorting as their dates do.
TEST_P(DateSearch, RangesFromTextAgainstBruteForce) {
    TableFixture t(std::string("date-search-") + GetParam().name, GetParam().order);
    CurrentFormat format(Format(0));
    auto* plain = t.table->Add(new BF_DateTime("plain"), &t.object);
    auto* unique = t.table->Add(new BF_DATE("unique", fbl::kFieldUnique), &t.object);
    ASSERT_NE(unique->GetIndex(), nullptr) << "a unique field is searched through its index";
    std::vector<int64_t> plainValues;
    std::vector<int32_t> uniqueValues;
    for (uint32_t r = 1; r <= 40; ++r) {
        // Years around the two-digit pivot, a negative one, repeated dates.
        const int32_t year = static_cast<int32_t>((r * 37) % 23) * 7 - 30;
        char text[64];
        // The years run from -30 to 124 in steps of 7. With the pivot at 20, 5 to 19 become 2005
        // to 2019, 26 to 96 become 1926 to 1996, and 103 and above stay as they are. The minus
        // goes before the whole text, so year -30 is written like -1/1/30.
        std::snprintf(text, sizeof text, "%s%u/%u/%d %u:00:00", year < 0 ? "-" : "", 1 + r % 12, 1 + r % 3,
                      year < 0 ? -year : year, r % 5);
        plain->SetValueFromText(text);
        // Notes the number the field itself made of the text, so the comparison tests the search
        // and does not depend on completing years here as well.
        plainValues.push_back(Stored(*plain));
        // The unique field may not repeat a value: each record gets its own year, 1991 to 2030,
        // with four digits so that no completion applies.
        std::snprintf(text, sizeof text, "%u/%u/%u", 1 + (r * 7) % 12, 1 + r % 28, 1990 + r);
        unique->SetValueFromText(text);
        uniqueValues.push_back(static_cast<int32_t>(Stored(*unique)));
        t.table->AddRecord();
    }
    // Deleted records must not turn up in a result. The same three numbers are skipped in the loop
    // that builds the expected list, so the two places have to change together.
    for (uint32_t r : {4u, 17u, 33u}) t.DeleteRecord(r);
    ForEachRange({nullptr, "1/1/00", "6/2/49", "12/31/1999", "3/3/2012", "-1/1/30", "1/1/2005"},
                 [&](const char* low, bool li, const char* high, bool hi, const FBL_String* l,
                     const FBL_String* h) {
                     for (int which = 0; which < 2; ++which) {
                         FBL_BaseField* f = which ? static_cast<FBL_BaseField*>(unique) : plain;
                         // Packs a bound with a fresh field of the searched type. A date alone
                         // becomes midnight for the date-time field, so an inclusive upper bound
                         // of 12/31/1999 takes in 0:00:00 of that day and nothing later.
                         auto packed = [&](const char* text) {
                             auto probe = Make(f->GetType());
                             probe->SetValueFromText(text);
                             return Stored(*probe);
                         };
                         std::vector<uint32_t> expected;
                         for (uint32_t r = 1; r <= 40; ++r) {
                             if (r == 4 || r == 17 || r == 33) continue;
                             // The 32-bit dates widen with their sign, so one comparison serves
                             // both fields. A missing bound skips its test, and if the low bound
                             // lies past the high one, no record passes both and the list is
                             // empty.
                             const int64_t v = which ? uniqueValues[r - 1] : plainValues[r - 1];
                             if (low && !(v > packed(low) || (li && v == packed(low)))) continue;
                             if (high && !(v < packed(high) || (hi && v == packed(high)))) continue;
                             expected.push_back(r);
                         }
                         std::unique_ptr<FBL_Set> set(f->FindRangeFromText(l, li, h, hi));
                         auto* bits = dynamic_cast<FBL_BitSet*>(set.get());
                         // A failed ASSERT returns from this lambda only; it protects the
                         // dereference below but does not stop the other ranges from being tried.
                         ASSERT_NE(bits, nullptr);
                         EXPECT_EQ(Members(*bits), expected) << (which ? "unique" : "plain");
                     }
                 });
}

INSTANTIATE_TEST_SUITE_P(BothOrders, DateSearch, ::testing::ValuesIn(kBothByteOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
