// The date and time functions: the calendar against Python's datetime for
// every day of 1970-2099 and of years at the leap-year and range edges
// (fixtures/datetime_cases.py writes the tables), the examples with their
// NULLs under each date order, the date format read at every evaluation,
// fixed text lengths of FROM_DAYS and SEC_TO_TIME, and Date, Time and
// DateTime fields of a real table read without moving the field or
// touching its unsaved value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "core/FBL_DateFormat.h"
#include "fields/types/BF_Date.h"
#include "fields/types/BF_Numeric.h"
#include "fields/types/BF_String.h"
#include "sql/OBL_ItemFuncDateTime.h"
#include "tests/support/DataFiles.h"
#include "tests/support/ExpressionSupport.h"

using namespace fbl_test;

namespace {

struct MonthRow {
    int32_t year;
    uint32_t month;
    int64_t firstDay;   // the day number of the 1st
    uint32_t weekday;   // of the 1st, Monday 0
    uint32_t length;    // days in the month
    uint32_t yearDay;   // day of the year of the 1st
};

const MonthRow kMonths[] = {
#include "tests/sql/fixtures/DateTimeCalendar.inc"
};

struct WeekRow {
    int32_t year;
    int64_t sundayStart;  // the day number on which week 1 starts, weeks from Sunday
    int64_t mondayStart;  // from Monday
};

const WeekRow kWeeks[] = {
#include "tests/sql/fixtures/DateTimeWeeks.inc"
};

struct Case {
    uint8_t order;
    char separator;
    int16_t pivot;
    const char* formula;
    const char* text;
    bool isNull;
};

const Case kCases[] = {
#include "tests/sql/fixtures/DateTimeCases.inc"
};

// Makes a record of the test's current and puts the previous one back.
class StDateFormat {
public:
    explicit StDateFormat(uint8_t order = kDateOrderMDY, char separator = '/', int16_t pivot = 20)
        : mRecord{order, separator, ':', 1900, 2000, pivot}, mPrevious(GetCurrentDateFormat()) {
        SetCurrentDateFormat(&mRecord);
    }
    ~StDateFormat() { SetCurrentDateFormat(mPrevious); }
    StDateFormat(const StDateFormat&) = delete;
    StDateFormat& operator=(const StDateFormat&) = delete;
    DateFormatRecord& Record() { return mRecord; }

private:
    DateFormatRecord mRecord;
    DateFormatRecord* mPrevious;
};

class DateTimeFunctions : public ::testing::Test {
protected:
    DateTimeFunctions() {
        n.SetNull();
        const int64_t low = std::numeric_limits<int64_t>::min();
        big.PutValue(&low);
        for (FBL_BaseField* f : std::initializer_list<FBL_BaseField*>{&n, &big, &s, &day}) object.Add(f);
    }
    std::unique_ptr<OBL_Item> P(const std::string& text) { return Parse(&object, text); }

    BF_LONG n{"n", fbl::kFieldNullable};
    BF_LLong big{"big"};
    BF_STRING s{"s", 30, fbl::kFieldNullable};
    BF_DATE day{"day", fbl::kFieldNullable};
    FieldsObject object;
    StDateFormat format;
};

bool IsTextFunction(const char* formula) {
    return std::strncmp(formula, "FROM_DAYS", 9) == 0 || std::strncmp(formula, "SEC_TO_TIME", 11) == 0;
}

TEST_F(DateTimeFunctions, ValuesAndNullFromTheTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formula);
        format.Record() = DateFormatRecord{c.order, c.separator, ':', 1900, 2000, c.pivot};
        auto item = P(c.formula);
        EXPECT_EQ(TextOf(item.get()), c.text);
        EXPECT_EQ(item->IsNull(), c.isNull);
        if (IsTextFunction(c.formula)) {
            EXPECT_STREQ(item->GetText(0).c_str(), c.text);
            EXPECT_EQ(item->IsNull(), c.isNull);
            continue;
        }
        // Every numeric form gives the same value and NULL.
        const long long value = std::strtoll(c.text, nullptr, 10);
        EXPECT_EQ(item->GetLLong(0), value);
        EXPECT_EQ(item->IsNull(), c.isNull);
        EXPECT_EQ(item->GetLong(0), value);
        EXPECT_EQ(item->IsNull(), c.isNull);
        EXPECT_EQ(item->GetDouble(0), static_cast<double>(value));
        EXPECT_EQ(item->IsNull(), c.isNull);
    }
}

