// OBL_DataBase: the database as the object layer and the API see it.
//
// It extends the kernel database (FBL_DataBase) with the registry of the
// schema objects that live in memory while the database is open: the base
// objects (the two catalogue tables "sysItemDescription" and "sysItem" first,
// then the user base objects), the temporary base objects of cursors (ids
// -1, -2, ...), the links and the open cursors. It makes the system tables,
// loads the schema from the catalogue at open and stores it back, hands out
// base-object ids, makes new base objects, checks and changes the data key,
// and runs the whole-database maintenance (rebuild, defragment, diagnose).
//
// Properties of the database's own catalogue item (kind "Database", parent
// 0), numbers as signed decimal text: "DateFormat" (-100), "DateSep" (-101)
// and "TimeSep" (-102) one character each, "Encrypted" (-106, 0 or 1),
// "EncryptedExample" (-112, the data key's check text, while encrypted),
// "StructureEncrypted" (-107), "TimeOut" (-108), "BaseObjectLastID" (-110),
// "FieldLastID" (-111).
//
// Rules for the code that uses it:
// - Base objects register themselves from their constructor
//   (RegisterBaseObject: by the sign of their id, in the base-object or the
//   temporary array) and leave from their destructor (UnregisterBaseObject);
//   the arrays do not own them. Links and cursors do the same with their
//   own pair. Close (through Reset) deletes every registered base object,
//   the user ones first (last made first), then "sysItem", then
//   "sysItemDescription"; a caller that deletes one itself must do so
//   before the database closes.
// - Base-object ids are never reused: NextBaseObjectID stores the raised
//   counter ("BaseObjectLastID") and flushes the catalogue before it hands
//   the id out, so a process that dies after the id left the database has
//   the id on disk; a failure of the store or the flush raises and the id
//   is not handed out (the next call takes a higher one). The load takes
//   the largest of the stored counter and every base object's id.
// - On a read-only database nothing is stored: the property stores and
//   ComputeLastBaseObjectID keep their values in memory only;
//   MakeNewBaseObject and NextBaseObjectID raise kFBL_NoWritePermission.
// - A data key (Encrypt) is set before Open or Create and stays until
//   Close. At the schema load a key given for a database that is not
//   encrypted, or whose check text differs from "EncryptedExample", is
//   refused (326); so is an encrypted database opened without a key, and
//   one whose "Encrypted" is 1 without an "EncryptedExample" (a damaged
//   catalogue).
//
// While a database is made, opened or its schema loaded it is recorded
// process-wide as the database being loaded (GetLoadingDataBase): links
// made then register there.
//
// Ownership: owns its catalogue tables and (from Close on) every base object
// still registered; the arrays themselves are not owning. Threads: the
// host's thread; NextBaseObjectID may be called from any thread (one
// critical section per database).
#ifndef OSTROVANE_DATABASE_OBL_DATABASE_H
#define OSTROVANE_DATABASE_OBL_DATABASE_H

#include <cstdint>
#include <vector>

#include "core/FBL_Array.h"
#include "core/FBL_String.h"
#include "core/FBL_Locks.h"
#include "database/FBL_DataBase.h"

class OBL_BaseObject;
class OBL_Cursor;
class OBL_Link;
class OBL_SysItem;
class OBL_SysItemDescription;

namespace fbl {

// The rest of the database's own properties (the kernel's are in
// database/FBL_DataBase.h).
constexpr int32_t kPropTimeOut = -108;
constexpr int32_t kPropBaseObjectLastID = -110;
constexpr int32_t kPropFieldLastID = -111;
constexpr int32_t kPropEncryptedExample = -112;

// The kinds of catalogue items the database walks.
constexpr int32_t kKindDatabase = -1;
constexpr int32_t kKindBaseObject = -2;
constexpr int32_t kKindLink = -4;

// The dump kinds.
constexpr int32_t kDumpSQL = 1;
constexpr int32_t kDumpXML = 2;

} // namespace fbl

