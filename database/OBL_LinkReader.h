// The two readers that make links from stored schema: the catalogue's link
// items (the schema load, after every base object with its fields) and the
// old structure stream (formats before 391).
//
// Both make only the kinds that are stored: type 0, the link of an
// object-pointer field, which already exists once its owner's fields are
// loaded (found in the owner's link list by exact name) and is only given
// its settings; type 1, a new binary relation, registered in the database.
// The link keeps its item (catalogue), reads its properties and prepares its
// storage (InitLink).
//
// Failures: 308 for a type-0 link whose owner or field does not exist and
// for a branch object named that does not exist; 321 for a stream entry of
// another type or one cut short. A relation whose reading fails is deleted
// again before the error goes on.
#ifndef OSTROVANE_DATABASE_OBL_LINKREADER_H
#define OSTROVANE_DATABASE_OBL_LINKREADER_H

#include <cstdint>

class FBL_FileStream;
class OBL_DataBase;
class OBL_Link;
class OBL_SysItem;

// The link of the catalogue item (kind -4); none for a link type that is
// not stored (key relations).
OBL_Link* OBL_LoadLink(OBL_DataBase* db, OBL_SysItem* catalogue, uint32_t item);
// The link of the next entry of the stream.
OBL_Link* OBL_ReadLink(OBL_DataBase* db, FBL_FileStream* stream);

#endif
