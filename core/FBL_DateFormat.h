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

// Reads a text the way a scanf format of numbers and single characters
// does: white space before a number is skipped, a number takes an optional
// sign and at least one digit, a character conversion takes the next byte
// whatever it is. The first conversion that fails ends the reading, and the
// numbers not read keep their value. The date and time fields and the date
// functions of formulas read their texts through it.
class FBL_DateScanner {
public:
    explicit FBL_DateScanner(const char* text) : mText(text) {}

    // "%hu": the number cut to 16 bits (a minus negates it modulo 2^16).
    FBL_DateScanner& UShort(uint32_t& out) {
        uint64_t magnitude = 0;
        bool negative = false;
        if (Number(magnitude, negative))
            out = static_cast<uint16_t>(negative ? 0 - magnitude : magnitude);
        return *this;
    }
    // The hours of a time: all 20 bits a time stores read back (a minus
    // wraps, a number past 32 bits saturates; the packing cuts to 20 bits).
    FBL_DateScanner& Hours(uint32_t& out) {
        uint64_t magnitude = 0;
        bool negative = false;
        if (Number(magnitude, negative)) {
            const uint32_t n = magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude);
            out = negative ? 0u - n : n;
        }
        return *this;
    }
    // "%ld" and "%lu" of a 32-bit long: saturated to the signed 32-bit range.
    FBL_DateScanner& Long(int32_t& out) {
        uint64_t magnitude = 0;
        bool negative = false;
        if (Number(magnitude, negative)) {
            if (negative) {
                out = magnitude >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(magnitude);
            } else {
                out = magnitude > uint64_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(magnitude);
            }
        }
        return *this;
    }
    // Where the reading stopped.
    const char* Position() const { return mText; }
    // How many numbers were read.
    uint32_t Numbers() const { return mNumbers; }
    // "%c".
    FBL_DateScanner& Char() {
        if (mGood && *mText) {
            ++mText;
        } else {
            mGood = false;
        }
        return *this;
    }

private:
    bool Number(uint64_t& magnitude, bool& negative) {
        if (!mGood) return false;
        const char* p = mText;
        while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
        if (*p == '-' || *p == '+') negative = *p++ == '-';
        if (*p < '0' || *p > '9') {
            mGood = false;
            return false;
        }
        // Saturating: every value above the 32-bit range reads alike.
        while (*p >= '0' && *p <= '9') {
            if (magnitude < (uint64_t{1} << 40)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
            ++p;
        }
        mText = p;
        ++mNumbers;
        return true;
    }

    const char* mText;
    bool mGood = true;
    uint32_t mNumbers = 0;
};

#endif
