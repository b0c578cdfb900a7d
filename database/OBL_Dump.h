// OBL_Dump: the writers that put a whole database out as text, and
// OBL_DumpSQL, the one that writes SQL statements (OBL_DumpXML, the XML
// writer, is in database/OBL_DumpXML.h). There is no reader of the SQL dump.
//
// A writer lives for one OBL_DataBase::Dump: the constructor creates the
// dump file (an existing file of that name is replaced) and opens it; text
// is gathered in a line buffer and appended to the file as each line or
// statement is complete. Close closes the file and raises its error; the
// destructor closes a file still open without reporting (call Close to see
// the error). File errors end the dump; what was written stays.
//
// The SQL text: one comment block ("#" lines) and a CREATE TABLE statement
// per user base object, then a comment block and an INSERT statement per
// record. Identifiers are always in double quotes (a double quote inside
// written twice), so any name reads back as a name; values that are not
// plain numbers are single-quoted literals (a single quote inside written
// twice, backslashes as they are), binary values are X'...' literals.
// Calculated fields appear in CREATE TABLE with their METHOD(...) clause
// but not in the INSERT statements: their values follow from the others.
// The clauses METHOD, INDEXED, WORDS, COMPRESSED and the language of a
// text type are the engine's own; other SQL engines need them taken out.
//
// Ownership: the writer owns its file object; the database is the caller's.
// Threads: the caller's, one writer at a time.
#ifndef OSTROVANE_DATABASE_OBL_DUMP_H
#define OSTROVANE_DATABASE_OBL_DUMP_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/FBL_File.h"
#include "core/platform/FBL_Platform.h"

class FBL_BaseField;
class OBL_BaseObject;
class OBL_DataBase;

class OBL_Dump {
public:
    // Creates the file (type 'TEXT', creator '????' where the platform keeps
    // codes) and opens it; the platform's error is raised.
    explicit OBL_Dump(const FBL_FileSpec& file);
    OBL_Dump(const OBL_Dump&) = delete;
    OBL_Dump& operator=(const OBL_Dump&) = delete;
    virtual ~OBL_Dump();
    // Every user base object, in the database's order, then Close.
    virtual void DumpDatabase(OBL_DataBase* db) = 0;
    // Writes what the line buffer holds, flushes and closes the file.
    void Close();

protected:
    // Appends the line buffer to the file and empties it.
    void WriteLine();

    std::string mLine;

private:
    std::unique_ptr<FBL_File> mFile;
    bool mOpen = false;
    uint64_t mPosition = 0;
};

class OBL_DumpSQL : public OBL_Dump {
public:
    explicit OBL_DumpSQL(const FBL_FileSpec& file) : OBL_Dump(file) {}
    void DumpDatabase(OBL_DataBase* db) override;
    virtual void DumpTableStructure(OBL_BaseObject* object);
    virtual void DumpField(FBL_BaseField* field);
    virtual void DumpTableData(OBL_BaseObject* object);

private:
    void CommentBlock(const std::string& text);
};

namespace fbl {
// The SQL form of a name: in double quotes, a double quote inside doubled.
std::string QuoteSQLName(const char* name);
// The field's values are bytes, given as hexadecimal text (FixedBinary,
// VarBinary, BLOB, Picture).
bool IsBinaryFieldType(uint8_t type);
// The field is Unique (a pointer field: at most one record per target).
bool IsUniqueField(FBL_BaseField* field);
// The field type's name as the dumps write it (an empty text for none).
const char* DumpTypeName(uint8_t type);
// The records of a base object that its dump writes: every record, except
// those that a child's record extends or refers to (the child's dump writes
// them whole, and loading it makes this level's part again).
bool IsDumpedRecord(OBL_BaseObject* object, uint32_t record);
} // namespace fbl

// A new writer of the kind (fbl::kDumpSQL, fbl::kDumpXML) for the file;
// none for any other kind. The caller deletes it.
OBL_Dump* MakeDump(const FBL_FileSpec& file, int32_t kind);

#endif
