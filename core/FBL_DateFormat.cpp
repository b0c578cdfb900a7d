/*
 * Two process-wide pointers hold the date settings: the default record, allocated and deleted
 * here, and the current one, which may point at the default or at a caller's record. Initialising
 * builds a new default and points both at it, even when a caller's record was current. Completing
 * a year touches neither pointer and works from the record it is given.
 */
#include "core/FBL_DateFormat.h"

#include <algorithm>
#include <cstdint>

#include "core/platform/FBL_Platform.h"

namespace {

DateFormatRecord* gDefaultFormat = nullptr;
DateFormatRecord* gCurrentFormat = nullptr;

} // namespace

void InitDateFormat() {
    auto* record = new DateFormatRecord{kDateOrderMDY, '/', ':', 1900, 2000, 20};
    FBL_SystemDateSettings system{};
    if (FBL_GetSystemDateSettings(&system)) {
        record->mOrder = system.dateOrder;
        if (system.dateSeparator) record->mDateSeparator = system.dateSeparator;
        if (system.timeSeparator) record->mTimeSeparator = system.timeSeparator;
    }
    // The old default goes only after its replacement is complete, so a failed allocation leaves
    // both pointers as they were.
    FreeDateFormat();
    gDefaultFormat = record;
    gCurrentFormat = record;
}

void FreeDateFormat() {
    // Compared before the delete: a caller's record stays current, while a pointer to the default
    // must not outlive it.
    if (gCurrentFormat == gDefaultFormat) gCurrentFormat = nullptr;
    delete gDefaultFormat;
    gDefaultFormat = nullptr;
}

DateFormatRecord* GetDefaultDateFormat() { return gDefaultFormat; }
DateFormatRecord* GetCurrentDateFormat() { return gCurrentFormat; }
void SetCurrentDateFormat(DateFormatRecord* record) { gCurrentFormat = record; }

int32_t CompleteYear(int32_t year, const DateFormatRecord& format) {
    if (format.mPivot == 0 || year < 0 || year > 99) return year;
    // A stored format may hold any century: the sum saturates rather than
    // overflow.
    const int64_t sum = int64_t{year} + (year <= format.mPivot ? format.mSecondCentury : format.mFirstCentury);
    // With pivot 20 and centuries 1900 and 2000, 20 gives 2020 and 21 gives 1921.
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}