// Every day of the calendar table through the routines, and (from year 200
// on, where no year is read as a short one) through the formulas, over a
// date text and over a Date field.
TEST_F(DateTimeFunctions, EveryDayOfTheCalendarTable) {
    std::map<int32_t, WeekRow> weeks;
    for (const WeekRow& w : kWeeks) weeks[w.year] = w;
    const char* const kFormulas[] = {"TO_DAYS(%s)", "DAYOFYEAR(%s)", "WEEKDAY(%s)", "DAYOFWEEK(%s)",
                                     "YEAR(%s)",    "MONTH(%s)",     "DAYOFMONTH(%s)", "QUARTER(%s)",
                                     "WEEK(%s)",    "WEEK(%s, 1)",   "FROM_DAYS(TO_DAYS(%s))"};
    constexpr size_t kCount = sizeof kFormulas / sizeof kFormulas[0];
    std::unique_ptr<OBL_Item> overText[kCount], overField[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, kFormulas[i], "s");
        overText[i] = P(text);
        std::snprintf(text, sizeof text, kFormulas[i], "day");
        overField[i] = P(text);
    }
    uint32_t failures = 0;
    for (const MonthRow& m : kMonths) {
        for (uint32_t d = 1; d <= m.length && failures < 20; ++d) {
            SCOPED_TRACE(std::to_string(m.year) + "-" + std::to_string(m.month) + "-" + std::to_string(d));
            const int64_t number = m.firstDay + d - 1;
            const uint32_t weekday = (m.weekday + d - 1) % 7;
            const CalendarDate date = CalcDateFromDayNumber(number);
            const bool ok = date.year == m.year && date.month == m.month && date.day == d &&
                            CalcWeekday(number, false) == weekday && CalcWeekday(number, true) == (weekday + 1) % 7 &&
                            (m.year < 200 || CalcDayNumber(m.year, m.month, d) == number);
            EXPECT_TRUE(ok) << "day " << number << " gives " << date.year << "-" << date.month << "-" << date.day;
            if (!ok) ++failures;
            if (m.year < 200 || !weeks.count(m.year)) continue;
            const WeekRow& w = weeks[m.year];
            auto weekOf = [&](int64_t start) { return number < start ? 0 : (number - start) / 7 + 1; };
            char text[32];
            std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(m.month),
                          static_cast<unsigned>(d), static_cast<int>(m.year));
            const int64_t expected[kCount - 1] = {number,   m.yearDay + d - 1, weekday,
                                                  (weekday + 1) % 7 + 1, m.year, m.month,
                                                  d,        (m.month + 2) / 3, weekOf(w.sundayStart),
                                                  weekOf(w.mondayStart)};
            s.SetValueFromText(text);
            const int32_t packed = fbl::PackDate(m.year, m.month, d);
            day.PutValue(&packed);
            for (auto* items : {overText, overField}) {
                for (size_t i = 0; i + 1 < kCount; ++i) {
                    const int64_t v = items[i]->GetLLong(0);
                    if (v != expected[i] || items[i]->IsNull()) {
                        ADD_FAILURE() << kFormulas[i] << " of " << text << " is " << v << ", not " << expected[i];
                        ++failures;
                    }
                }
                if (TextOf(items[kCount - 1].get()) != text) {
                    ADD_FAILURE() << "FROM_DAYS(TO_DAYS(" << text << ")) is " << TextOf(items[kCount - 1].get());
                    ++failures;
                }
            }
        }
    }
}

