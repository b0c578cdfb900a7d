// OBL_Cursor: the object-layer result of one SELECT statement.
//
// It keeps the statement and the last error code, owns the parser and the
// cursor table (sql/OBL_I_CursorTable.h) that holds the rows, and forwards
// navigation, field access and changes to the table. The API cursor makes
// and drives it.
//
// Lifecycle: SetSQL (parse; error 0 or 600-618) -> Open (the table is built
// and on its first row) -> moves and changes -> the next SetSQL, or the
// destructor. A parse error stays until the next SetSQL and every Open
// answers it; a refused change (605) or a failed build does not stick: the
// next Open builds again. Open before any SetSQL is 604 (there is no
// statement to build).
//
// Changes on a read-only result (a temporary table's aggregates, a join
// over a link with a non-simple branch) do not reach the table: the error
// becomes 605 and the answer false. Open turns an engine exception of the
// build into its error code (640 among them) and drops the partly built
// table; elsewhere the table's and the lower layers' exceptions pass
// through.
//
// The cursor registers itself in its database's list of cursors and leaves
// it when deleted; it must not outlive the database. Threads: the caller's
// thread only.
#ifndef OSTROVANE_SQL_OBL_CURSOR_H
#define OSTROVANE_SQL_OBL_CURSOR_H

#include <cstdint>
#include <memory>

#include "core/FBL_String.h"
#include "sql/OBL_I_Cursor.h"
#include "sql/OBL_I_CursorTable.h"
#include "sql/OBL_SelectParser.h"

class OBL_Cursor : public OBL_I_Cursor, public OBL_ParserCursor {
public:
    explicit OBL_Cursor(OBL_DataBase* db);
    OBL_Cursor(const OBL_Cursor&) = delete;
    OBL_Cursor& operator=(const OBL_Cursor&) = delete;
    ~OBL_Cursor() override;

    // ---- OBL_I_Table (forwarded; see the class comment)
    uint16_t GetFieldCount() override;
    FBL_BaseField* GetField(uint16_t position) override;
    uint32_t GetRecordCount() override;
    bool FirstRecord() override;
    bool LastRecord() override;
    bool NextRecord() override;
    bool PriorRecord() override;
    bool GoToRecord(uint32_t row) override;
    uint32_t GetPosition() override;
    void SetBlank() override;
    bool AddRecord() override;
    bool DeleteRecord() override;
    bool DeleteAllRecords() override;
    bool UpdateRecord() override;
    bool ImportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;
    bool ExportASCII(FBL_File* file, bool takeFile, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                     const char* name) override;

    // ---- OBL_I_Cursor
    uint32_t SetSQL(const char* text) override;
    uint32_t Open() override;
    OBL_DataBase* GetDataBase() const override { return mDataBase; }
    FBL_String GetSQLString() const override;
    uint32_t GetError() const override { return mError; }
    bool IsReadOnly() override;
    void DropRecord() override;
    void Refresh() override;

    // ---- its own
    // Writes the current row's changed values into every record of the
    // result; flushes the database when it did.
    virtual bool UpdateAllRecords();

    // ---- OBL_ParserCursor (the parser's view)
    char* GetSQLText() override { return mStatement.Buffer(); }
    uint32_t GetSQLLength() const override { return mStatement.Length(); }
    void SetError(uint32_t code) override { mError = code; }

    // None before the first SetSQL / before Open.
    OBL_Parser* GetParser() const { return mParser.get(); }
    OBL_I_CursorTable* GetCursorTable() const { return mTable.get(); }

private:
    // The read-only test of the changes: false (and 605) when refused.
    bool MayChange();
    template <class Change>
    bool Refusable(Change change);
    void MakeCursorTable();

    OBL_DataBase* mDataBase;
    FBL_String mStatement;
    uint32_t mError = 0;
    // The code the last SetSQL left (0 when it parsed).
    uint32_t mParseError = 0;
    // The table points into the parser's lists: it is declared after it so
    // that it goes first.
    std::unique_ptr<OBL_Parser> mParser;
    std::unique_ptr<OBL_I_CursorTable> mTable;
};

#endif
