/*
 * Turns delimited bytes into table records, one at a time. Prepare parses the first record to
 * count its columns. Run rewinds and enters AddRecords, where ReadLine frames one record in mLine,
 * ReadRecord cuts it into fields, StoreText converts their text for the targets, and the table
 * then adds the record. Framing and cutting both follow quotes and have to agree on them, since
 * cutting relies on the bounds that framing found. The chunk counters are kept in step with the
 * source's own position, so a plain SetPosition is enough to rewind. Index work and cache clean-up
 * surround the loop.
 */
#include "database/FBL_Importer.h"

#include <algorithm>
#include <cstring>

#include "core/FBL_Cache.h"
#include "core/FBL_DataBaseFile.h"
#include "core/FBL_ErrorTable.h"
#include "core/FBL_EmbededFile.h"
#include "core/FBL_Exception.h"
#include "core/FBL_FieldTypes.h"
#include "core/FBL_File.h"
#include "core/FBL_Guards.h"
#include "core/FBL_Thread.h"
#include "database/FBL_IndexedTable.h"
#include "database/FBL_Table.h"
#include "database/OBL_BaseObject.h"
#include "database/OBL_ObjectTable.h"
#include "fields/base/FBL_BaseField.h"
#include "fields/sets/FBL_ArraySet.h"
#include "fields/types/BF_BLOB.h"

namespace {

constexpr uint8_t kQuote = 0x22;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kVT = 0x0B;
constexpr uint32_t kChunkSize = 65536;

// The table whose own AddRecord adds a whole record of the field's table:
// for a level of a base object's chain, the object's own table.
FBL_Table* AddingTable(FBL_Table* table) {
    // A level without a base object, or whose object has no own table, falls through and is used
    // as it stands.
    if (auto* level = dynamic_cast<OBL_ObjectTable*>(table))
        if (OBL_BaseObject* object = level->GetBaseObject())
            if (object->GetOwnTable()) return object->GetOwnTable();
    return table;
}

// Every table whose fields a record of the table fills.
std::vector<FBL_Table*> TablesOf(FBL_Table* table) {
    std::vector<FBL_Table*> tables;
    if (auto* level = dynamic_cast<OBL_ObjectTable*>(table))
        if (OBL_BaseObject* object = level->GetBaseObject()) {
            for (OBL_ObjectTable* t : object->GetChain()) tables.push_back(t);
            // An empty chain falls back to the table itself, so callers get at least one table to
            // blank and index.
            if (!tables.empty()) return tables;
        }
    tables.push_back(table);
    return tables;
}

} // namespace

// ---------------------------------------------------------------- FBL_Importer

FBL_Importer::FBL_Importer(FBL_File* source, bool ownsSource, const char* name)
    : FBL_Task(name ? name : "Import"), mSource(source), mOwnsSource(ownsSource ? 1 : 0) {
    if (!mSource) throw xFBL_Exception(fbl::kAssertionNull);
    mFields.reserve(10);
    // The destructor does not run for a constructor that raises: a source
    // handed over goes with the failure of its opening.
    if (!mSource->IsOpen())
        FBL_CleanUpOnFailure([&] { mSource->Open(); },
                             [&] {
                                 if (mOwnsSource) delete mSource;
                             });
}

FBL_Importer::~FBL_Importer() {
    if (!mSource) return;
    if (FBL_Cache* cache = mSource->GetCache()) cache->DropFileBlocks(mSource);
    // A throw from a destructor can end the process, so a failed close is dropped and an owned
    // source is still deleted.
    FBL_DropFailure([&] {
        if (mSource->IsOpen()) mSource->Close();
    });
    if (mOwnsSource) delete mSource;
}

void FBL_Importer::AddField(FBL_BaseField* field) {
    // A null entry stays in the list because the position in mFields is the column number. Adding
    // A, null, B gives three entries but an mTargetCount of 2, and B receives column 3.
    mFields.push_back(field);
    if (field) ++mTargetCount;
}

