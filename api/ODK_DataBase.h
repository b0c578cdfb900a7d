// ODK_DataBase: the public handle of one database.
//
// It owns the object-layer database (OBL_DataBase), made closed by the
// constructor, and the API wrappers clients hold: base objects
// (ODK_BaseObject), links (ODK_Link: the pointer fields) and cursors.
//
// Declaring. A client may build the wrappers first: construct an
// ODK_DataBase (it becomes CurrentDataBase), then ODK_BaseObject objects
// (each attaches itself to CurrentDataBase) whose ODK_Field members attach
// themselves to their base object, then call Create or Open. Create makes
// the engine base object and fields of every declared wrapper (501 when one
// of that name exists already, names compared without regard to case); Open
// binds every declared wrapper to the stored one of its name (524 for a
// missing base object, 525 for a stored field the wrapper does not declare
// or a declared one that is not stored), then makes wrappers on demand for
// the stored base objects and fields that have none. Wrappers bind by the
// whole engine name, so a long name binds again at every open.
//
// Open counts. Every successful Create or Open adds one to the open count,
// also an Open of an open database (it does not reopen); each needs its
// Close. Only the Close that brings the count to 0 closes for real: it
// deletes the cursors, closes the engine database and unbinds every wrapper
// (the base objects and their fields then hold no engine object). The
// wrappers and their declared settings stay for the next Open, which binds
// them again. A wrapper used while unbound raises 327 (the database is not
// open), never a dereference of nothing.
//
// Release (the destructor): the client's reference is nulled and its
// release notice called, the database leaves OpenDataBaseList, closes fully
// whatever the open count, deletes the links that belong to none of its base
// objects, then every base-object wrapper (with its fields and pointer
// fields; a wrapper the client deleted earlier has already left the list),
// then the engine database. Declared base objects are therefore made with
// new and belong to the database; their field members go with them. A
// database constructed before InitApi works but is not listed.
//
// Registry: every database, and every base object, is registered in
// API_Registry from its constructor to its destructor.
//
// Threads: the host's thread only.
#ifndef OSTROVANE_API_ODK_DATABASE_H
#define OSTROVANE_API_ODK_DATABASE_H

#include <cstdint>
#include <vector>

#include "api/ODK_Api.h"
#include "core/FBL_Array.h"
#include "core/FBL_Encryption.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

class OBL_BaseObject;
class OBL_DataBase;
class ODK_BaseObject;
class ODK_Cursor;
class ODK_IParameter;
class ODK_Link;
struct DateFormatRecord;

class ODK_DataBase {
public:
    // Closed, with its engine database object made; becomes CurrentDataBase
    // and joins OpenDataBaseList when the list exists.
    ODK_DataBase();
    ODK_DataBase(const ODK_DataBase&) = delete;
    ODK_DataBase& operator=(const ODK_DataBase&) = delete;

    // ---- virtual operations, in the order of their slots

    // The release step (see the class comment).
    virtual ~ODK_DataBase();
    // Makes the database at the path: the path is converted to a file
    // specification (its error code raised as it is), then the engine's
    // Create (segment size, storage mode, byte order unchanged), then the
    // declared wrappers are made and bound and the schema stored. The open
    // count becomes 1. A failure after the engine database was made (501)
    // closes it again: the object is left closed, open count 0.
    virtual void Create(const char* path, uint32_t segmentSize = 32768, uint8_t mode = 4, uint8_t byteOrder = 0);
    virtual void CreateFromFileSpec(const FBL_FileSpec& spec, uint32_t segmentSize = 32768, uint8_t mode = 4,
                                    uint8_t byteOrder = 0);
    // Opens the database at the path with the password (none: no password):
    // the engine opens only when it is not open yet (a protected database
    // is refused with 325 without its password); the open count goes up by
    // one; then the wrappers are bound (524, 525). A failure of the binding
    // leaves the count as it was before the call and, when this call opened
    // the engine database, closes it again.
    virtual void Open(const char* path, const char* password = nullptr);
    virtual void OpenFromFileSpec(const FBL_FileSpec& spec, const char* password = nullptr);
    virtual bool IsOpen() const;
    // See the class comment; nothing when the count is 0.
    virtual void Close();
    virtual uint16_t GetSchemaVersion() const;
    virtual void SetSchemaVersion(uint16_t version);
    virtual uint32_t GetMode() const;
    virtual uint32_t GetSegmentSize() const;
    // Runs a SELECT and answers a new cursor over its result (the caller
    // deletes it; a Close deletes those left). 327 when not open.
    virtual ODK_Cursor* SqlSelect(const char* text);
    // Runs one statement that is not a SELECT (api/ODK_SqlExecute.cpp); insert,
    // update and delete store the number of records they changed in rows.
    // Parameters belong to the caller. 327 when not open.
    virtual void SqlExecute(const char* text, uint32_t* rows = nullptr, FBL_Array<ODK_IParameter*>* parameters = nullptr);
    // The password: checks the old text and stores the new one's hash (none
    // for either: no password); false when the old one is wrong or there is
    // no engine database.
    virtual bool UseEncryptionKey(const char* oldKey, const char* newKey);
    virtual bool IsReadOnly() const;
    // The user base objects of the engine (the catalogue tables not
    // counted); 0 when not open.
    virtual uint32_t GetBaseObjectCount() const;
    virtual void Flush();
    // A new stored base object of the name, wrapped; none when the engine
    // makes none. 327 when not open; the engine's write-permission error on
    // a read-only database.
    virtual ODK_BaseObject* MakeNewBaseObject(const char* name);
    // Removes the engine base object and deletes the wrapper: pointer fields
    // that target it lose their target first. Nothing for none; on a
    // read-only database the engine's write-permission error (nothing is
    // changed); 327 when the wrapper is not bound.
    virtual void RemoveBaseObject(ODK_BaseObject* object);
    // Dump writes the open database to the file as kind 1 (SQL) or 2 (XML);
    // 327 when not open, kInternalError for another kind. LoadDump reads an
    // XML dump (kind 2; another kind raises kInternalError) into the
    // database: one that is not open is created at the database path (never
    // over existing files) and is then open with a count of 1; the wrappers
    // are bound again as after an Open (524, 525 close a database the load
    // made). Paths convert as for Create.
    virtual void Dump(const char* path, int32_t kind);
    virtual void LoadDump(const char* dumpPath, const char* databasePath, int32_t kind);
    virtual void DumpToFileSpec(const FBL_FileSpec& spec, int32_t kind);
    virtual void LoadDumpFromFileSpec(const FBL_FileSpec& dump, const FBL_FileSpec& database, int32_t kind);
    // Stored into the engine's version word only (nothing is written).
    virtual void SetVersionWord(uint32_t word);
    virtual DateFormatRecord* GetDateFormatRecord() const;
    virtual uint8_t GetDateFormat() const;
    virtual char GetDateSep() const;
    virtual char GetTimeSep() const;
    virtual void SetDateFormat(uint8_t order);
    virtual void SetDateSep(char separator);
    virtual void SetTimeSep(char separator);
    // A new unbound wrapper of the name (CurrentDataBase becomes this).
    virtual ODK_BaseObject* CreateBaseObject(const char* name);

