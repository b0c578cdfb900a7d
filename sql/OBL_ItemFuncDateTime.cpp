/*
 * Turns the first argument of a date or time function into calendar or clock parts and computes an
 * integer or a text from them. The constructors settle once whether that argument is a date, time
 * or date-and-time field; each evaluation then either unpacks the bits of the field's value or
 * scans the argument's text. The part functions pass what was found through Result, which sets the
 * NULL flag, so the flag belongs to the latest evaluation and is meaningful only after a getter
 * has run. Day numbers are the common currency: day of year, weekday, week and TO_DAYS are
 * differences or remainders of them, and FROM_DAYS goes the opposite way. The period functions
 * work on counts of months instead and use no date format.
 */
#include "sql/OBL_ItemFuncDateTime.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/FBL_DateFormat.h"
#include "core/FBL_FieldTypes.h"
#include "fields/base/FBL_BaseField.h"
#include "sql/OBL_ItemField.h"

namespace {

// What a conversion reads when no database has made a record current.
const DateFormatRecord kDefaultFormat = {kDateOrderMDY, '/', ':', 1900, 2000, 20};

// The reference may be to the current record itself, so it is fetched again at each evaluation
// rather than kept.
const DateFormatRecord& CurrentFormat() {
    const DateFormatRecord* f = GetCurrentDateFormat();
    return f ? *f : kDefaultFormat;
}

// The argument's text is read into this many bytes, terminator included.
constexpr uint32_t kTextRoom = 24;


// The low 32 bits, as the integer getters narrow.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The day takes the low 5 bits, the month the next 4 and the year the rest: 1008673 is 1970 * 512
// + 1 * 32 + 1, 1 January 1970. The year is shifted as a signed number, so a negative one keeps
// its sign.
CalendarDate UnpackDate(int32_t packed) {
    CalendarDate d;
    d.year = packed >> 9;
    d.month = (static_cast<uint32_t>(packed) >> 5) & 15u;
    d.day = static_cast<uint32_t>(packed) & 31u;
    return d;
}

// Seconds and minutes take 6 bits each and the hours what is left: 10:20:00 is packed as 10 * 4096
// + 20 * 64 = 42240.
ClockTime UnpackTime(uint32_t packed) {
    ClockTime t;
    t.hours = packed >> 12;
    t.minutes = (packed >> 6) & 63u;
    t.seconds = packed & 63u;
    return t;
}

} // namespace

// ---------------------------------------------------------------- the calendar

int64_t CalcDayNumber(int32_t year, uint32_t month, uint32_t day) {
    int64_t y = year;
    if (year < 200) {
        y = int64_t{year} + 1900;
        if (y < 1970) y = int64_t{year} + 2000;
    }
    // The sum first takes each month as 31 days long. From March on, (4 * m + 23) / 10 removes the
    // excess: 3 days for March, 7 for December. In January and February the year's own leap day
    // has not come yet, so the leap years are counted up to the year before.
    const int64_t m = month;
    int64_t n = 365 * y + 31 * (m - 1) + day;
    if (m > 2) {
        n -= (4 * m + 23) / 10;
    } else {
        --y;
    }
    // One leap day for each fourth year, less the century years that have none. For 1 January
    // 1970, n is 719051 and y is 1969, which gives 719051 + 492 - 15 = 719528.
    return n + y / 4 - ((y / 100 + 1) * 3) / 4;
}

uint32_t CalcDaysInYear(int64_t year) {
    if (year % 4 != 0) return 365;
    if (year % 100 != 0) return 366;
    return (year % 400 == 0 && year != 0) ? 366 : 365;
}

