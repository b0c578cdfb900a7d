/*
 * Writes a database to a dump file and builds a new database from one, taking paths and the kind
 * from the command's arguments and raising 310 through PathArgument when a path is null or empty.
 */
#include "api/XCMD_DumpCommands.h"

#include <memory>

#include "api/ODK_Api.h"
#include "api/ODK_DataBase.h"
#include "api/XCMD_Command.h"
#include "api/XCMD_DatabaseCommands.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Exception.h"

namespace xcmd {

namespace {

const char* PathArgument(uint16_t k) {
    const char* path = TextArgument(k);
    if (!path || !*path) throw xFBL_Exception(fbl::kWrongParameterType);
    return path;
}

} // namespace

void Database_Dump() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    const char* path = PathArgument(2);
    db->Dump(path, NumericArgument(3));
}

void Database_LoadDump() {
    if (!OpenDataBaseList || !GetMainEngineCache()) throw xFBL_Exception(fbl::kCacheNotExists);
    const char* dump = PathArgument(1);
    const char* database = PathArgument(2);
    const int32_t kind = NumericArgument(3);
    // The unique_ptr deletes the new object if LoadDump throws; it is released, and its reference
    // appended, only after the load has succeeded.
    std::unique_ptr<ODK_DataBase> db(new ODK_DataBase());
    db->LoadDump(dump, database, kind);
    AppendResultLong(int32_t(RefOf(db.release())));
}

} // namespace xcmd