    // ---- keys (nothing without engine database)

    void SetEncryption(const FBL_EncryptionKeyPtr& key);
    void ChangeEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);
    void SetStructureEncryption(const FBL_EncryptionKeyPtr& key);
    void ChangeStructureEncryption(const FBL_EncryptionKeyPtr& oldKey, const FBL_EncryptionKeyPtr& newKey);

    // ---- wrappers

    // The first wrapper whose name equals the text without regard to case.
    ODK_BaseObject* FindBaseObject(const char* name) const;
    // The wrapper bound to the engine base object; none when none is.
    ODK_BaseObject* FindWrapper(const OBL_BaseObject* object) const;
    // A new wrapper of the engine base object, bound with its fields.
    ODK_BaseObject* WrapBaseObject(OBL_BaseObject* object);

    // The wrapper lists, 1-based (none outside 1..count). Base objects and
    // links enter from their constructors and leave from their destructors;
    // the database deletes them explicitly at its release.
    uint32_t GetBaseObjectWrapperCount() const { return uint32_t(mBaseObjects.size()); }
    ODK_BaseObject* GetBaseObjectWrapper(uint32_t position) const {
        return position >= 1 && position <= mBaseObjects.size() ? mBaseObjects[position - 1] : nullptr;
    }
    void AddBaseObject(ODK_BaseObject* object);
    void RemoveBaseObjectWrapper(ODK_BaseObject* object);
    uint32_t GetLinkCount() const { return uint32_t(mLinks.size()); }
    ODK_Link* GetLink(uint32_t position) const {
        return position >= 1 && position <= mLinks.size() ? mLinks[position - 1] : nullptr;
    }
    void AddLink(ODK_Link* link);
    void RemoveLink(ODK_Link* link);
    // Cursors (api/ODK_Cursor.h): SqlSelect makes one and opens it with the
    // text; a failed open deletes it again and raises its error code. A
    // cursor enters the list from its constructor and leaves it from its
    // destructor; the closing Close deletes every cursor still listed, and
    // so do the schema changes that take fields or tables away
    // (RemoveBaseObject, a base object's RemoveField and ChangeFieldType),
    // since a cursor's result reads the tables' fields.
    uint32_t GetCursorCount() const { return uint32_t(mCursors.size()); }
    ODK_Cursor* GetCursor(uint32_t position) const {
        return position >= 1 && position <= mCursors.size() ? mCursors[position - 1] : nullptr;
    }
    bool HasCursor(const void* cursor) const;
    void AddCursor(ODK_Cursor* cursor);
    void RemoveCursor(ODK_Cursor* cursor);
    void DeleteCursors();

    // ---- state

    const char* GetName() const { return mName.c_str(); }
    const char* GetLocation() const { return mLocation.c_str(); }
    OBL_DataBase* GetDataBase() const { return mDataBase; }
    uint16_t GetOpenCount() const { return mOpenCount; }
    // 327 unless the engine database is open.
    void RequireOpen() const;

    // The client's fields: the pointer nulled, the notice called and the
    // word cleared at release.
    void SetClientRef(ODK_DataBase** ref) { mClientRef = ref; }
    void SetClientData(uint32_t data) { mClientData = data; }
    uint32_t GetClientData() const { return mClientData; }
    void SetOnRelease(ODK_ReleaseProc proc) { mOnRelease = proc; }

protected:
    void AfterCreate();
    void AfterOpen();
    void Rebind();
    // Every wrapper loses its engine objects (the closing Close).
    void UnbindAll();

    FBL_String mName;
    FBL_String mLocation;
    OBL_DataBase* mDataBase = nullptr;
    std::vector<ODK_BaseObject*> mBaseObjects;
    std::vector<ODK_Link*> mLinks;
    std::vector<ODK_Cursor*> mCursors;
    ODK_DataBase** mClientRef = nullptr;
    uint32_t mClientData = 0;
    ODK_ReleaseProc mOnRelease = nullptr;
    uint16_t mOpenCount = 0;
};

#endif