FBL_Table* FBL_Importer::TargetTable() const {
    // Only the first real target decides. If its table is not an FBL_Table the cast gives null,
    // and Run finishes without adding records.
    for (FBL_BaseField* f : mFields)
        if (f) return dynamic_cast<FBL_Table*>(f->GetTable());
    return nullptr;
}

void FBL_Importer::SetTargetReadAhead(uint32_t bytes) {
    for (FBL_BaseField* f : mFields)
        if (f)
            if (FBL_EmbededFile* values = f->GetValueFile())
                values->SetReadAheadSize(bytes);
}

void FBL_Importer::StoreText(FBL_BaseField* field, const char* text, uint32_t length) {
    const uint32_t limit = field->GetMaxTextLength();
    // The limit counts bytes, not characters. A limit of 0 therefore ends in SetNull below, just
    // as empty text does.
    if (length > limit) length = limit;
    if (length == 0) {
        field->SetNull();
        return;
    }
    // A Text field gets pointer and length, so a zero byte inside the text is kept; in the
    // terminated form used for other types it would end the value.
    if (field->GetType() == fbl::kTypeText) {
        static_cast<BF_BLOB*>(field)->WriteData(text, length, 0);
        return;
    }
    // SetValueFromText reads up to a terminator: the cut text gets one.
    mText.Assign(text, length);
    field->SetValueFromText(mText.c_str());
}

void FBL_Importer::Run() {
    // mColumns is 0 until Prepare has counted a record, so a Run without Prepare returns here with
    // the task state untouched.
    if (mColumns == 0) return;
    if (mSource->GetLength() == 0) return;
    // Prepare read the first record; the run reads it again from the start.
    mSource->SetPosition(0);
    if (!ReadLine()) return;

    SetState(kWorking);
    const uint64_t length = mSource->GetLength();
    mSource->SetCacheWindow(0, length);
    FBL_Table* table = TargetTable();
    if (!table) {
        SetState(kFinished);
        return;
    }
    table = AddingTable(table);
    FBL_Cache* cache = mSource->GetCache();
    const uint64_t cacheBytes = cache ? cache->GetSize() : 0;
    // The targets split 40% of the cache, skipped columns not counted: 10,000,000 bytes and 4
    // targets give 1,000,000 each. Without a cache the share is 0 and kMinReadAhead applies.
    const uint32_t share = mTargetCount ? static_cast<uint32_t>(0.4 * static_cast<double>(cacheBytes) / mTargetCount) : 0;
    SetTargetReadAhead(std::max(share, kMinReadAhead));
    mProgressStep = static_cast<double>(length) / 100.0;
    mNextThreshold = mProgressStep;
    mStep = 0;

    FBL_CleanUpOnFailure([&] { AddRecords(table); },
                         [&] {
                             // The records added so far stay, with their indexes.
                             for (FBL_Table* t : TablesOf(table))
                                 for (uint32_t i = 1; i <= t->GetFieldCount(); ++i)
                                     FBL_DropFailure([&] { t->GetField(i)->CreateIndexIfNeeded(); });
                             // The flush is guarded separately, like the index calls before it, so
                             // that one failing step neither prevents the later ones nor replaces
                             // the error already on its way to the caller.
                             FBL_DropFailure([&] { table->Flush(); });
                             if (cache) cache->DropFileBlocks(mSource);
                             FBL_DropFailure([&] { SetTargetReadAhead(0xFFFFFFFFu); });
                         });
    // Every index the import dropped is built now (EnsureIndex builds a
    // missing index file from the values).
    for (FBL_Table* t : TablesOf(table))
        for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) t->GetField(i)->EnsureIndex();
    table->Flush();
    if (cache) cache->DropFileBlocks(mSource);
    SetTargetReadAhead(0xFFFFFFFFu);
    // A task whose state was changed during the run does not announce kEnded, yet its indexes are
    // built and its records flushed like those of a full run.
    if (mState == kWorking) Notify(kEnded);
    SetState(kFinished);
}

