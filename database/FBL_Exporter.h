// FBL_Exporter and FBL_TextExporter: the task that writes records of one
// table to a file, and its delimited-text form (the format FBL_TextImporter
// reads, database/FBL_Importer.h).
//
// Calling order: constructor (which creates and opens the output), AddField
// for each field in column order, RunTask. The fields belong to one table
// (for a base object, any level of its chain: each record is made current
// through the object's own table, so that the parent levels follow it).
// That is the set form. The row form takes an FBL_ExportRows instead: a
// source that walks its own rows (a cursor over one or several tables)
// makes each row current in its own fields, and the rows are written in
// its order, through the same record writing.
//
// The format as written (F, R, Q and comma mode as for the import):
//   - one record per line, no header line; each value followed by F, the
//     last one by R;
//   - a value is the field's text form; a Text field writes its bytes; a
//     NULL value writes nothing;
//   - comma mode: every value, NULL ones included, is enclosed in Q and
//     every Q inside it is doubled (RFC 4180);
//   - plain mode: a value is written byte for byte, except that one holding
//     F, R, CR or LF, or beginning with Q, is enclosed in Q with every Q
//     inside doubled, so that it reads back whole; a value holding VT
//     raises 310 (the import turns VT into CR, so it could not read back).
// An empty text is written as NULL is and reads back as NULL.
//
// The record buffer starts at 20480 bytes and grows for a record that
// needs more. On every way out (done, stopped, failed) the output is
// flushed, so that it keeps every record written before, and its cached
// blocks are dropped; an error then goes on to the caller.
//
// Ownership: the set and the output when asked; the fields are the
// caller's. Threads: the caller's; between records another cooperative
// thread may stop the task (SetState 2 or 3).
#ifndef OSTROVANE_DATABASE_FBL_EXPORTER_H
#define OSTROVANE_DATABASE_FBL_EXPORTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fields/interfaces/FBL_Task.h"

class FBL_BaseField;
class FBL_File;
class FBL_Set;
class FBL_SetIterator;
class FBL_Table;

// The rows of a source that is not one table's record set. The exporter
// calls GetRowCount once, then GoToRow for 1..count in turn; after the row
// is made current the added fields hold its values.
class FBL_ExportRows {
public:
    virtual ~FBL_ExportRows() = default;
    virtual uint32_t GetRowCount() = 0;
    // False when the row can't be made current (it is passed over).
    virtual bool GoToRow(uint32_t row) = 0;
};

class FBL_Exporter : public FBL_Task {
public:
    static constexpr uint32_t kInitialBufferSize = 20480;
    // The codes a created output file is stamped with.
    static constexpr uint32_t kTextFileType = 0x54455854;  // 'TEXT'
    static constexpr uint32_t kTextCreator = 0x74747874;   // 'ttxt'

    // Task name "Export" when none is given. The output is created (empty)
    // and opened. A null set or output raises 308 (what was handed over is
    // deleted then).
    FBL_Exporter(FBL_Set* set, bool ownsSet, FBL_File* output, bool ownsOutput, const char* name = nullptr);
    // The row form: the rows stay the caller's and must outlive the task.
    FBL_Exporter(FBL_ExportRows* rows, FBL_File* output, bool ownsOutput, const char* name = nullptr);
    // Drops the output's cached blocks, closes it and deletes it when
    // owned; deletes the set when owned.
    ~FBL_Exporter() override;

    void Run() override;

    // ---- the exporter's own operations, in slot order ----

    // Builds the current record's text in the record buffer.
    virtual void WriteRecord();
    // Appends one value and its F to the record buffer.
    virtual void WriteField(FBL_BaseField* field);

    // ---- the rest ----

    // Appends a field; none is ignored.
    void AddField(FBL_BaseField* field);
    uint32_t GetBufferSize() const { return static_cast<uint32_t>(mBuffer.size()); }

protected:
    // Room for n more bytes at the end of the record text.
    char* Reserve(uint32_t n);
    void Put(const char* bytes, uint32_t n);
    // The field's value as bytes (none for NULL): a Text field's text, any
    // other field's text form.
    bool ValueOf(FBL_BaseField* field, std::string* out);

    FBL_File* mOutput;
    uint8_t mOwnsOutput;
    FBL_Set* mSet;
    uint8_t mOwnsSet;
    FBL_ExportRows* mRows = nullptr;
    std::unique_ptr<FBL_SetIterator> mIterator;
    std::vector<FBL_BaseField*> mFields;
    std::vector<char> mBuffer;
    uint32_t mRecordLength = 0;
    // Scratch for a value.
    std::string mValue;

private:
    void OpenOutput();
    void ExportSet(FBL_Table* table);
    void ExportRows();
    // Runs the export, flushing what was written and dropping the output's
    // cached blocks on every way out.
    template <class Work>
    void Guarded(Work&& work);
    void SetFieldWindows(uint32_t readAhead, bool whole);
};

class FBL_TextExporter : public FBL_Exporter {
public:
    // 310 when the delimiters are the same byte or either is the quote
    // (the output untouched; what was handed over is deleted).
    FBL_TextExporter(FBL_Set* set, bool ownsSet, FBL_File* output, bool ownsOutput, uint8_t fieldDelimiter = 0x09,
                     uint8_t recordDelimiter = 0x0D, const char* name = nullptr);
    // The row form (the same 310 check).
    FBL_TextExporter(FBL_ExportRows* rows, FBL_File* output, bool ownsOutput, uint8_t fieldDelimiter = 0x09,
                     uint8_t recordDelimiter = 0x0D, const char* name = nullptr);

    void WriteRecord() override;
    void WriteField(FBL_BaseField* field) override;

    bool IsCommaMode() const { return mCommaMode != 0; }

private:
    // The value between Q bytes with every Q inside doubled.
    void PutQuoted(const std::string& value);

    uint8_t mFieldDelimiter;
    uint8_t mRecordDelimiter;
    uint8_t mCommaMode;
};

#endif
