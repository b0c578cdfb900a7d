/*
 * Writes the values of chosen fields, record by record, into an output file that is emptied first.
 * Records come either from a set of record numbers, walked by an iterator, or from a rows object
 * reached by row number. Run picks the source, moves to each record and has WriteRecord collect
 * its fields in mBuffer, which then goes to the output in one write. The text exporter supplies
 * the quoting and the delimiters. Fields must be added before Run, because a set export finds its
 * table through the first field.
 */
#include "database/FBL_Exporter.h"

#include <cstring>

#include "core/FBL_Cache.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_File.h"
#include "core/FBL_Guards.h"
#include "core/FBL_String.h"
#include "core/FBL_Thread.h"
#include "core/platform/FBL_PlatformFile.h"
#include "database/FBL_Table.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_Set.h"
#include "fields/types/BF_BLOB.h"

namespace {

constexpr char kQuote = 0x22;
constexpr char kCR = 0x0D;
constexpr char kLF = 0x0A;
constexpr char kVT = 0x0B;
// Text forms up to this long are written straight into the record buffer;
// a type without a bound (the BLOB dumps) goes through a string.
constexpr uint32_t kDirectTextLimit = 1u << 20;

// The table whose moves bring every level of a record current: for a level
// of a base object's chain, the object's own table.
FBL_Table* MovingTable(FBL_Table* table) {
    // Any missing link (not a level table, no base object, no own table) falls back to the table
    // passed in.
    if (auto* level = dynamic_cast<OBL_ObjectTable*>(table))
        if (OBL_BaseObject* object = level->GetBaseObject())
            if (object->GetOwnTable()) return object->GetOwnTable();
    return table;
}

} // namespace

// ---------------------------------------------------------------- FBL_Exporter

FBL_Exporter::FBL_Exporter(FBL_Set* set, bool ownsSet, FBL_File* output, bool ownsOutput, const char* name)
    : FBL_Task(name ? name : "Export"),
      mOutput(output),
      mOwnsOutput(ownsOutput ? 1 : 0),
      mSet(set),
      mOwnsSet(ownsSet ? 1 : 0) {
    if (!mSet || !mOutput) {
        // What was handed over goes with the refusal (the destructor does
        // not run for a constructor that raises).
        if (mOwnsSet) delete mSet;
        if (mOwnsOutput) delete mOutput;
        throw xFBL_Exception(fbl::kAssertionNull);
    }
    mIterator.reset(mSet->MakeIterator());
    OpenOutput();
}

FBL_Exporter::FBL_Exporter(FBL_ExportRows* rows, FBL_File* output, bool ownsOutput, const char* name)
    : FBL_Task(name ? name : "Export"),
      mOutput(output),
      mOwnsOutput(ownsOutput ? 1 : 0),
      mSet(nullptr),
      mOwnsSet(0),
      mRows(rows) {
    if (!mRows || !mOutput) {
        if (mOwnsOutput) delete mOutput;
        throw xFBL_Exception(fbl::kAssertionNull);
    }
    OpenOutput();
}

void FBL_Exporter::OpenOutput() {
    mFields.reserve(10);
    // Reserve grows the buffer by doubling this size, so it must be above zero or that loop would
    // never end.
    mBuffer.resize(kInitialBufferSize);
    // The destructor does not run for a constructor that raises: what was
    // handed over goes with a failure to make the output.
    FBL_CleanUpOnFailure(
        [&] {
            if (mOutput->IsOpen()) {
                mOutput->SetLength(0);
            } else {
                // Only a platform file is created here; any other kind of output is just opened.
                if (auto* file = dynamic_cast<FBL_PlatformFile*>(mOutput)) file->Create(kTextCreator, kTextFileType);
                mOutput->Open();
                if (mOutput->GetLength() != 0) mOutput->SetLength(0);
            }
            mOutput->SetPosition(0);
        },
        [&] {
            // The iterator came from the set, so it goes before the set may be deleted.
            mIterator.reset();
            if (mOwnsSet) delete mSet;
            if (mOwnsOutput) {
                FBL_DropFailure([&] {
                    if (mOutput->IsOpen()) mOutput->Close();
                });
                delete mOutput;
            }
        });
}

