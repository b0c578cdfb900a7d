// The Windows build's date settings, from the system default locale.
#include <windows.h>

#include "platform-windows/FBL_SystemWin.h"

namespace {

// One character of a locale value: the buffer holds it and its terminator,
// so a longer value fails rather than being cut.
char LocaleCharacter(LCID locale, LCTYPE type, bool* answered) {
    char value[2] = {0, 0};
    if (GetLocaleInfoA(locale, type, value, sizeof value) == 0) return 0;
    *answered = true;
    return value[0];
}

} // namespace

bool FBL_DateSettingsOfLocale(uint32_t locale, FBL_SystemDateSettings* out) {
    bool answered = false;
    out->dateOrder = 0;
    out->dateSeparator = LocaleCharacter(locale, LOCALE_SDATE, &answered);
    out->timeSeparator = LocaleCharacter(locale, LOCALE_STIME, &answered);
    char order = LocaleCharacter(locale, LOCALE_IDATE, &answered);
    // "0" month-day-year, "1" day-month-year, "2" year-month-day.
    if (order >= '0' && order <= '2') out->dateOrder = static_cast<uint8_t>(order - '0');
    return answered;
}

bool FBL_GetSystemDateSettings(FBL_SystemDateSettings* out) {
    FBL_SystemDateSettings settings{};
    if (!FBL_DateSettingsOfLocale(LOCALE_SYSTEM_DEFAULT, &settings)) return false;
    *out = settings;
    return true;
}