// From year 200 to the last day FROM_DAYS knows, the day number and the
// date map onto each other; outside its range the date is all zeros.
TEST(Calendar, DayNumbersAndDatesMapOntoEachOtherOverTheWholeRange) {
    uint32_t failures = 0;
    const int64_t from = CalcDayNumber(200, 1, 1);
    CalendarDate previous = CalcDateFromDayNumber(from - 1);
    for (int64_t n = from; n <= 3652499 && failures < 10; ++n) {
        const CalendarDate d = CalcDateFromDayNumber(n);
        const bool valid = d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31;
        // The next day of the previous one: one more day, or the 1st of a
        // month that follows.
        const bool next = (d.year == previous.year && d.month == previous.month && d.day == previous.day + 1) ||
                          (d.day == 1 && ((d.year == previous.year && d.month == previous.month + 1) ||
                                          (d.year == previous.year + 1 && d.month == 1 && previous.month == 12)));
        if (!valid || !next || CalcDayNumber(d.year, d.month, d.day) != n) {
            ADD_FAILURE() << "day " << n << " gives " << d.year << "-" << d.month << "-" << d.day;
            ++failures;
        }
        previous = d;
    }
    const CalendarDate last = CalcDateFromDayNumber(3652499);
    EXPECT_EQ(last.year, 10000);
    for (int64_t n : {int64_t{365}, int64_t{0}, int64_t{-1}, int64_t{3652500}, int64_t{INT32_MIN}, int64_t{INT32_MAX}}) {
        SCOPED_TRACE(n);
        const CalendarDate d = CalcDateFromDayNumber(n);
        EXPECT_EQ(d.year, 0);
        EXPECT_EQ(d.month, 0u);
        EXPECT_EQ(d.day, 0u);
    }
    const CalendarDate first = CalcDateFromDayNumber(366);
    EXPECT_EQ(first.year, 1);
    EXPECT_EQ(first.month, 1u);
    EXPECT_EQ(first.day, 1u);
}

TEST(Calendar, DaysInYearAndWeekdaysOfAnyDayNumber) {
    const struct {
        int64_t year;
        uint32_t days;
    } years[] = {{1900, 365}, {2000, 366}, {2004, 366}, {2001, 365}, {2100, 365}, {2400, 366},
                 {0, 365},    {4, 366},    {-4, 366},   {-100, 365}, {-400, 366}};
    for (const auto& y : years) EXPECT_EQ(CalcDaysInYear(y.year), y.days) << y.year;
    // Negative day numbers keep the seven-day cycle in 0 to 6.
    for (int64_t n = -30; n < 30; ++n) {
        EXPECT_EQ(CalcWeekday(n, false), CalcWeekday(n + 7 * 1000, false)) << n;
        EXPECT_EQ(CalcWeekday(n, true), (CalcWeekday(n, false) + 1) % 7) << n;
        EXPECT_LT(CalcWeekday(n, false), 7u);
    }
}

// Dates no calendar has, at the ends of what a text or a packed value
// holds: defined results (UBSan watches the arithmetic), and consecutive
// days still one apart in the low 32 bits.
TEST_F(DateTimeFunctions, ExtremeDatesAndPeriodsHaveDefinedResults) {
    const char* const kFormulas[] = {
        "TO_DAYS('12/31/2147483647')", "TO_DAYS('65535/65535/-2147483648')", "DAYOFYEAR('99/99/99999999999')",
        "WEEK('01/01/-2147483648', 1)", "WEEK('12/31/2147483647')",         "DAYOFWEEK('1/1/-99999999')",
        "QUARTER('-1/1/1')",           "TIME_TO_SEC('65535:65535:65535')", "PERIOD_ADD(2147483647, 2147483647)",
        "PERIOD_DIFF(-2147483648, 2147483647)", "PERIOD_ADD(-2147483648, -2147483648)",
        "FROM_DAYS(big)",              "FROM_DAYS(2147483647)",             "SEC_TO_TIME(9223372036854775807)"};
    for (const char* f : kFormulas) {
        SCOPED_TRACE(f);
        auto item = P(f);
        item->GetLLong(0);
        EXPECT_FALSE(item->IsNull());
        EXPECT_FALSE(TextOf(item.get()).empty());
    }
    EXPECT_EQ(P("DAYOFWEEK('1/1/-99999999')")->GetLong(0) - 1u, CalcWeekday(CalcDayNumber(-99999999, 1, 1), true));
    const uint32_t last = static_cast<uint32_t>(P("TO_DAYS('12/31/2147483647')")->GetLong(0));
    const uint32_t before = static_cast<uint32_t>(P("TO_DAYS('12/30/2147483647')")->GetLong(0));
    EXPECT_EQ(last - before, 1u);
    EXPECT_EQ(TextOf(P("TIME_TO_SEC('65535:65535:65535')").get()),
              std::to_string(65535LL * 3600 + 65535LL * 60 + 65535));
}

