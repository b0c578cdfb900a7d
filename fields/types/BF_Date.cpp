// The date and time fields: packing, text forms and conversions.
#include "fields/types/BF_Date.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/FBL_ByteOrder.h"
#include "core/FBL_DateFormat.h"
#include "core/FBL_DispatchByFieldType.h"
#include "fields/interfaces/FBL_DataBaseServices.h"
#include "fields/interfaces/FBL_Expression.h"
#include "fields/sets/FBL_BitSet.h"

namespace {

// Converts dates, times and date-times to text and back, and builds three field classes on integer
// fields. Text passes through ReadDate or ReadTime into DateParts, which ReadDateTimeText packs
// into 32 or 64 bits; DateTimeToText takes the value apart and prints it. The field methods share
// the current date format, which SelectDateFormat sets from the database and CalculateValue uses
// as it finds it. A null format falls back to the record below.
const DateFormatRecord kDefaultFormat = {kDateOrderMDY, '/', ':', 1900, 2000, 20};


// The zero defaults stand for the parts a conversion does not read, such as the time in a plain
// date.
struct DateParts {
    int32_t year = 0;
    uint32_t month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
};

// Reads a date, or with withTime a date-time, in the format's order; a
// leading minus makes the year negative; two-digit years are completed.
// end receives where the reading stopped.
DateParts ReadDate(const char* text, const DateFormatRecord& format, bool withTime, const char** end) {
    DateParts d;
    // The sign stands before the whole text but belongs to the year: in month-day-year order
    // "-3/4/1250" is month 3, day 4 and year -1250.
    const bool negative = *text == '-';
    if (negative) ++text;
    FBL_DateScanner scan(text);
    // The scanner is given the text alone, so the format decides the order of the parts while its
    // separator characters matter just for printing.
    switch (format.mOrder) {
        case kDateOrderMDY: scan.UShort(d.month).Char().UShort(d.day).Char().Long(d.year); break;
        case kDateOrderDMY: scan.UShort(d.day).Char().UShort(d.month).Char().Long(d.year); break;
        case kDateOrderYMD: scan.Long(d.year).Char().UShort(d.month).Char().UShort(d.day); break;
        default: break;
    }
    // The time is read by the same scanner from where the date ended. An unknown order has read no
    // date, so without this test the start of the text would be taken as a time.
    if (withTime && format.mOrder <= kDateOrderYMD)
        scan.Char().Hours(d.hours).Char().UShort(d.minutes).Char().UShort(d.seconds);
    // Negating as unsigned avoids signed overflow for the lowest int32_t value.
    if (negative) d.year = static_cast<int32_t>(0u - static_cast<uint32_t>(d.year));
    // Completion follows the sign change, so CompleteYear receives the signed year.
    d.year = CompleteYear(d.year, format);
    *end = scan.Position();
    return d;
}

DateParts ReadTime(const char* text, const char** end) {
    DateParts d;
    FBL_DateScanner scan(text);
    scan.Hours(d.hours).Char().UShort(d.minutes).Char().UShort(d.seconds);
    *end = scan.Position();
    return d;
}

// Prints within maxLength bytes (NUL included); returns the position of
// the NUL.
template <typename... Args>
char* Print(char* out, uint32_t maxLength, const char* format, Args... args) {
    int n = std::snprintf(out, maxLength, format, args...);
    if (n < 0) {
        out[0] = '\0';
        return out;
    }
    // snprintf reports the length the full text needs, so the result is limited to where the NUL
    // really is: 8 characters with maxLength 6 return out + 5. maxLength must be at least 1, or
    // maxLength - 1 would wrap; DateTimeToText turns 0 away.
    return out + (static_cast<uint32_t>(n) < maxLength ? static_cast<uint32_t>(n) : maxLength - 1);
}

// The date in the format's order; an unknown order writes nothing.
char* PrintDate(char* out, uint32_t maxLength, int32_t date, const DateFormatRecord& f) {
    const int32_t year = fbl::DateYear(date);
    const uint32_t month = fbl::DateMonth(date), day = fbl::DateDay(date);
    const char s = f.mDateSeparator;
    // The precision of 4 pads the year's digits and does not count the sign: 33 prints as 0033 and
    // -33 as -0033.
    switch (f.mOrder) {
        case kDateOrderMDY:
            return Print(out, maxLength, "%.2" PRIu32 "%c%.2" PRIu32 "%c%.4" PRId32, month, s, day, s, year);
        case kDateOrderDMY:
            return Print(out, maxLength, "%.2" PRIu32 "%c%.2" PRIu32 "%c%.4" PRId32, day, s, month, s, year);
        case kDateOrderYMD:
            return Print(out, maxLength, "%.4" PRId32 "%c%.2" PRIu32 "%c%.2" PRIu32, year, s, month, s, day);
        default:
            out[0] = '\0';
            return out;
    }
}

char* PrintTime(char* out, uint32_t maxLength, uint32_t time, const DateFormatRecord& f) {
    const char s = f.mTimeSeparator;
    return Print(out, maxLength, "%.2" PRIu32 "%c%.2" PRIu32 "%c%.2" PRIu32, fbl::TimeHours(time), s,
                 fbl::TimeMinutes(time), s, fbl::TimeSeconds(time));
}

// Registration hands out this table's address, so it needs static storage.
const FBL_DateTimeTextConversions kConversions = {fbl::DateTimeFromText, fbl::DateTimeToText};

} // namespace

