// Stand-in for the Mac Resource Manager: resource files holding string lists.
//
// A resource file here is a named set of string lists installed by the code
// that ships it (the engine installs its bundle's lists at start). What the
// engine relies on:
// - MacOpenResFile(name) opens an installed resource file and returns a
//   reference number > 0; an unknown name returns -1 and MacResError()
//   gives -43 (file not found).
// - MacCloseResFile(ref) closes it; closing an unknown reference does nothing.
// - MacGetIndString(out, listId, index) copies item index (1-based) of string
//   list listId from the open resource files, most recently opened first, as
//   a length-prefixed string of at most 255 bytes; out[0] is 0 when no open
//   file has the list or the item.
#ifndef OSTROVANE_STANDINS_MAC_RESOURCES_H
#define OSTROVANE_STANDINS_MAC_RESOURCES_H

#include <cstdint>

// One string list: item i (1-based) is item(i), or null when absent.
struct MacStringList {
    int16_t id;
    const char* (*item)(uint16_t index);
};

// Installs (or replaces) a resource file of that name holding the lists.
void MacInstallResourceFile(const char* name, const MacStringList* lists, uint16_t count);

int16_t MacOpenResFile(const char* name);
void MacCloseResFile(int16_t refNum);
int16_t MacResError();
void MacGetIndString(unsigned char* out, int16_t listId, int16_t index);

#endif
