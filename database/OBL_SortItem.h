// OBL_SortItem, OBL_SortOrder: the keys a record set is sorted by (ORDER BY
// items of a query, the API's sort lists).
//
// An item names the key field, the direction and where the field stands in
// a query's result: its column in the select list (1-based, 0 when the key
// is not selected) and the position of its table among the result tables
// (0-based; 0 in the parser's items, the cursor table fills it). A sort
// order is the list of items in key order; it owns them.
//
// Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_SORTITEM_H
#define OSTROVANE_DATABASE_OBL_SORTITEM_H

#include <cstdint>

#include "core/FBL_Array.h"

class FBL_BaseField;

struct OBL_SortItem {
    OBL_SortItem(uint16_t column, bool ascending, FBL_BaseField* field, uint32_t tableColumn = 0)
        : mColumn(column), mAscending(ascending ? 1 : 0), mField(field), mTableColumn(tableColumn) {}

    uint16_t mColumn;
    // 0 for DESC, else 1.
    uint8_t mAscending;
    // None for a key given as a column number only.
    FBL_BaseField* mField;
    uint32_t mTableColumn;
};

class OBL_SortOrder : public FBL_Array<OBL_SortItem*> {
public:
    OBL_SortOrder() : FBL_Array<OBL_SortItem*>(0, true) {}
    ~OBL_SortOrder() override = default;
};

#endif