// The format is the one current at each evaluation, not the one of the
// first.
TEST_F(DateTimeFunctions, DateFormatIsReadAtEveryEvaluation) {
    auto year = P("YEAR('01/02/03')");
    auto text = P("FROM_DAYS(730485)");
    EXPECT_EQ(year->GetLong(0), 2003);
    EXPECT_EQ(TextOf(text.get()), "01/01/2000");
    format.Record().mOrder = kDateOrderYMD;
    format.Record().mDateSeparator = '-';
    EXPECT_EQ(year->GetLong(0), 2001);
    EXPECT_EQ(TextOf(text.get()), "2000-01-01");
    format.Record().mPivot = 0;
    EXPECT_EQ(year->GetLong(0), 1);
    // An order the engine does not know reads and writes no date.
    format.Record().mOrder = 4;
    EXPECT_EQ(year->GetLong(0), 0);
    EXPECT_TRUE(year->IsNull());
    EXPECT_EQ(TextOf(text.get()), "");
    EXPECT_TRUE(text->IsNull());
    // Time texts do not depend on the date order.
    EXPECT_EQ(P("HOUR('10:20:30')")->GetLong(0), 10);
    // A time text's hours read as a Time field reads them, all 20 bits of
    // the packed time (not cut to 16).
    EXPECT_EQ(P("HOUR('70000:00:00')")->GetLong(0), 70000);
}

// FROM_DAYS and SEC_TO_TIME claim the length of their own text, not their
// argument's: an item that sizes its buffer by the claim gets it whole.
TEST_F(DateTimeFunctions, TextFunctionsClaimTheLengthOfTheirText) {
    const struct {
        const char* formula;
        const char* text;
    } cases[] = {
        {"CONCAT(IF(1, FROM_DAYS(730485), ''), '!')", "01/01/2000!"},
        {"CONCAT(IF(1, SEC_TO_TIME(3661), ''), '!')", "01:01:01!"},
        {"CONCAT(IFNULL(SEC_TO_TIME(big), ''), '!')", "-2562047788015215:30:08!"},
        {"CONCAT(IF(1, FROM_DAYS(3652499), ''), '!')", "03/15/10000!"},  // 10000 is a leap year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        auto item = P(c.formula);
        EXPECT_EQ(TextOf(item.get()), c.text);
        EXPECT_STREQ(item->GetText(0).c_str(), c.text);
    }
    // The integer functions are fixed at 32 bytes.
    auto week = P("WEEK(s)");
    EXPECT_EQ(week->LengthOf(0), 32u);
}

// ---------------------------------------------------------------- fields of a table

class DateFields : public ::testing::TestWithParam<uint8_t> {
protected:
    DateFields()
        : db(GetParam() == fbl::kBigEndianMark ? "datetime-fields-be" : "datetime-fields-le", GetParam()),
          object(&db) {
        table = std::make_unique<TestTable>(&db, 9, fbl::kUserTable);
        table->Open();
    }
    template <class F>
    F* Add(F* f) {
        object.Add(f);
        return table->Add(f, &object);
    }
    std::unique_ptr<OBL_Item> P(const char* text) { return Parse(&object, text); }

    EngineCaches caches;
    StDateFormat format;
    TestDataBase db;
    FieldsObject object;
    std::unique_ptr<TestTable> table;
};

