// The date and time functions of the expression language: YEAR, MONTH,
// DAYOFMONTH, DAYOFYEAR, DAYOFWEEK, WEEKDAY, QUARTER, WEEK, TO_DAYS, HOUR,
// MINUTE, SECOND, TIME_TO_SEC (OBL_Item_Func_DateTime: an integer value,
// its text the decimal number), PERIOD_ADD and PERIOD_DIFF (the integer
// family) and FROM_DAYS and SEC_TO_TIME (the string family), with the
// calendar arithmetic they share.
//
// Where the date or time comes from. When the first argument is a Date,
// Time or DateTime field, its packed value is read through the field item,
// so that the record rule of field items holds: record 0 and the field's
// own record read the field's current value, any other record is read into
// the item's own buffer, and the field's current record and an unsaved
// value stay as they were. A time function of a Date field and a date
// function of a Time field are NULL. Any other argument is read as text
// (at most 23 bytes) and scanned like "%hu%c%hu%c%ld" in the order of the
// current date-format record (month-day-year, day-month-year or, as
// "%ld%c%hu%c%hu", year-month-day; a leading '-' makes the year negative;
// two-digit years are completed by the record's centuries and pivot) or, for
// a time, like "%hu%c%hu%c%hu": any one byte separates, and the parts the
// scan does not reach stay 0 ('10:20' is 10 hours, 20 minutes, 0 seconds).
// A text of which not one number scans is NULL, not a date of zeros, and so
// is every text while the current record has an order other than those
// three. The date format is read at every evaluation, after the argument's
// text (a date field's text selects its database's format).
//
// The calendar. CalcDayNumber counts days on the Gregorian calendar
// extended backwards, day 366 being 1 January of year 1 (TO_DAYS of
// 1970-01-01 is 719528); it reads years below 200 as short ones (0-69 are
// 2000-2069, 70-199 are 1970-2099), so TO_DAYS of year 1 is that of 2001.
// CalcDateFromDayNumber maps days 366 to 3652499 back to true dates (year 1
// and up, no short years) and every other day to year, month and day 0.
// Weekdays are 0 to 6 for every day number, negative ones too. The
// arithmetic is 64-bit, defined for every year, month and day a text or a
// packed value can hold; TO_DAYS and the other integer results are the low
// 32 bits of it.
//
// WEEK (date [, mode]): weeks start on Sunday without a mode or with mode 0,
// on Monday otherwise; week 1 is the week of 1 January when at least four
// of its days are in the new year, else the days before the first full
// week are week 0; days at the end of December may be week 53.
//
// Periods are YYMM or YYYYMM (two-digit years 70-99 are 19xx, 00-69 20xx);
// PERIOD_ADD gives a YYYYMM period, and a first argument of 0 gives 0
// without reading the second.
//
// FROM_DAYS prints the date in the current format's order with its date
// separator ("%.2u/%.2u/%.4u" for month-day-year); SEC_TO_TIME prints
// [-]hours:MM:SS, the hours with at least two and all their digits. Both
// have a fixed maximum length of their own (11 and 23 bytes), not their
// argument's, so that no consumer that sizes a buffer by it cuts the text.
//
// Threads: the host's thread only. Ownership: an item owns its arguments;
// the source field stays the table's.
#ifndef OSTROVANE_SQL_OBL_ITEMFUNCDATETIME_H
#define OSTROVANE_SQL_OBL_ITEMFUNCDATETIME_H

#include <cstdint>

#include "sql/OBL_Item.h"
#include "sql/OBL_ItemFuncString.h"

class FBL_BaseField;

struct CalendarDate {
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
};

struct ClockTime {
    uint32_t hours = 0;
    uint32_t minutes = 0;
    uint32_t seconds = 0;
};

// The day number of a date (see the header's note on short years).
int64_t CalcDayNumber(int32_t year, uint32_t month, uint32_t day);
// 365 or 366 (a year divisible by 100 is a leap year only when divisible by
// 400; the year 0 has 365 days).
uint32_t CalcDaysInYear(int64_t year);
// The date of a day number from 366 to 3652499; all zeros for any other.
CalendarDate CalcDateFromDayNumber(int64_t dayNumber);
// 0 to 6: Monday 0 when sundayFirst is false, Sunday 0 when it is true.
uint32_t CalcWeekday(int64_t dayNumber, bool sundayFirst);
// A period YYMM or YYYYMM as a count of months, and back as YYYYMM; 0 stays
// 0 both ways.
int64_t PeriodToMonths(int64_t period);
int64_t MonthsToPeriod(int64_t months);

// The family base: finds the date or the time of its first argument.
class OBL_Item_Func_DateTime : public OBL_Item_Func {
public:
    enum SourceKind : uint8_t { kSourceExpression = 0, kSourceDate = 1, kSourceTime = 2, kSourceDateTime = 3 };

    explicit OBL_Item_Func_DateTime(OBL_Item* a);
    OBL_Item_Func_DateTime(OBL_Item* a, OBL_Item* b);