namespace fbl {

void DateTimeFromText(void* value, int32_t typeCode, const char* text, const DateFormatRecord* format) {
    ReadDateTimeText(value, typeCode, text, format);
}

const char* ReadDateTimeText(void* value, int32_t typeCode, const char* text, const DateFormatRecord* format) {
    // Without a destination or a text nothing is stored, and the caller gets its own pointer back.
    if (!value || !text) return text;
    const DateFormatRecord& f = format ? *format : kDefaultFormat;
    // With this start value an unknown type code reports that nothing was read.
    const char* end = text;
    switch (typeCode) {
        case kTypeDate: {
            DateParts d = ReadDate(text, f, false, &end);
            Store32(value, static_cast<uint32_t>(PackDate(d.year, d.month, d.day)));
            break;
        }
        case kTypeTime: {
            DateParts d = ReadTime(text, &end);
            Store32(value, PackTime(d.hours, d.minutes, d.seconds));
            break;
        }
        case kTypeDateTime: {
            DateParts d = ReadDate(text, f, true, &end);
            // The packed date and packed time are joined into one 64-bit value, which DateOf and
            // TimeOf take apart again.
            Store64(value, static_cast<uint64_t>(PackDateTime(PackDate(d.year, d.month, d.day),
                                                              PackTime(d.hours, d.minutes, d.seconds))));
            break;
        }
        default:
            break;
    }
    return end;
}

char* DateTimeToText(const void* value, int32_t typeCode, char* out, uint32_t maxLength,
                     const DateFormatRecord* format) {
    if (!out || maxLength == 0) return out;
    // Ending the text first gives the caller an empty string on the early exits below, for a null
    // value or an unknown type code.
    out[0] = '\0';
    if (!value) return out;
    const DateFormatRecord& f = format ? *format : kDefaultFormat;
    switch (typeCode) {
        case kTypeDate:
            return PrintDate(out, maxLength, static_cast<int32_t>(Load32(value)), f);
        case kTypeTime:
            return PrintTime(out, maxLength, Load32(value), f);
        case kTypeDateTime: {
            const int64_t v = static_cast<int64_t>(Load64(value));
            char* end = PrintDate(out, maxLength, DateOf(v), f);
            if (end == out) return out;  // an order without a date form
            // Print returns the NUL's position, so at least 1 byte is left and the subtraction
            // cannot wrap. With maxLength 11, a 10-character date leaves 1 byte, and the blank and
            // the time are cut away entirely.
            end = Print(end, maxLength - static_cast<uint32_t>(end - out), " ");
            return PrintTime(end, maxLength - static_cast<uint32_t>(end - out), TimeOf(v), f);
        }
        default:
            return out;
    }
}

// Calling this again sets the same table, so the field constructors can do it without checking.
void RegisterDateTimeTextConversions() { SetDateTimeTextConversions(&kConversions); }

} // namespace fbl

// ---- BF_DateTimeField ----

template <class Base, uint8_t Code>
BF_DateTimeField<Base, Code>::BF_DateTimeField(const char* name, uint16_t flags) : Base(name, flags) {
    // The base is an integer class, so its type code is replaced by the date or time code.
    if (this->mDescriptor) this->mDescriptor->mType = Code;
    // Other fields' conversions reach the date forms through the dispatcher.
    fbl::RegisterDateTimeTextConversions();
}