FBL_Exporter::~FBL_Exporter() {
    mIterator.reset();
    if (mOwnsSet) delete mSet;
    if (!mOutput) return;
    if (FBL_Cache* cache = mOutput->GetCache()) cache->DropFileBlocks(mOutput);
    FBL_DropFailure([&] {
        // The output is closed even when the exporter does not own it; ownership decides only
        // whether the object is deleted.
        if (mOutput->IsOpen()) mOutput->Close();
    });
    if (mOwnsOutput) delete mOutput;
}

// The order of the calls is the column order. A null field is ignored, and a field added twice is
// exported twice.
void FBL_Exporter::AddField(FBL_BaseField* field) {
    if (field) mFields.push_back(field);
}

// Gives room for n bytes at the end of the record without raising mRecordLength; the caller does
// that after writing. The pointer holds only until the next Reserve, since growing may move the
// buffer. With a size of 1,000 and a need of 4,500 the size becomes 8,000.
char* FBL_Exporter::Reserve(uint32_t n) {
    // The sum is taken in size_t so that it cannot wrap at 32 bits where size_t is wider.
    const size_t need = size_t{mRecordLength} + n;
    if (need > mBuffer.size()) {
        size_t size = mBuffer.size();
        while (size < need) size *= 2;
        mBuffer.resize(size);
    }
    return mBuffer.data() + mRecordLength;
}

void FBL_Exporter::Put(const char* bytes, uint32_t n) {
    std::memcpy(Reserve(n), bytes, n);
    mRecordLength += n;
}

// False means no value, with the text left empty; a text field of length zero counts as that too.
bool FBL_Exporter::ValueOf(FBL_BaseField* field, std::string* out) {
    out->clear();
    if (field->GetType() == fbl::kTypeText) {
        auto* text = static_cast<BF_BLOB*>(field);
        const uint32_t n = text->GetDataLength();
        if (n == 0) return false;
        out->resize(n);
        // Cuts the text to the bytes really read, which may be fewer than the length asked for.
        out->resize(text->ReadData(out->data(), n, 0));
        return true;
    }
    if (field->IsNull()) return false;
    const uint32_t limit = field->GetMaxTextLength();
    if (limit < kDirectTextLimit) {
        out->resize(size_t{limit} + 1);
        char* end = field->GetValueAsText(out->data(), limit + 1);
        out->resize(static_cast<size_t>(end - out->data()));
        return true;
    }
    std::unique_ptr<FBL_String> text(field->GetValueAsString(0xFFFFFFFFu));
    if (!text) return false;
    // The length is passed along, so zero bytes inside the value do not end it early.
    out->assign(text->c_str(), text->Length());
    return true;
}

void FBL_Exporter::WriteRecord() {
    mRecordLength = 0;
    for (FBL_BaseField* f : mFields) WriteField(f);
}

void FBL_Exporter::WriteField(FBL_BaseField*) {}

// Fields without a value file are skipped. Called with 0 and false, it takes back the windows set
// for an export.
void FBL_Exporter::SetFieldWindows(uint32_t readAhead, bool whole) {
    for (FBL_BaseField* f : mFields)
        if (FBL_EmbededFile* values = f->GetValueFile()) {
            values->SetReadAheadSize(readAhead);
            values->SetCacheWindow(0, whole ? values->GetLength() : 0);
        }
}

template <class Work>
void FBL_Exporter::Guarded(Work&& work) {
    FBL_CleanUpOnFailure(work, [&] {
        // What was written before the failure reaches the file.
        FBL_DropFailure([&] { mOutput->Flush(); });
        if (FBL_Cache* cache = mOutput->GetCache()) cache->DropFileBlocks(mOutput);
    });
    mOutput->Flush();
    if (FBL_Cache* cache = mOutput->GetCache()) cache->DropFileBlocks(mOutput);
    // If the state was changed during the work, kEnded is not sent, but the state still becomes
    // kFinished.
    if (mState == kWorking) Notify(kEnded);
    SetState(kFinished);
}