void FBL_Importer::AddRecords(FBL_Table* table) {
    const uint64_t length = mSource->GetLength();
    FBL_DataBaseFile* records = table->GetRecordFile();
    const uint64_t recordBytes = records ? records->GetLength() : 0;
    // A 50,000-byte file going into a 1,000,000-byte record file is small, as the bound is
    // 100,000. An empty table makes the import large whatever the file's size.
    const bool small = table->GetRecordCount() > 0 && static_cast<double>(length) <= 0.1 * static_cast<double>(recordBytes);
    mLarge = small ? 0 : 1;
    if (!small)
        for (FBL_Table* t : TablesOf(table)) {
            auto* indexed = dynamic_cast<FBL_IndexedTable*>(t);
            if (!indexed) continue;
            indexed->DropUnbuiltIndexes();
            // The other indexes are built once at the end from the values
            // (a sort, not a key insertion per record), except those of the
            // Unique fields, whose checks refuse a repeat before it is
            // written. A process that dies meanwhile leaves them missing,
            // and the next open builds them.
            for (uint32_t i = 1; i <= t->GetFieldCount(); ++i) {
                FBL_BaseField* f = t->GetField(i);
                if (!f->GetIndex() || f->HasFlag(fbl::kFieldUnique)) continue;
                f->DropIndex(true);
                // The index object has to go as well as its file: FBL_IndexedTable::AddRecord
                // inserts a key for each field whose GetIndex is not null.
                f->GetDescriptor()->mIndex.Free();
            }
        }

    OBL_BaseObject* object = nullptr;
    if (auto* level = dynamic_cast<OBL_ObjectTable*>(table)) object = level->GetBaseObject();
    const std::vector<FBL_Table*> tables = TablesOf(table);
    FBL_ArraySet* ids = GetResultObject<FBL_ArraySet>();

    for (;;) {
        // ReadRecord stops at the record's end and leaves later targets alone. Without this
        // blanking, a short record would inherit values from the one before it.
        for (FBL_Table* t : tables) t->SetBlank();
        ReadRecord();
        // Uniqueness is checked before anything of the record is written,
        // in both ways (a base object checks every level of its chain).
        const uint32_t id = object ? object->AddRecord() : table->AddRecord(true);
        if (ids) {
            // Capacity doubles from 100 to 200, 400 and so on, so a long import seldom reallocates
            // the set.
            if (ids->GetCount() == ids->GetCapacity())
                ids->SetCapacity(ids->GetCapacity() == 0 ? 100 : ids->GetCapacity() * 2);
            ids->AppendItems(&id, 1);
        }
        const double position = static_cast<double>(mSource->GetPosition());
        // A loop, because one record can cross several thresholds. In a 1,000-byte file the step
        // is 10, so a first record ending at 35 passes 10, 20 and 30 and leaves the next threshold
        // at 40.
        while (position > mNextThreshold && mStep < kMaxStep) {
            mNextThreshold += mProgressStep;
            ReportStep();
        }
        ThreadYieldThrottled();
        // Tested after a complete record, so a stop leaves no half-filled one. It is an ordinary
        // exit: Run goes on to build the indexes and flush.
        if (IsStopRequested()) break;
        if (!ReadLine()) break;
    }
    if (mLarge) Notify(kDone);
}

// ---------------------------------------------------------------- FBL_TextImporter

FBL_TextImporter::FBL_TextImporter(FBL_File* source, bool ownsSource, uint8_t fieldDelimiter, uint8_t recordDelimiter,
                                   const char* name)
    : FBL_Importer(source, ownsSource, name),
      mFieldDelimiter(fieldDelimiter),
      mRecordDelimiter(recordDelimiter),
      mCommaMode(fieldDelimiter == ',' ? 1 : 0) {
    // The base class is fully constructed by now, so its destructor runs on this throw, closing
    // the source and deleting it when owned.
    if (fieldDelimiter == recordDelimiter || fieldDelimiter == kQuote || recordDelimiter == kQuote)
        throw xFBL_Exception(fbl::kWrongParameterType);
}

