// Date settings: the process-wide date-format record that every date and
// time conversion reads.
//
// InitDateFormat makes the default record from the system's international
// settings and makes it current; a database that converts dates makes its
// own stored record current first (the date and time fields do that before
// each conversion). FreeDateFormat frees the default record.
//
// Ownership: the default record belongs to this module; a record made
// current by a database stays the database's, and the database must make
// another record current (or call SetCurrentDateFormat(nullptr)) before it
// frees its own.
// Threads: one process-wide setting, changed and read on the host's thread.
#ifndef OSTROVANE_CORE_FBL_DATEFORMAT_H
#define OSTROVANE_CORE_FBL_DATEFORMAT_H

#include <cstdint>

// Values of DateFormatRecord::mOrder; with any other order dates are
// neither read nor written.
enum : uint8_t { kDateOrderMDY = 0, kDateOrderDMY = 1, kDateOrderYMD = 2 };

struct DateFormatRecord {
    uint8_t mOrder;          // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char mDateSeparator;     // written between the parts of a date
    char mTimeSeparator;     // written between the parts of a time
    int32_t mFirstCentury;   // 1900: added to two-digit years above the pivot
    int32_t mSecondCentury;  // 2000: added to two-digit years up to the pivot
    int16_t mPivot;          // 20; 0 turns the completion of two-digit years off
};

// Allocates the default record (order and separators from the system's
// settings; "/" and ":" when the system gives none; centuries 1900 and 2000,
// pivot 20) and makes it current. A second call replaces the default record
// by a fresh one made the same way.
void InitDateFormat();
// Frees the default record; when it was current, no record is current after.
void FreeDateFormat();

// The default record, null outside InitDateFormat .. FreeDateFormat.
DateFormatRecord* GetDefaultDateFormat();
// The record every date and time conversion reads; may be null.
DateFormatRecord* GetCurrentDateFormat();
void SetCurrentDateFormat(DateFormatRecord* record);

// Century completion of a year read from text: a year from 0 to 99 becomes
// year + second century when it is at most the pivot, else year + first
// century; other years, and every year when the pivot is 0, stay as they are.
// A sum beyond the 32-bit range saturates at its end.
int32_t CompleteYear(int32_t year, const DateFormatRecord& format);

#endif
