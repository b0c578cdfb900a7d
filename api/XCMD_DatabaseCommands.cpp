/*
 * Turns the engine start-up, shutdown and DATABASE_ commands into calls on ODK_DataBase, reading
 * arguments from the current command and appending answers to the result text. Ostrovane_Init has
 * to run before a database can be made or opened, because those handlers first check for the
 * open-database list and the main cache. Later commands find their database through
 * ResolveDatabaseRef, which searches that list by name or the registry by number. An argument that
 * does not resolve leaves its code in LastError and the handler returns without touching a
 * database; other failures are thrown to the command runner.
 */
#include "api/XCMD_DatabaseCommands.h"

#include <memory>

#include "api/API_Registry.h"
#include "api/ODK_Api.h"
#include "api/ODK_BaseObject.h"
#include "api/ODK_DataBase.h"
#include "api/XCMD_BlobCommands.h"
#include "api/XCMD_Command.h"
#include "core/FBL_Cache.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_Exception.h"
#include "core/FBL_String.h"

namespace xcmd {

// Database_New, Database_Create and Database_Open ask for the number of an object they have just
// made, so it must already be registered when this is called.
uint32_t RefOf(const void* object) { return API_Registry::Instance().NumberOf(object); }

const char* NameArgument(uint16_t k) {
    const char* text = TextArgument(k);
    if (!text) throw xFBL_Exception(fbl::kWrongParameterType);
    return text;
}

FBL_EncryptionKeyPtr KeyArgument(uint16_t k) {
    const char* text = TextArgument(k);
    return text ? FBL_EncryptionKeyPtr(new FBL_EncryptionKey(text)) : FBL_EncryptionKeyPtr();
}

namespace {

// The list counts from 1 and does not exist before the engine is started. Names are compared
// without regard to case, and the first match is returned.
ODK_DataBase* FindOpenDatabaseByName(const char* name) {
    if (!OpenDataBaseList) return nullptr;
    for (uint32_t i = 1; i <= OpenDataBaseList->GetCount(); ++i) {
        ODK_DataBase* db = OpenDataBaseList->Get(i);
        if (db && CompareNoCase(name, db->GetName()) == 0) return db;
    }
    return nullptr;
}

} // namespace

ODK_DataBase* ResolveDatabaseRef() {
    if (ModeWord() < 2) {
        // Raw mode's slot is the number itself, never a text to read.
        const char* text = TextArgument(1);
        if (!text || !*text) {
            LastError = fbl::kWrongDatabaseName;
            return nullptr;
        }
        // The first character alone decides. A text such as "2024sales" is taken as a reference,
        // so a database whose name begins with a digit can be reached only by its number.
        if (!(*text >= '0' && *text <= '9')) {
            ODK_DataBase* db = FindOpenDatabaseByName(text);
            if (!db) LastError = fbl::kWrongDatabaseName;
            return db;
        }
    }
    // A number goes through the registry at every level: a stale or invented
    // one is refused, never used.
    return static_cast<ODK_DataBase*>(ObjectArgument(1, ApiKind::kDatabase));
}

bool DesignatorPosition(const char* text, uint32_t max, uint32_t* position) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Adding stops once the value exceeds 32 bits, but the loop goes on so that a later
        // non-digit still makes the text a name. "4294967297" ends above any max and gives
        // position 0, where 32-bit arithmetic would have wrapped to 1.
        if (value <= 0xFFFFFFFFull) value = value * 10 + uint64_t(*p - '0');
    }
    *position = value >= 1 && value <= max ? uint32_t(value) : 0;
    return true;
}

// An all-digit text is never tried as a name, even when its position finds nothing: with 3 base
// objects "7" gives null, while "7a" is searched by name.
ODK_BaseObject* FindBaseObjectByDesignator(ODK_DataBase* db, const char* text) {
    uint32_t position = 0;
    if (DesignatorPosition(text, db->GetBaseObjectWrapperCount(), &position))
        return position ? db->GetBaseObjectWrapper(position) : nullptr;
    return text ? db->FindBaseObject(text) : nullptr;
}

void Ostrovane_Init() {
    uint32_t size = kDefaultMainCacheSize;
    if (HasArgument(1)) size = uint32_t(NumericArgument(1));
    // An argument of 50000 is raised to 102400. A negative one became a very large unsigned number
    // in the cast above, so it passes this floor and is left to the cap.
    if (size < kMinMainCacheSize) size = kMinMainCacheSize;
    // The platform cap, and keeping the first size on a second INIT, are the
    // cache start-up's own.
    CreateEngineCaches(size);
    // Runs after the caches exist; RequireEngine accepts the engine only when both the main cache
    // and the open-database list are there.
    InitApi();
}

void Ostrovane_ShutDown() {
    // Memory buffers and pictures scripts did not free.
    FreeScriptBuffers();
    // Without a main cache there is no engine to stop, so SHUTDOWN before INIT only frees the
    // script buffers.
    if (GetMainEngineCache()) ShutdownApi();
}

namespace {

// Commands that make or open a database need the engine started.
void RequireEngine() {
    if (!OpenDataBaseList || !GetMainEngineCache()) throw xFBL_Exception(fbl::kCacheNotExists);
}

} // namespace

// The new object has no owner here: the script holds it by number until DATABASE_CLOSE deletes it.
void Database_New() {
    RequireEngine();
    auto* db = new ODK_DataBase();
    AppendResultLong(int32_t(RefOf(db)));
}