CalendarDate CalcDateFromDayNumber(int64_t n) {
    CalendarDate date;
    // The last day accepted, 3652499, is 15 March 10000, so a year can have five digits.
    if (n <= 365 || n >= 3652500) return date;
    // Dividing by 365.25 may give the year before the right one but not a later one, so the loop
    // below only has to step forward. Day 719528 gives 1969 with day of year 366, which the loop
    // turns into day 1 of 1970.
    int64_t year = (n * 100) / 36525;
    int64_t dayOfYear = n - year * 365 - (year - 1) / 4 + (((year - 1) / 100 + 1) * 3) / 4;
    while (dayOfYear > CalcDaysInYear(year)) {
        dayOfYear -= CalcDaysInYear(year);
        ++year;
    }
    // The table of months has a February of 28 days. In a leap year the days after the 59th are
    // moved back by one to fit it; day 60 then lands on 28 February, and leapDay makes it the
    // 29th.
    uint32_t leapDay = 0;
    if (CalcDaysInYear(year) == 366 && dayOfYear > 59) {
        --dayOfYear;
        if (dayOfYear == 59) leapDay = 1;
    }
    static const uint8_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t month = 1;
    for (uint8_t length : kMonthLengths) {
        if (dayOfYear <= length) break;
        dayOfYear -= length;
        ++month;
    }
    date.year = static_cast<int32_t>(year);
    date.month = month;
    date.day = static_cast<uint32_t>(dayOfYear) + leapDay;
    return date;
}

uint32_t CalcWeekday(int64_t dayNumber, bool sundayFirst) {
    // The remainder has the sign of the dividend in C++, hence the correction for negative days.
    // Day 719528 gives 3 counted from Monday and 4 counted from Sunday, a Thursday both ways.
    const int64_t r = (dayNumber + 5 + (sundayFirst ? 1 : 0)) % 7;
    return static_cast<uint32_t>(r < 0 ? r + 7 : r);
}

int64_t PeriodToMonths(int64_t period) {
    if (period == 0) return 0;
    int64_t year = period / 100;
    if (year < 70) {
        year += 2000;
    } else if (year < 100) {
        year += 1900;
    }
    // Months count from 0 here, so that the division by 12 in MonthsToPeriod splits cleanly: 9801
    // becomes 1998 * 12 + 0 = 23976, and 23976 becomes 199801 again.
    return year * 12 + period % 100 - 1;
}

int64_t MonthsToPeriod(int64_t months) {
    if (months == 0) return 0;
    int64_t year = months / 12;
    if (year < 100) year += year < 70 ? 2000 : 1900;
    return year * 100 + months % 12 + 1;
}

// ---------------------------------------------------------------- the family

OBL_Item_Func_DateTime::OBL_Item_Func_DateTime(OBL_Item* a) : OBL_Item_Func(a) { SetSource(); }
OBL_Item_Func_DateTime::OBL_Item_Func_DateTime(OBL_Item* a, OBL_Item* b) : OBL_Item_Func(a, b) { SetSource(); }

// Runs in the constructors, after the base has stored the operands. An argument that is not a
// plain field reference, or whose field has another type, keeps kSourceExpression and no source
// field, and is read as text.
void OBL_Item_Func_DateTime::SetSource() {
    SetLength(kLengthFixed, 32);
    auto* field = dynamic_cast<OBL_Item_Field*>(mOperands[0]);
    if (!field || field->GetKind() != kFieldReference) return;
    switch (field->GetField()->GetType()) {
        case fbl::kTypeDate: mSourceKind = kSourceDate; break;
        case fbl::kTypeTime: mSourceKind = kSourceTime; break;
        case fbl::kTypeDateTime: mSourceKind = kSourceDateTime; break;
        default: return;
    }
    mSourceField = field->GetField();
}

// The wider getters and the text all end in the GetLong of the derived class, so a new function of
// the family has to override only that one.
int64_t OBL_Item_Func_DateTime::GetLLong(uint32_t record) { return GetLong(record); }

double OBL_Item_Func_DateTime::GetDouble(uint32_t record) { return static_cast<double>(GetLLong(record)); }

char* OBL_Item_Func_DateTime::GetString(uint32_t record, char* buffer, uint32_t size) {
    // The value comes first because evaluating it is what sets mIsNull for this record; a NULL
    // gives the empty text.
    const int64_t v = GetLLong(record);
    if (mIsNull) return obl::CopyText("", 0, buffer, size);
    return obl::FormatLLong(v, buffer, size);
}