class OBL_DataBase : public FBL_DataBase {
public:
    // Closed, with empty arrays; recorded as the database being loaded.
    OBL_DataBase();
    // Closes (a failure cannot be reported here: close first to see it) and
    // clears the record of the database being loaded when it is this one.
    ~OBL_DataBase() override;

    // ---- overrides of the kernel's operations

    // Closes every registered base object's tables (each one, the first
    // failure raised after all), then the kernel's Close.
    void Close() override;
    // Deletes every registered link, then every registered base object (user
    // ones last made first, then "sysItem", then "sysItemDescription"),
    // empties the arrays, forgets the
    // catalogue, the own item and the counters, then the kernel's Reset.
    void Reset() override;
    // Links' pending writes: every registered link writes what it holds in
    // memory (WritePending), then the kernel's Flush; the first failure is
    // raised after all. Nothing when read-only.
    void Flush() override;
    // The own item (added when missing on a writable database), the date
    // settings, the data key check (see the class comment), the counters,
    // then a base object for every "BaseObject" item under the own item in
    // RecID order (LoadBaseObject), then a link for every "Link" item in
    // RecID order (OBL_LoadLink); the counter is raised to the largest id in
    // use.
    void LoadSchema() override;
    // Adds the own item when there is none, stores the own properties, then
    // every user base object stores itself, then every registered link;
    // then Flush. Nothing when read-only.
    void StoreSchema() override;
    // 327 when not open; 326 when the old key is not the database's (an
    // unencrypted database takes no old key); kFBL_NoWritePermission when
    // read-only. Every user base object under the old key (JoinKeyChange),
    // its item's marks ("Encrypted" -201 and "EncryptedExample" -206) and the
    // database's own "Encrypted" and "EncryptedExample" change with one
    // commit (OBL_KeyChange): a failure or a death part way leaves every
    // object and the database under the old key or every one under the new.
    void ChangeEncryptionKey(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey) override;
    // Makes the two catalogue tables (MakeSysItem) over their storage; with
    // create set the 83 description rows are filled. An open does not
    // repair missing rows (Diagnose reports them; RepairDescriptions is the
    // format upgrades').
    void CreateSystemTables(bool create) override;

    // ---- its own operations, in the order of their slots

    // Every base object, the system ones included, rebuilds its indexes;
    // the catalogue's maps are read again from its rows. The flag is kept
    // for the callers; the base objects take none.
    virtual void RebuildIndexes(bool flag);
    // DefragmentIndexes, then CompactAndTrim.
    virtual void Defragment(bool flag);
    virtual void DefragmentIndexes(bool flag);
    // Every base object appends its diagnosis to the report; true when none
    // found a problem. A catalogue that is damaged (an "Encrypted" without
    // its "EncryptedExample", an item whose description row is missing) is
    // reported as a problem of "sysItem".
    virtual bool Diagnose(FBL_String* report, bool verbose);
    // Dump writes the whole database to the file as kind fbl::kDumpSQL or
    // fbl::kDumpXML (database/OBL_Dump.h, OBL_DumpXML.h); LoadDump reads an
    // XML dump into this database, creating it at the database path when it
    // is not open (database/OBL_DumpParser.h). An unknown kind raises
    // kInternalError with a text; 327 for Dump when not open.
    virtual void Dump(const FBL_FileSpec& location, int32_t kind);
    virtual void LoadDump(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind);

    // ---- the registry