    // GetLong widened, as a double, and as its decimal text.
    int64_t GetLLong(uint32_t record) override;
    double GetDouble(uint32_t record) override;
    char* GetString(uint32_t record, char* buffer, uint32_t size) override;

    uint8_t GetSourceKind() const { return mSourceKind; }
    FBL_BaseField* GetSourceField() const { return mSourceField; }

protected:
    // The date or time of the first argument for the record; false when
    // there is none (the NULL flag is then set, else cleared).
    bool FindDate(uint32_t record, CalendarDate& date);
    bool FindTime(uint32_t record, ClockTime& time);
    // Sets the NULL flag from whether a value was found; returns value or 0.
    int32_t Result(bool found, int64_t value);

private:
    void SetSource();

    uint8_t mSourceKind = kSourceExpression;
    FBL_BaseField* mSourceField = nullptr;
};

#define OBL_DECLARE_DATETIME_FUNCTION(Name)                     \
    class Name : public OBL_Item_Func_DateTime {                \
    public:                                                     \
        using OBL_Item_Func_DateTime::OBL_Item_Func_DateTime;   \
        int32_t GetLong(uint32_t record) override;              \
    }

OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Year);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Month);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_DayOfMonth);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_DayOfYear);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Quarter);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_To_Days);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Hour);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Minute);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Second);
OBL_DECLARE_DATETIME_FUNCTION(OBL_Item_Func_Time_To_Sek);

#undef OBL_DECLARE_DATETIME_FUNCTION

// DAYOFWEEK (1 Sunday ... 7 Saturday) with the DAYOFWEEK-form flag set,
// WEEKDAY (0 Monday ... 6 Sunday) with it clear.
class OBL_Item_Func_WeekDay : public OBL_Item_Func_DateTime {
public:
    OBL_Item_Func_WeekDay(OBL_Item* date, bool dayOfWeekForm)
        : OBL_Item_Func_DateTime(date), mDayOfWeekForm(dayOfWeekForm ? 1 : 0) {}
    int32_t GetLong(uint32_t record) override;
    bool IsDayOfWeekForm() const { return mDayOfWeekForm != 0; }

private:
    uint8_t mDayOfWeekForm;
};

// WEEK (date) and WEEK (date, mode).
class OBL_Item_Func_Week : public OBL_Item_Func_DateTime {
public:
    explicit OBL_Item_Func_Week(OBL_Item* date) : OBL_Item_Func_DateTime(date), mHasMode(false) {}
    OBL_Item_Func_Week(OBL_Item* date, OBL_Item* mode) : OBL_Item_Func_DateTime(date, mode), mHasMode(true) {}
    int32_t GetLong(uint32_t record) override;

private:
    bool mHasMode;
};

// PERIOD_ADD (period, months) and PERIOD_DIFF (period1, period2): the
// arguments read as 32-bit integers, the result in 64 bits (GetLong: its
// low 32 bits).
class OBL_Item_Func_Period : public OBL_Item_Func_Int {
public:
    OBL_Item_Func_Period(OBL_Item* p, OBL_Item* n, bool difference)
        : OBL_Item_Func_Int(p, n), mDifference(difference) {}
    int32_t GetLong(uint32_t record) override;
    int64_t GetLLong(uint32_t record) override;

private:
    bool mDifference;
};
class OBL_Item_Func_Period_Add : public OBL_Item_Func_Period {
public:
    OBL_Item_Func_Period_Add(OBL_Item* p, OBL_Item* n) : OBL_Item_Func_Period(p, n, false) {}
};
class OBL_Item_Func_Period_Diff : public OBL_Item_Func_Period {
public:
    OBL_Item_Func_Period_Diff(OBL_Item* p1, OBL_Item* p2) : OBL_Item_Func_Period(p1, p2, true) {}
};

// FROM_DAYS (day number): the date as text in the current format; the day
// number is the low 32 bits of the argument's 64-bit value.
class OBL_Item_Func_From_Days : public OBL_Item_Func_String {
public:
    static constexpr uint32_t kLongestText = 11;  // "12/31/10000"
    explicit OBL_Item_Func_From_Days(OBL_Item* n) : OBL_Item_Func_String(n) {}

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;
    uint64_t FixedBound() override { return kLongestText; }
    bool IsFixed() override { return true; }
};

// SEC_TO_TIME (seconds): [-]hours:MM:SS.
class OBL_Item_Func_Sec_To_Time : public OBL_Item_Func_String {
public:
    static constexpr uint32_t kLongestText = 23;  // "-2562047788015215:30:08"
    explicit OBL_Item_Func_Sec_To_Time(OBL_Item* n) : OBL_Item_Func_String(n) {}

protected:
    bool Compute(uint32_t record, obl::Scratch& out, uint32_t limit) override;
    uint64_t FixedBound() override { return kLongestText; }
    bool IsFixed() override { return true; }
};

#endif