int32_t OBL_Item_Func_DateTime::Result(bool found, int64_t value) {
    mIsNull = found ? 0 : 1;
    return found ? Low32(value) : 0;
}

// Leaves mIsNull equal to the opposite of what it returns. The date starts as zeros, so parts that
// a short text does not reach stay 0.
bool OBL_Item_Func_DateTime::FindDate(uint32_t record, CalendarDate& date) {
    date = CalendarDate();
    OBL_Item* a = mOperands[0];
    switch (mSourceKind) {
        case kSourceTime:
            mIsNull = 1;
            return false;
        case kSourceDate:
        case kSourceDateTime: {
            // Through the field item: the field stays on its record and
            // keeps its value.
            const int64_t v = a->GetLLong(record);
            // The assignment is intended: the flag of the argument becomes this item's own, and is
            // asked only after the value has been read.
            if ((mIsNull = a->IsNull())) return false;
            // A date-and-time value holds the packed date in its upper 32 bits and the packed time
            // in the lower 32; a date field's value is in the lower 32.
            const uint64_t u = static_cast<uint64_t>(v);
            date = UnpackDate(static_cast<int32_t>(static_cast<uint32_t>(mSourceKind == kSourceDate ? u : u >> 32)));
            return true;
        }
        default:
            break;
    }
    char text[kTextRoom] = {};
    a->GetString(record, text, sizeof text);
    if ((mIsNull = a->IsNull())) return false;
    // Read after the text: a date field's text selects its database's format.
    const DateFormatRecord& f = CurrentFormat();
    const char* p = text;
    // The sign stands before the whole text, which in two of the orders begins with the month or
    // the day, so it is taken off here and applied to the year after the scan.
    const bool negative = *p == '-';
    if (negative) ++p;
    FBL_DateScanner scan(p);
    switch (f.mOrder) {
        case kDateOrderMDY: scan.UShort(date.month).Char().UShort(date.day).Char().Long(date.year); break;
        case kDateOrderDMY: scan.UShort(date.day).Char().UShort(date.month).Char().Long(date.year); break;
        case kDateOrderYMD: scan.Long(date.year).Char().UShort(date.month).Char().UShort(date.day); break;
        // Nothing is scanned for an unknown order, so the test for no numbers below makes the
        // result NULL.
        default: break;
    }
    if (scan.Numbers() == 0) {
        date = CalendarDate();
        mIsNull = 1;
        return false;
    }
    // Negated as unsigned, because negating the smallest 32-bit integer would overflow. The year
    // is completed after this, so CompleteYear sees the sign.
    if (negative) date.year = static_cast<int32_t>(0u - static_cast<uint32_t>(date.year));
    date.year = CompleteYear(date.year, f);
    return true;
}