    // The first base object (system ones included, in array order) whose
    // name equals the text without regard to case; none when absent.
    OBL_BaseObject* FindBaseObject(const char* name) const;
    OBL_BaseObject* FindBaseObjectByID(int32_t id) const;
    OBL_BaseObject* FindTempBaseObjectByID(int32_t id) const;
    // The base objects, 1-based, the two system tables first; none outside
    // 1..count.
    uint32_t GetBaseObjectCount() const { return mBaseObjects.GetCount(); }
    OBL_BaseObject* GetBaseObject(uint32_t position) const { return mBaseObjects.Get(position); }
    uint32_t GetSystemBaseObjectCount() const { return mSystemBaseObjects; }
    uint32_t GetTempBaseObjectCount() const { return mTempBaseObjects.GetCount(); }
    OBL_BaseObject* GetTempBaseObject(uint32_t position) const { return mTempBaseObjects.Get(position); }
    // Called by a base object's constructor and destructor (by the sign of
    // its id: negative ids go to the temporary array). Registering twice or
    // unregistering one that is not registered does nothing.
    void RegisterBaseObject(OBL_BaseObject* object);
    void UnregisterBaseObject(OBL_BaseObject* object);
    uint32_t GetLinkCount() const { return static_cast<uint32_t>(mLinks.size()); }
    // 1-based; none outside 1..count.
    OBL_Link* GetLink(uint32_t position) const {
        return position >= 1 && position <= mLinks.size() ? mLinks[position - 1] : nullptr;
    }
    void RegisterLink(OBL_Link* link);
    void UnregisterLink(OBL_Link* link);
    uint32_t GetCursorCount() const { return static_cast<uint32_t>(mCursors.size()); }
    void RegisterCursor(OBL_Cursor* cursor);
    void UnregisterCursor(OBL_Cursor* cursor);

    // ---- ids and new base objects

    // The counter raised by one, stored as "BaseObjectLastID" and the
    // catalogue flushed, under the database's critical section; then the
    // new id. kFBL_NoWritePermission when read-only.
    int32_t NextBaseObjectID();
    // -1, or -2, -3, ...: the first negative number that no temporary base
    // object uses.
    int32_t NextTempBaseObjectID() const;
    // A new base object: the id is NextTempBaseObjectID when temporary is
    // set, else NextBaseObjectID; no name becomes "Object " and the id in
    // decimal. It is constructed (registering itself) and finished (its
    // key, the copies of its parent's tables, its own table). The caller
    // initialises its tables; nothing is stored in the catalogue. 327 when
    // not open; kFBL_NoWritePermission for a new id on a read-only database
    // (temporary objects are made there too).
    OBL_BaseObject* NewBaseObject(const char* name, uint8_t inheritanceType, OBL_BaseObject* parent, bool temporary);
    // A new user base object without parent, stored in the catalogue and
    // with its tables initialised. kFBL_NoWritePermission when read-only.
    OBL_BaseObject* MakeNewBaseObject(const char* name);
    // The counter becomes the largest of itself and the user base objects'
    // ids; stored and the catalogue flushed unless read-only.
    void ComputeLastBaseObjectID();
    int32_t GetLastBaseObjectID() const { return mLastBaseObjectID; }

    // ---- the rest

    OBL_SysItem* GetSysItem() const { return mSysItem; }
    // "sysItem" as the field layer sees it; none until the system tables are
    // made.
    FBL_FieldCatalogue* GetCatalogue() override;
    OBL_SysItemDescription* GetSysItemDescription() const { return mSysItemDescription; }
    // The RecID of the database's own item in "sysItem", 0 until stored.
    uint32_t GetOwnItem() const { return mOwnItem; }
    uint32_t GetTimeOut() const { return mTimeOut; }
    uint32_t GetLastFieldID() const { return mLastFieldID; }

    // The database being made, opened or loaded (none outside those).
    static OBL_DataBase* GetLoadingDataBase();
    static void SetLoadingDataBase(OBL_DataBase* db);

    // ---- format upgrades (database/OBL_Upgrade.cpp)

