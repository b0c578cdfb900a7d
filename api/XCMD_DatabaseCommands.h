// Handlers of the engine start-up and shutdown and of the DATABASE_ commands
// that create, open, close and flush databases, set their keys, versions and
// date formats, and manage their base objects.
//
// Every database argument goes through ResolveDatabaseRef: a name of an open
// database, or a reference the registry knows as a live database (checked at
// every debug level). A handler whose argument does not resolve calls
// nothing.
#ifndef OSTROVANE_API_XCMD_DATABASECOMMANDS_H
#define OSTROVANE_API_XCMD_DATABASECOMMANDS_H

#include <cstdint>

#include "core/FBL_Encryption.h"

class ODK_DataBase;
class ODK_BaseObject;

namespace xcmd {

// The main cache size INIT asks for without an argument, and its floor.
constexpr uint32_t kDefaultMainCacheSize = 3145728;
constexpr uint32_t kMinMainCacheSize = 102400;

// Argument 1 as a database: a text not starting with a digit is the name of
// an open database (510 when none has it); otherwise a reference, which must
// be a live database (390). Null with LastError set when it does not resolve.
ODK_DataBase* ResolveDatabaseRef();

// A designator as a 1-based position: true and the position when the text is
// all decimal digits and its value is 1 to max; true and 0 when it is all
// digits but 0 or above max (a position that finds nothing, never wrapped);
// false when the text is a name (empty, or any non-digit in it).
bool DesignatorPosition(const char* text, uint32_t max, uint32_t* position);

// The base object of the database that argument k designates, or null.
ODK_BaseObject* FindBaseObjectByDesignator(ODK_DataBase* db, const char* text);

// Argument helpers the database, base-object and field commands share.
// The reference the host is given for an API object.
uint32_t RefOf(const void* object);
// A name argument: a missing one is refused (310), never passed on as none.
const char* NameArgument(uint16_t k);
// A key object of the text; none for a missing text (an empty text is a key
// of length 0).
FBL_EncryptionKeyPtr KeyArgument(uint16_t k);

void Ostrovane_Init();
void Ostrovane_ShutDown();
void Database_New();
void Database_Create();
void Database_Open();
void Database_Close();
void Database_Flush();
void Database_SetSchemaVersion();
void Database_GetSchemaVersion();
void Database_ChangeStructureEncryption();
void Database_SetStructureEncryption();
void Database_ChangeEncryption();
void Database_SetEncryption();
void Database_SetDateFormat();
void Database_GetDateFormat();
void Database_GetDateSep();
void Database_GetTimeSep();
void Database_MakeNewBaseObject();
void DataBase_RemoveBaseObject();
void Database_GetBaseObjectRef();
void Database_GetBaseObjectCount();
void Database_GetBaseObjectName();
// The SQL command executor's command: the number of records affected.
void Database_SqlExecute();

} // namespace xcmd

#endif
