// OBL_SysItem: the system catalogue ("sysItem") of the object layer.
//
// The catalogue is a base object whose rows are (item, property id, Value,
// TextValue). The field layer sees it through FBL_FieldCatalogue
// (fields/interfaces/FBL_FieldCatalogue.h: the rows fields store their settings in);
// this class is both the base object and that interface, and the object
// layer implements it.
//
// Ownership: the database owns its catalogue. Threads: the host's thread.
#ifndef OSTROVANE_DATABASE_OBL_SYSITEM_H
#define OSTROVANE_DATABASE_OBL_SYSITEM_H

#include <cstdint>

#include "database/OBL_BaseObject.h"
#include "fields/interfaces/FBL_FieldCatalogue.h"

class OBL_SysItem : public OBL_BaseObject, public FBL_FieldCatalogue {
public:
    // One flush and one record deletion serve both views: the catalogue's
    // rows are its base object's records.
    void Flush() override = 0;
    void DeleteRecordByID(uint32_t record) override = 0;
};

#endif
