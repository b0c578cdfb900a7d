// FBL_DataBaseServices: the database as the field layer sees it.
//
// Beyond what the storage kernel asks of its owner (FBL_DataFileOwner: the
// description, data and temporary files, the read-only state and the flush)
// fields need the BLOB file, whether the database is open, its catalogue and
// its date-format record. The database class of the tables layer
// (FBL_DataBase) implements this interface; fields/ never depends on that
// layer.
//
// Ownership: the database owns its files, its catalogue and its date-format
// record; fields keep plain pointers. Threads: the host's thread only.
#ifndef OSTROVANE_FIELDS_FBL_DATABASESERVICES_H
#define OSTROVANE_FIELDS_FBL_DATABASESERVICES_H

#include "core/FBL_DataFileOwner.h"

class FBL_FieldCatalogue;
struct DateFormatRecord;

class FBL_DataBaseServices : public FBL_DataFileOwner {
public:
    // The description file exists and is open.
    virtual bool IsOpen() const = 0;
    // The file of BLOB values, created or opened on its first use (the data
    // file when the storage mode keeps no separate one). Failures raise.
    virtual FBL_DataFile* GetBLOBFile() = 0;
    // The system catalogue table; none for a kernel database.
    virtual FBL_FieldCatalogue* GetCatalogue() = 0;
    // The database's own date-format record (never none).
    virtual DateFormatRecord* GetDateFormat() = 0;
};

#endif