void FBL_Exporter::Run() {
    SetState(kWorking);
    if (mRows) {
        Guarded([&] { ExportRows(); });
        return;
    }
    FBL_Table* table = mFields.empty() ? nullptr : dynamic_cast<FBL_Table*>(mFields.front()->GetTable());
    // No fields, a first field without a usable table, or an empty table ends the task at once:
    // the output stays empty and no notification is sent from here.
    if (!table || table->GetRecordCount() == 0) {
        mOutput->Flush();
        SetState(kFinished);
        return;
    }
    Guarded([&] { ExportSet(MovingTable(table)); });
}

void FBL_Exporter::ExportRows() {
    mStep = 0;
    mRecordLength = 0;
    // Without fields the row count is not even asked for and nothing is written.
    const uint32_t n = mFields.empty() ? 0 : mRows->GetRowCount();
    FBL_TaskProgress progress(this, n);
    for (uint32_t row = 1; row <= n; ++row) {
        if (mRows->GoToRow(row)) {
            WriteRecord();
            mOutput->Write(mBuffer.data(), mRecordLength);
        }
        progress.Advance();
        // Leaving here skips a needless yield after the last row, and keeps the counter from
        // wrapping to 0 if n is the largest 32-bit number.
        if (row == n) break;
        ThreadYieldThrottled();
        if (IsStopRequested()) break;
    }
    Notify(kDone);
}

void FBL_Exporter::ExportSet(FBL_Table* table) {
    const uint32_t n = mSet->GetCount();
    mStep = 0;
    FBL_Cache* cache = mOutput->GetCache();
    const double cacheBytes = cache ? static_cast<double>(cache->GetSize()) : 0.0;
    // Three tenths of the output's cache, shared evenly: 10,000,000 bytes and 6 fields give
    // 500,000 each, and no cache gives 0. Run has already ruled out an empty field list, so the
    // divisor is not zero.
    const uint32_t readAhead = static_cast<uint32_t>(0.3 * cacheBytes / static_cast<double>(mFields.size()));
    FBL_DataBaseFile* records = table->GetRecordFile();
    FBL_CleanUpOnFailure(
        [&] {
            // The windows cover the whole files only while the export runs; both the failure path
            // and the normal end set them back to 0.
            if (records) records->SetCacheWindow(0, records->GetLength());
            SetFieldWindows(readAhead, true);
            mRecordLength = 0;
            FBL_TaskProgress progress(this, n);
            uint32_t done = 0;
            for (bool ok = n != 0 && mIterator->First(); ok; ok = mIterator->Next()) {
                // A record of the set that is no longer live is passed over.
                if (table->GoToRecord(mIterator->GetCurrent())) {
                    WriteRecord();
                    mOutput->Write(mBuffer.data(), mRecordLength);
                }
                progress.Advance();
                // Passed-over records count as well, so the walk never goes beyond the count taken
                // at the start.
                if (++done == n) break;
                ThreadYieldThrottled();
                if (IsStopRequested()) break;
            }
        },
        [&] {
            if (records) records->SetCacheWindow(0, 0);
            SetFieldWindows(0, false);
        });
    if (records) records->SetCacheWindow(0, 0);
    SetFieldWindows(0, false);
    Notify(kDone);
}

// ---------------------------------------------------------------- FBL_TextExporter