TEST_P(DateFields, OtherRecordsAreReadWithoutMovingTheFieldsOrTheirUnsavedValues) {
    auto* day = Add(new BF_DATE("day", fbl::kFieldNullable));
    auto* clock = Add(new BF_TIME("clock", fbl::kFieldNullable));
    auto* when = Add(new BF_DateTime("when", fbl::kFieldNullable));
    auto* summary = new BF_LONG("summary", fbl::kFieldNullable);
    summary->SetMethod("YEAR(when) * 10000 + MONTH(day) * 100 + HOUR(clock)", false, false);
    Add(summary);
    auto* shown = new BF_STRING("shown", 12, fbl::kFieldNullable);
    shown->SetMethod("FROM_DAYS(TO_DAYS(day))", false, false);
    Add(shown);
    ASSERT_TRUE(summary->IsMethod());
    ASSERT_TRUE(shown->IsMethod());
    auto put = [&](const char* d, const char* t, const char* dt) {
        if (d) day->SetValueFromText(d); else day->SetNull();
        if (t) clock->SetValueFromText(t); else clock->SetNull();
        if (dt) when->SetValueFromText(dt); else when->SetNull();
    };
    put("05/06/2020", "10:11:12", "05/06/2020 10:11:12");
    table->AddRecord();
    put(nullptr, nullptr, nullptr);
    table->AddRecord();
    put("01/02/2003", "04:05:06", "01/02/2003 04:05:06");
    table->AddRecord();
    // Record 1 current, with unsaved values.
    table->GoToRecord(1);
    put("12/31/1999", "23:59:58", "12/31/1999 23:59:58");
    uint8_t unsaved[3][8];
    std::memcpy(unsaved[0], day->GetValuePointer(), 4);
    std::memcpy(unsaved[1], clock->GetValuePointer(), 4);
    std::memcpy(unsaved[2], when->GetValuePointer(), 8);

    const char* const kFormulas[] = {"YEAR(when)", "HOUR(when)", "TO_DAYS(when)", "YEAR(day)",
                                     "HOUR(day)",  "HOUR(clock)", "YEAR(clock)",  "TIME_TO_SEC(clock)",
                                     "summary",    "shown"};
    std::unique_ptr<OBL_Item> items[10];
    for (int i = 0; i < 10; ++i) items[i] = P(kFormulas[i]);
    const std::string unsavedRow[10] = {"1999", "23", "730484", "1999", "", "23", "", "86398", "19991223",
                                        "12/31/1999"};
    const std::string nullRow[10] = {"", "", "", "", "", "", "", "", "", ""};
    const std::string thirdRow[10] = {"2003", "4", "731582", "2003", "", "4", "", "14706", "20030104",
                                      "01/02/2003"};
    const struct {
        uint32_t record;
        const std::string* row;
    } cases[] = {{0, unsavedRow}, {1, unsavedRow}, {2, nullRow}, {3, thirdRow}, {2, nullRow}, {0, unsavedRow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(TextOf(items[i].get(), c.record), c.row[i]) << kFormulas[i];
            EXPECT_EQ(items[i]->IsNull(), c.row[i].empty()) << kFormulas[i];
        }
        // Nothing moved, nothing overwritten.
        for (FBL_BaseField* f : std::initializer_list<FBL_BaseField*>{day, clock, when}) {
            EXPECT_EQ(f->GetCurrentRecord(), 1u);
            EXPECT_TRUE(f->IsChanged());
            EXPECT_FALSE(f->IsNull());
        }
        EXPECT_EQ(std::memcmp(day->GetValuePointer(), unsaved[0], 4), 0);
        EXPECT_EQ(std::memcmp(clock->GetValuePointer(), unsaved[1], 4), 0);
        EXPECT_EQ(std::memcmp(when->GetValuePointer(), unsaved[2], 8), 0);
    }
    // The stored values, as the table reads them.
    table->GoToRecord(3);
    char text[32];
    summary->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "20030104");
    shown->GetValueAsText(text, sizeof text);
    EXPECT_STREQ(text, "01/02/2003");
    table->GoToRecord(2);
    EXPECT_TRUE(summary->IsNull());
    EXPECT_TRUE(shown->IsNull());
}

// A date field's text is written in its database's format and read back
// in it, not in the format that was current before the field wrote it.
TEST_P(DateFields, FieldTextIsReadInTheFormatItSelected) {
    DateFormatRecord own{kDateOrderYMD, '.', ':', 1900, 2000, 20};
    db.dateFormat = &own;
    auto* day = Add(new BF_DATE("day"));
    const int32_t packed = fbl::PackDate(2020, 5, 6);
    day->PutValue(&packed);
    table->AddRecord();
    const struct {
        const char* formula;
        int32_t value;
    } cases[] = {
        {"YEAR(IFNULL(day, ''))", 2020},
        {"MONTH(IFNULL(day, ''))", 5},
        {"DAYOFMONTH(IFNULL(day, ''))", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        SetCurrentDateFormat(&format.Record());  // month-day-year until the field writes
        EXPECT_EQ(P(c.formula)->GetLong(0), c.value);
    }
    SetCurrentDateFormat(&format.Record());
    db.dateFormat = nullptr;
}

INSTANTIATE_TEST_SUITE_P(BothOrders, DateFields, ::testing::Values(fbl::kBigEndianMark, fbl::kLittleEndianMark));

} // namespace