template <class Base, uint8_t Code>
void BF_DateTimeField<Base, Code>::SelectDateFormat() const {
    // Without a database, or with one that has no format record, the current format stays as it
    // was.
    if (FBL_DataBaseServices* db = this->GetDataBase())
        if (DateFormatRecord* record = db->GetDateFormat()) SetCurrentDateFormat(record);
}

template <class Base, uint8_t Code>
char* BF_DateTimeField<Base, Code>::GetValueAsText(char* buffer, uint32_t maxLength) {
    // The selection has to come first: CalculateValue reads the method's text with the current
    // format, and the printing uses it too.
    SelectDateFormat();
    if (this->IsMethod()) this->CalculateValue(this->mRecord, this->mValue);
    // Tested after the calculation, which sets the NULL state of a method field.
    if (this->IsNull()) {
        if (maxLength) buffer[0] = 0;
        return buffer;
    }
    return fbl::DateTimeToText(this->mValue, Code, buffer, maxLength, GetCurrentDateFormat());
}

template <class Base, uint8_t Code>
FBL_String* BF_DateTimeField<Base, Code>::GetValueAsString(uint32_t maxLength) {
    SelectDateFormat();
    if (this->IsMethod()) this->CalculateValue(this->mRecord, this->mValue);
    // NULL gives a null pointer here, not the empty text of GetValueAsText, so callers have to
    // test the result.
    if (this->IsNull()) return nullptr;
    char text[fbl::kDateTimeTextLength + 1];
    char* end = fbl::DateTimeToText(this->mValue, Code, text, sizeof text, GetCurrentDateFormat());
    uint32_t length = static_cast<uint32_t>(end - text);
    // The limit counts characters without the NUL. The text is printed in full first and cut
    // afterwards.
    if (length > maxLength) length = maxLength;
    auto* out = new FBL_String(length);
    out->Assign(text, length);
    return out;
}

template <class Base, uint8_t Code>
void BF_DateTimeField<Base, Code>::SetValueFromText(const char* text) {
    SelectDateFormat();
    this->mChanged = 1;
    this->mIsNull = 0;
    fbl::DateTimeFromText(this->mBuffer, Code, text, GetCurrentDateFormat());
}

template <class Base, uint8_t Code>
FBL_Set* BF_DateTimeField<Base, Code>::FindRangeFromText(const FBL_String* low, bool lowInclusive,
                                                         const FBL_String* high, bool highInclusive) {
    SelectDateFormat();
    // Eight bytes hold the widest value, the date-time; dates and times use the first four.
    uint8_t lowValue[8] = {}, highValue[8] = {};
    if (low) fbl::DateTimeFromText(lowValue, Code, low->c_str(), GetCurrentDateFormat());
    if (high) fbl::DateTimeFromText(highValue, Code, high->c_str(), GetCurrentDateFormat());
    // A missing text is passed on as a null pointer, since the zeroed array would be taken for a
    // real bound.
    return this->FindRange(low ? lowValue : nullptr, lowInclusive, high ? highValue : nullptr, highInclusive);
}

template <class Base, uint8_t Code>
FBL_String* BF_DateTimeField<Base, Code>::ParseValueText(const char** position) {
    SelectDateFormat();
    uint8_t value[8] = {};
    *position = fbl::ReadDateTimeText(value, Code, *position, GetCurrentDateFormat());
    auto* out = new FBL_String();
    // The result is the packed value as a decimal number, not a date text. Dates and date-times
    // are signed and times unsigned, matching the base classes in the instantiations at the end.
    if constexpr (Code == fbl::kTypeDate) {
        out->SetLong(static_cast<int32_t>(fbl::Load32(value)));
    } else if constexpr (Code == fbl::kTypeTime) {
        out->SetULong(fbl::Load32(value));
    } else {
        out->SetLLong(static_cast<int64_t>(fbl::Load64(value)));
    }
    return out;
}

