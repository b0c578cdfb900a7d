/*
 * Keeps one process-wide settings record that callers read as a copy, with a separate flag for
 * whether the system has settings at all.
 */
#include "standins/mac/MacDateSettings.h"

namespace {

struct SystemSettings {
    bool present = true;
    MacIntl0 record{0, '/', ':'};
};

SystemSettings& Settings() {
    static SystemSettings settings;
    return settings;
}

} // namespace

bool MacGetIntl0(MacIntl0* out) {
    if (!out || !Settings().present) return false;
    *out = Settings().record;
    return true;
}

void MacSetIntl0(const MacIntl0* record) {
    Settings().present = record != nullptr;
    if (record) Settings().record = *record;
}