// The counterpart of FindDate, with the same rule for mIsNull. It needs no date format, since the
// order of the parts is fixed.
bool OBL_Item_Func_DateTime::FindTime(uint32_t record, ClockTime& time) {
    time = ClockTime();
    OBL_Item* a = mOperands[0];
    switch (mSourceKind) {
        case kSourceDate:
            mIsNull = 1;
            return false;
        case kSourceTime:
        case kSourceDateTime: {
            const int64_t v = a->GetLLong(record);
            if ((mIsNull = a->IsNull())) return false;
            // The packed time is in the low 32 bits for a time field and a date-and-time field
            // alike, so one case serves both.
            time = UnpackTime(static_cast<uint32_t>(static_cast<uint64_t>(v)));
            return true;
        }
        default:
            break;
    }
    char text[kTextRoom] = {};
    a->GetString(record, text, sizeof text);
    if ((mIsNull = a->IsNull())) return false;
    FBL_DateScanner scan(text);
    scan.Hours(time.hours).Char().UShort(time.minutes).Char().UShort(time.seconds);
    if (scan.Numbers() == 0) {
        time = ClockTime();
        mIsNull = 1;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- the functions

int32_t OBL_Item_Func_Year::GetLong(uint32_t record) {
    CalendarDate d;
    const bool found = FindDate(record, d);
    return Result(found, d.year);
}

int32_t OBL_Item_Func_Month::GetLong(uint32_t record) {
    CalendarDate d;
    const bool found = FindDate(record, d);
    return Result(found, d.month);
}

int32_t OBL_Item_Func_DayOfMonth::GetLong(uint32_t record) {
    CalendarDate d;
    const bool found = FindDate(record, d);
    return Result(found, d.day);
}

int32_t OBL_Item_Func_DayOfYear::GetLong(uint32_t record) {
    CalendarDate d;
    if (!FindDate(record, d)) return Result(false, 0);
    // Both day numbers are built from the same year, so a short year is widened alike in both and
    // cancels out: 1 March 2000 is day 61. Only the low 16 bits of the result are kept, which
    // leaves 1 to 366 unchanged.
    const int64_t n = CalcDayNumber(d.year, d.month, d.day) - CalcDayNumber(d.year, 1, 1) + 1;
    return Result(true, static_cast<uint16_t>(static_cast<uint64_t>(n)));
}

int32_t OBL_Item_Func_Quarter::GetLong(uint32_t record) {
    CalendarDate d;
    const bool found = FindDate(record, d);
    // Months 1 to 3 give 1 and 10 to 12 give 4; a month of 0, from an incomplete date, gives 0.
    return Result(found, (int64_t{d.month} + 2) / 3);
}

int32_t OBL_Item_Func_To_Days::GetLong(uint32_t record) {
    CalendarDate d;
    if (!FindDate(record, d)) return Result(false, 0);
    return Result(true, CalcDayNumber(d.year, d.month, d.day));
}

int32_t OBL_Item_Func_WeekDay::GetLong(uint32_t record) {
    CalendarDate d;
    if (!FindDate(record, d)) return Result(false, 0);
    // The flag does two jobs: it starts the week on Sunday and shifts the result to begin at 1.
    // For 1 January 1970 DAYOFWEEK gives 4 + 1 = 5 and WEEKDAY gives 3.
    return Result(true, CalcWeekday(CalcDayNumber(d.year, d.month, d.day), mDayOfWeekForm != 0) + mDayOfWeekForm);
}

int32_t OBL_Item_Func_Week::GetLong(uint32_t record) {
    bool sundayFirst = true;
    if (mHasMode) {
        // The mode is read before the date, and a NULL mode makes the result NULL without the date
        // being read.
        const int32_t mode = mOperands[1]->GetLong(record);
        if (mOperands[1]->IsNull()) return Result(false, 0);
        sundayFirst = mode == 0;
    }
    CalendarDate d;
    if (!FindDate(record, d)) return Result(false, 0);
    const int64_t n = CalcDayNumber(d.year, d.month, d.day);
    int64_t first = CalcDayNumber(d.year, 1, 1);
    const uint32_t w = CalcWeekday(first, sundayFirst);
    // The days before the first week that has four days of the year.
    if (d.month == 1 && w >= 4 && d.day <= 7 - w) return Result(true, 0);
    // Moves first to the day on which week 1 starts. 1 January 2021, a Friday, has w = 5 with
    // Sunday first: first moves on 2 days to 3 January, and the two days before it were week 0
    // above. 1 January 2020, a Wednesday, has w = 3: first moves back to 29 December, and 5
    // January begins week 2.
    first += w >= 4 ? 7 - int64_t{w} : -int64_t{w};
    return Result(true, (n - first) / 7 + 1);
}

int32_t OBL_Item_Func_Hour::GetLong(uint32_t record) {
    ClockTime t;
    const bool found = FindTime(record, t);
    return Result(found, t.hours);
}

int32_t OBL_Item_Func_Minute::GetLong(uint32_t record) {
    ClockTime t;
    const bool found = FindTime(record, t);
    return Result(found, t.minutes);
}

int32_t OBL_Item_Func_Second::GetLong(uint32_t record) {
    ClockTime t;
    const bool found = FindTime(record, t);
    return Result(found, t.seconds);
}

int32_t OBL_Item_Func_Time_To_Sek::GetLong(uint32_t record) {
    ClockTime t;
    const bool found = FindTime(record, t);
    // Summed in 64 bits, since the hours of a packed time can reach 20 bits and would overflow 32
    // when multiplied; Result then keeps the low half.
    return Result(found, int64_t{t.hours} * 3600 + int64_t{t.minutes} * 60 + t.seconds);
}

// ---------------------------------------------------------------- periods

int64_t OBL_Item_Func_Period::GetLLong(uint32_t record) {
    const int32_t p = mOperands[0]->GetLong(record);
    if ((mIsNull = mOperands[0]->IsNull())) return 0;
    if (p == 0) return 0;
    const int32_t q = mOperands[1]->GetLong(record);
    if ((mIsNull = mOperands[1]->IsNull())) return 0;
    // PERIOD_DIFF of 9802 and 199703 is 23977 - 23966 = 11; PERIOD_ADD of 9801 and 2 is 23978
    // months, which reads back as 199803.
    if (mDifference) return PeriodToMonths(p) - PeriodToMonths(q);
    return MonthsToPeriod(q + PeriodToMonths(p));
}

int32_t OBL_Item_Func_Period::GetLong(uint32_t record) { return Low32(GetLLong(record)); }

// ---------------------------------------------------------------- FROM_DAYS and SEC_TO_TIME

bool OBL_Item_Func_From_Days::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    OBL_Item* a = mOperands[0];
    const int64_t v = a->GetLLong(record);
    if (a->IsNull()) return false;
    // A day number out of range is not NULL here: it comes back as zeros and prints as 00/00/0000
    // in month-day-year order with a slash.
    const CalendarDate d = CalcDateFromDayNumber(Low32(v));
    const DateFormatRecord& f = CurrentFormat();
    const char s = f.mDateSeparator;
    char text[32];
    int n = 0;
    switch (f.mOrder) {
        case kDateOrderMDY:
            n = std::snprintf(text, sizeof text, "%.2" PRIu32 "%c%.2" PRIu32 "%c%.4" PRId32, d.month, s, d.day, s,
                              d.year);
            break;
        case kDateOrderDMY:
            n = std::snprintf(text, sizeof text, "%.2" PRIu32 "%c%.2" PRIu32 "%c%.4" PRId32, d.day, s, d.month, s,
                              d.year);
            break;
        case kDateOrderYMD:
            n = std::snprintf(text, sizeof text, "%.4" PRId32 "%c%.2" PRIu32 "%c%.2" PRIu32, d.year, s, d.month, s,
                              d.day);
            break;
        default:
            // No date text in an order the engine does not know.
            return false;
    }
    if (n < 0) return false;
    // snprintf returns the length the whole text would have, so it is capped to what the buffer
    // holds before the caller's limit is applied.
    const uint32_t length = static_cast<uint32_t>(n) < sizeof text ? static_cast<uint32_t>(n) : sizeof text - 1;
    out.Append(text, length < limit ? length : limit);
    return true;
}

bool OBL_Item_Func_Sec_To_Time::Compute(uint32_t record, obl::Scratch& out, uint32_t limit) {
    OBL_Item* a = mOperands[0];
    const int64_t v = a->GetLLong(record);
    if (a->IsNull()) return false;
    // The sign is printed apart from the digits, so that -75 gives -00:01:15. Negating as unsigned
    // also covers the smallest 64-bit integer, whose magnitude has no signed form.
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const uint64_t hours = magnitude / 3600;
    const uint32_t minutes = static_cast<uint32_t>((magnitude % 3600) / 60);
    const uint32_t seconds = static_cast<uint32_t>(magnitude % 60);
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%s%02" PRIu64 ":%02" PRIu32 ":%02" PRIu32, v < 0 ? "-" : "",
                                hours, minutes, seconds);
    if (n < 0) return false;
    const uint32_t length = static_cast<uint32_t>(n) < sizeof text ? static_cast<uint32_t>(n) : sizeof text - 1;
    out.Append(text, length < limit ? length : limit);
    return true;
}