int FBL_TextImporter::PeekByte() {
    // Refills only when the chunk is used up. A 150,000-byte file arrives as 65,536, 65,536 and
    // 18,928 bytes.
    if (mChunkPosition == mChunkLength) {
        const uint64_t length = mSource->GetLength();
        if (mReadPosition >= length) return -1;
        if (!mChunk) mChunk.reset(new uint8_t[kChunkSize]);
        const uint64_t left = length - mReadPosition;
        const uint32_t n = left < kChunkSize ? static_cast<uint32_t>(left) : kChunkSize;
        mSource->SetPosition(mReadPosition);
        mSource->Read(mChunk.get(), n);
        // mReadPosition is the file offset just past the chunk, not that of the next byte;
        // ReadLine subtracts the unread rest to get the latter.
        mReadPosition += n;
        mChunkLength = n;
        mChunkPosition = 0;
    }
    return mChunk[mChunkPosition];
}

int FBL_TextImporter::NextByte() {
    const int c = PeekByte();
    if (c >= 0) ++mChunkPosition;
    return c;
}

bool FBL_TextImporter::ReadLine() {
    // A position set from outside (a rewind) starts reading there.
    const uint64_t logical = mReadPosition - (mChunkLength - mChunkPosition);
    // Refilling moves the source to the chunk's end, so ReadLine sets the position back before it
    // returns. A difference here thus means that someone else moved it, and the buffered bytes no
    // longer apply.
    if (mSource->GetPosition() != logical) {
        mReadPosition = mSource->GetPosition();
        mChunkLength = mChunkPosition = 0;
    }
    mLineLength = 0;
    // kQuoteInQuoted means a quote was seen inside a quoted field: a second quote returns to
    // kQuoted, a delimiter ends the field, other bytes continue it as plain. The state outlives
    // the chunk loop, so a doubled quote split between two chunks is still recognised.
    enum { kStart, kPlain, kQuoted, kQuoteInQuoted } state = kStart;
    bool any = false;
    bool ended = false;
    while (!ended) {
        // The source's end also closes a record that lacks its delimiter, or one whose quote was
        // never closed.
        if (PeekByte() < 0) break;
        any = true;
        // The bytes of the chunk up to the record's end go over at once.
        const uint8_t* const begin = mChunk.get() + mChunkPosition;
        const uint8_t* const end = mChunk.get() + mChunkLength;
        const uint8_t* p = begin;
        uint8_t c = 0;
        while (p < end) {
            c = *p++;
            if (state == kQuoted) {
                if (c == kQuote) state = kQuoteInQuoted;
                continue;
            }
            if (c == mRecordDelimiter) {
                ended = true;
                break;
            }
            if (c == mFieldDelimiter)
                state = kStart;
            else if (state == kStart || state == kQuoteInQuoted)
                state = (c == kQuote) ? kQuoted : kPlain;
        }
        // The count includes the record delimiter, which therefore lands in mLine, where
        // IsRecordEnd looks for it.
        const uint32_t n = static_cast<uint32_t>(p - begin);
        if (mLineLength + n > mLine.size()) {
            // Doubling starts at 10,000, so a record of 25,000 bytes gets 40,000. The buffer does
            // not shrink afterwards; mLineLength, not mLine.size(), marks the valid bytes.
            size_t size = mLine.empty() ? kInitialLineSize : mLine.size();
            while (size < size_t{mLineLength} + n) size *= 2;
            mLine.resize(size);
        }
        std::memcpy(mLine.data() + mLineLength, begin, n);
        mLineLength += n;
        // Has to come after the copy and before the peek below, which may refill the chunk and
        // overwrite the bytes begin points to.
        mChunkPosition += n;
        // CRLF: the LF after a CR delimiter belongs to the record's end.
        if (ended && c == kCR && PeekByte() == kLF) NextByte();
    }
    // The source's position follows what the records took.
    mSource->SetPosition(mReadPosition - (mChunkLength - mChunkPosition));
    // A line holding just its delimiter still returns true, so it becomes a record with its first
    // target NULL.
    return any;
}