void Database_Create() {
    RequireEngine();
    uint32_t mode = 4;
    if (HasArgument(2)) {
        int32_t given = NumericArgument(2);
        // Clamps to 1 through 4: -3 gives 1, 2 stays 2 and 9 gives 4.
        mode = given <= 0 ? 1 : given > 4 ? 4 : uint32_t(given);
    }
    uint32_t segment = 32768;
    if (HasArgument(3)) {
        int32_t given = NumericArgument(3);
        // Compared while still signed, so a negative size becomes 2048 too instead of a huge
        // unsigned one.
        segment = given < 2048 ? 2048 : uint32_t(given);
    }
    const char* path = TextArgument(1);
    if (!path || !*path) throw xFBL_Exception(fbl::kWrongParameterType);
    // The pointer owns the object until Create succeeds; if Create throws, the object is deleted
    // and no reference reaches the script.
    std::unique_ptr<ODK_DataBase> db(new ODK_DataBase());
    db->Create(path, segment, uint8_t(mode), 0);
    AppendResultLong(int32_t(RefOf(db.release())));
}

void Database_Open() {
    RequireEngine();
    const char* path = TextArgument(1);
    if (!path || !*path) throw xFBL_Exception(fbl::kWrongParameterType);
    ODK_DataBase* given = nullptr;
    if (HasArgument(2)) {
        given = static_cast<ODK_DataBase*>(ObjectArgument(2, ApiKind::kDatabase));
        if (!given) return;
    }
    // Only an object made here is owned. When Open throws, a new one is deleted, while one the
    // script passed in stays alive under its old number.
    std::unique_ptr<ODK_DataBase> made(given ? nullptr : new ODK_DataBase());
    ODK_DataBase* db = given ? given : made.get();
    // No password: a protected database is refused by the open itself.
    db->Open(path, nullptr);
    made.release();
    AppendResultLong(int32_t(RefOf(db)));
}

void Database_Close() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    db->Close();
    delete db;
}

void Database_Flush() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->Flush();
}

void Database_SetSchemaVersion() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->SetSchemaVersion(uint16_t(NumericArgument(2)));
}

void Database_GetSchemaVersion() {
    ODK_DataBase* db = ResolveDatabaseRef();
    // An unresolved database still appends 0, so the script gets a number as well as the error.
    if (!db) {
        AppendResultLong(0);
        return;
    }
    AppendResultLong(int32_t(db->GetSchemaVersion()));
}

void Database_ChangeStructureEncryption() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->ChangeStructureEncryption(KeyArgument(2), KeyArgument(3));
}

void Database_SetStructureEncryption() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->SetStructureEncryption(KeyArgument(2));
}

void Database_ChangeEncryption() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->ChangeEncryption(KeyArgument(2), KeyArgument(3));
}

void Database_SetEncryption() {
    if (ODK_DataBase* db = ResolveDatabaseRef()) db->SetEncryption(KeyArgument(2));
}

void Database_SetDateFormat() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    db->SetDateFormat(uint8_t(NumericArgument(2)));
    const char* date = TextArgument(3);
    const char* time = TextArgument(4);
    // Only the first character counts; a missing or null text keeps the present separator.
    if (HasArgument(3) && date) db->SetDateSep(date[0]);
    if (HasArgument(4) && time) db->SetTimeSep(time[0]);
}

void Database_GetDateFormat() {
    ODK_DataBase* db = ResolveDatabaseRef();
    AppendResultLong(db ? int32_t(db->GetDateFormat()) : 0);
}

namespace {

// Shared by both separator getters. The length is given as 1 because c is a single character
// without a terminator; an unresolved database appends the character of code 0.
void AppendSeparator(char (ODK_DataBase::*get)() const) {
    ODK_DataBase* db = ResolveDatabaseRef();
    char c = db ? (db->*get)() : 0;
    AppendResultText(&c, 1);
}

} // namespace

void Database_GetDateSep() { AppendSeparator(&ODK_DataBase::GetDateSep); }
void Database_GetTimeSep() { AppendSeparator(&ODK_DataBase::GetTimeSep); }

void Database_MakeNewBaseObject() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    ODK_BaseObject* object = db->MakeNewBaseObject(NameArgument(2));
    // No base object made is a failure, never an empty success.
    if (!object) throw xFBL_Exception(fbl::kBaseObjectError);
    AppendResultLong(int32_t(RefOf(object)));
}

void DataBase_RemoveBaseObject() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    ODK_BaseObject* object = FindBaseObjectByDesignator(db, TextArgument(2));
    // A name or position that finds nothing is reported, not passed over.
    if (!object) throw xFBL_Exception(fbl::kExpectedBONotFound);
    db->RemoveBaseObject(object);
}

void Database_GetBaseObjectRef() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    ODK_BaseObject* object = FindBaseObjectByDesignator(db, TextArgument(2));
    if (!object) throw xFBL_Exception(fbl::kExpectedBONotFound);
    AppendResultLong(int32_t(RefOf(object)));
}

void Database_GetBaseObjectCount() {
    ODK_DataBase* db = ResolveDatabaseRef();
    AppendResultULong(db ? db->GetBaseObjectCount() : 0);
}

void Database_GetBaseObjectName() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) return;
    int32_t position = NumericArgument(2);
    // The sign is tested before the cast, so -1 is refused rather than looked up as 4294967295.
    // Names are not accepted here, only positions.
    ODK_BaseObject* object = position >= 1 ? db->GetBaseObjectWrapper(uint32_t(position)) : nullptr;
    if (!object) throw xFBL_Exception(fbl::kBaseObjectNotFound);
    AppendResultText(object->GetName(), 0);
}

// The SQL command executor's command.
void Database_SqlExecute() {
    ODK_DataBase* db = ResolveDatabaseRef();
    if (!db) {
        AppendResultULong(0);
        return;
    }
    uint32_t rows = 0;
    db->SqlExecute(NameArgument(2), &rows, nullptr);
    // Reached only when SqlExecute returns; if it throws, no count is appended.
    AppendResultULong(rows);
}

} // namespace xcmd
