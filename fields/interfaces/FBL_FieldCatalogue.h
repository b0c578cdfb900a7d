// FBL_FieldCatalogue: the system catalogue ("sysItem") as the field layer
// sees it.
//
// The catalogue's rows are (item, property id, Value, TextValue); an item is
// the record id of a row of some kind (-3 a field, -4 a link) under a parent
// item. Fields store their settings as properties of their own item, flush
// the catalogue after a change and delete their item when the field is
// deleted. The object layer's catalogue (OBL_SysItem,
// database/OBL_SysItem.h), a base object of its own, implements this
// interface; the database hands it out through
// FBL_DataBaseServices::GetCatalogue.
//
// Ownership: the database owns its catalogue. Threads: the host's thread.
#ifndef OSTROVANE_FIELDS_FBL_FIELDCATALOGUE_H
#define OSTROVANE_FIELDS_FBL_FIELDCATALOGUE_H

#include <cstdint>

#include "core/FBL_String.h"

namespace fbl {
// Kinds of catalogue items.
enum CatalogueKind : int32_t { kCatalogueField = -3, kCatalogueLink = -4 };
} // namespace fbl

class FBL_FieldCatalogue {
public:
    FBL_FieldCatalogue() = default;
    FBL_FieldCatalogue(const FBL_FieldCatalogue&) = delete;
    FBL_FieldCatalogue& operator=(const FBL_FieldCatalogue&) = delete;
    virtual ~FBL_FieldCatalogue() = default;

    // Adds a row of the kind under the parent item; returns its record id.
    virtual uint32_t AddItem(uint32_t parent, int32_t kind) = 0;
    // Stores the text as the Value of the row (item, property), updating it
    // when it exists and adding it otherwise; returns the row's record id.
    // Item 0 is refused (307): callers without an item store nothing.
    virtual uint32_t SetValue(uint32_t item, int32_t property, const char* text) = 0;
    // SetValue with the number as decimal text.
    uint32_t SetNumValue(uint32_t item, int32_t property, uint32_t number) {
        FBL_String text;
        text.SetULong(number);
        return SetValue(item, property, text.c_str());
    }
    // The same for the long TextValue column; none clears it.
    virtual uint32_t SetTextValue(uint32_t item, int32_t property, const char* text) = 0;
    // The record id of the row (item, property), 0 when there is none.
    virtual uint32_t FindItem(uint32_t item, int32_t property) = 0;
    // The Value text of a row; empty for row 0.
    virtual FBL_String GetValue(uint32_t row) = 0;
    // The Value (TextValue) of the row (item, property), empty when there is
    // no such row.
    virtual FBL_String GetItemValue(uint32_t item, int32_t property) = 0;
    virtual FBL_String GetItemTextValue(uint32_t item, int32_t property) = 0;
    // Writes the catalogue's rows back (the catalogue's own flush as a base
    // object); nothing when the database is read-only.
    virtual void Flush() = 0;
    // Deletes the row of the item (a field's own item when the field's
    // properties go).
    virtual void DeleteRecordByID(uint32_t item) = 0;
};

#endif