template <class Base, uint8_t Code>
void BF_DateTimeField<Base, Code>::AssignFromField(FBL_BaseField* source) {
    this->mChanged = 1;
    this->mIsNull = source->IsNull() ? 1 : 0;
    if (this->mIsNull) {
        // The bytes are cleared too, so a NULL field does not keep its former date.
        std::memset(this->mBuffer, 0, sizeof this->mBuffer);
        return;
    }
    if (source->IsMethod()) source->CalculateValue(source->GetCurrentRecord(), source->GetValuePointer());
    const uint8_t* p = source->GetValuePointer();
    uint8_t* v = this->mBuffer;
    // A pair without a conversion, such as a date into a time field or a number into a date field,
    // keeps the former value, although the change and NULL flags are already set.
    switch (source->GetType()) {
        case fbl::kTypeDate:
            if constexpr (Code == fbl::kTypeDate) std::memcpy(v, p, 4);
            // The date half is replaced and the time already in the buffer is kept: 10:30 on one
            // day becomes 10:30 on the source's day.
            if constexpr (Code == fbl::kTypeDateTime)
                fbl::Store64(v, static_cast<uint64_t>(fbl::PackDateTime(static_cast<int32_t>(fbl::Load32(p)),
                                                                        fbl::TimeOf(fbl::Load64(v)))));
            break;
        case fbl::kTypeTime:
            if constexpr (Code == fbl::kTypeTime) std::memcpy(v, p, 4);
            // The reverse case: the time half is replaced and the date in the buffer is kept.
            if constexpr (Code == fbl::kTypeDateTime)
                fbl::Store64(v, static_cast<uint64_t>(fbl::PackDateTime(fbl::DateOf(fbl::Load64(v)),
                                                                        fbl::Load32(p))));
            break;
        case fbl::kTypeDateTime: {
            // A date-time gives a date or time field its matching half, and another date-time
            // field all 8 bytes.
            const int64_t source64 = static_cast<int64_t>(fbl::Load64(p));
            if constexpr (Code == fbl::kTypeDate) fbl::Store32(v, static_cast<uint32_t>(fbl::DateOf(source64)));
            if constexpr (Code == fbl::kTypeTime) fbl::Store32(v, fbl::TimeOf(source64));
            if constexpr (Code == fbl::kTypeDateTime) std::memcpy(v, p, 8);
            break;
        }
        case fbl::kTypeString:
        case fbl::kTypeVarChar: {
            std::unique_ptr<FBL_String> text(source->GetValueAsString(0xFFFFFFFFu));
            SelectDateFormat();
            // A null string is read as an empty text. The format is selected after the source has
            // produced its text, so this field's database decides how it is read.
            fbl::DateTimeFromText(v, Code, text ? text->c_str() : "", GetCurrentDateFormat());
            break;
        }
        default:
            break;
    }
}

template <class Base, uint8_t Code>
void BF_DateTimeField<Base, Code>::CalculateValue(uint32_t record, void* buffer) {
    this->mRecord = record;
    FBL_Expression* item = this->mDescriptor ? this->mDescriptor->mMethod : nullptr;
    // Without a method the field becomes NULL and the buffer is not touched.
    if (!item) {
        this->mIsNull = 1;
        return;
    }
    char text[64] = {};
    item->GetString(record, text, sizeof text);
    // Ends the text even if GetString filled the array to its last byte, so the parser cannot run
    // past it.
    text[sizeof text - 1] = '\0';
    this->mIsNull = item->IsNull() ? 1 : 0;
    // A NULL result leaves the former bytes in the buffer, so the NULL state has to be tested
    // before the value is used.
    if (!this->mIsNull) fbl::DateTimeFromText(buffer, Code, text, GetCurrentDateFormat());
}

template <class Base, uint8_t Code>
uint32_t BF_DateTimeField<Base, Code>::GetMaxTextLength() const {
    if constexpr (Code == fbl::kTypeDate) return fbl::kDateTextLength;
    if constexpr (Code == fbl::kTypeTime) return fbl::kTimeTextLength;
    return fbl::kDateTimeTextLength;
}

// The template's member bodies are defined above, so another pair of base class and type code
// needs its own line here. The base fixes the value's width and sign, which have to match what the
// conversions store for the code.
template class BF_DateTimeField<BF_LONG, fbl::kTypeDate>;
template class BF_DateTimeField<BF_ULONG, fbl::kTypeTime>;
template class BF_DateTimeField<BF_LLong, fbl::kTypeDateTime>;
