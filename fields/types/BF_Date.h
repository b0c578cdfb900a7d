// The date and time fields: BF_DATE (type code 12), BF_TIME (13) and
// BF_DateTime (14).
//
// Each stores a calendar value as a packed integer whose integer order is
// the chronological order, and takes storage, byte swapping, comparison,
// key descriptor and index behaviour from the numeric field it is built on:
//   BF_DATE      on BF_LONG   year x 512 + month x 32 + day (signed 32 bits:
//                             bits 31..9 the year, 8..5 month, 4..0 day)
//   BF_TIME      on BF_ULONG  hours x 4096 + minutes x 64 + seconds
//                             (bits 31..12, 11..6, 5..0)
//   BF_DateTime  on BF_LLong  date x 2^32 + time (signed 64 bits)
// Packing takes the low 4, 5, 6 and 6 bits of month, day, minutes and
// seconds and the low 23 bits of the year (20 of the hours); nothing is
// range-checked.
//
// The text forms follow the current date-format record (core/
// FBL_DateFormat.h): its order (month-day-year, day-month-year,
// year-month-day), separators, centuries and two-digit-year pivot. The
// operations that convert text make the record of the field's own database
// current first. Every text the packing can hold fits in GetMaxTextLength
// bytes: a date of a seven-digit or negative year, a time of 1,048,575 hours.
//
// Ownership and threads: as FBL_BaseField; the date-format record is one
// process-wide setting read on the caller's thread.
#ifndef OSTROVANE_FIELDS_BF_DATE_H
#define OSTROVANE_FIELDS_BF_DATE_H

#include <cstdint>

#include "fields/types/BF_Numeric.h"

struct DateFormatRecord;

namespace fbl {

// Packing and unpacking of the three encodings.
constexpr int32_t PackDate(int32_t year, uint32_t month, uint32_t day) {
    return static_cast<int32_t>((static_cast<uint32_t>(year) << 9) | ((month & 15u) << 5) | (day & 31u));
}
constexpr uint32_t PackTime(uint32_t hours, uint32_t minutes, uint32_t seconds) {
    return ((hours & 0xFFFFFu) << 12) | ((minutes & 63u) << 6) | (seconds & 63u);
}
constexpr int64_t PackDateTime(int32_t date, uint32_t time) {
    return static_cast<int64_t>((uint64_t{static_cast<uint32_t>(date)} << 32) | time);
}
constexpr int32_t DateYear(int32_t date) { return date >> 9; }
constexpr uint32_t DateMonth(int32_t date) { return (static_cast<uint32_t>(date) >> 5) & 15u; }
constexpr uint32_t DateDay(int32_t date) { return static_cast<uint32_t>(date) & 31u; }
constexpr uint32_t TimeHours(uint32_t time) { return (time >> 12) & 0xFFFFFu; }
constexpr uint32_t TimeMinutes(uint32_t time) { return (time >> 6) & 63u; }
constexpr uint32_t TimeSeconds(uint32_t time) { return time & 63u; }
constexpr int32_t DateOf(int64_t dateTime) { return static_cast<int32_t>(static_cast<uint64_t>(dateTime) >> 32); }
constexpr uint32_t TimeOf(int64_t dateTime) { return static_cast<uint32_t>(static_cast<uint64_t>(dateTime)); }

// The longest texts (without the NUL): "-4194304" as the year of a date,
// "1048575" hours (the 20 bits a time stores).
inline constexpr uint32_t kDateTextLength = 14;      // "15/31/-4194304"
inline constexpr uint32_t kTimeTextLength = 13;      // "1048575:63:63"
inline constexpr uint32_t kDateTimeTextLength = 28;  // date, blank, time

// The conversions the text dispatcher calls for type codes 12, 13 and 14
// (installed by RegisterDateTimeTextConversions): the text into a value in
// memory (machine order), and a value into at most maxLength bytes with the
// NUL. A null format reads as the default record (month-day-year, "/", ":",
// centuries 1900 and 2000, pivot 20).
void DateTimeFromText(void* value, int32_t typeCode, const char* text, const DateFormatRecord* format);
// DateTimeFromText that returns where the reading stopped: past the last
// number or separator read.
const char* ReadDateTimeText(void* value, int32_t typeCode, const char* text, const DateFormatRecord* format);
char* DateTimeToText(const void* value, int32_t typeCode, char* out, uint32_t maxLength,
                     const DateFormatRecord* format);
void RegisterDateTimeTextConversions();

} // namespace fbl

// What the three classes add to their numeric base. Code is the class's
// type code.
template <class Base, uint8_t Code>
class BF_DateTimeField : public Base {
public:
    BF_DateTimeField(const char* name, uint16_t flags);

    // The text forms, through the field's database's date format.
    char* GetValueAsText(char* buffer, uint32_t maxLength) override;
    FBL_String* GetValueAsString(uint32_t maxLength) override;
    void SetValueFromText(const char* text) override;
    FBL_Set* FindRangeFromText(const FBL_String* low, bool lowInclusive, const FBL_String* high,
                               bool highInclusive) override;
    // The text at the position as a value, returned as the packed number's
    // decimal text; the position moves past what was read.
    FBL_String* ParseValueText(const char** position) override;
    // Dates, times and date-times convert among themselves, texts are read
    // as dates; other sources leave the value as it was.
    void AssignFromField(FBL_BaseField* other) override;
    // The method's text result read as a date (with the current format).
    void CalculateValue(uint32_t record, void* buffer) override;
    uint32_t GetMaxTextLength() const override;

protected:
    // Makes the field's database's date format current (nothing when the
    // field has no database or the database gives no record).
    void SelectDateFormat() const;
};

class BF_DATE : public BF_DateTimeField<BF_LONG, fbl::kTypeDate> {
public:
    explicit BF_DATE(const char* name = nullptr, uint16_t flags = 0) : BF_DateTimeField(name, flags) {}
};
class BF_TIME : public BF_DateTimeField<BF_ULONG, fbl::kTypeTime> {
public:
    explicit BF_TIME(const char* name = nullptr, uint16_t flags = 0) : BF_DateTimeField(name, flags) {}
};
class BF_DateTime : public BF_DateTimeField<BF_LLong, fbl::kTypeDateTime> {
public:
    explicit BF_DateTime(const char* name = nullptr, uint16_t flags = 0) : BF_DateTimeField(name, flags) {}
};

#endif