    // The old structure stream: a u32 count and that many root base objects
    // (each with its children, OBL_BaseObject::WriteStructure), then a u32
    // count and that many links (OBL_Link::WriteStructure); counts in the
    // stream's byte order. System objects and system links are not written.
    // The reader makes and registers what it reads; a count the stream
    // cannot hold raises 321 before anything is made.
    void WriteStructure(FBL_FileStream* stream) override;
    void ReadStructure(FBL_FileStream* stream) override;
    // The steps of the older formats. Each reads the old schema with
    // SchemaFormatVersion set to its format (the value found is restored),
    // fills the missing description rows (RepairDescriptions), stores the
    // schema and converts storage; the headers carry 400 only after
    // everything else is on disk, so a step cut off at any write runs again
    // at the next open. The chain of format 1 reads the stream once (with 1)
    // and the steps from 18 and 289 go on with what it read. On a read-only
    // database nothing is written: formats 1 to 390 are used as read, 18 in
    // its own chain and 393 (which must convert files) are refused (321).
    bool UpgradeFrom1(bool readOnly) override;
    bool UpgradeFrom18(bool readOnly) override;
    bool UpgradeFrom289(bool readOnly) override;
    bool UpgradeFrom292(bool readOnly) override;
    bool UpgradeFrom384(bool readOnly) override;
    bool UpgradeFrom390(bool readOnly) override;
    bool UpgradeFrom393(bool readOnly) override;
    // The BLOB values of every BLOB field of the user base objects move
    // from the old BLOB file (kind 3 in the BLOB data file) into a new one
    // (kind 7); see OBL_Upgrade.cpp for the order that makes a rerun after
    // a cut finish the work. Only for a BLOB data file of its own: where
    // BLOBs share the data file the old storage cannot exist.
    void ConvertBLOBs();
    // Every field of the object's own level (a child's copies of inherited
    // fields share the parent's files, converted once): a VarChar field
    // with records converts its pages, a BLOB field gives its free tail
    // back. True when no encrypted VarChar field still waits for its key.
    bool ConvertStorage(OBL_BaseObject* object);
    bool ConvertAllStorage();
    // The description file is of format 393, whose VarChar pages (the
    // catalogue's too) are of the former layout until the upgrade converts
    // them: nothing reads VarChar values before that.
    bool HasFormerVarCharPages() const;
    // While an upgrade from 393 waits for the key of an encrypted VarChar
    // field (the headers stay 393): converts what has its key now and, when
    // nothing waits any more, writes the headers and ends the converting
    // state. Called when an object is given its key.
    void ConvertWaitingStorage();

protected:
    // The steps' shared work.
    void ReadOldSchema(uint32_t format);
    void StoreUpgradedSchema();
    // A BLOB field of a user object still has its old storage (the move
    // was not made or not finished).
    bool HasOldBLOBStorage();

public:

protected:
    // ---- the catalogue hooks of the kernel (over "sysItem"; nothing is
    // stored while read-only or before the own item exists)
    void StoreOwnProperty(int32_t property, const char* text) override;
    bool ReadOwnNumProperty(int32_t property, int32_t* value) override;
    FBL_EncryptionPtr GetCatalogueCipher() override;
    void RecryptCatalogue(const FBL_EncryptionPtr& oldCipher, const FBL_EncryptionPtr& encryption,
                          const FBL_EncryptionPtr& decryption) override;
    void FlushCatalogue() override;

    // 327 when the database is not open or has no catalogue yet.
    void RequireOpenObjectLayer() const;
    // Checks the data key against the own item at the schema load (326).
    void CheckDataKey();
    // The catalogue's own damage (missing description rows, items without
    // description or parent, a key mark without its check text): a line each
    // into the report when verbose; true when there is none.
    bool DiagnoseCatalogue(FBL_String* report, bool verbose);
    // Makes the base object of a "BaseObject" item: its name, id, parent,
    // inheritance type and abstract mark from the item; the fields through
    // the schema reader (LoadFromSysItems) when the item has field items.
    void LoadBaseObject(uint32_t item);
    // Deletes every registered base object (see Reset).
    void CloseBaseObjects();
    void DeleteBaseObjects();
    // Links: deletes every registered link (Reset, before the base objects).
    void DeleteLinks();

    FBL_Array<OBL_BaseObject*> mBaseObjects{10, false};
    FBL_Array<OBL_BaseObject*> mTempBaseObjects{10, false};
    std::vector<OBL_Link*> mLinks;
    std::vector<OBL_Cursor*> mCursors;
    uint32_t mTimeOut = 4294967295u;
    int32_t mLastBaseObjectID = 0;
    uint32_t mLastFieldID = 0;
    OBL_SysItemDescription* mSysItemDescription = nullptr;
    FBL_Critical mIDLock;
};

#endif
