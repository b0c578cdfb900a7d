// Handlers of DATABASE_DUMP and DATABASE_LOADDUMP: a database written out as
// SQL or XML text, and an XML dump read into a new database.
//
// DATABASE_DUMP: argument 1 the database, 2 the path of the dump file, 3 the
// kind (1 SQL, 2 XML); no result. DATABASE_LOADDUMP: argument 1 the path of
// the dump file, 2 the path of the database to make, 3 the kind (2, XML);
// the new database's reference. The kind is taken as the number given: any
// kind but those the engine writes or reads is an error, never a dump of
// another kind or an empty database reported as loaded. A missing path is
// 310. A load that fails leaves no database object behind (and no files
// that the load made open).
#ifndef OSTROVANE_API_XCMD_DUMPCOMMANDS_H
#define OSTROVANE_API_XCMD_DUMPCOMMANDS_H

namespace xcmd {

void Database_Dump();
void Database_LoadDump();

} // namespace xcmd

#endif
