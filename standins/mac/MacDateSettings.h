// Stand-in for the date part of the Mac International Utilities' 'itl0'
// resource: the system's date order and its date and time separators.
//
// What the engine relies on:
// - MacGetIntl0(out) fills out with the system's current settings and
//   returns true; it returns false (out unchanged) when the system gives
//   none. A null out returns false.
// - The date order takes the 'itl0' values 0 month-day-year, 1 day-month-
//   year, 2 year-month-day (the system may also report 3 to 5, the orders
//   month-year-day, day-year-month and year-day-month).
// - The settings start as order 0, date separator "/", time separator ":".
// - MacSetIntl0(record) changes the system's settings, as a user does in the
//   Date & Time control panel; a null record leaves the system with none.
//   Settings already read are not affected.
//
// Threads: call from one thread at a time.
#ifndef OSTROVANE_STANDINS_MAC_DATE_SETTINGS_H
#define OSTROVANE_STANDINS_MAC_DATE_SETTINGS_H

#include <cstdint>

struct MacIntl0 {
    uint8_t dateOrder;
    char dateSeparator;
    char timeSeparator;
};

bool MacGetIntl0(MacIntl0* out);
void MacSetIntl0(const MacIntl0* record);

#endif