void FBL_TextImporter::Prepare() {
    mReady = 0;
    mColumns = 0;
    if (mSource->GetLength() == 0) {
        mReady = 1;
        return;
    }
    mSource->SetPosition(0);
    if (!ReadLine()) return;
    uint32_t p = 0;
    // One field exists before any delimiter. For a,"b,c",d the skips stop at 1, 7 and 9, giving 3
    // columns, as the comma at 4 lies inside quotes.
    uint32_t columns = 1;
    for (;;) {
        p = SkipField(p);
        if (IsRecordEnd(p)) break;
        ++p;
        ++columns;
    }
    // Capped to fit 16 bits rather than wrapping to 0, which would make Run return at once.
    // ReadRecord walks mFields and does not use this count.
    mColumns = static_cast<uint16_t>(std::min<uint32_t>(columns, 0xFFFF));
    mReady = mColumns > 0 ? 1 : 0;
}

bool FBL_TextImporter::IsRecordEnd(uint32_t position) const {
    // Valid only for a position that SkipField or TakeField returned; a record delimiter inside
    // quotes would look like the end too.
    return position >= mLineLength || static_cast<uint8_t>(mLine[position]) == mRecordDelimiter;
}

uint32_t FBL_TextImporter::SkipField(uint32_t p) const {
    const uint32_t end = mLineLength;
    if (p < end && static_cast<uint8_t>(mLine[p]) == kQuote) {
        ++p;
        while (p < end) {
            if (static_cast<uint8_t>(mLine[p]) == kQuote) {
                // A doubled quote is stepped over as a pair, otherwise its first half would be
                // taken for the closing quote.
                if (p + 1 < end && static_cast<uint8_t>(mLine[p + 1]) == kQuote) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
    }
    while (p < end) {
        const uint8_t c = static_cast<uint8_t>(mLine[p]);
        if (c == mFieldDelimiter || c == mRecordDelimiter) break;
        ++p;
    }
    return p;
}

uint32_t FBL_TextImporter::TakeField(uint32_t p) {
    const uint32_t end = mLineLength;
    const char* const line = mLine.data();
    std::string& out = mScratch;
    // The result lives in mScratch until the next call, so ReadRecord stores it before moving on.
    // The returned position has to match SkipField's, as the two are mixed within one record.
    out.clear();
    if (p < end && static_cast<uint8_t>(line[p]) == kQuote) {
        ++p;
        while (p < end) {
            // The run up to the next quote goes over at once.
            const void* q = std::memchr(line + p, kQuote, end - p);
            const uint32_t at = q ? static_cast<uint32_t>(static_cast<const char*>(q) - line) : end;
            out.append(line + p, at - p);
            p = at;
            if (p == end) break;
            // For "a""b"x the runs a and b are joined by one quote, the third lone quote closes,
            // and x is added below, giving a"bx.
            if (p + 1 < end && static_cast<uint8_t>(line[p + 1]) == kQuote) {
                out.push_back(static_cast<char>(kQuote));
                p += 2;
                continue;
            }
            ++p;
            break;
        }
    }
    // Marks where unquoted bytes begin, so a CR that was quoted data is not mistaken for part of a
    // CRLF.
    const uint32_t outside = p;
    while (p < end) {
        const uint8_t c = static_cast<uint8_t>(line[p]);
        if (c == mFieldDelimiter || c == mRecordDelimiter) break;
        ++p;
    }
    out.append(line + outside, p - outside);
    // With R = LF, a CR just before the record's end, outside quotes,
    // belongs to a CRLF end.
    if (p > outside && mRecordDelimiter == kLF && p < end && static_cast<uint8_t>(line[p - 1]) == kCR) out.pop_back();
    // Applies to the whole text, quoted parts included.
    if (mCommaMode == 0)
        for (char& c : out)
            if (c == static_cast<char>(kVT)) c = static_cast<char>(kCR);
    return p;
}

void FBL_TextImporter::ReadRecord() {
    uint32_t p = 0;
    bool ended = mLineLength == 0;
    for (FBL_BaseField* f : mFields) {
        if (ended) break;
        if (f) {
            p = TakeField(p);
            StoreText(f, mScratch.data(), static_cast<uint32_t>(mScratch.size()));
        } else {
            p = SkipField(p);
        }
        // The terminator is stepped over only between fields. After a trailing field delimiter the
        // next target therefore reads an empty field and becomes NULL.
        if (IsRecordEnd(p))
            ended = true;
        else
            ++p;
    }
}