namespace {

// The set, when the delimiters can be told apart; else 310, after what was
// handed over is deleted, before the output is touched.
FBL_Set* Checked(FBL_Set* set, bool ownsSet, FBL_File* output, bool ownsOutput, uint8_t f, uint8_t r) {
    if (f != r && f != kQuote && r != kQuote) return set;
    if (ownsSet) delete set;
    if (ownsOutput) delete output;
    throw xFBL_Exception(fbl::kWrongParameterType);
}

// The rows are not deleted on refusal, unlike an owned set; only the output can have been handed
// over.
FBL_ExportRows* Checked(FBL_ExportRows* rows, FBL_File* output, bool ownsOutput, uint8_t f, uint8_t r) {
    if (f != r && f != kQuote && r != kQuote) return rows;
    if (ownsOutput) delete output;
    throw xFBL_Exception(fbl::kWrongParameterType);
}

} // namespace

// Checked runs while the base's arguments are evaluated, so bad delimiters raise before the base
// constructor can empty the file. A comma as field delimiter turns on comma mode, in which each
// value is quoted.
FBL_TextExporter::FBL_TextExporter(FBL_ExportRows* rows, FBL_File* output, bool ownsOutput, uint8_t fieldDelimiter,
                                   uint8_t recordDelimiter, const char* name)
    : FBL_Exporter(Checked(rows, output, ownsOutput, fieldDelimiter, recordDelimiter), output, ownsOutput, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mCommaMode(fieldDelimiter == ',' ? 1 : 0) {}

FBL_TextExporter::FBL_TextExporter(FBL_Set* set, bool ownsSet, FBL_File* output, bool ownsOutput,
                                   uint8_t fieldDelimiter, uint8_t recordDelimiter, const char* name)
    : FBL_Exporter(Checked(set, ownsSet, output, ownsOutput, fieldDelimiter, recordDelimiter), ownsSet, output,
                   ownsOutput, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mCommaMode(fieldDelimiter == ',' ? 1 : 0) {}

// Inner quotes are doubled, and they are counted first so that one Reserve covers everything: a"b
// takes 3 + 1 + 2 = 6 bytes and becomes "a""b".
void FBL_TextExporter::PutQuoted(const std::string& value) {
    size_t quotes = 0;
    for (char c : value)
        if (c == kQuote) ++quotes;
    char* p = Reserve(static_cast<uint32_t>(value.size() + quotes + 2));
    *p++ = kQuote;
    for (char c : value) {
        *p++ = c;
        if (c == kQuote) *p++ = kQuote;
    }
    *p++ = kQuote;
    mRecordLength = static_cast<uint32_t>(p - mBuffer.data());
}

// In comma mode a missing value becomes an empty pair of quotes; otherwise it leaves nothing
// between the delimiters.
void FBL_TextExporter::WriteField(FBL_BaseField* field) {
    const bool any = ValueOf(field, &mValue);
    if (mCommaMode) {
        PutQuoted(mValue);
    } else if (any) {
        // Only a leading quote forces quoting: a"b goes out as it is, while "a becomes """a".
        bool quote = !mValue.empty() && mValue.front() == kQuote;
        for (char c : mValue) {
            // The record being built is not written, but Guarded still flushes the records before
            // it.
            if (c == kVT) throw xFBL_Exception(fbl::kWrongParameterType);
            // The delimiters are cast to char because char may be signed: a delimiter of 200 would
            // otherwise never equal the same byte in the value. CR and LF force quotes even when
            // neither is a delimiter.
            if (c == static_cast<char>(mFieldDelimiter) || c == static_cast<char>(mRecordDelimiter) || c == kCR ||
                c == kLF)
                quote = true;
        }
        if (quote)
            PutQuoted(mValue);
        else
            Put(mValue.data(), static_cast<uint32_t>(mValue.size()));
    }
    const char f = static_cast<char>(mFieldDelimiter);
    Put(&f, 1);
}

// Relies on WriteField ending each field with F: with ';' as F, the value 7 and a missing one give
// 7;; and then 7; followed by R. Without fields the length is 0 and there is no byte to replace.
void FBL_TextExporter::WriteRecord() {
    FBL_Exporter::WriteRecord();
    // The last F becomes R.
    if (mRecordLength) mBuffer[mRecordLength - 1] = static_cast<char>(mRecordDelimiter);
}
