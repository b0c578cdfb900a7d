// FBL_Importer and FBL_TextImporter: the task that reads records from a file
// into one table, field by field, and its delimited-text form.
//
// Calling order: constructor, Prepare, IsReady (nothing more when false),
// AddField for every target in column order (none skips a column), an
// optional FBL_ArraySet as the task's result object (SetResultObject) that
// collects the new record ids, then RunTask. The caller keeps the fields.
//
// The delimited text format (F the field delimiter, R the record delimiter,
// Q the double quote; comma mode when F is ','):
//   - records one after another, no header line; bytes are passed on as
//     they are (no encoding is assumed);
//   - a record ends at an R outside quotes, or at the end of the file (a
//     final R is optional: the last record is taken once either way); with
//     R = CR a LF right after it belongs to that end (CRLF files), and with
//     R = LF a CR right before it, outside quotes, does too;
//   - a field ends at an F or R outside quotes; a field that begins with Q
//     is quoted: it runs to the Q that is not doubled, a doubled Q inside
//     stands for one, and F, R, CR and LF inside are data; bytes after the
//     closing Q up to the terminator are kept as they are; a field that
//     does not begin with Q is taken byte for byte (a Q inside is data);
//   - plain mode (F not a comma) turns every VT (0x0B) of a field into CR,
//     the host's line break inside a cell; comma mode keeps bytes as they
//     are, as the comma files of other programs hold them;
//   - column n goes to the n-th target; an empty target skips the column;
//     columns past the last target are ignored, and targets past the end of
//     a record stay NULL;
//   - an empty field sets its target NULL (the format has one form for an
//     empty text and NULL); a Text field takes the bytes as its text; every
//     other field its text form (SetValueFromText), cut to the field's
//     maximum text length.
//
// Adding records. The table is that of the first target (for a field of a
// base object, the object's own table, so that a record of a type-1 child
// writes every level of its chain). Every record is added through the
// table's own AddRecord with the uniqueness checks, so a repeated Unique
// value raises 344 before anything of the record is written, in both modes:
//   - small import (the table holds records and the file is at most a tenth
//     of its record file): nothing more;
//   - large import: the table first drops the indexes that are not built
//     and those of the fields that are not Unique, so that no record pays
//     for a key insertion; they are built once at the end from the values.
//     A Unique field keeps its index and its checks, so no index is ever
//     built over a repeated value.
// At the end the fields build the indexes they miss and the table is
// flushed (the record-file header with it). On a failure the fields make
// their index objects again (a missing index file is built at its next use
// or the next open), the table is flushed and the error goes on to the
// caller, the records added before it staying. The source's cached blocks
// are dropped either way.
//
// Ownership: the source when asked; the fields, the table and the result
// set are the caller's. Threads: the caller's; between records another
// cooperative thread may stop the task (SetState 2 or 3).
#ifndef OSTROVANE_DATABASE_FBL_IMPORTER_H
#define OSTROVANE_DATABASE_FBL_IMPORTER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/FBL_String.h"
#include "fields/interfaces/FBL_Task.h"

class FBL_BaseField;
class FBL_File;
class FBL_Table;

class FBL_Importer : public FBL_Task {
public:
    static constexpr uint32_t kInitialLineSize = 10000;
    static constexpr uint32_t kMinReadAhead = 1024;

    // Task name "Import" when none is given; opens the source when it is
    // not open.
    FBL_Importer(FBL_File* source, bool ownsSource, const char* name = nullptr);
    // Drops the source's cached blocks unwritten, closes the source and
    // deletes it when owned.
    ~FBL_Importer() override;

    void Run() override;

    // ---- the importer's own operations, in slot order ----

    // Examines the first record (nothing here).
    virtual void Prepare() {}
    virtual bool IsReady() const { return mReady != 0; }
    // Reads the next record into the line buffer; false when the source
    // held no more bytes.
    virtual bool ReadLine() { return false; }
    // Fills the targets from the record in the line buffer.
    virtual void ReadRecord() {}

    // ---- the rest ----

    // Appends a target (none: the column is skipped).
    void AddField(FBL_BaseField* field);
    uint16_t GetColumnCount() const { return mColumns; }
    uint16_t GetTargetCount() const { return mTargetCount; }
    // The way the last Run added records (for tests): true for the large one.
    bool WasLargeImport() const { return mLarge != 0; }

protected:
    // The text into the field by the conversion rules of the header.
    void StoreText(FBL_BaseField* field, const char* text, uint32_t length);

    FBL_String mText;
    FBL_File* mSource;
    uint8_t mOwnsSource;
    uint8_t mReady = 0;
    uint8_t mLarge = 0;
    uint16_t mColumns = 0;
    uint16_t mTargetCount = 0;
    std::vector<FBL_BaseField*> mFields;
    // The record text (with its terminator when it had one).
    std::vector<char> mLine;
    uint32_t mLineLength = 0;
    double mProgressStep = 0;
    double mNextThreshold = 0;

private:
    // The table the records go to, by the first target; none without one.
    FBL_Table* TargetTable() const;
    void SetTargetReadAhead(uint32_t bytes);
    void AddRecords(FBL_Table* table);
};

class FBL_TextImporter : public FBL_Importer {
public:
    // 310 when the delimiters are the same byte or either is the quote.
    FBL_TextImporter(FBL_File* source, bool ownsSource, uint8_t fieldDelimiter = 0x09,
                     uint8_t recordDelimiter = 0x0D, const char* name = nullptr);

    // Counts the columns of the first record; ready when it has any (an
    // empty source is ready with none, so that Run does nothing).
    void Prepare() override;
    // Reads the next record, following the quote state across R, into the
    // line buffer (which doubles as often as a record needs).
    bool ReadLine() override;
    void ReadRecord() override;

    // The field starting at the position into the text string (quotes
    // removed); returns the position of its terminator (F, the final R, or
    // the end of the record text).
    uint32_t TakeField(uint32_t position);
    // True when the terminator at the position ends the record.
    bool IsRecordEnd(uint32_t position) const;
    // The position of the terminator of the field starting there, its text
    // not taken (quotes are followed, so an F inside one is skipped).
    uint32_t SkipField(uint32_t position) const;

    bool IsCommaMode() const { return mCommaMode != 0; }

private:
    // The next byte of the source, -1 at its end (read through a chunk of
    // the source, so that a byte costs no file call).
    int NextByte();
    int PeekByte();

    // The current field's text, quotes removed.
    std::string mScratch;
    uint8_t mFieldDelimiter;
    uint8_t mRecordDelimiter;
    uint8_t mCommaMode;
    std::unique_ptr<uint8_t[]> mChunk;
    uint32_t mChunkLength = 0;
    uint32_t mChunkPosition = 0;
    uint64_t mReadPosition = 0;
};

#endif
