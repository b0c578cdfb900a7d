// ODK_Cursor: the public handle of the result of one SELECT.
//
// It owns the engine cursor (OBL_Cursor), made over its database's engine
// database by the constructor, and one API field per result column, in
// column order (numbered from 1). Each of these fields is bound to the
// cursor's result field, not to the table's, so reading it reads the current
// row and setting it prepares AddRecord, UpdateRecord and UpdateAllRecords.
// The fields are made by the wrapper of the table the column comes from
// (ODK_BaseObject::WrapFieldForCursor): owned by the cursor, listed nowhere
// else, registered as fields while the cursor lives.
//
// Open (the statement) first throws away everything the previous Open made:
// the API fields and the temporary wrappers; only then does the engine
// cursor parse and build again. A result table that has no wrapper (the
// temporary table of an aggregate query) gets one until the next Open or the
// destructor; the engine cursor owns and frees that table itself, so the
// cursor deletes only the wrapper, and a stored table is never removed by
// deleting a cursor. Every such wrapper is kept, not only the last one.
//
// Life: made by ODK_DataBase::SqlSelect (or a client) and listed in its
// database's cursor list and in API_Registry (kCursor) from constructor to
// destructor. Deleted by its client, by a schema change that takes a table,
// a field or a field's type away, or at the latest by its database's full
// close. The database must outlive it.
//
// Every operation answers 0, false or none when there is no engine cursor
// (the constructor failed half-way) or nothing is open; engine errors of the
// forwarded operations pass through unchanged (605 from a read-only result).
//
// Threads: the host's thread only.
#ifndef OSTROVANE_API_ODK_CURSOR_H
#define OSTROVANE_API_ODK_CURSOR_H

#include <cstdint>
#include <vector>

#include "api/ODK_Api.h"
#include "core/FBL_String.h"
#include "core/platform/FBL_Platform.h"

class OBL_Cursor;
class ODK_BaseObject;
class ODK_DataBase;
class ODK_Field;

class ODK_Cursor {
public:
    // Joins the database's cursor list and the registry and makes the
    // engine cursor. 308 for no database.
    explicit ODK_Cursor(ODK_DataBase* db);
    ODK_Cursor(const ODK_Cursor&) = delete;
    ODK_Cursor& operator=(const ODK_Cursor&) = delete;

    // ---- virtual operations, in the order of their slots

    // The client's reference is nulled and its notice called, the API fields
    // and the temporary wrapper go, the cursor leaves its database's list
    // and the registry, and the engine cursor is deleted.
    virtual ~ODK_Cursor();
    virtual uint32_t GetKind() const { return 0; }

    // ---- the statement

    // Drops the API fields and the temporary wrapper, then parses and builds
    // the statement; 0 on success (the result fields are wrapped), else the
    // engine's error code (600-640, 605 after a refused change) with no
    // fields. A null text opens the statement given before again; before
    // any statement that is the engine's error (604).
    int32_t Open(const char* text);
    // The statement text (line breaks read as blanks); empty when none.
    void GetSQLString(FBL_String& out) const;
    // The engine cursor's last error code, 0 for none.
    int32_t GetError() const;

    // ---- rows

    bool FirstRecord();
    bool LastRecord();
    bool NextRecord();
    bool PriorRecord();
    // Row n of the result, 1-based.
    bool GoToRecord(uint32_t row);
    uint32_t GetRecordCount() const;
    // The current row, 1-based; 0 when there is none.
    uint32_t GetPosition() const;
    bool IsReadOnly() const;

    // ---- changes (false with the engine's error 605 on a read-only result)

    // Every result field becomes NULL.
    void SetBlank();
    bool AddRecord();
    // Deletes the stored records of the current row.
    bool DeleteRecord();
    bool DeleteAllRecords();
    bool UpdateRecord();
    // The result fields' values into every record of the result.
    bool UpdateAllRecords();
    // Removes the current row from the result only.
    void DropRecord();
    // Text import into the result's one table (605 for several, false
    // with the cursor's error for a read-only result) and text export of
    // the rows in the cursor's order (database/FBL_Importer.h and
    // FBL_Exporter.h have the format).
    bool ImportASCII(const FBL_FileSpec& spec, char fieldDelimiter, char recordDelimiter, int32_t last);
    bool ExportASCII(const FBL_FileSpec& spec, char fieldDelimiter, char recordDelimiter, int32_t last);

    // ---- result fields

    uint16_t GetFieldCount() const { return uint16_t(mFields.size()); }
    // 1-based; none outside 1..count.
    ODK_Field* GetField(uint32_t position) const {
        return position >= 1 && position <= mFields.size() ? mFields[position - 1] : nullptr;
    }
    // The first result field whose name equals the text without regard to
    // case; none for none.
    ODK_Field* FindField(const char* name) const;

    // ---- the rest

    ODK_DataBase* GetDataBase() const { return mDataBase; }
    OBL_Cursor* GetEngineCursor() const { return mCursor; }
    // The last wrapper Open made for a result table that had none; none else.
    ODK_BaseObject* GetTempBaseObject() const { return mTempBaseObjects.empty() ? nullptr : mTempBaseObjects.back(); }
    // True when some database of OpenDataBaseList lists the pointer among
    // its cursors.
    static bool IsValidReference(const void* pointer);

    void SetClientRef(ODK_Cursor** ref) { mClientRef = ref; }
    void SetClientData(uint32_t data) { mClientData = data; }
    uint32_t GetClientData() const { return mClientData; }
    void SetOnRelease(ODK_ReleaseProc proc) { mOnRelease = proc; }

private:
    // Deletes the API fields and the temporary wrapper.
    void DropFields();
    // Gives every result column its API field (after a successful build).
    void WrapResultFields();

    ODK_DataBase* mDataBase = nullptr;
    OBL_Cursor* mCursor = nullptr;
    std::vector<ODK_Field*> mFields;
    std::vector<ODK_BaseObject*> mTempBaseObjects;
    ODK_Cursor** mClientRef = nullptr;
    uint32_t mClientData = 0;
    ODK_ReleaseProc mOnRelease = nullptr;
};

#endif
