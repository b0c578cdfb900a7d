// The Mac build's date settings, from the International Utilities' 'itl0'
// resource.
#include "core/platform/FBL_Platform.h"

#include "standins/mac/MacDateSettings.h"

bool FBL_GetSystemDateSettings(FBL_SystemDateSettings* out) {
    MacIntl0 system{};
    if (!MacGetIntl0(&system)) return false;
    out->dateOrder = system.dateOrder;
    out->dateSeparator = system.dateSeparator;
    out->timeSeparator = system.timeSeparator;
    return true;
}
